// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "daemon/fleet/action_log.h"

namespace vx62::daemon {

ActionLog::ActionLog(WallClock wallClock, Journal journal)
    : m_wallClock(std::move(wallClock)), m_journal(std::move(journal))
{
}

// Builds one journal line "projector: what", adding " by who" and ": result" only when they are
// not empty, e.g. "P1: power-off by schedule: done"; it is journalled only when a journal was
// given.
void ActionLog::record(const QString &projector, const QString &what, const QString &who,
                       const QString &result)
{
    LoggedEvent event{m_wallClock(), projector, what, who, result};
    QString line = QStringLiteral("%1: %2").arg(projector, what);
    if (!who.isEmpty())
        line += QStringLiteral(" by %1").arg(who);
    if (!result.isEmpty())
        line += QStringLiteral(": %1").arg(result);
    if (m_journal)
        m_journal(line);
    // With Kept entries held, the oldest is dropped before the new one is added, so memory holds
    // at most Kept.
    if (m_events.size() == Kept)
        m_events.pop_front();
    m_events.push_back(event);
    // The signal carries the stored entry, emitted once it is already in m_events.
    Q_EMIT recorded(m_events.back());
}

std::vector<LoggedEvent> ActionLog::newestFirst(const QString &projector, int most) const
{
    std::vector<LoggedEvent> events;
    // Walks from the newest backwards and stops once `most` events are taken, so a `most` of zero
    // or less gives none.
    for (auto it = m_events.rbegin(); it != m_events.rend() && int(events.size()) < most; ++it)
        if (projector.isEmpty() || it->projector == projector)
            events.push_back(*it);
    return events;
}

} // namespace vx62::daemon
