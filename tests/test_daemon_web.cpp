// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// vx62d's projectors as the web page sees them: the state model in words, read every second
// while a page is open, sharing a waiting query with a PJLink client's; the page's buttons on
// the same queue, with the decoder's words for a query. In-memory lines
// that the test answers as the projector, virtual time.

#include "daemon/daemon.h"
#include "daemon/fleet/fleet.h"
#include "daemon/web_projector.h"
#include "engine/exchange.h"
#include "engine/serial/fake_serial_control.h"
#include "pjlink_client.h"

#include <QSignalSpy>
#include <QTest>

using namespace vx62;
using namespace vx62::daemon;
using namespace std::chrono_literals;
using vx62::test::PjlinkClient;

namespace {

struct Fixture
{
    ManualClock clock;
    FakeSerialControl *line = nullptr;
    Daemon daemon{clock, Limits{},
                  [this](const QString &) {
                      auto fake = std::make_unique<FakeSerialControl>();
                      line = fake.get();
                      return fake;
                  },
                  [](const QString &) {}};
    qsizetype answered = 0; // commands on the line answered so far

    Fixture()
    {
        ProjectorConfig p;
        p.name = QStringLiteral("room-12");
        p.device = QStringLiteral("/dev/a");
        p.listen = {QHostAddress(QHostAddress::LocalHost), 0};
        p.identity.name = "room-12";
        Config config;
        config.projectors = {p};
        daemon.apply(config);
    }
    Projector &projector() { return *daemon.projectors().front(); }

    QList<QByteArray> commands() const
    {
        QList<QByteArray> all = line->written.split('\r');
        all.removeLast();
        return all;
    }
    int count(const QByteArray &code) const { return int(commands().count(code)); }

    // Waits for the next command on the line and answers it as the projector would.
    QByteArray answerNext(const std::map<QByteArray, QByteArray> &replies)
    {
        if (!QTest::qWaitFor([&] { return commands().size() > answered; }, 5000))
            return {};
        const QByteArray code = commands().at(answered++);
        const auto it = replies.find(code);
        line->receive(it == replies.end() ? QByteArray("\x06\r") : it->second);
        return code;
    }
};

const std::map<QByteArray, QByteArray> CountingDown = {
    {"CR0", "40\r"},    {"CR1", "1\r"},  {"CRA", "03\r"},
    {"CR3", "01234\r"}, {"CR7", "01\r"}, {"CR6", " 30.5  33.0\r"},
};

} // namespace

