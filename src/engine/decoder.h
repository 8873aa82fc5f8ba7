// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// The reply decoder: after each reception, turns the reply to a status query into the text of
// the STATUS line. It reads the rendered RXD line (see render.h), so its keys and quoted pieces
// are positions in the rendering, not in the raw reply.
//
// Queries, in the order tried: CR0, CR1, CR4, CR3, CR6, CRA, CR9, "CR PRESSURE", CR7.
// CR0/CR1/CR4/CRA/CR7 look the start of the line up in a table, CR3/CR6/CR9 quote pieces of
// it, "CR PRESSURE" turns the number in it into hPa. Any other command changes nothing.

#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <optional>
#include <string>

namespace vx62 {

struct DecodedReply
{
    std::optional<QString> status;     // new caption of the STATUS line; nullopt = leave it
    std::optional<qint16> pressureHpa; // new PressureHpa; nullopt = keep it
};

// lastCommand and commandPrefix as the panel holds them; rxdLine is the rendered RXD line.
DecodedReply decodeReply(QStringView lastCommand, QStringView commandPrefix, QStringView rxdLine);

// What the decoder has read of an RXD line, kept from one arrival to the next so that an
// arrival costs what it added, not what came before. Valid only while the line it was used
// with has grown by appending; reset() it whenever the line is replaced or emptied.
class ReplyProgress
{
public:
    void reset() { *this = ReplyProgress(); }

private:
    friend class PressureReader;
    qsizetype m_read = 0; // characters of the line already read
    bool m_stopped = false;
    bool m_seenSign = false;
    bool m_negative = false;
    bool m_seenPoint = false;
    bool m_seenDigit = false;
    bool m_sticky = false; // a nonzero fraction digit past those kept
    std::string m_integer; // significant digits only
    std::string m_fraction;
    bool m_changed = true;
    DecodedReply m_result;
};

// The same result as the overload above, reading only what was appended to rxdLine since
// `progress` last saw it. The whole-line quote shares rxdLine's text instead of copying it.
DecodedReply decodeReply(QStringView lastCommand, QStringView commandPrefix, const QString &rxdLine,
                         ReplyProgress &progress);

// The pressure query's number conversion: blanks skipped anywhere, optional sign, digits with
// at most one '.', stop at the first other character; no digit -> 0. The digits read are
// converted to the nearest double; a number too large for a double gives +-infinity.
// No exponents, no radix prefixes. Exposed for tests.
double readNumber(QStringView line);

} // namespace vx62
