// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Warnings from a projector's state: its own error state, lamp hours at the limit, a line
// lost for too long; each started and ended once, logged, and mailed.

#include "daemon/daemon.h"
#include "daemon/fleet/fleet.h"
#include "daemon/fleet/warnings.h"
#include "engine/serial/fake_serial_control.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace vx62;
using namespace vx62::daemon;

namespace {

// Builds the result of an exchange in which the projector answered `code` with `reply`: the text
// sent and the raw reply each end in a carriage return, the bare reply comes third, the kind is an
// answer, and the last field is left empty.
ExchangeResult answer(const QString &code, const QByteArray &reply)
{
    return {code + u'\r', reply + '\r', reply, ReplyKind::Answer, {}};
}

// One projector's state and its warnings on a virtual clock; every start, end and line signal is
// recorded in `events` as text, in the order it came.
struct Fixture
{
    ManualClock clock;
    QDateTime start{QDate(2026, 12, 11), QTime(9, 0), QTimeZone::utc()};
    // Wall time is `start` plus virtual time, so a line lost at virtual 0 ms and warned of 300 000
    // ms later still reads as lost since start's minute.
    std::function<QDateTime()> wall = [this] { return start.addMSecs(clock.now().count()); };
    // Declared before `warnings`, which takes it by reference: members are built in declaration
    // order, so moving this below would hand `warnings` a state not yet built.
    ProjectorState state{clock, wall};
    // The 2000 is the lamp-hour limit the lampHours rows test against, and the 300 s is how long a
    // line may stay lost before it becomes a warning.
    ProjectorWarnings warnings{QStringLiteral("room-12"), state, clock, wall, 2000,
                               std::chrono::seconds(300)};
    QStringList events;

    // Each connection uses `warnings` as its context object, so the connections end with it; a
    // start is logged as "+kind words" and an end as "-kind".
    Fixture()
    {
        QObject::connect(&warnings, &ProjectorWarnings::started, &warnings,
                         [this](const Warning &w) { events << u'+' + w.kind + u' ' + w.words; });
        QObject::connect(&warnings, &ProjectorWarnings::ended, &warnings,
                         [this](const Warning &w) { events << u'-' + w.kind; });
        QObject::connect(&warnings, &ProjectorWarnings::lineChanged, &warnings,
                         [this](bool lost, const QString &) {
                             events << (lost ? QStringLiteral("line lost")
                                             : QStringLiteral("line back"));
                         });
        // The line is opened before any step, so the first lost line reported in lineLost is a
        // change from a working line.
        state.lineOpened({});
    }
};

} // namespace

