// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "daemon/fleet/fleet.h"

namespace vx62::daemon {

Fleet::Fleet(Daemon &daemon, Scheduler &scheduler, Schedule::WallClock wallClock, QTimeZone zone,
             ActionLog::Journal journal)
    : m_scheduler(scheduler), m_wallClock(std::move(wallClock)), m_zone(std::move(zone)),
      m_log(m_wallClock, std::move(journal)), m_actions(daemon, m_log)
{
}

void Fleet::apply(const Config &config)
{
    m_schedules.clear();
    for (const ProjectorConfig &p : config.projectors) {
        auto actions = scheduledActions(effectiveEvents(config, p, QStringLiteral("power-on-at")),
                                        effectiveEvents(config, p, QStringLiteral("power-off-at")));
        if (actions.empty())
            continue;
        const QString name = p.name;
        m_schedules[name] = std::make_unique<Schedule>(
            m_scheduler, m_wallClock, m_zone, std::move(actions),
            [this, name](const QString &action) {
                m_actions.run({name}, action, QStringLiteral("schedule"));
            });
    }
}

std::optional<ScheduledRun> Fleet::nextRun(const QString &projector) const
{
    const auto found = m_schedules.find(projector);
    if (found == m_schedules.end())
        return std::nullopt;
    return found->second->next();
}

} // namespace vx62::daemon
