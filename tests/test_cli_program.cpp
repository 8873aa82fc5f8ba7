// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// vx62 itself against vx62-sim on pseudo-terminals: what goes on the line, what is printed,
// the exit status, many projectors at once, and usage errors that send nothing.

#include "ser2net_process.h"
#include "sim_process.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;
using vx62::test::Ser2net;
using vx62::test::SimProcess;

namespace {

// Default values are what runVx62 returns when vx62 does not end normally, so status -1 fails
// every status check.
struct Outcome
{
    int status = -1;
    QString out;
    QString err;
    qint64 ms = 0;
};

// Runs the built vx62 binary, whose path comes from VX62_CLI_PATH, and collects its exit code,
// both output streams and the wall time in ms, process start included.
Outcome runVx62(const QStringList &arguments)
{
    QProcess p;
    QElapsedTimer clock;
    clock.start();
    p.start(QStringLiteral(VX62_CLI_PATH), arguments);
    // Bounded: the longest reply watch in use here is 5 s.
    if (!p.waitForFinished(20000) || p.exitStatus() != QProcess::NormalExit) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError()), clock.elapsed()};
}

// The commands the simulator has logged so far; polls until `count` are there or time is up.
QStringList received(SimProcess &sim, int count)
{
    QStringList lines;
    QElapsedTimer clock;
    clock.start();
    // Each pass waits up to 50 ms for simulator output and then rereads the whole log, keeping the
    // "<-" lines as received commands; the loop runs at least once and ends at count or at
    // SimProcess::Bound.
    do {
        sim.process().waitForReadyRead(50);
        lines.clear();
        for (const QByteArray &line : sim.log().split('\n')) {
            if (line.contains("<-"))
                lines << QString::fromLatin1(line.trimmed());
        }
    } while (lines.size() < count && clock.elapsed() < SimProcess::Bound);
    return lines;
}

} // namespace

