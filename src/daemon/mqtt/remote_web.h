// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// The other hosts' projectors as the start page shows them, over whichever RemoteFleet the
// MQTT face has now: a reload may replace the face, and the page lives on. Each command
// from the page is logged here, under "HOST/NAME", with the page's session and address.

#include "daemon/fleet/action_log.h"
#include "daemon/mqtt/remote_fleet.h"
#include "daemon/web/remote_view.h"

#include <QPointer>

namespace vx62::daemon::mqtt {

// What the bus says of one projector, in the page's words; its text cut to a bound.
web::RemoteTile remoteTile(const RemoteProjector &projector);

class RemoteWeb final : public web::RemoteView
{
    Q_OBJECT

public:
    explicit RemoteWeb(ActionLog &log);

    // nullptr: none now (no [mqtt], or `fleet = no`).
    void setFleet(RemoteFleet *fleet);

    bool following() const override { return !m_fleet.isNull(); }
    std::vector<web::RemoteTile> tiles() const override;
    bool tile(const QString &host, const QString &name, web::RemoteTile *tile) const override;
    void perform(const QString &host, const QString &name, const QString &action,
                 const QString &who, Done done) override;

private:
    QPointer<ActionLog> m_log;
    QPointer<RemoteFleet> m_fleet;
};

} // namespace vx62::daemon::mqtt
