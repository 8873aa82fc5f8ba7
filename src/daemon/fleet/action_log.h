// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// The record of what happened to the building's projectors: every action with who asked for
// it and how it ended, every warning starting and ending, every line lost and back. The last
// Kept entries stay in memory for the pages; each also goes to the journal as one line.

#include <QDateTime>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <vector>

namespace vx62::daemon {

struct LoggedEvent
{
    QDateTime when;
    QString projector;
    QString what;   // "power-off", "warning started: lamp", "line lost"
    QString who;    // "schedule", "group Hall A by web 10.0.0.7", "PJLink 10.0.0.9"; may be empty
    QString result; // "done", "refused: standing by"; may be empty
};

class ActionLog final : public QObject
{
    Q_OBJECT

public:
    static constexpr int Kept = 1000;
    using WallClock = std::function<QDateTime()>;
    using Journal = std::function<void(const QString &line)>;

    ActionLog(WallClock wallClock, Journal journal);

    void record(const QString &projector, const QString &what, const QString &who,
                const QString &result);
    // Newest first; only `projector`'s unless it is empty.
    std::vector<LoggedEvent> newestFirst(const QString &projector = {}, int most = Kept) const;

Q_SIGNALS:
    void recorded(const vx62::daemon::LoggedEvent &event);

private:
    WallClock m_wallClock;
    Journal m_journal;
    std::deque<LoggedEvent> m_events; // oldest first
};

} // namespace vx62::daemon
