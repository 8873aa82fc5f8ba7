// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// The pages as HTML. Every text that comes from outside (a projector's name, a live value)
// goes through toHtmlEscaped(); the script fills live values in as text nodes only.

#include "daemon/web/projector_view.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace vx62::daemon::web {

struct ProjectorEntry
{
    QString name;
    ProjectorState state;
};

// Which script drives a page: the projector page's, or the fleet view's (start, group, log).
enum class Script { Page, Fleet };
// A page's start, up to and with its <body> tag.
QString pageHead(const QString &title, const QByteArray &csrf, const QString &bodyAttributes,
                 Script script = Script::Page);
// The sign-out button, with the session's token.
QString logoutForm(const QByteArray &csrf);

// The line that tells whether the page's live updates are connected.
QString connectionLine();
// A name as one path segment, as the router reads it back.
QString pathSegment(const QString &name);
// Where a projector's page is, its name encoded as one path segment.
QString projectorPath(const QString &name);

// The start page is the building's: fleet_pages.h.
QByteArray projectorPage(const ProjectorEntry &projector, const QByteArray &csrf, bool withLogout);
// `next`: the page to go on to once signed in (a local path, checked by the caller).
QByteArray loginPage(const QString &message, const QString &next = {});
QByteArray messagePage(const QString &title, const QString &message);

} // namespace vx62::daemon::web
