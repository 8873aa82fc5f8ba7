// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The simulator's output queue: replies scheduled, bytes put on the line, the line carried at
// a speed and written to a far end that may stop taking bytes, in any order the input picks.
// What waits stays bounded, and every byte is written, waiting or counted as dropped.
//
// Input: operations, each an operation byte and its arguments.

#include "check.h"

#include "wire.h"

using namespace vx62::sim;
using vx62::fuzz::expect;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    vx62::fuzz::Input in(data, size);
    constexpr int Speeds[] = {0, 960, 1920, 11520, 1};
    Outbox box;
    Outbox::Time now{0};
    qint64 entered = 0;
    qint64 written = 0;
    bool blocked = false;
    while (!in.done()) {
        const std::uint8_t op = in.byte();
        const int speed = Speeds[op >> 4 & 3];
        switch (op % 5) {
        case 0: { // a reply, now or later
            const auto later = Outbox::Time(std::int64_t(in.byte()) * 1'000'000);
            QByteArray bytes = in.bytes(in.byte()).repeated(1 + in.byte() % 32);
            if (bytes.isEmpty())
                break; // the simulator schedules no empty replies
            entered += bytes.size();
            box.schedule(now + later, std::move(bytes), op & 0x80);
            break;
        }
        case 1: { // the stream, straight onto the line
            const QByteArray bytes = in.bytes(in.byte()).repeated(1 + in.byte() % 32);
            entered += bytes.size();
            box.put(bytes, now);
            break;
        }
        case 2: { // the far end takes up to so many of the bytes carried by now
            const qsizetype room = in.byte() * 8;
            const QByteArrayView carried = box.carried(now, speed);
            expect(carried.size() <= box.onLine(), "only bytes on the line are carried");
            const qsizetype n = std::min(room, carried.size());
            written += n;
            blocked = n < carried.size();
            box.written(n, now, speed, blocked);
            break;
        }
        case 3: // the far end takes bytes again
            blocked = false;
            box.resume(now);
            break;
        default: // time passes
            now += Outbox::Time(std::int64_t(in.u32() % 4'000'000) * 1000);
            break;
        }
        expect(box.pending() <= Outbox::MaxPending, "what waits stays bounded");
        expect(box.dropped() >= 0 && entered == written + box.pending() + box.dropped(),
               "every byte is written, waiting or dropped");
        expect(box.repliesOnLine() >= 0, "replies are counted up");
        const auto due = box.nextDue(now, speed, blocked);
        expect(due.has_value() ==
                   (box.pending() > 0 && !(blocked && box.pending() == box.onLine())),
               "something waiting is due some time");
    }
    return 0;
}
