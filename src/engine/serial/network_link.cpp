// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "network_link.h"

#include <libtelnet.h>

#include <QHostInfo>
#include <QMetaObject>

#include <algorithm>
#include <cstring>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace vx62 {

namespace {

constexpr unsigned char ComPortOption = 44;

// What the client sends; the server's answers are these plus 100.
enum ComPortCommand : unsigned char {
    SetBaudRate = 1,
    SetDataSize = 2,
    SetParity = 3,
    SetStopSize = 4,
    SetControl = 5,
    PurgeData = 12,
};

// SET-CONTROL and PURGE-DATA values.
constexpr unsigned char NoFlowControl = 1;
constexpr unsigned char PurgeReceiveBuffer = 1;

const telnet_telopt_t TelnetOptions[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {ComPortOption, TELNET_WILL, TELNET_DONT},
    {-1, 0, 0},
};

} // namespace

QList<QByteArray> comPortSettings(const LineSettings &s)
{
    const auto baud = quint32(s.baudRate);
    QByteArray rate(1, char(SetBaudRate));
    for (int shift : {24, 16, 8, 0})
        rate.append(char((baud >> shift) & 0xFF));

    unsigned char parity = 1;
    switch (s.parity) {
    case QSerialPort::NoParity:
        parity = 1;
        break;
    case QSerialPort::OddParity:
        parity = 2;
        break;
    case QSerialPort::EvenParity:
        parity = 3;
        break;
    case QSerialPort::MarkParity:
        parity = 4;
        break;
    case QSerialPort::SpaceParity:
        parity = 5;
        break;
    }
    unsigned char stop = 1;
    switch (s.stopBits) {
    case QSerialPort::OneStop:
        stop = 1;
        break;
    case QSerialPort::TwoStop:
        stop = 2;
        break;
    case QSerialPort::OneAndHalfStop:
        stop = 3;
        break;
    }
    const auto pair = [](unsigned char command, unsigned char value) {
        const char bytes[] = {char(command), char(value)};
        return QByteArray(bytes, 2);
    };
    return {rate, pair(SetDataSize, s.dataBits), pair(SetParity, parity), pair(SetStopSize, stop)};
}

// ---- a serial server on the network --------------------------------------------------------

NetworkLink::NetworkLink(NetworkDevice device, QObject *parent)
    : Link(parent), m_device(std::move(device))
{
    m_connectTimer.setSingleShot(true);
    m_connectTimer.setInterval(ConnectWait);
    connect(&m_connectTimer, &QTimer::timeout, this, [this] {
        abortConnecting();
        finishAttempt(QStringLiteral("no answer within %1 s").arg(ConnectWait.count() / 1000));
    });
    m_addressTimer.setSingleShot(true);
    connect(&m_addressTimer, &QTimer::timeout, this, [this] {
        m_socket.abort();
        m_lastFailure = QStringLiteral("no answer within %1 s").arg(ConnectWait.count() / 1000);
        tryNextAddress();
    });
    m_agreeTimer.setSingleShot(true);
    m_agreeTimer.setInterval(AgreeWait);
    connect(&m_agreeTimer, &QTimer::timeout, this, [this] {
        if (m_connected && !m_comPortAgreed) {
            releaseHeld();
            Q_EMIT refusedSettings();
        }
    });
    connect(&m_socket, &QTcpSocket::connected, this, [this] {
        if (m_attempting)
            onConnected();
    });
    connect(&m_socket, &QTcpSocket::readyRead, this, &NetworkLink::onReadyRead);
    connect(&m_socket, &QTcpSocket::errorOccurred, this, &NetworkLink::onError);
    connect(&m_socket, &QTcpSocket::disconnected, this, &NetworkLink::onError);
}

NetworkLink::~NetworkLink()
{
    close();
}

bool NetworkLink::carriesSettings() const
{
    return m_device.protocol == NetworkDevice::Protocol::Rfc2217;
}

SerialResult NetworkLink::open(const LineSettings &settings)
{
    // Open at once, connected later: writes wait meanwhile, and a server that cannot be
    // reached is a loss like any other.
    m_pendingOpen = true;
    connectTo(settings);
    return SerialResult::ok();
}

void NetworkLink::attempt(const LineSettings &settings)
{
    m_pendingOpen = false;
    connectTo(settings);
}

void NetworkLink::connectTo(const LineSettings &settings)
{
    m_settings = settings;
    m_attempting = true;
    m_lastFailure.clear();
    m_connectTimer.start();
    if (QHostAddress address; address.setAddress(m_device.host)) {
        m_addresses = {address};
        // From the event loop, as after a lookup: a connect can fail inside the call.
        return tryNextAddressSoon();
    }
    // The lookup runs off this thread; the connect timer bounds it with the rest.
    m_lookupId = QHostInfo::lookupHost(m_device.host, this, [this](const QHostInfo &info) {
        if (info.lookupId() != m_lookupId || !m_attempting)
            return;
        m_lookupId = -1;
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty())
            return finishAttempt(info.errorString());
        m_addresses = info.addresses();
        tryNextAddress();
    });
}

