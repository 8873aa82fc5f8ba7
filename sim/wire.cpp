#include "wire.h"

#include "model.h"

namespace vx62::sim {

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
    const auto size = static_cast<qsizetype>(4 + next() % 8);
    QByteArray bytes;
    bytes.reserve(size);
    while (bytes.size() < size) {
        const char c = byte();
        if (c == Cr || c == Ack || c == Nak)
            continue;
        if (bytes.isEmpty() && ((c >= '0' && c <= '9') || c == 'F'))
            continue;
        bytes.append(c);
    }
    return bytes;
}

QByteArray readable(QByteArrayView bytes)
{
    static constexpr char Hex[] = "0123456789ABCDEF";
    QByteArray text;
    for (const char c : bytes) {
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
