// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The building's projectors together: an action for a group goes to every line at once and
// comes back per projector; a schedule runs as such an action; the log keeps what happened.

#include "daemon/daemon.h"
#include "daemon/fleet/fleet.h"
#include "engine/serial/fake_serial_control.h"

#include <QTest>

#include <map>

using namespace vx62;
using namespace vx62::daemon;

namespace {

// Wires a Daemon and a Fleet to fake serial lines and a manual clock. Both journals feed one list,
// so a test can look for any logged line. The members are declared in order: clock, lines and
// journal come before the daemon whose lambdas use them, and the daemon comes before the fleet
// that takes it.
struct Fixture
{
    ManualClock clock;
    // The fleet's wall time is this start plus the manual clock's elapsed milliseconds. Advancing
    // the clock by 3,600,000 ms therefore moves it from 21:00 to 22:00 UTC.
    QDateTime start = QDateTime(QDate(2026, 12, 11), QTime(21, 0), QTimeZone::utc());
    // Filled by the line factory as the daemon opens each device, keyed by its path. The daemon
    // owns each line through the returned unique_ptr, and this map keeps only raw pointers.
    std::map<QString, FakeSerialControl *> lines;
    QStringList journal;
    Daemon daemon{clock, Limits{},
                  [this](const QString &device) {
                      auto line = std::make_unique<FakeSerialControl>();
                      lines[device] = line.get();
                      return line;
                  },
                  [this](const QString &text) { journal << text; }};
    Fleet fleet{daemon, clock, [this] { return start.addMSecs(clock.now().count()); },
                QTimeZone::utc(), [this](const QString &text) { journal << text; }};

    // Gives projectors a, b and c each a device under /dev, the group Hall and a daily watch, then
    // appends `extra`. It returns false if the daemon reports anything for the configuration. The
    // fleet is given the configuration only after the daemon has taken it.
    bool start3(const QByteArray &extra = {})
    {
        QByteArray text;
        // The parsed text needs a distinct listen address per projector, but each one is replaced
        // by port 0 below.
        int port = 5000; // any distinct ones: free ports are taken below
        for (const char *name : {"a", "b", "c"})
            text += QByteArray("[") + name + "]\ndevice = /dev/" + name +
                    "\nlisten = 127.0.0.1:" + QByteArray::number(port++) +
                    "\ngroup = Hall\nwatch = 1440min\n"; // one read after the line opens
        auto parsed = parseConfig(text + extra, QStringLiteral("f.conf"));
        // parseConfig returns either a fault string or a Config. A fault ends the test run at
        // once.
        if (auto *fault = std::get_if<QString>(&parsed))
            qFatal("%s", qPrintable(*fault));
        Config config = std::get<Config>(parsed);
        // Port 0 lets the system pick a free port, so parallel runs do not collide.
        for (ProjectorConfig &p : config.projectors)
            p.listen = {QHostAddress(QHostAddress::LocalHost), 0};
        if (!daemon.apply(config).isEmpty())
            return false;
        fleet.apply(config);
        return true;
    }
    FakeSerialControl &line(const char *name)
    {
        // at() throws if the daemon has not opened this device.
        return *lines.at(QStringLiteral("/dev/") + QLatin1String(name));
    }
    // Answers every command on the line as a projector in stand-by would, until it stays
    // quiet for a moment.
    void answerAll(const char *name)
    {
        // Keyed by the command without its trailing \r, because the split below removes it. Any
        // command not listed here gets the plain \x06 reply.
        static const std::map<QByteArray, QByteArray> replies = {
            {"CR0", "80\r"},    {"CR1", "1\r"},  {"CRA", "FF\r"},
            {"CR3", "01234\r"}, {"CR7", "03\r"}, {"CR6", " 35.5  41.0\r"},
        };
        // Counts the commands answered so far. Each round waits up to 200 ms for one more \r in
        // the written bytes, and the loop ends after the first 200 ms with no new command.
        int answered = 0;
        while (QTest::qWaitFor([&] { return line(name).written.count('\r') > answered; }, 200)) {
            // Splitting on \r and taking index `answered` picks the oldest command still
            // unanswered.
            const QByteArray code = line(name).written.split('\r').at(answered++);
            const auto reply = replies.find(code);
            line(name).receive(reply == replies.end() ? QByteArray("\x06\r") : reply->second);
        }
        // Cleared so that a later wrote() or isEmpty() check starts from nothing.
        line(name).written.clear();
    }
    bool wrote(const char *name, const QByteArray &bytes)
    {
        // Compares the whole written buffer, not a suffix. "C02\rCR0\r" therefore checks both
        // commands and their order.
        return QTest::qWaitFor([&] { return line(name).written == bytes; }, 5000);
    }
};

// Joins each outcome as "name=words", separated by commas, in the order of the results. In
// groupActionWithMixedResults that is the order the names were given to run().
QString outcomes(const std::vector<ProjectorOutcome> &all)
{
    QStringList words;
    for (const ProjectorOutcome &o : all)
        words << o.projector + u'=' + o.words;
    return words.join(u", ");
}

} // namespace

