// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The exchange of one command and its reply, on an in-memory line in virtual time: framing,
// order, the watch, the reading of replies, and what a doubtful line costs the next command.

#include "engine/exchange.h"
#include "engine/serial/fake_serial_control.h"

#include <QTest>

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
    // command goes out only once the line has been quiet: its reply is its own.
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
        b.clock.advance(60ms);
        b.reply(late);
        QCOMPARE(b.line.outputs.size(), 1);
        b.clock.advance(Exchange::QuietInterval - 1ms);
        QCOMPARE(b.line.outputs.size(), 1);
        b.clock.advance(1ms);
        QCOMPARE(b.line.outputs.last(), QStringLiteral("CRA\r"));
        b.reply("00\r");
        QCOMPARE(b.results.size(), 2u);
        QCOMPARE(b.results[1].kind, ReplyKind::Answer);
        QCOMPARE(b.results[1].received, QByteArray("00\r"));
    }

    // After a clean reply nothing waits; after a doubtful one the next waits out the quiet.
    void whatMakesTheNextWait_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("wait"); // ms before the next command goes out
        QTest::newRow("clean") << QByteArray("\x06\r") << 0;
        QTest::newRow("garbled") << QByteArray("\xf3\x91\r")
                                 << int(Exchange::QuietInterval.count());
        QTest::newRow("bytes past the carriage return")
            << QByteArray("\x06\r8") << int(Exchange::QuietInterval.count());
    }
    void whatMakesTheNextWait()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, wait);
        Bench b;
        b.send("C00");
        b.send("C02");
        b.reply(reply);
        QCOMPARE(b.results.size(), 1u);
        QVERIFY(!b.results[0].received.endsWith('8')); // never past its own carriage return
        if (wait > 0) {
            QCOMPARE(b.line.outputs.size(), 1);
            b.clock.advance(Millis(wait - 1));
            QCOMPARE(b.line.outputs.size(), 1);
            b.clock.advance(1ms);
        }
        QCOMPARE(b.line.outputs.size(), 2);
    }

    // Bytes that come unasked, between commands, make the next one wait for quiet too.
    void unaskedBytesDelayTheNext()
    {
        Bench b;
        b.reply("80\r");
        b.clock.advance(200ms);
        b.send("CR0");
        QVERIFY(b.line.outputs.isEmpty());
        b.clock.advance(Exchange::QuietInterval - 200ms);
        QCOMPARE(b.line.outputs, QStringList{"CR0\r"});
        b.reply("00\r"); // its own reply, clean
        b.send("CRA");
        QCOMPARE(b.line.outputs.size(), 2); // a quiet line sends at once
    }

    // A line that never goes quiet still gets the next command after the bound; noise in
    // front of a reply makes it no reply of the query's.
    void streamingLineIsBounded()
    {
        Bench b;
        b.send("CR0");
        b.send("CR0");
        b.reply("x\r");
        QCOMPARE(b.results.size(), 1u);
        QCOMPARE(b.results[0].kind, ReplyKind::Garbled);
        Millis waited{0};
        while (b.line.outputs.size() == 1 && waited < 10s) {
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
