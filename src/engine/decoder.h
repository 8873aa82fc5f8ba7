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

namespace vx62 {

struct DecodedReply
{
    std::optional<QString> status;     // new caption of the STATUS line; nullopt = leave it
    std::optional<qint16> pressureHpa; // new PressureHpa; nullopt = keep it
};

// lastCommand and commandPrefix as the panel holds them; rxdLine is the rendered RXD line.
DecodedReply decodeReply(QStringView lastCommand, QStringView commandPrefix, QStringView rxdLine);

// The pressure query's number conversion: blanks skipped anywhere, optional sign, digits with
// at most one '.', stop at the first other character; no digit -> 0. The digits read are
// converted to the nearest double; a number too large for a double gives +-infinity.
// No exponents, no radix prefixes. Exposed for tests.
double readNumber(QStringView line);

} // namespace vx62
