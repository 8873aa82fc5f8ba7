// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// vx62d as a program, on vx62-sim lines, with PJLink clients on 127.0.0.1: the command line,
// end-to-end commands, authentication, two projectors, a line lost and back, many clients
// on one line, and the signals.

#include "daemon_process.h"
#include "pjlink_client.h"
#include "sim_process.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <memory>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using vx62::test::DaemonProcess;
using vx62::test::freePort;
using vx62::test::LoggedSim;
using vx62::test::PjlinkClient;
using vx62::test::section;

namespace {

// Runs vx62d to its end; standard output and error, and the exit status.
struct Ran
{
    int status = -1;
    QString out, err;
};

Ran run(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral(VX62D_PATH), arguments);
    Ran ran;
    if (!process.waitForFinished(10000))
        return ran;
    ran.status = process.exitCode();
    ran.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    ran.err = QString::fromLocal8Bit(process.readAllStandardError());
    return ran;
}

} // namespace

class TestDaemonProgram : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void checkConfig_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::newRow("good") << QByteArray("[room-12]\ndevice = /dev/ttyUSB0\npassword = pw\n"
                                            "[room-14]\ndevice = tcp://10.0.0.4:4001\n"
                                            "listen = [::1]:4353\nspeed = 9600\n")
                              << 0
                              << "room-12: /dev/ttyUSB0 at 19200 baud, PJLink on 0.0.0.0:4352, "
                                 "password set, name \"room-12\"\n"
                                 "room-14: tcp://10.0.0.4:4001 at 9600 baud, PJLink on "
                                 "[::1]:4353, no password, name \"room-14\"\n"
                              << QString();
        QTest::newRow("bad") << QByteArray("[room-12]\ndevice = /dev/ttyUSB0\nlisten = :99999\n")
                             << 2 << QString()
                             << "vx62d: CONF:3: [room-12]: listen: \"\" is not an IP address\n";
        QTest::newRow("no projector") << QByteArray("# nothing yet\n") << 2 << QString()
                                      << "vx62d: CONF: no projector (one section per projector, "
                                         "such as [room-12] with device = /dev/ttyUSB0)\n";
    }

    void checkConfig()
    {
        QFETCH(QByteArray, config);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("vx62d.conf"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(config);
        f.close();
        QVERIFY(::chmod(QFile::encodeName(file).constData(), 0600) == 0);
        const Ran ran = run({QStringLiteral("--check-config"), QStringLiteral("--config"), file});
        QCOMPARE(ran.status, status);
        QCOMPARE(ran.out, out);
        QCOMPARE(ran.err, QString(err).replace(QStringLiteral("CONF"), file));
        QVERIFY(!ran.out.contains(QStringLiteral("pw")));
    }

    void options()
    {
        QCOMPARE(run({QStringLiteral("--version")}).out, QStringLiteral("vx62d 1.40\n"));
        QVERIFY(run({QStringLiteral("--help")}).out.contains(QStringLiteral("--check-config")));
        QVERIFY(run({QStringLiteral("--help")}).out.contains(QStringLiteral("--verbose")));
        const Ran bad = run({QStringLiteral("--bogus")});
        QCOMPARE(bad.status, 2);
        QVERIFY(bad.err.startsWith(QStringLiteral("vx62d: ")));
        const Ran missing = run({QStringLiteral("--config"), QStringLiteral("/nonexistent.conf")});
        QCOMPARE(missing.status, 2);
        QVERIFY(missing.err.startsWith(QStringLiteral("vx62d: /nonexistent.conf: cannot read")));
    }

    // Power on and off through PJLink, against the simulator's power states over time.
    void powerSequence()
    {
        LoggedSim sim({QStringLiteral("--countdown"), QStringLiteral("3000"),
                       QStringLiteral("--cooldown"), QStringLiteral("3000")});
        QVERIFY(!sim.device().isEmpty());
        const quint16 port = freePort();
        DaemonProcess daemon(section("room-12", sim.device(), port));
        QVERIFY(daemon.logged(QStringLiteral("room-12: line open")));
        PjlinkClient client(port);
        QCOMPARE(client.line(), QByteArray("PJLINK 0\r"));
        QCOMPARE(client.ask("%1POWR ?"), QByteArray("%1POWR=0\r"));
        QCOMPARE(client.ask("%1POWR 1"), QByteArray("%1POWR=OK\r"));
        QCOMPARE(client.ask("%1POWR ?"), QByteArray("%1POWR=3\r"));
        QCOMPARE(client.ask("%1INPT 11"), QByteArray("%1INPT=ERR3\r"));
        QVERIFY(QTest::qWaitFor([&] { return client.ask("%1POWR ?") == "%1POWR=1\r"; }, 10000));
        QCOMPARE(client.ask("%1POWR 0"), QByteArray("%1POWR=OK\r"));
        QCOMPARE(client.ask("%1POWR ?"), QByteArray("%1POWR=2\r"));
        QVERIFY(QTest::qWaitFor([&] { return client.ask("%1POWR ?") == "%1POWR=0\r"; }, 10000));
        QVERIFY(sim.received(QStringLiteral("C00<CR>")));
        QVERIFY(sim.received(QStringLiteral("C02<CR>")));
    }

    void authentication()
    {
        LoggedSim sim({});
        const quint16 port = freePort();
        DaemonProcess daemon(section("room-12", sim.device(), port, "password = a secret\n"));
        QVERIFY(daemon.logged(QStringLiteral("room-12: line open")));

        PjlinkClient good(port);
        const QByteArray greeting = good.line();
        QVERIFY2(QRegularExpression(QStringLiteral("^PJLINK 1 [0-9a-f]{8}\r$"))
                     .match(QString::fromLatin1(greeting))
                     .hasMatch(),
                 greeting.constData());
        QCOMPARE(good.ask(PjlinkClient::digest(greeting, "a secret") + "%1POWR ?"),
                 QByteArray("%1POWR=0\r"));

        PjlinkClient bad(port);
        const QByteArray other = bad.line();
        QVERIFY(other != greeting);
        QCOMPARE(bad.ask(PjlinkClient::digest(other, "a guess") + "%1POWR ?"),
                 QByteArray("PJLINK ERRA\r"));
        QVERIFY(bad.closed());
        QVERIFY(daemon.logged(QStringLiteral("room-12: 127.0.0.1:")));
        QVERIFY(daemon.logged(QStringLiteral("authentication failure")));
        QVERIFY(!daemon.log().contains(QStringLiteral("secret")));
        // Only the good client's query reached the line.
        QCOMPARE(sim.log().count(QStringLiteral("<- ")), 1);
    }

    // Two projectors in one daemon; one line goes away and comes back (a new simulator
    // behind the same name) while the other carries on.
    void twoProjectorsOneLineLost()
    {
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("projector-a"));
        auto simA = std::make_unique<LoggedSim>(QStringList{});
        LoggedSim simB({});
        QVERIFY(QFile::link(simA->device(), link));
        const auto [portA, portB] = vx62::test::freePorts();
        DaemonProcess daemon(section("a", link, portA) + section("b", simB.device(), portB));
        QVERIFY(daemon.logged(QStringLiteral("line open"), 2));
        PjlinkClient a(portA), b(portB);
        QCOMPARE(a.line(), QByteArray("PJLINK 0\r"));
        QCOMPARE(b.line(), QByteArray("PJLINK 0\r"));
        QCOMPARE(a.ask("%1POWR ?"), QByteArray("%1POWR=0\r"));

        simA.reset();
        QVERIFY(daemon.logged(QStringLiteral("a: COM1 (") + link + QStringLiteral(") lost")));
        QCOMPARE(a.ask("%1POWR ?"), QByteArray("%1POWR=ERR4\r"));
        QCOMPARE(a.ask("%1INF2 ?"), QByteArray("%1INF2=VX62\r"));
        QCOMPARE(b.ask("%1POWR 1"), QByteArray("%1POWR=OK\r"));
        QCOMPARE(b.ask("%1POWR ?"), QByteArray("%1POWR=3\r"));

        LoggedSim again({});
        QVERIFY(QFile::remove(link));
        QVERIFY(QFile::link(again.device(), link));
        QVERIFY(daemon.logged(QStringLiteral(") is back")));
        QCOMPARE(a.ask("%1POWR ?"), QByteArray("%1POWR=0\r"));
        QVERIFY(!daemon.log().contains(QStringLiteral("b: COM1")));
    }

    // Ten clients poll POWR ? every 100 ms while another switches the input: the line sees
    // whole commands one at a time, and every client gets answers to its own commands only.
    void manyClientsOneLine()
    {
        LoggedSim sim({QStringLiteral("--countdown"), QStringLiteral("100")});
        const quint16 port = freePort();
        DaemonProcess daemon(section("room-12", sim.device(), port));
        QVERIFY(daemon.logged(QStringLiteral("room-12: line open")));
        PjlinkClient switcher(port);
        QCOMPARE(switcher.line(), QByteArray("PJLINK 0\r"));
        QCOMPARE(switcher.ask("%1POWR 1"), QByteArray("%1POWR=OK\r"));
        QVERIFY(QTest::qWaitFor([&] { return switcher.ask("%1POWR ?") == "%1POWR=1\r"; }, 5000));

        std::vector<std::unique_ptr<PjlinkClient>> pollers;
        for (int i = 0; i < 10; ++i) {
            pollers.push_back(std::make_unique<PjlinkClient>(port));
            QCOMPARE(pollers.back()->line(), QByteArray("PJLINK 0\r"));
        }
        std::vector<int> answers(pollers.size(), 0);
        std::vector<bool> waiting(pollers.size(), false);
        QByteArray wrong;
        int switches = 0;
        bool switchWaiting = false;
        const QByteArray inputs[] = {"%1INPT 11", "%1INPT 12"};
        QElapsedTimer elapsed;
        elapsed.start();
        qint64 nextPoll = 0;
        // Ten rounds of polls and five switches at least; the bound is only reached when
        // something is wrong.
        const auto done = [&] {
            return *std::min_element(answers.begin(), answers.end()) >= 10 && switches >= 5;
        };
        while (!done() && elapsed.elapsed() < 30000) {
            if (elapsed.elapsed() >= nextPoll) {
                nextPoll += 100;
                for (std::size_t i = 0; i < pollers.size(); ++i) {
                    if (!waiting[i]) {
                        pollers[i]->send("%1POWR ?\r");
                        waiting[i] = true;
                    }
                }
            }
            if (!switchWaiting) {
                switcher.send(inputs[switches % 2] + '\r');
                switchWaiting = true;
            }
            QTest::qWait(5);
            for (std::size_t i = 0; i < pollers.size(); ++i) {
                if (!waiting[i])
                    continue;
                const QByteArray line = pollers[i]->line(0);
                if (line.isEmpty())
                    continue;
                if (line != "%1POWR=1\r")
                    wrong += line;
                ++answers[i];
                waiting[i] = false;
            }
            if (switchWaiting) {
                const QByteArray line = switcher.line(0);
                if (!line.isEmpty()) {
                    if (line != "%1INPT=OK\r")
                        wrong += line;
                    ++switches;
                    switchWaiting = false;
                }
            }
        }
        QVERIFY2(wrong.isEmpty(), wrong.constData());
        QVERIFY(done());

        // Every command on the line came whole, one after the other (the watcher's reads, CR6
        // among them, included).
        const QStringList received = sim.log().split(u'\n').filter(QStringLiteral("<- "));
        QVERIFY(received.size() > 20);
        const QRegularExpression whole(QStringLiteral("<- (CR0|CR1|C0[57]|C5[01]|C54|C3[34]|CRA|"
                                                      "CR[3679]|C[0-9A-F]{2})<CR>$"));
        for (const QString &line : received)
            QVERIFY2(whole.match(line).hasMatch(), qPrintable(line));
    }

    // A projector whose every reply comes after the watch (1700 ms late): each command gets
    // ERR4, never the reply of the one before it, whoever sent that.
    void lateRepliesGoToNoOtherCommand_data()
    {
        QTest::addColumn<QByteArray>("first");  // the first client's commands
        QTest::addColumn<QByteArray>("second"); // another client's, 100 ms later
        QTest::addColumn<QList<QByteArray>>("firstGets");
        QTest::addColumn<QList<QByteArray>>("secondGets");
        QTest::newRow("status, then identity")
            << QByteArray("%1POWR ?\r%1INFO ?\r") << QByteArray()
            << QList<QByteArray>{"%1POWR=ERR4\r", "%1INFO=ERR4\r"} << QList<QByteArray>{};
        QTest::newRow("two clients")
            << QByteArray("%1POWR ?\r") << QByteArray("%1INFO ?\r")
            << QList<QByteArray>{"%1POWR=ERR4\r"} << QList<QByteArray>{"%1INFO=ERR4\r"};
        // In stand-by power-off is acknowledged and the mute refused: the ACK is not the mute's.
        QTest::newRow("stand-by: power-off, then a mute")
            << QByteArray("%1POWR 0\r%1AVMT 11\r") << QByteArray()
            << QList<QByteArray>{"%1POWR=ERR4\r", "%1AVMT=ERR4\r"} << QList<QByteArray>{};
    }
    void lateRepliesGoToNoOtherCommand()
    {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QFETCH(QList<QByteArray>, firstGets);
        QFETCH(QList<QByteArray>, secondGets);
        LoggedSim sim({QStringLiteral("--delay"), QStringLiteral("1700")});
        QVERIFY(!sim.device().isEmpty());
        const quint16 port = freePort();
        DaemonProcess daemon(section("room-12", sim.device(), port));
        QVERIFY(daemon.logged(QStringLiteral("room-12: line open")));
        PjlinkClient one(port), other(port);
        QCOMPARE(one.line(), QByteArray("PJLINK 0\r"));
        QCOMPARE(other.line(), QByteArray("PJLINK 0\r"));
        one.send(first);
        if (!second.isEmpty()) {
            QTest::qWait(100);
            other.send(second);
        }
        for (const QByteArray &expected : firstGets)
            QCOMPARE(one.line(), expected);
        for (const QByteArray &expected : secondGets)
            QCOMPARE(other.line(), expected);
        // The line was brought back in step between them.
        QVERIFY2(sim.received(QStringLiteral("CR6<CR>")), qPrintable(sim.log()));
    }

    // Hundreds of connections at once: the first 256 are served, the rest closed at once, and
    // once they go the projector serves a new client as before.
    void connectionFlood()
    {
        LoggedSim sim({});
        const quint16 port = freePort();
        DaemonProcess daemon(section("room-12", sim.device(), port));
        QVERIFY(daemon.logged(QStringLiteral("room-12: line open")));
        // From ten addresses, each under its share.
        std::vector<std::unique_ptr<QTcpSocket>> flood;
        for (int i = 0; i < 600; ++i) {
            flood.push_back(std::make_unique<QTcpSocket>());
            flood.back()->bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(2 + i % 10)));
            flood.back()->connectToHost(QStringLiteral("127.0.0.1"), port);
        }
        // Connections beyond the kernel's accept queue wait there until their handshake is
        // retried; the ones the daemon took are served or closed at once.
        int greeted = 0, closed = 0;
        QVERIFY(QTest::qWaitFor(
            [&] {
                greeted = closed = 0;
                for (const auto &socket : flood) {
                    greeted += socket->bytesAvailable() > 0;
                    closed += socket->bytesAvailable() == 0 &&
                              socket->state() == QAbstractSocket::UnconnectedState;
                }
                return greeted == 256 && closed >= 100;
            },
            20000));
        QVERIFY(daemon.logged(QStringLiteral("room-12: connection limit reached")));
        QCOMPARE(daemon.log().count(QStringLiteral("connection limit reached")), 1);
        // Connections are routine: logged only with --verbose.
        QCOMPARE(daemon.log().count(QStringLiteral(": connected")), 0);
        flood.clear();
        QVERIFY(QTest::qWaitFor(
            [&] {
                PjlinkClient client(port);
                return client.line(1000) == "PJLINK 0\r" && client.ask("%1POWR ?") == "%1POWR=0\r";
            },
            10000));
    }

    // SIGHUP re-reads the file: an unchanged projector keeps its clients, a changed one starts
    // afresh, and a bad file leaves everything as it was. SIGTERM then ends with status 0.
    void hangUpAndTerminate()
    {
        LoggedSim simA({}), simB({});
        const auto [portA, portB] = vx62::test::freePorts();
        const QByteArray a = section("a", simA.device(), portA);
        DaemonProcess daemon(a + section("b", simB.device(), portB));
        QVERIFY(daemon.logged(QStringLiteral("line open"), 2));
        PjlinkClient clientA(portA), clientB(portB);
        QCOMPARE(clientA.line(), QByteArray("PJLINK 0\r"));
        QCOMPARE(clientB.line(), QByteArray("PJLINK 0\r"));

        daemon.write(a + section("b", simB.device(), portB, "name = Room B\n"));
        daemon.signal(SIGHUP);
        QVERIFY(clientB.closed());
        QVERIFY(daemon.logged(QStringLiteral("line open"), 3));
        QCOMPARE(clientA.ask("%1POWR ?"), QByteArray("%1POWR=0\r"));
        PjlinkClient newB(portB);
        QCOMPARE(newB.line(), QByteArray("PJLINK 0\r"));
        QCOMPARE(newB.ask("%1NAME ?"), QByteArray("%1NAME=Room B\r"));

        daemon.write("[broken\n");
        daemon.signal(SIGHUP);
        QVERIFY(daemon.logged(QStringLiteral("reload refused")));
        QCOMPARE(newB.ask("%1NAME ?"), QByteArray("%1NAME=Room B\r"));
        QCOMPARE(clientA.ask("%1CLSS ?"), QByteArray("%1CLSS=1\r"));

        daemon.signal(SIGTERM);
        QVERIFY(daemon.process().waitForFinished(5000));
        QCOMPARE(daemon.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(daemon.process().exitCode(), 0);
        QVERIFY(clientA.closed());
    }

    // Shell scripts talk PJLink as `printf '%1POWR ?\r' | nc -N HOST 4352`: the sending side
    // ends after the command, and the answer still comes.
    void halfClosedClients()
    {
        LoggedSim sim({});
        const quint16 port = freePort();
        DaemonProcess daemon(section("room-12", sim.device(), port));
        QVERIFY(daemon.logged(QStringLiteral("room-12: line open")));
        for (int i = 0; i < 10; ++i) {
            PjlinkClient client(port);
            QCOMPARE(client.line(), QByteArray("PJLINK 0\r"));
            client.send("%1POWR ?\r");
            client.socket().flush();
            QCOMPARE(::shutdown(int(client.socket().socketDescriptor()), SHUT_WR), 0);
            QCOMPARE(client.line(), QByteArray("%1POWR=0\r"));
            QVERIFY(client.closed());
        }
    }

    // Standard error on a pipe that nobody reads: the daemon goes on serving, and the lines
    // wait for the pipe (within the log's pace, which says what it left out).
    void logThatNobodyReads()
    {
        LoggedSim sim({});
        const quint16 port = freePort();
        int pipe[2];
        QCOMPARE(::pipe2(pipe, O_CLOEXEC), 0);
        QCOMPARE(::fcntl(pipe[0], F_SETFL, O_NONBLOCK), 0); // the test's end only
        // The smallest pipe: a few dozen lines fill it.
        QVERIFY(::fcntl(pipe[1], F_SETPIPE_SZ, 4096) >= 0);
        const int logEnd = pipe[1];
        DaemonProcess daemon(section("room-12", sim.device(), port), {},
                             [logEnd] { ::dup2(logEnd, STDERR_FILENO); });
        QVERIFY(daemon.process().waitForStarted(5000));
        ::close(pipe[1]);
        const auto readLog = [&] {
            QByteArray text;
            char chunk[4096];
            for (ssize_t n; (n = ::read(pipe[0], chunk, sizeof chunk)) > 0;)
                text.append(chunk, n);
            return text;
        };
        QByteArray log;
        QVERIFY(QTest::qWaitFor(
            [&] {
                log += readLog();
                return log.contains("room-12: line open");
            },
            10000));
        // From here on nobody reads.
        for (int i = 0; i < 60; ++i) {
            PjlinkClient client(port);
            QCOMPARE(client.line(), QByteArray("PJLINK 0\r"));
            QCOMPARE(client.ask("%1POWR ?"), QByteArray("%1POWR=0\r"));
            for (int j = 0; j < 3; ++j)
                QCOMPARE(client.ask("%1POWR 7"), QByteArray("%1POWR=ERR2\r"));
        }
        QVERIFY(QTest::qWaitFor(
            [&] {
                log += readLog();
                return log.contains("log lines left out") && log.endsWith('\n');
            },
            10000));
        ::close(pipe[0]);
    }

    // A hard limit of descriptors below what the limits need: the daemon says so and lowers
    // them, a flood of connections is refused in part, and the port serves once it goes.
    void lowDescriptorLimit()
    {
        LoggedSim sim({});
        const quint16 port = freePort();
        DaemonProcess daemon(section("room-12", sim.device(), port), {}, [] {
            const rlimit files{64, 64};
            ::setrlimit(RLIMIT_NOFILE, &files);
        });
        QVERIFY(daemon.logged(QStringLiteral("room-12: line open")));
        std::vector<std::unique_ptr<QTcpSocket>> flood;
        for (int i = 0; i < 100; ++i) {
            flood.push_back(std::make_unique<QTcpSocket>());
            flood.back()->connectToHost(QStringLiteral("127.0.0.1"), port);
        }
        int greeted = 0;
        QVERIFY(QTest::qWaitFor(
            [&] {
                greeted = 0;
                int closed = 0;
                for (const auto &socket : flood) {
                    greeted += socket->bytesAvailable() > 0;
                    closed += socket->bytesAvailable() == 0 &&
                              socket->state() == QAbstractSocket::UnconnectedState;
                }
                return greeted > 0 && greeted + closed == int(flood.size());
            },
            20000));
        QVERIFY(greeted < 64);
        flood.clear();
        QVERIFY(QTest::qWaitFor(
            [&] {
                PjlinkClient client(port);
                return client.line(1000) == "PJLINK 0\r" && client.ask("%1POWR ?") == "%1POWR=0\r";
            },
            10000));
        QVERIFY(daemon.logged(QStringLiteral("only 64 descriptors may be open")));
    }

    // A line named by its pseudo-terminal is not tried again by itself once lost (its number
    // goes to the next terminal opened); a reload with the file unchanged tries it again.
    void hangUpBringsBackAPseudoTerminal()
    {
        auto first = std::make_unique<LoggedSim>(QStringList{});
        const QString device = first->device();
        QVERIFY(device.startsWith(QStringLiteral("/dev/pts/")));
        const quint16 port = freePort();
        DaemonProcess daemon(section("room-12", device, port));
        QVERIFY(daemon.logged(QStringLiteral("room-12: line open")));
        PjlinkClient client(port);
        QCOMPARE(client.line(), QByteArray("PJLINK 0\r"));
        first.reset();
        QVERIFY(daemon.logged(QStringLiteral(") lost")));
        QCOMPARE(client.ask("%1POWR ?"), QByteArray("%1POWR=ERR4\r"));

        // The number is free again: the next terminals opened take the lowest free numbers.
        std::vector<std::unique_ptr<LoggedSim>> sims;
        while (sims.size() < 8 && (sims.empty() || sims.back()->device() != device))
            sims.push_back(std::make_unique<LoggedSim>(QStringList{}));
        if (sims.back()->device() != device)
            QSKIP("another program took the pseudo-terminal's number meanwhile");
        QCOMPARE(client.ask("%1POWR ?"), QByteArray("%1POWR=ERR4\r"));

        daemon.signal(SIGHUP);
        QVERIFY(daemon.logged(QStringLiteral("room-12: line open"), 2));
        QCOMPARE(client.ask("%1POWR ?"), QByteArray("%1POWR=0\r"));
        QVERIFY(sims.back()->log().contains(QStringLiteral("<- CR0")));
    }
};

QTEST_GUILESS_MAIN(TestDaemonProgram)
#include "test_daemon_program.moc"
