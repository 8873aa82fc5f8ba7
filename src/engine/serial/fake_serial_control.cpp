/*
 * Plays MSComm1 in memory. The setters check their input as a real control does: the port can
 * change only while closed, to 1 or 2, and settings must parse. An open fails when a test has
 * marked the port unavailable or once opensAllowed successful opens have happened. Public counters
 * record opens, closes, purges, each Output assignment and all bytes written. receive() adds bytes
 * to a pending buffer and queues OnComm. A test therefore calls receive(), lets the event loop run
 * so the handler can read CommEvent() and Input(), and then checks what was written.
 */
#include "fake_serial_control.h"

#include <QMetaObject>

namespace vx62 {

SerialResult FakeSerialControl::setCommPort(qint16 port)
{
    // The port number cannot change while the port is open.
    if (m_open)
        return SerialResult::failed(QStringLiteral("Port already open"));
    if (port != 1 && port != 2)
        return SerialResult::failed(QStringLiteral("Invalid port number %1").arg(port));
    m_commPort = port;
    return SerialResult::ok();
}

SerialResult FakeSerialControl::setSettings(const QString &settings)
{
    if (!parseSettings(settings))
        return SerialResult::failed(QStringLiteral("Invalid serial settings \"%1\"").arg(settings));
    // The new settings are always kept. They reach lineSettings at once only while the port is
    // open; otherwise the next open copies them.
    m_settings = settings;
    if (m_open)
        lineSettings = settings;
    return SerialResult::ok();
}

SerialResult FakeSerialControl::setPortOpen(bool open)
{
    if (!open) {
        // Closing a port that is already closed succeeds and adds nothing to closes.
        if (m_open) {
            m_open = false;
            ++closes;
        }
        return SerialResult::ok();
    }
    if (m_open)
        return SerialResult::failed(QStringLiteral("Port already open"));
    if (m_unavailable.contains(m_commPort))
        return SerialResult::failed(
            QStringLiteral("Cannot open COM%1 (%2): No such file or directory")
                .arg(m_commPort)
                .arg(deviceName(m_commPort)));
    // opens is never reset. With opensAllowed = 1, the first open succeeds, and after a close the
    // second open fails as busy.
    if (opens >= opensAllowed)
        return SerialResult::failed(
            QStringLiteral("Cannot open COM%1 (%2): Device or resource busy")
                .arg(m_commPort)
                .arg(deviceName(m_commPort)));
    m_open = true;
    ++opens;
    lineSettings = m_settings;
    return SerialResult::ok();
}

SerialResult FakeSerialControl::setOutput(const QString &text)
{
    if (!m_open)
        return SerialResult::failed(
            QStringLiteral("COM%1 (%2) is not open").arg(m_commPort).arg(deviceName(m_commPort)));
    // written accumulates across every Output, so a test sees the whole stream in order.
    written += toLineBytes(text);
    outputs.append(text);
    return SerialResult::ok();
}

QString FakeSerialControl::Input()
{
    // The exchange empties the pending bytes, so a second call returns nothing until receive() is
    // called again.
    return fromLineBytes(std::exchange(m_pending, {}));
}

void FakeSerialControl::purgeInput()
{
    // This counts every call, even one made with nothing pending.
    ++purges;
    m_pending.clear();
}

QString FakeSerialControl::deviceName(qint16 port) const
{
    return QStringLiteral("fake%1").arg(port);
}

void FakeSerialControl::setPortAvailable(qint16 port, bool available)
{
    if (available)
        m_unavailable.erase(port);
    else
        m_unavailable.insert(port);
}

void FakeSerialControl::receive(const QByteArray &bytes)
{
    m_pending += bytes;
    post(comEvReceive);
}

void FakeSerialControl::raiseOther(qint16 event)
{
    post(event);
}

void FakeSerialControl::post(qint16 event)
{
    // The post is queued, so OnComm never fires from inside receive() or raiseOther(), only once
    // the event loop runs.
    QMetaObject::invokeMethod(
        this,
        [this, event] {
            // As on a real line: a notification whose bytes an earlier one already took
            // raises nothing.
            if (event == comEvReceive && m_pending.isEmpty())
                return;
            // CommEvent() is set before the emit so that the handler reads the event that caused
            // it.
            m_commEvent = event;
            Q_EMIT OnComm();
        },
        Qt::QueuedConnection);
}

} // namespace vx62