class TestDaemonWeb : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // An open page has the projector read at once and every second, and shows the state model
    // in words; closed, the reads go back to the background pace.
    void readsEverySecondWhileWatched()
    {
        Fixture f;
        WebProjector view(f.projector());
        QSignalSpy changed(&view, &web::ProjectorView::changed);
        f.clock.advance(3s);
        QTest::qWait(20);
        QVERIFY(f.line->written.isEmpty());

        view.setWatched(true);
        // One round: POWR, INPT, AVMT, LAMP (two codes) and the temperatures.
        while (f.answered < 6 && !f.answerNext(CountingDown).isEmpty()) {
        }
        QCOMPARE(view.state().power, QStringLiteral("Warming up"));
        QCOMPARE(f.count("CR0"), 1);
        QCOMPARE(view.state().mutes, QStringLiteral("Video & Audio mute ON"));
        QCOMPARE(view.state().input, QStringLiteral("Computer"));
        QCOMPARE(view.state().lampHours, QStringLiteral("1234, 1234"));
        QCOMPARE(view.state().line, QStringLiteral("connected"));
        QVERIFY(changed.count() >= 1);

        // The next round a second later, not before.
        f.clock.advance(999ms);
        QTest::qWait(20);
        QCOMPARE(f.count("CR0"), 1);
        f.clock.advance(1ms);
        QVERIFY(QTest::qWaitFor([&] { return f.count("CR0") == 2; }, 5000));
        f.answerNext({{"CR0", "00\r"}});
        QVERIFY(QTest::qWaitFor([&] { return view.state().power == u"On"; }, 5000));

        // The page goes: the rest of the round, then nothing until the background pace.
        view.setWatched(false);
        while (f.answered < 12)
            f.answerNext(CountingDown);
        const auto before = f.commands().size();
        f.clock.advance(29s);
        QTest::qWait(20);
        QCOMPARE(f.commands().size(), before);
    }

    // The fleet view's part of the state: the configured groups, the automatic ones, the
    // fleet's warnings with their start, and the next scheduled run; a warning that starts
    // is news for the page even when no value it shows moved.
    void fleetFieldsFromTheFleet()
    {
        Fixture f;
        const QDateTime start(QDate(2026, 12, 14), QTime(9, 0), QTimeZone::utc());
        Fleet fleet(
            f.daemon, f.clock, [&] { return start.addMSecs(f.clock.now().count()); },
            QTimeZone::utc(), [](const QString &) {});
        ProjectorConfig p = f.projector().config();
        p.groups = {u"Hall A"_qs, u"Floor 2"_qs};
        p.powerOffAt = u"22:00"_qs;
        p.lampHoursWarning = 1000;
        Config config;
        config.projectors = {p};
        QVERIFY(f.daemon.apply(config).isEmpty());
        fleet.apply(config);
        WebProjector view(f.projector(), &fleet);
        QCOMPARE(view.state().groups, (QStringList{u"Hall A"_qs, u"Floor 2"_qs}));
        QVERIFY(view.state().warnings.empty());
        QVERIFY(view.state().nextRun);
        QCOMPARE(view.state().nextRun->action, u"power-off"_qs);
        QCOMPARE(view.state().nextRun->at,
                 QDateTime(QDate(2026, 12, 14), QTime(22, 0), QTimeZone::utc()));

        QSignalSpy changed(&view, &web::ProjectorView::changed);
        view.setWatched(true);
        // Warming up, its lamp past 1,000 h.
        while (f.answered < 6 && !f.answerNext(CountingDown).isEmpty()) {
        }
        QVERIFY(QTest::qWaitFor([&] { return !view.state().warnings.empty(); }, 5000));
        const web::ProjectorState s = view.state();
        QCOMPARE(s.warnings.front().kind, u"lamp-hours"_qs);
        QCOMPARE(s.warnings.front().since, start);
        QCOMPARE(s.autoGroups,
                 (QStringList{u"warming or cooling"_qs, u"warning"_qs, u"lamp due"_qs}));
        const int before = int(changed.count());
        fleet.log().record(u"room-12"_qs, u"warning: fan"_qs, {}, {});
        QCOMPARE(int(changed.count()), before + 1);
        fleet.log().record(u"room-14"_qs, u"warning: fan"_qs, {}, {});
        QCOMPARE(int(changed.count()), before + 1);
    }

    // The projector's trouble comes with the live values: the watcher's round reads it, and
    // the page's view carries it by kind.
    void watchedRoundReadsTheTrouble_data()
    {
        QTest::addColumn<QByteArray>("cr0");
        QTest::addColumn<QByteArray>("cr7");
        QTest::addColumn<QString>("powerState");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("level");
        QTest::newRow("temperature warning") << QByteArray("08\r") << QByteArray("11\r") << u"on"_qs
                                             << int(web::Trouble::Temperature) << 1;
        QTest::newRow("overheated, cooling")
            << QByteArray("28\r") << QByteArray("10\r") << u"cooling"_qs
            << int(web::Trouble::Temperature) << 2;
        QTest::newRow("all lamps failed") << QByteArray("81\r") << QByteArray("10\r") << u"off"_qs
                                          << int(web::Trouble::Lamp) << 2;
        QTest::newRow("on, one lamp of two out")
            << QByteArray("00\r") << QByteArray("01\r") << u"on"_qs << int(web::Trouble::Lamp) << 1;
        QTest::newRow("power failure")
            << QByteArray("10\r") << QByteArray("10\r") << u"failure"_qs << -1 << 0;
        QTest::newRow("fine") << QByteArray("00\r") << QByteArray("11\r") << u"on"_qs << -1 << 0;
    }
    void watchedRoundReadsTheTrouble()
    {
        QFETCH(QByteArray, cr0);
        QFETCH(QByteArray, cr7);
        QFETCH(QString, powerState);
        QFETCH(int, kind);
        QFETCH(int, level);
        Fixture f;
        WebProjector view(f.projector());
        view.setWatched(true);
        std::map<QByteArray, QByteArray> replies = CountingDown;
        replies["CR0"] = cr0;
        replies["CR7"] = cr7;
        while (f.answered < 6 && !f.answerNext(replies).isEmpty()) {
        }
        QVERIFY(QTest::qWaitFor([&] { return view.state().temperatures.size() == 2; }, 5000));
        const web::ProjectorState state = view.state();
        QCOMPARE(state.powerState, powerState);
        for (std::size_t i = 0; i < web::TroubleKinds; ++i)
            QCOMPARE(state.faults[i], std::optional<int>(int(i) == kind ? level : 0));
        QCOMPARE(state.temperatures, (std::vector<double>{30.5, 33.0}));
        QCOMPARE(state.lamps.size(), cr7.startsWith('0') ? std::size_t(2) : std::size_t(1));
        QCOMPARE(state.lamps.front(), 1234);
    }

    // The page's heading is the configured `name`, the section's name the id.
    void friendlyNameIsTheTitle()
    {
        Fixture f;
        WebProjector view(f.projector());
        QCOMPARE(view.name(), u"room-12"_qs);
        QCOMPARE(view.state().title, u"room-12"_qs);
        ProjectorConfig p = f.projector().config();
        p.identity.name = "Room 12, east";
        Config config;
        config.projectors = {p};
        f.daemon.apply(config);
        // A reload builds the page's views anew.
        WebProjector named(f.projector());
        QCOMPARE(named.state().title, u"Room 12, east"_qs);
        QCOMPARE(named.name(), u"room-12"_qs);
    }

    // A command that changes the power is followed by a read at once: the page shows its
    // effect from the reply, with no time passing and no poll in between.
    void commandsEffectWithoutWaitingForThePoll()
    {
        Fixture f;
        WebProjector view(f.projector());
        view.setWatched(true);
        std::map<QByteArray, QByteArray> standby = CountingDown;
        standby["CR0"] = "80\r";
        while (f.answered < 6 && !f.answerNext(standby).isEmpty()) {
        }
        QVERIFY(QTest::qWaitFor([&] { return view.state().powerState == u"off"; }, 5000));
        QSignalSpy changed(&view, &web::ProjectorView::changed);
        const Nanos before = f.clock.clockTime();
        view.perform(QStringLiteral("power-on"), [](const QString &) {});
        QCOMPARE(f.answerNext({}), QByteArray("C00"));
        QCOMPARE(f.answerNext(CountingDown), QByteArray("CR0"));
        QVERIFY(QTest::qWaitFor([&] { return view.state().powerState == u"warming"; }, 5000));
        QCOMPARE(view.state().power, u"Warming up"_qs);
        QVERIFY(changed.size() >= 1);
        QCOMPARE(f.clock.clockTime(), before);
    }

    // While the line is away nothing that the projector may change is claimed, and the page
    // knows since when.
    void lostLineLeavesPowerUnknown()
    {
        Fixture f;
        WebProjector view(f.projector());
        view.setWatched(true);
        while (f.answered < 6 && !f.answerNext(CountingDown).isEmpty()) {
        }
        QVERIFY(QTest::qWaitFor([&] { return view.state().powerState == u"warming"; }, 5000));
        f.projector().state().lineSays(QStringLiteral("/dev/a lost: gone"));
        const web::ProjectorState state = view.state();
        QCOMPARE(state.line, u"lost"_qs);
        QVERIFY(state.lineSince.isValid());
        QCOMPARE(state.power, QString());
        QCOMPARE(state.powerState, u"unknown"_qs);
        QCOMPARE(state.input, QString());
        QCOMPARE(state.mutes, QString());
        QCOMPARE(state.pictureMute, std::nullopt);
        QVERIFY(state.temperatures.empty());
        QCOMPARE(state.faults[std::size_t(web::Trouble::Temperature)], std::nullopt);
    }

    void sharesAWaitingQueryWithPjlinkClients()
    {
        Fixture f;
        WebProjector view(f.projector());
        // The line is busy with a button's command while both ask for the power.
        QString status = u"unset"_qs;
        view.perform(QStringLiteral("power-on"), [&](const QString &s) { status = s; });
        QVERIFY(QTest::qWaitFor([&] { return f.count("C00") == 1; }, 5000));
        f.answered = 1;
        view.setWatched(true);
        PjlinkClient client(f.projector().serverPort());
        QCOMPARE(client.line(), QByteArray("PJLINK 0\r"));
        client.send("%1POWR ?\r");
        QTest::qWait(50);
        f.line->receive("\x06\r");
        QVERIFY(QTest::qWaitFor([&] { return status.isEmpty(); }, 5000)); // an ACK: no words
        QCOMPARE(f.answerNext({{"CR0", "00\r"}}), QByteArray("CR0"));
        QCOMPARE(client.line(), QByteArray("%1POWR=1\r"));
        QVERIFY(QTest::qWaitFor([&] { return view.state().power == u"On"; }, 5000));
        // One exchange answered the page and the client.
        while (f.answered < 5)
            f.answerNext(CountingDown);
        QCOMPARE(f.count("CR0"), 1);
    }

    void buttonsSendTheirCodes_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QByteArray>("code");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("status");
        QTest::newRow("query") << u"query-status"_qs << QByteArray("CR0") << QByteArray("00\r")
                               << u"Power ON"_qs;
        QTest::newRow("lamps") << u"query-lamps"_qs << QByteArray("CR7") << QByteArray("03\r")
                               << u"No1,2 ON  : 2 Lamp mode"_qs;
        QTest::newRow("accepted") << u"vol+"_qs << QByteArray("C09") << QByteArray("\x06\r")
                                  << QString();
        QTest::newRow("refused") << u"input-mode-set-pc"_qs << QByteArray("C05")
                                 << QByteArray("\x15\r") << u"refused by the projector"_qs;
    }
    void buttonsSendTheirCodes()
    {
        QFETCH(QString, action);
        QFETCH(QByteArray, code);
        QFETCH(QByteArray, reply);
        QFETCH(QString, status);
        Fixture f;
        WebProjector view(f.projector());
        std::optional<QString> words;
        view.perform(action, [&](const QString &s) { words = s; });
        QCOMPARE(f.answerNext({{code, reply}}), code);
        QVERIFY(QTest::qWaitFor([&] { return words.has_value(); }, 5000));
        QCOMPARE(*words, status);
    }

    void silenceIsSaidInWords()
    {
        Fixture f;
        WebProjector view(f.projector());
        std::optional<QString> words;
        view.perform(QStringLiteral("power-off"), [&](const QString &s) { words = s; });
        QVERIFY(QTest::qWaitFor([&] { return f.count("C02") == 1; }, 5000));
        f.clock.advance(2s);
        QVERIFY(QTest::qWaitFor([&] { return words.has_value(); }, 5000));
        QCOMPARE(*words, QStringLiteral("no reply"));
        std::optional<QString> unknown;
        view.perform(QStringLiteral("raw"), [&](const QString &s) { unknown = s; });
        QVERIFY(QTest::qWaitFor([&] { return unknown.has_value(); }, 5000));
        QCOMPARE(*unknown, QStringLiteral("unknown action"));
        QCOMPARE(f.commands().size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestDaemonWeb)
#include "test_daemon_web.moc"
