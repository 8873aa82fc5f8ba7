// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "engine/decoder.h"

#include "engine/render.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <span>
#include <string>

namespace vx62 {

namespace {

struct Row
{
    QStringView key;
    QStringView text;
};

// The projector's status words, exactly as the operators know them (spellings included).
constexpr Row Cr0Table[] = {
    {u" 0 0", u" Power ON"},
    {u" 8 0", u" Stand by"},
    {u" 4 0", u" Count down"},
    {u" 2 0", u" Cooling down"},
    {u" 1 0", u" Power Fail"},
    {u" 0 8", u" Temperature Warning"},
    {u" 0 2", u" NO Key input "},
    {u" 0 4", u" Lamp OFF by PWR Management"},
    {u" 2 8", u" Temperature Warning & cooling down"},
    {u" 2 4", u"Cooling down  PWR Management"},
    {u" 8 8", u" Temperature Warning and recoverd"},
    {u" 2 1", u" Cooling down (All Lamp FAIL)"},
    {u" 8 1", u" Cooling down & sutandby (All Lamp FAIL)"},
};

constexpr Row Cr1Table[] = {
    {u" 1", u" Computer "},
    {u" 2", u" Computer 2"},
    {u" 3", u" Video"},
    {u" 4", u" Input mode 4"},
};

constexpr Row Cr4Table[] = {
    {u" 1 1", u" Normally"},
    {u" 1 0", u" Top/Bottom reversal"},
    {u" 0 1", u" Left/Right reversal"},
    {u" 0 0", u" Top/Bottom , Left/Right reversal"},
};

constexpr Row CraTable[] = {
    {u" 0 0", u" Video & Audio mute OFF"},
    {u" 0 1", u" Video mute ON"},
    {u" 0 2", u" Audio mute ON"},
    {u" 0 3", u" Video & Audio mute ON"},
    {u" 8 0", u" No signal"},
    {u" F F", u" Stand by"},
};

constexpr Row Cr7Table[] = {
    {u" 0 0", u" All OFF : 2 Lamp mode"},          {u" 0 1", u" No1 ON  : 2 Lamp mode"},
    {u" 0 2", u" No2 ON  : 2 Lamp mode"},          {u" 0 3", u" No1,2 ON  : 2 Lamp mode"},
    {u" 1 0", u" All OFF : 1 Lamp mode(No1 USE)"}, {u" 1 1", u" No1 ON  : 1 Lamp mode(No1 USE)"},
    {u" 2 0", u" All OFF : 1 Lamp mode(No2 USE)"}, {u" 2 2", u" No2 ON  : 1 Lamp mode(No2 USE)"},
};

enum class Decoding { Table, HoursCr3, TemperaturesCr6, WholeLineCr9, Pressure };

struct Query
{
    QStringView code;
    Decoding decoding;
    std::span<const Row> table = {};
    qsizetype keyLength = 0;
};

constexpr Query Queries[] = {
    {u"CR0", Decoding::Table, Cr0Table, 4}, {u"CR1", Decoding::Table, Cr1Table, 2},
    {u"CR4", Decoding::Table, Cr4Table, 4}, {u"CR3", Decoding::HoursCr3},
    {u"CR6", Decoding::TemperaturesCr6},    {u"CRA", Decoding::Table, CraTable, 4},
    {u"CR9", Decoding::WholeLineCr9},       {u"CR PRESSURE", Decoding::Pressure},
    {u"CR7", Decoding::Table, Cr7Table, 4},
};

// lastCommand == frameCommand(prefix, code), without building the framed string.
bool isFramed(QStringView lastCommand, QStringView prefix, QStringView code)
{
    return lastCommand.size() == prefix.size() + code.size() + 1 &&
           lastCommand.first(prefix.size()) == prefix &&
           lastCommand.sliced(prefix.size(), code.size()) == code &&
           lastCommand.back() == QChar(u'\r');
}

std::optional<QString> lookUp(std::span<const Row> table, qsizetype keyLength, QStringView line)
{
    const QStringView key = line.left(keyLength);
    for (const Row &row : table) {
        if (row.key == key)
            return row.text.toString();
    }
    return std::nullopt;
}

// Round to nearest, ties to even, whatever the floating-point environment says.
double roundHalfEven(double x)
{
    const double below = std::floor(x);
    const double fraction = x - below; // exact for every finite double
    if (fraction > 0.5)
        return below + 1;
    if (fraction < 0.5)
        return below;
    return std::fmod(below, 2.0) == 0 ? below : below + 1;
}

// PressureHpa * 5 must fit 16 bits.
constexpr double MaxReading = 6553;

DecodedReply outOfRangeReply()
{
    return {QStringLiteral(" Pressure reading out of range"), std::nullopt};
}

DecodedReply decodePressure(QStringView line)
{
    const double reading = roundHalfEven(readNumber(line));
    if (!(reading >= -MaxReading && reading <= MaxReading))
        return outOfRangeReply();

    const auto product = static_cast<qint16>(static_cast<qint16>(reading) * 5);
    const double value = ((product / 1024.0) - 0.204) / 0.00459 + 150;
    const auto hpa = static_cast<qint16>(roundHalfEven(value)); // -6865 .. 7077
    return {QString::number(hpa) + QStringLiteral(" hPa"), hpa};
}

} // namespace

// Reads the pressure number as readNumber() does, a few characters at a time, and stops once
// the reading is settled: a fifth significant integer digit, or four above 6553, puts it out
// of range whatever follows. Past MaxFractionDigits a fraction digit can only matter as
// "some nonzero digit follows": every point where the rounding to a double, or the rounding
// of the reading, could change (midpoints of doubles below 8192) has fewer decimals, so a
// sticky digit in their place gives readNumber() the same double.
class PressureReader
{
public:
    static constexpr std::size_t MaxIntegerDigits = 4;
    static constexpr std::size_t MaxFractionDigits = 60;

