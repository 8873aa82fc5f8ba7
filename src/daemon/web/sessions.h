// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// Who is signed in: a session per successful sign-in, named by a random token in a cookie,
// with a CSRF token of its own, for sessionLifetime; at most maxSessions, the one nearest its
// end giving way to a new one.
//
// The book outlives the page's server when its owner keeps it: a reload of the daemon keeps
// everyone signed in, unless the password changed. A session that ends is reported, so that
// its open pages close, and remembered a while, so that a page coming back is told why.

#include "engine/timer.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <deque>
#include <functional>
#include <optional>

namespace vx62::daemon::web {

// 32 random bytes from the system's generator, in hex.
QByteArray randomToken();
// Equal or not, in a time that does not depend on where two secrets first differ.
bool sameSecret(QByteArrayView a, QByteArrayView b);

enum class SessionEnd { SignedOut, Expired, Evicted, PasswordChanged };
// The word a page is told (a WebSocket close's reason, "/login?ended=WORD").
QString endWord(SessionEnd end);
std::optional<SessionEnd> endFromWord(QStringView word);
// What the sign-in page says about it.
QString endMessage(SessionEnd end);

class Sessions
{
public:
    static constexpr QByteArrayView CookieName = "vx62session";

    struct Session
    {
        QByteArray csrf;
        Nanos expires;
    };
    using Ended = std::function<void(const QByteArray &token, SessionEnd end)>;

    // Takes the settings of a (re)started page; a password other than the last one ends
    // every session.
    void configure(QByteArrayView password, Millis lifetime, int maxSessions);
    // Called for each session that ends, but for one that expires: its pages watch the time.
    void setEnded(Ended ended) { m_ended = std::move(ended); }

    // A new session; its token.
    QByteArray open(Nanos now);
    // The live session named in a Cookie header, with its token; nullptr when there is none.
    const Session *find(QByteArrayView cookies, Nanos now, QByteArray *token = nullptr) const;
    // Why the session named in a Cookie header is no longer, when it is known.
    std::optional<SessionEnd> whyEnded(QByteArrayView cookies, Nanos now) const;
    void end(const QByteArray &token, SessionEnd why);
    Millis lifetime() const { return m_lifetime; }
    // Sessions that have not ended by `now`.
    int live(Nanos now) const;
    // Without a password: one token for every page.
    const QByteArray &openCsrf() const { return m_openCsrf; }

private:
    void dropExpired(Nanos now);
    void remember(const QByteArray &token, SessionEnd why);

    Millis m_lifetime{0};
    int m_max = 0;
    std::optional<QByteArray> m_passwordHash;
    QHash<QByteArray, Session> m_sessions;
    QByteArray m_openCsrf = randomToken();
    Ended m_ended;
    // Ended sessions, bounded: the oldest is forgotten first.
    QHash<QByteArray, SessionEnd> m_endedWhy;
    std::deque<QByteArray> m_endedOrder;
};

} // namespace vx62::daemon::web
