// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "model.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#ifndef VX62_VERSION
// Without a version from the build, the CR9 identity reply reads "VX62-SIM 0"; the string is
// pasted into that reply by literal concatenation.
#define VX62_VERSION "0"
#endif

namespace vx62::sim {

using namespace std::chrono_literals;

namespace {

// The nine queries, one per CR line that `Queries` recognises; each one picks a branch in
// answer().
enum class Query : std::uint8_t {
    Power,
    Input,
    LampHours,
    Reversal,
    Temperatures,
    Mutes,
    Identity,
    Pressure,
    Lamps
};

struct QueryRow
{
    std::string_view text;
    Query query;
};

// Lines are matched whole and byte for byte, so "CR PRESSURE" must arrive with exactly one space,
// and "CR0 " or "cr0" matches nothing and gets NAK.
constexpr std::array<QueryRow, 9> Queries{{
    {"CR0", Query::Power},
    {"CR1", Query::Input},
    {"CR3", Query::LampHours},
    {"CR4", Query::Reversal},
    {"CR6", Query::Temperatures},
    {"CRA", Query::Mutes},
    {"CR9", Query::Identity},
    {"CR PRESSURE", Query::Pressure},
    {"CR7", Query::Lamps},
}};

// Operations are grouped by effect. Every member below the comment in this enum is accepted and
// acknowledged while on but leaves the state unchanged except for `lastKey`.
enum class Op : std::uint8_t {
    PowerOn,
    PowerOff,
    InputPc,
    InputVideo,
    SourceRgb,
    SourceScart,
    SourceComponent,
    SourceVideo,
    SourceSVideo,
    SoundMuteOn,
    SoundMuteOff,
    NoShowOn,
    NoShowOff,
    FreezeOn,
    FreezeOff,
    PmOff,
    PmReady,
    PmDown,
    // Accepted while on, with no effect that a query shows.
    SizeRegular,
    SizeWide,
    MenuOn,
    MenuOff,
    AutoImage,
    Image,
    PictureTimer,
    DisplayClear,
    PictureMode,
    OnStartOn,
    OnStartOff,
    Function01,
    VolumeUp,
    VolumeDown,
    BrightnessUp,
    BrightnessDown,
    ZoomUp,
    ZoomDown,
    KeystoneUp,
    KeystoneDown,
    CursorUp,
    CursorDown,
    CursorLeft,
    CursorRight,
    Select,
};

struct OpRow
{
    std::string_view code;
    Op op;
};

// The codes the panel's buttons send.
constexpr std::array<OpRow, 51> Operations{{
    {"C00", Op::PowerOn},         {"C02", Op::PowerOff},     {"C05", Op::InputPc},
    {"C07", Op::InputVideo},      {"C50", Op::SourceRgb},    {"C51", Op::SourceScart},
    {"C54", Op::SourceComponent}, {"C33", Op::SourceVideo},  {"C34", Op::SourceSVideo},
    {"C0B", Op::SoundMuteOn},     {"C0C", Op::SoundMuteOff}, {"C0D", Op::NoShowOn},
    {"C0E", Op::NoShowOff},       {"C43", Op::FreezeOn},     {"C44", Op::FreezeOff},
    {"C2B", Op::PmOff},           {"C2A", Op::PmReady},      {"C2E", Op::PmDown},
    {"C0F", Op::SizeRegular},     {"C10", Op::SizeWide},     {"C1C", Op::MenuOn},
    {"C1D", Op::MenuOff},         {"C89", Op::AutoImage},    {"C27", Op::Image},
    {"C8A", Op::PictureTimer},    {"C1E", Op::DisplayClear}, {"C11", Op::PictureMode},
    {"C12", Op::PictureMode},     {"C13", Op::PictureMode},  {"C14", Op::PictureMode},
    {"C15", Op::PictureMode},     {"C16", Op::PictureMode},  {"C17", Op::PictureMode},
    {"C18", Op::PictureMode},     {"C19", Op::PictureMode},  {"C28", Op::OnStartOn},
    {"C29", Op::OnStartOff},      {"C01", Op::Function01},   {"C09", Op::VolumeUp},
    {"C0A", Op::VolumeDown},      {"C20", Op::BrightnessUp}, {"C21", Op::BrightnessDown},
    {"C30", Op::ZoomUp},          {"C31", Op::ZoomDown},     {"C8E", Op::KeystoneUp},
    {"C8F", Op::KeystoneDown},    {"C3C", Op::CursorUp},     {"C3D", Op::CursorDown},
    {"C3B", Op::CursorLeft},      {"C3A", Op::CursorRight},  {"C3F", Op::Select},
}};

// Compares the raw bytes, including length, with no trimming or case folding.
bool equals(QByteArrayView line, std::string_view text)
{
    return line == QByteArrayView(text.data(), static_cast<qsizetype>(text.size()));
}

// Linear scan over the nine rows; an empty or unknown line yields nothing, and respond() then
// tries the operation table.
std::optional<Query> findQuery(QByteArrayView line)
{
    for (const auto &row : Queries)
        if (equals(line, row.text))
            return row.query;
    return std::nullopt;
}

std::optional<Op> findOperation(QByteArrayView line)
{
    for (const auto &row : Operations)
        if (equals(line, row.code))
            return row.op;
    return std::nullopt;
}

// Every query reply goes through here, so each ends in exactly one carriage return.
QByteArray withCr(QByteArray text)
{
    text.append(Cr);
    return text;
}

// These replies already carry their carriage return and must not pass through withCr().
const QByteArray AckReply{QByteArrayLiteral("\x06\r")};
const QByteArray NakReply{QByteArrayLiteral("\x15\r")};

// Bit mask of the lamps the installation uses; an out-of-range mode counts as no lamp at all.
std::uint8_t lampsInUse(LampMode mode)
{
    switch (mode) {
    case LampMode::TwoLamps:
        return LampNo1 | LampNo2;
    case LampMode::OneLampNo1:
        return LampNo1;
    case LampMode::OneLampNo2:
        return LampNo2;
    }
    return 0;
}

// Removes the failed lamps from the lamps in use. For example, with two lamps (mask 3) and lamp 1
// failed, this gives 3 & ~1 = 2.
std::uint8_t workingLamps(const Config &config)
{
    return lampsInUse(config.lampMode) & static_cast<std::uint8_t>(~config.failedLamps);
}

// Lamps burn during the count-down as well as when on; without a working lamp nothing is lit in
// any state.
bool lampsLit(const Config &config, Power power)
{
    switch (power) {
    case Power::CountDown:
    case Power::On:
        return workingLamps(config) != 0;
    case Power::StandBy:
    case Power::CoolingDown:
    case Power::LampOffByPm:
        return false;
    }
    return false;
}

// Every power change goes through here, so lamp time is banked for the phase that is ending before
// `since` moves on. A moment earlier than `since` adds nothing rather than subtracting.
void enter(const Config &config, State &state, Power power, Millis at)
{
    if (lampsLit(config, state.power))
        state.lampTime += std::max(at - state.since, Millis{0});
    state.power = power;
    state.since = at;
}

// Both the power-off and the time-driven paths use this, so the cause recorded here sets the CR0
// code through the cool-down and the stand-by after it.
void startCoolDown(const Config &config, State &state, Millis at, CoolCause cause)
{
    enter(config, state, Power::CoolingDown, at);
    state.cause = cause;
    // Mutes and freeze do not outlive the picture.
    state.soundMute = false;
    state.pictureMute = false;
    state.freeze = false;
}

// Clears the warning so that a new power-on starts cool. change() raises it again at the end of
// the count-down if the config demands it.
void startCountDown(const Config &config, State &state, Millis at)
{
    enter(config, state, Power::CountDown, at);
    state.overheated = false;
}

// Gives the moment the current phase ends by itself, or nothing if it waits for input. The phase
// end comes from `since` or, while on, from `lastKey`.
std::optional<Millis> nextChange(const Config &config, const State &state)
{
    switch (state.power) {
    case Power::CountDown:
        return state.since + config.countDown;
    case Power::CoolingDown:
        return state.since + config.coolDown;
    case Power::On:
        switch (state.pm) {
        case PowerManagement::Off:
            return std::nullopt;
        case PowerManagement::Ready:
        case PowerManagement::Down:
            // Power management acts only after the idle time and the warning time have both
            // passed. For example, lastKey 10000 with the defaults gives 10000 + 60000 + 30000 =
            // 100000.
            return state.lastKey + config.pmIdle + config.pmWarning;
        }
        return std::nullopt;
    case Power::StandBy:
    case Power::LampOffByPm:
        return std::nullopt;
    }
    return std::nullopt;
}

// Performs the change that nextChange() foretold, timed at `at`, its due moment, so lamp time
// stops exactly when the phase ended and not when the projector was next asked.
void change(const Config &config, State &state, Millis at)
{
    switch (state.power) {
    case Power::CountDown:
        if (workingLamps(config) == 0) {
            startCoolDown(config, state, at, CoolCause::LampFailure);
        } else {
            enter(config, state, Power::On, at);
            state.lastKey = at;
            // Starts the idle clock at the moment the projector comes on, so power management
            // counts from here and not from the power-on key.
            state.overheated = config.temperatureWarning;
        }
        return;
    case Power::CoolingDown:
        enter(config, state, Power::StandBy, at);
        return;
    case Power::On:
        switch (state.pm) {
        case PowerManagement::Off:
            return;
        case PowerManagement::Ready:
            enter(config, state, Power::LampOffByPm, at);
            return;
        case PowerManagement::Down:
            startCoolDown(config, state, at,
                          state.overheated ? CoolCause::Overheat : CoolCause::PowerManagement);
            return;
        }
        return;
    case Power::StandBy:
    case Power::LampOffByPm:
        return;
    }
}

// True during the warning window before power management acts. For example, pmIdle 60000, lastKey
// 10000 and now 70000 gives true, so CR0 reports "02".
bool noKeyInput(const Config &config, const State &state, Millis now)
{
    switch (state.pm) {
    case PowerManagement::Off:
        return false;
    case PowerManagement::Ready:
    case PowerManagement::Down:
        return now - state.lastKey >= config.pmIdle;
    }
    return false;
}

// A power failure overrides every other state. While on, an overheat takes precedence over the
// no-key-input warning.
QByteArray powerCode(const Config &config, const State &state, Millis now)
{
    if (config.powerFailure)
        return "10";
    switch (state.power) {
    case Power::StandBy:
        switch (state.cause) {
        case CoolCause::PowerOff:
        case CoolCause::PowerManagement:
            return "80";
        case CoolCause::Overheat:
            return "88";
        case CoolCause::LampFailure:
            return "81";
        }
        return "80";
    case Power::CountDown:
        return "40";
    case Power::On:
        if (state.overheated)
            return "08";
        if (noKeyInput(config, state, now))
            return "02";
        return "00";
    case Power::CoolingDown:
        switch (state.cause) {
        case CoolCause::PowerOff:
            return "20";
        case CoolCause::Overheat:
            return "28";
        case CoolCause::PowerManagement:
            return "24";
        case CoolCause::LampFailure:
            return "21";
        }
        return "20";
    case Power::LampOffByPm:
        return "04";
    }
    return "80";
}

// Video and S-Video share code "3", so CR1 cannot tell them apart.
QByteArray inputCode(const State &state)
{
    switch (currentSource(state)) {
    case Source::Rgb:
        return "1";
    case Source::Scart:
        return "2";
    case Source::Video:
    case Source::SVideo:
        return "3";
    case Source::Component:
        return "4";
    }
    return "1";
}

// Hours are truncated, so 90 minutes reads "00001". The value is clamped to 0 through 99999 so the
// reply is always five digits.
QByteArray lampHours(const Config &config, const State &state, Millis now)
{
    const auto hours = std::chrono::duration_cast<std::chrono::hours>(lampTime(config, state, now));
    const auto shown = std::clamp<qint64>(hours.count(), 0, 99999);
    return QByteArray::number(shown).rightJustified(5, '0');
}

QByteArray reversalCode(Reversal reversal)
{
    switch (reversal) {
    case Reversal::None:
        return "11";
    case Reversal::TopBottom:
        return "10";
    case Reversal::LeftRight:
        return "01";
    case Reversal::Both:
        return "00";
    }
    return "11";
}

struct Temperatures
{
    int first;  // tenths of a degree Celsius
    int second; // tenths of a degree Celsius
};

// Fixed readings chosen by power phase, cause and overheat, in tenths of a degree; nothing here
// changes with elapsed time.
Temperatures temperatures(const State &state)
{
    switch (state.power) {
    case Power::StandBy:
        return state.cause == CoolCause::Overheat ? Temperatures{380, 405} : Temperatures{250, 255};
    case Power::CountDown:
        return {305, 330};
    case Power::On:
        return state.overheated ? Temperatures{685, 740} : Temperatures{355, 410};
    case Power::CoolingDown:
        return state.cause == CoolCause::Overheat ? Temperatures{550, 605} : Temperatures{310, 345};
    case Power::LampOffByPm:
        return {270, 285};
    }
    return {250, 255};
}

// "dd.d", right-aligned in `width` characters, between 0.0 and 99.9.
QByteArray degrees(int tenths, qsizetype width)
{
    // Clamping keeps the text to at most four characters. rightJustified() pads but does not cut,
    // so width 5 gives one leading space.
    tenths = std::clamp(tenths, 0, 999);
    // For example, 355 becomes "35" + "." + "5" = "35.5", and width 5 gives " 35.5".
    QByteArray text = QByteArray::number(tenths / 10) + '.' + QByteArray::number(tenths % 10);
    return text.rightJustified(width, ' ');
}

// The panel quotes characters 1-5 and 8-11 of this reply.
QByteArray temperatureText(const State &state)
{
    const Temperatures t = temperatures(state);
    // The two spaces put the second reading at characters 8-11, as in " 35.5  41.0".
    return degrees(t.first, 5) + "  " + degrees(t.second, 4);
}

// Mute state is only reported while on; every other phase answers "FF".
QByteArray muteCode(const Config &config, const State &state)
{
    switch (state.power) {
    case Power::On:
        break;
    case Power::StandBy:
    case Power::CountDown:
    case Power::CoolingDown:
    case Power::LampOffByPm:
        return "FF";
    }
    // A selected source without a signal reports "80" whatever the mutes are. With the default
    // mask, choosing Scart gives "80".
    if ((config.sourcesWithSignal & sourceBit(currentSource(state))) == 0)
        return "80";
    // Picture mute is bit 1 and sound mute is bit 2, so both muted gives "03".
    const int bits = (state.pictureMute ? 1 : 0) | (state.soundMute ? 2 : 0);
    return "0" + QByteArray::number(bits);
}

QByteArray lampCode(const Config &config, const State &state)
{
    // Lamps show as lit only in phases where lampsLit() holds, so during a cool-down even a
    // working lamp reads off.
    const std::uint8_t lit = lampsLit(config, state.power) ? workingLamps(config) : 0;
    switch (config.lampMode) {
    case LampMode::TwoLamps:
        // With two lamps the code is the lit mask itself: "03" for both, "02" for lamp 2 alone,
        // "00" for none.
        return "0" + QByteArray::number(lit);
    case LampMode::OneLampNo1:
        return (lit & LampNo1) != 0 ? "11" : "10";
    case LampMode::OneLampNo2:
        return (lit & LampNo2) != 0 ? "22" : "20";
    }
    return "00";
}

// Reads the settled state and never changes it; respond() pairs this reply with the settled state
// unchanged.
QByteArray answer(Query query, const Config &config, const State &state, Millis now)
{
    switch (query) {
    case Query::Power:
        return withCr(powerCode(config, state, now));
    case Query::Input:
        return withCr(inputCode(state));
    case Query::LampHours:
        return withCr(lampHours(config, state, now));
    case Query::Reversal:
        return withCr(reversalCode(config.reversal));
    case Query::Temperatures:
        return withCr(temperatureText(state));
    case Query::Mutes:
        return withCr(muteCode(config, state));
    case Query::Identity:
        return withCr("VX62-SIM " VX62_VERSION);
    case Query::Pressure:
        return withCr(QByteArray::number(config.pressureReading));
    case Query::Lamps:
        return withCr(lampCode(config, state));
    }
    // Reached only for a Query value outside the enum.
    return NakReply;
}

// The PC and video inputs each remember their own source. Choosing a video source switches the
// input but keeps `pcSource` for a later C05.
void selectSource(State &state, Source source)
{
    switch (source) {
    case Source::Rgb:
    case Source::Scart:
    case Source::Component:
        state.input = InputMode::Pc;
        state.pcSource = source;
        return;
    case Source::Video:
    case Source::SVideo:
        state.input = InputMode::Video;
        state.videoSource = source;
        return;
    }
}

// The next state if the projector accepts `op`, nothing if it refuses.
std::optional<State> operate(Op op, const Config &config, State state, Millis now)
{
    if (config.powerFailure)
        return std::nullopt;
    // Every operation other than the two power keys needs the projector on, and each accepted one
    // counts as key input for power management.
    if (op != Op::PowerOn && op != Op::PowerOff) {
        if (state.power != Power::On)
            return std::nullopt;
        state.lastKey = now;
    }
    switch (op) {
    case Op::PowerOn:
        switch (state.power) {
        case Power::StandBy:
        case Power::LampOffByPm:
            startCountDown(config, state, now);
            return state;
        // Power-on skips the key-input refresh above, so it renews `lastKey` here, which restarts
        // the power-management countdown without a relight.
        case Power::On:
            state.lastKey = now;
            return state;
        case Power::CountDown:
            return state;
        // Power-on during a cool-down is refused with NAK; it is accepted again once the projector
        // reaches stand-by.
        case Power::CoolingDown:
            return std::nullopt;
        }
        return std::nullopt;
    case Op::PowerOff:
        switch (state.power) {
        case Power::CountDown:
        case Power::On:
        case Power::LampOffByPm:
            // Power-off from LampOffByPm also starts a cool-down, even though the lamps are
            // already out.
            startCoolDown(config, state, now,
                          state.overheated ? CoolCause::Overheat : CoolCause::PowerOff);
            return state;
        case Power::StandBy:
        case Power::CoolingDown:
            // Power-off while already off or cooling is acknowledged without change.
            return state;
        }
        return std::nullopt;
    // Switches the input back to its remembered source without choosing a new one.
    case Op::InputPc:
        state.input = InputMode::Pc;
        return state;
    case Op::InputVideo:
        state.input = InputMode::Video;
        return state;
    case Op::SourceRgb:
        selectSource(state, Source::Rgb);
        return state;
    case Op::SourceScart:
        selectSource(state, Source::Scart);
        return state;
    case Op::SourceComponent:
        selectSource(state, Source::Component);
        return state;
    case Op::SourceVideo:
        selectSource(state, Source::Video);
        return state;
    case Op::SourceSVideo:
        selectSource(state, Source::SVideo);
        return state;
    case Op::SoundMuteOn:
    case Op::SoundMuteOff:
        state.soundMute = op == Op::SoundMuteOn;
        return state;
    case Op::NoShowOn:
    case Op::NoShowOff:
        state.pictureMute = op == Op::NoShowOn;
        return state;
    case Op::FreezeOn:
    case Op::FreezeOff:
        state.freeze = op == Op::FreezeOn;
        return state;
    case Op::PmOff:
        state.pm = PowerManagement::Off;
        return state;
    case Op::PmReady:
        state.pm = PowerManagement::Ready;
        return state;
    case Op::PmDown:
        state.pm = PowerManagement::Down;
        return state;
    case Op::SizeRegular:
    case Op::SizeWide:
    case Op::MenuOn:
    case Op::MenuOff:
    case Op::AutoImage:
    case Op::Image:
    case Op::PictureTimer:
    case Op::DisplayClear:
    case Op::PictureMode:
    case Op::OnStartOn:
    case Op::OnStartOff:
    case Op::Function01:
    case Op::VolumeUp:
    case Op::VolumeDown:
    case Op::BrightnessUp:
    case Op::BrightnessDown:
    case Op::ZoomUp:
    case Op::ZoomDown:
    case Op::KeystoneUp:
    case Op::KeystoneDown:
    case Op::CursorUp:
    case Op::CursorDown:
    case Op::CursorLeft:
    case Op::CursorRight:
    case Op::Select:
        return state;
    }
    return std::nullopt;
}

} // namespace

// Starts in stand-by with default settings; only the lamp time comes from the config. `since` is
// 0, but nothing is lit, so the origin adds no lamp time.
State initialState(const Config &config)
{
    State state;
    state.lampTime = config.lampTimeAtStart;
    return state;
}

// Applies due changes one at a time, each at its own due moment, so a chain such as count-down,
// on, power management and cool-down resolves in one call. The loop stops at the first phase that
// waits for input or ends after `now`.
State settle(const Config &config, State state, Millis now)
{
    for (;;) {
        const std::optional<Millis> due = nextChange(config, state);
        if (!due || *due > now)
            return state;
        change(config, state, *due);
    }
}

// Settles a copy, then adds the still-running lit phase up to `now`; the state passed in is not
// changed.
Millis lampTime(const Config &config, const State &state, Millis now)
{
    const State settled = settle(config, state, now);
    Millis total = settled.lampTime;
    if (lampsLit(config, settled.power))
        total += std::max(now - settled.since, Millis{0});
    return total;
}

// The source shown is the one remembered for the active input.
Source currentSource(const State &state)
{
    switch (state.input) {
    case InputMode::Pc:
        return state.pcSource;
    case InputMode::Video:
        return state.videoSource;
    }
    return state.pcSource;
}

// Settles first, so both the reply and any operation see the state as of `now`. Every returned
// state is at least settled, even after a NAK.
Exchange respond(const Config &config, const State &state, Millis now, QByteArrayView line)
{
    const State settled = settle(config, state, now);
    if (const auto query = findQuery(line))
        return {answer(*query, config, settled, now), settled};
    if (const auto op = findOperation(line)) {
        // An accepted operation returns the state operate() produced; a refused one returns the
        // settled state unchanged.
        if (const auto next = operate(*op, config, settled, now))
            return {AckReply, *next};
        return {NakReply, settled};
    }
    return {NakReply, settled};
}

} // namespace vx62::sim
