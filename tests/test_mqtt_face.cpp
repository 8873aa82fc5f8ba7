// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The daemon's MQTT face in virtual time, on fake lines and a real mosquitto: a message at
// every watch round, changed or not; a flood of commands bounded per projector; Home
// Assistant's "online" answered once per burst.

#include "daemon/core/watcher.h"
#include "daemon/daemon.h"
#include "daemon/fleet/fleet.h"
#include "daemon/mqtt/mqtt_face.h"
#include "daemon/mqtt/remote_web.h"
#include "daemon_process.h"
#include "engine/serial/fake_serial_control.h"
#include "mosquitto_broker.h"
#include "sim_process.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <map>

using namespace vx62;
using namespace vx62::daemon;
using vx62::test::Broker;

namespace {

// A subscriber of the test's own, in real time.
class Listener
{
public:
    // Builds its own client to the broker's local port with the test credentials and the client id
    // "face-listener"; the log callback drops every line. Both signals are connected before
    // start(), so what the client emits once it is running reaches the lambdas below.
    Listener(const Broker &broker, const QString &pattern)
        : m_client(mqtt::Settings{QStringLiteral("127.0.0.1"),
                                  broker.port(),
                                  false,
                                  {},
                                  QString::fromLatin1(Broker::User),
                                  QByteArray(Broker::Password),
                                  QStringLiteral("face-listener"),
                                  {},
                                  {}},
                   m_scheduler, [](const QString &) {})
    {
        QObject::connect(&m_client, &mqtt::Client::message,
                         [this](const QString &topic, const QByteArray &payload) {
                             // Messages are kept in arrival order with their topics, so count()
                             // and payloads() read one history and last() is always the newest.
                             m_messages.append({topic, payload});
                         });
        // ready() waits on this flag, so a test publishes or listens only after the broker has
        // confirmed the subscription.
        QObject::connect(&m_client, &mqtt::Client::subscribed, [this] { m_subscribed = true; });
        m_client.subscribe(pattern);
        m_client.start();
    }
    bool ready()
    {
        // qWaitFor spins the event loop in real time for up to ten seconds and returns false if
        // the flag never turns, which the tests catch with QVERIFY.
        return QTest::qWaitFor([this] { return m_subscribed; }, 10'000);
    }
    int count(const QString &topic) const
    {
        // A plain scan of the whole history: with messages on State, Result, State, count(State)
        // gives 2.
        int n = 0;
        for (const auto &[t, payload] : m_messages)
            n += t == topic ? 1 : 0;
        return n;
    }
    QList<QByteArray> payloads(const QString &topic) const
    {
        QList<QByteArray> all;
        for (const auto &[t, payload] : m_messages)
            if (t == topic)
                all << payload;
        return all;
    }
    void publish(const QString &topic, const QByteArray &payload)
    {
        m_client.publish(topic, payload, false);
    }

private:
    // Declared before m_client, so the scheduler is built before the client that takes it in its
    // constructor and is destroyed after it.
    QtScheduler m_scheduler;
    mqtt::Client m_client;
    QList<QPair<QString, QByteArray>> m_messages;
    bool m_subscribed = false;
};

// Topics of projector "a" under the host id "hall-a", both set by the configuration in
// Fixture::start; PowerConfig is the Home Assistant discovery topic for its power switch.
const QString State = QStringLiteral("vx62/hall-a/a/state");
const QString Command = QStringLiteral("vx62/hall-a/a/command");
const QString Result = QStringLiteral("vx62/hall-a/a/result");
const QString PowerConfig = QStringLiteral("homeassistant/switch/vx62d_hall-a_a/power/config");

// Members are built in declaration order: the daemon and the fleet take the clock, and the fleet
// takes the daemon, so both must come after them; face comes last and goes first on destruction.
struct Fixture
{
    Broker broker;
    ManualClock clock;
    // Filled by the daemon's line factory as it opens each device; the daemon owns the lines
    // through the unique_ptr it is handed, and this map only points at them.
    std::map<QString, FakeSerialControl *> lines;
    QStringList journal;
    Daemon daemon{clock, Limits{},
                  [this](const QString &device) {
                      auto line = std::make_unique<FakeSerialControl>();
                      lines[device] = line.get();
                      return line;
                  },
                  [this](const QString &text) { journal << text; }};
    // Dates come from the system clock in UTC, while timing runs on the manual clock.
    Fleet fleet{daemon, clock, [] { return QDateTime::currentDateTimeUtc(); }, QTimeZone::utc(),
                [this](const QString &text) { journal << text; }};
    std::unique_ptr<mqtt::Face> face;

