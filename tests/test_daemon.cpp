// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// vx62d's projectors in this process: real PJLink sockets on 127.0.0.1, in-memory lines that
// the test answers as the projector, and virtual time for every timer (idle close, the
// answer bound, the delay after a failed authentication).

#include "daemon/daemon.h"
#include "daemon/log_writer.h"
#include "engine/serial/fake_serial_control.h"
#include "pjlink_client.h"

#include <QRegularExpression>
#include <QTest>

#include <map>
#include <set>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace vx62;
using namespace vx62::daemon;
using vx62::test::PjlinkClient;

namespace {

QHostAddress loopback(int last)
{
    return QHostAddress(QStringLiteral("127.0.0.%1").arg(last));
}

// Whether the daemon greeted the client rather than closed its connection.
bool greeted(PjlinkClient &client)
{
    (void)QTest::qWaitFor(
        [&] {
            return client.socket().bytesAvailable() > 0 ||
                   client.socket().state() == QAbstractSocket::UnconnectedState;
        },
        5000);
    return client.line(0) == "PJLINK 0\r";
}

// Ends the client's sending side, as `printf ... | nc -N` does, once what it wrote is out.
bool halfClose(PjlinkClient &client)
{
    client.socket().flush();
    return ::shutdown(int(client.socket().socketDescriptor()), SHUT_WR) == 0;
}

ProjectorConfig projector(const QString &name, const QString &device,
                          std::optional<QByteArray> password = {})
{
    ProjectorConfig config;
    config.name = name;
    config.device = device;
    config.listen = {QHostAddress(QHostAddress::LocalHost), 0}; // a free port
    config.password = std::move(password);
    config.identity.name = name.toUtf8();
    config.identity.info = "test";
    return config;
}

struct Fixture
{
    ManualClock clock;
    std::map<QString, FakeSerialControl *> lines;
    std::set<QString> absent; // devices that cannot be opened when their line is made
    QStringList log;
    Daemon daemon;

    explicit Fixture(Limits limits = {})
        : daemon(
              clock, limits,
              [this](const QString &device) {
                  auto line = std::make_unique<FakeSerialControl>();
                  lines[device] = line.get();
                  if (absent.contains(device))
                      line->setPortAvailable(1, false);
                  return line;
              },
              [this](const QString &text) { log << text; })
    {
    }

    bool start(const std::vector<ProjectorConfig> &projectors)
    {
        Config config;
        config.projectors = projectors;
        return daemon.apply(config).isEmpty();
    }
    quint16 port(std::size_t i = 0) const { return daemon.projectors().at(i)->serverPort(); }
    Projector &at(std::size_t i = 0) { return *daemon.projectors().at(i); }
    FakeSerialControl &line(const char *device) { return *lines.at(QString::fromLatin1(device)); }

    // Waits until the line has carried `count` commands in all.
    bool sent(const char *device, int count)
    {
        return QTest::qWaitFor([&] { return line(device).written.count('\r') >= count; }, 5000);
    }
    // The projector answers the command on the line.
    void reply(const char *device, const QByteArray &bytes) { line(device).receive(bytes); }

    bool logged(const QString &text) const
    {
        return std::any_of(log.begin(), log.end(),
                           [&](const QString &line) { return line.contains(text); });
    }
};

} // namespace

