// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// vx62d on a real mosquitto, its projectors on vx62-sim lines: how soon a change of state
// reaches a subscriber, how soon a command on the bus reaches the line, and what 50
// projectors cost while idle and connected. Prints figures; never passes or fails.

#include "daemon/mqtt/mqtt_client.h"
#include "daemon_process.h"
#include "mosquitto_broker.h"
#include "proc_usage.h"
#include "sim_process.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include <unistd.h>

using vx62::test::Broker;
using vx62::test::DaemonProcess;
using vx62::test::LoggedSim;
using vx62::test::section;
using vx62::test::SimProcess;

namespace {

using bench::statusField;
using bench::Usage;
using bench::usage;

// Every wait below gives up after this many milliseconds unless it is given a bound of its own; a
// round whose wait runs out adds no sample.
constexpr int Bound = 10'000; // ms; only reached when something is wrong
constexpr int Samples = 100;

// The values are taken by copy, so sorting leaves the caller's vector in its own order. The rank
// is rounded to the nearest index: with 100 samples, p = 0.99 gives 0.99 × 99 + 0.5 = 98.51, so
// index 98, and p = 0.5 gives 50.0, so index 50. An empty vector yields 0.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto at = std::size_t(p * double(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

// Builds the [mqtt] section that points the daemon at the broker's port on loopback, with the
// broker's user and password and the client id bench.
QByteArray mqttSection(const Broker &broker)
{
    return "[mqtt]\nbroker = mqtt://127.0.0.1:" + QByteArray::number(broker.port()) +
           "\nusername = " + Broker::User + "\npassword = " + Broker::Password + "\nid = bench\n";
}

// A subscriber in this program; `onMessage` sees every message as it comes.
class Subscriber
{
public:
    // Both signals are connected before subscribe() and start(), so a handler is in place before
    // the client can report anything. The client is built with m_scheduler, which is declared
    // before m_client and so is constructed first; swapping the two declarations would hand the
    // client a scheduler not yet built.
    Subscriber(const Broker &broker, const QString &pattern)
        : m_client(vx62::daemon::mqtt::Settings{QStringLiteral("127.0.0.1"),
                                                broker.port(),
                                                false,
                                                {},
                                                QString::fromLatin1(Broker::User),
                                                QByteArray(Broker::Password),
                                                QStringLiteral("bench-subscriber"),
                                                {},
                                                {}},
                   m_scheduler, [](const QString &) {})
    {
        QObject::connect(&m_client, &vx62::daemon::mqtt::Client::message,
                         [this](const QString &topic, const QByteArray &payload) {
                             // Messages are counted whether or not onMessage is set, so idle() can
                             // take the rate of all traffic without a handler.
                             ++m_count;
                             if (onMessage)
                                 onMessage(topic, payload);
                         });
        QObject::connect(&m_client, &vx62::daemon::mqtt::Client::subscribed,
                         [this] { m_subscribed = true; });
        m_client.subscribe(pattern);
        m_client.start();
    }
    // Runs the event loop until the broker has confirmed the subscription; returns false if that
    // takes longer than Bound.
    bool ready()
    {
        return wait([this] { return m_subscribed; });
    }
    void publish(const QString &topic, const QByteArray &payload)
    {
        // The command loop in latencies() sends its bus commands through this.
        m_client.publish(topic, payload, false);
    }
    long count() const { return m_count; }

    std::function<void(const QString &, const QByteArray &)> onMessage;

