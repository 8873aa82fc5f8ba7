// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "daemon/web/admission.h"

#include "daemon/web/reply.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace vx62::daemon::web {

class Admission::Listener final : public QTcpServer
{
public:
    Listener(Admission &owner) : QTcpServer(&owner), m_owner(owner) {}

protected:
    // Each accepted descriptor goes through Admission::admit() before it reaches the pending
    // queue, so a refused socket is never handed on as a pending connection. A socket that admit()
    // turns down stays a child of the listener, and refuseAtOnce() arranges its deletion.
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QTcpSocket(this);
        // If the descriptor cannot be adopted, the socket is deleted before anything has been
        // counted for it, so neither m_held nor m_connections changes.
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        if (m_owner.admit(socket))
            addPendingConnection(socket);
    }

private:
    Admission &m_owner;
};

// Holds the state for one admitted HTTP socket: the bytes received since its last whole request,
// the key its per-address count is kept under, and the timer that aborts it.
struct Admission::Connection
{
    Connection(Scheduler &scheduler, Millis timeout, std::function<void()> expired)
        : deadline(scheduler, timeout, std::move(expired))
    {
    }
    qsizetype bytes = 0; // of the request under way
    QString client;      // its clientKey()
    Timer deadline;
};

Admission::Admission(const WebLimits &limits, Scheduler &scheduler,
                     std::function<std::size_t()> pages, QObject *parent)
    : QObject(parent), m_limits(limits), m_scheduler(scheduler), m_pages(std::move(pages))
{
}

Admission::~Admission()
{
    // Emptying the map in the destructor body destroys every deadline Timer while the listener and
    // its sockets still exist.
    m_connections.clear();
}

bool Admission::listen(const QHostAddress &address, quint16 port, QString *error)
{
    // On failure the new listener is deleted and m_listener keeps its old value, which is null on
    // a first call.
    auto *listener = new Listener(*this);
    if (!listener->listen(address, port)) {
        if (error)
            *error = QStringLiteral("cannot listen on %1:%2: %3")
                         .arg(address.toString())
                         .arg(port)
                         .arg(listener->errorString());
        delete listener;
        return false;
    }
    m_listener = listener;
    return true;
}

QTcpServer *Admission::listener() const
{
    return m_listener;
}

bool Admission::roomForPage() const
{
    // Pages and open HTTP connections share one budget, and the test allows equality. With
    // maxConnections 10, three pages and seven connections, 3 + 7 <= 10 is still true.
    return m_pages() + m_connections.size() <= static_cast<std::size_t>(m_limits.maxConnections);
}

QString clientKey(const QHostAddress &address)
{
    // toIPv4Address() also succeeds for an IPv4-mapped IPv6 address, so such a peer is counted
    // under its plain IPv4 form.
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    if (ok)
        return QHostAddress(v4).toString();
    Q_IPV6ADDR bytes = address.toIPv6Address();
    // Zeroing the last eight bytes keeps only the network prefix. For example,
    // 2001:db8:1:2:3:4:5:6 becomes "2001:db8:1:2::/64".
    std::fill(std::begin(bytes.c) + 8, std::end(bytes.c), quint8(0));
    return QHostAddress(bytes).toString() + QStringLiteral("/64");
}

void Admission::refuseAtOnce(QTcpSocket *socket)
{
    // The 503 has an empty body, and Connection: close tells the client not to reuse the socket.
    socket->write("HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\n"
                  "Content-Length: 0\r\n\r\n");
    socket->disconnectFromHost();
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // A peer that never lets the close finish is dropped all the same.
    QTimer::singleShot(2000, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
}

bool Admission::admit(QTcpSocket *socket)
{
    const QString key = clientKey(socket->peerAddress());
    const int held = m_held.value(key);
    const auto open = m_connections.size() + m_pages();
    // An address that already holds a connection gets a smaller ceiling. With maxConnections 20,
    // reserveForNewAddresses 4 and 16 open, a new address sees room 20 and is admitted (16 < 20),
    // but a known one sees room 16 and is refused. std::max keeps a reserve larger than the
    // maximum from producing a negative bound.
    const int room = held == 0 ? m_limits.maxConnections
                               : m_limits.maxConnections - m_limits.reserveForNewAddresses;
    if (held >= m_limits.maxPerAddress || open >= static_cast<std::size_t>(std::max(room, 0))) {
        refuseAtOnce(socket);
        return false;
    }
    // Only admitted sockets are counted, so a refusal never needs an undo.
    ++m_held[key];
    // The buffer holds one request at most; a bigger one is refused below.
    socket->setReadBufferSize(m_limits.maxRequestBytes + 1);
    auto connection = std::make_unique<Connection>(m_scheduler, m_limits.requestTimeout,
                                                   [guarded = QPointer<QTcpSocket>(socket)] {
                                                       if (guarded)
                                                           guarded->abort();
                                                   });
    // The deadline starts at admission, so the first request's time is measured from the moment
    // the connection opened.
    connection->deadline.setEnabled(true);
    connection->client = key;
    m_connections.emplace(socket, std::move(connection));
    // Connected before Qt HTTP Server's own slot, so it sees each arrival first.
    connect(socket, &QTcpSocket::readyRead, m_listener, [this, socket] { received(socket); });
    // Every deletion path for the socket, including the aborts and closes started here, ends in
    // forget(), which releases the socket's slot.
    connect(socket, &QObject::destroyed, this, [this, socket] { forget(socket); });
    return true;
}

void Admission::received(QTcpSocket *socket)
{
    const auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    // The counter grows with each readyRead until requestDone() resets it. It is the running total
    // since the last whole request that is compared with maxRequestBytes.
    it->second->bytes += socket->bytesAvailable();
    if (it->second->bytes > m_limits.maxRequestBytes)
        refuse(socket, 413, "the request is too large");
}

void Admission::requestDone(QTcpSocket *socket)
{
    const auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    // The next request's byte count starts from zero. The deadline is switched off and then on
    // again so that it is re-armed from this point.
    it->second->bytes = 0;
    it->second->deadline.setEnabled(false);
    it->second->deadline.setEnabled(true);
}

void Admission::pauseDeadline(QTcpSocket *socket)
{
    // Only requestDone() re-enables the deadline, so a paused connection has no timeout until its
    // answer is finished.
    if (const auto it = m_connections.find(socket); it != m_connections.end())
        it->second->deadline.setEnabled(false);
}

void Admission::handOver(QTcpSocket *socket)
{
    // After this the socket no longer counts toward m_held or m_connections; its slot is counted
    // through the pages callback instead.
    forget(socket);
}

void Admission::forget(QTcpSocket *socket)
{
    // Repeated calls are harmless: once handOver() has removed the entry, the later destroyed
    // signal finds nothing.
    const auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    // An address whose count drops to zero is removed, so m_held.value() returns 0 and the address
    // is treated as new again in admit().
    if (const auto held = m_held.find(it->second->client); held != m_held.end() && --*held <= 0)
        m_held.erase(held);
    m_connections.erase(it);
}

void Admission::refuse(QTcpSocket *socket, int status, const QByteArray &reason)
{
    // Qt HTTP Server must not read on: the request it would finish is refused already.
    disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
    // Content-Length is taken from the body after the newline has been appended, so the length
    // includes it.
    const QByteArray body = reason + '\n';
    socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) +
                  "\r\nConnection: close\r\nContent-Type: text/plain; charset=utf-8\r\n"
                  "Content-Length: " +
                  QByteArray::number(body.size()) + "\r\n\r\n" + body);
    socket->disconnectFromHost();
}

} // namespace vx62::daemon::web
