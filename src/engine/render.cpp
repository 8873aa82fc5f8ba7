// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "engine/render.h"

#include <functional>

namespace vx62 {

namespace {

// These four are the characters that get their own tokens. Every other character is either shown
// as itself or shown as "? ".
constexpr char16_t Ack = 6;
constexpr char16_t Dc4 = 20;
constexpr char16_t Cr = 13;
constexpr char16_t Lf = 10;

// The range from blank through "z" is inclusive, so "{" and everything above it falls through to
// "? ".
constexpr bool isShownAsIs(char16_t c)
{
    return c >= u' ' && c <= u'z';
}

// Exact rendered length, so the line is sized once and filled without reallocation.
qsizetype tokensLength(QStringView text)
{
    // Each case must give the same length that writeTokens writes for that character. If the two
    // disagree, writeTokens runs past the buffer or leaves characters unset. A printable character
    // and "? " are both 2 long, so they share the default.
    qsizetype n = 0;
    for (const QChar ch : text) {
        switch (ch.unicode()) {
        case Ack:
            n += 4;
            break;
        case Dc4:
            n += 1;
            break;
        case Cr:
        case Lf:
            n += 3;
            break;
        default:
            n += 2;
            break;
        }
    }
    return n;
}

QChar *writeTokens(QChar *out, QStringView text)
{
    const auto put = [&out](const char16_t *token) {
        while (*token)
            *out++ = QChar(*token++);
    };
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (isShownAsIs(c)) { // the common case first; no row above it can apply
            *out++ = ch;
            *out++ = QChar(u' ');
            continue;
        }
        switch (c) {
        case Ack:
            put(u"ACK ");
            break;
        case Dc4:
            put(u"&");
            break;
        case Cr:
            put(u"CR ");
            break;
        case Lf:
            put(u"LF ");
            break;
        default:
            put(u"? ");
            break;
        }
    }
    return out;
}

// std::less gives a total order even for pointers into unrelated buffers, where plain "<" does
// not. An empty view never counts as overlapping.
bool overlaps(const QString &line, QStringView text)
{
    const std::less<const QChar *> lt;
    const QChar *begin = line.constData();
    const QChar *end = begin + line.size();
    return !text.isEmpty() && lt(text.data(), end) && lt(begin, text.data() + text.size());
}

} // namespace

QString RenderLine(QStringView text)
{
    // The 1 is for the leading blank. For example, "A" then CR gives 1 + 2 + 3 = 6, which renders
    // as " A CR ".
    QString line(1 + tokensLength(text), Qt::Uninitialized);
    QChar *out = line.data();
    *out++ = QChar(u' ');
    writeTokens(out, text);
    return line;
}

void appendTokens(QString &line, QStringView text)
{
    // Growing `line` may move the characters a view into it points at.
    if (overlaps(line, text)) {
        // The copy lives in its own buffer, so the recursive call never overlaps and goes straight
        // to the resize path.
        const QString copy = text.toString();
        appendTokens(line, copy);
        return;
    }
    const qsizetype start = line.size();
    // The tokens are written from the old end, so what is already in `line` stays as it was.
    line.resize(start + tokensLength(text));
    writeTokens(line.data() + start, text);
}

QString frameCommand(QStringView prefix, QStringView code)
{
    QString framed;
    // The +1 is for the carriage return.
    framed.reserve(prefix.size() + code.size() + 1);
    framed.append(prefix).append(code).append(QChar(Cr));
    return framed;
}

} // namespace vx62
