// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// How a line shows on the TXD and RXD lines: one blank, then one token per character, so that
// control characters are readable and a printable reply's k-th character lands at position 2k.
//
//   ACK -> "ACK "   20 -> "&"   CR -> "CR "   LF -> "LF "   other < 32 -> "? "
//   blank .. "z" -> the character and a blank                 "{" and above -> "? "

#include <QString>
#include <QStringView>

namespace vx62 {

// The readable rendering of a text, one token per character.
QString RenderLine(QStringView text);

// Appends the tokens of `text` (without the leading blank) to `line`: lets the receive path
// render only what is new. RenderLine(a + b) == RenderLine(a) + tokens of b.
void appendTokens(QString &line, QStringView text);

// prefix & code & carriage return.
QString frameCommand(QStringView prefix, QStringView code);

} // namespace vx62
