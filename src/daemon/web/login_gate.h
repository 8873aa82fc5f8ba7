// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// How often a password may be checked. Per client (clientKey(): an IPv4 address, an IPv6
// /64): after a wrong password it waits `delay` before its next try is looked at. For all
// clients together: a wrong password holds back the next check by `spacing`, so guesses from
// many addresses get a few checks a second in all. A try that finds the budget spent waits
// its turn, one at a time per client; a client with no wrong password in the last ten minutes
// goes before those with one, so that a user's right password is checked within moments
// while guesses queue. A right password costs no budget.

#include "engine/timer.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <deque>
#include <functional>

namespace vx62::daemon::web {

class LoginGate
{
public:
    enum class Turn { Now, Queued, Refused };

    LoginGate(Scheduler &scheduler, Millis delay, Millis spacing);

    // Now: the caller checks at once. Queued: `check` runs once the budget allows. Refused:
    // the client must wait, has a try waiting already, or too many wait.
    Turn request(const QString &client, std::function<void()> check);
    // What a check found: to be said from within `check`.
    void failed(const QString &client);
    void succeeded(const QString &client);
    Millis delay() const { return m_delay; }
    int waiting() const { return static_cast<int>(m_queued.size()); }

private:
    struct Waiting
    {
        QString client;
        std::function<void()> check;
    };
    bool mayTry(const QString &client, Nanos now);
    void serve();

    Scheduler &m_scheduler;
    Millis m_delay;
    Millis m_spacing;
    QHash<QString, Nanos> m_lastFailure;
    Nanos m_next{0};             // no check before this
    std::deque<Waiting> m_fresh; // clients without a recent wrong password
    std::deque<Waiting> m_known;
    QSet<QString> m_queued;
    Timer m_turn;
};

} // namespace vx62::daemon::web
