// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "port_list.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSerialPortInfo>

namespace vx62 {

namespace {

// The by-id names are symlinks made by udev; they keep their name when the adapter is
// plugged into another socket or comes back under another ttyUSB number.
QString byIdName(const QString &device)
{
    const QString real = QFileInfo(device).canonicalFilePath();
    const QDir byId(QStringLiteral("/dev/serial/by-id"));
    for (const QFileInfo &link :
         byId.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
        if (!real.isEmpty() && link.canonicalFilePath() == real)
            return link.absoluteFilePath();
    return {};
}

// udev names a USB device's by-id link "usb-MAKER_MODEL_SERIAL-ifNN..."; the kernel's own
// USB serial drivers name their ports ttyUSBn and ttyACMn.
bool isUsbAdapter(const QString &device, const QString &byId)
{
    static const QRegularExpression usbTty(QStringLiteral("^tty(USB|ACM)[0-9]+$"));
    return QFileInfo(byId).fileName().startsWith(u"usb-") ||
           usbTty.match(QFileInfo(device).fileName()).hasMatch();
}

QString orDash(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("-") : text;
}

} // namespace

QList<SerialPortEntry> SystemPortList::ports() const
{
    QList<SerialPortEntry> found;
    for (const QSerialPortInfo &port : QSerialPortInfo::availablePorts()) {
        SerialPortEntry entry{port.systemLocation(), byIdName(port.systemLocation()),
                              port.description(),    port.manufacturer(),
                              port.serialNumber(),   false};
        entry.usbAdapter = isUsbAdapter(entry.device, entry.byId);
        found.append(entry);
    }
    return found;
}

QString portLine(const SerialPortEntry &port)
{
    return QStringLiteral("%1\tby-id: %2\tdescription: %3\tmaker: %4\tserial: %5")
        .arg(port.device, orDash(port.byId), orDash(port.description), orDash(port.manufacturer),
             orDash(port.serialNumber));
}

QStringList portLines(const PortList &list)
{
    QStringList lines;
    for (const SerialPortEntry &port : list.ports())
        lines.append(portLine(port));
    return lines;
}

QStringList listSerialPorts()
{
    return portLines(SystemPortList());
}

} // namespace vx62
