// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// What the web page needs of one projector the daemon runs. The daemon implements it over its
// own projector objects; the page never touches a line or an exchange.
//
// Vocabulary: actions are vx62's names ("power-on", "vol+", "query-status"); a hold action is
// sent once per repeat through perform() like any other, the repeat being the web server's.

#include <QObject>
#include <QString>

#include <functional>

namespace vx62::daemon::web {

// Live values, as words a person reads. Empty: not known yet.
struct ProjectorState
{
    QString power;     // the decoder's CR0 words, e.g. "Power ON", "Count down"
    QString input;     // CR1's words
    QString mutes;     // CRA's words
    QString lampHours; // hours of use
    QString line;      // "connected", "lost", "back"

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
