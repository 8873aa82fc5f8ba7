// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// PJLink sessions and requests: any bytes from a client, with or without a password, and any
// results from the projector's line. Every answer is one line ending in its only CR, a
// session keeps no more than MaxLine bytes of an unfinished line, runs nothing before the
// digest, says nothing after it closes, and every Job ends within a few exchanges.
//
// Input: a flags byte (bit 0: a password), then feeds, each a length byte and its bytes. A
// Job's exchanges take their results from the input where they fall: a kind byte, a length
// byte and the reply.

#include "check.h"

#include "daemon/pjlink.h"

using namespace vx62::daemon::pjlink;
using vx62::fuzz::expect;

namespace {

constexpr int MostExchanges = 4;

void expectLine(const QByteArray &line, const char *what)
{
    expect(line.endsWith('\r') && line.indexOf('\r') == line.size() - 1, what, line.toHex(' '));
}

void expectAnswer(const QByteArray &answer, const Request &request)
{
    expectLine(answer, "an answer is one line ending in CR");
    expect(answer.startsWith("%1" + request.command.left(4) + '='), "an answer names its command",
           answer.toHex(' '));
}

void run(vx62::fuzz::Input &in, const Request &request)
{
    expect(request.command.size() == 4, "a command has four characters", request.command);
    expect(request.parameter.size() <= MaxLine, "a parameter fits the line", request.command);
    auto planned = plan(request, Identity{"Room 12", "NAVO", "VX62", std::nullopt});
    if (const auto *answer = std::get_if<QByteArray>(&planned)) {
        expectAnswer(*answer, request);
        return;
    }
    Job &job = *std::get<std::unique_ptr<Job>>(planned);
    for (int i = 0;; ++i) {
        const std::optional<QString> code = job.next();
        if (!code)
            break;
        expect(i < MostExchanges, "a Job ends", QString::fromLatin1(request.command));
        expect(code->size() == 3 && code->startsWith(u'C'), "a Job sends projector codes", *code);
        vx62::ExchangeResult result;
        result.sent = *code + u'\r';
        result.kind = static_cast<vx62::ReplyKind>(in.byte() % 6);
        result.reply = in.bytes(in.byte());
        result.received = result.reply + '\r';
        job.take(result);
    }
    expectAnswer(job.answer(), request);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    vx62::fuzz::Input in(data, size);
    const bool locked = in.byte() & 1;
    Session session(locked ? QByteArray("JBMIAProjectorLink") : QByteArray(), "498e4a67");
    expectLine(session.greeting(), "the greeting is one line");

    bool closed = false;
    qsizetype unfinished = 0; // bytes since the latest CR
    while (!in.done()) {
        const QByteArray bytes = in.bytes(in.byte());
        const std::vector<Session::Event> events = session.feed(bytes);
        expect(!closed || events.empty(), "nothing after a close", bytes.toHex(' '));
        for (const Session::Event &event : events) {
            expect(!closed, "nothing after a close", bytes.toHex(' '));
            switch (event.kind) {
            case Session::Event::Kind::Run:
                expect(session.authenticated(), "nothing runs before the digest", bytes.toHex(' '));
                run(in, event.request);
                break;
            case Session::Event::Kind::Answer:
                expectLine(event.bytes, "a protocol error is one line ending in CR");
                expect(event.bytes.startsWith('%'), "a protocol error is an answer",
                       event.bytes.toHex(' '));
                break;
            case Session::Event::Kind::Close:
                if (!event.bytes.isEmpty())
                    expectLine(event.bytes, "a last word is one line ending in CR");
                closed = true;
                break;
            }
        }
        const qsizetype cr = bytes.lastIndexOf('\r');
        unfinished = cr < 0 ? unfinished + bytes.size() : bytes.size() - cr - 1;
        expect(closed || unfinished <= MaxLine, "an unfinished line is bounded",
               QString::number(unfinished));
    }
    return 0;
}
