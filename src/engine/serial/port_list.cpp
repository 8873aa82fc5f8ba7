#include "port_list.h"

#include <QDir>
#include <QFileInfo>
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

QString orDash(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("-") : text;
}

} // namespace

QStringList listSerialPorts()
{
    QStringList lines;
    for (const QSerialPortInfo &port : QSerialPortInfo::availablePorts())
        lines.append(QStringLiteral("%1\tby-id: %2\tdescription: %3\tmaker: %4\tserial: %5")
                         .arg(port.systemLocation(), orDash(byIdName(port.systemLocation())),
                              orDash(port.description()), orDash(port.manufacturer()),
                              orDash(port.serialNumber())));
    return lines;
}

} // namespace vx62
