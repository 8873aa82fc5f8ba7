// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// Alert mail through the system's sendmail interface (`sendmail -t`, as cron and smartd send
// theirs), so that whatever MTA the site runs carries it.
//
// Mailer hands one message at a time to sendmail and never waits for it in the loop: a
// sendmail that hangs is killed after SendBound, and messages beyond QueueBound while one is
// on its way are dropped and counted. AlertMail decides what to send: one mail when a warning
// starts and one when it ends, but for one warning of one projector at most one an hour; a
// change within the hour is mailed at its end, as the state then is, so a flapping warning
// costs one mail an hour and the last word is always true.

#include "engine/timer.h"

#include <QDateTime>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <map>
#include <memory>

namespace vx62::daemon {

class Mailer final : public QObject
{
    Q_OBJECT

public:
    static constexpr Millis SendBound{30'000};
    static constexpr int QueueBound = 64;
    using Log = std::function<void(const QString &line)>;

    Mailer(QString sendmail, QStringList recipients, Scheduler &scheduler, Log log);
    ~Mailer() override;

    // Queues one message to every recipient; the subject is one line.
    void send(const QString &subject, const QString &body);
    // Messages not yet handed over, the one on its way included.
    int pending() const { return int(m_queue.size()); }
    // Messages sendmail took (exit status 0), and those that failed or were dropped.
    int sent() const { return m_sent; }
    int failed() const { return m_failed; }

Q_SIGNALS:
    void idle();

private:
    void startNext();
    void finished(bool ok, const QString &why);

    QString m_sendmail;
    QStringList m_recipients;
    Log m_log;
    std::deque<QByteArray> m_queue; // the front is on its way while m_process runs
    std::unique_ptr<QProcess> m_process;
    Timer m_bound;
    int m_sent = 0;
    int m_failed = 0;
};

class AlertMail
{
public:
    static constexpr std::chrono::minutes Spacing{60};
    using WallClock = std::function<QDateTime()>;

    AlertMail(Mailer &mailer, Scheduler &scheduler, WallClock wallClock, QString host);

    // A warning of `projector` of kind `kind` ("lamp", "temperature", "line") started
    // (`active`) or ended; `words` say what it is ("lamp failure", "line lost since 10:02").
    void warning(const QString &projector, const QString &kind, bool active, const QString &words);

private:
    struct Warning
    {
        bool active = false;       // now
        bool mailedActive = false; // as the last mail said
        QString words;
        std::optional<QDateTime> lastMail;
    };
    void mail(const QString &projector, const QString &kind, Warning &warning);
    void onTick();

    Mailer &m_mailer;
    WallClock m_wallClock;
    QString m_host;
    std::map<std::pair<QString, QString>, Warning> m_warnings;
    Timer m_later; // while a change waits for its hour
};

} // namespace vx62::daemon
