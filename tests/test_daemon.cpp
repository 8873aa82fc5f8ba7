// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// vx62d's projectors in this process: real PJLink sockets on 127.0.0.1, in-memory lines that
// the test answers as the projector, and virtual time for every timer (idle close, the
// answer bound, the delay after a failed authentication).

#include "daemon/daemon.h"
#include "engine/serial/fake_serial_control.h"
#include "pjlink_client.h"

#include <QTest>

#include <map>
#include <set>

using namespace vx62;
using namespace vx62::daemon;
using vx62::test::PjlinkClient;

namespace {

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
        QVERIFY(f.logged(QStringLiteral("room-12: 127.0.0.1:")));
        QCOMPARE(client.ask("%1CLSS ?"), QByteArray("%1CLSS=1\r"));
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
        f.clock.advance(Millis(20'000));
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
};

QTEST_GUILESS_MAIN(TestDaemon)
#include "test_daemon.moc"
