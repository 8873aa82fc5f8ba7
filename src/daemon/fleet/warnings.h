// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// What is wrong with one projector, from its state model: the projector's own error state
// (temperature, fan, lamp, cover, filter, other), its lamp at or past lamp-hours-warning, and
// its line lost for longer than line-lost-warning. A warning starts once and ends once; a
// value that is not known for the moment (the line away) ends nothing.

#include "daemon/core/projector_state.h"
#include "engine/timer.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <map>
#include <vector>

namespace vx62::daemon {

struct Warning
{
    QString kind;  // temperature, fan, lamp, cover, filter, other, lamp-hours, line
    QString words; // "lamp failure", "lamp at 2,004 h (due at 2,000 h)"
    int level = 1; // 1 warning, 2 error
    QDateTime since;
};

class ProjectorWarnings final : public QObject
{
    Q_OBJECT

public:
    ProjectorWarnings(QString projector, ProjectorState &state, Scheduler &scheduler,
                      std::function<QDateTime()> wallClock, int lampHoursWarning,
                      std::chrono::seconds lineLostWarning);

    const QString &projector() const { return m_projector; }
    // In the order of their kinds.
    std::vector<Warning> active() const;
    bool sameLimits(int lampHoursWarning, std::chrono::seconds lineLostWarning) const;

Q_SIGNALS:
    void started(const vx62::daemon::Warning &warning);
    void ended(const vx62::daemon::Warning &warning);
    // The line lost (with the serial layer's words) or back, at once.
    void lineChanged(bool lost, const QString &why);

private:
    void evaluate(ProjectorState::Parts parts);
    void set(const QString &kind, std::optional<bool> on, const QString &words, int level);

    QString m_projector;
    QPointer<ProjectorState> m_state;
    std::function<QDateTime()> m_wallClock;
    int m_lampHoursWarning;
    std::chrono::seconds m_lineLostWarning;
    Timer m_lineLost;
    std::map<QString, Warning> m_active;
    bool m_lineLostNow = false;
};

} // namespace vx62::daemon
