// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "daemon/metrics/daemon_metrics.h"

#include "daemon/daemon.h"
#include "daemon/metrics/exposition.h"
#include "daemon/metrics/process.h"

namespace vx62::daemon::metrics {

QByteArray render(const Daemon &daemon)
{
    Exposition out;
    const auto &projectors = daemon.projectors();
    out.family("vx62_line_up", "gauge", "Whether the projector's serial line is open (1) or not.");
    for (const auto &p : projectors)
        out.sample("vx62_line_up", {{"projector", p->config().name}}, p->lineOpen() ? 1 : 0);
    out.family("vx62_pjlink_connections", "gauge", "PJLink connections open now.");
    for (const auto &p : projectors)
        out.sample("vx62_pjlink_connections", {{"projector", p->config().name}}, p->clients());
    out.family("vx62_lamp_warning_seconds", "gauge",
               "Lamp time in use at which the lamp is due (lamp-hours-warning), in seconds.");
    for (const auto &p : projectors)
        out.sample("vx62_lamp_warning_seconds", {{"projector", p->config().name}},
                   p->config().lampHoursWarning * 3600.0);
    processMetrics(out);
    return out.text();
}

} // namespace vx62::daemon::metrics
