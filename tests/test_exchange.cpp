// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The exchange of one command and its reply, on an in-memory line in virtual time: framing,
// order, the watch, the reading of replies, and what a doubtful line costs the next command.

#include "engine/exchange.h"
#include "engine/serial/fake_serial_control.h"

#include <QTest>

#include <deque>
#include <map>
#include <utility>
#include <vector>

using namespace vx62;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(vx62::ReplyKind)

namespace {

// An open fake line with an exchange on it; every result lands in `results`.
struct Bench
{
    ManualClock clock;
    FakeSerialControl line;
    Exchange exchange{line, clock};
    std::vector<ExchangeResult> results;

    Bench() { QVERIFY(line.setPortOpen(true).isOk()); }
    void send(const char *code, Millis watch = 500ms)
    {
        exchange.send(QString::fromLatin1(code), watch,
                      [this](const ExchangeResult &r) { results.push_back(r); });
    }
    // Bytes from the projector, and the receive event that follows them.
    void reply(const QByteArray &bytes)
    {
        line.receive(bytes);
        QCoreApplication::processEvents();
    }
};

// A projector at the far end of a bench that answers every line in order, each reply `delay`
// after its command and never before the one in front of it has gone, as vx62-sim does.
struct SlowProjector
{
    SlowProjector(Bench &bench, Millis late) : b(bench), delay(late) {}

    Bench &b;
    Millis delay;
    qsizetype heard = 0;
    std::deque<std::pair<Millis, QByteArray>> due;

    static QByteArray answer(const QString &line)
    {
        static const std::map<QString, QByteArray> queries = {
            {"CR0", "80"}, {"CR1", "1"},           {"CR3", "00012"},
            {"CR4", "11"}, {"CR6", " 35.5  41.0"}, {"CR9", "VX62-SIM 1.40"},
            {"CRA", "FF"}, {"CR7", "00"},
        };
        if (const auto it = queries.find(line); it != queries.end())
            return it->second;
        // In stand-by only power-on and power-off are accepted.
        if (line == u"C00" || line == u"C01" || line == u"C02")
            return "\x06";
        return "\x15";
    }
    // Virtual time moves on by `by`, in steps of 10 ms: what was written is heard, what is due
    // is sent.
    void run(Millis by)
    {
        for (Millis t{0}; t < by; t += 10ms) {
            for (; heard < b.line.outputs.size(); ++heard) {
                const QString line = b.line.outputs[heard].chopped(1);
                const Millis at =
                    std::max(b.clock.now() + delay, due.empty() ? Millis{0} : due.back().first);
                due.emplace_back(at, answer(line) + '\r');
            }
            while (!due.empty() && due.front().first <= b.clock.now()) {
                b.reply(due.front().second);
                due.pop_front();
            }
            b.clock.advance(10ms);
        }
    }
};

} // namespace

