// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "qt_serial_control.h"

#include "links.h"
#include "network_transport.h"

#include <QMetaObject>

#include <algorithm>

namespace vx62 {

QtSerialControl::QtSerialControl(QString com1Device, QString com2Device, QObject *parent)
    : SerialControl(parent), m_devices{std::move(com1Device), std::move(com2Device)}
{
    m_retry.setSingleShot(true);
    // Tries twice a second at most: the coarse timer lets the system batch the wake-ups.
    m_retry.setTimerType(Qt::CoarseTimer);
    connect(&m_retry, &QTimer::timeout, this, &QtSerialControl::retry);
}

QtSerialControl::~QtSerialControl() = default;

QString QtSerialControl::deviceName(qint16 port) const
{
    // Ports are 1 and 2, stored at index port - 1; any other number gives an empty name, which
    // makeLink reports as no device assigned.
    return port == 1 || port == 2 ? m_devices[port - 1] : QString();
}

QString QtSerialControl::portLabel() const
{
    return QStringLiteral("COM%1 (%2)").arg(m_commPort).arg(deviceName(m_commPort));
}

bool QtSerialControl::PortOpen() const
{
    return m_link && m_link->isOpen();
}

SerialResult QtSerialControl::setCommPort(qint16 port)
{
    // The port can change only while nothing is open or opening, since the link in use was made
    // for the current port's device.
    if (PortOpen() || m_opening)
        return SerialResult::failed(QStringLiteral("Port already open"));
    if (port != 1 && port != 2)
        return SerialResult::failed(QStringLiteral("Invalid port number %1").arg(port));
    if (port != m_commPort)
        stopWaiting(); // the other port: the old one is not wanted back, nor its loss told
    m_commPort = port;
    return SerialResult::ok();
}

SerialResult QtSerialControl::setSettings(const QString &settings)
{
    const auto parsed = parseSettings(settings);
    if (!parsed)
        return SerialResult::failed(QStringLiteral("Invalid serial settings \"%1\"").arg(settings));
    m_settings = settings;
    // During an asynchronous open the link takes the settings itself, and its result is passed
    // back without the port label.
    if (m_opening)
        return m_link->apply(*parsed); // taken up when it connects
    // With no link, or one that is closed and not waiting to come back, the settings are only kept
    // in m_settings for the next open.
    if (!m_link || !(m_link->isOpen() || m_waiting))
        return SerialResult::ok();
    // std::exchange sets the flag and returns its old value, so the note is given once per port
    // for the life of this control.
    if (!m_link->carriesSettings() && !std::exchange(m_speedNoteGiven[m_commPort - 1], true))
        Q_EMIT lineStatus(QStringLiteral("%1: a speed selection changes nothing on the far line")
                              .arg(portLabel()));
    // While waiting, retry() hands m_settings to the next attempt, so the change reaches the line
    // then.
    if (!m_link->isOpen())
        return SerialResult::ok(); // applied when the line is back
    if (SerialResult applied = m_link->apply(*parsed); !applied.isOk())
        return SerialResult::failed(QStringLiteral("%1: cannot apply \"%2\": %3")
                                        .arg(portLabel(), settings, applied.failure));
    return SerialResult::ok();
}

std::unique_ptr<Link> QtSerialControl::makeLink(QString &failure) const
{
    const QString device = deviceName(m_commPort);
    if (device.isEmpty()) {
        failure = QStringLiteral("COM%1: no device is assigned").arg(m_commPort);
        return nullptr;
    }
    const DeviceName name = parseDeviceName(device);
    if (const auto *bad = std::get_if<MalformedDevice>(&name)) {
        failure = QStringLiteral("Cannot open %1: %2").arg(portLabel(), bad->reason);
        return nullptr;
    }
    if (const auto *network = std::get_if<NetworkDevice>(&name)) {
        std::unique_ptr<Link> link = makeNetworkLink(*network, failure);
        if (!link)
            failure = QStringLiteral("Cannot open %1: %2").arg(portLabel(), failure);
        return link;
    }
    return std::make_unique<DeviceLink>(std::get<LocalDevice>(name).path);
}

SerialResult QtSerialControl::setPortOpen(bool open)
{
    // Retries are stopped before closing so no pending retry reopens the link; an open still in
    // flight is answered, queued, with a failure.
    if (!open) {
        stopWaiting();
        if (m_link)
            m_link->close();
        if (std::exchange(m_opening, false))
            openedSoon(QStringLiteral("Cannot open %1: closed before it opened").arg(portLabel()));
        return SerialResult::ok();
    }
    if (PortOpen() || m_opening)
        return SerialResult::failed(QStringLiteral("Port already open"));
    stopWaiting();

    QString failure;
    std::unique_ptr<Link> link = makeLink(failure);
    if (!link)
        return SerialResult::failed(failure);
    // The link is adopted only once open succeeded; on failure it is destroyed here and never
    // wired to this control's slots.
    if (const SerialResult opened = link->open(*parseSettings(m_settings)); !opened.isOk())
        return SerialResult::failed(
            QStringLiteral("Cannot open %1: %2").arg(portLabel(), opened.failure));
    adopt(std::move(link));
    return SerialResult::ok();
}

void QtSerialControl::openPort()
{
    // Every outcome of openPort arrives as the opened signal; failures found here are queued too,
    // so they never come before the call returns.
    if (PortOpen() || m_opening)
        return openedSoon(QStringLiteral("Port already open"));
    stopWaiting();
    QString failure;
    std::unique_ptr<Link> link = makeLink(failure);
    if (!link)
        return openedSoon(failure);
    adopt(std::move(link));
    // Set before attempt(), so onAttempted finds the open in progress and emits opened instead of
    // treating the result as a reconnect.
    m_opening = true;
    m_link->attempt(*parseSettings(m_settings));
}

void QtSerialControl::openedSoon(const QString &failure)
{
    QMetaObject::invokeMethod(
        this, [this, failure] { Q_EMIT opened(failure); }, Qt::QueuedConnection);
}

void QtSerialControl::adopt(std::unique_ptr<Link> link)
{
    link->whenReadable(this, [this] { onReadyRead(); });
    connect(link.get(), &Link::lost, this, &QtSerialControl::onLost);
    connect(link.get(), &Link::attempted, this, &QtSerialControl::onAttempted);
    connect(link.get(), &Link::refusedSettings, this, [this] {
        if (!std::exchange(m_refusalGiven[m_commPort - 1], true))
            Q_EMIT lineStatus(QStringLiteral("%1: the server takes no line settings (no RFC 2217); "
                                             "the far line keeps its own speed")
                                  .arg(portLabel()));
    });
    if (m_link)
        m_link.release()->deleteLater(); // it may be inside one of its own signals
    m_link = std::move(link);
    // A new link starts with no pending event, the backoff at zero so that its first network loss
    // uses NetworkFirstRetry, and its up-time counted from now.
    m_commEvent = 0;
    m_nextRetry = std::chrono::milliseconds(0);
    m_upSince.start();
}

SerialResult QtSerialControl::setOutput(const QString &text)
{
    if (!PortOpen())
        return SerialResult::failed(
            m_lost.isEmpty() ? QStringLiteral("%1 is not open").arg(portLabel()) : m_lost);
    if (SerialResult written = m_link->write(toLineBytes(text)); !written.isOk())
        return SerialResult::failed(
            QStringLiteral("Cannot write to %1: %2").arg(portLabel(), written.failure));
    return SerialResult::ok();
}

QString QtSerialControl::Input()
{
    if (!PortOpen())
        return QString();
    // Into the string of the last call: once its caller has let go of it, an arrival costs
    // no allocation, only the copy out of the port's buffer.
    if (m_input.capacity() > InputKept)
        m_input = QString();
    m_input.resize(0);
    char chunk[1024];
    // Reads until a chunk comes back short: with 2500 bytes waiting it takes 1024, 1024 and 452,
    // then returns; exactly 2048 costs one more read of 0.
    for (;;) {
        const qsizetype n = m_link->read(chunk, sizeof chunk);
        appendLineBytes(m_input, QByteArrayView(chunk, n));
        if (n < qsizetype(sizeof chunk))
            return m_input;
    }
}

void QtSerialControl::purgeInput()
{
    if (PortOpen())
        m_link->purgeInput();
}

void QtSerialControl::raise(qint16 event)
{
    m_commEvent = event;
    Q_EMIT OnComm();
}

void QtSerialControl::onReadyRead()
{
    // A notification may find nothing new: an earlier handler took every byte waiting.
    if (PortOpen() && m_link->hasInput())
        raise(comEvReceive);
}

void QtSerialControl::onLost(const QString &reason)
{
    if (sender() != m_link.get())
        return; // a link replaced or closed on purpose has nothing more to say
    if (m_link->comesBack()) {
        m_waiting = true;
        m_lost = QStringLiteral("%1 lost: %2, trying again").arg(portLabel(), reason);
        // A local link retries at the fixed LocalRetry. A network link that stayed up under
        // ShortStay doubles its last pace, clamped between NetworkFirstRetry and
        // NetworkLongestRetry, so a zero left by adopt becomes NetworkFirstRetry; a longer stay
        // starts over at NetworkFirstRetry.
        if (!m_link->backsOff())
            m_nextRetry = LocalRetry;
        else if (m_upSince.isValid() && m_upSince.elapsed() < ShortStay.count())
            // A server that takes the connection and drops it again at once (ser2net whose
            // device is missing does): the pace keeps slowing instead of starting afresh.
            m_nextRetry = std::clamp(m_nextRetry * 2, NetworkFirstRetry, NetworkLongestRetry);
        else
            m_nextRetry = NetworkFirstRetry;
        m_retry.start(m_nextRetry);
    } else {
        m_lost = QStringLiteral("%1 lost: %2 (a pseudo-terminal never comes back; its number "
                                "goes to another one)")
                     .arg(portLabel(), reason);
    }
    Q_EMIT lineStatus(m_lost);
    // The hang-up is raised from the event loop, so OnComm handlers do not run inside the link's
    // lost signal.
    QMetaObject::invokeMethod(
        this, [this] { raise(comEventHangUp); }, Qt::QueuedConnection);
}

void QtSerialControl::retry()
{
    // A retry that fires after stopWaiting, or with no link, does nothing.
    if (m_waiting && m_link)
        m_link->attempt(*parseSettings(m_settings));
}

void QtSerialControl::onAttempted(const QString &failure)
{
    if (sender() != m_link.get())
        return;
    // An answer to openPort: a failure closes the link and reports it, while success starts the
    // up-time and reports an empty failure.
    if (std::exchange(m_opening, false)) {
        if (!failure.isEmpty()) {
            m_link->close();
            Q_EMIT opened(QStringLiteral("Cannot open %1: %2").arg(portLabel(), failure));
            return;
        }
        m_upSince.start();
        Q_EMIT opened(QString());
        return;
    }
    if (!m_waiting)
        return; // ended while the attempt ran
    if (failure.isEmpty()) {
        m_waiting = false;
        m_lost.clear();
        m_commEvent = 0;
        m_upSince.start();
        Q_EMIT lineStatus(QStringLiteral("%1 is back").arg(portLabel()));
        return;
    }
    // Each failed network reattempt doubles the wait up to NetworkLongestRetry; a local link keeps
    // its current pace.
    if (m_link->backsOff())
        m_nextRetry = std::min(m_nextRetry * 2, NetworkLongestRetry);
    m_retry.start(m_nextRetry);
}

void QtSerialControl::stopWaiting()
{
    // The loss message is cleared even when not waiting, so setOutput no longer reports an old
    // loss after a deliberate close or port change.
    m_lost.clear();
    if (!m_waiting)
        return;
    m_waiting = false;
    m_retry.stop();
    if (m_link)
        m_link->close(); // an attempt in flight is dropped
}

} // namespace vx62
