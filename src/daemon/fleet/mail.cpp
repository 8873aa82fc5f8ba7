// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "daemon/fleet/mail.h"

#include <QLocale>

namespace vx62::daemon {

namespace {

// Header text: one line, nothing that could end the header early.
QString headerText(const QString &text)
{
    // The text is cut to 200 characters, then every control character, CR and LF among them,
    // becomes a space, so the text cannot begin a new header line.
    QString out = text.left(200);
    for (QChar &c : out)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = u' ';
    return out;
}

// RFC 2047 for a subject that is not plain ASCII.
QByteArray encodedSubject(const QString &subject)
{
    const QString line = headerText(subject);
    // The check runs after headerText, so the encoded form never carries control characters
    // either.
    bool ascii = true;
    for (const QChar c : line)
        ascii = ascii && c.unicode() < 0x80;
    if (ascii)
        return line.toLatin1();
    // The whole UTF-8 text becomes one base64 encoded-word.
    return "=?UTF-8?B?" + line.toUtf8().toBase64() + "?=";
}

} // namespace

Mailer::Mailer(QString sendmail, QStringList recipients, Scheduler &scheduler, Log log)
    : m_sendmail(std::move(sendmail)), m_recipients(std::move(recipients)), m_log(std::move(log)),
      m_bound(scheduler, SendBound, [this] {
          // The timer is disabled first so that it acts once per message; after the kill, the
          // finished handler sees a non-normal exit and reports "killed".
          m_bound.setEnabled(false);
          if (m_process)
              m_process->kill(); // finished() follows
      })
{
}

Mailer::~Mailer()
{
    if (m_process) {
        // The process is disconnected first so that finished() cannot run during destruction; the
        // wait of up to a second lets the killed process end before its QProcess is destroyed.
        m_process->disconnect(this);
        m_process->kill();
        m_process->waitForFinished(1000);
    }
}

void Mailer::send(const QString &subject, const QString &body)
{
    // With no recipients, nothing is queued and nothing is counted.
    if (m_recipients.isEmpty())
        return;
    // The queue includes the message on its way, so with 64 already queued the 65th is dropped and
    // counted as failed.
    if (int(m_queue.size()) >= QueueBound) {
        ++m_failed;
        m_log(QStringLiteral("mail dropped, %1 waiting already: %2").arg(QueueBound).arg(subject));
        return;
    }
    QByteArray message;
    message += "To: " + m_recipients.join(QStringLiteral(", ")).toLatin1() + "\n";
    message += "Subject: " + encodedSubject(subject) + "\n";
    message +=
        "Date: " +
        QLocale::c()
            .toString(QDateTime::currentDateTime(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss t"))
            .toLatin1() +
        "\n";
    message += "Auto-Submitted: auto-generated\n";
    message += "MIME-Version: 1.0\n";
    message += "Content-Type: text/plain; charset=UTF-8\n";
    message += "Content-Transfer-Encoding: 8bit\n\n";
    QByteArray text = body.toUtf8();
    // A lone "." would end the message for some sendmails.
    text.replace("\n.\n", "\n..\n");
    message += text;
    if (!message.endsWith('\n'))
        message += '\n';
    m_queue.push_back(message);
    startNext();
}

void Mailer::startNext()
{
    // Only one sendmail runs at a time; the next message waits until finished() clears m_process.
    if (m_process || m_queue.empty())
        return;
    m_process = std::make_unique<QProcess>();
    m_process->setProgram(m_sendmail);
    // -t: the recipients are the message's own To: line, which the configuration checked.
    m_process->setArguments({QStringLiteral("-t")});
    // Merged channels let the finished handler quote sendmail's error text along with its output.
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    connect(
        m_process.get(), &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
            // Only the first 200 bytes still buffered, folded onto one line, go into the log text.
            const QByteArray said = m_process->readAll().left(200).simplified();
            finished(
                status == QProcess::NormalExit && code == 0,
                status == QProcess::NormalExit
                    ? QStringLiteral("exit status %1: %2").arg(code).arg(QString::fromUtf8(said))
                    : QStringLiteral("killed"));
        });
    connect(m_process.get(), &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // Only a failure to start is handled here; a crash or kill arrives through finished.
        if (error == QProcess::FailedToStart)
            finished(false, m_process->errorString());
    });
    // What it prints is read once it is done; a sendmail that prints without end is killed
    // by the bound before its output matters.
    connect(m_process.get(), &QProcess::readyRead, this, [this] {
        // Above 4096 buffered bytes the output is thrown away, which keeps memory bounded while
        // sendmail runs.
        if (m_process->bytesAvailable() > 4096)
            m_process->readAll();
    });
    // The bound is armed before the start, so a sendmail that never exits is killed SendBound
    // later.
    m_bound.setEnabled(true);
    m_process->start();
    // QProcess buffers the write until the program runs; closing the write channel gives sendmail
    // the end of input it needs to read the message with -t.
    m_process->write(m_queue.front());
    m_process->closeWriteChannel();
}

void Mailer::finished(bool ok, const QString &why)
{
    m_bound.setEnabled(false);
    // A second report for the same process finds m_process null and stops here.
    if (!m_process)
        return;
    m_process->disconnect(this);
    // deleteLater is used because this runs inside the process's own signal, and deleting it at
    // once would destroy the sender while it is still emitting.
    m_process.release()->deleteLater();
    // The front is the message that was on its way, whether it went out or failed.
    m_queue.pop_front();
    if (ok) {
        ++m_sent;
    } else {
        ++m_failed;
        m_log(QStringLiteral("mail not sent: %1: %2").arg(m_sendmail, why));
    }
    startNext();
    // idle is emitted only when no message is left to start, not between queued messages.
    if (!m_process)
        Q_EMIT idle();
}

AlertMail::AlertMail(Mailer &mailer, Scheduler &scheduler, WallClock wallClock, QString host)
    : m_mailer(mailer), m_wallClock(std::move(wallClock)), m_host(std::move(host)),
      m_later(scheduler, Millis(60'000), [this] { onTick(); })
{
}

void AlertMail::warning(const QString &projector, const QString &kind, bool active,
                        const QString &words)
{
    // There is one entry per projector and kind, created as inactive and never mailed.
    Warning &w = m_warnings[{projector, kind}];
    w.active = active;
    // Words change only when a warning starts, so the ended mail names what had been warned about.
    if (active)
        w.words = words;
    if (w.active == w.mailedActive)
        return; // what the last mail said holds again
    const QDateTime now = m_wallClock();
    // The first change of a warning is mailed at once; later changes only once an hour has passed
    // since the last mail.
    if (!w.lastMail || w.lastMail->secsTo(now) >= std::chrono::seconds(Spacing).count()) {
        mail(projector, kind, w);
        return;
    }
    // Example: a start is mailed at 10:00 and the warning ends at 10:20, so that change waits. If
    // it starts again at 10:40, the state matches the mail and nothing is due; if it then ends at
    // 10:50, the first tick after 11:00 mails the end.
    m_later.setEnabled(true);
}

void AlertMail::mail(const QString &projector, const QString &kind, Warning &w)
{
    const QDateTime now = m_wallClock();
    w.lastMail = now;
    w.mailedActive = w.active;
    const QString when = now.toString(Qt::ISODate);
    if (w.active)
        m_mailer.send(QStringLiteral("vx62d %1: %2: %3").arg(m_host, projector, w.words),
                      QStringLiteral("Projector %1 on %2 warns: %3 (since %4).\n\n"
                                     "Another mail follows when it ends; at most one an hour "
                                     "for this warning.\n")
                          .arg(projector, m_host, w.words, when));
    else
        m_mailer.send(QStringLiteral("vx62d %1: %2: ended: %3").arg(m_host, projector, w.words),
                      QStringLiteral("Projector %1 on %2: the %3 warning (%4) ended at %5.\n")
                          .arg(projector, m_host, kind, w.words, when));
}

void AlertMail::onTick()
{
    const QDateTime now = m_wallClock();
    bool waiting = false;
    for (auto &[key, w] : m_warnings) {
        if (w.active == w.mailedActive)
            continue;
        // A mismatch only persists after a mail has gone, because warning() mails at once when
        // lastMail is empty, so lastMail is set here.
        if (w.lastMail->secsTo(now) >= std::chrono::seconds(Spacing).count())
            mail(key.first, key.second, w);
        else
            waiting = true;
    }
    // The timer stops once no change is left waiting for its hour.
    if (!waiting)
        m_later.setEnabled(false);
}

} // namespace vx62::daemon