class TestWarnings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The power reply carries the temperature and lamp failures; each starts once and ends
    // when the projector says it is over.
    void errorState()
    {
        Fixture f;
        // The same reply twice starts the temperature warning only once.
        f.state.take(QStringLiteral("CR0"), answer(QStringLiteral("CR0"), "08"));
        f.state.take(QStringLiteral("CR0"), answer(QStringLiteral("CR0"), "08"));
        QCOMPARE(f.events, QStringList{"+temperature temperature warning"});
        // The stronger reply changes the active warning's words and level but adds no event: the
        // list checked below holds a single start for the temperature.
        f.state.take(QStringLiteral("CR0"), answer(QStringLiteral("CR0"), "28"));
        QCOMPARE(f.warnings.active().at(0).words, QStringLiteral("temperature failure"));
        QCOMPARE(f.warnings.active().at(0).level, 2);
        // These last two replies end the temperature warning, start the lamp failure and end it
        // again.
        f.state.take(QStringLiteral("CR0"), answer(QStringLiteral("CR0"), "81"));
        f.state.take(QStringLiteral("CR0"), answer(QStringLiteral("CR0"), "80"));
        QCOMPARE(f.events, (QStringList{"+temperature temperature warning", "-temperature",
                                        "+lamp lamp failure", "-lamp"}));
        QVERIFY(f.warnings.active().empty());
    }

    void lampHours_data()
    {
        QTest::addColumn<QByteArray>("hours");
        QTest::addColumn<QStringList>("events");
        // Rows below, at and past the limit of 2000 h; only reaching it starts the warning, and
        // the hours are shown with group separators.
        QTest::newRow("below") << QByteArray("01999") << QStringList{};
        QTest::newRow("at") << QByteArray("02000")
                            << QStringList{"+lamp-hours lamp at 2,000 h (due at 2,000 h)"};
        QTest::newRow("past") << QByteArray("12004")
                              << QStringList{"+lamp-hours lamp at 12,004 h (due at 2,000 h)"};
    }
    void lampHours()
    {
        QFETCH(QByteArray, hours);
        QFETCH(QStringList, events);
        Fixture f;
        f.state.take(QStringLiteral("CR3"), answer(QStringLiteral("CR3"), hours));
        QCOMPARE(f.events, events);
        // A new lamp: the hours start again and the warning ends.
        f.state.take(QStringLiteral("CR3"), answer(QStringLiteral("CR3"), "00000"));
        // Each row's start gets its end, so the events double; the row below the limit stays
        // empty, since twice zero is zero.
        QCOMPARE(f.events.size(), events.size() * 2);
    }

    // A lost line is logged at once, but a warning only after line-lost-warning; back ends
    // it. While the line is away, what is not known ends no other warning.
    void lineLost()
    {
        Fixture f;
        f.state.take(QStringLiteral("CR0"), answer(QStringLiteral("CR0"), "08"));
        // Cleared so that only what the line does is checked; the temperature warning stays active
        // throughout.
        f.events.clear();
        f.state.lineSays(QStringLiteral("COM1 (/dev/ttyUSB0) lost: hang-up, trying again"));
        QCOMPARE(f.events, QStringList{"line lost"});
        // One millisecond short of the 300 s limit: logged, not yet a warning.
        f.clock.advance(Millis(300'000 - 1));
        QCOMPARE(f.events, QStringList{"line lost"});
        f.clock.advance(Millis(1));
        QCOMPARE(f.events, (QStringList{"line lost", "+line line lost since 2026-12-11 09:00"}));
        QCOMPARE(f.warnings.active().size(), std::size_t(2)); // the temperature's stays
        f.state.lineSays(QStringLiteral("COM1 (/dev/ttyUSB0) is back"));
        QCOMPARE(f.events, (QStringList{"line lost", "+line line lost since 2026-12-11 09:00",
                                        "line back", "-line"}));
        // Lost and back within the limit: logged, never a warning.
        f.events.clear();
        f.state.lineSays(QStringLiteral("COM1 (/dev/ttyUSB0) lost: hang-up, trying again"));
        // Back after 60 s; the 600 s that follow show the pending warning was dropped when the
        // line returned.
        f.clock.advance(Millis(60'000));
        f.state.lineSays(QStringLiteral("COM1 (/dev/ttyUSB0) is back"));
        f.clock.advance(Millis(600'000));
        QCOMPARE(f.events, (QStringList{"line lost", "line back"}));
    }

    // Through the fleet: warnings in the log and in the mail, once across a reload.
    void loggedAndMailed()
    {
        QTemporaryDir dir;
        const QString script = dir.filePath(QStringLiteral("sendmail"));
        const QString mail = dir.filePath(QStringLiteral("mail"));
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // A shell script that appends whatever it reads on standard input to the `mail` file; the
        // fleet gets its path as its last argument, so each mail it sends lands in that file.
        file.write("#!/bin/sh\ncat >> '" + mail.toUtf8() + "'\n");
        file.close();
        // Owner read and execute only, enough for the script to be run.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);

        ManualClock clock;
        QStringList journal;
        Daemon daemon(
            clock, Limits{}, [](const QString &) { return std::make_unique<FakeSerialControl>(); },
            [](const QString &) {});
        Fleet fleet(
            daemon, clock,
            [&] { return QDateTime(QDate(2026, 12, 11), QTime(9, 0), QTimeZone::utc()); },
            QTimeZone::utc(), [&](const QString &line) { journal << line; }, script);
        auto parsed = parseConfig("[room-12]\ndevice = /dev/a\nlisten = 127.0.0.1:5000\n"
                                  "[alerts]\nmail-to = tech@example.org\n",
                                  QStringLiteral("f.conf"));
        Config config = std::get<Config>(parsed);
        // Port 0 lets the system pick a free port, so the test never clashes with a listener
        // already there.
        config.projectors[0].listen.port = 0;
        // An empty list from apply means the configuration was taken without complaint.
        QVERIFY(daemon.apply(config).isEmpty());
        fleet.apply(config);
        ProjectorState &state = daemon.projectors()[0]->state();
        state.take(QStringLiteral("CR0"), answer(QStringLiteral("CR0"), "08"));
        QVERIFY(
            journal.contains(QStringLiteral("room-12: warning: temperature: temperature warning")));
        QCOMPARE(fleet.warnings(QStringLiteral("room-12")).size(), std::size_t(1));
        // Applying the same configuration again must not log the warning a second time.
        fleet.apply(config); // a reload: nothing starts again
        QCOMPARE(journal.filter(QStringLiteral("warning: temperature")).size(), 1);
        // Polls for up to 10 s of real time, since the mail file only fills once the script has
        // run.
        QVERIFY(QTest::qWaitFor(
            [&] {
                QFile read(mail);
                return read.open(QIODevice::ReadOnly) && read.readAll().contains("Subject: vx62d ");
            },
            10'000));
        QFile read(mail);
        QVERIFY(read.open(QIODevice::ReadOnly));
        const QByteArray text = read.readAll();
        QVERIFY2(text.contains(": room-12: temperature warning\n"), text);
        QVERIFY(text.contains("To: tech@example.org\n"));
    }
};

QTEST_GUILESS_MAIN(TestWarnings)
#include "test_warnings.moc"