void NetworkLink::tryNextAddressSoon()
{
    QMetaObject::invokeMethod(
        this,
        [this, generation = m_generation] {
            if (generation == m_generation && m_attempting)
                tryNextAddress();
        },
        Qt::QueuedConnection);
}

void NetworkLink::tryNextAddress()
{
    if (m_addresses.isEmpty())
        return finishAttempt(m_lastFailure.isEmpty() ? QStringLiteral("no address to connect to")
                                                     : m_lastFailure);
    const QHostAddress address = m_addresses.takeFirst();
    // Each address gets its share of the time left, so that a dead first one leaves time
    // for the others; the last one has whatever remains.
    if (!m_addresses.isEmpty())
        m_addressTimer.start(
            std::max(m_connectTimer.remainingTime() / int(m_addresses.size() + 1), 1));
    m_socket.connectToHost(address, m_device.port);
}

void NetworkLink::onConnected()
{
    m_addressTimer.stop();
    m_addresses.clear();
    begin(m_settings);
    finishAttempt(QString());
}

void NetworkLink::finishAttempt(const QString &failure)
{
    if (!m_attempting)
        return;
    m_attempting = false;
    m_connectTimer.stop();
    m_addressTimer.stop();
    if (!std::exchange(m_pendingOpen, false)) {
        Q_EMIT attempted(failure);
    } else if (!failure.isEmpty()) {
        close();
        Q_EMIT lost(failure);
    }
}