class TestCliProgram : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row gives the simulator's options, vx62's actions, the last command the simulator must
    // log, the printed text after the port, and the exit status; the rows pair 4 with a refusal
    // and 3 with no reply.
    void exchanges_data()
    {
        QTest::addColumn<QStringList>("simOptions");
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QString>("sent");    // as the simulator logs the last command
        QTest::addColumn<QString>("printed"); // after the port
        QTest::addColumn<int>("status");
        QTest::newRow("status") << QStringList{} << QStringList{"query-status"} << "CR0"
                                << "query-status\t 8 0 CR \t Stand by\n"
                                << 0;
        QTest::newRow("power on") << QStringList{} << QStringList{"power-on"} << "C00"
                                  << "power-on\t ACK CR \t\n"
                                  << 0;
        // PORT in the printed text is replaced by the device name; the countdown keeps the
        // simulated projector counting down when status is asked for.
        QTest::newRow("power on, then status")
            << QStringList{"--countdown", "60000"} << QStringList{"power-on", "query-status"}
            << "CR0"
            << "power-on\t ACK CR \t\nPORT\tquery-status\t 4 0 CR \t Count down\n"
            << 0;
        // The simulator in stand-by refuses the mute command.
        QTest::newRow("refused in stand-by")
            << QStringList{} << QStringList{"sound-mute-on"} << "C0B"
            << "sound-mute-on\t ? CR \trefused\n"
            << 4;
        QTest::newRow("pressure") << QStringList{"--pressure", "512"}
                                  << QStringList{"query-pressure"} << "CR PRESSURE"
                                  << "query-pressure\t 5 1 2 CR \t650 hPa\n"
                                  << 0;
        QTest::newRow("lamps") << QStringList{"--lamp-mode", "no2"} << QStringList{"query-lamps"}
                               << "CR7"
                               << "query-lamps\t 2 0 CR \t All OFF : 1 Lamp mode(No2 USE)\n"
                               << 0;
        // raw prints the received bytes in both the bytes column and the status column.
        QTest::newRow("raw query")
            << QStringList{} << QStringList{"raw", "CR9"} << "CR9"
            << "raw\t V X 6 2 - S I M   1 . 4 0 CR \t V X 6 2 - S I M   1 . 4 0 CR \n"
            << 0;
        QTest::newRow("raw unknown") << QStringList{} << QStringList{"raw", "hello"} << "hello"
                                     << "raw\t ? CR \trefused\n"
                                     << 4;
        // --timeout 300 keeps the wait short against a simulator that never answers.
        QTest::newRow("silent") << QStringList{"--silent"}
                                << QStringList{"--timeout", "300", "query-status"} << "CR0"
                                << "query-status\t X X X X\tno reply\n"
                                << 3;
        // The reply reaches vx62 in several pieces and is printed as one.
        QTest::newRow("reply in pieces")
            << QStringList{"--pieces"} << QStringList{"query-l-time"} << "CR3"
            << "query-l-time\t 0 0 0 0 0 CR \t 0 0 0 0 0 CR  Hour Use\n"
            << 0;
    }
    void exchanges()
    {
        QFETCH(QStringList, simOptions);
        QFETCH(QStringList, actions);
        QFETCH(QString, sent);
        QFETCH(QString, printed);
        QFETCH(int, status);
        // --log is added to every row so received() can read what the simulator got.
        SimProcess sim(simOptions + QStringList{"--log"});
        QVERIFY(!sim.device().isEmpty());
        const QString port = QString::fromLatin1(sim.device());
        const Outcome o = runVx62(QStringList{"--port", port} + actions);
        QCOMPARE(o.err, QString());
        // Replacing in a copy leaves printed unchanged for the line count further down.
        QCOMPARE(o.out, port + u'\t' + QString(printed).replace(QStringLiteral("PORT"), port));
        QCOMPARE(o.status, status);
        // One printed line per command, so this waits for that many logged commands and checks the
        // last one.
        const QStringList log = received(sim, int(printed.count(u'\n')));
        QVERIFY2(!log.isEmpty() && log.last().contains(sent), qPrintable(log.join(u'\n')));
    }

    // A projector that answers after the watch: its late status is dropped, not read as the
    // mute answer of the command after it.
    void lateReplyIsNotTheNextCommands()
    {
        // 700 ms is beyond query-status's 500 ms watch, so its reply always arrives late.
        SimProcess sim({"--delay", "700", "--log"});
        QVERIFY(!sim.device().isEmpty());
        const QString port = QString::fromLatin1(sim.device());
        const Outcome o = runVx62({"--port", port, "query-status", "query-mute"});
        QCOMPARE(o.out, port + QStringLiteral("\tquery-status\t X X X X\tno reply\n") + port +
                            QStringLiteral("\tquery-mute\t F F CR \t Stand by\n"));
        QCOMPARE(o.status, 3);
        // Between them, the sync query that brought the line back in step.
        const QStringList log = received(sim, 3);
        // Exactly three commands: the sync query between the two steps, and no repeat of either.
        QCOMPARE(log.size(), 3);
        QVERIFY2(log[0].contains(u"CR0"_s) && log[1].contains(u"CR6"_s) &&
                     log[2].contains(u"CRA"_s),
                 qPrintable(log.join(u'\n')));
    }

    // Noise is no reply: bytes without a carriage return, and a stream that garbles every
    // reply, are never reported as a projector's answer.
    void noiseIsNoReply()
    {
        SimProcess garbage({"--garbage"});
        const QString port = QString::fromLatin1(garbage.device());
        const Outcome o = runVx62({"--port", port, "query-status"});
        QCOMPARE(o.status, 3);
        // Some bytes must be shown, yet the step still ends as no reply; "X X X X" is printed when
        // nothing at all came, so it must be absent.
        const QRegularExpression partial(u"^"_s + QRegularExpression::escape(port) +
                                         u"\tquery-status\t [^\t]+\tno reply\n$"_s);
        QVERIFY2(partial.match(o.out).hasMatch(), qPrintable(o.out));
        QVERIFY(!o.out.contains(u"X X X X"_s));
    }
    void streamIsNoAnswer()
    {
        // More than the line carries: there is always noise in front of a reply.
        SimProcess stream({"--stream", "5000"});
        const QString port = QString::fromLatin1(stream.device());
        const Outcome o = runVx62({"--port", port, "query-status", "power-on", "query-mute"});
        // Either of two statuses may come, depending on where the noise falls in each reply.
        QVERIFY2(o.status == 3 || o.status == 5, qPrintable(o.out));
        const QStringList lines = o.out.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        // Only the projector's own reply may count: a query's whole and alone, an ACK also
        // after noise; noise itself never does.
        const QStringList truths = {u"\t 8 0 CR \t Stand by"_s, u" ACK CR \t"_s,
                                    u"\t F F CR \t Stand by"_s};
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QString &line = lines[i];
            QVERIFY2(line.endsWith(u"\tgarbled reply"_s) || line.endsWith(u"\tno reply"_s) ||
                         line.endsWith(truths[i]),
                     qPrintable(line));
        }
    }

    void json()
    {
        SimProcess sim({});
        const QString port = QString::fromLatin1(sim.device());
        const Outcome o = runVx62({"--json", "--port", port, "query-status"});
        QCOMPARE(o.status, 0);
        const QJsonObject line = QJsonDocument::fromJson(o.out.toUtf8()).object();
        QCOMPARE(line.value("port").toString(), port);
        QCOMPARE(line.value("reply").toString(), QStringLiteral("38300d"));
        QCOMPARE(line.value("status").toString(), QStringLiteral(" Stand by"));
    }

    // Side by side: ten projectors that each take 300 ms cost about one exchange, not ten.
    void tenProjectorsAtOnce()
    {
        std::vector<std::unique_ptr<SimProcess>> sims;
        QStringList arguments, ports;
        // Each simulator answers 300 ms late; every port is given to the same vx62 run below.
        for (int i = 0; i < 10; ++i) {
            sims.push_back(std::make_unique<SimProcess>(QStringList{"--delay", "300"}));
            QVERIFY(!sims.back()->device().isEmpty());
            ports << QString::fromLatin1(sims.back()->device());
            arguments << "--port" << ports.last();
        }
        // One port alone is timed first, as the yardstick for the ten.
        const Outcome one = runVx62({"--port", ports.first(), "query-status"});
        QCOMPARE(one.status, 0);
        QVERIFY(one.ms >= 300);

        const Outcome all = runVx62(arguments + QStringList{"query-status"});
        QCOMPARE(all.status, 0);
        QStringList expected;
        for (const QString &port : ports)
            expected << port + QStringLiteral("\tquery-status\t 8 0 CR \t Stand by");
        // The ten lines come out in the order the ports were given.
        QCOMPARE(all.out, expected.join(u'\n') + u'\n');
        // Ten exchanges in turn would take about ten times one; under twice shows they ran side by
        // side.
        QVERIFY2(all.ms < 2 * one.ms,
                 qPrintable(QStringLiteral("ten took %1 ms, one %2 ms").arg(all.ms).arg(one.ms)));
    }

    void missingPortAmongGoodOnes()
    {
        SimProcess first({}), last({});
        const QString a = QString::fromLatin1(first.device()),
                      c = QString::fromLatin1(last.device());
        // A path expected not to exist, between two working ports.
        const QString missing = QStringLiteral("/dev/vx62-no-such-port");
        const Outcome o = runVx62({"--port", a, "--port", missing, "--port", c, "query-status"});
        // Status 1 comes with the missing port, while both good ports are still answered and
        // printed in order.
        QCOMPARE(o.status, 1);
        QCOMPARE(o.out, a + QStringLiteral("\tquery-status\t 8 0 CR \t Stand by\n") + c +
                            QStringLiteral("\tquery-status\t 8 0 CR \t Stand by\n"));
        QVERIFY2(o.err.contains(missing), qPrintable(o.err));
    }

    void usageSendsNothing_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        QTest::newRow("unknown action") << QStringList{"power-on", "powr-off"}
                                        << "unknown action \"powr-off\"; closest: power-off";
        QTest::newRow("bad option")
            << QStringList{"--bogus", "power-on"} << "unknown option --bogus";
        QTest::newRow("bad speed") << QStringList{"--speed", "4800", "power-on"} << "--speed";
        QTest::newRow("bad timeout") << QStringList{"--timeout", "-5", "power-on"} << "--timeout";
        QTest::newRow("no action") << QStringList{} << "no action";
        QTest::newRow("bad URL") << QStringList{"--port", "tcp://room-12", "power-on"}
                                 << "--port \"tcp://room-12\"";
    }
    void usageSendsNothing()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        SimProcess sim({"--log"});
        const QString port = QString::fromLatin1(sim.device());
        const Outcome o = runVx62(QStringList{"--port", port} + arguments);
        // Every usage error exits with 2 and prints nothing on standard output.
        QCOMPARE(o.status, 2);
        QCOMPARE(o.out, QString());
        QVERIFY2(o.err.contains(error), qPrintable(o.err));
        // The first command the projector ever hears is the one sent after.
        QCOMPARE(runVx62({"--port", port, "query-mute"}).status, 0);
        const QStringList log = received(sim, 1);
        QCOMPARE(log.size(), 1);
        QVERIFY2(log.first().contains("CRA"), qPrintable(log.first()));
    }

    // Through a real serial server: Telnet with the COM-PORT-OPTION, then raw TCP.
    void throughSer2net_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::newRow("rfc2217") << "rfc2217";
        QTest::newRow("tcp") << "tcp";
    }
    void throughSer2net()
    {
        QFETCH(QString, scheme);
        SimProcess sim({"--log"});
        QVERIFY(!sim.device().isEmpty());
        // The server fronts the simulator's device and gives a URL for each scheme.
        Ser2net server(QString::fromLatin1(sim.device()));
        const QString url = server.url(scheme);
        const Outcome o = runVx62({"--port", url, "power-on", "query-status"});
        // The server's own output is added to the failure message.
        QVERIFY2(o.err.isEmpty(), qPrintable(o.err + QString::fromLatin1(server.output())));
        QCOMPARE(o.out, url + QStringLiteral("\tpower-on\t ACK CR \t\n") + url +
                            QStringLiteral("\tquery-status\t 4 0 CR \t Count down\n"));
        QCOMPARE(o.status, 0);
        // Both commands reached the simulator through the server, power-on first.
        const QStringList log = received(sim, 2);
        QCOMPARE(log.size(), 2);
        QVERIFY2(log.first().contains("C00"), qPrintable(log.first()));
    }

    void helpListVersion()
    {
        const Outcome help = runVx62({"--help"});
        QCOMPARE(help.status, 0);
        QVERIFY(help.out.contains(QStringLiteral("--port DEVICE_OR_URL")));
        const Outcome list = runVx62({"--list"});
        QCOMPARE(list.status, 0);
        // The list starts with power-on and power-off and has one name, tab and code per line.
        QVERIFY(list.out.startsWith(QStringLiteral("power-on\tC00\npower-off\tC02\n")));
        QVERIFY(list.out.contains(QStringLiteral("\nvol+\tC09\n")));
        QVERIFY(list.out.contains(QStringLiteral("\nquery-pressure\tCR PRESSURE\n")));
    }
};

QTEST_GUILESS_MAIN(TestCliProgram)
#include "test_cli_program.moc"
