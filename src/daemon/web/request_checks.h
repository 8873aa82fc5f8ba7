// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// Checks on what a request says of itself: its Host, its Origin, a path to go on to, a form's
// fields.

#include <QByteArray>
#include <QString>

class QHttpServerRequest;

namespace vx62::daemon::web {

// From this site's own pages (or from no browser at all), not from another site.
bool sameOrigin(const QHttpServerRequest &request);
// The Origin header names this site exactly: what a WebSocket handshake needs.
bool originIsHost(const QHttpServerRequest &request);
// A plausible Host; without a password (`open`), a loopback name only, so that another site
// cannot rebind its name to this port.
bool hostAllowed(const QHttpServerRequest &request, bool open);
// The browser reached the page over TLS, as a reverse proxy on this machine says with
// "X-Forwarded-Proto: https". Only a loopback peer is believed; either way it can only make
// the session's cookie Secure, never looser.
bool behindTls(const QHttpServerRequest &request);
// A path of this site to go on to after signing in: never another site ("//host", "/\\host")
// and nothing that could end a header line.
bool localPath(const QString &path);
// One field of a form sent as application/x-www-form-urlencoded.
QString formValue(const QByteArray &body, const QString &key);

} // namespace vx62::daemon::web
