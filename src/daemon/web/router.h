// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// What each address of the site answers: the start page, a page per projector, its actions
// as POSTs, sign-in and sign-out, the static files, and whether a WebSocket may open.
//
// Every state change is a POST carrying the session's CSRF token, or a message on a
// WebSocket whose handshake came with the session and from the page's own Origin. Without a
// password the page serves loopback only (see refusal()), and only to a loopback Host name,
// so that another site cannot rebind its name to this port.

#include "daemon/web/fleet_view.h"
#include "daemon/web/login_gate.h"
#include "daemon/web/pages.h"
#include "daemon/web/projector_view.h"
#include "daemon/web/remote_view.h"
#include "daemon/web/reply.h"
#include "daemon/web/sessions.h"
#include "daemon/web/vocabulary.h"
#include "daemon/web/web_config.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QHttpServerRequest;
class QTcpSocket;

namespace vx62::daemon::web {

class Router
{
public:
    // Answers `socket` after `delay` with `reply`, and closes it; the client's time limit
    // stops meanwhile.
    using AnswerLater = std::function<void(QTcpSocket *socket, Millis delay, const Reply &reply)>;
    // The client's time limit stops: the answer waits on a line.
    using PauseDeadline = std::function<void(QTcpSocket *socket)>;

    Router(const WebConfig &config, const std::vector<ProjectorView *> &projectors,
           std::map<ProjectorView *, PaceMemory> &paces, Sessions &sessions, LoginGate &gate,
           Scheduler &scheduler, AnswerLater later, PauseDeadline pause,
           FleetView *fleet = nullptr);
    ~Router();
    Router(const Router &) = delete;
    Router &operator=(const Router &) = delete;

    // The answer, or nothing when it comes later through AnswerLater.
    std::optional<Reply> route(const QHttpServerRequest &request, QTcpSocket *socket);

    // Whether a WebSocket handshake may go on: 0, with the page's projector (nullptr: the
    // start page), or the status to refuse it with.
    int upgradeRefusal(const QHttpServerRequest &request, bool roomForPage,
                       ProjectorView **projector) const;
    ProjectorView *projectorNamed(const QString &name) const;
    // The other hosts' projectors on the start page, and their actions; nullptr: none.
    void setRemote(RemoteView *remote) { m_remote = remote; }

private:
    std::optional<Reply> login(const QHttpServerRequest &request, QTcpSocket *socket);
    // Checks a password; the answer now, or nothing when it comes later.
    // `secure`: the browser came over TLS, and the cookie says so.
    std::optional<Reply> check(const QString &client, const QString &typed, const QString &next,
                               bool secure, QTcpSocket *socket);
    Reply logout(const QHttpServerRequest &request);
    std::optional<Reply> postAction(const QHttpServerRequest &request, QTcpSocket *socket,
                                    ProjectorView *view, const QString &action);

    std::optional<Reply> groupRoute(const QHttpServerRequest &request, QTcpSocket *socket,
                                    const QStringList &segments);
    std::optional<Reply> postGroupAction(const QHttpServerRequest &request, QTcpSocket *socket,
                                         const QString &group, const QString &action);
    std::optional<Reply> postRemoteAction(const QHttpServerRequest &request, QTcpSocket *socket,
                                          const QString &host, const QString &name,
                                          const QString &action);
    Reply logRoute(const QHttpServerRequest &request);
    std::vector<ProjectorEntry> entries() const;
    // Who a request comes from, for the log: its session (by a short digest) and address.
    QString who(const QHttpServerRequest &request) const;

    bool authenticated(const QHttpServerRequest &request) const;
    QByteArray csrfFor(const QHttpServerRequest &request) const;

    const WebConfig &m_config;
    const std::vector<ProjectorView *> &m_projectors;
    std::map<ProjectorView *, PaceMemory> &m_paces;
    Sessions &m_sessions;
    LoginGate &m_gate;
    Scheduler &m_scheduler;
    AnswerLater m_later;
    PauseDeadline m_pause;
    FleetView *m_fleet;
    RemoteView *m_remote = nullptr;
    // Answers that come after the router is gone go nowhere.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace vx62::daemon::web
