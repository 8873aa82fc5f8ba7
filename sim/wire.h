#pragma once
// Byte-level helpers of the simulator's transport, kept free of I/O so that tests reach them:
// splitting received bytes into command lines, deterministic noise, readable log text.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <cstdint>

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

// Printable ASCII as it is; CR, LF, ACK and NAK as <CR>, <LF>, <ACK>, <NAK>; anything else
// as <xHH>.
QByteArray readable(QByteArrayView bytes);

} // namespace vx62::sim
