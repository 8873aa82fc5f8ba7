// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "daemon/web/web_server.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QHttpServerResponse>
#include <QLoggingCategory>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QWebSocket>

#include <algorithm>

namespace vx62::daemon::web {

WebServer::WebServer(WebConfig config, std::vector<ProjectorView *> projectors,
                     Scheduler &scheduler, FleetView *fleet, QObject *parent)
    : QAbstractHttpServer(parent), m_config(std::move(config)), m_projectors(std::move(projectors)),
      m_scheduler(scheduler),
      m_sessions(m_config.sessions ? m_config.sessions : std::make_shared<Sessions>()),
      m_gate(scheduler, m_config.limits.loginDelay, m_config.limits.loginSpacing),
      m_deferTimer(scheduler, Millis(1), [this] { deliverDeferred(); })
{
    // Touching m_paces[view] inserts a default entry for every projector before LivePages and
    // Router are handed the map.
    for (ProjectorView *view : m_projectors)
        m_paces[view];
    m_pages = std::make_unique<LivePages>(m_config.limits, m_projectors, m_paces, m_scheduler);
    // configure runs before setEnded. On a shared Sessions, the previous server's destructor has
    // cleared the callback, so sessions that a new password ends here are remembered but reported
    // to no page.
    m_sessions->configure(m_config.password, m_config.limits.sessionLifetime,
                          m_config.limits.maxSessions);
    m_sessions->setEnded(
        [this](const QByteArray &token, SessionEnd why) { m_pages->endSession(token, why); });
    m_admission = std::make_unique<Admission>(m_config.limits, m_scheduler,
                                              [this] { return m_pages->size(); });
    m_router = std::make_unique<Router>(
        m_config, m_projectors, m_paces, *m_sessions, m_gate, m_scheduler,
        [this](QTcpSocket *socket, Millis delay, const Reply &reply) {
            answerLater(socket, delay, reply);
        },
        [this](QTcpSocket *socket) { m_admission->pauseDeadline(socket); }, fleet);
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, &WebServer::takePages);
    // Qt HTTP Server warns once for every WebSocket handshake refused here: a flood of them
    // from another site must not flood the journal.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.httpserver.warning=false"));
}

WebServer::~WebServer()
{
    // Cleared first, so that ending a session on a Sessions that outlives this server never calls
    // into pages about to be destroyed.
    m_sessions->setEnded({});
    // Pages first: their sockets and holds must not outlive the server they report to.
    m_pages.reset();
    m_admission.reset();
}

void WebServer::setRemote(RemoteView *remote)
{
    m_router->setRemote(remote);
    m_pages->setRemote(remote);
}

bool WebServer::start(QString *error)
{
    if (const auto why = refusal(m_config)) {
        if (error)
            *error = *why;
        return false;
    }
    if (!m_admission->listen(m_config.address, m_config.port, error))
        return false;
    // Read back from the listener, so a configured port of 0 yields the port the system picked.
    m_port = m_admission->listener()->serverPort();
    bind(m_admission->listener());
    return true;
}

bool WebServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    m_admission->requestDone(socket);

    // The Connection header may list several tokens, as in "keep-alive, Upgrade", so it is
    // searched; the Upgrade header must equal "websocket", ignoring case.
    const bool upgrade = request.value("connection").toLower().contains("upgrade") &&
                         request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0;
    if (upgrade) {
        ProjectorView *projector = nullptr;
        // m_refusal carries the status from here to missingHandler, which runs when this returns
        // false; 0 means the upgrade may go ahead.
        m_refusal = m_router->upgradeRefusal(request, m_admission->roomForPage(), &projector);
        if (m_refusal == 0 && !m_config.password.isEmpty()) {
            // One session's share of the pages: a script with its cookie cannot take them all.
            QByteArray token;
            if (m_sessions->find(request.value("cookie"), m_scheduler.clockTime(), &token) &&
                m_pages->pagesOf(token) >= m_config.limits.maxPagesPerSession)
                m_refusal = 429;
        }
        if (m_refusal != 0)
            return false; // missingHandler() answers with m_refusal
        // Reset to 404 so that a later unhandled request does not inherit a refusal.
        m_refusal = 404;
        m_admission->handOver(socket);
        return true;
    }

    if (const std::optional<Reply> reply = m_router->route(request, socket))
        answer(request, socket, *reply);
    return true;
}

void WebServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    // The body is the text reasonPhrase gives for the status, and the connection closes after it;
    // m_refusal then goes back to 404 for the next miss.
    Reply reply = Reply::text(m_refusal, QString::fromLatin1(reasonPhrase(m_refusal)));
    reply.close = true;
    answer(request, socket, reply);
    m_refusal = 404;
}

void WebServer::answer(const QHttpServerRequest &request, QTcpSocket *socket, const Reply &reply)
{
    QHttpServerResponse response(reply.type, reply.body,
                                 static_cast<QHttpServerResponder::StatusCode>(reply.status));
    // Security headers are set first and the reply's own headers are added after them; a closing
    // reply's Connection header replaces any other.
    for (const auto &[name, value] : securityHeaders())
        response.setHeader(name, value);
    for (const auto &[name, value] : reply.headers)
        response.addHeader(name, value);
    if (reply.close)
        response.setHeader("Connection", "close");
    response.write(makeResponder(request, socket));
    // disconnectFromHost lets the written response drain before the socket closes.
    if (reply.close)
        socket->disconnectFromHost();
}

void WebServer::answerLater(QTcpSocket *socket, Millis delay, const Reply &reply)
{
    // Written by hand: the request the responder would need is gone by then.
    const Nanos due = m_scheduler.clockTime() + delay;
    // m_deferred stays sorted by due time; upper_bound puts the new reply after any with the same
    // due time, so equal ones go out in arrival order.
    const auto at = std::ranges::upper_bound(m_deferred, due, {}, &Deferred::due);
    m_deferred.insert(at, Deferred{due, socket, closingResponse(reply)});
    m_admission->pauseDeadline(socket); // the wait is ours, not the client's
    // Called at once, so a zero delay is written now and the timer is re-armed for the earliest
    // reply.
    deliverDeferred();
}

void WebServer::deliverDeferred()
{
    const Nanos now = m_scheduler.clockTime();
    while (!m_deferred.empty() && m_deferred.front().due <= now) {
        Deferred d = std::move(m_deferred.front());
        m_deferred.erase(m_deferred.begin());
        if (d.socket && d.socket->state() == QAbstractSocket::ConnectedState) {
            d.socket->write(d.bytes);
            d.socket->disconnectFromHost();
        }
    }
    // The timer is re-armed for the earliest remaining reply, rounded up: a reply due in 2.3 ms
    // waits 3 ms, and one already due waits the 1 ms minimum.
    m_deferTimer.setEnabled(false);
    if (!m_deferred.empty()) {
        const auto wait = std::chrono::ceil<Millis>(m_deferred.front().due - now);
        m_deferTimer.setInterval(static_cast<int>(std::max<Millis::rep>(1, wait.count())));
        m_deferTimer.setEnabled(true);
    }
}

void WebServer::takePages()
{
    // Drains every pending WebSocket; a missing or empty projector query leaves the page with no
    // projector.
    while (std::unique_ptr<QWebSocket> socket = nextPendingWebSocketConnection()) {
        const QString name = QUrlQuery(socket->requestUrl())
                                 .queryItemValue(QStringLiteral("projector"), QUrl::FullyDecoded);
        ProjectorView *projector = name.isEmpty() ? nullptr : m_router->projectorNamed(name);
        // The handshake's own cookie: the page lives as long as that session.
        QByteArray token;
        std::optional<Nanos> expires;
        // Without a password no session is looked up: the token stays empty and the page has no
        // expiry.
        if (!m_config.password.isEmpty()) {
            const Sessions::Session *session = m_sessions->find(
                socket->request().rawHeader("Cookie"), m_scheduler.clockTime(), &token);
            if (!session) {
                // A handshake whose cookie names no live session is closed with the Expired code
                // and word, whatever the real ending was.
                socket->close(
                    static_cast<QWebSocketProtocol::CloseCode>(closeCode(SessionEnd::Expired)),
                    endWord(SessionEnd::Expired));
                // Ownership leaves the unique_ptr, and deletion is left to the event loop rather
                // than happening at the end of this iteration.
                socket.release()->deleteLater();
                continue;
            }
            expires = session->expires;
        }
        m_pages->add(std::move(socket), projector, token, expires);
    }
}

} // namespace vx62::daemon::web
