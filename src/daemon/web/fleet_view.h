// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// What the building's pages need beyond the projectors: the log of what happened and actions
// for many projectors at once. The daemon implements it over its fleet; the pages only read
// and ask.

#include "daemon/web/projector_view.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace vx62::daemon::web {

struct LogLine
{
    QDateTime when;
    QString projector;
    QString what;
    QString who;
    QString result;
};

struct GroupResult
{
    QString projector;
    QString outcome; // "done", "refused", "line-lost", "failed"
    QString words;   // "done", "refused: standing by", "line lost", ...
};

class FleetView
{
public:
    virtual ~FleetView() = default;

    // Newest first, at most `most`; only `projector`'s unless it is empty.
    virtual std::vector<LogLine> log(const QString &projector, int most) const = 0;
    using Finished = std::function<void(const std::vector<GroupResult> &results)>;
    // `action` on every one of `projectors` at once; `done` once the last has answered,
    // from the event loop. `who` goes to the log.
    virtual void run(const QStringList &projectors, const QString &action, const QString &who,
                     Finished done) = 0;
};

// The actions a group page offers, in its order.
struct GroupControl
{
    const char *action;
    const char *caption;
};
const std::vector<GroupControl> &groupControls();
const GroupControl *findGroupControl(const QString &action);

} // namespace vx62::daemon::web