void NetworkLink::begin(const LineSettings &settings)
{
    m_settings = settings;
    m_connected = true;
    m_in.clear();
    m_fault.clear();

    // A server that dies without a word is noticed in about 20 s, idle or sending.
    m_socket.setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    const int fd = int(m_socket.socketDescriptor());
    const int idle = 10, interval = 3, count = 3;
    const unsigned userTimeout = 20'000;
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);

    if (m_device.protocol != NetworkDevice::Protocol::Rfc2217) {
        releaseHeld();
        return;
    }
    m_comPortAgreed = false;
    m_lineReady = false;
    m_telnet = telnet_init(TelnetOptions, &NetworkLink::onTelnetEvent, 0, this);
    telnet_negotiate(m_telnet, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(m_telnet, TELNET_DO, TELNET_TELOPT_BINARY);
    telnet_negotiate(m_telnet, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(m_telnet, TELNET_DO, TELNET_TELOPT_SGA);
    // The settings follow once the server agrees (its DO). libtelnet reports no refusal of
    // an option we asked for, so silence stands for one.
    telnet_negotiate(m_telnet, TELNET_WILL, ComPortOption);
    m_agreeTimer.start();
}

void NetworkLink::abortConnecting()
{
    ++m_generation;
    if (m_lookupId != -1)
        QHostInfo::abortHostLookup(std::exchange(m_lookupId, -1));
    m_addresses.clear();
    m_addressTimer.stop();
    m_socket.abort();
}

void NetworkLink::close()
{
    m_attempting = false;
    m_pendingOpen = false;
    m_connected = false;
    m_connectTimer.stop();
    abortConnecting();
    m_agreeTimer.stop();
    m_lineReady = false;
    m_held.clear();
    m_socket.abort();
    if (m_telnet)
        telnet_free(std::exchange(m_telnet, nullptr));
    m_in.clear();
}

SerialResult NetworkLink::apply(const LineSettings &settings)
{
    m_settings = settings;
    if (m_telnet && m_comPortAgreed)
        sendSettings();
    return SerialResult::ok();
}

void NetworkLink::sendSettings()
{
    for (const QByteArray &payload : comPortSettings(m_settings))
        telnet_subnegotiation(m_telnet, ComPortOption, payload.constData(), size_t(payload.size()));
}

SerialResult NetworkLink::write(const QByteArray &bytes)
{
    if (!isOpen())
        return SerialResult::failed(QStringLiteral("not connected"));
    if (!m_lineReady) {
        if (m_held.size() + bytes.size() > HoldCap)
            return SerialResult::failed(
                QStringLiteral("the server has not yet taken the line settings, and %1 bytes "
                               "already wait for it")
                    .arg(m_held.size()));
        m_held += bytes;
        return SerialResult::ok();
    }
    return send(bytes);
}

SerialResult NetworkLink::send(const QByteArray &bytes)
{
    if (m_telnet) {
        telnet_send(m_telnet, bytes.constData(), size_t(bytes.size()));
        return SerialResult::ok();
    }
    if (m_socket.write(bytes) != bytes.size())
        return SerialResult::failed(m_socket.errorString());
    return SerialResult::ok();
}

void NetworkLink::purgeInput()
{
    if (m_telnet && m_comPortAgreed) {
        const char purge[] = {char(PurgeData), char(PurgeReceiveBuffer)};
        telnet_subnegotiation(m_telnet, ComPortOption, purge, sizeof purge);
    }
    m_in.clear();
}

void NetworkLink::releaseHeld()
{
    m_lineReady = true;
    // A socket that fails here reports itself through errorOccurred, as a loss.
    if (!m_held.isEmpty())
        (void)send(std::exchange(m_held, {}));
}

void NetworkLink::onReadyRead()
{
    if (!m_connected)
        return;
    const QByteArray bytes = m_socket.readAll();
    if (m_telnet) {
        // In small pieces: libtelnet inflates the rest of whatever it was handed once a
        // server starts compression, so a refusal stops the work at the end of one piece.
        constexpr qsizetype Piece = 512;
        for (qsizetype at = 0; at < bytes.size() && m_fault.isEmpty(); at += Piece)
            telnet_recv(m_telnet, bytes.constData() + at,
                        size_t(std::min(Piece, bytes.size() - at)));
        if (!m_fault.isEmpty()) {
            const QString why = std::exchange(m_fault, {});
            close();
            Q_EMIT lost(why);
            return;
        }
    } else {
        appendInput(bytes.constData(), bytes.size());
    }
    if (!m_in.isEmpty())
        Q_EMIT readyRead(); // from the socket's notifier, like the device's
}

qsizetype NetworkLink::read(char *into, qsizetype max)
{
    const qsizetype n = std::min(max, m_in.size());
    std::memcpy(into, m_in.constData(), size_t(n));
    m_in.remove(0, n); // from the front: Qt moves the start, not the rest
    return n;
}

void NetworkLink::whenReadable(QObject *context, std::function<void()> onArrival)
{
    connect(this, &NetworkLink::readyRead, context, std::move(onArrival));
}

void NetworkLink::appendInput(const char *data, qsizetype size)
{
    if (size >= InputCap) {
        m_droppedInput += m_in.size() + size - InputCap;
        m_in = QByteArray(data + size - InputCap, InputCap);
        return;
    }
    m_in.append(data, size);
    if (const qsizetype over = m_in.size() - InputCap; over > 0) {
        m_in.remove(0, over);
        m_droppedInput += over;
    }
}

QString NetworkLink::reason() const
{
    if (m_socket.error() == QAbstractSocket::RemoteHostClosedError ||
        m_socket.error() == QAbstractSocket::UnknownSocketError)
        return QStringLiteral("the server closed the connection");
    return m_socket.errorString();
}

void NetworkLink::onError()
{
    if (m_attempting && !m_connected) {
        m_lastFailure = m_socket.errorString();
        m_addressTimer.stop();
        m_socket.abort();
        if (m_addresses.isEmpty())
            return finishAttempt(m_lastFailure);
        // The socket is not ready for the next address from inside its own signal.
        return tryNextAddressSoon();
    }
    if (!m_connected)
        return;
    if (m_socket.bytesAvailable() > 0) {
        onReadyRead();
        if (!m_connected)
            return; // closed on purpose by whoever took the last bytes
    }
    const QString why = reason();
    close();
    Q_EMIT lost(why);
}

void NetworkLink::onTelnetEvent(telnet_t *, telnet_event_t *event, void *self)
{
    auto *link = static_cast<NetworkLink *>(self);
    switch (event->type) {
    case TELNET_EV_DATA:
        if (link->m_fault.isEmpty())
            link->appendInput(event->data.buffer, qsizetype(event->data.size));
        break;
    case TELNET_EV_SEND:
        link->m_socket.write(event->data.buffer, qint64(event->data.size));
        break;
    case TELNET_EV_DO:
        if (event->neg.telopt == ComPortOption) {
            link->m_comPortAgreed = true;
            link->m_agreeTimer.stop();
            link->sendSettings();
            // A server left with RTS/CTS by an earlier client would hold our bytes back.
            const char control[] = {char(SetControl), char(NoFlowControl)};
            telnet_subnegotiation(link->m_telnet, ComPortOption, control, sizeof control);
            link->releaseHeld();
        }
        break;
    case TELNET_EV_DONT:
        if (event->neg.telopt == ComPortOption)
            link->m_comPortAgreed = false;
        break;
    case TELNET_EV_COMPRESS:
        // Inflating whatever a server sends costs memory and time without bound, and a
        // projector line never needs it.
        if (event->compress.state != 0 && link->m_fault.isEmpty())
            link->m_fault = QStringLiteral("the server sent compressed data, which is refused");
        break;
    case TELNET_EV_ERROR:
        if (link->m_fault.isEmpty())
            link->m_fault =
                QStringLiteral("Telnet error: %1").arg(QString::fromLocal8Bit(event->error.msg));
        break;
    default:
        // Option replies, subnegotiation answers and warnings need nothing from us.
        break;
    }
}

} // namespace vx62
