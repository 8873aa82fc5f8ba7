// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// The serial ports of this machine, for choosing what to pass to --com1/--com2. Behind an
// interface, so that what the panel says about them can be tried on any set of ports.

#include <QList>
#include <QString>
#include <QStringList>

namespace vx62 {

struct SerialPortEntry
{
    QString device;      // the system's name, such as /dev/ttyUSB0
    QString byId;        // its /dev/serial/by-id name, or empty
    QString description; // the rest as the system reports it, each possibly empty
    QString manufacturer;
    QString serialNumber;
    bool usbAdapter = false;

    // The name to pass to --com1: the by-id name follows the adapter to another socket.
    QString stableName() const { return byId.isEmpty() ? device : byId; }
};

class PortList
{
public:
    virtual ~PortList() = default;
    virtual QList<SerialPortEntry> ports() const = 0;
};

class SystemPortList final : public PortList
{
public:
    QList<SerialPortEntry> ports() const override;
};

// One line a port: the device, its by-id name, description, maker and serial number.
QString portLine(const SerialPortEntry &port);
QStringList portLines(const PortList &list);

// What --list-ports prints.
QStringList listSerialPorts();

} // namespace vx62