    bool brokerStarted = false;
    // Filled by answerAll in the order the line was given them, and never cleared, so a test can
    // ask afterwards whether a code was ever sent.
    QList<QByteArray> codes; // every code the line was given

    bool start(const QByteArray &extra = {})
    {
        // A test that must put something on the broker before the daemon connects starts it itself
        // and sets brokerStarted, so it is not started twice.
        if (!brokerStarted && !broker.start())
            return false;
        // One projector "a" on /dev/a read every 30 s and an [mqtt] section with host id "hall-a";
        // extra is appended last, so its lines fall in the [mqtt] section, as "fleet = yes" does
        // in the fleet tests.
        auto parsed =
            parseConfig("[a]\ndevice = /dev/a\nwatch = 30s\n[mqtt]\nbroker = "
                        "mqtt://127.0.0.1:" +
                            QByteArray::number(broker.port()) + "\nusername = " + Broker::User +
                            "\npassword = " + Broker::Password + "\nid = hall-a\n" + extra,
                        QStringLiteral("f.conf"));
        // A configuration that does not parse stops the whole run, as no test can go on without
        // it.
        if (auto *fault = std::get_if<QString>(&parsed))
            qFatal("%s", qPrintable(*fault));
        Config config = std::get<Config>(parsed);
        // Port 0 lets the system pick a free port for the projector's listener.
        config.projectors[0].listen = {QHostAddress(QHostAddress::LocalHost), 0};
        // A non-empty result holds the faults of the configuration, and the fixture then fails to
        // start.
        if (!daemon.apply(config).isEmpty())
            return false;
        fleet.apply(config);
        // The face is made only after the daemon and the fleet have the configuration, from its
        // [mqtt] section, with the fleet's actions to run commands through.
        face = std::make_unique<mqtt::Face>(
            *config.mqtt, daemon, fleet.actions(), clock,
            [this](const QString &text) { journal << text; }, QStringLiteral("1.0"));
        face->start();
        // Started means connected to the broker within ten seconds of real time.
        return QTest::qWaitFor([this] { return face->connected(); }, 10'000);
    }
    // at() throws if the daemon has not yet opened /dev/a, so this is called only after the first
    // advance of the clock.
    FakeSerialControl &line() { return *lines.at(QStringLiteral("/dev/a")); }
    // Answers every command on the line as a projector in stand-by would, until it stays
    // quiet for a moment.
    void answerAll(int quiet = 200)
    {
        // Canned answers by code; any code not listed gets the one fixed reply below.
        static const std::map<QByteArray, QByteArray> replies = {
            {"CR0", "80\r"},    {"CR1", "1\r"},  {"CRA", "FF\r"},
            {"CR3", "01234\r"}, {"CR7", "03\r"}, {"CR6", " 35.5  41.0\r"},
        };
        int answered = 0;
        // Each command ends in '\r', and answered counts those handled; with "CR0\rCR1\r" written,
        // split gives "CR0", "CR1" and an empty tail, both codes are answered, and the loop ends
        // after quiet milliseconds with no third '\r'.
        while (QTest::qWaitFor([&] { return line().written.count('\r') > answered; }, quiet)) {
            const QByteArray code = line().written.split('\r').at(answered++);
            codes << code;
            const auto reply = replies.find(code);
            line().receive(reply == replies.end() ? QByteArray("\x06\r") : reply->second);
        }
        // Cleared so the next call counts from zero again against a fresh buffer.
        line().written.clear();
    }
};

} // namespace

class TestMqttFace : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each round of the watcher's reads ends in one state message, though nothing changed.
    void messageEveryWatch()
    {
        Fixture f;
        QVERIFY(f.start());
        Listener listener(f.broker, State);
        QVERIFY(listener.ready());
        // The line needs answers before any state can be published, hence the answerAll right
        // after.
        f.clock.advance(Millis(5'000)); // the first read after the line opens
        f.answerAll();
        // Waits for the first full state, whose power reads "off" from the stand-by replies.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return !listener.payloads(State).isEmpty() &&
                       QJsonDocument::fromJson(listener.payloads(State).last())
                               .object()[QStringLiteral("power")]
                               .toString() == QStringLiteral("off");
            },
            5000));
        // Baselines taken only after the first state, so the loop below is measured alone.
        const int before = listener.count(State);
        const int rounds = f.daemon.projectors()[0]->watcher().rounds();
        // A second at a time, each read answered before its reply watch runs out.
        for (int i = 0; i < 30; ++i) {
            f.clock.advance(Millis(1'000));
            f.answerAll(30);
        }
        QCOMPARE(f.daemon.projectors()[0]->watcher().rounds(), rounds + 1);
        QVERIFY(QTest::qWaitFor([&] { return listener.count(State) > before; }, 5000));
        QTest::qWait(300); // nothing more comes for the round
        // Exactly one more message for the round, although every reply was the same.
        QCOMPARE(listener.count(State), before + 1);
        // at(before - 1) is the last message before the loop; equal payloads show the message went
        // out with nothing changed.
        QCOMPARE(listener.payloads(State).last(), listener.payloads(State).at(before - 1));
    }

    // A flood of commands: a few wait for the line, the rest are answered busy at once and
    // neither performed nor logged.
    void floodBounded()
    {
        Fixture f;
        QVERIFY(f.start());
        // The first read is answered before the flood, so the commands meet a line that is open.
        f.clock.advance(Millis(5'000));
        f.answerAll();
        Listener listener(f.broker, Result);
        QVERIFY(listener.ready());
        constexpr int Sent = 20;
        for (int i = 0; i < Sent; ++i)
            listener.publish(Command, "sound-mute-on");
        // Only WaitingPerProjector commands are kept waiting; every other one is answered busy at
        // once, without waiting for the line.
        const int busy = Sent - mqtt::Face::WaitingPerProjector;
        QVERIFY(QTest::qWaitFor([&] { return listener.count(Result) >= busy; }, 10'000));
        // The busy answers come before any performed one, so every result received at this point
        // must say busy.
        for (const QByteArray &payload : listener.payloads(Result))
            QVERIFY2(payload.contains("busy"), payload.constData());
        // The others, as the line answers them.
        QVERIFY(QTest::qWaitFor(
            [&] {
                // Answering inside the predicate lets the line work through the waiting commands
                // while the test waits for their results.
                f.answerAll();
                return listener.count(Result) == Sent;
            },
            20'000));
        // Only the commands actually performed are logged under "MQTT", so the count equals the
        // bound and not the 20 sent.
        int logged = 0;
        for (const LoggedEvent &event : f.fleet.log().newestFirst())
            logged += event.who == QStringLiteral("MQTT") ? 1 : 0;
        QCOMPARE(logged, mqtt::Face::WaitingPerProjector);
    }

    // Home Assistant's "online", many times over: the configurations go out once a second
    // later, and not again within the gap.
    void rediscoverOncePerBurst()
    {
        Fixture f;
        QVERIFY(f.start());
        Listener listener(f.broker, PowerConfig);
        QVERIFY(listener.ready());
        // The discovery configuration goes out once when the face connects.
        QVERIFY(QTest::qWaitFor([&] { return listener.count(PowerConfig) == 1; }, 5000));
        // Passing the gap first puts that first publication out of the way of the burst.
        f.clock.advance(mqtt::Face::RediscoverGap);
        for (int i = 0; i < 5; ++i)
            listener.publish(QStringLiteral("homeassistant/status"), "online");
        QTest::qWait(300); // they all reach the face
        // Still one: five "online"s within the delay make no message yet.
        QCOMPARE(listener.count(PowerConfig), 1);
        f.clock.advance(mqtt::Face::RediscoverDelay);
        // After the delay the whole burst yields a single new configuration.
        QVERIFY(QTest::qWaitFor([&] { return listener.count(PowerConfig) == 2; }, 5000));
        // An "online" inside the gap after the last publication; even after the delay nothing goes
        // out.
        listener.publish(QStringLiteral("homeassistant/status"), "online");
        QTest::qWait(300);
        f.clock.advance(mqtt::Face::RediscoverDelay);
        QTest::qWait(300);
        QCOMPARE(listener.count(PowerConfig), 2);
        f.clock.advance(mqtt::Face::RediscoverGap);
        // Once the gap has passed the held request goes out without a new "online", so it was
        // deferred, not dropped.
        QVERIFY(QTest::qWaitFor([&] { return listener.count(PowerConfig) == 3; }, 5000));
        // Something else than "online" is no start.
        listener.publish(QStringLiteral("homeassistant/status"), "offline");
        QTest::qWait(300);
        f.clock.advance(mqtt::Face::RediscoverGap);
        QTest::qWait(300);
        // "offline" starts nothing, even with the gap passed.
        QCOMPARE(listener.count(PowerConfig), 3);
    }

    // A command someone left retained on the broker is not run when the daemon subscribes;
    // one sent while it listens is.
    void retainedCommandIgnored()
    {
        Fixture f;
        // The broker is started here so a retained command is on it before the daemon ever
        // subscribes.
        QVERIFY(f.broker.start());
        f.brokerStarted = true;
        QVERIFY(f.broker.write(Command, "sound-mute-on", true));
        QVERIFY(f.start());
        Listener listener(f.broker, Result);
        QVERIFY(listener.ready());
        f.clock.advance(Millis(5'000));
        f.answerAll();
        // C0B is the code sound-mute-on puts on the line, as the end of the test shows; it must
        // not come from the retained message.
        QVERIFY2(!f.codes.contains("C0B"), f.codes.join(' ').constData());
        // CR0 shows the line was open and read, so the missing C0B is not just a silent line.
        QVERIFY2(f.codes.contains("CR0"), f.codes.join(' ').constData());
        QCOMPARE(listener.count(Result), 0);
        // Not retained this time: sent while the daemon listens, it must reach the line.
        QVERIFY(f.broker.write(Command, "sound-mute-on"));
        QVERIFY(QTest::qWaitFor(
            [&] {
                f.answerAll(30);
                return f.codes.contains("C0B");
            },
            10'000));
    }

    // A projector's name through its topic level and back; levels we never write are none.
    void levels_data()
    {
        // An empty name means nameOfLevel rejects the level. Only the escapes %2F, %2B, %23, %25
        // and %24 appear, all in upper case; %41, lower-case hex, a cut escape, a plain leading
        // '$' and an empty level are rejected.
        QTest::addColumn<QString>("level");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "room-12"
                               << "room-12";
        QTest::newRow("a slash") << "room 2%2Fb"
                                 << "room 2/b";
        QTest::newRow("wildcards and percent") << "a%2Bb%23c%25d"
                                               << "a+b#c%d";
        QTest::newRow("a dollar first") << "%24x"
                                        << "$x";
        QTest::newRow("another escape") << "%41"
                                        << "";
        QTest::newRow("lower case") << "a%2fb"
                                    << "";
        QTest::newRow("cut short") << "a%2"
                                   << "";
        QTest::newRow("a dollar written plainly") << "$x"
                                                  << "";
        QTest::newRow("empty") << ""
                               << "";
    }

    void levels()
    {
        QFETCH(QString, level);
        QFETCH(QString, name);
        QCOMPARE(mqtt::nameOfLevel(level), name);
        // The way back is checked only for accepted levels, so every accepted name must encode to
        // exactly the level given.
        if (!name.isEmpty())
            QCOMPARE(mqtt::topicLevel(name), level);
    }

    // Another host's projectors, from its own topics; a command to one goes to its line and
    // its result comes back; a host gone is offline, and a command to it ends unanswered.
    void otherHosts()
    {
        Fixture f;
        // With fleet enabled the face follows other hosts' topics, and fleet() must then be
        // non-null.
        QVERIFY(f.start("fleet = yes\n"));
        mqtt::RemoteFleet *fleet = f.face->fleet();
        QVERIFY(fleet);
        // A second daemon process on a simulated projector, host id "hall-b", on the same broker.
        vx62::test::LoggedSim sim({});
        vx62::test::DaemonProcess other(
            vx62::test::section("room 1/b", sim.device(), vx62::test::freePort()) +
            "[mqtt]\nbroker = mqtt://127.0.0.1:" + QByteArray::number(f.broker.port()) +
            "\nusername = " + Broker::User + "\npassword = " + Broker::Password +
            "\nid = hall-b\n");
        // The remote is known once it is the only entry, online, with its line up and its state
        // read as power off.
        const auto known = [&] {
            const auto all = fleet->list();
            return all.size() == 1 && all[0].online && all[0].line &&
                   all[0].state[QStringLiteral("power")].toString() == QStringLiteral("off");
        };
        QVERIFY(QTest::qWaitFor(known, 15'000));
        const mqtt::RemoteProjector remote = fleet->list().front();
        QCOMPARE(remote.host, QStringLiteral("hall-b"));
        QCOMPARE(remote.name, QStringLiteral("room 1/b"));
        QCOMPARE(fleet->state(remote.host, remote.name), remote.state);

        std::optional<std::pair<bool, QString>> outcome;
        // The command goes over the broker to the other daemon; its result comes back to the
        // callback.
        fleet->perform(remote.host, remote.name, QStringLiteral("power-on"),
                       [&](bool ok, const QString &words) { outcome.emplace(ok, words); });
        QVERIFY(QTest::qWaitFor([&] { return outcome.has_value(); }, 10'000));
        QCOMPARE(*outcome, std::make_pair(true, QStringLiteral("done")));
        QVERIFY(sim.received(QStringLiteral("C00<CR>")));

        outcome.reset();
        // Host "hall-c" is unknown; the answer is never given from inside perform() but later from
        // the event loop.
        fleet->perform(QStringLiteral("hall-c"), remote.name, QStringLiteral("power-on"),
                       [&](bool ok, const QString &words) { outcome.emplace(ok, words); });
        QVERIFY(!outcome); // never at once
        QVERIFY(QTest::qWaitFor([&] { return outcome.has_value(); }, 5'000));
        QCOMPARE(*outcome, std::make_pair(false, QStringLiteral("unknown projector")));

        // With the process killed the fleet must come to mark the projector offline.
        other.process().kill();
        QVERIFY(QTest::qWaitFor([&] { return !fleet->list().front().online; }, 10'000));
        outcome.reset();
        fleet->perform(remote.host, remote.name, QStringLiteral("power-off"),
                       [&](bool ok, const QString &words) { outcome.emplace(ok, words); });
        // One second short of the bound there is no outcome; the last second gives it during
        // advance() itself, with no wait.
        f.clock.advance(mqtt::RemoteFleet::ResultBound - Millis(1'000));
        QVERIFY(!outcome);
        f.clock.advance(Millis(1'000));
        QVERIFY(outcome);
        QCOMPARE(*outcome, std::make_pair(false, QStringLiteral("no answer from the host")));
    }

    // What the start page gets of the other hosts: their words bounded, their commands
    // answered or not, each logged under HOST/NAME with who asked.
    void otherHostsOnThePage()
    {
        Fixture f;
        QVERIFY(f.start("fleet = yes\n"));
        // The page view reads and writes the fleet's log, so its commands are logged beside local
        // ones.
        mqtt::RemoteWeb remote(f.fleet.log());
        QSignalSpy changed(&remote, &web::RemoteView::changed);
        QVERIFY(!remote.following());
        // Following begins with one change whose empty argument reaches every page.
        remote.setFleet(f.face->fleet());
        QVERIFY(remote.following());
        QCOMPARE(changed.size(), 1); // any may have: the pages take every one anew
        QCOMPARE(changed[0][0].toString(), QString());

        // This listener plays host "hall-b": it sees the commands sent to its projectors and
        // answers in their place.
        Listener bus(f.broker, QStringLiteral("vx62/hall-b/+/command"));
        QVERIFY(bus.ready());
        // A name full of markup, to check it comes through unchanged; topicLevel escapes it for
        // the topic.
        const QString name = QStringLiteral("<img src=x onerror=alert(1)>");
        const QString level = mqtt::topicLevel(name);
        // A 3000-character input, which the tile cuts to 64.
        const QByteArray longWords(3000, 'w');
        bus.publish(QStringLiteral("vx62/hall-b/status"), "online");
        bus.publish(QStringLiteral("vx62/hall-b/%1/state").arg(level),
                    R"({"power":"on","input":")" + longWords +
                        R"(","picture_mute":true,"line":"up"})");
        bus.publish(QStringLiteral("vx62/hall-b/%1/line").arg(level), "online");
        // Not a host's id: never shown.
        bus.publish(QStringLiteral("vx62/<b>/x/state"), R"({"power":"on"})");
        QVERIFY(QTest::qWaitFor(
            [&] {
                const auto tiles = remote.tiles();
                return tiles.size() == 1 && tiles[0].online;
            },
            10'000));
        const web::RemoteTile tile = remote.tiles().front();
        QCOMPARE(tile.host, QStringLiteral("hall-b"));
        QCOMPARE(tile.name, name);
        QCOMPARE(tile.power, QStringLiteral("on"));
        QCOMPARE(tile.input.size(), 64); // cut to its bound
        QCOMPARE(tile.pictureMute, QStringLiteral("on"));
        QCOMPARE(tile.line, QStringLiteral("connected"));
        web::RemoteTile found;
        QVERIFY(remote.tile(QStringLiteral("hall-b"), name, &found));
        QCOMPARE(found, tile);
        QVERIFY(!remote.tile(QStringLiteral("hall-b"), QStringLiteral("x"), &found));
        QVERIFY(changed.size() > 1);

        // Answered by the other host: its words come back, and go to our log.
        std::optional<std::pair<bool, QString>> outcome;
        const auto keep = [&](bool ok, const QString &words) { outcome.emplace(ok, words); };
        remote.perform(QStringLiteral("hall-b"), name, QStringLiteral("power-off"),
                       QStringLiteral("web 10.0.0.7"), keep);
        const QString commandTopic = QStringLiteral("vx62/hall-b/%1/command").arg(level);
        QVERIFY(QTest::qWaitFor([&] { return bus.count(commandTopic) == 1; }, 10'000));
        // The command carries the action and a token; the result sent back echoes the token so the
        // fleet can match it to this command.
        const QJsonObject command = QJsonDocument::fromJson(bus.payloads(commandTopic)[0]).object();
        QCOMPARE(command[QStringLiteral("action")].toString(), QStringLiteral("power-off"));
        bus.publish(QStringLiteral("vx62/hall-b/%1/result").arg(level),
                    QJsonDocument(QJsonObject{{QStringLiteral("token"), command[u"token"]},
                                              {QStringLiteral("ok"), false},
                                              {QStringLiteral("result"), u"refused: cooling"_qs}})
                        .toJson(QJsonDocument::Compact));
        QVERIFY(QTest::qWaitFor([&] { return outcome.has_value(); }, 10'000));
        QCOMPARE(*outcome, std::make_pair(false, QStringLiteral("refused: cooling")));
        // Logged under "hall-b/" plus the name, with the asker and the other host's words.
        auto logged = f.fleet.log().newestFirst(QStringLiteral("hall-b/") + name, 10);
        QCOMPARE(logged.size(), std::size_t(1));
        QCOMPARE(logged[0].what, QStringLiteral("power-off"));
        QCOMPARE(logged[0].who, QStringLiteral("web 10.0.0.7"));
        QCOMPARE(logged[0].result, QStringLiteral("refused: cooling"));

        // Not answered: after the bound, and logged so.
        outcome.reset();
        remote.perform(QStringLiteral("hall-b"), name, QStringLiteral("power-on"),
                       QStringLiteral("web 10.0.0.7"), keep);
        QVERIFY(QTest::qWaitFor([&] { return bus.count(commandTopic) == 2; }, 10'000));
        // The whole bound passes with no result, so the outcome arrives during advance() and is
        // logged as unanswered.
        f.clock.advance(mqtt::RemoteFleet::ResultBound);
        QVERIFY(outcome);
        QCOMPARE(*outcome, std::make_pair(false, QStringLiteral("no answer from the host")));
        logged = f.fleet.log().newestFirst(QStringLiteral("hall-b/") + name, 10);
        QCOMPARE(logged.size(), std::size_t(2));
        QCOMPARE(logged[0].result, QStringLiteral("no answer from the host"));

        // Its host gone quiet: shown offline, kept.
        bus.publish(QStringLiteral("vx62/hall-b/status"), "offline");
        QVERIFY(QTest::qWaitFor([&] { return !remote.tiles().front().online; }, 10'000));
        QCOMPARE(remote.tiles().front().line, QStringLiteral("host offline"));

        // The face gone (a reload without fleet): no tiles, and commands answered at once.
        changed.clear();
        // Dropping the face sends exactly one change, ends following and empties the tiles.
        f.face.reset();
        QCOMPARE(changed.size(), 1);
        QVERIFY(!remote.following());
        QVERIFY(remote.tiles().empty());
        outcome.reset();
        // With no face, perform still answers later from the event loop, never from inside the
        // call.
        remote.perform(QStringLiteral("hall-b"), name, QStringLiteral("power-on"), {}, keep);
        QVERIFY(!outcome); // never from inside perform()
        QVERIFY(QTest::qWaitFor([&] { return outcome.has_value(); }, 5'000));
        QCOMPARE(*outcome, std::make_pair(false, QStringLiteral("not connected to the broker")));
    }
};

// Runs the tests under a core application with no GUI.
QTEST_GUILESS_MAIN(TestMqttFace)
#include "test_mqtt_face.moc"
