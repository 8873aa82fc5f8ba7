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

#include <functional>
#include <optional>
#include <vector>

namespace vx62::daemon::web {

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
    QString power;     // the decoder's CR0 words, e.g. "Power ON", "Count down"
    QString input;     // CR1's words
    QString mutes;     // CRA's words
    QString lampHours; // hours of use
    QString line;      // "connected", "lost", "back"

    // The fleet view's; initialised, so that a brace list of the words above still builds.
    std::vector<PageWarning> warnings = {};
    QStringList groups = {};     // the user's, as configured
    QStringList autoGroups = {}; // the automatic groups it is in now
    std::optional<PageRun> nextRun = std::nullopt;

    bool operator==(const ProjectorState &) const = default;
};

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
