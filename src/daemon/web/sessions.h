// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// Who is signed in: a session per successful sign-in, named by a random token in a cookie,
// with a CSRF token of its own, for sessionLifetime; at most maxSessions, the one nearest its
// end giving way to a new one.

#include "engine/timer.h"

#include <QByteArray>
#include <QHash>

namespace vx62::daemon::web {

// 32 random bytes from the system's generator, in hex.
QByteArray randomToken();
// Equal or not, in a time that does not depend on where two secrets first differ.
bool sameSecret(QByteArrayView a, QByteArrayView b);

class Sessions
{
public:
    static constexpr QByteArrayView CookieName = "vx62session";

    struct Session
    {
        QByteArray csrf;
        Nanos expires;
    };

    Sessions(Millis lifetime, int maxSessions) : m_lifetime(lifetime), m_max(maxSessions) {}

    // A new session; its token.
    QByteArray open(Nanos now);
    // The live session named in a Cookie header, with its token; nullptr when there is none.
    const Session *find(QByteArrayView cookies, Nanos now, QByteArray *token = nullptr) const;
    void end(const QByteArray &token);
    Millis lifetime() const { return m_lifetime; }

private:
    void dropExpired(Nanos now);

    Millis m_lifetime;
    int m_max;
    QHash<QByteArray, Session> m_sessions;
};

} // namespace vx62::daemon::web
