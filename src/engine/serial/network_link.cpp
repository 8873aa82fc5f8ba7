// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "network_link.h"

#include <libtelnet.h>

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
};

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
        m_socket.abort();
        finishAttempt(QStringLiteral("no answer within %1 s").arg(ConnectWait.count() / 1000));
    });
    m_agreeTimer.setSingleShot(true);
    m_agreeTimer.setInterval(AgreeWait);
    connect(&m_agreeTimer, &QTimer::timeout, this, [this] {
        if (m_connected && !m_comPortAgreed)
            Q_EMIT refusedSettings();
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
    m_settings = settings;
    m_socket.connectToHost(m_device.host, m_device.port);
    if (!m_socket.waitForConnected(int(ConnectWait.count()))) {
        const QString why =
            m_socket.error() == QAbstractSocket::SocketTimeoutError
                ? QStringLiteral("no answer within %1 s").arg(ConnectWait.count() / 1000)
                : m_socket.errorString();
        m_socket.abort();
        return SerialResult::failed(why);
    }
    begin(settings);
    return SerialResult::ok();
}

void NetworkLink::attempt(const LineSettings &settings)
{
    m_settings = settings;
    m_attempting = true;
    m_connectTimer.start();
    m_socket.connectToHost(m_device.host, m_device.port);
}

void NetworkLink::onConnected()
{
    begin(m_settings);
    finishAttempt(QString());
}

void NetworkLink::finishAttempt(const QString &failure)
{
    if (!m_attempting)
        return;
    m_attempting = false;
    m_connectTimer.stop();
    Q_EMIT attempted(failure);
}

void NetworkLink::begin(const LineSettings &settings)
{
    m_settings = settings;
    m_connected = true;
    m_in.clear();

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

    if (m_device.protocol != NetworkDevice::Protocol::Rfc2217)
        return;
    m_comPortAgreed = false;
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

void NetworkLink::close()
{
    m_attempting = false;
    m_connected = false;
    m_connectTimer.stop();
    m_agreeTimer.stop();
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
    if (!m_connected)
        return SerialResult::failed(QStringLiteral("not connected"));
    if (m_telnet) {
        telnet_send(m_telnet, bytes.constData(), size_t(bytes.size()));
        return SerialResult::ok();
    }
    if (m_socket.write(bytes) != bytes.size())
        return SerialResult::failed(m_socket.errorString());
    return SerialResult::ok();
}

void NetworkLink::onReadyRead()
{
    if (!m_connected)
        return;
    const QByteArray bytes = m_socket.readAll();
    if (m_telnet)
        telnet_recv(m_telnet, bytes.constData(), size_t(bytes.size()));
    else
        m_in.append(bytes);
    if (!m_in.isEmpty())
        Q_EMIT readyRead(); // from the socket's notifier, like the device's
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
        const QString why = m_socket.errorString();
        m_socket.abort();
        finishAttempt(why);
        return;
    }
    if (!m_connected)
        return;
    if (m_socket.bytesAvailable() > 0)
        onReadyRead();
    const QString why = reason();
    close();
    Q_EMIT lost(why);
}

void NetworkLink::onTelnetEvent(telnet_t *, telnet_event_t *event, void *self)
{
    auto *link = static_cast<NetworkLink *>(self);
    switch (event->type) {
    case TELNET_EV_DATA:
        link->m_in.append(event->data.buffer, qsizetype(event->data.size));
        break;
    case TELNET_EV_SEND:
        link->m_socket.write(event->data.buffer, qint64(event->data.size));
        break;
    case TELNET_EV_DO:
        if (event->neg.telopt == ComPortOption) {
            link->m_comPortAgreed = true;
            link->m_agreeTimer.stop();
            link->sendSettings();
        }
        break;
    case TELNET_EV_DONT:
        if (event->neg.telopt == ComPortOption)
            link->m_comPortAgreed = false;
        break;
    default:
        // Option replies, subnegotiation answers and warnings need nothing from us.
        break;
    }
}

} // namespace vx62
