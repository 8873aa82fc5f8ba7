// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// How often a password may be tried: after a wrong one its address waits `delay` before the
// next is looked at. The addresses kept are bounded; while that many wait, every one waits.

#include "engine/timer.h"

#include <QHash>
#include <QString>

namespace vx62::daemon::web {

class LoginGate
{
public:
    explicit LoginGate(Millis delay) : m_delay(delay) {}

    // False while `address` (or, with too many waiting, everyone) must wait.
    bool mayTry(const QString &address, Nanos now);
    void failed(const QString &address, Nanos now);
    void succeeded(const QString &address);
    Millis delay() const { return m_delay; }

private:
    Millis m_delay;
    QHash<QString, Nanos> m_blocked;
};

} // namespace vx62::daemon::web
