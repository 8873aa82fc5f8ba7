// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The reply decoder, for every query and for commands that are none, on the rendered reply and
// on raw text; and the pressure query's number reader against strtod.
//
// Input: a command selector, a prefix length, the prefix, then the reply (Latin-1).

#include "check.h"

#include "engine/decoder.h"
#include "engine/render.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <string>

using namespace vx62;
using vx62::fuzz::expect;

namespace {

constexpr std::array<const char16_t *, 9> Queries{u"CR0", u"CR1", u"CR4",         u"CR3", u"CR6",
                                                  u"CRA", u"CR9", u"CR PRESSURE", u"CR7"};

// What strtod reads the same way: an optional sign, digits with at most one point, at least
// one digit, nothing else. Blanks are left to the other check.
bool plainDecimal(const std::string &text)
{
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    bool digit = false, point = false;
    for (; i < text.size(); ++i) {
        if (text[i] >= '0' && text[i] <= '9')
            digit = true;
        else if (text[i] == '.' && !point)
            point = true;
        else
            return false;
    }
    return digit;
}

void checkNumberReader(const QByteArray &bytes)
{
    const QString text = QString::fromLatin1(bytes);
    const double read = readNumber(text);
    expect(!std::isnan(read), "the number reader never gives NaN", text);

    // Blanks anywhere are skipped.
    QString squeezed = text;
    squeezed.remove(u' ');
    const double readSqueezed = readNumber(squeezed);
    expect(read == readSqueezed && std::signbit(read) == std::signbit(readSqueezed),
           "blanks change nothing", text);

    const std::string plain = squeezed.toStdString();
    if (plainDecimal(plain)) {
        const double expected = std::strtod(plain.c_str(), nullptr);
        expect(read == expected, "the number reader agrees with strtod",
               text + QStringLiteral(" read %1, strtod %2")
                          .arg(read, 0, 'g', 17)
                          .arg(expected, 0, 'g', 17));
    }
}

void checkReply(QStringView command, QStringView prefix, QStringView query, QStringView rxd)
{
    const DecodedReply reply = decodeReply(command, prefix, rxd);
    const QString shown = QStringLiteral("%1 / %2").arg(command, rxd);
    if (query.isEmpty()) {
        expect(!reply.status && !reply.pressureHpa, "only queries are decoded", shown);
        return;
    }
    if (query == u"CR PRESSURE") {
        expect(reply.status.has_value(), "a pressure reply always says something", shown);
        if (reply.pressureHpa) {
            expect(*reply.pressureHpa >= -6865 && *reply.pressureHpa <= 7077,
                   "a pressure lies in the reading's range", shown);
            expect(*reply.status == QString::number(*reply.pressureHpa) + QStringLiteral(" hPa"),
                   "the STATUS line shows the pressure", shown);
        }
        return;
    }
    expect(!reply.pressureHpa, "only the pressure query sets the pressure", shown);
    if (query == u"CR3" || query == u"CR6" || query == u"CR9")
        expect(reply.status.has_value(), "a quoting query always shows its reply", shown);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Input in(data, size);
    const std::uint8_t selector = in.byte();
    const QString prefix = QString::fromLatin1(in.bytes(in.byte() % 4));
    const QByteArray bytes = in.rest();
    const QString reply = QString::fromLatin1(bytes);
    const QString rendered = RenderLine(reply);

    checkNumberReader(bytes);

    // Every query, framed as the panel frames it.
    for (const char16_t *code : Queries) {
        const QString query = QString::fromUtf16(code);
        const QString command = frameCommand(prefix, query);
        checkReply(command, prefix, query, rendered);
        checkReply(command, prefix, query, reply);
    }

    // A command that is not a framed query: the selector picks a way to spoil one.
    const QString query = QString::fromUtf16(Queries[selector % Queries.size()]);
    QString command = frameCommand(prefix, query);
    switch (selector / Queries.size() % 4) {
    case 0:
        command.chop(1); // no carriage return
        break;
    case 1:
        command.append(u'\r');
        break;
    case 2:
        command.insert(prefix.size(), u' ');
        break;
    default:
        command = command.toLower();
        if (command == frameCommand(prefix, query))
            return 0; // nothing to lower
        break;
    }
    checkReply(command, prefix, QString(), rendered);
    return 0;
}
