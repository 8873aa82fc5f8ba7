// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// The web control page: a start page with every projector and its power, a page per
// projector with the panel's operations, live state over a WebSocket, press-and-hold with
// the repeat here in the daemon. Qt HTTP Server parses HTTP and Qt WebSockets the socket's
// frames; this class joins the parts that decide what to answer and what a client may cost:
//
//   admission.h    who may hold a connection, for how long, how big a request may be
//   sessions.h     who is signed in; login_gate.h how often a password may be tried
//   router.h       what each address answers, and whether a WebSocket may open
//   live_pages.h   the pages' WebSockets: live state, clicks, holds (hold.h)
//   reply.h        an answer, and its headers

#include "daemon/web/admission.h"
#include "daemon/web/fleet_view.h"
#include "daemon/web/live_pages.h"
#include "daemon/web/login_gate.h"
#include "daemon/web/projector_view.h"
#include "daemon/web/reply.h"
#include "daemon/web/router.h"
#include "daemon/web/sessions.h"
#include "daemon/web/vocabulary.h"
#include "daemon/web/web_config.h"

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QPointer>

#include <map>
#include <memory>
#include <vector>

class QTcpSocket;

namespace vx62::daemon::web {

class WebServer final : public QAbstractHttpServer
{
    Q_OBJECT

public:
    // `fleet`: the log and the group actions; nullptr serves neither.
    WebServer(WebConfig config, std::vector<ProjectorView *> projectors, Scheduler &scheduler,
              FleetView *fleet = nullptr, QObject *parent = nullptr);
    ~WebServer() override;

    // Listens on the configured address; false, with the reason in `error`, when the
    // configuration is refused or the address cannot be had.
    bool start(QString *error);
    quint16 port() const { return m_port; }
    // HTTP connections not (yet) turned into pages' WebSockets.
    int openConnections() const { return m_admission->openConnections(); }
    int openPages() const { return static_cast<int>(m_pages->size()); }
    // The other hosts' projectors on the start page; nullptr: none. It must outlive us.
    void setRemote(RemoteView *remote);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    struct Deferred
    {
        Nanos due;
        QPointer<QTcpSocket> socket;
        QByteArray bytes;
    };

    void answer(const QHttpServerRequest &request, QTcpSocket *socket, const Reply &reply);
    void answerLater(QTcpSocket *socket, Millis delay, const Reply &reply);
    void deliverDeferred();
    void takePages();

    WebConfig m_config;
    std::vector<ProjectorView *> m_projectors;
    Scheduler &m_scheduler;
    quint16 m_port = 0;

    std::map<ProjectorView *, PaceMemory> m_paces;
    std::shared_ptr<Sessions> m_sessions;
    LoginGate m_gate;
    std::unique_ptr<LivePages> m_pages;
    std::unique_ptr<Admission> m_admission;
    std::unique_ptr<Router> m_router;

    std::vector<Deferred> m_deferred; // in order of due time
    Timer m_deferTimer;
    int m_refusal = 404; // what missingHandler() answers
};

} // namespace vx62::daemon::web
