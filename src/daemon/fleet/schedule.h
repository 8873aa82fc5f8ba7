// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// A projector's timetable: the calendar events of its power-on-at and power-off-at, and the
// timer that runs them on the daemon's wall clock.
//
// The timer never waits longer than a minute before it looks at the wall clock again, so a
// clock set by NTP or a machine woken from sleep is noticed within that. A run that is more
// than CatchUp late (the daemon was down, or the machine asleep, at the time) is not made up
// for; the next one is waited for.

#include "daemon/fleet/calendar.h"
#include "engine/timer.h"

#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <functional>
#include <optional>
#include <vector>

namespace vx62::daemon {

struct ScheduledAction
{
    CalendarEvent event;
    QString action; // a vx62 action name: "power-on", "power-off"
};

// Parses "EVENT; EVENT; ..." for `action`; the reason when one is not an event.
std::variant<std::vector<ScheduledAction>, QString> parseEvents(const QString &text,
                                                                const QString &action);

// The timetable of power-on-at and power-off-at texts that the configuration has checked;
// either may be empty.
std::vector<ScheduledAction> scheduledActions(const QString &powerOnAt, const QString &powerOffAt);

struct ScheduledRun
{
    QDateTime at;
    QString action;
};

// The first `count` runs of `actions` after `after`, in order; two actions at one instant
// are two runs.
std::vector<ScheduledRun> upcomingRuns(const std::vector<ScheduledAction> &actions,
                                       const QDateTime &after, const QTimeZone &zone, int count);

class Schedule
{
public:
    using WallClock = std::function<QDateTime()>;
    using Run = std::function<void(const QString &action)>;

    static constexpr Millis LookAgain{60'000};
    static constexpr Millis CatchUp{60'000};

    Schedule(Scheduler &scheduler, WallClock wallClock, QTimeZone zone,
             std::vector<ScheduledAction> actions, Run run);

    using Next = ScheduledRun;
    // The first run still to come; nothing without actions, or when none falls again.
    std::optional<Next> next() const { return m_next; }
    std::vector<Next> upcoming(const QDateTime &after, int count) const
    {
        return upcomingRuns(m_actions, after, m_zone, count);
    }

private:
    void plan(const QDateTime &after);
    void onTick();

    WallClock m_wallClock;
    QTimeZone m_zone;
    std::vector<ScheduledAction> m_actions;
    Run m_run;
    Timer m_timer;
    std::optional<Next> m_next;
};

} // namespace vx62::daemon
