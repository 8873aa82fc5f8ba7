// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// What the daemon knows of one projector, read from every exchange on its line whoever asked
// for it (the watcher, a PJLink client, the web page's buttons), and the line itself. Every
// face reads it and learns of a change from changed(); none of them asks the line to learn
// a value, and no PJLink answer is made from it.
//
// Every value may be unknown: not read yet, or not readable now. While the projector cannot
// be heard (the line lost, or no reply on it), every value that can change by itself is
// unknown, not its last reading; only the lamp hours keep theirs.

#include "engine/exchange.h"
#include "engine/timer.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace vx62::daemon {

enum class Power : quint8 { Unknown, Off, On, Warming, Cooling, Failure };

// CR1 tells four inputs apart; Video and S-Video read alike.
enum class Input : quint8 { Unknown, Rgb, Scart, Component, Video };

enum class Line : quint8 {
    Unknown, // before the projector starts
    Up,      // open; the projector answers, or has not been asked yet
    Silent,  // open, but the projector did not reply
    Lost,    // not open, or away
};

// The kinds of trouble in PJLink's ERST order; a level is 0 ok, 1 warning, 2 error.
enum class Fault : quint8 { Fan, Lamp, Temperature, Cover, Filter, Other };
inline constexpr std::size_t FaultKinds = 6;

struct StateValues
{
    Power power = Power::Unknown;
    Input input = Input::Unknown;
    std::optional<bool> pictureMute;
    std::optional<bool> soundMute;
    // The projector counts one lamp time, which every lamp in use shows.
    std::optional<int> lampHours;
    // Per lamp in use (one or two); empty when not known.
    std::vector<bool> lampsLit;
    // Degrees Celsius of the two sensors.
    std::optional<std::array<double, 2>> temperatures;
    std::array<std::optional<int>, FaultKinds> faults;
    Line line = Line::Unknown;
    // When `line` last changed: the scheduler's clock and the wall clock.
    Nanos lineSince{0};
    QDateTime lineSinceWall;
    QString lineWhy; // the serial layer's words while lost

    std::optional<int> fault(Fault kind) const { return faults[std::size_t(kind)]; }
    bool operator==(const StateValues &) const = default;
};

class ProjectorState final : public QObject
{
    Q_OBJECT

public:
    enum Part : unsigned {
        PowerPart = 1 << 0,
        InputPart = 1 << 1,
        MutesPart = 1 << 2,
        LampsPart = 1 << 3,
        TemperaturesPart = 1 << 4,
        FaultsPart = 1 << 5,
        LinePart = 1 << 6,
    };
    Q_DECLARE_FLAGS(Parts, Part)
    Q_FLAG(Parts)

    using WallClock = std::function<QDateTime()>;

    explicit ProjectorState(Scheduler &scheduler, WallClock wallClock = {});

    const StateValues &values() const { return m_values; }

    // One exchange on the line: `code` as sent ("CR0", "C00") and what came back.
    void take(const QString &code, const ExchangeResult &result);
    // The line opened (`failure` empty) or could not be.
    void lineOpened(const QString &failure);
    // The serial layer's words about the line: lost, or back.
    void lineSays(const QString &text);

    // Whether an accepted `code` may change the power, the input or the mutes.
    static bool changesState(QStringView code);

Q_SIGNALS:
    void changed(vx62::daemon::ProjectorState::Parts parts);

private:
    void setLine(Line line, const QString &why, Parts &parts);
    void readReply(QStringView code, const ExchangeResult &result, Parts &parts);
    void updateFaults(Parts &parts);

    Scheduler &m_scheduler;
    WallClock m_wallClock;
    StateValues m_values;
    int m_powerRow = -1; // of the latest CR0 reading, for the faults; -1 none
};

Q_DECLARE_OPERATORS_FOR_FLAGS(ProjectorState::Parts)

} // namespace vx62::daemon
