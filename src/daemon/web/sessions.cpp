// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "daemon/web/sessions.h"

#include <algorithm>

#include <QCryptographicHash>
#include <QList>
#include <QRandomGenerator>

#include <array>

namespace vx62::daemon::web {

namespace {

// Ended tokens whose reason whyEnded can still report; past this count the earliest remembered is
// forgotten, so this memory stays bounded however many sessions end.
constexpr std::size_t RememberedEnds = 1024;

struct EndText
{
    SessionEnd end;
    QStringView word;
    QStringView message;
};
constexpr std::array EndTexts{
    EndText{SessionEnd::SignedOut, u"signed-out", u"You signed out."},
    EndText{SessionEnd::Expired, u"expired", u"Your session has expired. Sign in again."},
    EndText{SessionEnd::Evicted, u"evicted",
            u"Your session was ended to make room for a newer one. Sign in again."},
    EndText{SessionEnd::PasswordChanged, u"password-changed",
            u"The password has changed. Sign in with the new one."},
};

// Linear search of EndTexts; a value missing from the table falls back to the first row, the
// signed-out one.
const EndText &textOf(SessionEnd end)
{
    for (const EndText &t : EndTexts) {
        if (t.end == end)
            return t;
    }
    return EndTexts[0];
}

// The cookie's session token, or empty.
QByteArrayView tokenIn(QByteArrayView cookies, QByteArrayView name)
{
    // Splits the Cookie header on ';', trims each pair and returns the value of the first pair
    // whose name matches exactly. For "a=1; vx62session=abc" it returns "abc", while
    // "vx62sessionX=abc" fails the '=' test. "vx62session=" yields an empty view, which callers
    // treat as no cookie.
    while (!cookies.isEmpty()) {
        const qsizetype semicolon = cookies.indexOf(';');
        QByteArrayView pair = (semicolon < 0 ? cookies : cookies.first(semicolon)).trimmed();
        cookies = semicolon < 0 ? QByteArrayView() : cookies.sliced(semicolon + 1);
        if (pair.size() > name.size() && pair.startsWith(name) && pair[name.size()] == '=')
            return pair.sliced(name.size() + 1);
    }
    return {};
}

} // namespace

QByteArray randomToken()
{
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return bytes.toHex();
}

bool sameSecret(QByteArrayView a, QByteArrayView b)
{
    // Hashing first makes both inputs 32 bytes long, so the loop never reads past either and runs
    // the same length whatever the inputs are; any differing byte leaves a bit set in diff.
    const QByteArray ha = QCryptographicHash::hash(a, QCryptographicHash::Sha256);
    const QByteArray hb = QCryptographicHash::hash(b, QCryptographicHash::Sha256);
    unsigned char diff = 0;
    for (qsizetype i = 0; i < ha.size(); ++i)
        diff |= static_cast<unsigned char>(ha[i] ^ hb[i]);
    return diff == 0;
}

QString endWord(SessionEnd end)
{
    return textOf(end).word.toString();
}

std::optional<SessionEnd> endFromWord(QStringView word)
{
    for (const EndText &t : EndTexts) {
        if (t.word == word)
            return t.end;
    }
    return std::nullopt;
}

QString endMessage(SessionEnd end)
{
    return textOf(end).message.toString();
}

void Sessions::configure(QByteArrayView password, Millis lifetime, int maxSessions)
{
    m_lifetime = lifetime;
    m_max = maxSessions;
    // Only the hash is kept. The first configure has no earlier hash and so ends nothing, and a
    // reload with the same password keeps every session.
    const QByteArray hash = QCryptographicHash::hash(password, QCryptographicHash::Sha256);
    if (m_passwordHash && !sameSecret(*m_passwordHash, hash)) {
        // The keys are copied first because end() removes entries from m_sessions while the loop
        // runs.
        const QList<QByteArray> tokens = m_sessions.keys();
        for (const QByteArray &token : tokens)
            end(token, SessionEnd::PasswordChanged);
    }
    m_passwordHash = hash;
}

QByteArray Sessions::open(Nanos now)
{
    // Expired sessions are dropped first, so they neither count against the cap nor get chosen for
    // eviction.
    dropExpired(now);
    if (m_sessions.size() >= m_max && !m_sessions.isEmpty()) {
        // The session nearest its end gives way.
        auto oldest = m_sessions.begin();
        for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
            if (it->expires < oldest->expires)
                oldest = it;
        }
        const QByteArray token = oldest.key(); // end() removes what the key lies in
        end(token, SessionEnd::Evicted);
    }
    const QByteArray token = randomToken();
    // The map key is the cookie token; the session holds a second, independent random token as its
    // CSRF token, and its expiry is set once here.
    m_sessions.insert(token, Session{randomToken(), now + m_lifetime});
    return token;
}

const Sessions::Session *Sessions::find(QByteArrayView cookies, Nanos now, QByteArray *token) const
{
    const QByteArray name = tokenIn(cookies, CookieName).toByteArray();
    if (name.isEmpty())
        return nullptr;
    const auto it = m_sessions.constFind(name);
    // A session past its expiry stays in the map until open next drops it, so expiry is checked
    // here too.
    if (it == m_sessions.cend() || now >= it->expires)
        return nullptr;
    if (token)
        *token = name;
    return &*it;
}

std::optional<SessionEnd> Sessions::whyEnded(QByteArrayView cookies, Nanos now) const
{
    const QByteArray name = tokenIn(cookies, CookieName).toByteArray();
    if (name.isEmpty())
        return std::nullopt;
    if (const auto it = m_sessions.constFind(name); it != m_sessions.cend())
        return now >= it->expires ? std::optional(SessionEnd::Expired) : std::nullopt;
    if (const auto it = m_endedWhy.constFind(name); it != m_endedWhy.cend())
        return *it;
    return std::nullopt;
}

void Sessions::end(const QByteArray &token, SessionEnd why)
{
    if (!m_sessions.remove(token))
        return;
    remember(token, why);
    if (m_ended)
        m_ended(token, why);
}

void Sessions::dropExpired(Nanos now)
{
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        // Uses <=, matching find, so a session is dead from the instant now equals expires. These
        // sessions are remembered, but the Ended callback is not called.
        if (it->expires <= now) {
            remember(it.key(), SessionEnd::Expired);
            it = m_sessions.erase(it);
        } else {
            ++it;
        }
    }
}

void Sessions::remember(const QByteArray &token, SessionEnd why)
{
    // A token ended twice keeps its first place in the order but takes the newer reason.
    if (!m_endedWhy.contains(token))
        m_endedOrder.push_back(token);
    m_endedWhy.insert(token, why);
    while (m_endedOrder.size() > RememberedEnds) {
        m_endedWhy.remove(m_endedOrder.front());
        m_endedOrder.pop_front();
    }
}

int Sessions::live(Nanos now) const
{
    return int(std::count_if(m_sessions.begin(), m_sessions.end(),
                             [now](const Session &session) { return session.expires > now; }));
}

} // namespace vx62::daemon::web
