// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "options.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <algorithm>

namespace vx62::sim {

namespace {

// A whole decimal number in [low, high], or nothing. Only digits, after a minus sign at most:
// toInt() alone would also take blanks around the number and a plus sign.
std::optional<int> number(const QString &text, int low, int high)
{
    // Strips at most one leading minus so the digit check sees only the magnitude; "-" alone
    // leaves nothing and "--5" leaves "-5", both refused below.
    const QStringView digits =
        text.startsWith(QLatin1Char('-')) ? QStringView(text).sliced(1) : QStringView(text);
    // An empty magnitude or any non-digit refuses the text, so " 5", "+5" and "5ms" give nothing;
    // leading zeros pass, "007" reading as 7.
    if (digits.isEmpty() ||
        !std::ranges::all_of(digits, [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    // Digits alone can still be too many for an int; toInt then clears ok, so "99999999999" gives
    // nothing rather than a wrapped value. The range is inclusive at both ends.
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (!ok || value < low || value > high)
        return std::nullopt;
    return value;
}

// 24 × 60 × 60 × 1000 = 86,400,000: every millisecond option takes at most one day.
constexpr int MaxMillis = 24 * 60 * 60 * 1000;

} // namespace

// Returns Run with filled options, Help or Version with their text, or Error with a message and
// the usage; nothing is printed here. Checks run in a fixed order and the first failure ends the
// parse, so only one bad value is ever reported.
ParseResult parseOptions(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Simulated VX62 projector on a pseudo-terminal. Prints the device to "
                       "open on the first line of standard output, then answers commands."));
    // Help and version are ordinary options tested after parsing; the caller acts on the returned
    // action.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Show the version and exit."));
    const QCommandLineOption silent(QStringLiteral("silent"), QStringLiteral("Never answer."));
    const QCommandLineOption delay(QStringLiteral("delay"),
                                   QStringLiteral("Answer MS milliseconds after each command."),
                                   QStringLiteral("MS"));
    // The help line takes its gap from PieceGap, so it stays true if that constant changes.
    const QCommandLineOption pieces(
        QStringLiteral("pieces"),
        QStringLiteral("Write each reply one byte at a time, %1 ms apart.").arg(PieceGap.count()));
    const QCommandLineOption garbage(
        QStringLiteral("garbage"),
        QStringLiteral("Answer with random-looking bytes (fixed seed) instead of replies."));
    const QCommandLineOption stream(
        QStringLiteral("stream"),
        QStringLiteral("Send a continuous stream of noise at this rate, whatever comes in."),
        QStringLiteral("BYTES_PER_S"));
    const QCommandLineOption hangup(
        QStringLiteral("hangup-after"),
        QStringLiteral("Close the pseudo-terminal (a hang-up) after N replies, then exit."),
        QStringLiteral("N"));
    const QCommandLineOption countdown(
        QStringLiteral("countdown"),
        QStringLiteral("Count-down after power-on, in ms (default 3000)."), QStringLiteral("MS"));
    const QCommandLineOption cooldown(
        QStringLiteral("cooldown"),
        QStringLiteral("Cool-down after power-off, in ms (default 5000)."), QStringLiteral("MS"));
    const QCommandLineOption lampFailure(
        QStringLiteral("lamp-failure"),
        QStringLiteral("Every lamp fails: power-on ends in a cool-down (CR0 21, then 81)."));
    const QCommandLineOption failedLamp(
        QStringLiteral("failed-lamp"),
        QStringLiteral("Lamp N (1 or 2) fails; the other one still lights."), QStringLiteral("N"));
    const QCommandLineOption temperatureWarning(
        QStringLiteral("temperature-warning"),
        QStringLiteral("The projector overheats when on (CR0 08, 28, then 88)."));
    const QCommandLineOption powerFailure(
        QStringLiteral("power-failure"),
        QStringLiteral("Power supply failure: CR0 answers 10, every operation is refused."));
    const QCommandLineOption lampMode(
        QStringLiteral("lamp-mode"),
        QStringLiteral("two (default), no1 or no2: both lamps, or lamp 1 or 2 alone."),
        QStringLiteral("MODE"));
    const QCommandLineOption reversal(
        QStringLiteral("reversal"),
        QStringLiteral("none (default), top-bottom, left-right or both: the picture's reversal."),
        QStringLiteral("WHICH"));
    const QCommandLineOption pressure(QStringLiteral("pressure"),
                                      QStringLiteral("Raw pressure sensor reading (default 853)."),
                                      QStringLiteral("READING"));
    const QCommandLineOption pmIdle(
        QStringLiteral("pm-idle"),
        QStringLiteral("Power management: no key input for MS ms gives CR0 02 (default 60000)."),
        QStringLiteral("MS"));
    const QCommandLineOption pmWarning(
        QStringLiteral("pm-warning"),
        QStringLiteral("Power management acts MS ms after that (default 30000)."),
        QStringLiteral("MS"));
    const QCommandLineOption noPacing(
        QStringLiteral("no-pacing"),
        QStringLiteral("Write output at once, not at the line's speed (1920 bytes a second at "
                       "19200 baud, 960 at 9600, as the far end sets it); for tests that need "
                       "speed."));
    const QCommandLineOption log(
        QStringLiteral("log"),
        QStringLiteral("Write each command received and reply sent to standard error."));
    // Anything not added here is unknown to the parser and makes parse() fail with its own
    // message.
    parser.addOptions({help,
                       version,
                       silent,
                       delay,
                       pieces,
                       garbage,
                       stream,
                       hangup,
                       countdown,
                       cooldown,
                       lampFailure,
                       failedLamp,
                       temperatureWarning,
                       powerFailure,
                       lampMode,
                       reversal,
                       pressure,
                       pmIdle,
                       pmWarning,
                       noPacing,
                       log});

    ParseResult result;
    // Marks the result an error and appends the full help text after the message; it returns a
    // copy, so options filled before the failure come back alongside Error.
    const auto fail = [&](const QString &message) {
        result.action = ParseResult::Action::Error;
        result.text = message + QLatin1Char('\n') + parser.helpText();
        return result;
    };

    // Unknown options and options missing their value fail here first, so they win over --help.
    if (!parser.parse(arguments))
        return fail(parser.errorText());
    // Any bare word is refused, even beside --help: a stray "5" gives "unexpected argument: 5".
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument: %1")
                        .arg(parser.positionalArguments().constFirst()));
    // Help is tested before version, so giving both prints the help.
    if (parser.isSet(help)) {
        result.action = ParseResult::Action::Help;
        result.text = parser.helpText();
        return result;
    }
    if (parser.isSet(version)) {
        result.action = ParseResult::Action::Version;
        result.text = QCoreApplication::applicationName() + QLatin1Char(' ') +
                      QCoreApplication::applicationVersion() + QLatin1Char('\n');
        return result;
    }

