// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// vx62d on a real mosquitto, its projectors on vx62-sim lines: Home Assistant's discovery and
// commands sent where it says, the broker restarting and away, two daemons on one broker,
// refused credentials, the last will, and a projector removed on reload.

#include "daemon/mqtt/mqtt_client.h"
#include "daemon_process.h"
#include "mosquitto_broker.h"
#include "pjlink_client.h"
#include "sim_process.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTest>

#include <csignal>
#include <map>
#include <memory>

#include <unistd.h>

using vx62::test::Broker;
using vx62::test::DaemonProcess;
using vx62::test::freePort;
using vx62::test::LoggedSim;
using vx62::test::PjlinkClient;
using vx62::test::section;

namespace {

// Builds the [mqtt] section from the broker's plain port and the test credentials. id becomes the
// vx62/<id>/ topic prefix and the vx62d_<id> identifiers the tests look for, and extra is appended
// as given.
QByteArray mqttSection(const Broker &broker, const QByteArray &id, const QByteArray &extra = {})
{
    return "[mqtt]\nbroker = mqtt://127.0.0.1:" + QByteArray::number(broker.port()) +
           "\nusername = " + Broker::User + "\npassword = " + Broker::Password + "\nid = " + id +
           "\n" + extra;
}

// A subscriber in the test: every message, and the latest of each topic.
class Listener
{
public:
    // The Settings fields follow in order: host, port, no TLS, no CA, user, password, client id,
    // then an empty will topic and payload, so a listener leaves no will behind.
    Listener(const Broker &broker, const QString &pattern)
        : m_client(vx62::daemon::mqtt::Settings{QStringLiteral("127.0.0.1"),
                                                broker.port(),
                                                false,
                                                {},
                                                QString::fromLatin1(Broker::User),
                                                QByteArray(Broker::Password),
                                                QStringLiteral("listener-%1").arg(++s_count),
                                                {},
                                                {}},
                   m_scheduler, [](const QString &) {})
    {
        // Each message updates the latest payload for its topic and is appended to the full list.
        // An empty payload that deletes a retained topic is therefore still recorded.
        QObject::connect(&m_client, &vx62::daemon::mqtt::Client::message,
                         [this](const QString &topic, const QByteArray &payload) {
                             m_latest[topic] = payload;
                             m_all.append({topic, payload});
                         });
        QObject::connect(&m_client, &vx62::daemon::mqtt::Client::subscribed,
                         [this] { m_subscribed = true; });
        // Subscribing is requested before start(); the subscribed signal sets the flag that
        // ready() waits for.
        m_client.subscribe(pattern);
        m_client.start();
    }

