// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// One action for many projectors at once: power, a mute, an input, for a group, for all, or
// for one projector's schedule. Each projector gets the command through its own queue, so
// they all go out together, each on its own line; the results come back per projector and
// each is logged with who asked.
//
// A projector that refuses is asked its power state, so that the result says why ("refused:
// standing by", "refused: warming up").

#include "daemon/fleet/action_log.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace vx62::daemon {

class Daemon;

struct ProjectorOutcome
{
    enum class Kind { Done, Refused, LineLost, Failed };
    QString projector;
    Kind kind = Kind::Failed;
    QString words; // "done", "refused: standing by", "line lost", "no reply", ...
};

class GroupActions final : public QObject
{
    Q_OBJECT

public:
    using Done = std::function<void(const std::vector<ProjectorOutcome> &outcomes)>;

    GroupActions(Daemon &daemon, ActionLog &log);

    // Whether `action` is one a group may be given: any of vx62's actions but raw text.
    static bool isGroupAction(const QString &action);

    // Runs `action` on each of `projectors` (names of running projectors; others are
    // reported as unknown) at once; `done` gets every outcome, in the order of `projectors`,
    // once the last has come. `who` goes to the log.
    void run(const QStringList &projectors, const QString &action, const QString &who,
             Done done = {});

private:
    Daemon &m_daemon;
    ActionLog &m_log;
};

} // namespace vx62::daemon
