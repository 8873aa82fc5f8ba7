// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "daemon/fleet/schedule.h"

#include <algorithm>

namespace vx62::daemon {

std::variant<std::vector<ScheduledAction>, QString> parseEvents(const QString &text,
                                                                const QString &action)
{
    std::vector<ScheduledAction> actions;
    // Example: "Mon..Fri 07:30; ; Sat 09:00" yields two actions, since the blank item between them
    // is skipped.
    for (const QString &item : text.split(u';')) {
        if (item.trimmed().isEmpty())
            continue;
        auto parsed = CalendarEvent::parse(item);
        // The first event that fails to parse ends the parse with its reason, and the events
        // already parsed are discarded.
        if (auto *fault = std::get_if<QString>(&parsed))
            return *fault;
        actions.push_back({std::get<CalendarEvent>(std::move(parsed)), action});
    }
    if (actions.empty())
        return QStringLiteral("no event given");
    return actions;
}

std::vector<ScheduledAction> scheduledActions(const QString &powerOnAt, const QString &powerOffAt)
{
    std::vector<ScheduledAction> actions;
    for (const auto &[text, action] : {std::pair{powerOnAt, QStringLiteral("power-on")},
                                       std::pair{powerOffAt, QStringLiteral("power-off")}}) {
        auto parsed = parseEvents(text, action);
        if (auto *some = std::get_if<std::vector<ScheduledAction>>(&parsed))
            actions.insert(actions.end(), some->begin(), some->end());
    }
    return actions;
}

Schedule::Schedule(Scheduler &scheduler, WallClock wallClock, QTimeZone zone,
                   std::vector<ScheduledAction> actions, Run run)
    : m_wallClock(std::move(wallClock)), m_zone(std::move(zone)), m_actions(std::move(actions)),
      m_run(std::move(run)), m_timer(scheduler, LookAgain, [this] { onTick(); })
{
    // Planning from now means the first run falls strictly after the moment the Schedule is built.
    plan(m_wallClock());
}

namespace {

std::optional<ScheduledRun> firstAfter(const std::vector<ScheduledAction> &actions,
                                       const QDateTime &after, const QTimeZone &zone)
{
    std::optional<ScheduledRun> first;
    for (const ScheduledAction &scheduled : actions) {
        const std::optional<QDateTime> at = scheduled.event.next(after, zone);
        // The comparison is strict, so among actions tied at one instant the one earlier in the
        // vector becomes the ScheduledRun.
        if (at && (!first || *at < first->at))
            first = ScheduledRun{*at, scheduled.action};
    }
    return first;
}

bool dueAt(const ScheduledAction &scheduled, const QDateTime &at, const QTimeZone &zone)
{
    // An event falls exactly at `at` when its first instant after one second earlier is `at`. For
    // example, a 07:30:00 event checked at 07:30:00 gives next(07:29:59) == 07:30:00.
    return scheduled.event.next(at.addSecs(-1), zone) == at;
}

} // namespace

std::vector<ScheduledRun> upcomingRuns(const std::vector<ScheduledAction> &actions,
                                       const QDateTime &after, const QTimeZone &zone, int count)
{
    std::vector<ScheduledRun> runs;
    QDateTime from = after;
    while (int(runs.size()) < count) {
        const std::optional<ScheduledRun> run = firstAfter(actions, from, zone);
        if (!run)
            break;
        // `from` moves to the instant just taken; since firstAfter looks strictly after it, the
        // next pass moves on, while this pass adds every action due at that instant in vector
        // order.
        from = run->at;
        for (const ScheduledAction &scheduled : actions)
            if (dueAt(scheduled, from, zone) && int(runs.size()) < count)
                runs.push_back({from, scheduled.action});
    }
    return runs;
}

void Schedule::plan(const QDateTime &after)
{
    m_next = firstAfter(m_actions, after, m_zone);
    m_timer.setEnabled(false);
    if (!m_next)
        return;
    // Example: a run 10 s away waits 10000 ms; one hours away waits 60000 ms, after which onTick
    // finds it not yet due and plans again; one already past waits 0.
    const qint64 wait = std::clamp<qint64>(m_wallClock().msecsTo(m_next->at), 0, LookAgain.count());
    m_timer.setInterval(int(wait));
    m_timer.setEnabled(true);
}

void Schedule::onTick()
{
    const QDateTime now = m_wallClock();
    if (!m_next)
        return;
    if (now < m_next->at) {
        // A look at the clock on the way, or the clock was set back.
        plan(now);
        return;
    }
    const QDateTime due = m_next->at;
    // Every action due at this instant runs once; what fell due long ago is let go.
    if (due.msecsTo(now) <= CatchUp.count()) {
        for (const ScheduledAction &scheduled : m_actions)
            if (dueAt(scheduled, due, m_zone))
                m_run(scheduled.action);
    }
    // Planning from `due` or later means a run just taken is never repeated, and runs older than
    // CatchUp are never reached.
    plan(std::max(due, now.addMSecs(-CatchUp.count())));
}

} // namespace vx62::daemon
