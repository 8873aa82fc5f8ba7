// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "daemon/web/sessions.h"

#include <QCryptographicHash>
#include <QList>
#include <QRandomGenerator>

namespace vx62::daemon::web {

QByteArray randomToken()
{
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return bytes.toHex();
}

bool sameSecret(QByteArrayView a, QByteArrayView b)
{
    const QByteArray ha = QCryptographicHash::hash(a, QCryptographicHash::Sha256);
    const QByteArray hb = QCryptographicHash::hash(b, QCryptographicHash::Sha256);
    unsigned char diff = 0;
    for (qsizetype i = 0; i < ha.size(); ++i)
        diff |= static_cast<unsigned char>(ha[i] ^ hb[i]);
    return diff == 0;
}

QByteArray Sessions::open(Nanos now)
{
    dropExpired(now);
    if (m_sessions.size() >= m_max) {
        // The session nearest its end gives way.
        auto oldest = m_sessions.begin();
        for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
            if (it->expires < oldest->expires)
                oldest = it;
        }
        m_sessions.erase(oldest);
    }
    const QByteArray token = randomToken();
    m_sessions.insert(token, Session{randomToken(), now + m_lifetime});
    return token;
}

const Sessions::Session *Sessions::find(QByteArrayView cookies, Nanos now, QByteArray *token) const
{
    for (QByteArrayView pair : cookies.toByteArray().split(';')) {
        pair = pair.trimmed();
        if (!pair.startsWith(CookieName) || pair.size() <= CookieName.size() ||
            pair[CookieName.size()] != '=')
            continue;
        const QByteArray name = pair.sliced(CookieName.size() + 1).toByteArray();
        const auto it = m_sessions.constFind(name);
        if (it != m_sessions.cend() && now < it->expires) {
            if (token)
                *token = name;
            return &*it;
        }
    }
    return nullptr;
}

void Sessions::end(const QByteArray &token)
{
    m_sessions.remove(token);
}

void Sessions::dropExpired(Nanos now)
{
    m_sessions.removeIf([now](const auto &entry) { return entry.value().expires <= now; });
}

} // namespace vx62::daemon::web
