// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// How long the receive path spends rendering and decoding, from a three-character reply up to
// a full RxBuffer and beyond. Figures only; nothing here passes or fails.

#include "engine/decoder.h"
#include "engine/render.h"

#include <benchmark/benchmark.h>

#include <QString>

namespace {

// A reply-like mix: mostly printable, with the control characters that have tokens of their own.
QString replyText(qsizetype length)
{
    static const char16_t pattern[] = {u'0', u'8', u'A', 6, u' ', u'z', 13, 10, 20, 0xFF, u'{', 0};
    QString text(length, Qt::Uninitialized);
    for (qsizetype i = 0; i < length; ++i)
        text[i] = QChar(pattern[i % (sizeof pattern / sizeof pattern[0])]);
    return text;
}

void BM_RenderLine(benchmark::State &state)
{
    const QString text = replyText(state.range(0));
    for (auto _ : state) {
        QString line = vx62::RenderLine(text);
        benchmark::DoNotOptimize(line.data());
    }
    state.SetItemsProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_RenderLine)->Arg(4)->Arg(100)->Arg(32767);

// The receive path appending one new character to a long rendered line.
void BM_AppendTokensOntoLongLine(benchmark::State &state)
{
    QString line = vx62::RenderLine(QString(32767, u'0')); // 65535 characters
    const qsizetype base = line.size();
    const QString piece = QStringLiteral("0");
    for (auto _ : state) {
        vx62::appendTokens(line, piece);
        benchmark::DoNotOptimize(line.data());
        line.truncate(base); // keeps the capacity, as a line that keeps growing would
    }
}
BENCHMARK(BM_AppendTokensOntoLongLine);

void BM_DecodeStatusQuery(benchmark::State &state)
{
    const QString command = vx62::frameCommand(u"", u"CR0");
    const QString rxd = vx62::RenderLine(u"81\r");
    for (auto _ : state) {
        vx62::DecodedReply reply = vx62::decodeReply(command, u"", rxd);
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_DecodeStatusQuery);

// A pressure reply buried in noise: the number conversion reads the whole digit run.
void BM_DecodePressureLongLine(benchmark::State &state)
{
    const QString command = vx62::frameCommand(u"", u"CR PRESSURE");
    const QString rxd =
        vx62::RenderLine(QString(state.range(0) - 4, u'0') + QStringLiteral("512\r"));
    for (auto _ : state) {
        vx62::DecodedReply reply = vx62::decodeReply(command, u"", rxd);
        benchmark::DoNotOptimize(reply);
    }
    state.SetItemsProcessed(state.iterations() * rxd.size());
}
BENCHMARK(BM_DecodePressureLongLine)->Arg(32767);

} // namespace

BENCHMARK_MAIN();
