// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "wire.h"

#include "model.h"

#include <algorithm>

namespace vx62::sim {

// An unfinished line stays in m_line between calls: feeding "AB\rC" returns ["AB"] and keeps "C".
// A lone CR yields an empty line; LF is kept as an ordinary byte.
QList<QByteArray> LineSplitter::feed(QByteArrayView bytes)
{
    QList<QByteArray> lines;
    for (const char c : bytes) {
        if (c == Cr) {
            lines.append(m_line);
            m_line.clear();
        } else if (m_line.size() < MaxLine) {
            m_line.append(c);
        }
    }
    return lines;
}

// Each shift step maps a nonzero state to a nonzero one, and the constructor never stores 0, so
// the sequence never sticks at zero.
std::uint32_t Noise::next()
{
    // xorshift32
    m_state ^= m_state << 13;
    m_state ^= m_state >> 17;
    m_state ^= m_state << 5;
    return m_state;
}

char Noise::byte()
{
    return static_cast<char>(next() >> 24);
}

QByteArray Noise::garbage()
{
    // next() % 8 is 0 to 7, so the reply is 4 to 11 bytes.
    const auto size = static_cast<qsizetype>(4 + next() % 8);
    QByteArray bytes;
    bytes.reserve(size);
    while (bytes.size() < size) {
        // A refused byte is redrawn, consuming state, so later bytes depend on refusals yet repeat
        // run to run.
        const char c = byte();
        if (c == Cr || c == Ack || c == Nak)
            continue;
        if (bytes.isEmpty() && ((c >= '0' && c <= '9') || c == 'F'))
            continue;
        bytes.append(c);
    }
    return bytes;
}

int lineBytesPerSecond(const termios &settings)
{
    speed_t speed = ::cfgetispeed(&settings);
    if (speed == B0)
        speed = ::cfgetospeed(&settings); // an input speed of 0 follows the output speed
    int baud = 0;
    switch (speed) {
    case B50:
        baud = 50;
        break;
    case B75:
        baud = 75;
        break;
    case B110:
        baud = 110;
        break;
    case B134:
        baud = 134;
        break;
    case B150:
        baud = 150;
        break;
    case B200:
        baud = 200;
        break;
    case B300:
        baud = 300;
        break;
    case B600:
        baud = 600;
        break;
    case B1200:
        baud = 1200;
        break;
    case B1800:
        baud = 1800;
        break;
    case B2400:
        baud = 2400;
        break;
    case B4800:
        baud = 4800;
        break;
    case B9600:
        baud = 9600;
        break;
    case B19200:
        baud = 19200;
        break;
    case B38400:
        baud = 38400;
        break;
    case B57600:
        baud = 57600;
        break;
    case B115200:
        baud = 115200;
        break;
    case B230400:
        baud = 230400;
        break;
    // Unlisted speeds, B0 among them, give 0, which Outbox takes as no pacing.
    default:
        return 0;
    }
    int dataBits = 8;
    switch (settings.c_cflag & CSIZE) {
    case CS5:
        dataBits = 5;
        break;
    case CS6:
        dataBits = 6;
        break;
    case CS7:
        dataBits = 7;
        break;
    default:
        break;
    }
    // Start bit, data bits, parity, stop bits: 19200 with 8N1 is 10 bits, 1920 bytes a second;
    // 9600 with 7E2 is 11 bits, 872.
    const int bits = 1 + dataBits + ((settings.c_cflag & PARENB) != 0 ? 1 : 0) +
                     ((settings.c_cflag & CSTOPB) != 0 ? 2 : 1);
    return std::max(1, baud / bits);
}

// Raising `due` to the last chunk's keeps the deque in due order for release(): a chunk for 50 ms
// queued after one for 100 ms goes at 100 ms.
void Outbox::schedule(Time due, QByteArray bytes, bool endsReply)
{
    if (!m_scheduled.empty())
        due = std::max(due, m_scheduled.back().due);
    m_scheduledBytes += bytes.size();
    m_scheduled.push_back({due, std::move(bytes), endsReply});
    bound();
}

void Outbox::put(QByteArrayView bytes, Time now)
{
    // Bytes put behind waiting ones queue after them; only an idle line moves its start to `now`,
    // so idle time never counts as sending.
    if (m_line.isEmpty())
        m_lineFree = std::max(m_lineFree, now); // an idle line starts sending now
    m_line.append(bytes);
    bound();
}

void Outbox::release(Time now)
{
    while (!m_scheduled.empty() && m_scheduled.front().due <= now) {
        Chunk &chunk = m_scheduled.front();
        // The bytes leave the scheduled count before put() bounds the total, so they are not
        // counted twice. The line starts at the chunk's due time, not whenever release() runs, so
        // pacing does not slip.
        m_scheduledBytes -= chunk.bytes.size();
        if (chunk.endsReply)
            ++m_replies;
        put(chunk.bytes, std::max(chunk.due, m_lineFree));
        m_scheduled.pop_front();
    }
}

void Outbox::bound()
{
    // The line's bytes are older than every scheduled one.
    while (pending() > MaxPending) {
        const qsizetype excess = pending() - MaxPending;
        if (!m_line.isEmpty()) {
            const qsizetype n = std::min(excess, m_line.size());
            m_line.remove(0, n);
            m_dropped += n;
            continue;
        }
        Chunk &oldest = m_scheduled.front();
        const qsizetype n = std::min(excess, oldest.bytes.size());
        oldest.bytes.remove(0, n);
        m_scheduledBytes -= n;
        m_dropped += n;
        if (oldest.bytes.isEmpty())
            m_scheduled.pop_front();
    }
}

qsizetype Outbox::carriedCount(Time now, int bytesPerSecond) const
{
    if (bytesPerSecond <= 0)
        return m_line.size();
    if (now <= m_lineFree)
        return 0;
    // Floors to whole bytes: 10 ms at 1920 bytes a second is 19.2, so 19.
    const auto sent = (now - m_lineFree).count() * bytesPerSecond / 1'000'000'000;
    return static_cast<qsizetype>(std::min<qint64>(sent, m_line.size()));
}

QByteArrayView Outbox::carried(Time now, int bytesPerSecond)
{
    release(now);
    return QByteArrayView(m_line).first(carriedCount(now, bytesPerSecond));
}

void Outbox::written(qsizetype n, Time now, int bytesPerSecond, bool blocked)
{
    // Paced and unblocked, m_lineFree advances by the bytes' own time, keeping the part of a byte
    // already elapsed: 19 bytes at 1920 a second add 9,895,833 ns.
    m_line.remove(0, n);
    if (bytesPerSecond <= 0 || blocked)
        m_lineFree = now;
    else
        m_lineFree += Time(qint64(n) * 1'000'000'000 / bytesPerSecond);
}

std::optional<Outbox::Time> Outbox::nextDue(Time now, int bytesPerSecond, bool blocked) const
{
    std::optional<Time> due;
    if (!m_line.isEmpty() && !blocked) {
        if (bytesPerSecond <= 0 || carriedCount(now, bytesPerSecond) > 0)
            return now;
        // The first whole byte after what has been sent; rounded up, never early.
        due = m_lineFree + Time((1'000'000'000 + bytesPerSecond - 1) / bytesPerSecond);
    }
    // A chunk due earlier wins; at 1920 bytes a second the next byte comes 520,834 ns after
    // m_lineFree, enough for carriedCount to reach 1.
    if (!m_scheduled.empty() && (!due || m_scheduled.front().due < *due))
        due = m_scheduled.front().due;
    return due;
}

QByteArray readable(QByteArrayView bytes)
{
    static constexpr char Hex[] = "0123456789ABCDEF";
    QByteArray text;
    for (const char c : bytes) {
        // Ranges use the unsigned value, as char may be signed; 0x7F and above print in hex, such
        // as <xFF>.
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case Cr:
            text.append("<CR>");
            continue;
        case '\n':
            text.append("<LF>");
            continue;
        case Ack:
            text.append("<ACK>");
            continue;
        case Nak:
            text.append("<NAK>");
            continue;
        default:
            break;
        }
        if (u >= 0x20 && u < 0x7f) {
            text.append(c);
        } else {
            text.append("<x");
            text.append(Hex[u >> 4]);
            text.append(Hex[u & 0xf]);
            text.append('>');
        }
    }
    return text;
}

} // namespace vx62::sim
