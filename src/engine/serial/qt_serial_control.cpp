#include "qt_serial_control.h"

#include <QMetaObject>

namespace vx62 {

QtSerialControl::QtSerialControl(QString com1Device, QString com2Device, QObject *parent)
    : SerialControl(parent), m_devices{std::move(com1Device), std::move(com2Device)}
{
    // Queued: the panel must see arrivals as events of its own loop, never nested inside a
    // call it made on the control.
    connect(&m_port, &QSerialPort::readyRead, this, &QtSerialControl::onReadyRead,
            Qt::QueuedConnection);
    connect(&m_port, &QSerialPort::errorOccurred, this, &QtSerialControl::onError);
}

QString QtSerialControl::deviceName(qint16 port) const
{
    return port == 1 || port == 2 ? m_devices[port - 1] : QString();
}

QString QtSerialControl::portLabel() const
{
    return QStringLiteral("COM%1 (%2)").arg(m_commPort).arg(deviceName(m_commPort));
}

SerialResult QtSerialControl::setCommPort(qint16 port)
{
    if (m_port.isOpen())
        return SerialResult::failed(QStringLiteral("Port already open"));
    if (port != 1 && port != 2)
        return SerialResult::failed(QStringLiteral("Invalid port number %1").arg(port));
    m_commPort = port;
    return SerialResult::ok();
}

SerialResult QtSerialControl::setSettings(const QString &settings)
{
    const auto parsed = parseSettings(settings);
    if (!parsed)
        return SerialResult::failed(QStringLiteral("Invalid serial settings \"%1\"").arg(settings));
    m_settings = settings;
    return m_port.isOpen() ? applySettings(*parsed) : SerialResult::ok();
}

SerialResult QtSerialControl::applySettings(const LineSettings &s)
{
    if (!m_port.setBaudRate(s.baudRate) || !m_port.setParity(s.parity) ||
        !m_port.setDataBits(s.dataBits) || !m_port.setStopBits(s.stopBits))
        return SerialResult::failed(QStringLiteral("%1: cannot apply \"%2\": %3")
                                        .arg(portLabel(), m_settings, m_port.errorString()));
    return SerialResult::ok();
}

SerialResult QtSerialControl::setPortOpen(bool open)
{
    if (!open) {
        if (m_port.isOpen())
            m_port.close();
        return SerialResult::ok();
    }
    if (m_port.isOpen())
        return SerialResult::failed(QStringLiteral("Port already open"));

    const QString device = deviceName(m_commPort);
    if (device.isEmpty())
        return SerialResult::failed(QStringLiteral("COM%1: no device is assigned").arg(m_commPort));
    m_port.setPortName(device);
    if (!m_port.open(QIODevice::ReadWrite))
        return SerialResult::failed(
            QStringLiteral("Cannot open %1: %2").arg(portLabel(), m_port.errorString()));
    if (const auto applied = applySettings(*parseSettings(m_settings)); !applied.isOk()) {
        m_port.close();
        return applied;
    }
    m_commEvent = 0;
    m_lost.clear();
    return SerialResult::ok();
}

SerialResult QtSerialControl::setOutput(const QString &text)
{
    if (!m_port.isOpen())
        return SerialResult::failed(
            m_lost.isEmpty() ? QStringLiteral("%1 is not open").arg(portLabel()) : m_lost);
    const QByteArray bytes = toLineBytes(text);
    if (m_port.write(bytes) != bytes.size())
        return SerialResult::failed(
            QStringLiteral("Cannot write to %1: %2").arg(portLabel(), m_port.errorString()));
    return SerialResult::ok();
}

QString QtSerialControl::Input()
{
    return m_port.isOpen() ? fromLineBytes(m_port.readAll()) : QString();
}

void QtSerialControl::raise(qint16 event)
{
    m_commEvent = event;
    Q_EMIT OnComm();
}

void QtSerialControl::onReadyRead()
{
    // Several queued notifications may find one batch of bytes; only the first has any.
    if (m_port.isOpen() && m_port.bytesAvailable() > 0)
        raise(comEvReceive);
}

void QtSerialControl::onError(QSerialPort::SerialPortError error)
{
    switch (error) {
    case QSerialPort::ResourceError:
    case QSerialPort::ReadError:
        // The device has gone (unplugged adapter, closed pseudo-terminal). Qt keeps polling
        // a vanished device and repeats the error at full speed unless the port is closed.
        if (m_port.isOpen()) {
            m_lost = QStringLiteral("%1 went away: %2").arg(portLabel(), m_port.errorString());
            m_port.clearError();
            m_port.close();
            QMetaObject::invokeMethod(
                this, [this] { raise(comEventHangUp); }, Qt::QueuedConnection);
        }
        break;
    case QSerialPort::NoError:
    case QSerialPort::DeviceNotFoundError:
    case QSerialPort::PermissionError:
    case QSerialPort::OpenError:
    case QSerialPort::WriteError:
    case QSerialPort::UnsupportedOperationError:
    case QSerialPort::UnknownError:
    case QSerialPort::TimeoutError:
    case QSerialPort::NotOpenError:
        // Reported to the caller through the failing operation's result.
        break;
    }
}

} // namespace vx62
