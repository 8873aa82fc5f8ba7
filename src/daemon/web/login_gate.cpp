// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "daemon/web/login_gate.h"

namespace vx62::daemon::web {

namespace {
constexpr qsizetype MaxBlockedAddresses = 4096;
}

bool LoginGate::mayTry(const QString &address, Nanos now)
{
    if (const auto it = m_blocked.constFind(address); it != m_blocked.cend() && now < *it)
        return false;
    if (m_blocked.size() >= MaxBlockedAddresses) {
        m_blocked.removeIf([now](const auto &entry) { return entry.value() <= now; });
        if (m_blocked.size() >= MaxBlockedAddresses)
            return false;
    }
    return true;
}

void LoginGate::failed(const QString &address, Nanos now)
{
    m_blocked.insert(address, now + m_delay);
}

void LoginGate::succeeded(const QString &address)
{
    m_blocked.remove(address);
}

} // namespace vx62::daemon::web