    // Tests call this before starting a daemon, so no retained or live message is missed.
    bool ready()
    {
        return QTest::qWaitFor([this] { return m_subscribed; }, 10'000);
    }
    // Checks that the topic is present, not what its payload is. A topic last set to an empty
    // payload counts as present, which latest() alone cannot show.
    bool has(const QString &topic, int bound = 10'000)
    {
        return QTest::qWaitFor([&] { return m_latest.count(topic) > 0; }, bound);
    }
    QByteArray latest(const QString &topic) const
    {
        const auto found = m_latest.find(topic);
        // A topic never seen reads as empty, the same as one that was emptied.
        return found == m_latest.end() ? QByteArray() : found->second;
    }
    QJsonObject json(const QString &topic) const
    {
        // An empty or invalid payload yields an empty object, so a field read from it compares as
        // an empty string until a real document arrives.
        return QJsonDocument::fromJson(latest(topic)).object();
    }
    const std::map<QString, QByteArray> &all() const { return m_latest; }
    const QList<QPair<QString, QByteArray>> &messages() const { return m_all; }
    void publish(const QString &topic, const QByteArray &payload)
    {
        // Not retained, so only current subscribers see it.
        m_client.publish(topic, payload, false);
    }
    // Clears what was seen, so the next has() waits for a message that arrives after this call.
    void forget()
    {
        m_latest.clear();
        m_all.clear();
    }

private:
    // Gives each listener a distinct client id (listener-1, listener-2, ...), because a broker
    // disconnects an older client when another connects with the same id.
    static inline int s_count = 0;
    // Declared before m_client, which receives it in the initializer list. Member order makes it
    // constructed first and destroyed last. Listeners retry on this scheduler rather than on a
    // ManualClock, so nothing has to advance them.
    vx62::QtScheduler m_scheduler;
    vx62::daemon::mqtt::Client m_client;
    std::map<QString, QByteArray> m_latest;
    QList<QPair<QString, QByteArray>> m_all;
    bool m_subscribed = false;
};

// CPU seconds a process has used, from /proc.
double processCpu(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // Gives -1 when the process is gone or its stat file cannot be read.
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The command name in parentheses may contain spaces, so the split starts after the last ')'
    // and the space that follows it. fields[0] is then the state, which is field 3.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // utime and stime are fields 14 and 15; the split starts at field 3.
    return double(fields.value(11).toLongLong() + fields.value(12).toLongLong()) /
           double(::sysconf(_SC_CLK_TCK));
}

// Filled with a component and an object id; for example, switch and power give
// homeassistant/switch/vx62d_hall-a_room-1/power/config.
const QString Discovery = QStringLiteral("homeassistant/%1/vx62d_hall-a_room-1/%2/config");

} // namespace

class TestMqttDaemon : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The discovery configurations make one device with its entities; commands sent to the
    // topics they name, with the payloads they name, reach the line.
    void discoveryAndCommands()
    {
        Broker broker;
        QVERIFY(broker.start());
        LoggedSim sim({QStringLiteral("--countdown"), QStringLiteral("100")});
        // Subscribed to everything before the daemon starts, so all the retained discovery and
        // state arrive here.
        Listener listener(broker, QStringLiteral("#"));
        QVERIFY(listener.ready());
        DaemonProcess daemon(
            section("room-1", sim.device(), freePort(), "name = Hall A front\nmaker = NAVO\n") +
            mqttSection(broker, "hall-a"));
        QVERIFY(daemon.logged(QStringLiteral("MQTT: connected")));

        QVERIFY(listener.has(QStringLiteral("vx62/hall-a/status")));
        QCOMPARE(listener.latest(QStringLiteral("vx62/hall-a/status")), QByteArray("online"));
        const QString power = Discovery.arg(QStringLiteral("switch"), QStringLiteral("power"));
        QVERIFY(listener.has(power));
        const QJsonObject config = listener.json(power);
        const QJsonObject device = config[QStringLiteral("device")].toObject();
        QCOMPARE(device[QStringLiteral("name")].toString(), QStringLiteral("Hall A front"));
        QCOMPARE(device[QStringLiteral("manufacturer")].toString(), QStringLiteral("NAVO"));
        QCOMPARE(device[QStringLiteral("model")].toString(), QStringLiteral("VX62"));
        QCOMPARE(device[QStringLiteral("identifiers")].toArray().first().toString(),
                 QStringLiteral("vx62d_hall-a_room-1"));
        // The projector's device points at the daemon's own device, vx62d_hall-a.
        QCOMPARE(device[QStringLiteral("via_device")].toString(), QStringLiteral("vx62d_hall-a"));
        QCOMPARE(config[QStringLiteral("unique_id")].toString(),
                 QStringLiteral("vx62d_hall-a_room-1_power"));
        // With mode "all", Home Assistant treats the entity as available only while both the
        // daemon status topic and the projector's line topic say online.
        QCOMPARE(config[QStringLiteral("availability_mode")].toString(), QStringLiteral("all"));
        QStringList availability;
        for (const QJsonValue &a : config[QStringLiteral("availability")].toArray())
            availability << a.toObject()[QStringLiteral("topic")].toString();
        QCOMPARE(availability, QStringList({QStringLiteral("vx62/hall-a/status"),
                                            QStringLiteral("vx62/hall-a/room-1/line")}));
        const QString stateTopic = config[QStringLiteral("state_topic")].toString();
        QCOMPARE(stateTopic, QStringLiteral("vx62/hall-a/room-1/state"));

        // Every entity, of one device, on the state topic (the line on its own).
        const QList<std::pair<QString, QString>> entities = {
            {QStringLiteral("switch"), QStringLiteral("picture_mute")},
            {QStringLiteral("switch"), QStringLiteral("sound_mute")},
            {QStringLiteral("select"), QStringLiteral("input")},
            {QStringLiteral("sensor"), QStringLiteral("lamp1_hours")},
            {QStringLiteral("sensor"), QStringLiteral("temperature1")},
            {QStringLiteral("sensor"), QStringLiteral("temperature2")},
            {QStringLiteral("binary_sensor"), QStringLiteral("fan_error")},
            {QStringLiteral("binary_sensor"), QStringLiteral("lamp_error")},
            {QStringLiteral("binary_sensor"), QStringLiteral("temperature_error")},
            {QStringLiteral("binary_sensor"), QStringLiteral("cover_error")},
            {QStringLiteral("binary_sensor"), QStringLiteral("filter_error")},
            {QStringLiteral("binary_sensor"), QStringLiteral("other_error")},
        };
        // Each entity must carry the same device object and the shared state topic, with a
        // unique_id made from its object id.
        for (const auto &[component, object] : entities) {
            const QString topic = Discovery.arg(component, object);
            QVERIFY2(listener.has(topic), qPrintable(topic));
            const QJsonObject entity = listener.json(topic);
            QCOMPARE(entity[QStringLiteral("device")].toObject(), device);
            QCOMPARE(entity[QStringLiteral("state_topic")].toString(), stateTopic);
            QCOMPARE(entity[QStringLiteral("unique_id")].toString(),
                     QStringLiteral("vx62d_hall-a_room-1_") + object);
        }
        const QJsonObject lamp =
            listener.json(Discovery.arg(QStringLiteral("sensor"), QStringLiteral("lamp1_hours")));
        QCOMPARE(lamp[QStringLiteral("unit_of_measurement")].toString(), QStringLiteral("h"));
        QCOMPARE(lamp[QStringLiteral("state_class")].toString(),
                 QStringLiteral("total_increasing"));
        const QJsonObject heat =
            listener.json(Discovery.arg(QStringLiteral("sensor"), QStringLiteral("temperature1")));
        QCOMPARE(heat[QStringLiteral("unit_of_measurement")].toString(), QStringLiteral("°C"));
        QCOMPARE(heat[QStringLiteral("device_class")].toString(), QStringLiteral("temperature"));
        const QJsonObject fan = listener.json(
            Discovery.arg(QStringLiteral("binary_sensor"), QStringLiteral("fan_error")));
        QCOMPARE(fan[QStringLiteral("device_class")].toString(), QStringLiteral("problem"));
        // The line sensor is the exception: it is a diagnostic entity reading its own topic, not
        // the shared state.
        const QString lineConfig =
            Discovery.arg(QStringLiteral("binary_sensor"), QStringLiteral("line"));
        QVERIFY(listener.has(lineConfig));
        const QJsonObject line = listener.json(lineConfig);
        QCOMPARE(line[QStringLiteral("device_class")].toString(), QStringLiteral("connectivity"));
        QCOMPARE(line[QStringLiteral("entity_category")].toString(), QStringLiteral("diagnostic"));
        QCOMPARE(line[QStringLiteral("state_topic")].toString(),
                 QStringLiteral("vx62/hall-a/room-1/line"));
        // The daemon itself has a status entity that belongs to no projector.
        QVERIFY(
            listener.has(QStringLiteral("homeassistant/binary_sensor/vx62d_hall-a/status/config")));

        // The state, once the watcher has read the line.
        QVERIFY(QTest::qWaitFor(
            [&] {
                // The state JSON and the line topic are published separately, so both are awaited.
                return listener.json(stateTopic)[QStringLiteral("power")].toString() ==
                           QStringLiteral("off") &&
                       listener.latest(QStringLiteral("vx62/hall-a/room-1/line")) == "online";
            },
            15'000));
        const QJsonObject state = listener.json(stateTopic);
        QCOMPARE(state[QStringLiteral("line")].toString(), QStringLiteral("up"));
        // Six error keys, one for each error binary sensor listed above.
        QCOMPARE(state[QStringLiteral("errors")].toObject().size(), 6);

        // Power on, as Home Assistant's switch sends it.
        const QString commandTopic = config[QStringLiteral("command_topic")].toString();
        // Topic and payload both come from the discovery config, so the test sends exactly what
        // Home Assistant would.
        QVERIFY(
            broker.write(commandTopic, config[QStringLiteral("payload_on")].toString().toUtf8()));
        // The sim writes carriage returns in its log as <CR>.
        QVERIFY(QTest::qWaitFor([&] { return sim.received(QStringLiteral("C00<CR>")); }, 10'000));
        const QString resultTopic = QStringLiteral("vx62/hall-a/room-1/result");
        QVERIFY(listener.has(resultTopic));
        QCOMPARE(listener.json(resultTopic)[QStringLiteral("action")].toString(),
                 QStringLiteral("power-on"));
        QVERIFY(QTest::qWaitFor(
            [&] {
                return listener.json(stateTopic)[QStringLiteral("power")].toString() ==
                       QStringLiteral("on");
            },
            15'000));

        // The input select: the option through its command template.
        const QJsonObject input =
            listener.json(Discovery.arg(QStringLiteral("select"), QStringLiteral("input")));
        QString payload = input[QStringLiteral("command_template")].toString();
        // Renders the template as Home Assistant would for the option video.
        payload.replace(QStringLiteral("{{ value }}"), QStringLiteral("video"));
        QVERIFY(input[QStringLiteral("options")].toArray().contains(QStringLiteral("video")));
        QVERIFY(broker.write(input[QStringLiteral("command_topic")].toString(), payload.toUtf8()));
        QVERIFY(QTest::qWaitFor([&] { return sim.received(QStringLiteral("C33<CR>")); }, 10'000));
        // Checked after C33 arrives: both codes must have reached the line for this one input
        // command.
        QVERIFY(sim.received(QStringLiteral("C07<CR>")));
        QVERIFY(QTest::qWaitFor(
            [&] {
                return listener.json(resultTopic)[QStringLiteral("action")].toString() ==
                       QStringLiteral("input-video");
            },
            10'000));

        // Any vx62 action name, and a token given back.
        QVERIFY(broker.write(commandTopic, R"({"action": "sound-mute-on", "token": "t-17"})"));
        QVERIFY(QTest::qWaitFor([&] { return sim.received(QStringLiteral("C0B<CR>")); }, 10'000));
        QVERIFY(QTest::qWaitFor(
            [&] {
                // The result carries the token from the command back unchanged.
                return listener.json(resultTopic)[QStringLiteral("token")].toString() ==
                       QStringLiteral("t-17");
            },
            10'000));
        QVERIFY(daemon.logged(QStringLiteral("MQTT")));
    }

    // Hostile payloads: nothing reaches the line but known actions.
    void hostileCommands_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("words");
        // Each row sends one payload to the command topic; words is the result text expected in
        // reply.
        QTest::newRow("raw text") << QByteArray("raw") << "unknown action";
        QTest::newRow("a code") << QByteArray("C00") << "unknown action";
        // 300 bytes exceeds the 256-byte limit named in the reply.
        QTest::newRow("long") << QByteArray(300, 'a') << "a command longer than 256 bytes";
        QTest::newRow("bad json") << QByteArray("{\"action\": ") << "unknown action";
        QTest::newRow("json number") << QByteArray("{\"action\": 5}") << "unknown action";
    }

    void hostileCommands()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QString, words);
        // The broker, sim, listener and daemon are built on the first row and kept in m_hostile
        // for the later rows. All rows share one daemon, and the sim log accumulates across them.
        if (!m_hostile) {
            m_hostile = std::make_unique<Hostile>();
            QVERIFY(m_hostile->broker.start());
            m_hostile->listener =
                std::make_unique<Listener>(m_hostile->broker, QStringLiteral("vx62/hall-a/#"));
            QVERIFY(m_hostile->listener->ready());
            m_hostile->daemon = std::make_unique<DaemonProcess>(
                section("room-1", m_hostile->sim.device(), freePort()) +
                mqttSection(m_hostile->broker, "hall-a"));
            QVERIFY(m_hostile->daemon->logged(QStringLiteral("MQTT: connected")));
            // The daemon subscribes before it publishes, on one connection: once its state
            // is seen, a command sent now is not lost ahead of the subscription.
            QVERIFY(m_hostile->listener->has(QStringLiteral("vx62/hall-a/room-1/state")));
        }
        const QString result = QStringLiteral("vx62/hall-a/room-1/result");
        // Forgetting first makes has(result) wait for this row's result rather than find the
        // previous row's.
        m_hostile->listener->forget();
        const auto commands = [this] {
            const QString log = m_hostile->sim.log();
            // Counts line entries starting "<- C" minus those starting "<- CR", which are the
            // watcher's reads. For example, a log with "<- CR0" and "<- C00" gives 2 − 1 = 1. The
            // log spans every row, so zero means no row sent a command.
            return log.count(QStringLiteral("<- C")) - log.count(QStringLiteral("<- CR"));
        };
        QVERIFY(m_hostile->broker.write(QStringLiteral("vx62/hall-a/room-1/command"), payload));
        QVERIFY(m_hostile->listener->has(result));
        QCOMPARE(m_hostile->listener->json(result)[QStringLiteral("result")].toString(), words);
        QCOMPARE(m_hostile->listener->json(result)[QStringLiteral("ok")].toBool(), false);
        // No command on the line: only the watcher's reads.
        QCOMPARE(commands(), 0);
    }

    // The broker goes and comes back: the daemon reconnects and publishes its retained state
    // and discovery again (the broker kept nothing).
    void brokerRestart()
    {
        Broker broker;
        QVERIFY(broker.start());
        LoggedSim sim({});
        DaemonProcess daemon(section("room-1", sim.device(), freePort()) +
                             mqttSection(broker, "hall-a"));
        QVERIFY(daemon.logged(QStringLiteral("MQTT: connected")));
        // Stopping the broker drops the connection, and the daemon logs a line naming the address
        // it lost.
        broker.stop();
        QVERIFY(daemon.logged(QStringLiteral("MQTT: connection to 127.0.0.1")));
        QVERIFY(broker.start());
        // This wait is 20 s, longer than the others, to leave room for the retry back-off before
        // the second connection.
        QVERIFY(daemon.logged(QStringLiteral("MQTT: connected"), 2, 20'000));
        // Created only after the reconnection. The restarted broker held nothing, so whatever this
        // listener finds was published again by the daemon, retained.
        Listener listener(broker, QStringLiteral("#"));
        QVERIFY(listener.ready());
        QVERIFY(listener.has(QStringLiteral("vx62/hall-a/status")));
        QCOMPARE(listener.latest(QStringLiteral("vx62/hall-a/status")), QByteArray("online"));
        QVERIFY(listener.has(QStringLiteral("vx62/hall-a/room-1/state")));
        QVERIFY(listener.has(Discovery.arg(QStringLiteral("switch"), QStringLiteral("power"))));
    }

    // No broker at all: PJLink and the web page serve as always.
    void brokerAway()
    {
        LoggedSim sim({});
        const quint16 pjlink = freePort();
        const quint16 web = freePort();
        // A free port that nothing listens on, so every MQTT connection attempt fails.
        const quint16 nobody = freePort();
        DaemonProcess daemon(section("room-1", sim.device(), pjlink) +
                             "[web]\nlisten = 127.0.0.1:" + QByteArray::number(web) +
                             "\n[mqtt]\nbroker = mqtt://127.0.0.1:" + QByteArray::number(nobody) +
                             "\nid = hall-a\n");
        QVERIFY(daemon.logged(QStringLiteral("MQTT: cannot connect")));
        QVERIFY(daemon.logged(QStringLiteral("room-1: line open")));
        PjlinkClient client(pjlink);
        // In PJLink, a greeting with 0 means no authentication; power then reads 0.
        QCOMPARE(client.line(), QByteArray("PJLINK 0\r"));
        QCOMPARE(client.ask("%1POWR ?"), QByteArray("%1POWR=0\r"));
        QTcpSocket page;
        page.connectToHost(QHostAddress::LocalHost, web);
        QVERIFY(page.waitForConnected(5000));
        page.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QVERIFY(QTest::qWaitFor([&] { return page.bytesAvailable() > 0; }, 5000));
        // The web page still answers 200 although the broker never answers.
        QVERIFY(page.readAll().startsWith("HTTP/1.1 200"));
    }

    // Two hosts' daemons on one broker, each with a "room-1": their own topics, and a command
    // to one reaches only its line.
    void twoDaemons()
    {
        Broker broker;
        QVERIFY(broker.start());
        LoggedSim simA({}), simB({});
        Listener listener(broker, QStringLiteral("vx62/#"));
        QVERIFY(listener.ready());
        // Both daemons name their projector room-1; only the id sets their topics apart.
        DaemonProcess a(section("room-1", simA.device(), freePort()) +
                        mqttSection(broker, "hall-a"));
        DaemonProcess b(section("room-1", simB.device(), freePort()) +
                        mqttSection(broker, "hall-b"));
        QVERIFY(a.logged(QStringLiteral("MQTT: connected")));
        QVERIFY(b.logged(QStringLiteral("MQTT: connected")));
        QVERIFY(listener.has(QStringLiteral("vx62/hall-a/room-1/state")));
        QVERIFY(listener.has(QStringLiteral("vx62/hall-b/room-1/state")));
        // The command goes to hall-b's topic only.
        QVERIFY(broker.write(QStringLiteral("vx62/hall-b/room-1/command"), "power-on"));
        QVERIFY(QTest::qWaitFor([&] { return simB.received(QStringLiteral("C00<CR>")); }, 10'000));
        QVERIFY(listener.has(QStringLiteral("vx62/hall-b/room-1/result")));
        // hall-a's line never received it, and no result was published under hall-a.
        QVERIFY(!simA.received(QStringLiteral("C00<CR>")));
        QVERIFY(!listener.all().count(QStringLiteral("vx62/hall-a/room-1/result")));
        // Each daemon's will is its own.
        a.process().kill();
        QVERIFY(QTest::qWaitFor(
            [&] { return listener.latest(QStringLiteral("vx62/hall-a/status")) == "offline"; },
            10'000));
        // hall-b stays online: each will is tied to its own connection.
        QCOMPARE(listener.latest(QStringLiteral("vx62/hall-b/status")), QByteArray("online"));
    }

    // Refused credentials: said once, tried again at a growing pace, the process idle between.
    void badCredentials()
    {
        Broker broker;
        QVERIFY(broker.start());
        LoggedSim sim({});
        DaemonProcess daemon(
            section("room-1", sim.device(), freePort()) +
            "[mqtt]\nbroker = mqtt://127.0.0.1:" + QByteArray::number(broker.port()) +
            "\nusername = vx62d\npassword = a guess\nid = hall-a\n");
        QVERIFY(daemon.logged(QStringLiteral("MQTT: cannot connect")));
        // CPU time is sampled after the first failure is logged, so only the waiting between
        // retries is measured.
        const double cpuBefore = processCpu(daemon.process().processId());
        // Tries at 0, 1, 3 and 7 s: the broker sees the fourth only after 7 s.
        QElapsedTimer elapsed;
        elapsed.start();
        QString seen;
        QVERIFY(QTest::qWaitFor(
            [&] {
                seen += QString::fromUtf8(broker.output());
                // Broker output is gathered across polls until four refusals appear: the first try
                // plus three retries.
                return seen.count(QStringLiteral("not authorised")) >= 4;
            },
            20'000));
        // Four refusals cannot arrive sooner than the back-off allows; 5 s stays below the 7 s
        // schedule, leaving margin for timing.
        QVERIFY2(elapsed.elapsed() >= 5'000, qPrintable(QString::number(elapsed.elapsed())));
        // One log line covers every refusal.
        QCOMPARE(daemon.log().count(QStringLiteral("MQTT: cannot connect")), 1);
        QVERIFY(daemon.log().contains(QStringLiteral("not authorised"), Qt::CaseInsensitive));
        // The password is never written to the log.
        QVERIFY(!daemon.log().contains(QStringLiteral("a guess")));
        const double spent = processCpu(daemon.process().processId()) - cpuBefore;
        // Under half a CPU second across the whole wait shows that the retries are timed rather
        // than polled.
        QVERIFY2(spent < 0.5, qPrintable(QString::number(spent)));
    }

    // The daemon killed: the broker says "offline" for it.
    void lastWill()
    {
        Broker broker;
        QVERIFY(broker.start());
        LoggedSim sim({});
        // Subscribed to the status topic alone before the daemon starts, so both online and
        // offline are seen.
        Listener listener(broker, QStringLiteral("vx62/hall-a/status"));
        QVERIFY(listener.ready());
        DaemonProcess daemon(section("room-1", sim.device(), freePort()) +
                             mqttSection(broker, "hall-a"));
        QVERIFY(QTest::qWaitFor(
            [&] { return listener.latest(QStringLiteral("vx62/hall-a/status")) == "online"; },
            10'000));
        // SIGKILL gives the daemon no chance to publish anything itself, so offline can only come
        // from the will.
        daemon.signal(SIGKILL);
        QVERIFY(QTest::qWaitFor(
            [&] { return listener.latest(QStringLiteral("vx62/hall-a/status")) == "offline"; },
            10'000));
    }

    // A clean stop says "offline" itself.
    void stopSaysOffline()
    {
        Broker broker;
        QVERIFY(broker.start());
        LoggedSim sim({});
        DaemonProcess daemon(section("room-1", sim.device(), freePort()) +
                             mqttSection(broker, "hall-a"));
        QVERIFY(daemon.logged(QStringLiteral("MQTT: connected")));
        // SIGTERM is a clean stop, and the daemon must publish offline before it exits.
        daemon.signal(SIGTERM);
        QVERIFY(daemon.process().waitForFinished(10'000));
        // Read after the exit, offline is found retained on the status topic.
        QCOMPARE(broker.read(QStringLiteral("vx62/hall-a/status"), 1),
                 QStringList{QStringLiteral("vx62/hall-a/status offline")});
    }

    // A projector removed on reload: its discovery configurations and state emptied; the
    // other's stay. Home Assistant saying "online" brings the configurations out again.
    void reloadAndRediscover()
    {
        Broker broker;
        QVERIFY(broker.start());
        LoggedSim simA({}), simB({});
        const quint16 portA = freePort(), portB = freePort();
        Listener listener(broker, QStringLiteral("#"));
        QVERIFY(listener.ready());
        const QByteArray mqtt = mqttSection(broker, "hall-a");
        // The second projector's name contains a space and a slash.
        DaemonProcess daemon(section("room-1", simA.device(), portA) +
                             section("room 2/b", simB.device(), portB) + mqtt);
        QVERIFY(QTest::qWaitFor(
            [&] {
                // Waits until any discovery config for the second projector has appeared.
                for (const auto &[topic, payload] : listener.all())
                    if (topic.startsWith(
                            QStringLiteral("homeassistant/switch/vx62d_hall-a_room_2_b_")))
                        return true;
                return false;
            },
            10'000));
        QString goneTopic;
        // The topic is found by its vx62d_hall-a_room_2_b_ prefix and /power/config suffix rather
        // than written out in full; it becomes the topic to watch for removal.
        for (const auto &[topic, payload] : listener.all())
            if (topic.startsWith(QStringLiteral("homeassistant/switch/vx62d_hall-a_room_2_b_")) &&
                topic.endsWith(QStringLiteral("/power/config")))
                goneTopic = topic;
        QVERIFY(!goneTopic.isEmpty());
        // The name's "/" is escaped in its topics.
        QVERIFY(listener.has(QStringLiteral("vx62/hall-a/room 2%2Fb/state")));

        // The configuration is rewritten with room-1 alone before SIGHUP, so the reload removes
        // the second projector.
        daemon.write(section("room-1", simA.device(), portA) + mqtt);
        // Cleared before the signal, so has() below waits for messages from the reload itself.
        listener.forget();
        daemon.signal(SIGHUP);
        QVERIFY(daemon.logged(QStringLiteral("reloading")));
        QVERIFY(listener.has(goneTopic));
        // An empty retained payload deletes the topic from the broker.
        QCOMPARE(listener.latest(goneTopic), QByteArray());
        QVERIFY(listener.has(QStringLiteral("vx62/hall-a/room 2%2Fb/state")));
        QCOMPARE(listener.latest(QStringLiteral("vx62/hall-a/room 2%2Fb/state")), QByteArray());
        // No room-1 topic received an empty payload; the remaining projector keeps its
        // configurations and state.
        for (const auto &[topic, payload] : listener.messages())
            QVERIFY2(!topic.contains(QStringLiteral("room-1")) || !payload.isEmpty(),
                     qPrintable(topic));

        // A fresh subscriber finds nothing retained of the projector gone.
        Listener fresh(broker, QStringLiteral("#"));
        QVERIFY(fresh.ready());
        QVERIFY(fresh.has(Discovery.arg(QStringLiteral("switch"), QStringLiteral("power"))));
        // The broker retains nothing for the removed projector.
        QVERIFY(!fresh.all().count(goneTopic));

        listener.forget();
        // Home Assistant's birth message on homeassistant/status makes the daemon publish
        // discovery again. The listener was cleared first, so only the new copy counts.
        listener.publish(QStringLiteral("homeassistant/status"), "online");
        // Within the gap since the last discovery, at most 10 s.
        QVERIFY(
            listener.has(Discovery.arg(QStringLiteral("switch"), QStringLiteral("power")), 20'000));
        // Only projectors still configured are published again.
        QVERIFY(!listener.all().count(goneTopic));
    }

private:
    // The shared setup for the hostileCommands rows. Members are destroyed in reverse order, so
    // the daemon stops before the listener, sim and broker go.
    struct Hostile
    {
        Broker broker;
        // The braces pass an empty argument list to LoggedSim.
        LoggedSim sim{QStringList{}};
        std::unique_ptr<Listener> listener;
        std::unique_ptr<DaemonProcess> daemon;
    };
    // Empty until the first hostileCommands row, then kept until the test object is destroyed.
    std::unique_ptr<Hostile> m_hostile;
};

QTEST_GUILESS_MAIN(TestMqttDaemon)
#include "test_mqtt_daemon.moc"
