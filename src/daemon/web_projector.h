// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// The daemon's side of the web page: each Projector as the page sees it, and the page's
// server built from the [web] section.
//
// Live values are the projector's state model in words; an open page asks its watcher for
// the faster pace, and learns of every change, whichever face caused it, from the model. The
// page's buttons go through the projector's queue, so they never interleave with a client's
// commands on the wire.

#include "daemon/config.h"
#include "daemon/core/projector_state.h"
#include "daemon/web/projector_view.h"
#include "daemon/web/web_server.h"
#include "engine/timer.h"

#include <QPointer>

#include <memory>
#include <variant>
#include <vector>

namespace vx62::daemon {

class Daemon;
class Fleet;
class Projector;

class WebProjector final : public web::ProjectorView
{
    Q_OBJECT

public:
    // `fleet` (may be nullptr) gives the warnings and the next scheduled run.
    explicit WebProjector(Projector &projector, Fleet *fleet = nullptr);
    ~WebProjector() override;

    QString name() const override;
    web::ProjectorState state() const override;
    void perform(const QString &action, Done done) override;
    void setWatched(bool watched) override;

private:
    QPointer<Projector> m_projector;
    Fleet *m_fleet;
    bool m_watched = false;
};

// The state model in the page's words; `title` is the projector's friendly name.
web::ProjectorState pageState(const StateValues &values, const QString &title = {});

// The automatic groups a projector is in now, from its values, its warnings and the lamp
// hours it is due at.
QStringList automaticGroupsOf(const StateValues &values, bool warned, int lampHoursWarning);

// The web page of a running daemon: its projector views and the server.
class WebFront
{
public:
    // The [web] section as the page server takes it; the reason when the daemon must not
    // serve it (a malformed address, or one that is not loopback and has no password).
    static std::variant<web::WebConfig, QString> settings(const WebConfig &section);

    // `fleet`: the log, the group actions, the warnings and the schedules; nullptr: none.
    // `remote`: the other hosts' projectors, which must outlive the page; nullptr: none.
    WebFront(const web::WebConfig &settings, Daemon &daemon, Scheduler &scheduler,
             Fleet *fleet = nullptr, web::RemoteView *remote = nullptr);
    ~WebFront();
    // Listens; the reason when it cannot.
    QString start();
    quint16 port() const;

private:
    std::vector<std::unique_ptr<WebProjector>> m_views;
    std::unique_ptr<web::FleetView> m_fleet;
    std::unique_ptr<web::WebServer> m_server;
};

} // namespace vx62::daemon
