// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "daemon/fleet/warnings.h"

#include <QLocale>

namespace vx62::daemon {

namespace {

// Pairs each Fault of the state model with the key its warning is kept under and the noun put
// before "warning" or "failure" in its words.
struct FaultName
{
    Fault fault;
    const char *kind;
    const char *thing; // in "lamp failure", "fan warning"
};

// Every entry is read on each faults change; Other keeps the kind "other" but reads "projector
// warning" or "projector failure".
constexpr FaultName Faults[] = {
    {Fault::Temperature, "temperature", "temperature"},
    {Fault::Fan, "fan", "fan"},
    {Fault::Lamp, "lamp", "lamp"},
    {Fault::Cover, "cover", "cover"},
    {Fault::Filter, "filter", "filter"},
    {Fault::Other, "other", "projector"},
};

// The order warnings are listed in: the projector's own trouble first.
const QStringList Order = {
    QStringLiteral("temperature"), QStringLiteral("fan"),    QStringLiteral("lamp"),
    QStringLiteral("cover"),       QStringLiteral("filter"), QStringLiteral("other"),
    QStringLiteral("lamp-hours"),  QStringLiteral("line"),
};

} // namespace

// m_lineLost runs for lineLostWarning once the line is lost; when it fires it disables itself and
// looks at the line part alone, so a loss that lasted long enough becomes a warning even if
// nothing else changes.
ProjectorWarnings::ProjectorWarnings(QString projector, ProjectorState &state, Scheduler &scheduler,
                                     std::function<QDateTime()> wallClock, int lampHoursWarning,
                                     std::chrono::seconds lineLostWarning)
    : m_projector(std::move(projector)), m_state(&state), m_wallClock(std::move(wallClock)),
      m_lampHoursWarning(lampHoursWarning), m_lineLostWarning(lineLostWarning),
      m_lineLost(scheduler, std::chrono::duration_cast<Millis>(lineLostWarning), [this] {
          // Disabled first so the timer fires once per loss; evaluate enables it again only on a
          // new change to lost.
          m_lineLost.setEnabled(false);
          evaluate(ProjectorState::LinePart);
      })
{
    connect(&state, &ProjectorState::changed, this, &ProjectorWarnings::evaluate);
    // All bits set, so every part is looked at once and warnings already present in the state
    // start at construction.
    evaluate(ProjectorState::Parts::fromInt(~0u));
}

bool ProjectorWarnings::sameLimits(int lampHoursWarning, std::chrono::seconds lineLostWarning) const
{
    return lampHoursWarning == m_lampHoursWarning && lineLostWarning == m_lineLostWarning;
}

// Walks Order rather than the map, whose kinds are sorted alphabetically, so the list comes in
// Order's sequence.
std::vector<Warning> ProjectorWarnings::active() const
{
    std::vector<Warning> all;
    for (const QString &kind : Order)
        if (const auto found = m_active.find(kind); found != m_active.end())
            all.push_back(found->second);
    return all;
}

void ProjectorWarnings::set(const QString &kind, std::optional<bool> on, const QString &words,
                            int level)
{
    // An unknown value (nullopt) neither starts nor ends anything: a warning that was on stays on.
    if (!on)
        return; // not known now: what was, stays
    const auto found = m_active.find(kind);
    if (*on && found == m_active.end()) {
        // since is stamped only here, so later changes to the words or level keep the first start
        // time.
        const Warning &w = m_active[kind] = {kind, words, level, m_wallClock()};
        Q_EMIT started(w);
    } else if (*on && (found->second.words != words || found->second.level != level)) {
        // Worse or better, but still on: the words follow without a new start.
        found->second.words = words;
        found->second.level = level;
    } else if (!*on && found != m_active.end()) {
        // Copied before erase destroys the map entry; listeners get the warning with its original
        // since.
        const Warning w = found->second;
        m_active.erase(found);
        Q_EMIT ended(w);
    }
}

void ProjectorWarnings::evaluate(ProjectorState::Parts parts)
{
    // m_state is a QPointer and is null once the state object is gone, so nothing is evaluated
    // after that.
    if (!m_state)
        return;
    const StateValues &v = m_state->values();
    if (parts & ProjectorState::FaultsPart) {
        for (const FaultName &f : Faults) {
            const std::optional<int> level = v.fault(f.fault);
            // Level 0 means no fault. For Lamp, level 2 gives "lamp failure" at level 2, level 1
            // gives "lamp warning"; an unknown level passes nullopt and the warning stays as it
            // was.
            const int l = level.value_or(0);
            set(QLatin1String(f.kind), level ? std::optional(l > 0) : std::nullopt,
                QStringLiteral("%1 %2").arg(QLatin1String(f.thing),
                                            l >= 2 ? QStringLiteral("failure")
                                                   : QStringLiteral("warning")),
                l);
        }
    }
    if (parts & ProjectorState::LampsPart) {
        // A fixed English locale groups digits the same way everywhere: 2004 h against a limit of
        // 2000 reads "lamp at 2,004 h (due at 2,000 h)", and 2000 alone is already on.
        const QLocale english(QLocale::English);
        set(QStringLiteral("lamp-hours"),
            v.lampHours ? std::optional(*v.lampHours >= m_lampHoursWarning) : std::nullopt,
            QStringLiteral("lamp at %1 h (due at %2 h)")
                .arg(english.toString(v.lampHours.value_or(0)),
                     english.toString(m_lampHoursWarning)),
            1);
    }
    if (parts & ProjectorState::LinePart) {
        const bool lost = v.line == Line::Lost;
        // lineChanged goes out at once on each change; the timer is disabled on every change and
        // enabled again only when the line is lost.
        if (lost != m_lineLostNow) {
            m_lineLostNow = lost;
            Q_EMIT lineChanged(lost, v.lineWhy);
            m_lineLost.setEnabled(false);
            if (lost)
                m_lineLost.setEnabled(true);
        }
        // Lost at 10:00 with a 300 s limit: an evaluation at 10:04 returns early, and the timer at
        // 10:05 finds secsTo 300 >= 300 and starts a level 2 "line" warning.
        const bool longLost =
            lost && m_state && v.lineSinceWall.isValid() &&
            v.lineSinceWall.secsTo(m_wallClock()) >= qint64(m_lineLostWarning.count());
        // Returning also skips set(false), so a short loss leaves an existing line warning alone;
        // only a line no longer lost ends it.
        if (lost && !longLost)
            return; // not yet a warning: the timer looks again
        set(QStringLiteral("line"), longLost,
            QStringLiteral("line lost since %1")
                .arg(v.lineSinceWall.toString(QStringLiteral("yyyy-MM-dd HH:mm"))),
            2);
    }
}

} // namespace vx62::daemon
