// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The renderer and the receive buffer: arrivals in pieces, repeated past the buffer's cap.
//
// Input: a repeat count, then pieces, each a length byte and that many bytes.

#include "check.h"

#include "engine/receive_buffer.h"
#include "engine/render.h"

#include <QStringList>

using namespace vx62;
using vx62::fuzz::expect;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Input in(data, size);
    // Up to 64 rounds of the same pieces, so that short inputs reach the cap too.
    const int rounds = 1 + in.byte() % 64;
    QList<QString> pieces;
    while (!in.done()) {
        const QByteArray bytes = in.bytes(in.byte());
        // Characters past Latin-1 render too: every second piece is read as UTF-16.
        pieces.append(
            pieces.size() % 2 == 0
                ? QString::fromLatin1(bytes)
                : QString(reinterpret_cast<const QChar *>(bytes.constData()), bytes.size() / 2));
    }

    ReceiveBuffer buffer;
    QString sent;
    for (int round = 0; round < rounds; ++round) {
        for (const QString &piece : pieces) {
            buffer.append(piece);
            sent += piece;
            expect(buffer.text().size() <= ReceiveBuffer::Capacity, "the buffer keeps its cap");
        }
        if (sent.size() > 2 * ReceiveBuffer::Capacity)
            break;
    }
    expect(buffer.text() == sent.left(ReceiveBuffer::Capacity),
           "the buffer keeps the first characters received");
    expect(buffer.rendered() == RenderLine(buffer.text()),
           "the buffer's rendering is the rendering of its text");
    expect(buffer.isEmpty() == sent.isEmpty(), "the buffer is empty only when nothing came");

    // Rendering a whole is rendering its parts one after the other.
    const QString whole = pieces.join(QString());
    QString line = RenderLine(QString());
    for (const QString &piece : pieces)
        appendTokens(line, piece);
    expect(line == RenderLine(whole), "rendering in pieces equals rendering at once", whole);

    // One token per character: a printable character and a blank, or a short name.
    bool printable = true;
    for (const QChar c : whole)
        printable = printable && c >= u' ' && c <= u'z';
    if (printable) {
        expect(line.size() == 1 + 2 * whole.size(), "two places per printable character");
        for (qsizetype k = 0; k < whole.size(); ++k)
            expect(line[1 + 2 * k] == whole[k] && line[2 + 2 * k] == u' ',
                   "a printable character shows as itself", whole);
    }
    expect(line.size() >= 1 + whole.size() && line.size() <= 1 + 4 * whole.size(),
           "each token takes one to four places");

    buffer.clear();
    expect(buffer.isEmpty() && buffer.rendered() == RenderLine(QString()),
           "a cleared buffer is empty");
    return 0;
}
