// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// What the web page needs of one projector the daemon runs. The daemon implements it over its
// own projector objects; the page never touches a line or an exchange.
//
// Vocabulary: actions are vx62's names ("power-on", "vol+", "query-status"); a hold action is
// sent once per repeat through perform() like any other, the repeat being the web server's.

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace vx62::daemon::web {

// The projector's own trouble reports, in the order the page names them.
enum class Trouble : quint8 { Temperature, Fan, Lamp, Cover, Filter };
inline constexpr std::size_t TroubleKinds = 5;

// The building's view of a projector: what is wrong with it and what runs next.
struct PageWarning
{
    QString kind; // temperature, fan, lamp, cover, filter, other, lamp-hours, line
    QString words;
    int level = 1; // 1 warning, 2 error
    QDateTime since;

    bool operator==(const PageWarning &) const = default;
};

struct PageRun
{
    QDateTime at;
    QString action; // "power-on", "power-off"

    bool operator==(const PageRun &) const = default;
};

// Live values, as words a person reads. Empty: not known yet.
struct ProjectorState
{
    QString power;     // "On", "Standby", "Warming up", "Cooling down", "Power failure"
    QString input;     // CR1's words
    QString mutes;     // CRA's words
    QString lampHours; // hours of use
    QString line;      // "connected", "no reply", "lost", "not open"

    // What the projector page shows besides; initialised, like the fleet view's below.
    QString title = {};      // the configured friendly name; the id when none
    QString powerState = {}; // "on", "off", "warming", "cooling", "failure", "unknown"
    // Of a warm-up or cool-down, where it can be known.
    std::optional<int> secondsLeft = std::nullopt;
    std::optional<bool> pictureMute = std::nullopt;
    std::optional<bool> soundMute = std::nullopt;
    std::vector<int> lamps = {};           // hours, one per lamp in use; empty when unknown
    std::vector<double> temperatures = {}; // °C per sensor; empty when unknown
    // 0 ok, 1 warning, 2 error; unset when unknown.
    std::array<std::optional<int>, TroubleKinds> faults = {};
    QDateTime lineSince = {}; // when the line entered its present state; invalid when unknown

    // The fleet view's; initialised, so that a brace list of the words above still builds.
    std::vector<PageWarning> warnings = {};
    QStringList groups = {};     // the user's, as configured
    QStringList autoGroups = {}; // the automatic groups it is in now
    std::optional<PageRun> nextRun = std::nullopt;

    bool operator==(const ProjectorState &) const = default;
};

// The trouble in a person's words, the worst first: {level, words}. A power failure counts
// as an error; a lost line is not the projector's trouble and is not among them.
struct TroubleWords
{
    int level = 0; // 1 warning, 2 error
    QString words;
    bool operator==(const TroubleWords &) const = default;
};
std::vector<TroubleWords> troubleOf(const ProjectorState &state);

class ProjectorView : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Called once with the STATUS words the reply decoded to (empty when there are none:
    // an operation, or a reply no table knows), or with the failure in words.
    using Done = std::function<void(const QString &status)>;

    virtual QString name() const = 0;
    virtual ProjectorState state() const = 0;
    // Sends one known action. `done` runs from the event loop, never from inside perform().
    virtual void perform(const QString &action, Done done) = 0;
    // True while at least one page shows this projector: the daemon polls it then, at most
    // once a second, and emits changed() when a value moves.
    virtual void setWatched(bool watched) = 0;

Q_SIGNALS:
    void changed();
};

} // namespace vx62::daemon::web
