// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The exchange on an in-memory line in virtual time: sends, arrivals in any pieces, time,
// a closed port and hang-ups in any order. Every send gets exactly one result, in order; a
// result never holds bytes past its reply's carriage return, and nothing waits forever, not
// even for a line that never answers the sync query.
//
// Input: steps, each an opcode byte and its operands.

#include "check.h"

#include "engine/exchange.h"
#include "engine/serial/fake_serial_control.h"

#include <QCoreApplication>

#include <array>
#include <vector>

using namespace vx62;
using vx62::fuzz::expect;

namespace {

constexpr std::array Codes = {"C00", "C0B", "C8F", "CR0",         "CR1", "CR3",   "CR4",
                              "CR6", "CRA", "CR9", "CR PRESSURE", "CR7", "hello", ""};

void settleEvents()
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_exchange";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);

    fuzz::Input in(data, size);
    ManualClock clock;
    FakeSerialControl line;
    (void)line.setPortOpen(true);
    Exchange exchange(line, clock);
    std::vector<QString> sent;
    std::vector<ExchangeResult> results;
    std::vector<std::size_t> order;
    Millis longest{0};

    while (!in.done()) {
        switch (in.byte() % 6) {
        case 0: {
            const QString code = QString::fromLatin1(Codes[in.byte() % Codes.size()]);
            const Millis watch(1 + in.byte() * 20);
            longest = std::max(longest, watch);
            const std::size_t index = sent.size();
            sent.push_back(code + u'\r');
            exchange.send(code, watch, [&, index](const ExchangeResult &r) {
                results.push_back(r);
                order.push_back(index);
            });
            expect(results.size() < sent.size(), "no result inside send()");
            break;
        }
        case 1:
            line.receive(in.bytes(in.byte()));
            break;
        case 2:
            clock.advance(Millis(in.byte() * 10));
            break;
        case 3:
            settleEvents();
            break;
        case 4:
            (void)line.setPortOpen(!line.PortOpen());
            break;
        case 5:
            line.raiseOther(comEventHangUp);
            break;
        }
    }
    // With the line silent from here on, everything ends within its watch, or within the wait
    // for a line out of step.
    (void)line.setPortOpen(true);
    for (std::size_t i = 0; i < 2 * sent.size() + 2 && exchange.pending() > 0; ++i) {
        settleEvents();
        clock.advance(longest + Exchange::QuietBound);
        settleEvents();
    }
    expect(exchange.pending() == 0, "nothing waits forever");
    expect(results.size() == sent.size(), "one result per send");
    for (std::size_t i = 0; i < results.size(); ++i) {
        const ExchangeResult &r = results[i];
        expect(order[i] == i, "results come in the order of the sends");
        // A command that waited too long for the line to come back in step was never sent.
        const bool unsent =
            r.sent.isEmpty() && (r.kind == ReplyKind::NoReply || r.kind == ReplyKind::LineDown);
        expect(r.sent == sent[i] || unsent, "the result names its command", r.sent);
        expect(!unsent || (r.received.isEmpty() && !r.failure.isEmpty()),
               "a command never sent received nothing, and says why");
        expect(r.received.size() <= Exchange::MaxReceived, "what is kept is bounded");
        const qsizetype cr = r.received.indexOf('\r');
        expect(cr < 0 || cr == r.received.size() - 1, "nothing past the reply's carriage return");
        const QString code = sent[i].chopped(1);
        switch (r.kind) {
        case ReplyKind::Ack:
        case ReplyKind::Nak:
            expect(cr >= 0 && r.reply.size() == 1 && r.received.chopped(1).endsWith(r.reply),
                   "ACK or NAK ends the reply");
            expect(classifyReply(code, r.received.chopped(1)) == r.kind, "read as classified");
            break;
        case ReplyKind::Answer:
            expect(cr >= 0 && r.reply + '\r' == r.received, "an answer is its whole reply");
            expect(classifyReply(code, r.reply) == ReplyKind::Answer, "read as classified");
            break;
        case ReplyKind::Garbled:
            expect(r.reply.isEmpty(), "a garbled reply has no reply proper");
            break;
        case ReplyKind::NoReply:
            expect(cr < 0 && r.reply.isEmpty(), "no reply holds no carriage return");
            break;
        case ReplyKind::LineDown:
            expect(!r.failure.isEmpty(), "a line down says why");
            break;
        }
    }
    return 0;
}
