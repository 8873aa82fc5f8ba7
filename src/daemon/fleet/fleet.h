// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// What vx62d does for its projectors together: the log of what happened, actions for many
// projectors at once, and each projector's power schedule, which runs as such an action.

#include "daemon/config.h"
#include "daemon/fleet/action_log.h"
#include "daemon/fleet/group_action.h"
#include "daemon/fleet/schedule.h"

#include <map>
#include <memory>

namespace vx62::daemon {

class Fleet
{
public:
    Fleet(Daemon &daemon, Scheduler &scheduler, Schedule::WallClock wallClock, QTimeZone zone,
          ActionLog::Journal journal);

    // The schedules of `config`, anew; a reload calls it again.
    void apply(const Config &config);

    ActionLog &log() { return m_log; }
    GroupActions &actions() { return m_actions; }
    // `projector`'s next scheduled run, if any.
    std::optional<ScheduledRun> nextRun(const QString &projector) const;

private:
    Scheduler &m_scheduler;
    Schedule::WallClock m_wallClock;
    QTimeZone m_zone;
    ActionLog m_log;
    GroupActions m_actions;
    std::map<QString, std::unique_ptr<Schedule>> m_schedules;
};

} // namespace vx62::daemon