    Options &o = result.options;
    Config &c = o.config;
    // An absent option leaves `into` at its default and counts as success; a present one must be a
    // whole number from 0 to MaxMillis, else it returns false with `into` untouched. "--delay 250"
    // sets 250 ms.
    const auto millis = [&](const QCommandLineOption &option, Millis &into) {
        if (!parser.isSet(option))
            return true;
        const auto value = number(parser.value(option), 0, MaxMillis);
        if (!value)
            return false;
        into = Millis{*value};
        return true;
    };
    // Names the option by its first name and echoes the raw value: "--delay abc" gives "invalid
    // value for --delay: 'abc'".
    const auto bad = [&](const QCommandLineOption &option) {
        return fail(QStringLiteral("invalid value for --%1: '%2'")
                        .arg(option.names().constFirst(), parser.value(option)));
    };

    // Flags take their value from presence alone; pacing stays on unless --no-pacing is given.
    o.silent = parser.isSet(silent);
    o.pieces = parser.isSet(pieces);
    o.garbage = parser.isSet(garbage);
    o.log = parser.isSet(log);
    o.paced = !parser.isSet(noPacing);
    if (!millis(delay, o.delay))
        return bad(delay);
    if (parser.isSet(stream)) {
        // At least 1: 0 means no stream in Options, so "--stream 0" is refused rather than meaning
        // none.
        const auto value = number(parser.value(stream), 1, 10'000'000);
        if (!value)
            return bad(stream);
        o.streamBytesPerSecond = *value;
    }
    if (parser.isSet(hangup)) {
        // Likewise at least 1, since 0 means never; the ceiling of a billion stays inside int.
        const auto value = number(parser.value(hangup), 1, 1'000'000'000);
        if (!value)
            return bad(hangup);
        o.hangupAfter = *value;
    }
    // The model's times go into Config; an absent option keeps Config's own default.
    if (!millis(countdown, c.countDown))
        return bad(countdown);
    if (!millis(cooldown, c.coolDown))
        return bad(cooldown);
    if (!millis(pmIdle, c.pmIdle))
        return bad(pmIdle);
    if (!millis(pmWarning, c.pmWarning))
        return bad(pmWarning);
    c.powerFailure = parser.isSet(powerFailure);
    c.temperatureWarning = parser.isSet(temperatureWarning);
    // --lamp-failure sets both lamps and --failed-lamp adds its one with |=, so the two together
    // still leave both failed.
    if (parser.isSet(lampFailure))
        c.failedLamps = LampNo1 | LampNo2;
    if (parser.isSet(failedLamp)) {
        // Only 1 or 2: 1 marks LampNo1, 2 marks LampNo2.
        const auto value = number(parser.value(failedLamp), 1, 2);
        if (!value)
            return bad(failedLamp);
        c.failedLamps |= *value == 1 ? LampNo1 : LampNo2;
    }
    if (parser.isSet(lampMode)) {
        // Matched exactly and case-sensitively: "Two" or "no1 " is refused.
        const QString value = parser.value(lampMode);
        if (value == QLatin1String("two"))
            c.lampMode = LampMode::TwoLamps;
        else if (value == QLatin1String("no1"))
            c.lampMode = LampMode::OneLampNo1;
        else if (value == QLatin1String("no2"))
            c.lampMode = LampMode::OneLampNo2;
        else
            return bad(lampMode);
    }
    // The four names map one to one onto Reversal; any other value, an empty one included, is
    // refused.
    if (parser.isSet(reversal)) {
        const QString value = parser.value(reversal);
        if (value == QLatin1String("none"))
            c.reversal = Reversal::None;
        else if (value == QLatin1String("top-bottom"))
            c.reversal = Reversal::TopBottom;
        else if (value == QLatin1String("left-right"))
            c.reversal = Reversal::LeftRight;
        else if (value == QLatin1String("both"))
            c.reversal = Reversal::Both;
        else
            return bad(reversal);
    }
    if (parser.isSet(pressure)) {
        // Unlike the other numbers, negatives pass: "--pressure -12" sets -12.
        const auto value = number(parser.value(pressure), -99999, 99999);
        if (!value)
            return bad(pressure);
        c.pressureReading = *value;
    }
    return result;
}

} // namespace vx62::sim