class TestDaemon : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void greetingAndIdentityWithoutTheLine()
    {
        Fixture f;
        QVERIFY(f.start({projector(QStringLiteral("room-12"), QStringLiteral("/dev/a"))}));
        QVERIFY(f.line("/dev/a").PortOpen());
        QVERIFY(f.logged(QStringLiteral("room-12: PJLink on 127.0.0.1:")));
        PjlinkClient client(f.port());
        QCOMPARE(client.line(), QByteArray("PJLINK 0\r"));
        QCOMPARE(client.ask("%1CLSS ?"), QByteArray("%1CLSS=1\r"));
        // A connection is routine: not logged unless asked for.
        QVERIFY(!f.logged(QStringLiteral("room-12: 127.0.0.1:")));
        QCOMPARE(client.ask("%1NAME ?"), QByteArray("%1NAME=room-12\r"));
        QVERIFY(f.line("/dev/a").written.isEmpty());
    }

    // The line away: projector commands answer ERR4 at once, identity still answers, and
    // the port stays up.
    void lineAway()
    {
        Fixture f;
        QVERIFY(f.start({projector(QStringLiteral("room-12"), QStringLiteral("/dev/a"))}));
        (void)f.line("/dev/a").setPortOpen(false);
        PjlinkClient client(f.port());
        QCOMPARE(client.line(), QByteArray("PJLINK 0\r"));
        QCOMPARE(client.ask("%1POWR ?"), QByteArray("%1POWR=ERR4\r"));
        QCOMPARE(client.ask("%1INF1 ?"), QByteArray("%1INF1=NAVO\r"));
        const QString peer =
            QStringLiteral("127.0.0.1:") + QString::number(client.socket().localPort());
        QVERIFY(f.log.contains(QStringLiteral("room-12: ") + peer +
                               QStringLiteral(": refused: %1POWR=ERR4")));
    }

    // A line that cannot be opened at start-up is tried again; its port answers meanwhile.
    void lineAbsentAtStart()
    {
        Fixture f;
        f.absent.insert(QStringLiteral("/dev/a"));
        QVERIFY(f.start({projector(QStringLiteral("room-12"), QStringLiteral("/dev/a"))}));
        QVERIFY(!f.line("/dev/a").PortOpen());
        QVERIFY(f.logged(QStringLiteral("room-12: cannot open the line: ")));
        PjlinkClient client(f.port());
        QCOMPARE(client.line(), QByteArray("PJLINK 0\r"));
        QCOMPARE(client.ask("%1POWR ?"), QByteArray("%1POWR=ERR4\r"));

        f.clock.advance(Limits{}.reopen);
        QVERIFY(!f.line("/dev/a").PortOpen());
        QCOMPARE(f.log.filter(QStringLiteral("cannot open")).size(), 1);
        f.line("/dev/a").setPortAvailable(1, true);
        f.clock.advance(Limits{}.reopen);
        QVERIFY(f.line("/dev/a").PortOpen());
        QVERIFY(f.logged(QStringLiteral("room-12: line open")));
        client.send("%1POWR ?\r");
        QVERIFY(f.sent("/dev/a", 1));
        f.reply("/dev/a", "00\r");
        QCOMPARE(client.line(), QByteArray("%1POWR=1\r"));
    }

    // Identical queries waiting for the line share one exchange; the one on the line is not
    // joined, and a command is never shared.
    void queriesShareOneExchange()
    {
        Fixture f;
        QVERIFY(f.start({projector(QStringLiteral("room-12"), QStringLiteral("/dev/a"))}));
        std::vector<std::unique_ptr<PjlinkClient>> clients;
        for (int i = 0; i < 4; ++i) {
            clients.push_back(std::make_unique<PjlinkClient>(f.port()));
            QCOMPARE(clients.back()->line(), QByteArray("PJLINK 0\r"));
        }
        clients[0]->send("%1POWR ?\r");
        QVERIFY(f.sent("/dev/a", 1));
        for (int i = 1; i < 4; ++i)
            clients[i]->send("%1POWR ?\r");
        QVERIFY(QTest::qWaitFor([&] { return f.at().queued() == 1; }, 5000));
        QCOMPARE(f.line("/dev/a").written, QByteArray("CR0\r"));

        f.reply("/dev/a", "00\r");
        QCOMPARE(clients[0]->line(), QByteArray("%1POWR=1\r"));
        QVERIFY(f.sent("/dev/a", 2));
        f.reply("/dev/a", "80\r");
        for (int i = 1; i < 4; ++i)
            QCOMPARE(clients[i]->line(), QByteArray("%1POWR=0\r"));
        QCOMPARE(f.line("/dev/a").written, QByteArray("CR0\rCR0\r"));
    }

    // A full queue refuses at once with ERR3; a client never waits past the bound.
    void boundedQueueAndWait()
    {
        Limits limits;
        limits.queuedPerProjector = 2;
        limits.replyWatch = Millis(60'000); // the projector stays silent; the bound answers
        Fixture f(limits);
        QVERIFY(f.start({projector(QStringLiteral("room-12"), QStringLiteral("/dev/a"))}));
        std::vector<std::unique_ptr<PjlinkClient>> clients;
        for (int i = 0; i < 4; ++i) {
            clients.push_back(std::make_unique<PjlinkClient>(f.port()));
            QCOMPARE(clients.back()->line(), QByteArray("PJLINK 0\r"));
        }
        clients[0]->send("%1POWR 1\r");
        QVERIFY(f.sent("/dev/a", 1));
        clients[1]->send("%1AVMT 31\r");
        clients[2]->send("%1AVMT 30\r");
        QVERIFY(QTest::qWaitFor([&] { return f.at().queued() == 2; }, 5000));
        QCOMPARE(clients[3]->ask("%1AVMT 11"), QByteArray("%1AVMT=ERR3\r"));
        QVERIFY(f.logged(QStringLiteral("queue full, refused AVMT")));
        QVERIFY(!f.logged(QStringLiteral("refused: %1AVMT=ERR3")));

        f.clock.advance(limits.answerBound - Millis(1));
        QTest::qWait(20);
        QVERIFY(!clients[0]->socket().bytesAvailable());
        f.clock.advance(Millis(1));
        for (int i = 0; i < 3; ++i)
            QVERIFY(clients[i]->line().endsWith("=ERR4\r"));
        // The requests that gave up never reach the line.
        QCOMPARE(f.at().queued(), 0);
        QCOMPARE(f.line("/dev/a").written.count('\r'), 1);
    }

    // Commands sent together on a silent line are all answered within the bound, counted
    // from when they came, not from when their turn came.
    void pipelinedCommandsWithinTheBound()
    {
        Fixture f;
        QVERIFY(f.start({projector(QStringLiteral("room-12"), QStringLiteral("/dev/a"))}));
        PjlinkClient client(f.port());
        QCOMPARE(client.line(), QByteArray("PJLINK 0\r"));
        client.send("%1POWR ?\r%1INPT ?\r%1AVMT ?\r%1LAMP ?\r%1ERST ?\r%1POWR ?\r");
        QVERIFY(f.sent("/dev/a", 1));
        f.clock.advance(Limits{}.answerBound - Millis(1));
        QTest::qWait(20);
        f.clock.advance(Millis(1));
        for (const char *command : {"POWR", "INPT", "AVMT", "LAMP", "ERST", "POWR"})
            QCOMPARE(client.line(), QByteArray("%1") + command + "=ERR4\r");
        // Each command on the line waited a whole watch for nothing, so the last ones were
        // answered without reaching it.
        QVERIFY(f.line("/dev/a").written.count('\r') <=
                int(Limits{}.answerBound / Limits{}.replyWatch) + 1);
    }

    void idleClose()
    {
        Fixture f;
        QVERIFY(f.start({projector(QStringLiteral("room-12"), QStringLiteral("/dev/a"))}));
        PjlinkClient quiet(f.port());
        PjlinkClient talker(f.port());
        QCOMPARE(quiet.line(), QByteArray("PJLINK 0\r"));
        QCOMPARE(talker.line(), QByteArray("PJLINK 0\r"));
        f.clock.advance(Millis(20'000));
        QCOMPARE(talker.ask("%1CLSS ?"), QByteArray("%1CLSS=1\r"));
        f.clock.advance(Millis(9'999));
        QVERIFY(!quiet.closed(50));
        f.clock.advance(Millis(1));
        QVERIFY(quiet.closed());
        QVERIFY(!talker.closed(50));
        // Thirty seconds from its command, not from its connection.
        f.clock.advance(Millis(19'999));
        QVERIFY(!talker.closed(50));
        f.clock.advance(Millis(1));
        QVERIFY(talker.closed());
        QCOMPARE(f.daemon.clients(), 0);
    }

    // A wrong digest gets ERRA only after the delay, then the connection closes; the log
    // says so, without the password.
    void failedAuthenticationWaits()
    {
        Fixture f;
        QVERIFY(f.start({projector(QStringLiteral("room-12"), QStringLiteral("/dev/a"),
                                   QByteArray("sesame"))}));
        PjlinkClient client(f.port());
        const QByteArray greeting = client.line();
        QVERIFY(greeting.startsWith("PJLINK 1 "));
        QCOMPARE(greeting.size(), 18);
        client.send(QByteArray(32, '0') + "%1POWR ?\r");
        QVERIFY(QTest::qWaitFor([&] { return f.logged(QStringLiteral("authentication")); }, 5000));
        QVERIFY(client.line(50).isEmpty());
        f.clock.advance(Limits{}.authFailureDelay);
        QCOMPARE(client.line(), QByteArray("PJLINK ERRA\r"));
        QVERIFY(client.closed());
        QVERIFY(QTest::qWaitFor([&] { return f.daemon.clients() == 0; }, 5000));
        QVERIFY(!f.log.join(u'\n').contains(QStringLiteral("sesame")));
        QVERIFY(f.line("/dev/a").written.isEmpty());

        PjlinkClient good(f.port());
        const QByteArray again = good.line();
        QCOMPARE(good.ask(PjlinkClient::digest(again, "sesame") + "%1CLSS ?"),
                 QByteArray("%1CLSS=1\r"));
    }

    // Limits per projector and in total; a freed place can be taken again.
    void connectionLimits()
    {
        Limits limits;
        limits.clientsPerProjector = 3;
        limits.clientsInTotal = 4;
        limits.reservedPerProjector = 0; // every place shared
        Fixture f(limits);
        ProjectorConfig b = projector(QStringLiteral("room-14"), QStringLiteral("/dev/b"));
        QVERIFY(f.start({projector(QStringLiteral("room-12"), QStringLiteral("/dev/a")), b}));
        std::vector<std::unique_ptr<PjlinkClient>> a;
        for (int i = 0; i < 3; ++i) {
            a.push_back(std::make_unique<PjlinkClient>(f.port(0)));
            QCOMPARE(a.back()->line(), QByteArray("PJLINK 0\r"));
        }
        PjlinkClient overA(f.port(0));
        QVERIFY(overA.closed());
        QVERIFY(f.logged(QStringLiteral("room-12: connection limit reached")));

        PjlinkClient b1(f.port(1));
        QCOMPARE(b1.line(), QByteArray("PJLINK 0\r"));
        PjlinkClient overTotal(f.port(1));
        QVERIFY(overTotal.closed());
        QCOMPARE(f.daemon.clients(), 4);

        a.front()->socket().disconnectFromHost();
        QVERIFY(QTest::qWaitFor([&] { return f.daemon.clients() == 3; }, 5000));
        PjlinkClient b2(f.port(1));
        QCOMPARE(b2.line(), QByteArray("PJLINK 0\r"));
        QCOMPARE(a[1]->ask("%1CLSS ?"), QByteArray("%1CLSS=1\r"));
    }

    // A client that sends and never reads is dropped once its unread answers pass the bound;
    // another client goes on being served meanwhile.
    void clientThatReadsNothing()
    {
        Limits limits;
        limits.unsentPerClient = 16 * 1024;
        Fixture f(limits);
        QVERIFY(f.start({projector(QStringLiteral("room-12"), QStringLiteral("/dev/a"))}));
        PjlinkClient greedy(f.port());
        greedy.socket().setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
        greedy.socket().setReadBufferSize(1); // and Qt takes nothing out of the kernel
        QVERIFY(greedy.socket().waitForConnected(5000));
        QByteArray requests;
        for (int i = 0; i < 200'000; ++i)
            requests += "%1CLSS ?\r";
        greedy.socket().write(requests);
        QVERIFY(QTest::qWaitFor([&] { return f.logged(QStringLiteral("reads none")); }, 20000));
        QVERIFY(QTest::qWaitFor([&] { return f.daemon.clients() == 0; }, 5000));
        PjlinkClient other(f.port());
        QCOMPARE(other.line(), QByteArray("PJLINK 0\r"));
        QCOMPARE(other.ask("%1CLSS ?"), QByteArray("%1CLSS=1\r"));
    }

    // A line with no end, and a megabyte of noise, cost the daemon a closed connection and
    // nothing else.
    void overlongLineAndNoise()
    {
        Fixture f;
        QVERIFY(f.start({projector(QStringLiteral("room-12"), QStringLiteral("/dev/a"))}));
        PjlinkClient other(f.port());
        QCOMPARE(other.line(), QByteArray("PJLINK 0\r"));

        PjlinkClient longLine(f.port());
        QCOMPARE(longLine.line(), QByteArray("PJLINK 0\r"));
        longLine.send("%1NAME ?" + QByteArray(200, ' '));
        QVERIFY(longLine.closed());

        PjlinkClient noisy(f.port());
        QCOMPARE(noisy.line(), QByteArray("PJLINK 0\r"));
        QByteArray noise(1 << 20, '\0');
        quint32 x = 12345;
        for (char &c : noise) {
            x = x * 1103515245u + 12345u;
            c = char(x >> 24);
        }
        noisy.send(noise);
        QVERIFY(noisy.closed(20000));
        QVERIFY(QTest::qWaitFor([&] { return f.daemon.clients() == 1; }, 5000));
        QVERIFY(f.line("/dev/a").written.size() < 4096);
        QCOMPARE(other.ask("%1CLSS ?"), QByteArray("%1CLSS=1\r"));
    }

    // A reload keeps a projector whose section did not change, with its clients; a changed
    // one starts afresh.
    void reloadKeepsUnchanged()
    {
        Fixture f;
        const ProjectorConfig a = projector(QStringLiteral("room-12"), QStringLiteral("/dev/a"));
        ProjectorConfig b = projector(QStringLiteral("room-14"), QStringLiteral("/dev/b"));
        QVERIFY(f.start({a, b}));
        FakeSerialControl *lineA = &f.line("/dev/a");
        PjlinkClient clientA(f.port(0));
        PjlinkClient clientB(f.port(1));
        QCOMPARE(clientA.line(), QByteArray("PJLINK 0\r"));
        QCOMPARE(clientB.line(), QByteArray("PJLINK 0\r"));

        b.identity.name = "Room 14";
        QVERIFY(f.start({b, a}));
        QVERIFY(clientB.closed());
        QVERIFY(!clientA.closed(50));
        QCOMPARE(clientA.ask("%1NAME ?"), QByteArray("%1NAME=room-12\r"));
        QCOMPARE(&f.line("/dev/a"), lineA);
        QCOMPARE(lineA->closes, 0);
        QCOMPARE(f.daemon.projectors().size(), std::size_t(2));
    }

    void connectionsLoggedWhenAsked()
    {
        Limits limits;
        limits.logConnections = true;
        Fixture f(limits);
        QVERIFY(f.start({projector(QStringLiteral("room-12"), QStringLiteral("/dev/a"))}));
        auto client = std::make_unique<PjlinkClient>(f.port());
        QCOMPARE(client->line(), QByteArray("PJLINK 0\r"));
        const QString peer =
            QStringLiteral("room-12: 127.0.0.1:%1: ").arg(client->socket().localPort());
        QVERIFY(f.log.contains(peer + QStringLiteral("connected")));
        client.reset();
        QVERIFY(QTest::qWaitFor([&] { return f.daemon.clients() == 0; }, 5000));
        QVERIFY(f.log.contains(peer + QStringLiteral("disconnected")));
    }

    // A client that ends its sending side after its commands (printf ... | nc -N) still gets
    // every answer, then the connection closes.
    void halfClosedClientAnswered()
    {
        Fixture f;
        QVERIFY(f.start({projector(QStringLiteral("room-12"), QStringLiteral("/dev/a"))}));
        PjlinkClient client(f.port());
        QCOMPARE(client.line(), QByteArray("PJLINK 0\r"));
        client.send("%1POWR ?\r%1CLSS ?\r%1INPT ?\r");
        QVERIFY(halfClose(client));
        QVERIFY(f.sent("/dev/a", 1));
        f.reply("/dev/a", "00\r");
        QCOMPARE(client.line(), QByteArray("%1POWR=1\r"));
        QCOMPARE(client.line(), QByteArray("%1CLSS=1\r"));
        QVERIFY(f.sent("/dev/a", 2));
        f.reply("/dev/a", "1\r");
        QCOMPARE(client.line(), QByteArray("%1INPT=11\r"));
        QVERIFY(client.closed());
        QVERIFY(QTest::qWaitFor([&] { return f.daemon.clients() == 0; }, 5000));
    }

    // On a silent line the half-closed client gets its ERR4 at the bound, and goes.
    void halfClosedClientWithinTheBound()
    {
        Limits limits;
        limits.replyWatch = Millis(60'000);
        Fixture f(limits);
        QVERIFY(f.start({projector(QStringLiteral("room-12"), QStringLiteral("/dev/a"))}));
        PjlinkClient client(f.port());
        QCOMPARE(client.line(), QByteArray("PJLINK 0\r"));
        client.send("%1POWR ?\r");
        QVERIFY(halfClose(client));
        QVERIFY(f.sent("/dev/a", 1));
        QVERIFY(!client.closed(50));
        f.clock.advance(limits.answerBound);
        QCOMPARE(client.line(), QByteArray("%1POWR=ERR4\r"));
        QVERIFY(client.closed());
        QVERIFY(QTest::qWaitFor([&] { return f.daemon.clients() == 0; }, 5000));
    }

    // A peer that went altogether while its command waited is dropped by the bound at the
    // latest, and its command never reaches the line.
    void vanishedClientDropped()
    {
        Limits limits;
        limits.replyWatch = Millis(60'000);
        Fixture f(limits);
        QVERIFY(f.start({projector(QStringLiteral("room-12"), QStringLiteral("/dev/a"))}));
        PjlinkClient busy(f.port());
        QCOMPARE(busy.line(), QByteArray("PJLINK 0\r"));
        busy.send("%1POWR 1\r");
        QVERIFY(f.sent("/dev/a", 1));
        auto gone = std::make_unique<PjlinkClient>(f.port());
        QCOMPARE(gone->line(), QByteArray("PJLINK 0\r"));
        gone->send("%1AVMT 31\r");
        QVERIFY(QTest::qWaitFor([&] { return f.at().queued() == 1; }, 5000));
        gone.reset();
        f.clock.advance(limits.answerBound);
        QCOMPARE(busy.line(), QByteArray("%1POWR=ERR4\r"));
        QVERIFY(QTest::qWaitFor([&] { return f.daemon.clients() == 1; }, 5000));
        QCOMPARE(f.at().queued(), 0);
        QCOMPARE(f.line("/dev/a").written, QByteArray("C00\r"));
    }

    // A crowd at one projector leaves the others their reserve of the places in all.
    void reserveOfEachProjector()
    {
        Limits limits;
        limits.clientsPerProjector = 6;
        limits.clientsInTotal = 8;
        limits.reservedPerProjector = 2;
        Fixture f(limits);
        QVERIFY(f.start({projector(QStringLiteral("a"), QStringLiteral("/dev/a")),
                         projector(QStringLiteral("b"), QStringLiteral("/dev/b")),
                         projector(QStringLiteral("c"), QStringLiteral("/dev/c"))}));
        std::vector<std::unique_ptr<PjlinkClient>> kept;
        const auto crowd = [&](std::size_t projector, int tries) {
            int in = 0;
            for (int i = 0; i < tries; ++i) {
                auto client = std::make_unique<PjlinkClient>(f.port(projector));
                if (greeted(*client)) {
                    ++in;
                    kept.push_back(std::move(client));
                }
            }
            return in;
        };
        // Two places of its own and the two that no projector keeps.
        QCOMPARE(crowd(0, 6), 4);
        QCOMPARE(crowd(1, 3), 2);
        QCOMPARE(crowd(2, 3), 2);
        QCOMPARE(f.daemon.clients(), 8);
        QVERIFY(f.logged(QStringLiteral("a: connection limit reached")));

        kept.front().reset(); // one of a's
        QVERIFY(QTest::qWaitFor([&] { return f.daemon.clients() == 7; }, 5000));
        QCOMPARE(crowd(1, 2), 1);
        QCOMPARE(f.daemon.clients(), 8);
    }

    // One peer address holds only its share of a projector's places.
    void shareOfOneAddress()
    {
        Limits limits;
        limits.clientsPerAddress = 2;
        Fixture f(limits);
        QVERIFY(f.start({projector(QStringLiteral("room-12"), QStringLiteral("/dev/a"))}));
        PjlinkClient first(f.port(), loopback(2)), second(f.port(), loopback(2));
        QVERIFY(greeted(first));
        QVERIFY(greeted(second));
        PjlinkClient third(f.port(), loopback(2));
        QVERIFY(!greeted(third));
        QVERIFY(f.logged(QStringLiteral("127.0.0.2")));
        PjlinkClient other(f.port(), loopback(3));
        QVERIFY(greeted(other));
        first.socket().disconnectFromHost();
        QVERIFY(QTest::qWaitFor([&] { return f.daemon.clients() == 2; }, 5000));
        PjlinkClient again(f.port(), loopback(2));
        QVERIFY(greeted(again));
    }

    // One host's commands take only its share of the queue, and the line serves the
    // addresses in turn: another host's query is neither refused nor kept waiting behind
    // the flood.
    void queueFairAcrossAddresses()
    {
        Limits limits;
        limits.queuedPerProjector = 4;
        limits.queuedPerAddress = 2;
        limits.replyWatch = Millis(60'000);
        Fixture f(limits);
        QVERIFY(f.start({projector(QStringLiteral("room-12"), QStringLiteral("/dev/a"))}));
        std::vector<std::unique_ptr<PjlinkClient>> flood;
        for (int i = 0; i < 6; ++i) {
            flood.push_back(std::make_unique<PjlinkClient>(f.port(), loopback(2)));
            QCOMPARE(flood.back()->line(), QByteArray("PJLINK 0\r"));
        }
        flood[0]->send("%1AVMT 10\r");
        QVERIFY(f.sent("/dev/a", 1));
        for (std::size_t i = 1; i < flood.size(); ++i)
            flood[i]->send("%1AVMT 10\r");
        int refused = 0;
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (std::size_t i = 1; i < flood.size(); ++i)
                    refused += flood[i]->line(0) == "%1AVMT=ERR3\r";
                return refused == 3;
            },
            5000));
        QCOMPARE(f.at().queued(), 2);

        PjlinkClient other(f.port(), loopback(3));
        QCOMPARE(other.line(), QByteArray("PJLINK 0\r"));
        other.send("%1POWR ?\r");
        QVERIFY(QTest::qWaitFor([&] { return f.at().queued() == 3; }, 5000));
        f.reply("/dev/a", "\x06\r");
        QVERIFY(f.sent("/dev/a", 2));
        QCOMPARE(f.line("/dev/a").written, QByteArray("C0E\rCR0\r"));
        f.reply("/dev/a", "00\r");
        QCOMPARE(other.line(), QByteArray("%1POWR=1\r"));
        QVERIFY(f.sent("/dev/a", 3));
        QCOMPARE(f.line("/dev/a").written, QByteArray("C0E\rCR0\rC0E\r"));
    }

    // Hosts that keep commands waiting take turns; a host that had nothing waiting goes
    // ahead of them all, once: its next command, sent as soon as it is answered, waits its
    // turn like theirs, unless it comes after a pause. The watcher's reads (after each
    // command that changes the state) are no host's, and never go ahead.
    void sparseHostGoesFirstOnce_data()
    {
        QTest::addColumn<bool>("pause");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("at once") << false << QByteArray("C0E\rCR0\rC0D\rC0C\rC00\r");
        QTest::newRow("after a pause") << true << QByteArray("C0E\rC00\rCR0\rC0D\rC0C\r");
    }
    void sparseHostGoesFirstOnce()
    {
        QFETCH(bool, pause);
        QFETCH(QByteArray, after);
        Limits limits;
        limits.queuedPerAddress = 2;
        limits.replyWatch = Millis(60'000);
        Fixture f(limits);
        QVERIFY(f.start({projector(QStringLiteral("room-12"), QStringLiteral("/dev/a"))}));
        // Three busy hosts, three connections each; each host its own command (C0E, C0D, C0C).
        const QByteArray commands[] = {"%1AVMT 10\r", "%1AVMT 11\r", "%1AVMT 20\r"};
        std::vector<std::unique_ptr<PjlinkClient>> busy;
        for (int i = 0; i < 9; ++i) {
            busy.push_back(std::make_unique<PjlinkClient>(f.port(), loopback(2 + i / 3)));
            QCOMPARE(busy.back()->line(), QByteArray("PJLINK 0\r"));
        }
        const auto send = [&](int host, int connection) {
            busy[std::size_t(host * 3 + connection)]->send(commands[host]);
        };
        // The projector answers the code on the line; then the next one goes.
        int exchanges = 1;
        const auto answer = [&] {
            const QByteArray code = f.line("/dev/a").written.split('\r').at(exchanges - 1);
            f.reply("/dev/a", code == "CR0" ? "00\r" : code == "CR1" ? "1\r" : "\x06\r");
            return f.sent("/dev/a", ++exchanges);
        };
        send(0, 0);
        QVERIFY(f.sent("/dev/a", 1));
        for (int host = 0; host < 3; ++host)
            for (int connection = host == 0 ? 1 : 0; connection < 2; ++connection)
                send(host, connection);
        QVERIFY(QTest::qWaitFor([&] { return f.at().queued() == 5; }, 5000));
        QVERIFY(answer()); // and the watcher's POWR ? joins the turns
        QVERIFY(answer());
        for (int host = 0; host < 3; ++host)
            send(host, 2);
        QVERIFY(QTest::qWaitFor([&] { return f.at().queued() == 7; }, 5000));
        QCOMPARE(f.line("/dev/a").written, QByteArray("C0E\rC0D\rC0C\r"));

        PjlinkClient controller(f.port(), loopback(9));
        QCOMPARE(controller.line(), QByteArray("PJLINK 0\r"));
        controller.send("%1INPT ?\r");
        QVERIFY(QTest::qWaitFor([&] { return f.at().queued() == 8; }, 5000));
        QVERIFY(answer());
        QCOMPARE(f.line("/dev/a").written, QByteArray("C0E\rC0D\rC0C\rCR1\r"));
        QVERIFY(answer());
        QCOMPARE(controller.line(), QByteArray("%1INPT=11\r"));

        if (pause)
            f.clock.advance(limits.sparseAfter);
        controller.send("%1POWR 1\r");
        QVERIFY(QTest::qWaitFor([&] { return f.at().queued() == 7; }, 5000));
        for (int i = 0; i < 4; ++i)
            QVERIFY(answer());
        QCOMPARE(f.line("/dev/a").written, "C0E\rC0D\rC0C\rCR1\r" + after);
    }

    // Hosts that go ahead take a few exchanges in a row at most, then one of the others has
    // its turn: no crowd of hosts that ask now and then stops the line for the rest.
    void sparseHostsGoAheadAFewInARow()
    {
        Limits limits;
        limits.queuedPerAddress = 2;
        limits.replyWatch = Millis(60'000);
        Fixture f(limits);
        QVERIFY(f.start({projector(QStringLiteral("room-12"), QStringLiteral("/dev/a"))}));
        std::vector<std::unique_ptr<PjlinkClient>> busy, hosts;
        for (int i = 0; i < 3; ++i) {
            busy.push_back(std::make_unique<PjlinkClient>(f.port(), loopback(2)));
            QCOMPARE(busy.back()->line(), QByteArray("PJLINK 0\r"));
        }
        for (int i = 0; i < 6; ++i) {
            hosts.push_back(std::make_unique<PjlinkClient>(f.port(), loopback(3 + i)));
            QCOMPARE(hosts.back()->line(), QByteArray("PJLINK 0\r"));
        }
        busy[0]->send("%1AVMT 10\r");
        QVERIFY(f.sent("/dev/a", 1));
        busy[1]->send("%1AVMT 10\r");
        busy[2]->send("%1AVMT 10\r");
        QVERIFY(QTest::qWaitFor([&] { return f.at().queued() == 2; }, 5000));
        for (auto &host : hosts)
            host->send("%1AVMT 11\r");
        QVERIFY(QTest::qWaitFor([&] { return f.at().queued() == 8; }, 5000));
        int exchanges = 1;
        for (; exchanges < 10; ++exchanges) {
            const QByteArray code = f.line("/dev/a").written.split('\r').at(exchanges - 1);
            f.reply("/dev/a", code == "CR0" ? "00\r" : "\x06\r");
            QVERIFY(f.sent("/dev/a", exchanges + 1));
        }
        // The first went ahead on an idle line; the watcher's read came after it.
        QCOMPARE(f.line("/dev/a").written,
                 QByteArray("C0E\rC0D\rC0D\rC0D\rC0E\rC0D\rC0D\rC0D\rCR0\rC0E\r"));
    }

    // A host with nothing waiting that asks a query another host already has waiting takes
    // it along ahead of the backlog, and one exchange answers both (and the watcher's read,
    // which joins it). A request from no peer (the web page) waits its turn.
    void sparseHostTakesSharedQueryAlong()
    {
        Limits limits;
        limits.queuedPerAddress = 2;
        limits.replyWatch = Millis(60'000);
        Fixture f(limits);
        QVERIFY(f.start({projector(QStringLiteral("room-12"), QStringLiteral("/dev/a"))}));
        std::vector<std::unique_ptr<PjlinkClient>> busy;
        for (int i = 0; i < 3; ++i) {
            busy.push_back(std::make_unique<PjlinkClient>(f.port(), loopback(2)));
            QCOMPARE(busy.back()->line(), QByteArray("PJLINK 0\r"));
        }
        busy[0]->send("%1AVMT 10\r");
        QVERIFY(f.sent("/dev/a", 1));
        busy[1]->send("%1AVMT 11\r");
        QVERIFY(QTest::qWaitFor([&] { return f.at().queued() == 1; }, 5000));
        busy[2]->send("%1POWR ?\r");
        QVERIFY(QTest::qWaitFor([&] { return f.at().queued() == 2; }, 5000));
        QByteArray heard;
        auto planned = pjlink::plan({"INPT", "?"}, f.at().config().identity);
        QVERIFY(f.at().submit({"INPT", "?"},
                              std::move(std::get<std::unique_ptr<pjlink::Job>>(planned)),
                              [&](const QByteArray &answer) { heard += answer; }));
        QCOMPARE(f.at().queued(), 3);

        PjlinkClient controller(f.port(), loopback(9));
        QCOMPARE(controller.line(), QByteArray("PJLINK 0\r"));
        controller.send("%1POWR ?\r");
        // Joined, not queued anew.
        QTest::qWait(50);
        QCOMPARE(f.at().queued(), 3);
        f.reply("/dev/a", "\x06\r");
        QVERIFY(f.sent("/dev/a", 2));
        f.reply("/dev/a", "00\r");
        QCOMPARE(controller.line(), QByteArray("%1POWR=1\r"));
        QCOMPARE(busy[2]->line(), QByteArray("%1POWR=1\r"));
        QVERIFY(f.sent("/dev/a", 3));
        f.reply("/dev/a", "\x06\r");
        QVERIFY(f.sent("/dev/a", 4));
        f.reply("/dev/a", "1\r");
        QVERIFY(QTest::qWaitFor([&] { return !heard.isEmpty(); }, 5000));
        QCOMPARE(heard, QByteArray("%1INPT=11\r"));
        QVERIFY(f.line("/dev/a").written.startsWith("C0E\rCR0\rC0D\rCR1\r"));
    }

    // A host whose query rode on another host's is answered by the line all the same: asking
    // again at once, it waits its turn behind the busy host, however long ago its own request
    // went on the line.
    void aHostAnsweredThroughAJoinedQueryDoesNotGoAhead()
    {
        Limits limits;
        limits.queuedPerAddress = 4;
        limits.replyWatch = Millis(60'000);
        Fixture f(limits);
        QVERIFY(f.start({projector(QStringLiteral("room-12"), QStringLiteral("/dev/a"))}));
        std::vector<std::unique_ptr<PjlinkClient>> busy;
        for (int i = 0; i < 4; ++i) {
            busy.push_back(std::make_unique<PjlinkClient>(f.port(), loopback(2)));
            QCOMPARE(busy.back()->line(), QByteArray("PJLINK 0\r"));
        }
        PjlinkClient rider(f.port(), loopback(9));
        QCOMPARE(rider.line(), QByteArray("PJLINK 0\r"));
        int exchanges = 1;
        const auto answer = [&] {
            const QByteArray code = f.line("/dev/a").written.split('\r').at(exchanges - 1);
            f.reply("/dev/a", code == "CR0" ? "00\r" : code == "CR1" ? "1\r" : "\x06\r");
            return f.sent("/dev/a", ++exchanges);
        };
        busy[0]->send("%1AVMT 10\r");
        QVERIFY(f.sent("/dev/a", 1));
        busy[1]->send("%1AVMT 11\r");
        busy[2]->send("%1POWR ?\r");
        rider.send("%1INPT ?\r");
        QVERIFY(QTest::qWaitFor([&] { return f.at().queued() == 3; }, 5000));
        QVERIFY(answer()); // the rider had nothing waiting: its INPT ? goes ahead
        QCOMPARE(f.line("/dev/a").written, QByteArray("C0E\rCR1\r"));
        QCOMPARE(busy[0]->line(), QByteArray("%1AVMT=OK\r"));
        busy[0]->send("%1AVMT 10\r");
        QVERIFY(QTest::qWaitFor([&] { return f.at().queued() == 3; }, 5000));
        busy[3]->send("%1AVMT 11\r");
        QVERIFY(QTest::qWaitFor([&] { return f.at().queued() == 4; }, 5000));
        QVERIFY(answer());
        QCOMPARE(rider.line(), QByteArray("%1INPT=11\r"));
        // Its POWR ? joins the busy host's, which waits; the line is slow.
        rider.send("%1POWR ?\r");
        QTest::qWait(50);
        QCOMPARE(f.at().queued(), 3);
        f.clock.advance(limits.sparseAfter * 2);
        QVERIFY(answer());
        QVERIFY(answer());
        QCOMPARE(rider.line(), QByteArray("%1POWR=1\r"));
        QCOMPARE(busy[2]->line(), QByteArray("%1POWR=1\r"));
        // Waiting: the busy host's AVMT 11, the watcher's read, and the rider's AVMT 20.
        rider.send("%1AVMT 20\r");
        QVERIFY(QTest::qWaitFor([&] { return f.at().queued() == 3; }, 5000));
        while (!f.line("/dev/a").written.endsWith("C0C\r"))
            QVERIFY(answer());
        // The busy host's last AVMT 11 went before the rider's AVMT 20 (the watcher's reads
        // may come between).
        const QByteArray written = f.line("/dev/a").written;
        const QByteArray first = "C0E\rCR1\rC0D\rCR0\rC0E\r";
        QVERIFY2(written.startsWith(first), written.constData());
        const QByteArray rest = written.mid(first.size());
        QVERIFY2(rest.contains("C0D\r") && rest.indexOf("C0D\r") < rest.indexOf("C0C\r"),
                 written.constData());
    }

    // Many hosts fill the queue together: a host with nothing waiting still gets its place
    // (and no ERR3), its second command does not.
    void aHostWithNothingWaitingIsNeverRefused()
    {
        Limits limits;
        limits.queuedPerProjector = 3;
        limits.queuedPerAddress = 2;
        limits.replyWatch = Millis(60'000);
        Fixture f(limits);
        QVERIFY(f.start({projector(QStringLiteral("room-12"), QStringLiteral("/dev/a"))}));
        std::vector<std::unique_ptr<PjlinkClient>> crowd;
        const QByteArray sets[] = {"%1AVMT 10\r", "%1AVMT 11\r", "%1AVMT 20\r", "%1AVMT 21\r"};
        for (int i = 0; i < 4; ++i) {
            crowd.push_back(std::make_unique<PjlinkClient>(f.port(), loopback(2 + i)));
            QCOMPARE(crowd.back()->line(), QByteArray("PJLINK 0\r"));
            crowd.back()->send(sets[i]);
            if (i == 0)
                QVERIFY(f.sent("/dev/a", 1));
        }
        // One on the line and three waiting, one more than the queue's own bound.
        QVERIFY(QTest::qWaitFor([&] { return f.at().queued() == 3; }, 5000));
        PjlinkClient second(f.port(), loopback(3)), late(f.port(), loopback(9));
        QCOMPARE(second.line(), QByteArray("PJLINK 0\r"));
        QCOMPARE(late.line(), QByteArray("PJLINK 0\r"));
        QCOMPARE(second.ask("%1INPT 11"), QByteArray("%1INPT=ERR3\r"));
        late.send("%1POWR ?\r");
        QVERIFY(QTest::qWaitFor([&] { return f.at().queued() == 4; }, 5000));
        QVERIFY(!late.socket().waitForReadyRead(50));
    }

    // A connection streaming commands that need no line is served a few lines at a time,
    // so another connection is answered long before the stream is.
    void streamDoesNotHoldTheLoop()
    {
        Limits limits;
        limits.linesPerTurn = 4;
        Fixture f(limits);
        QVERIFY(f.start({projector(QStringLiteral("room-12"), QStringLiteral("/dev/a"))}));
        PjlinkClient stream(f.port()), other(f.port());
        QCOMPARE(stream.line(), QByteArray("PJLINK 0\r"));
        QCOMPARE(other.line(), QByteArray("PJLINK 0\r"));
        constexpr int Lines = 450;
        const qint64 all = Lines * qint64(sizeof "%1CLSS=1\r" - 1);
        stream.send(QByteArray("%1CLSS ?\r").repeated(Lines));
        stream.socket().flush();
        QVERIFY(QTest::qWaitFor([&] { return stream.socket().bytesAvailable() > 0; }, 5000));
        other.send("%1NAME ?\r");
        QVERIFY(QTest::qWaitFor([&] { return other.socket().bytesAvailable() > 0; }, 5000));
        QVERIFY2(stream.socket().bytesAvailable() < all / 2,
                 QByteArray::number(stream.socket().bytesAvailable()).constData());
        QCOMPARE(other.line(), QByteArray("%1NAME=room-12\r"));
        QVERIFY(QTest::qWaitFor([&] { return stream.socket().bytesAvailable() == all; }, 20000));
    }

    // Refusals by the thousand cost the log a few lines for the connection.
    void refusalsLoggedAFewPerConnection()
    {
        Limits limits;
        limits.queuedPerProjector = 1;
        limits.replyWatch = Millis(60'000);
        Fixture f(limits);
        QVERIFY(f.start({projector(QStringLiteral("room-12"), QStringLiteral("/dev/a"))}));
        PjlinkClient busy(f.port()), holder(f.port()), flood(f.port());
        QCOMPARE(busy.line(), QByteArray("PJLINK 0\r"));
        QCOMPARE(holder.line(), QByteArray("PJLINK 0\r"));
        QCOMPARE(flood.line(), QByteArray("PJLINK 0\r"));
        busy.send("%1POWR 1\r");
        QVERIFY(f.sent("/dev/a", 1));
        holder.send("%1AVMT 31\r");
        QVERIFY(QTest::qWaitFor([&] { return f.at().queued() == 1; }, 5000));
        flood.send(QByteArray("%1AVMT 11\r").repeated(50));
        for (int i = 0; i < 50; ++i)
            QCOMPARE(flood.line(), QByteArray("%1AVMT=ERR3\r"));
        const QStringList lines =
            f.log.filter(QStringLiteral("127.0.0.1:%1:").arg(flood.socket().localPort()));
        QVERIFY2(lines.size() == limits.logLinesPerClient + 1, qPrintable(lines.join(u'\n')));
        QVERIFY(lines.last().contains(QStringLiteral("not logged")));
    }

    // In all, the log takes a burst and then a steady pace; what it left out is said once.
    void logRateInAll()
    {
        Limits limits;
        limits.logBurst = 10;
        limits.logPace = Millis(1000);
        limits.logConnections = true;
        Fixture f(limits);
        QVERIFY(f.start({projector(QStringLiteral("room-12"), QStringLiteral("/dev/a"))}));
        std::vector<std::unique_ptr<PjlinkClient>> clients;
        for (int i = 0; i < 30; ++i) {
            clients.push_back(std::make_unique<PjlinkClient>(f.port()));
            QCOMPARE(clients.back()->line(), QByteArray("PJLINK 0\r"));
        }
        QCOMPARE(f.log.size(), limits.logBurst);
        QVERIFY(!f.logged(QStringLiteral("left out")));
        f.clock.advance(limits.logPace);
        QVERIFY(f.log.last().contains(QStringLiteral("22 log lines left out")));
        f.clock.advance(limits.logPace * 10);
        PjlinkClient late(f.port());
        QCOMPARE(late.line(), QByteArray("PJLINK 0\r"));
        QVERIFY(f.log.last().endsWith(QStringLiteral(": connected")));
    }

    // Standard error that takes nothing: lines wait in a bounded buffer, those that find it
    // full are counted, and the count is written once the reader takes lines again.
    void logWriterNeverWaits()
    {
        int pipe[2];
        QCOMPARE(::pipe2(pipe, O_CLOEXEC), 0);
        QVERIFY(::fcntl(pipe[1], F_SETPIPE_SZ, 4096) >= 0);
        QCOMPARE(::fcntl(pipe[0], F_SETFL, O_NONBLOCK), 0);
        constexpr int Lines = 400;
        QByteArray text;
        {
            LogWriter writer(pipe[1], 1024);
            // Nobody reads meanwhile: a writer that waited would never come back.
            for (int i = 0; i < Lines; ++i)
                writer.line(QStringLiteral("line %1 of the log, long enough to fill a pipe soon")
                                .arg(i, 3, 10, QChar(u'0')));
            QVERIFY(QTest::qWaitFor(
                [&] {
                    char chunk[4096];
                    for (ssize_t n; (n = ::read(pipe[0], chunk, sizeof chunk)) > 0;)
                        text.append(chunk, n);
                    return text.contains("dropped") && text.endsWith('\n');
                },
                5000));
        }
        ::close(pipe[0]);
        ::close(pipe[1]);
        QList<QByteArray> lines = text.split('\n');
        lines.removeLast();
        const auto summary =
            QRegularExpression(
                QStringLiteral("^(\\d+) log lines dropped: standard error did not take them$"))
                .match(QString::fromUtf8(lines.takeLast()));
        QVERIFY(summary.hasMatch());
        const int dropped = summary.captured(1).toInt();
        QVERIFY(dropped > 0);
        QCOMPARE(int(lines.size()) + dropped, Lines);
        for (int i = 0; i < int(lines.size()); ++i)
            QVERIFY(lines[i].startsWith("line " + QByteArray::number(i).rightJustified(3, '0')));
    }

    // Out of descriptors, the port pauses and then accepts again: the connection that
    // waited meanwhile is served.
    void acceptAgainAfterDescriptorShortage()
    {
        Limits limits;
        limits.logConnections = true;
        Fixture f(limits);
        QVERIFY(f.start({projector(QStringLiteral("room-12"), QStringLiteral("/dev/a"))}));
        rlimit saved{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        // Every descriptor taken but one, which the client's socket gets.
        const int top = ::dup(0);
        QVERIFY(top >= 0);
        rlimit low = saved;
        low.rlim_cur = rlim_t(top + 1);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &low), 0);
        std::vector<int> fillers{top};
        for (int fd; (fd = ::dup(0)) >= 0;)
            fillers.push_back(fd);
        ::close(fillers.back());
        fillers.pop_back();
        auto client = std::make_unique<PjlinkClient>(f.port());
        (void)client->line(500); // the daemon's accept fails meanwhile
        for (int fd : fillers)
            ::close(fd);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &saved), 0);
        QVERIFY(client->line(50).isEmpty());
        f.clock.advance(Limits{}.acceptPause);
        QCOMPARE(client->line(), QByteArray("PJLINK 0\r"));
        QVERIFY2(f.log.filter(QStringLiteral("cannot accept")).size() == 1,
                 qPrintable(f.log.join(u'\n')));
        PjlinkClient next(f.port());
        QCOMPARE(next.line(), QByteArray("PJLINK 0\r"));
    }

    // A reload tries a lost line again, though its section did not change: a line that does
    // not come back by itself (a pseudo-terminal) is back once it can be.
    void reloadTriesLostLines()
    {
        Fixture f;
        const ProjectorConfig a = projector(QStringLiteral("room-12"), QStringLiteral("/dev/a"));
        QVERIFY(f.start({a}));
        FakeSerialControl *line = &f.line("/dev/a");
        PjlinkClient client(f.port());
        QCOMPARE(client.line(), QByteArray("PJLINK 0\r"));
        (void)line->setPortOpen(false);
        QCOMPARE(client.ask("%1POWR ?"), QByteArray("%1POWR=ERR4\r"));
        QVERIFY(f.start({a}));
        QCOMPARE(&f.line("/dev/a"), line);
        QVERIFY(line->PortOpen());
        client.send("%1POWR ?\r");
        QVERIFY(f.sent("/dev/a", 1));
        f.reply("/dev/a", "00\r");
        QCOMPARE(client.line(), QByteArray("%1POWR=1\r"));
    }
};

QTEST_GUILESS_MAIN(TestDaemon)
#include "test_daemon.moc"
