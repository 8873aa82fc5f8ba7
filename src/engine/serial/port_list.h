#pragma once
// The serial ports of this machine, for choosing what to pass to --com1/--com2.

#include <QString>
#include <QStringList>

namespace vx62 {

// One line a port: the device, its /dev/serial/by-id name where one exists, and the
// description, maker and serial number the system reports.
QStringList listSerialPorts();

} // namespace vx62
