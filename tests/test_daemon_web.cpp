// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// vx62d's projectors as the web page sees them: the state model in words, read every second
// while a page is open, sharing a waiting query with a PJLink client's; the page's buttons on
// the same queue, with the decoder's words for a query. In-memory lines
// that the test answers as the projector, virtual time.

#include "daemon/daemon.h"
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