    static const DecodedReply &decode(ReplyProgress &p, QStringView line)
    {
        if (line.size() < p.m_read) // not the line it read; safe rather than wrong
            p.reset();
        if (!p.m_stopped)
            feed(p, line.sliced(p.m_read));
        p.m_read = line.size();
        if (p.m_changed) {
            p.m_result = p.m_stopped && p.m_integer.size() > MaxIntegerDigits
                             ? outOfRangeReply()
                             : decodePressure(QString::fromLatin1(settledText(p)));
            p.m_changed = false;
        }
        return p.m_result;
    }

private:
    static void feed(ReplyProgress &p, QStringView more)
    {
        for (const QChar ch : more) {
            const char16_t c = ch.unicode();
            if (c == u' ')
                continue;
            if ((c == u'+' || c == u'-') && !p.m_seenSign && !p.m_seenDigit && !p.m_seenPoint) {
                p.m_seenSign = true;
                p.m_negative = c == u'-';
            } else if (c == u'.' && !p.m_seenPoint) {
                p.m_seenPoint = true;
            } else if (c >= u'0' && c <= u'9') {
                const char digit = static_cast<char>(c);
                if (!p.m_seenDigit)
                    p.m_changed = true;
                p.m_seenDigit = true;
                if (p.m_seenPoint) {
                    if (p.m_fraction.size() < MaxFractionDigits) {
                        p.m_fraction.push_back(digit);
                        p.m_changed = true;
                    } else if (digit != '0' && !p.m_sticky) {
                        p.m_sticky = true;
                        p.m_changed = true;
                    }
                } else if (!p.m_integer.empty() || digit != '0') {
                    p.m_integer.push_back(digit);
                    p.m_changed = true;
                    if (p.m_integer.size() > MaxIntegerDigits ||
                        (p.m_integer.size() == MaxIntegerDigits && p.m_integer > "6553")) {
                        p.m_integer.resize(MaxIntegerDigits + 1); // marks "out of range"
                        p.m_stopped = true;
                        return;
                    }
                }
            } else {
                p.m_stopped = true;
                return;
            }
        }
    }