    // Runs the loop until `done` holds, checking after every event; false after Bound.
    static bool wait(const std::function<bool()> &done, int bound = Bound)
    {
        QElapsedTimer timer;
        timer.start();
        // The condition is checked before any event is handled, so a condition that already holds
        // returns at once. A condition that never holds turns the call into a pause of bound ms in
        // which events are still delivered; that is how the calls with [] { return false; } use
        // it.
        while (!done()) {
            if (timer.elapsed() > bound)
                return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        return true;
    }

private:
    vx62::QtScheduler m_scheduler;
    vx62::daemon::mqtt::Client m_client;
    long m_count = 0;
    bool m_subscribed = false;
};

void line(const char *what, const std::vector<double> &ms)
{
    // Prints one row of the table headed in latencies(): the label, p50 and p99 in ms, and the
    // sample count. The count falls below Samples when rounds were skipped.
    std::printf("%-46s %8.2f %8.2f %6zu\n", what, percentile(ms, 0.5), percentile(ms, 0.99),
                ms.size());
}

// One projector: a mute changed through PJLink, to the state message at a subscriber; a
// command on the bus, to its bytes on the line and to its result.
void latencies()
{
    std::printf("== one projector, one broker, on loopback\n");
    Broker broker;
    if (!broker.start()) {
        std::printf("mosquitto did not start\n");
        return;
    }
    // The simulator's log is read later to learn when a command's bytes reached the line.
    LoggedSim sim({QStringLiteral("--countdown"), QStringLiteral("100")});
    const quint16 port = vx62::test::freePort();
    // The projector's PJLink listener gets a free loopback port, which the QTcpSocket below
    // connects to; the MQTT section is appended to the same configuration.
    DaemonProcess daemon(section("room-1", sim.device(), port) + mqttSection(broker));
    // Subscribes to every topic under the projector's prefix, so both its /state and /result
    // messages reach onMessage.
    Subscriber subscriber(broker, QStringLiteral("vx62/bench/room-1/#"));
    // Timing starts only when both sides are connected: the subscription is confirmed and the
    // daemon's log shows its MQTT connection.
    if (!subscriber.ready() || !daemon.logged(QStringLiteral("MQTT: connected"))) {
        std::printf("not connected:\n%s", qPrintable(daemon.log()));
        return;
    }
    QJsonObject state;
    QJsonObject result;
    QElapsedTimer clock;
    clock.start();
    qint64 stateAt = 0, resultAt = 0;
    // Timestamps are taken in the handler, on the same clock as the sends, so a sample runs up to
    // the moment this program handled the message. The latest message of each kind overwrites the
    // one before.
    subscriber.onMessage = [&](const QString &topic, const QByteArray &payload) {
        if (topic.endsWith(QStringLiteral("/state"))) {
            state = QJsonDocument::fromJson(payload).object();
            stateAt = clock.nsecsElapsed();
        } else if (topic.endsWith(QStringLiteral("/result"))) {
            result = QJsonDocument::fromJson(payload).object();
            resultAt = clock.nsecsElapsed();
        }
    };
    // The PJLink answer's time is taken as it comes, like the messages'.
    QTcpSocket client;
    QByteArray answer;
    qint64 answeredAt = 0;
    // The answer is gathered across reads. answeredAt is stamped whenever a read leaves a carriage
    // return in the buffer.
    QObject::connect(&client, &QTcpSocket::readyRead, [&] {
        answer += client.readAll();
        if (answer.contains('\r'))
            answeredAt = clock.nsecsElapsed();
    });
    // Clears the previous answer, sends one PJLink command and runs the loop until the answer
    // holds a carriage return. After Bound it returns whatever part arrived, which then fails the
    // exact comparison in the mute loop.
    const auto ask = [&](const QByteArray &command) {
        answer.clear();
        client.write(command + "\r");
        Subscriber::wait([&] { return answer.contains('\r'); });
        return answer;
    };
    client.connectToHost(QHostAddress::LocalHost, port);
    // The connection's greeting is awaited before the first command, so it is not taken for that
    // command's answer.
    Subscriber::wait([&] { return answer.contains('\r'); }); // the greeting
    // The answer to power-on is not checked. What counts is the state the subscriber then sees,
    // which is allowed 30 s because the projector has to come on first.
    ask("%1POWR 1");
    if (!Subscriber::wait(
            [&] { return state[QStringLiteral("power")].toString() == QStringLiteral("on"); },
            30'000)) {
        std::printf("the projector did not come on\n");
        return;
    }

    std::vector<double> fromAnswer, fromSend;
    for (int i = 0; i < Samples; ++i) {
        // Even rounds mute and odd rounds unmute, so each command asks for the opposite of the
        // mute the round before set.
        const bool on = i % 2 == 0;
        const qint64 sent = clock.nsecsElapsed();
        // A round counts only when the answer is exactly the OK line; anything else skips the
        // sample.
        if (ask(on ? "%1AVMT 21" : "%1AVMT 20") != "%1AVMT=OK\r")
            continue;
        const qint64 answered = answeredAt;
        // toBool() on a missing or null field gives false. Without the isNull check, an unmute
        // round would pass on a state that carries no sound_mute at all.
        if (!Subscriber::wait([&] {
                return state[QStringLiteral("sound_mute")].toBool() == on &&
                       !state[QStringLiteral("sound_mute")].isNull();
            }))
            continue;
        // Nanoseconds become milliseconds: a state at 12 500 000 ns after an answer at 10 000 000
        // ns gives 2.5 ms. fromSend covers the same interval plus the PJLink round trip.
        fromAnswer.push_back(double(stateAt - answered) / 1e6);
        fromSend.push_back(double(stateAt - sent) / 1e6);
        // A 150 ms pause, with the loop running, lets the daemon finish what follows the command
        // before the next one is timed.
        Subscriber::wait([] { return false; }, 150); // the line idle again
    }
    std::printf("%-46s %8s %8s %6s\n", "", "p50 ms", "p99 ms", "n");
    line("mute by PJLink, its answer to the state message", fromAnswer);
    line("mute by PJLink, sent to the state message", fromSend);

    std::vector<double> toLine, toResult;
    for (int i = 0; i < Samples; ++i) {
        const bool on = i % 2 == 0;
        // Mute on shows up as the simulator's log line for C0B and mute off as C0C. The log keeps
        // earlier lines, so the count taken here tells the new occurrence from old ones.
        const QString code = on ? QStringLiteral("<- C0B") : QStringLiteral("<- C0C");
        const qsizetype before = sim.log().count(code);
        // Emptied so that the wait below accepts only a result published after this command.
        result = {};
        const qint64 sent = clock.nsecsElapsed();
        subscriber.publish(QStringLiteral("vx62/bench/room-1/command"),
                           on ? "sound-mute-on" : "sound-mute-off");
        qint64 onLine = 0;
        // onLine is stamped the first time a check sees the count rise, so it is only as precise
        // as the wait's checks. The round ends when both the line and the result message have been
        // seen.
        if (!Subscriber::wait([&] {
                if (!onLine && sim.log().count(code) > before)
                    onLine = clock.nsecsElapsed();
                return onLine && !result.isEmpty();
            }))
            continue;
        toLine.push_back(double(onLine - sent) / 1e6);
        toResult.push_back(double(resultAt - sent) / 1e6);
        // The reads that follow a command, done before the next: each command finds the
        // line idle.
        Subscriber::wait([] { return false; }, 150);
    }
    line("MQTT command to its bytes on the line", toLine);
    line("MQTT command to its result message", toResult);
    std::printf("(the line is a pseudo-terminal at 19200 baud; the simulator's log, a pipe away,\n"
                " tells when the bytes came)\n");
}

// 50 projectors in one vx62d, connected to the broker and otherwise left alone.
void idle()
{
    constexpr int Count = 50;
    constexpr int Window = 30; // s: one watch round of each projector falls in it
    std::printf("\n== %d projectors in one vx62d, connected to the broker, idle for %d s\n", Count,
                Window);
    Broker broker;
    if (!broker.start()) {
        std::printf("mosquitto did not start\n");
        return;
    }
    std::vector<std::unique_ptr<SimProcess>> sims;
    QByteArray config;
    const std::vector<quint16> ports = vx62::test::freePorts(Count);
    for (int i = 0; i < Count; ++i) {
        // Each projector gets its own simulator process and PJLink port; the sims vector keeps the
        // simulators alive until idle() returns.
        sims.push_back(std::make_unique<SimProcess>(QStringList{}));
        config += section("p" + QByteArray::number(i),
                          QString::fromLocal8Bit(sims.back()->device()), ports[std::size_t(i)]);
    }
    // Subscribes to every topic before the daemon starts, so the count includes anything the
    // daemon publishes.
    Subscriber subscriber(broker, QStringLiteral("#"));
    subscriber.ready();
    DaemonProcess daemon(config + mqttSection(broker));
    // Figures are taken only when the daemon's log shows the lines opened and the MQTT connection
    // made; otherwise the log is printed.
    if (!daemon.logged(QStringLiteral("line open"), Count, 30'000) ||
        !daemon.logged(QStringLiteral("MQTT: connected"))) {
        std::printf("did not start:\n%s", qPrintable(daemon.log()));
        return;
    }
    const qint64 pid = daemon.process().processId();
    Subscriber::wait([] { return false; }, 7'000); // past the first reads
    // Usage is sampled at both ends of the window and only the differences are printed, so what
    // the daemon spent before the window does not count.
    const Usage before = usage(pid);
    const long messagesBefore = subscriber.count();
    QElapsedTimer window;
    window.start();
    Subscriber::wait([] { return false; }, Window * 1000);
    const Usage after = usage(pid);
    const double seconds = double(window.nsecsElapsed()) / 1e9;
    // Ticks are units of CPU time. Dividing by _SC_CLK_TCK gives seconds, and dividing by the
    // window's length gives a share of one core. For example, 30 ticks at 100 per second over 30 s
    // is 0.3 s / 30 s, printed as 1.00 %.
    std::printf("vx62d CPU                          %8.2f %% of one core (%ld ticks)\n",
                100.0 * double(after.ticks - before.ticks) / double(::sysconf(_SC_CLK_TCK)) /
                    seconds,
                after.ticks - before.ticks);
    std::printf("wake-ups                           %8.1f per second\n",
                double(after.wakeUps - before.wakeUps) / seconds);
    std::printf("messages at a subscriber to #      %8.1f per second\n",
                double(subscriber.count() - messagesBefore) / seconds);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Each part builds its own broker, simulators and daemon as locals of that function.
    latencies();
    idle();
    return 0;
}
