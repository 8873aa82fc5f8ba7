// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The simulator's line splitter and protocol model: received bytes in arbitrary pieces, cut
// into lines, each answered at a later moment, under a configuration chosen by the input.
//
// Input: eight configuration bytes, then chunks: a time step byte, a length byte, the bytes.

#include "check.h"

#include "model.h"
#include "wire.h"

using namespace vx62::sim;
using vx62::fuzz::expect;

namespace {

Config configFrom(vx62::fuzz::Input &in)
{
    Config c;
    c.countDown = Millis(in.byte() * 40);
    c.coolDown = Millis(in.byte() * 40);
    c.pmIdle = Millis(1 + in.byte() * 400);
    c.pmWarning = Millis(1 + in.byte() * 200);
    const std::uint8_t faults = in.byte();
    c.powerFailure = faults & 1;
    c.temperatureWarning = faults & 2;
    c.failedLamps = (faults >> 2) & (LampNo1 | LampNo2);
    c.lampMode = LampMode((faults >> 4) % 3);
    c.reversal = Reversal((faults >> 6) & 3);
    c.pressureReading = int(in.byte()) * 8 - 1024;
    c.sourcesWithSignal = in.byte() & 0x1f;
    c.lampTimeAtStart = Millis(std::int64_t(in.byte()) * 3'600'000);
    return c;
}

bool isHexCommand(QByteArrayView line)
{
    const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
    return line.size() == 3 && line[0] == 'C' && hex(line[1]) && hex(line[2]);
}

// Reply lengths without the carriage return, for the queries answered in a fixed width.
qsizetype fixedWidth(QByteArrayView line)
{
    if (line == "CR0" || line == "CR4" || line == "CRA" || line == "CR7")
        return 2;
    if (line == "CR1")
        return 1;
    if (line == "CR3")
        return 5;
    return -1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    vx62::fuzz::Input in(data, size);
    const Config config = configFrom(in);

    LineSplitter splitter;
    State state = initialState(config);
    Millis now{0};
    QByteArray received; // everything since the last carriage return, uncut
    while (!in.done()) {
        now += Millis(in.byte() * in.byte() * 4); // up to about 4 minutes a step
        const QByteArray chunk = in.bytes(in.byte());

        QList<QByteArray> expected;
        for (const char c : chunk) {
            if (c == Cr) {
                expected.append(received.left(LineSplitter::MaxLine));
                received.clear();
            } else {
                received.append(c);
            }
        }
        const QList<QByteArray> lines = splitter.feed(chunk);
        expect(lines == expected, "lines are cut at carriage returns and kept to their limit",
               QString::fromLatin1(readable(chunk)));

        for (const QByteArray &line : lines) {
            const Exchange exchange = respond(config, state, now, line);
            const QString shown = QString::fromLatin1(readable(line));
            expect(!exchange.reply.isEmpty() && exchange.reply.endsWith(Cr),
                   "every reply ends in a carriage return", shown);
            expect(exchange.reply.count(Cr) == 1, "one reply line per command", shown);
            expect(respond(config, state, now, line).reply == exchange.reply &&
                       respond(config, state, now, line).state == exchange.state,
                   "the model is a function of its inputs", shown);
            // An operation may leave a change due at once (a zero count-down); settling it
            // twice must change nothing more.
            const State settled = settle(config, exchange.state, now);
            expect(settle(config, settled, now) == settled, "settling is done in one go", shown);
            if (isHexCommand(line))
                expect(exchange.reply == "\x06\r" || exchange.reply == "\x15\r",
                       "an operation is acknowledged or refused", shown);
            else if (const qsizetype width = fixedWidth(line); width >= 0)
                expect(exchange.reply.size() == width + 1, "a query answers in its width",
                       shown + QString::fromLatin1(readable(exchange.reply)));
            else if (!line.startsWith("CR"))
                expect(exchange.reply == "\x15\r" && exchange.state == settle(config, state, now),
                       "anything else is refused and changes nothing", shown);
            if (exchange.reply == "\x15\r")
                expect(exchange.state == settle(config, state, now), "a refusal changes nothing",
                       shown);
            expect(lampTime(config, exchange.state, now) >= lampTime(config, state, now),
                   "lamp time never runs backwards", shown);
            state = exchange.state;
        }
    }
    return 0;
}
