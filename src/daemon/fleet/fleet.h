// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// What vx62d does for its projectors together: the log of what happened, actions for many
// projectors at once, each projector's power schedule, which runs as such an action, and its
// warnings, logged and mailed.

#include "daemon/config.h"
#include "daemon/daemon.h"
#include "daemon/fleet/action_log.h"
#include "daemon/fleet/group_action.h"
#include "daemon/fleet/mail.h"
#include "daemon/fleet/schedule.h"
#include "daemon/fleet/warnings.h"

#include <QPointer>

#include <map>
#include <memory>

namespace vx62::daemon {

class Fleet
{
public:
    Fleet(Daemon &daemon, Scheduler &scheduler, Schedule::WallClock wallClock, QTimeZone zone,
          ActionLog::Journal journal, QString sendmail = QStringLiteral("/usr/sbin/sendmail"));
    ~Fleet();

    // The schedules of `config`, anew; a reload calls it again.
    void apply(const Config &config);

    ActionLog &log() { return m_log; }
    GroupActions &actions() { return m_actions; }
    // `projector`'s next scheduled run, if any.
    std::optional<ScheduledRun> nextRun(const QString &projector) const;
    // `projector`'s warnings now; none for a projector not running.
    std::vector<Warning> warnings(const QString &projector) const;

private:
    Scheduler &m_scheduler;
    Schedule::WallClock m_wallClock;
    QTimeZone m_zone;
    ActionLog m_log;
    GroupActions m_actions;
    std::map<QString, std::unique_ptr<Schedule>> m_schedules;
    struct Watched
    {
        QPointer<Projector> projector;
        std::unique_ptr<ProjectorWarnings> warnings;
    };
    std::map<QString, Watched> m_watched;
    Daemon &m_daemon;
    QString m_sendmail;
    QStringList m_mailTo;
    std::unique_ptr<Mailer> m_mailer;
    std::unique_ptr<AlertMail> m_alerts;
};

} // namespace vx62::daemon
