// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The state model of each projector and the watcher that alone decides when its line is asked:
// what the replies on the line make of the state, whoever's they were; the pace of the reads
// in virtual time; the line lost and back; the read that follows a command. In-memory lines
// that the test answers as the projector.

#include "daemon/core/projector_state.h"
#include "daemon/core/watcher.h"
#include "daemon/daemon.h"
#include "daemon/web_projector.h"
#include "engine/serial/fake_serial_control.h"
#include "pjlink_client.h"

#include <QSignalSpy>
#include <QTest>

#include <map>
#include <set>

using namespace vx62;
using namespace vx62::daemon;
using namespace std::chrono_literals;
using vx62::test::PjlinkClient;

namespace {

using Replies = std::map<QByteArray, QByteArray>;

// A projector that is on, on RGB, with both mutes off, both lamps lit.
const Replies On = {
    {"CR0", "00\r"},    {"CR1", "1\r"},  {"CRA", "00\r"},
    {"CR3", "01234\r"}, {"CR7", "03\r"}, {"CR6", " 35.5  41.0\r"},
};
// The codes of one round of reads, in order.
const QList<QByteArray> Round = {"CR0", "CR1", "CRA", "CR3", "CR7", "CR6"};

struct Fixture
{
    ManualClock clock;
    FakeSerialControl *line = nullptr;
    Daemon daemon;
    qsizetype answered = 0; // commands on the line answered so far

    explicit Fixture(Millis watch = DefaultWatch, Limits limits = {})
        : daemon(
              clock, limits,
              [this](const QString &) {
                  auto fake = std::make_unique<FakeSerialControl>();
                  line = fake.get();
                  return fake;
              },
              [](const QString &) {})
    {
        ProjectorConfig p;
        p.name = QStringLiteral("room-12");
        p.device = QStringLiteral("/dev/a");
        p.listen = {QHostAddress(QHostAddress::LocalHost), 0};
        p.identity.name = "room-12";
        p.identity.info = "test";
        p.watch = watch;
        Config config;
        config.projectors = {p};
        daemon.apply(config);
    }
    Projector &projector() { return *daemon.projectors().front(); }
    const StateValues &state() { return projector().state().values(); }

    QList<QByteArray> commands() const
    {
        QList<QByteArray> all = line->written.split('\r');
        all.removeLast();
        return all;
    }
    int count(const QByteArray &code) const { return int(commands().count(code)); }
    // Whether nothing more reaches the line while the loop runs a little.
    bool quiet()
    {
        const auto before = commands().size();
        QTest::qWait(20);
        return commands().size() == before;
    }

    // Waits for the next command on the line and answers it as the projector would; an ACK
    // for a code not in `replies`.
    QByteArray answerNext(const Replies &replies = On)
    {
        if (!QTest::qWaitFor([&] { return commands().size() > answered; }, 5000))
            return {};
        const QByteArray code = commands().at(answered++);
        const auto it = replies.find(code);
        line->receive(it == replies.end() ? QByteArray("\x06\r") : it->second);
        return code;
    }
    // Answers a whole round of reads, with On's replies where `replies` has none, and lets it
    // end; false if the line carried anything else.
    bool answerRound(Replies replies = {})
    {
        replies.insert(On.begin(), On.end());
        for (const QByteArray &code : Round) {
            const QByteArray next = answerNext(replies);
            if (next != code) {
                qWarning("expected %s on the line, found \"%s\"", code.constData(),
                         next.constData());
                return false;
            }
        }
        return QTest::qWaitFor([this] { return !projector().watcher().reading(); }, 5000);
    }
};

// The times up to `until` at which the watcher of a line opened at 0 reads: once the line has
// settled, and on the grid of its interval.
int readsBy(Millis until, Millis watch)
{
    std::set<Millis::rep> times;
    if (Watcher::Settle <= until)
        times.insert(Watcher::Settle.count());
    for (Millis t = watch; t <= until; t += watch)
        times.insert(t.count());
    return int(times.size());
}

} // namespace