    // A short number text that readNumber() reads as it reads everything seen so far.
    static std::string settledText(const ReplyProgress &p)
    {
        if (!p.m_seenDigit)
            return {};
        std::string text = p.m_negative ? "-" : "";
        text += p.m_integer.empty() ? std::string("0") : p.m_integer;
        if (!p.m_fraction.empty() || p.m_sticky) {
            text += '.';
            text += p.m_fraction;
            if (p.m_sticky)
                text += '1';
        }
        return text;
    }
};

namespace {

DecodedReply decodeWith(QStringView lastCommand, QStringView commandPrefix, QStringView rxdLine,
                        const QString *sharedLine, ReplyProgress *progress)
{
    DecodedReply reply;
    for (const Query &query : Queries) {
        if (!isFramed(lastCommand, commandPrefix, query.code))
            continue;
        switch (query.decoding) {
        case Decoding::Table:
            if (auto text = lookUp(query.table, query.keyLength, rxdLine))
                reply.status = std::move(text);
            break;
        case Decoding::HoursCr3:
            reply.status = rxdLine.left(38).toString().append(u" Hour Use");
            break;
        case Decoding::TemperaturesCr6: {
            // Positions of the rendering: reply characters 1..5, then 8..11.
            QString text = QStringLiteral("  S1=");
            text.append(rxdLine.left(10)).append(u" C  ,   S2= ");
            text.append(rxdLine.mid(14, 8)).append(u" C");
            reply.status = std::move(text);
            break;
        }
        case Decoding::WholeLineCr9:
            reply.status = sharedLine ? *sharedLine : rxdLine.toString();
            break;
        case Decoding::Pressure:
            reply = progress ? PressureReader::decode(*progress, rxdLine) : decodePressure(rxdLine);
            break;
        }
    }
    return reply;
}

} // namespace

DecodedReply decodeReply(QStringView lastCommand, QStringView commandPrefix, QStringView rxdLine)
{
    return decodeWith(lastCommand, commandPrefix, rxdLine, nullptr, nullptr);
}

DecodedReply decodeReply(QStringView lastCommand, QStringView commandPrefix, const QString &rxdLine,
                         ReplyProgress &progress)
{
    return decodeWith(lastCommand, commandPrefix, rxdLine, &rxdLine, &progress);
}

double readNumber(QStringView line)
{
    // Digits beyond these bounds cannot change the result: an integer part of more than 309
    // significant digits exceeds every double, and past 1100 fraction digits a nonzero tail
    // only has to be known to exist (a halfway point between two doubles never needs more
    // decimals than that), so it is kept as one sticky digit. The line can be long; the
    // buffer stays small.
    constexpr std::size_t MaxIntegerDigits = 309;
    constexpr std::size_t MaxFractionDigits = 1100;

    std::string integer;
    std::string fraction;
    bool integerTooLong = false;
    bool droppedNonzero = false;
    bool negative = false;
    bool seenSign = false;
    bool seenPoint = false;
    bool seenDigit = false;

    for (const QChar ch : line) {
        const char16_t c = ch.unicode();
        if (c == u' ')
            continue;
        if ((c == u'+' || c == u'-') && !seenSign && !seenDigit && !seenPoint) {
            seenSign = true;
            negative = c == u'-';
        } else if (c == u'.' && !seenPoint) {
            seenPoint = true;
        } else if (c >= u'0' && c <= u'9') {
            seenDigit = true;
            const char digit = static_cast<char>(c);
            if (seenPoint) {
                if (fraction.size() < MaxFractionDigits)
                    fraction.push_back(digit);
                else
                    droppedNonzero = droppedNonzero || digit != '0';
            } else if (!integer.empty() || digit != '0') { // leading zeros carry nothing
                if (integer.size() < MaxIntegerDigits)
                    integer.push_back(digit);
                else
                    integerTooLong = true;
            }
        } else {
            break;
        }
    }

    if (!seenDigit)
        return 0.0;
    const double sign = negative ? -1.0 : 1.0;
    if (integerTooLong)
        return sign * std::numeric_limits<double>::infinity();

    std::string text = integer.empty() ? std::string("0") : integer;
    if (!fraction.empty() || droppedNonzero) {
        text += '.';
        text += fraction;
        if (droppedNonzero)
            text += '1';
    }
    double magnitude = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude,
                                              std::chars_format::fixed);
    if (error == std::errc::result_out_of_range)
        magnitude = integer.empty() ? 0.0 : std::numeric_limits<double>::infinity();
    return magnitude == 0.0 ? 0.0 : sign * magnitude;
}

} // namespace vx62
