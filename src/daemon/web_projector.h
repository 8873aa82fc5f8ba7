// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// The daemon's side of the web page: each Projector as the page sees it, and the page's
// server built from the [web] section.
//
// Live values are asked with PJLink's own queries (POWR, INPT, AVMT and LAMP ?) through the
// projector's queue, once a second while a page is open and never while the last round is
// still waiting; a PJLink client's identical query waiting at the same time shares the
// exchange, and the page's poll shares the clients'. The page's buttons go through the same
// queue, so they never interleave with a client's commands on the wire.

#include "daemon/config.h"
#include "daemon/web/projector_view.h"
#include "daemon/web/web_server.h"
#include "engine/timer.h"

#include <QPointer>

#include <memory>
#include <variant>
#include <vector>

namespace vx62::daemon {

class Daemon;
class Projector;

class WebProjector final : public web::ProjectorView
{
    Q_OBJECT

public:
    static constexpr Millis PollInterval{1000};

    WebProjector(Projector &projector, Scheduler &scheduler);
    ~WebProjector() override;

    QString name() const override;
    web::ProjectorState state() const override { return m_state; }
    void perform(const QString &action, Done done) override;
    void setWatched(bool watched) override;

private:
    void poll();
    void polled(const QByteArray &command, const QByteArray &answer);
    void lineSays(const QString &text);
    void update(web::ProjectorState next);

    QPointer<Projector> m_projector;
    web::ProjectorState m_state;
    Timer m_poll;
    int m_waiting = 0; // queries of the last round not yet answered
};

// The web page of a running daemon: its projector views and the server.
class WebFront
{
public:
    // The [web] section as the page server takes it; the reason when the daemon must not
    // serve it (a malformed address, or one that is not loopback and has no password).
    static std::variant<web::WebConfig, QString> settings(const WebConfig &section);

    WebFront(const web::WebConfig &settings, Daemon &daemon, Scheduler &scheduler);
    ~WebFront();
    // Listens; the reason when it cannot.
    QString start();
    quint16 port() const;

private:
    std::vector<std::unique_ptr<WebProjector>> m_views;
    std::unique_ptr<web::WebServer> m_server;
};

} // namespace vx62::daemon