class TestExchange : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void classify_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QByteArray>("line"); // before the carriage return
        QTest::addColumn<ReplyKind>("kind");
        const auto row = [](const char *name, const char *code, const QByteArray &line,
                            ReplyKind kind) {
            QTest::newRow(name) << QString::fromLatin1(code) << line << kind;
        };
        row("operation accepted", "C00", "\x06", ReplyKind::Ack);
        row("operation refused", "C0B", "\x15", ReplyKind::Nak);
        row("refusal after a stray byte", "C0B", "\xfe\x15", ReplyKind::Nak);
        row("acceptance after noise", "C8F", "a?\x06", ReplyKind::Ack);
        row("operation answered with text", "C00", "80", ReplyKind::Garbled);
        row("operation, bare carriage return", "C00", "", ReplyKind::Garbled);
        row("operation, NAK not last", "C00", "\x15x", ReplyKind::Garbled);
        row("power state", "CR0", "80", ReplyKind::Answer);
        row("power state, one character", "CR0", "8", ReplyKind::Garbled);
        row("power state after noise", "CR0", "x80", ReplyKind::Garbled);
        row("power state, lower case", "CR0", "ff", ReplyKind::Garbled);
        row("query refused", "CR0", "\x15", ReplyKind::Nak);
        row("query answered ACK", "CR0", "\x06", ReplyKind::Garbled);
        row("input", "CR1", "3", ReplyKind::Answer);
        row("input out of range", "CR1", "5", ReplyKind::Garbled);
        row("lamp hours", "CR3", "00012", ReplyKind::Answer);
        row("lamp hours, four digits", "CR3", "0012", ReplyKind::Garbled);
        row("reversal", "CR4", "11", ReplyKind::Answer);
        row("temperatures", "CR6", " 35.5  41.0", ReplyKind::Answer);
        row("one temperature", "CR6", " 35.5", ReplyKind::Garbled);
        row("temperature with a letter", "CR6", " 35.5  4l.0", ReplyKind::Garbled);
        row("mutes", "CRA", "FF", ReplyKind::Answer);
        row("mutes, three characters", "CRA", "800", ReplyKind::Garbled);
        row("identity", "CR9", "VX62-SIM 1.40", ReplyKind::Answer);
        row("identity of noise", "CR9", "VX\x80\x81", ReplyKind::Garbled);
        row("identity, empty", "CR9", "", ReplyKind::Garbled);
        row("pressure", "CR PRESSURE", "853", ReplyKind::Answer);
        row("pressure, signed with a point", "CR PRESSURE", " -12.5", ReplyKind::Answer);
        row("pressure of letters", "CR PRESSURE", "abc", ReplyKind::Garbled);
        row("lamps", "CR7", "03", ReplyKind::Answer);
        row("a code of one's own, text", "hello", "anything 1", ReplyKind::Answer);
        row("a code of one's own, NAK", "hello", "\x15", ReplyKind::Nak);
        row("a code of one's own, noise", "hello", "\x01\xc8", ReplyKind::Garbled);
    }
    void classify()
    {
        QFETCH(QString, code);
        QFETCH(QByteArray, line);
        QFETCH(ReplyKind, kind);
        QCOMPARE(classifyReply(code, line), kind);
    }

    // The reply ends at its carriage return, however it is cut up on the way.
    void replyEndsAtCarriageReturn()
    {
        Bench b;
        b.send("CR0");
        QCOMPARE(b.line.written, QByteArray("CR0\r"));
        QCOMPARE(b.exchange.pending(), 1);
        b.reply("8");
        b.clock.advance(300ms);
        QVERIFY(b.results.empty());
        b.reply("0\r");
        QCOMPARE(b.results.size(), 1u);
        const ExchangeResult &r = b.results.front();
        QCOMPARE(r.sent, QStringLiteral("CR0\r"));
        QCOMPARE(r.kind, ReplyKind::Answer);
        QCOMPARE(r.reply, QByteArray("80"));
        QCOMPARE(r.received, QByteArray("80\r"));
        QCOMPARE(b.exchange.pending(), 0);
    }

    // Sends while busy wait their turn, in order; a clean reply lets the next go at once.
    void commandsRunOneAtATimeInOrder()
    {
        Bench b;
        b.send("C00");
        b.send("CR0");
        b.send("CR3");
        QCOMPARE(b.exchange.pending(), 3);
        QCOMPARE(b.line.outputs, QStringList{"C00\r"});
        b.reply("\x06\r");
        QCOMPARE(b.line.outputs, (QStringList{"C00\r", "CR0\r"}));
        b.reply("40\r");
        b.reply("00012\r");
        QCOMPARE(b.results.size(), 3u);
        QCOMPARE(b.results[0].kind, ReplyKind::Ack);
        QCOMPARE(b.results[0].reply, QByteArray("\x06"));
        QCOMPARE(b.results[1].reply, QByteArray("40"));
        QCOMPARE(b.results[2].reply, QByteArray("00012"));
        QCOMPARE(b.line.purges, 3); // before every send
    }

    // done() never runs inside send(), even when the line refuses the write at once.
    void doneComesFromTheEventLoop()
    {
        Bench b;
        (void)b.line.setPortOpen(false);
        b.send("C00");
        b.send("C02");
        QVERIFY(b.results.empty());
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QCOMPARE(b.results.size(), 2u);
        QCOMPARE(b.results[0].kind, ReplyKind::LineDown);
        QCOMPARE(b.results[0].sent, QStringLiteral("C00\r"));
        QVERIFY2(b.results[0].failure.contains(QStringLiteral("not open")),
                 qPrintable(b.results[0].failure));
        QCOMPARE(b.results[1].sent, QStringLiteral("C02\r"));
        QCOMPARE(b.exchange.pending(), 0);
    }

    // A done that sends again queues behind nothing and goes out at once.
    void doneMaySendTheNext()
    {
        Bench b;
        b.exchange.send(QStringLiteral("C00"), 500ms,
                        [&b](const ExchangeResult &) { b.send("CR0"); });
        b.reply("\x06\r");
        QCOMPARE(b.line.outputs, (QStringList{"C00\r", "CR0\r"}));
        b.reply("40\r");
        QCOMPARE(b.results.size(), 1u);
        QCOMPARE(b.results[0].reply, QByteArray("40"));
    }

    void watchRunsOut_data()
    {
        QTest::addColumn<QByteArray>("partial");
        QTest::newRow("silence") << QByteArray();
        QTest::newRow("no carriage return") << QByteArray("000");
    }
    void watchRunsOut()
    {
        QFETCH(QByteArray, partial);
        Bench b;
        b.send("CR3", 2000ms);
        if (!partial.isEmpty())
            b.reply(partial);
        b.clock.advance(1999ms);
        QVERIFY(b.results.empty());
        b.clock.advance(1ms);
        QCOMPARE(b.results.size(), 1u);
        QCOMPARE(b.results[0].kind, ReplyKind::NoReply);
        QCOMPARE(b.results[0].received, partial);
        QVERIFY(b.results[0].reply.isEmpty());
    }

    // A reply that comes after its watch is dropped, whole or the rest of it, and the next
    // command goes out only once the line is back in step: its reply is its own.
    void lateReplyIsNotTheNextOnes_data()
    {
        QTest::addColumn<QByteArray>("inTime");
        QTest::addColumn<QByteArray>("late");
        QTest::newRow("whole reply late") << QByteArray() << QByteArray("80\r");
        QTest::newRow("rest of a reply late") << QByteArray("8") << QByteArray("0\r");
    }
    void lateReplyIsNotTheNextOnes()
    {
        QFETCH(QByteArray, inTime);
        QFETCH(QByteArray, late);
        Bench b;
        b.send("CR0");
        b.send("CRA", 2000ms);
        if (!inTime.isEmpty())
            b.reply(inTime);
        b.clock.advance(500ms);
        QCOMPARE(b.results.size(), 1u);
        QCOMPARE(b.results[0].kind, ReplyKind::NoReply);
        QCOMPARE(b.results[0].received, inTime);
        QCOMPARE(b.line.outputs, (QStringList{"CR0\r", "CR6\r"}));
        b.clock.advance(60ms);
        b.reply(late);
        b.clock.advance(1000ms);
        QCOMPARE(b.line.outputs.size(), 2); // the sync's reply has not come
        b.reply(" 35.5  41.0\r");
        b.clock.advance(Exchange::QuietInterval - 1ms);
        QCOMPARE(b.line.outputs.size(), 2);
        b.clock.advance(1ms);
        QCOMPARE(b.line.outputs.last(), QStringLiteral("CRA\r"));
        b.reply("00\r");
        QCOMPARE(b.results.size(), 2u);
        QCOMPARE(b.results[1].kind, ReplyKind::Answer);
        QCOMPARE(b.results[1].received, QByteArray("00\r"));
    }

    // After a clean reply nothing waits and nothing else is sent; after a doubtful one the
    // next waits for the sync query's reply and then for quiet.
    void whatMakesTheNextWait_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("doubtful");
        QTest::newRow("clean") << QByteArray("\x06\r") << false;
        QTest::newRow("garbled") << QByteArray("\xf3\x91\r") << true;
        QTest::newRow("bytes past the carriage return") << QByteArray("\x06\r8") << true;
    }
    void whatMakesTheNextWait()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, doubtful);
        Bench b;
        b.send("C00");
        b.send("C02");
        b.reply(reply);
        QCOMPARE(b.results.size(), 1u);
        QVERIFY(!b.results[0].received.endsWith('8')); // never past its own carriage return
        if (doubtful) {
            QCOMPARE(b.line.outputs, (QStringList{"C00\r", "CR6\r"}));
            b.reply(" 35.5  41.0\r");
            b.clock.advance(Exchange::QuietInterval - 1ms);
            QCOMPARE(b.line.outputs.size(), 2);
            b.clock.advance(1ms);
        }
        QCOMPARE(b.line.outputs.last(), QStringLiteral("C02\r"));
        QCOMPARE(b.line.outputs.size(), doubtful ? 3 : 2);
    }

    // Bytes that come unasked, between commands, put the line out of step too; it costs
    // nothing until a command wants to go out.
    void unaskedBytesDelayTheNext()
    {
        Bench b;
        b.reply("80\r");
        b.clock.advance(10s);
        QVERIFY(b.line.outputs.isEmpty()); // an idle line is never asked
        b.send("CR0");
        QCOMPARE(b.line.outputs, QStringList{"CR6\r"});
        b.reply(" 35.5  41.0\r");
        b.clock.advance(Exchange::QuietInterval);
        QCOMPARE(b.line.outputs, (QStringList{"CR6\r", "CR0\r"}));
        b.reply("00\r"); // its own reply, clean
        b.send("CRA");
        QCOMPARE(b.line.outputs.size(), 3); // a line in step sends at once
        QCOMPARE(b.results.size(), 1u);
        QCOMPARE(b.results[0].reply, QByteArray("00"));
    }

    // A line that never goes quiet after the sync's reply still gets the next command after
    // the bound; noise in front of a reply makes it no reply of the query's.
    void streamingLineIsBounded()
    {
        Bench b;
        b.send("CR0");
        b.send("CR0");
        b.reply("x\r");
        QCOMPARE(b.results.size(), 1u);
        QCOMPARE(b.results[0].kind, ReplyKind::Garbled);
        QCOMPARE(b.line.outputs.last(), QStringLiteral("CR6\r"));
        b.reply(" 35.5  41.0\rz");
        Millis waited{0};
        while (b.line.outputs.size() == 2 && waited < 10s) {
            b.clock.advance(100ms);
            waited += 100ms;
            b.reply("zz");
        }
        QCOMPARE(waited, Exchange::QuietBound);
        b.reply("zz80\r");
        QCOMPARE(b.results.size(), 2u);
        QCOMPARE(b.results[1].kind, ReplyKind::Garbled);
        QCOMPARE(b.results[1].received, QByteArray("zzzz80\r"));
        QVERIFY(b.results[1].reply.isEmpty());
    }

    // However late a reply comes, it is never another command's: the next command goes out
    // once the line is back in step and takes its own reply, or, when the line is not back in
    // time, ends unsent. A command sent once all is over takes its own reply.
    void lateRepliesStayWithTheirCommands_data()
    {
        QTest::addColumn<int>("delay");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QByteArray>("secondReply"); // empty: no reply, not sent
        const auto row = [](int delay, const char *first, const char *second,
                            const QByteArray &reply) {
            QTest::addRow("%s then %s, %d ms late", first, second, delay)
                << delay << QString::fromLatin1(first) << QString::fromLatin1(second) << reply;
        };
        row(1100, "CR0", "CR9", "VX62-SIM 1.40");
        row(1700, "CR0", "CR9", "VX62-SIM 1.40");
        row(2500, "CR0", "CR9", "VX62-SIM 1.40");
        row(5000, "CR0", "CR9", {});
        // Power-off is accepted in stand-by, the picture mute is not: the ACK is power-off's.
        row(1700, "C02", "C0D", "\x15");
        row(5000, "C02", "C0D", {});
        // A doubtful query of a sync query's own kind: its late reply is not the sync's.
        row(1700, "CR6", "CR9", "VX62-SIM 1.40");
        row(2500, "CR3", "CR0", "80");
        row(5000, "CR1", "CR3", {});
    }
    void lateRepliesStayWithTheirCommands()
    {
        QFETCH(int, delay);
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QByteArray, secondReply);
        Bench b;
        SlowProjector far{b, Millis(delay)};
        b.send(qPrintable(first), 1000ms);
        b.send(qPrintable(second), 10s);
        far.run(1000ms);
        QCOMPARE(b.results.size(), 1u);
        QCOMPARE(b.results[0].kind, ReplyKind::NoReply);
        far.run(20s);
        QCOMPARE(b.results.size(), 2u);
        const ExchangeResult &r = b.results[1];
        if (secondReply.isEmpty()) {
            QCOMPARE(r.kind, ReplyKind::NoReply);
            QVERIFY(r.sent.isEmpty());
            QVERIFY(r.received.isEmpty());
            QVERIFY2(r.failure.contains(u"not sent"), qPrintable(r.failure));
        } else {
            QCOMPARE(r.sent, second + u'\r');
            QCOMPARE(r.reply, secondReply);
            QCOMPARE(r.received, secondReply + '\r');
        }
        // Once every reply is in, the line serves a command at once, and without a sync.
        QVERIFY(far.due.empty());
        const qsizetype before = b.line.outputs.size();
        b.send("CRA", 10s);
        QCOMPARE(b.line.outputs.size(), before + 1);
        far.run(Millis(delay) + 20ms);
        QCOMPARE(b.results.size(), 3u);
        QCOMPARE(b.results[2].reply, QByteArray("FF"));
        QCOMPARE(b.results[2].kind, ReplyKind::Answer);
    }

    // Clients that share the line one after another: a reply that comes late to one is never
    // the next one's, and a line that never answers gives each of them NoReply in bounded time.
    void lateReplyIsNoOtherSendersReply()
    {
        Bench b;
        SlowProjector far{b, 1700ms};
        std::vector<ExchangeResult> first, second;
        b.exchange.send(QStringLiteral("CR0"), 1000ms,
                        [&](const ExchangeResult &r) { first.push_back(r); });
        far.run(100ms);
        b.exchange.send(QStringLiteral("CRA"), 10s,
                        [&](const ExchangeResult &r) { second.push_back(r); });
        far.run(20s);
        QCOMPARE(first.size(), 1u);
        QCOMPARE(first[0].kind, ReplyKind::NoReply);
        QCOMPARE(second.size(), 1u);
        QCOMPARE(second[0].kind, ReplyKind::Answer);
        QCOMPARE(second[0].reply, QByteArray("FF"));
    }

    // A line that never answers the sync query: each command behind it ends NoReply, unsent,
    // within LineWait of when it began to wait; sync queries take turns and only go out while a
    // command waits.
    void silentLineGivesUpInBoundedTime()
    {
        Bench b;
        b.send("CR0", 1000ms);
        b.clock.advance(1000ms);
        QCOMPARE(b.results.size(), 1u);
        QCOMPARE(b.line.outputs, QStringList{"CR0\r"}); // nothing waits: nothing is asked
        b.send("CR9", 1000ms);
        b.send("CRA", 1000ms);
        QCOMPARE(b.line.outputs, (QStringList{"CR0\r", "CR6\r"}));
        b.clock.advance(Exchange::LineWait - 1ms);
        QCOMPARE(b.results.size(), 1u);
        b.clock.advance(1ms);
        QCOMPARE(b.results.size(), 3u);
        for (std::size_t i = 1; i < 3; ++i) {
            QCOMPARE(b.results[i].kind, ReplyKind::NoReply);
            QVERIFY(b.results[i].sent.isEmpty());
        }
        QCOMPARE(b.line.outputs, (QStringList{"CR0\r", "CR6\r", "CR3\r"}));
        b.clock.advance(60s);
        QCOMPARE(b.line.outputs.size(), 3); // an idle line is not asked
        b.send("CR0", 1000ms);
        QCOMPARE(b.line.outputs.last(), QStringLiteral("CR6\r"));
        // A late reply to the sync query before is not this one's.
        b.reply("00012\r");
        b.clock.advance(Exchange::QuietInterval);
        QCOMPARE(b.line.outputs.size(), 4);
        b.reply(" 35.5  41.0\r");
        b.clock.advance(Exchange::QuietInterval);
        QCOMPARE(b.line.outputs.last(), QStringLiteral("CR0\r"));
        b.reply("80\r");
        QCOMPARE(b.results.back().reply, QByteArray("80"));
    }

    // Noise in front of every sync reply: commands end unsent, never wait for ever.
    void streamThatSwallowsTheSyncIsBounded()
    {
        Bench b;
        b.send("CR0");
        b.reply("x\r");
        b.send("CR0");
        for (Millis t{0}; t < Exchange::LineWait; t += 100ms) {
            b.reply("zz 35.5  41.0\rzz");
            b.clock.advance(100ms);
        }
        QCOMPARE(b.results.size(), 2u);
        QCOMPARE(b.results[1].kind, ReplyKind::NoReply);
        QVERIFY(b.results[1].sent.isEmpty());
        QCOMPARE(b.exchange.pending(), 0);
    }

    // A stream without carriage returns costs bounded memory.
    void receivedIsBounded()
    {
        Bench b;
        b.send("CR9", 2000ms);
        for (int i = 0; i < 40; ++i)
            b.reply(QByteArray(1000, 'n'));
        b.clock.advance(2000ms);
        QCOMPARE(b.results.size(), 1u);
        QCOMPARE(b.results[0].kind, ReplyKind::NoReply);
        QCOMPARE(b.results[0].received.size(), Exchange::MaxReceived);
    }

    // A hang-up while a reply is awaited ends that exchange at once.
    void hangUpEndsTheExchange()
    {
        Bench b;
        b.send("CR0");
        b.line.raiseOther(comEventHangUp);
        QCoreApplication::processEvents();
        QCOMPARE(b.results.size(), 1u);
        QCOMPARE(b.results[0].kind, ReplyKind::LineDown);
        QVERIFY2(b.results[0].failure.contains(QStringLiteral("hung up")),
                 qPrintable(b.results[0].failure));
    }

    // After a hang-up, under way or not, the next command goes out only behind a sync query:
    // what the line held before may still come.
    void hangUpPutsTheLineOutOfStep_data()
    {
        QTest::addColumn<bool>("underWay");
        QTest::newRow("while a reply is awaited") << true;
        QTest::newRow("while idle") << false;
    }
    void hangUpPutsTheLineOutOfStep()
    {
        QFETCH(bool, underWay);
        Bench b;
        if (underWay)
            b.send("CR0");
        b.line.raiseOther(comEventHangUp);
        QCoreApplication::processEvents();
        b.send("CRA");
        QCOMPARE(b.line.outputs.last(), QStringLiteral("CR6\r"));
        b.reply(" 35.5  41.0\r");
        b.clock.advance(Exchange::QuietInterval);
        QCOMPARE(b.line.outputs.last(), QStringLiteral("CRA\r"));
        QCOMPARE(b.line.outputs.size(), underWay ? 3 : 2);
    }

    // Gone before a posted result is delivered: nothing runs on a dead object.
    void destroyedWithAResultOnItsWay()
    {
        ManualClock clock;
        FakeSerialControl line;
        bool called = false;
        {
            Exchange exchange(line, clock);
            exchange.send(QStringLiteral("C00"), 500ms,
                          [&](const ExchangeResult &) { called = true; });
        }
        QCoreApplication::processEvents();
        QVERIFY(!called);
    }
};

QTEST_GUILESS_MAIN(TestExchange)
#include "test_exchange.moc"