class TestFleet : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Every line gets the command before any of them answers; the results come back per
    // projector, a refusal with its reason, and each is logged with who asked.
    void groupActionWithMixedResults()
    {
        Fixture f;
        QVERIFY(f.start3());
        (void)f.line("c").setPortOpen(false);
        std::optional<std::vector<ProjectorOutcome>> results;
        f.fleet.actions().run({"a", "b", "c", "nowhere"}, QStringLiteral("power-off"),
                              QStringLiteral("group Hall by web 10.0.0.7"),
                              [&](const std::vector<ProjectorOutcome> &all) { results = all; });
        QVERIFY(f.wrote("a", "C02\r"));
        QVERIFY(f.wrote("b", "C02\r"));
        // Both lines have their command, but no result is reported until every line has answered.
        QVERIFY(!results);
        f.line("a").receive("\x06\r");
        // After b's \x15, the expected write adds CR0. The test then expects b's reply "40" to be
        // reported as "refused: warming up".
        f.line("b").receive("\x15\r");
        QVERIFY(f.wrote("b", "C02\rCR0\r"));
        f.line("b").receive("40\r");
        QVERIFY(QTest::qWaitFor([&] { return results.has_value(); }, 5000));
        // "nowhere" is not configured; it still gets a result, in its place in the order.
        QCOMPARE(outcomes(*results), QStringLiteral("a=done, b=refused: warming up, c=line lost, "
                                                    "nowhere=no such projector"));
        QCOMPARE((*results)[1].kind, ProjectorOutcome::Kind::Refused);
        QCOMPARE((*results)[2].kind, ProjectorOutcome::Kind::LineLost);
        QVERIFY(f.journal.contains(
            QStringLiteral("b: power-off by group Hall by web 10.0.0.7: refused: warming up")));
        // Only a's own entry is expected here: the other projectors' results are not listed under
        // a.
        const auto logged = f.fleet.log().newestFirst(QStringLiteral("a"));
        QCOMPARE(logged.size(), std::size_t(1));
        QCOMPARE(logged[0].result, QStringLiteral("done"));
        QCOMPARE(logged[0].who, QStringLiteral("group Hall by web 10.0.0.7"));
    }

    void unknownActionSendsNothing()
    {
        Fixture f;
        QVERIFY(f.start3());
        std::optional<std::vector<ProjectorOutcome>> results;
        QVERIFY(!GroupActions::isGroupAction(QStringLiteral("raw")));
        f.fleet.actions().run({"a"}, QStringLiteral("raw"), QStringLiteral("test"),
                              [&](const std::vector<ProjectorOutcome> &all) { results = all; });
        // No wait before this check: an unknown action must report its result before run()
        // returns.
        QVERIFY(results);
        QCOMPARE(outcomes(*results), QStringLiteral("a=unknown action"));
        // Gives the event loop time, so that a write which came late would show up.
        QTest::qWait(20);
        QVERIFY(f.line("a").written.isEmpty());
    }

    // A group's schedule runs on each of its projectors at its time, a projector's own wins,
    // and each run is logged as the schedule's.
    void scheduleRuns()
    {
        Fixture f;
        // With a start of 21:00, the group's 22:00 power-off first falls due one hour later on the
        // same day.
        QVERIFY(f.start3("[group:Hall]\npower-off-at = 22:00\n"));
        QCOMPARE(f.fleet.nextRun(QStringLiteral("a"))->at,
                 QDateTime(QDate(2026, 12, 11), QTime(22, 0), QTimeZone::utc()));
        // The watchers read each projector once its line has settled.
        f.clock.advance(Millis(5'000));
        for (const char *name : {"a", "b", "c"})
            f.answerAll(name);
        // Brings the elapsed time to 5,000 + 3,595,000 - 1 = 3,599,999 ms, one millisecond short
        // of 22:00.
        f.clock.advance(Millis(3'600'000 - 5'000 - 1));
        QTest::qWait(20);
        for (const char *name : {"a", "b", "c"})
            QVERIFY(f.line(name).written.isEmpty());
        // Elapsed time is now exactly 3,600,000 ms, that is 22:00, so every member of Hall gets
        // the command.
        f.clock.advance(Millis(1));
        for (const char *name : {"a", "b", "c"}) {
            QVERIFY(f.wrote(name, "C02\r"));
            f.line(name).receive("\x06\r");
        }
        QVERIFY(QTest::qWaitFor(
            [&] { return f.journal.contains(QStringLiteral("c: power-off by schedule: done")); },
            5000));
        // Once it has run, the same schedule moves to 22:00 on the next day.
        QCOMPARE(f.fleet.nextRun(QStringLiteral("b"))->at,
                 QDateTime(QDate(2026, 12, 12), QTime(22, 0), QTimeZone::utc()));
    }

    void logKeepsTheNewest()
    {
        QStringList journal;
        // A fixed time is enough, since only the order of the records is checked.
        ActionLog log([] { return QDateTime(QDate(2026, 1, 1), QTime(0, 0), QTimeZone::utc()); },
                      [&](const QString &line) { journal << line; });
        for (int i = 0; i < ActionLog::Kept + 5; ++i)
            log.record(i % 2 ? QStringLiteral("odd") : QStringLiteral("even"),
                       QStringLiteral("power-on"), QString::number(i), {});
        const auto all = log.newestFirst();
        QCOMPARE(all.size(), std::size_t(ActionLog::Kept));
        QCOMPARE(all.front().who, QString::number(ActionLog::Kept + 4));
        // Records 0 to 4 were dropped to stay within Kept, so the oldest one left is 5.
        QCOMPARE(all.back().who, QStringLiteral("5"));
        const auto odd = log.newestFirst(QStringLiteral("odd"), 3);
        QCOMPARE(odd.size(), std::size_t(3));
        // With Kept + 4 even, as the expected journal line below implies, the newest odd records
        // are Kept + 3, then Kept + 1.
        QCOMPARE(odd[1].who, QString::number(ActionLog::Kept + 1));
        // The journal gets every record, including those the log has since dropped.
        QCOMPARE(journal.size(), ActionLog::Kept + 5);
        // 1004 is Kept + 4, so this expected text implies that Kept is 1000.
        QCOMPARE(journal.back(), QStringLiteral("even: power-on by 1004"));
    }
};

QTEST_GUILESS_MAIN(TestFleet)
#include "test_fleet.moc"
