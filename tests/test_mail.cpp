// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Alert mail: through msmtp as the sendmail, to an SMTP server on 127.0.0.1 that the test
// starts (aiosmtpd), and the rule that a flapping warning mails at most once an hour.

#include "daemon/fleet/mail.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace vx62;
using namespace vx62::daemon;

namespace {

// An executable shell script at `path`.
void writeScript(const QString &path, const QByteArray &body)
{
    // Opening write-only replaces any earlier content, so a test can swap in a different script at
    // the same path; the shebang is prepended to every body.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n" + body);
    file.close();
    // Owner read, write and execute only, so the script can be started directly as a program.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Listening on port 0 lets the kernel choose an unused port; it is read back and the listener is
// released when the function returns.
quint16 freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// Every message the recording sendmail was given, in order.
QStringList recorded(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The recording script writes a line of four dashes after each message, so splitting on it
    // separates the messages; this relies on each message ending in a newline, as cat leaves it.
    QStringList messages = QString::fromUtf8(file.readAll()).split(QStringLiteral("\n----\n"));
    // The split leaves an empty string after the last separator, which is dropped; a missing file
    // gives an empty list.
    messages.removeAll(QString());
    return messages;
}

// A fake sendmail that appends each message to a file, driven by a manual clock so the hour rule
// runs without waiting. Members initialize in declaration order, so dir, the paths, clock, start
// and log all exist before the Mailer and AlertMail that use them.
struct Recording
{
    QTemporaryDir dir;
    QString script = dir.filePath(QStringLiteral("sendmail"));
    QString file = dir.filePath(QStringLiteral("mail"));
    ManualClock clock;
    QDateTime start{QDate(2026, 12, 11), QTime(9, 0), QTimeZone::utc()};
    QStringList log;
    Mailer mailer{script, {QStringLiteral("tech@example.org")}, clock, [this](const QString &line) {
                      log << line;
                  }};
    // The manual clock's milliseconds are added to a fixed UTC start, so advancing the clock also
    // advances the time AlertMail writes into its mail.
    AlertMail alerts{mailer, clock, [this] { return start.addMSecs(clock.now().count()); },
                     QStringLiteral("hall-a")};

    Recording()
    {
        // The script rejects any first argument but -t, exiting with 64, then appends the message
        // from stdin followed by the separator line that recorded() splits on.
        writeScript(script, "[ \"$1\" = -t ] || exit 64\ncat >> '" + file.toUtf8() +
                                "'\necho ---- >> '" + file.toUtf8() + "'\n");
    }
    bool settled()
    {
        // Runs the event loop for up to ten seconds until the mailer has nothing left to send;
        // false on timeout.
        return QTest::qWaitFor([this] { return mailer.pending() == 0; }, 10'000);
    }
    void minutes(int count)
    {
        // Advances in 60 000 ms steps; no events are processed between the steps.
        for (int i = 0; i < count; ++i)
            clock.advance(Millis(60'000));
    }
};

} // namespace

class TestMail : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The whole way: sendmail -t (msmtp) to a real SMTP server, both recipients, the subject
    // and the body as written.
    void throughMsmtpToAnSmtpServer()
    {
        // Fails rather than skips when the tools are absent; only the python3 binary is checked,
        // so a missing aiosmtpd module shows up as the server never coming up.
        if (QStandardPaths::findExecutable(QStringLiteral("msmtp")).isEmpty() ||
            !QFile::exists(QStringLiteral("/usr/bin/python3")))
            QFAIL("msmtp and python3-aiosmtpd are needed (scripts/setup installs them)");
        QTemporaryDir dir;
        const quint16 port = freePort();
        const QString box = dir.filePath(QStringLiteral("box"));
        QProcess server;
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // aiosmtpd on the chosen loopback port, storing each message it receives with its Mailbox
        // handler in a maildir at box; its stderr goes to the test's.
        server.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-m"), QStringLiteral("aiosmtpd"), QStringLiteral("-n"),
                      QStringLiteral("-l"), QStringLiteral("127.0.0.1:%1").arg(port),
                      QStringLiteral("-c"), QStringLiteral("aiosmtpd.handlers.Mailbox"), box});
        QVERIFY(server.waitForStarted());
        // A started process need not be listening yet, so short connection attempts are repeated
        // for up to 20 s.
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         QTcpSocket probe;
                         probe.connectToHost(QHostAddress::LocalHost, port);
                         return probe.waitForConnected(200);
                     },
                     20'000),
                 "the SMTP server did not come up");
        // An empty msmtprc given with -C, with owner-only permissions, so msmtp gets all its
        // settings from the command line below.
        const QString rc = dir.filePath(QStringLiteral("msmtprc"));
        QFile empty(rc);
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();
        empty.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const QString sendmail = dir.filePath(QStringLiteral("sendmail"));
        // The wrapper points msmtp at the local server with no TLS and no authentication, then
        // passes on whatever arguments Mailer gives, such as -t.
        writeScript(sendmail, "exec msmtp -C '" + rc.toUtf8() +
                                  "' --host=127.0.0.1 --port=" + QByteArray::number(port) +
                                  " --from=vx62d@localhost --auth=off --tls=off \"$@\"\n");