class TestDaemonState : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // --- what replies make of the state ---------------------------------------------------

    void replies_data()
    {
        QTest::addColumn<QByteArrayList>("codes");
        QTest::addColumn<QByteArrayList>("replies");
        QTest::addColumn<int>("power");
        QTest::addColumn<QString>("faults"); // fan lamp temperature cover filter other, "-"
        QTest::addColumn<QString>("lamps");  // lit per lamp, "-" unknown

        const auto row = [](const char *name, QByteArrayList codes, QByteArrayList replies,
                            Power power, const char *faults, const char *lamps) {
            QTest::newRow(name) << codes << replies << int(power) << QString::fromLatin1(faults)
                                << QString::fromLatin1(lamps);
        };
        row("on, both lit", {"CR0", "CR7"}, {"00", "03"}, Power::On, "000000", "11");
        row("on, one of two lit", {"CR0", "CR7"}, {"00", "01"}, Power::On, "010000", "10");
        row("on, none lit", {"CR7", "CR0"}, {"00", "00"}, Power::On, "020000", "00");
        row("on, lamps not read", {"CR0"}, {"00"}, Power::On, "0-0000", "-");
        row("one lamp mode, lit", {"CR0", "CR7"}, {"00", "11"}, Power::On, "000000", "1");
        row("stand-by", {"CR0"}, {"80"}, Power::Off, "000000", "-");
        row("count-down", {"CR0"}, {"40"}, Power::Warming, "000000", "-");
        row("cooling", {"CR0"}, {"20"}, Power::Cooling, "000000", "-");
        row("power failure", {"CR0"}, {"10"}, Power::Failure, "000002", "-");
        row("temperature warning", {"CR0", "CR7"}, {"08", "03"}, Power::On, "001000", "11");
        row("overheated, cooling", {"CR0"}, {"28"}, Power::Cooling, "002000", "-");
        row("lamps failed, stand-by", {"CR0"}, {"81"}, Power::Off, "020000", "-");
        row("power management", {"CR0"}, {"04"}, Power::Off, "000000", "-");
        row("unknown code", {"CR0"}, {"5A"}, Power::Unknown, "------", "-");
    }
    void replies()
    {
        QFETCH(QByteArrayList, codes);
        QFETCH(QByteArrayList, replies);
        QFETCH(int, power);
        QFETCH(QString, faults);
        QFETCH(QString, lamps);
        ManualClock clock;
        ProjectorState state(clock);
        for (qsizetype i = 0; i < codes.size(); ++i) {
            const QString code = QString::fromLatin1(codes[i]);
            ExchangeResult result;
            result.reply = replies[i];
            result.kind = classifyReply(code, replies[i]);
            state.take(code, result);
        }
        const StateValues &v = state.values();
        QCOMPARE(int(v.power), power);
        QString levels;
        for (const std::optional<int> &level : v.faults)
            levels += level ? QString::number(*level) : QStringLiteral("-");
        QCOMPARE(levels, faults);
        QString lit;
        for (bool on : v.lampsLit)
            lit += on ? u'1' : u'0';
        QCOMPARE(lit.isEmpty() ? QStringLiteral("-") : lit, lamps);
        QCOMPARE(v.line, Line::Up);
    }

    void inputMutesHoursTemperatures()
    {
        ManualClock clock;
        ProjectorState state(clock);
        QSignalSpy changed(&state, &ProjectorState::changed);
        const auto take = [&](const char *code, const QByteArray &reply, ReplyKind kind) {
            ExchangeResult result;
            result.reply = reply;
            result.kind = kind;
            state.take(QString::fromLatin1(code), result);
        };
        take("CR1", "3", ReplyKind::Answer);
        take("CRA", "01", ReplyKind::Answer);
        take("CR3", "00012", ReplyKind::Answer);
        take("CR6", " 68.5  74.0", ReplyKind::Answer);
        const StateValues &v = state.values();
        QCOMPARE(v.input, Input::Video);
        QCOMPARE(v.pictureMute, std::optional<bool>(true));
        QCOMPARE(v.soundMute, std::optional<bool>(false));
        QCOMPARE(v.lampHours, std::optional<int>(12));
        QVERIFY(v.temperatures.has_value());
        QCOMPARE((*v.temperatures)[0], 68.5);
        QCOMPARE((*v.temperatures)[1], 74.0);
        QCOMPARE(changed.size(), 4);
        QCOMPARE(changed.at(0).at(0).value<ProjectorState::Parts>(),
                 ProjectorState::Parts(ProjectorState::LinePart | ProjectorState::InputPart));

        // The same answer again changes nothing.
        take("CR1", "3", ReplyKind::Answer);
        QCOMPARE(changed.size(), 4);
        // No signal, or not on, hides the mutes; a refused query leaves its value unknown.
        take("CRA", "FF", ReplyKind::Answer);
        QCOMPARE(v.pictureMute, std::nullopt);
        QCOMPARE(v.soundMute, std::nullopt);
        take("CR6", QByteArray(), ReplyKind::Nak);
        QCOMPARE(v.temperatures, std::nullopt);
        // An operation's ACK is no reading.
        take("C00", "\x06", ReplyKind::Ack);
        QCOMPARE(v.input, Input::Video);
        QVERIFY(ProjectorState::changesState(u"C00"));
        QVERIFY(ProjectorState::changesState(u"C0D"));
        QVERIFY(!ProjectorState::changesState(u"C09"));
        QVERIFY(!ProjectorState::changesState(u"CR0"));
    }

    // --- the pace of the reads -----------------------------------------------------------

    void readsAtTheWatchInterval_data()
    {
        QTest::addColumn<Millis>("watch");
        QTest::newRow("default, 30 s") << DefaultWatch;
        QTest::newRow("shortest, 5 s") << ShortestWatch;
        QTest::newRow("2 min") << Millis(120'000);
    }
    void readsAtTheWatchInterval()
    {
        QFETCH(Millis, watch);
        Fixture f(watch);
        QVERIFY(f.quiet());
        QVERIFY(f.commands().isEmpty());
        Millis now{0};
        for (int step = 0; step < 3; ++step) {
            // Just before the next read time, then at it.
            const Millis next = std::min(now < Watcher::Settle ? Watcher::Settle : Millis::max(),
                                         watch * (now / watch + 1));
            f.clock.advance(next - 1ms - now);
            QVERIFY(f.quiet());
            QCOMPARE(f.count("CR0"), readsBy(next - 1ms, watch));
            f.clock.advance(1ms);
            now = next;
            QVERIFY(f.answerRound());
            QCOMPARE(f.count("CR0"), readsBy(now, watch));
            QVERIFY(f.quiet());
        }
        QCOMPARE(f.projector().watcher().rounds(), readsBy(now, watch));
    }

    void readsEverySecondWhileWatched()
    {
        Fixture f;
        WebProjector view(f.projector());
        view.setWatched(true);
        QVERIFY(f.answerRound());
        QCOMPARE(view.state().power, QStringLiteral("On"));
        f.clock.advance(999ms);
        QVERIFY(f.quiet());
        f.clock.advance(1ms);
        QVERIFY(f.answerRound());
        f.clock.advance(1s);
        QVERIFY(f.answerRound());
        QCOMPARE(f.count("CR0"), 3);

        // A round not yet over holds the next one back: one read in the queue at a time.
        f.clock.advance(1s);
        QCOMPARE(f.answerNext(), QByteArray("CR0"));
        QCOMPARE(f.answerNext(), QByteArray("CR1"));
        QVERIFY(QTest::qWaitFor([&] { return f.count("CRA") == 4; }, 5000));
        QCOMPARE(f.projector().queued(), 0);
        f.clock.advance(500ms);
        QVERIFY(f.quiet());
        QCOMPARE(f.count("CR0"), 4);
        while (f.answered < f.commands().size() || f.count("CR6") < 4)
            f.answerNext();
        QVERIFY(QTest::qWaitFor([&] { return !f.projector().watcher().reading(); }, 5000));

        // The page closes: the background pace again, counted from the close.
        view.setWatched(false);
        f.clock.advance(DefaultWatch - 1ms);
        QVERIFY(f.quiet());
        QCOMPARE(f.count("CR0"), 4);
        f.clock.advance(1ms);
        QVERIFY(f.answerRound());
        QCOMPARE(f.count("CR0"), 5);

        // A view that goes while watching gives the faster pace back.
        {
            WebProjector other(f.projector());
            other.setWatched(true);
            QVERIFY(f.projector().watcher().watched());
            QVERIFY(f.answerRound());
        }
        QVERIFY(!f.projector().watcher().watched());
    }

    // The power on its way up or down is read every 5 s without a page, until it gets there.
    void aChangingPowerIsFollowed_data()
    {
        QTest::addColumn<QByteArray>("changing");
        QTest::addColumn<QByteArray>("settled");
        QTest::newRow("count-down, then on") << QByteArray("40\r") << QByteArray("00\r");
        QTest::newRow("cooling, then stand-by") << QByteArray("20\r") << QByteArray("80\r");
    }
    void aChangingPowerIsFollowed()
    {
        QFETCH(QByteArray, changing);
        QFETCH(QByteArray, settled);
        Fixture f;
        f.clock.advance(Watcher::Settle);
        QVERIFY(f.answerRound({{"CR0", changing}}));
        f.clock.advance(Watcher::ChangingPace - 1ms);
        QVERIFY(f.quiet());
        QCOMPARE(f.count("CR0"), 1);
        f.clock.advance(1ms);
        QVERIFY(f.answerRound({{"CR0", changing}}));
        f.clock.advance(Watcher::ChangingPace);
        QVERIFY(f.answerRound({{"CR0", settled}}));
        // There: the background pace again, from the read that found it.
        f.clock.advance(DefaultWatch - 1ms);
        QVERIFY(f.quiet());
        QCOMPARE(f.count("CR0"), 3);
        f.clock.advance(1ms);
        QVERIFY(f.answerRound());
    }

    // A full queue belongs to the clients: the watcher's read takes no place in it, and gets
    // one as soon as the queue has moved on.
    void aFullQueueIsLeftToTheClients()
    {
        Limits limits;
        limits.queuedPerProjector = 1;
        Fixture f(DefaultWatch, limits);
        WebProjector view(f.projector());
        PjlinkClient a(f.projector().serverPort());
        PjlinkClient b(f.projector().serverPort());
        QCOMPARE(a.line(), QByteArray("PJLINK 0\r"));
        QCOMPARE(b.line(), QByteArray("PJLINK 0\r"));
        a.send("%1POWR ?\r");
        QVERIFY(QTest::qWaitFor([&] { return f.count("CR0") == 1; }, 5000));
        b.send("%1INPT ?\r");
        QVERIFY(QTest::qWaitFor([&] { return f.projector().queued() == 1; }, 5000));

        view.setWatched(true);
        QCOMPARE(f.projector().watcher().rounds(), 1);
        QCOMPARE(f.projector().queued(), 1);

        QCOMPARE(f.answerNext(), QByteArray("CR0"));
        QCOMPARE(a.line(), QByteArray("%1POWR=1\r"));
        QCOMPARE(f.projector().queued(), 0);
        QCOMPARE(f.answerNext(), QByteArray("CR1"));
        QCOMPARE(b.line(), QByteArray("%1INPT=11\r"));
        // No time has passed: the read went in once there was room.
        QVERIFY(f.answerRound());
        QCOMPARE(f.projector().watcher().rounds(), 1);
    }

    // --- what any face sees reaches the model ----------------------------------------------

    void aClientsAnswerReachesTheModelAndThePage()
    {
        Fixture f;
        WebProjector view(f.projector());
        QSignalSpy pageChanged(&view, &web::ProjectorView::changed);
        PjlinkClient client(f.projector().serverPort());
        QCOMPARE(client.line(), QByteArray("PJLINK 0\r"));
        client.send("%1POWR ?\r");
        QCOMPARE(f.answerNext({{"CR0", "40\r"}}), QByteArray("CR0"));
        QCOMPARE(client.line(), QByteArray("%1POWR=3\r"));
        // By the time the client has its answer, the model and the page have it too.
        QCOMPARE(f.state().power, Power::Warming);
        QCOMPARE(view.state().power, QStringLiteral("Warming up"));
        QVERIFY(pageChanged.size() >= 1);

        client.send("%1LAMP ?\r");
        QCOMPARE(f.answerNext({{"CR3", "00321\r"}}), QByteArray("CR3"));
        QCOMPARE(f.answerNext({{"CR7", "11\r"}}), QByteArray("CR7"));
        QCOMPARE(client.line(), QByteArray("%1LAMP=321 1\r"));
        QCOMPARE(f.state().lampHours, std::optional<int>(321));
        QCOMPARE(f.state().lampsLit, std::vector<bool>{true});
        QCOMPARE(view.state().lampHours, QStringLiteral("321"));
        // The temperatures are on the page too; the same reading again moves it not.
        const auto pageChanges = pageChanged.size();
        ExchangeResult hot;
        hot.kind = ReplyKind::Answer;
        hot.reply = " 70.0  75.5";
        f.projector().state().take(QStringLiteral("CR6"), hot);
        QCOMPARE((*f.state().temperatures)[1], 75.5);
        QCOMPARE(pageChanged.size(), pageChanges + 1);
        QCOMPARE(view.state().temperatures, (std::vector<double>{70.0, 75.5}));
        f.projector().state().take(QStringLiteral("CR6"), hot);
        QCOMPARE(pageChanged.size(), pageChanges + 1);
        // Nothing of this came from the watcher.
        QCOMPARE(f.projector().watcher().rounds(), 0);
    }

    // --- the line ---------------------------------------------------------------------------

    void lineLostAndBack_data()
    {
        QTest::addColumn<bool>("told");
        QTest::newRow("the serial layer says so") << true;
        QTest::newRow("an exchange finds it away") << false;
    }
    void lineLostAndBack()
    {
        QFETCH(bool, told);
        Fixture f;
        WebProjector view(f.projector());
        QCOMPARE(f.state().line, Line::Up);
        QCOMPARE(f.state().lineSince, Nanos(0));
        f.clock.advance(Watcher::Settle);
        QVERIFY(f.answerRound());
        QCOMPARE(f.state().power, Power::On);
        QCOMPARE(f.state().input, Input::Rgb);
        QCOMPARE(f.state().soundMute, std::optional<bool>(false));

        f.clock.advance(7s);
        const QDateTime before = QDateTime::currentDateTimeUtc();
        (void)f.line->setPortOpen(false);
        if (told) {
            Q_EMIT f.line->lineStatus(QStringLiteral("/dev/a lost: unplugged, trying again"));
        } else {
            PjlinkClient client(f.projector().serverPort());
            QCOMPARE(client.line(), QByteArray("PJLINK 0\r"));
            QCOMPARE(client.ask("%1INPT ?"), QByteArray("%1INPT=ERR4\r"));
        }
        const StateValues &v = f.state();
        QCOMPARE(v.line, Line::Lost);
        QCOMPARE(v.lineSince, Nanos(12s));
        QVERIFY(v.lineSinceWall >= before && v.lineSinceWall <= QDateTime::currentDateTimeUtc());
        QVERIFY(!v.lineWhy.isEmpty());
        QCOMPARE(v.power, Power::Unknown);
        QCOMPARE(v.input, Input::Unknown);
        QCOMPARE(v.pictureMute, std::nullopt);
        QCOMPARE(v.soundMute, std::nullopt);
        QCOMPARE(v.lampHours, std::optional<int>(1234)); // a count, not a live value
        QCOMPARE(view.state().power, QString());
        QCOMPARE(view.state().line, QStringLiteral("lost"));

        // Back: read again once the line has settled.
        f.clock.advance(3s);
        (void)f.line->setPortOpen(true);
        Q_EMIT f.line->lineStatus(QStringLiteral("/dev/a is back"));
        QCOMPARE(v.line, Line::Up);
        QCOMPARE(v.lineSince, Nanos(15s));
        const int reads = f.count("CR0");
        f.clock.advance(Watcher::Settle - 1ms);
        QVERIFY(f.quiet());
        QCOMPARE(f.count("CR0"), reads);
        f.clock.advance(1ms);
        QVERIFY(f.answerRound());
        QCOMPARE(v.power, Power::On);
        QCOMPARE(view.state().line, QStringLiteral("connected"));
    }

    // A projector that stops answering: its state is unknown and the round ends; heard again
    // (here by a client's query), it is read at once.
    void silenceAndReturn()
    {
        Fixture f;
        f.clock.advance(Watcher::Settle);
        QVERIFY(f.answerRound());
        f.clock.advance(DefaultWatch - Watcher::Settle);
        QVERIFY(QTest::qWaitFor([&] { return f.count("CR0") == 2; }, 5000));
        f.answered = f.commands().size();
        f.clock.advance(Limits{}.replyWatch);
        QVERIFY(QTest::qWaitFor([&] { return f.state().line == Line::Silent; }, 5000));
        QCOMPARE(f.state().power, Power::Unknown);
        f.clock.advance(Exchange::QuietBound);
        QVERIFY(f.quiet());
        QCOMPARE(f.commands().size(), f.answered); // no more reads this round

        PjlinkClient client(f.projector().serverPort());
        QCOMPARE(client.line(), QByteArray("PJLINK 0\r"));
        client.send("%1AVMT ?\r");
        // After the silence the line is brought back in step before the query goes out.
        QCOMPARE(f.answerNext(), QByteArray("CR6"));
        QTest::qWait(20); // the reply arrives; the quiet counts from then
        f.clock.advance(Exchange::QuietInterval);
        QCOMPARE(f.answerNext(), QByteArray("CRA"));
        QCOMPARE(client.line(), QByteArray("%1AVMT=30\r"));
        QCOMPARE(f.state().line, Line::Up);
        QVERIFY(f.answerRound());
        QCOMPARE(f.state().power, Power::On);
    }

    // --- a command is followed by a read -------------------------------------------------

    void aCommandIsFollowedByARead_data()
    {
        QTest::addColumn<QByteArray>("pjlink"); // a client's command, or empty
        QTest::addColumn<QString>("action");    // else the page's button
        QTest::addColumn<QByteArrayList>("codes");
        QTest::addColumn<bool>("reads");
        QTest::newRow("POWR 1") << QByteArray("%1POWR 1") << QString() << QByteArrayList{"C00"}
                                << true;
        QTest::newRow("INPT 21") << QByteArray("%1INPT 21") << QString()
                                 << QByteArrayList{"C07", "C33"} << true;
        QTest::newRow("AVMT 31") << QByteArray("%1AVMT 31") << QString()
                                 << QByteArrayList{"C0D", "C0B"} << true;
        QTest::newRow("page: power-off")
            << QByteArray() << u"power-off"_qs << QByteArrayList{"C02"} << true;
        QTest::newRow("page: vol+") << QByteArray() << u"vol+"_qs << QByteArrayList{"C09"} << false;
    }
    void aCommandIsFollowedByARead()
    {
        QFETCH(QByteArray, pjlink);
        QFETCH(QString, action);
        QFETCH(QByteArrayList, codes);
        QFETCH(bool, reads);
        Fixture f;
        WebProjector view(f.projector());
        PjlinkClient client(f.projector().serverPort());
        QCOMPARE(client.line(), QByteArray("PJLINK 0\r"));
        if (pjlink.isEmpty())
            view.perform(action, [](const QString &) {});
        else
            client.send(pjlink + '\r');
        for (const QByteArray &code : codes)
            QCOMPARE(f.answerNext(), code);
        if (!pjlink.isEmpty())
            QVERIFY(client.line().endsWith("=OK\r"));
        // No time passes: the read comes right after the reply.
        if (!reads) {
            QVERIFY(f.quiet());
            QCOMPARE(f.commands().size(), codes.size());
            return;
        }
        QVERIFY(f.answerRound({{"CR0", "40\r"},
                               {"CR1", "3\r"},
                               {"CRA", "03\r"},
                               {"CR3", "00001\r"},
                               {"CR7", "03\r"},
                               {"CR6", "30.5 33.0\r"}}));
        QCOMPARE(view.state().power, QStringLiteral("Warming up"));
        QCOMPARE(view.state().mutes, QStringLiteral("Video & Audio mute ON"));
        QCOMPARE(f.projector().watcher().rounds(), 1);
    }

    // A read already waiting when a command is accepted comes after it, and is not repeated.
    void aWaitingReadIsNotRepeated()
    {
        Fixture f;
        WebProjector view(f.projector());
        PjlinkClient client(f.projector().serverPort());
        QCOMPARE(client.line(), QByteArray("PJLINK 0\r"));
        client.send("%1POWR 0\r");
        QVERIFY(QTest::qWaitFor([&] { return f.count("C02") == 1; }, 5000));
        view.setWatched(true); // the power query waits behind the command
        QVERIFY(QTest::qWaitFor([&] { return f.projector().queued() == 1; }, 5000));
        QCOMPARE(f.answerNext(), QByteArray("C02"));
        QCOMPARE(client.line(), QByteArray("%1POWR=OK\r"));
        QVERIFY(f.answerRound({{"CR0", "20\r"}}));
        QVERIFY(f.quiet());
        QCOMPARE(f.count("CR0"), 1);
        QCOMPARE(view.state().power, QStringLiteral("Cooling down"));
    }
};

QTEST_GUILESS_MAIN(TestDaemonState)
#include "test_daemon_state.moc"
