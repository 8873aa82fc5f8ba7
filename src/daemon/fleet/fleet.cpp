// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "daemon/fleet/fleet.h"

#include "daemon/daemon.h"

#include <QSysInfo>

namespace vx62::daemon {

// m_log takes m_wallClock and m_actions takes m_log; both are declared after the member they use,
// so each is built from one already initialized.
Fleet::Fleet(Daemon &daemon, Scheduler &scheduler, Schedule::WallClock wallClock, QTimeZone zone,
             ActionLog::Journal journal, QString sendmail)
    : m_scheduler(scheduler), m_wallClock(std::move(wallClock)), m_zone(std::move(zone)),
      m_log(m_wallClock, journal), m_actions(daemon, m_log), m_daemon(daemon),
      m_sendmail(std::move(sendmail))
{
}

Fleet::~Fleet() = default;

std::vector<Warning> Fleet::warnings(const QString &projector) const
{
    const auto found = m_watched.find(projector);
    // A name with no entry, or whose Projector object is gone so that the QPointer has turned
    // null, yields no warnings.
    if (found == m_watched.end() || !found->second.projector)
        return {};
    return found->second.warnings->active();
}

void Fleet::apply(const Config &config)
{
    if (config.alerts.mailTo != m_mailTo) {
        // m_alerts is reset before m_mailer because AlertMail holds a reference to the Mailer; a
        // changed recipient list replaces both, and the old Mailer's queue and any running
        // sendmail go with it.
        m_alerts.reset();
        m_mailer.reset();
        m_mailTo = config.alerts.mailTo;
        // An empty list leaves both null, so warnings are still logged but not mailed, which is
        // why the warning lambdas check m_alerts.
        if (!m_mailTo.isEmpty()) {
            m_mailer = std::make_unique<Mailer>(
                m_sendmail, m_mailTo, m_scheduler, [this](const QString &line) {
                    m_log.record(QStringLiteral("vx62d"), line, {}, {});
                });
            m_alerts = std::make_unique<AlertMail>(*m_mailer, m_scheduler, m_wallClock,
                                                   QSysInfo::machineHostName());
        }
    }
    // Warnings go on across a reload for a projector that kept its line and its limits, so
    // that nothing starts twice.
    std::map<QString, Watched> watched;
    for (const auto &running : m_daemon.projectors()) {
        const ProjectorConfig *p = nullptr;
        // There is no break, so the last configuration entry with the running projector's name is
        // the one used.
        for (const ProjectorConfig &wanted : config.projectors)
            if (wanted.name == running->config().name)
                p = &wanted;
        // A running projector no longer in the configuration gets no entry, so its
        // ProjectorWarnings are dropped when m_watched is replaced below.
        if (!p)
            continue;
        const QString name = p->name;
        auto kept = m_watched.find(name);
        // An entry is kept only when the same Projector object still runs under the name and its
        // limits are unchanged; otherwise fresh ProjectorWarnings start from the projector's
        // current state.
        if (kept != m_watched.end() && kept->second.projector == running.get() &&
            kept->second.warnings->sameLimits(p->lampHoursWarning, p->lineLostWarning)) {
            watched[name] = std::move(kept->second);
            continue;
        }
        auto warnings =
            std::make_unique<ProjectorWarnings>(name, running->state(), m_scheduler, m_wallClock,
                                                p->lampHoursWarning, p->lineLostWarning);
        // Each connection takes the warnings object as its context, so it ends with that object
        // when a later reload replaces it.
        QObject::connect(warnings.get(), &ProjectorWarnings::started, warnings.get(),
                         [this, name](const Warning &w) {
                             m_log.record(name, QStringLiteral("warning: %1").arg(w.kind), {},
                                          w.words);
                             if (m_alerts)
                                 m_alerts->warning(name, w.kind, true, w.words);
                         });
        QObject::connect(warnings.get(), &ProjectorWarnings::ended, warnings.get(),
                         [this, name](const Warning &w) {
                             m_log.record(name, QStringLiteral("warning ended: %1").arg(w.kind), {},
                                          w.words);
                             if (m_alerts)
                                 m_alerts->warning(name, w.kind, false, w.words);
                         });
        QObject::connect(
            warnings.get(), &ProjectorWarnings::lineChanged, warnings.get(),
            [this, name](bool lost, const QString &why) {
                m_log.record(name, lost ? QStringLiteral("line lost") : QStringLiteral("line back"),
                             {}, why);
            });
        watched[name] = {running.get(), std::move(warnings)};
    }
    // Entries that were not moved into `watched` are destroyed here, together with their
    // ProjectorWarnings and connections.
    m_watched = std::move(watched);

    // Schedules are rebuilt on every call; each new Schedule plans from the current wall clock in
    // its constructor, so nothing fires for a time already past.
    m_schedules.clear();
    for (const ProjectorConfig &p : config.projectors) {
        auto actions = scheduledActions(effectiveEvents(config, p, QStringLiteral("power-on-at")),
                                        effectiveEvents(config, p, QStringLiteral("power-off-at")));
        // A projector whose texts yield no events gets no Schedule, so nextRun gives nothing for
        // it.
        if (actions.empty())
            continue;
        const QString name = p.name;
        m_schedules[name] = std::make_unique<Schedule>(
            m_scheduler, m_wallClock, m_zone, std::move(actions),
            [this, name](const QString &action) {
                // A scheduled run takes the same path as an action someone asked for: it is logged
                // with "schedule" as who asked, and no `done` waits for its outcome.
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