        ManualClock clock;
        QStringList log;
        Mailer mailer(sendmail,
                      {QStringLiteral("tech@example.org"), QStringLiteral("av@example.org")}, clock,
                      [&](const QString &line) { log << line; });
        // A fixed wall time, so the since-stamp in the body can be compared exactly.
        AlertMail alerts(
            mailer, clock,
            [] { return QDateTime(QDate(2026, 12, 11), QTime(9, 30), QTimeZone::utc()); },
            QStringLiteral("hall-a"));
        alerts.warning(QStringLiteral("room-12"), QStringLiteral("lamp"), true,
                       QStringLiteral("lamp failure"));
        // A longer wait than settled() allows, since a real SMTP exchange takes place here.
        QVERIFY(QTest::qWaitFor([&] { return mailer.pending() == 0; }, 20'000));
        // Any log line means a send failed; the log is printed to show why.
        QVERIFY2(log.isEmpty(), qPrintable(log.join(u'\n')));
        QCOMPARE(mailer.sent(), 1);

        // Each delivered message lands as one file in the maildir's new directory.
        QDir newMail(box + QStringLiteral("/new"));
        QVERIFY(QTest::qWaitFor([&] { return newMail.entryList(QDir::Files).size() == 1; }, 5000));
        QFile stored(newMail.filePath(newMail.entryList(QDir::Files).first()));
        QVERIFY(stored.open(QIODevice::ReadOnly));
        const QString message = QString::fromUtf8(stored.readAll());
        // The server is stopped before the checks, so a failing check does not leave it running.
        server.terminate();
        server.waitForFinished(5000);
        QVERIFY2(message.contains(QStringLiteral("Subject: vx62d hall-a: room-12: lamp failure\n")),
                 qPrintable(message));
        // Mailbox records the envelope recipients in X-RcptTo, showing that both addresses reached
        // the SMTP server.
        QVERIFY(message.contains(QStringLiteral("X-RcptTo: tech@example.org, av@example.org")));
        QVERIFY2(message.contains(
                     QStringLiteral("Projector room-12 on hall-a warns: lamp failure (since "
                                    "2026-12-11T09:30:00+00:00).")),
                 qPrintable(message));
        QVERIFY(message.contains(QStringLiteral("Auto-Submitted: auto-generated")));
    }

    // On, off, on, off within the hour: the first start at once, then one mail at the hour
    // with the state as it then is; another kind of warning is its own.
    void flappingMailsOnceAnHour()
    {
        Recording r;
        const QString room = QStringLiteral("room-12");
        r.alerts.warning(room, QStringLiteral("temperature"), true,
                         QStringLiteral("temperature warning"));
        QVERIFY(r.settled());
        // The first start mails at once.
        QCOMPARE(recorded(r.file).size(), 1);
        // Three off-then-on cycles of ten minutes each take the clock to minute 30 with no new
        // mail.
        for (int i = 0; i < 3; ++i) {
            r.minutes(5);
            r.alerts.warning(room, QStringLiteral("temperature"), false, {});
            r.minutes(5);
            r.alerts.warning(room, QStringLiteral("temperature"), true,
                             QStringLiteral("temperature warning"));
        }
        // At minute 35 the temperature warning ends and a fan warning starts; the fan is a
        // different kind, so it mails at once as message two.
        r.minutes(5);
        r.alerts.warning(room, QStringLiteral("temperature"), false, {});
        r.alerts.warning(room, QStringLiteral("fan"), true, QStringLiteral("fan failure"));
        QVERIFY(r.settled());
        QStringList mail = recorded(r.file);
        QCOMPARE(mail.size(), 2);
        QVERIFY(mail[1].contains(QStringLiteral("Subject: vx62d hall-a: room-12: fan failure")));

        // 60 - 35 - 1 = 24 minutes brings the clock to minute 59 after the first mail, still
        // inside the hour, so nothing more goes out.
        r.minutes(60 - 35 - 1);
        QVERIFY(r.settled());
        QCOMPARE(recorded(r.file).size(), 2);
        // At minute 60 the held temperature mail goes out with the state as it is then, ended, not
        // the flapping in between.
        r.minutes(1);
        QVERIFY(r.settled());
        mail = recorded(r.file);
        QCOMPARE(mail.size(), 3);
        QVERIFY2(mail[2].contains(
                     QStringLiteral("Subject: vx62d hall-a: room-12: ended: temperature warning")),
                 qPrintable(mail[2]));
        // Only Recording's single recipient, with nothing after it on the line.
        QVERIFY(mail[2].contains(QStringLiteral("To: tech@example.org\n")));
        // Ended and back within the hour and nothing changed since: no mail at all.
        r.alerts.warning(room, QStringLiteral("fan"), false, {});
        r.alerts.warning(room, QStringLiteral("fan"), true, QStringLiteral("fan failure"));
        // Two hours pass with no mail, since at each hour the fan's state matches what was last
        // mailed.
        r.minutes(120);
        QVERIFY(r.settled());
        QCOMPARE(recorded(r.file).size(), 3);
    }

    // A sendmail that hangs is killed at the bound and the next message still goes; one
    // that cannot be started is logged, not retried in a loop.
    void hungOrMissingSendmail()
    {
        Recording r;
        // Replaces the recording script; every run now sleeps far longer than any wait in this
        // test.
        writeScript(r.script, "exec sleep 600\n");
        r.mailer.send(QStringLiteral("one"), QStringLiteral("1"));
        r.mailer.send(QStringLiteral("two"), QStringLiteral("2"));
        QTest::qWait(200);
        // After 200 ms neither message has finished.
        QCOMPARE(r.mailer.pending(), 2);
        // The bound is measured on the manual clock, so advancing it by SendBound, with no real
        // waiting, gets the first send killed.
        r.clock.advance(Mailer::SendBound);
        QVERIFY(QTest::qWaitFor([&] { return r.mailer.failed() == 1; }, 10'000));
        QVERIFY(r.log.first().startsWith(QStringLiteral("mail not sent: ")));
        // A second bound for the second message, which also hangs and is killed: two failures and
        // nothing pending.
        r.clock.advance(Mailer::SendBound);
        QVERIFY(r.settled());
        QCOMPARE(r.mailer.failed(), 2);

        // A path with no file: starting it fails, the failure is counted once and logged with the
        // path, and pending reaches zero with no retry.
        Mailer missing(r.dir.filePath(QStringLiteral("nowhere")), {QStringLiteral("a@b.c")},
                       r.clock, [&](const QString &line) { r.log << line; });
        missing.send(QStringLiteral("three"), QStringLiteral("3"));
        QVERIFY(QTest::qWaitFor([&] { return missing.pending() == 0; }, 10'000));
        QCOMPARE(missing.failed(), 1);
        QVERIFY(r.log.last().contains(QStringLiteral("nowhere")));
    }

    // A header cannot be forged through a warning's words.
    void headerStaysOneLine()
    {
        Recording r;
        // A newline in the subject and, in the body, a line holding only a dot.
        r.mailer.send(QStringLiteral("a\nBcc: x@example.org"), QStringLiteral("body\n.\nmore"));
        QVERIFY(r.settled());
        const QString mail = recorded(r.file).value(0);
        // The newline becomes a space, so the Bcc text stays inside the subject line.
        QVERIFY2(mail.contains(QStringLiteral("Subject: a Bcc: x@example.org\n")),
                 qPrintable(mail));
        QVERIFY(!mail.contains(QStringLiteral("\nBcc:")));
        // The lone dot is doubled, so a sendmail that reads until a lone dot does not stop the
        // message there.
        QVERIFY(mail.contains(QStringLiteral("body\n..\nmore")));
    }
};

QTEST_GUILESS_MAIN(TestMail)
#include "test_mail.moc"
