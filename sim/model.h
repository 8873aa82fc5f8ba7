// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// The simulated projector's protocol model.
//
// respond() is a pure function: settings, state, the time now (virtual, from any origin) and
// one received line (the bytes before its carriage return) in; reply bytes and the next state
// out. It reads no clock and does no I/O: vx62-sim wraps it in a pseudo-terminal with the real
// clock, and the tests drive it with virtual time.
//
// Replies, each ending in a carriage return (CR, 0x0D):
//   operation "C" + two upper-case hex digits  ACK CR (0x06 0x0D) if accepted,
//                                              NAK CR (0x15 0x0D) if refused or unknown
//   CR0          two characters, power state      "80" stand-by, "40", "00", "20", faults...
//   CR1          one character, the input         "1".."4"
//   CR3          lamp hours, five digits          "00012"
//   CR4          two characters, reversal flags   "11" normal
//   CR6          two temperatures                 " 35.5  41.0" (characters 1-5 and 8-11)
//   CRA          two characters, mutes            "00".."03", "80" no signal, "FF" not on
//   CR9          identity text                    "VX62-SIM 1.40"
//   CR PRESSURE  the raw sensor reading           "853"
//   CR7          two characters, lamps            "03" both lamps on in two-lamp mode
// Anything else gets NAK CR.
//
// Time-driven changes (end of count-down and cool-down, power management, lamp hours) are
// derived from `now`; settle() applies those that are due, respond() settles first.

#include <QByteArray>
#include <QByteArrayView>

#include <chrono>
#include <cstdint>

namespace vx62::sim {

using Millis = std::chrono::milliseconds;

inline constexpr char Ack = 0x06;
inline constexpr char Nak = 0x15;
inline constexpr char Cr = 0x0D;

enum class Power : std::uint8_t {
    StandBy,
    CountDown, // after power-on, lamps striking
    On,
    CoolingDown, // after power-off, fans running
    LampOffByPm, // power management put the lamps out; C00 relights them
};

enum class InputMode : std::uint8_t { Pc, Video };
enum class Source : std::uint8_t { Rgb, Scart, Component, Video, SVideo };
enum class LampMode : std::uint8_t { TwoLamps, OneLampNo1, OneLampNo2 };
enum class PowerManagement : std::uint8_t { Off, Ready, Down };
enum class Reversal : std::uint8_t { None, TopBottom, LeftRight, Both };

// Why the latest cool-down began; it names the CR0 code during the cool-down and in the
// stand-by that follows it.
enum class CoolCause : std::uint8_t { PowerOff, Overheat, PowerManagement, LampFailure };

inline constexpr std::uint8_t LampNo1 = 1;
inline constexpr std::uint8_t LampNo2 = 2;

constexpr std::uint8_t sourceBit(Source source)
{
    return static_cast<std::uint8_t>(1u << static_cast<unsigned>(source));
}

// Fixed for a run: durations, faults and the installation.
struct Config
{
    Millis countDown{3000};
    Millis coolDown{5000};
    Millis pmIdle{60000};    // no key input for this long while on: "NO Key input"
    Millis pmWarning{30000}; // and this much longer: power management acts
    bool powerFailure = false;
    bool temperatureWarning = false; // the projector overheats whenever it is on
    std::uint8_t failedLamps = 0;    // LampNo1 | LampNo2
    LampMode lampMode = LampMode::TwoLamps;
    Reversal reversal = Reversal::None;
    int pressureReading = 853; // about 1013 hPa by the panel's conversion
    std::uint8_t sourcesWithSignal = sourceBit(Source::Rgb) | sourceBit(Source::Video);
    Millis lampTimeAtStart{0};
};

struct State
{
    Power power = Power::StandBy;
    Millis since{0};   // start of the current power phase
    Millis lastKey{0}; // latest accepted operation (or power-on), for power management
    CoolCause cause = CoolCause::PowerOff;
    bool overheated = false; // temperature warning raised since the latest power-on
    InputMode input = InputMode::Pc;
    Source pcSource = Source::Rgb;
    Source videoSource = Source::Video;
    bool soundMute = false;
    bool pictureMute = false;
    bool freeze = false;
    PowerManagement pm = PowerManagement::Off;
    Millis lampTime{0}; // lamp time before `since`

    bool operator==(const State &) const = default;
};

struct Exchange
{
    QByteArray reply;
    State state;
};

State initialState(const Config &config);

// Applies every time-driven change due at or before `now`, each at the moment it fell due.
State settle(const Config &config, State state, Millis now);

Exchange respond(const Config &config, const State &state, Millis now, QByteArrayView line);

// Total time any lamp has been lit, up to `now` (state settled or not).
Millis lampTime(const Config &config, const State &state, Millis now);

Source currentSource(const State &state);

} // namespace vx62::sim
