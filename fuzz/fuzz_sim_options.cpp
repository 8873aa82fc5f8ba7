// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The simulator's command line: any arguments end in a run, help, the version or an error
// with a message, and the options of a run, written out again, give the same run.
//
// Input: the arguments, separated by NUL bytes (UTF-8).

#include "check.h"

#include "options.h"

using namespace vx62::sim;
using vx62::fuzz::expect;

namespace {

// Builds an argument list, program name first, meant to make parseOptions give back the same run:
// every duration and the pressure are always written, the stream and hang-up counts only when
// positive, lamp mode and reversal by name, and each flag only when set.
QStringList writtenOut(const Options &o)
{
    // Pairs an option name with its number as decimal text, so ("--delay", 250) gives "--delay",
    // "250".
    const auto value = [](const char *name, auto number) {
        return QStringList{QString::fromLatin1(name), QString::number(number)};
    };
    const Config &c = o.config;
    QStringList args{QStringLiteral("vx62-sim")};
    args << value("--delay", o.delay.count()) << value("--countdown", c.countDown.count())
         << value("--cooldown", c.coolDown.count()) << value("--pm-idle", c.pmIdle.count())
         << value("--pm-warning", c.pmWarning.count()) << value("--pressure", c.pressureReading);
    if (o.streamBytesPerSecond > 0)
        args << value("--stream", o.streamBytesPerSecond);
    if (o.hangupAfter > 0)
        args << value("--hangup-after", o.hangupAfter);
    // Both lamps failed is written as the single --lamp-failure, one lamp as --failed-lamp with 1
    // or 2, and no failed lamp writes nothing.
    if (c.failedLamps == (LampNo1 | LampNo2))
        args << QStringLiteral("--lamp-failure");
    else if (c.failedLamps != 0)
        args << value("--failed-lamp", c.failedLamps == LampNo1 ? 1 : 2);
    // Indexed by the enumerator's int value, so the names must stay in the same order as
    // LampMode's and Reversal's enumerators.
    const char *modes[] = {"two", "no1", "no2"};
    args << QStringLiteral("--lamp-mode") << QString::fromLatin1(modes[int(c.lampMode)]);
    const char *reversals[] = {"none", "top-bottom", "left-right", "both"};
    args << QStringLiteral("--reversal") << QString::fromLatin1(reversals[int(c.reversal)]);
    // Pacing is written inverted: --no-pacing appears only when paced is false.
    for (const auto &[set, name] : {std::pair{o.silent, "--silent"},
                                    {o.pieces, "--pieces"},
                                    {o.garbage, "--garbage"},
                                    {o.log, "--log"},
                                    {!o.paced, "--no-pacing"},
                                    {c.powerFailure, "--power-failure"},
                                    {c.temperatureWarning, "--temperature-warning"}})
        if (set)
            args << QString::fromLatin1(name);
    return args;
}

// Compares the options and their config field by field, as the round trip needs.
bool same(const Options &a, const Options &b)
{
    const Config &x = a.config, &y = b.config;
    return a.silent == b.silent && a.delay == b.delay && a.pieces == b.pieces &&
           a.garbage == b.garbage && a.streamBytesPerSecond == b.streamBytesPerSecond &&
           a.hangupAfter == b.hangupAfter && a.log == b.log && a.paced == b.paced &&
           x.countDown == y.countDown && x.coolDown == y.coolDown && x.pmIdle == y.pmIdle &&
           x.pmWarning == y.pmWarning && x.powerFailure == y.powerFailure &&
           x.temperatureWarning == y.temperatureWarning && x.failedLamps == y.failedLamps &&
           x.lampMode == y.lampMode && x.reversal == y.reversal &&
           x.pressureReading == y.pressureReading && x.sourcesWithSignal == y.sourcesWithSignal &&
           x.lampTimeAtStart == y.lampTimeAtStart;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QStringList arguments{QStringLiteral("vx62-sim")};
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    // An empty input stays just the program name; otherwise each NUL-separated piece is one
    // argument, empty pieces included, so "a\0\0b" gives "a", "", "b".
    if (!bytes.isEmpty())
        for (const QByteArray &argument : bytes.split('\0'))
            arguments << QString::fromUtf8(argument);

    const ParseResult result = parseOptions(arguments);
    const QString shown = arguments.join(u' ');
    switch (result.action) {
    case ParseResult::Action::Error:
    case ParseResult::Action::Help:
    case ParseResult::Action::Version:
        // Help, the version and errors all owe some text, and nothing more is checked for them.
        expect(!result.text.isEmpty(), "an end without a run says why", shown);
        return 0;
    case ParseResult::Action::Run:
        break;
    }
    const Options &o = result.options;
    // Whatever the arguments, an accepted run holds no negative duration or count.
    expect(o.delay.count() >= 0 && o.config.countDown.count() >= 0 &&
               o.config.coolDown.count() >= 0 && o.config.pmIdle.count() >= 0 &&
               o.config.pmWarning.count() >= 0,
           "no duration is negative", shown);
    expect(o.streamBytesPerSecond >= 0 && o.hangupAfter >= 0, "no count is negative", shown);

    // The rewritten arguments must parse to a run again with equal options; on failure both the
    // input and the rewritten line are shown, joined by " -> ".
    const QStringList again = writtenOut(o);
    const ParseResult reread = parseOptions(again);
    expect(reread.action == ParseResult::Action::Run && same(reread.options, o),
           "a run's options, written out, give the same run",
           shown + QStringLiteral(" -> ") + again.join(u' '));
    return 0;
}
