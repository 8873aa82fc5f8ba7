// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// Who may hold a connection, and for how long. The listening socket sees every connection
// before Qt HTTP Server does, so it can count them and watch what each one sends:
//
//   - connections, HTTP and pages' WebSockets together, beyond maxConnections get "503" and
//     a close; so does one from an address that holds maxPerAddress HTTP connections already
//     (IPv6 addresses count by their /64, which one client may have whole), and one from an
//     address that holds any while fewer than reserveForNewAddresses are free: one client
//     never takes every slot;
//   - a request bigger than maxRequestBytes gets "413";
//   - a connection that has not delivered a whole request within requestTimeout of opening
//     or of its last request is closed, so a slow client holds one slot and no more.

#include "daemon/web/web_config.h"
#include "engine/timer.h"

#include <QHash>
#include <QObject>

#include <functional>
#include <map>
#include <memory>

class QTcpServer;
class QTcpSocket;

namespace vx62::daemon::web {

// Who counts as one client: an IPv4 address, or an IPv6 address's /64.
QString clientKey(const QHostAddress &address);

class Admission final : public QObject
{
    Q_OBJECT

public:
    // `pages` counts the connections that became pages, which hold a slot too.
    Admission(const WebLimits &limits, Scheduler &scheduler, std::function<std::size_t()> pages,
              QObject *parent = nullptr);
    ~Admission() override;

    // The listening socket; false, with the reason in `error`, when the address cannot be had.
    bool listen(const QHostAddress &address, quint16 port, QString *error);
    QTcpServer *listener() const;

    int openConnections() const { return static_cast<int>(m_connections.size()); }
    // Room for one more page besides the connections open now.
    bool roomForPage() const;

    // A whole request came: the next one gets a full timeout of its own.
    void requestDone(QTcpSocket *socket);
    // The answer waits on us or on a line, not on the client.
    void pauseDeadline(QTcpSocket *socket);
    // The connection is a page's from now on; Qt WebSockets bounds it.
    void handOver(QTcpSocket *socket);
    // Answers with `status` and closes; Qt HTTP Server reads no more of it.
    void refuse(QTcpSocket *socket, int status, const QByteArray &reason);

private:
    class Listener;
    struct Connection;

    bool admit(QTcpSocket *socket);
    void refuseAtOnce(QTcpSocket *socket);
    void forget(QTcpSocket *socket);
    void received(QTcpSocket *socket);

    const WebLimits &m_limits;
    Scheduler &m_scheduler;
    std::function<std::size_t()> m_pages;
    Listener *m_listener = nullptr;
    std::map<QTcpSocket *, std::unique_ptr<Connection>> m_connections;
    // HTTP connections by clientKey(). Pages count in the total only: behind a proxy every
    // page comes from its address, and a session's pages have a bound of their own.
    QHash<QString, int> m_held;
};

} // namespace vx62::daemon::web
