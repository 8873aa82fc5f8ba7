// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// The web control page: a start page with every projector and its power, a page per
// projector with the panel's operations, live state over a WebSocket, press-and-hold with
// the repeat here in the daemon. Qt HTTP Server parses HTTP and Qt WebSockets the socket's
// frames; this class decides what to answer and bounds what a client may cost:
//
//   - connections, HTTP and WebSocket together, beyond maxConnections get "503" and a close;
//   - a request bigger than maxRequestBytes gets "413", one with too many headers "431";
//   - a connection that has not delivered a whole request within requestTimeout of opening
//     or of its last request is closed, so a slow client holds one slot and no more;
//   - a wrong password is answered after loginDelay, and its address may not try again
//     until then;
//   - a page's messages are bounded in size and in commands not yet answered, and a page
//     that stops answering pings is closed.
//
// Every state change is a POST carrying the session's CSRF token, or a message on a
// WebSocket whose handshake came with the session and from the page's own Origin. Without a
// password the page serves loopback only (see refusal()), and only to a loopback Host name,
// so that another site cannot rebind its name to this port.

#include "daemon/web/hold.h"
#include "daemon/web/projector_view.h"
#include "daemon/web/vocabulary.h"
#include "daemon/web/web_config.h"

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHash>
#include <QPointer>

#include <map>
#include <memory>
#include <vector>

class QTcpSocket;
class QWebSocket;

namespace vx62::daemon::web {

class WebServer final : public QAbstractHttpServer
{
    Q_OBJECT

public:
    WebServer(WebConfig config, std::vector<ProjectorView *> projectors, Scheduler &scheduler,
              QObject *parent = nullptr);
    ~WebServer() override;

    // Listens on the configured address; false, with the reason in `error`, when the
    // configuration is refused or the address cannot be had.
    bool start(QString *error);
    quint16 port() const { return m_port; }
    // HTTP connections not (yet) turned into pages' WebSockets.
    int openConnections() const { return static_cast<int>(m_connections.size()); }
    int openPages() const { return static_cast<int>(m_pages.size()); }

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    class Listener;
    struct Connection;
    struct Page;
    struct Session
    {
        QByteArray csrf;
        Nanos expires;
    };
    struct Deferred
    {
        Nanos due;
        QPointer<QTcpSocket> socket;
        QByteArray bytes;
    };
    struct Reply;

    // Admits a new connection or answers it "503"; false when it is not to be served.
    bool admit(QTcpSocket *socket);
    void received(QTcpSocket *socket);
    void refuseRequest(QTcpSocket *socket, int status, const QByteArray &reason);

    void answer(const QHttpServerRequest &request, QTcpSocket *socket, const Reply &reply);
    void answerLater(QTcpSocket *socket, Millis delay, const Reply &reply);
    void deliverDeferred();

    Reply route(const QHttpServerRequest &request, QTcpSocket *socket, bool *deferred);
    Reply login(const QHttpServerRequest &request, QTcpSocket *socket, bool *deferred);
    Reply logout(const QHttpServerRequest &request);
    Reply postAction(const QHttpServerRequest &request, QTcpSocket *socket, ProjectorView *view,
                     const QString &action, bool *deferred);
    bool acceptUpgrade(const QHttpServerRequest &request);

    const Session *sessionOf(const QHttpServerRequest &request) const;
    bool authenticated(const QHttpServerRequest &request) const;
    QByteArray csrfFor(const QHttpServerRequest &request) const;
    bool sameOrigin(const QHttpServerRequest &request) const;
    bool hostAllowed(const QHttpServerRequest &request) const;
    void dropExpiredSessions();

    void takePages();
    void pageMessage(QWebSocket *socket, const QString &text);
    void pageGone(QWebSocket *socket);
    void pageClick(Page &page, const QString &action);
    void pageHold(Page &page, const QString &action);
    void sendState(Page &page, ProjectorView &view);
    void send(Page &page, const QByteArray &json);
    void projectorChanged(ProjectorView *view);
    void updateWatched();

    ProjectorView *projectorNamed(const QString &name) const;

    WebConfig m_config;
    std::vector<ProjectorView *> m_projectors;
    Scheduler &m_scheduler;
    Listener *m_listener = nullptr;
    quint16 m_port = 0;

    std::map<QTcpSocket *, std::unique_ptr<Connection>> m_connections;
    std::map<QWebSocket *, std::unique_ptr<Page>> m_pages;
    std::map<ProjectorView *, PaceMemory> m_paces;
    std::map<ProjectorView *, bool> m_watched;

    QHash<QByteArray, Session> m_sessions;
    QByteArray m_openCsrf; // without a password: one token for every page
    QHash<QString, Nanos> m_loginBlocked;

    std::vector<Deferred> m_deferred; // in order of due time
    Timer m_deferTimer;
    int m_refusal = 404; // what missingHandler() answers
};

} // namespace vx62::daemon::web
