// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// Byte-level helpers of the simulator's transport, kept free of I/O so that tests reach them:
// splitting received bytes into command lines, deterministic noise, readable log text.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

#include <termios.h>

namespace vx62::sim {

// Cuts the received bytes into lines at each carriage return. A line keeps at most MaxLine
// bytes (the rest is dropped), so a peer that never sends a carriage return costs bounded
// memory; a cut line is longer than any command and so is refused.
class LineSplitter
{
public:
    static constexpr qsizetype MaxLine = 64;

    // The lines completed by `bytes`, without their carriage returns.
    QList<QByteArray> feed(QByteArrayView bytes);

private:
    QByteArray m_line;
};

// Random-looking bytes from a fixed seed: the same seed gives the same bytes in every run.
class Noise
{
public:
    explicit Noise(std::uint32_t seed = 0x5eed1u) : m_state(seed != 0 ? seed : 1u) {}

    char byte();
    // A reply that is no reply: 4 to 11 bytes, no CR, ACK or NAK among them, and no digit or
    // "F" first, so that it begins no key of the panel's status tables.
    QByteArray garbage();

private:
    std::uint32_t next();
    std::uint32_t m_state;
};

// Bytes a second that a serial line with these settings carries: each character takes a
// start bit, its data bits, a parity bit if any and its stop bits ("19200,N,8,1": 1920).
// The receiving speed counts, as the far end receives what we send; a speed that is not
// set (B0) or not known gives 0.
int lineBytesPerSecond(const termios &settings);

// The simulator's output on its way out: replies scheduled for later (a delay, pieces), then
// the bytes on the line, which it carries one after the other at its speed, a byte arriving
// once its last bit has been sent. No clock and no I/O: times are given from any fixed
// origin, so tests drive it in virtual time.
//
// What waits, scheduled and on the line together, is bounded: past MaxPending bytes the
// oldest are dropped and counted, so a far end that stops reading costs bounded memory.
class Outbox
{
public:
    using Time = std::chrono::nanoseconds;
    static constexpr qsizetype MaxPending = 4096;

    // Bytes to go on the line at `due` (never before what was scheduled earlier); `endsReply`
    // marks the last piece of a reply.
    void schedule(Time due, QByteArray bytes, bool endsReply);
    // Bytes straight onto the line, after what waits there.
    void put(QByteArrayView bytes, Time now);

    // The bytes of the line that have been carried by `now` at `bytesPerSecond` (0: no
    // pacing, all of them), after moving what has fallen due onto the line.
    QByteArrayView carried(Time now, int bytesPerSecond);
    // `n` of the carried bytes were written. `blocked`: the far end took no more, so the
    // line starts afresh from `now` instead of saving up time for a burst later.
    void written(qsizetype n, Time now, int bytesPerSecond, bool blocked);
    // The far end takes bytes again after it was blocked: the line goes on from `now`.
    void resume(Time now) { m_lineFree = std::max(m_lineFree, now); }
    // When more will have been carried or fall due, if anything waits; bytes already
    // carried count as due now. While the far end is `blocked` only scheduled ones count.
    std::optional<Time> nextDue(Time now, int bytesPerSecond, bool blocked = false) const;

    qsizetype onLine() const { return m_line.size(); }
    qsizetype pending() const { return m_line.size() + m_scheduledBytes; }
    // Replies whose last byte has reached the line.
    int repliesOnLine() const { return m_replies; }
    qint64 dropped() const { return m_dropped; }

private:
    struct Chunk
    {
        Time due;
        QByteArray bytes;
        bool endsReply;
    };

    void release(Time now);
    void bound();
    qsizetype carriedCount(Time now, int bytesPerSecond) const;

    std::deque<Chunk> m_scheduled; // in order of due time
    qsizetype m_scheduledBytes = 0;
    QByteArray m_line;
    Time m_lineFree{0}; // when the line has sent the bytes it took off its front so far
    int m_replies = 0;
    qint64 m_dropped = 0;
};

// Printable ASCII as it is; CR, LF, ACK and NAK as <CR>, <LF>, <ACK>, <NAK>; anything else
// as <xHH>.
QByteArray readable(QByteArrayView bytes);

} // namespace vx62::sim
