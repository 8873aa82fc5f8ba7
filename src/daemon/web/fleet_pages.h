// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// The building's pages as HTML: the start page (the status board of every projector, its
// warnings on top, filters by group), a group's page with the group's actions, and the log.
// Live values are filled in by fleet.js, as text only.
//
// Groups are read from the projectors' states: a user's group is every projector that names
// it, an automatic one every projector in that state now, "all" every projector.

#include "daemon/web/fleet_view.h"
#include "daemon/web/pages.h"
#include "daemon/web/remote_view.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace vx62::daemon::web {

// The automatic groups, in the order the pages list them; "all" is not among them.
const QStringList &automaticGroups();
// "all" or an automatic group, in any case.
bool isReservedGroup(const QString &name);
// The user's groups of `projectors`, in the order they first appear.
QStringList userGroups(const std::vector<ProjectorEntry> &projectors);
// Whether `state`'s projector is in `group` now ("all": every one).
bool inGroup(const ProjectorState &state, const QString &group);

// Where a group's page is, its name encoded as one path segment.
QString groupPath(const QString &name);

// `remotes`: the other hosts' projectors, each host under its id; nullptr: not shown.
QByteArray startPage(const std::vector<ProjectorEntry> &projectors, const QByteArray &csrf,
                     bool withLogout, const std::vector<RemoteTile> *remotes = nullptr);
// `group`: as the projectors' states name it, or "all".
QByteArray groupPage(const QString &group, const std::vector<ProjectorEntry> &members,
                     const QByteArray &csrf, bool withLogout);
// `projector`: the filter, empty for all; `known`: the names to offer it for.
QByteArray logPage(const std::vector<LogLine> &lines, const QString &projector,
                   const QStringList &known, bool withLogout, const QByteArray &csrf);

// A group action's answer: every projector's outcome.
QByteArray groupResultJson(const QString &group, const QString &action,
                           const std::vector<GroupResult> &results);

// A remote action's answer.
QByteArray remoteResultJson(const QString &host, const QString &name, const QString &action,
                            bool ok, const QString &words);

} // namespace vx62::daemon::web
