// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "daemon/web/login_gate.h"

#include <algorithm>

namespace vx62::daemon::web {

namespace {
// Once this many clients have a failure on record, mayTry() prunes the table, and if it is still
// full it refuses every client.
constexpr qsizetype MaxRemembered = 4096;
constexpr qsizetype MaxWaiting = 256;
// Ten minutes: a failure this old is forgotten first when pruning, and a client with a failure
// younger than this queues behind clients with none.
constexpr Millis FailureMemory{10 * 60 * 1000};
} // namespace

LoginGate::LoginGate(Scheduler &scheduler, Millis delay, Millis spacing)
    : m_scheduler(scheduler), m_delay(delay), m_spacing(spacing),
      m_turn(scheduler, Millis(1), [this] { serve(); })
{
}

bool LoginGate::mayTry(const QString &client, Nanos now)
{
    // A client still inside its delay is refused outright. With a delay of 2 s and a failure at 10
    // s, a try at 11 s is refused and a try at 12 s goes on.
    if (const auto it = m_lastFailure.constFind(client);
        it != m_lastFailure.cend() && now < *it + m_delay)
        return false;
    if (m_lastFailure.size() >= MaxRemembered) {
        // Forgotten first: the oldest failures, then all whose wait is over.
        m_lastFailure.removeIf([now](const auto &e) { return now >= e.value() + FailureMemory; });
        if (m_lastFailure.size() >= MaxRemembered)
            m_lastFailure.removeIf(
                [now, this](const auto &e) { return now >= e.value() + m_delay; });
        // Too many clients at once: every one of them waits.
        if (m_lastFailure.size() >= MaxRemembered)
            return false;
    }
    return true;
}

LoginGate::Turn LoginGate::request(const QString &client, std::function<void()> check)
{
    const Nanos now = m_scheduler.clockTime();
    if (!mayTry(client, now) || m_queued.contains(client))
        return Turn::Refused;
    // The check runs at once only if nobody is queued and the spacing is over, so a new try never
    // overtakes one already waiting.
    if (m_queued.isEmpty() && now >= m_next)
        return Turn::Now;
    if (m_queued.size() >= MaxWaiting)
        return Turn::Refused;
    const auto failure = m_lastFailure.constFind(client);
    const bool known = failure != m_lastFailure.cend() && now < *failure + FailureMemory;
    (known ? m_known : m_fresh).push_back({client, std::move(check)});
    m_queued.insert(client);
    // If the budget is already free, serve() may run `check` here, before Queued is returned.
    serve();
    return Turn::Queued;
}

void LoginGate::failed(const QString &client)
{
    const Nanos now = m_scheduler.clockTime();
    m_lastFailure.insert(client, now);
    // Spacing adds up from the later of the deadline and now: two failures at the same moment with
    // a 250 ms spacing push the next check 500 ms ahead.
    m_next = std::max(m_next, now) + m_spacing;
}

void LoginGate::succeeded(const QString &client)
{
    // Success only drops the client's record; m_next is left alone, so a right password costs no
    // budget.
    m_lastFailure.remove(client);
}

void LoginGate::serve()
{
    // Stopped first, so the timer fires again only if it is armed below.
    m_turn.setEnabled(false);
    Nanos now = m_scheduler.clockTime();
    while (!m_queued.isEmpty() && now >= m_next) {
        // Fresh clients go first; known clients are served only once no fresh one waits.
        std::deque<Waiting> &queue = m_fresh.empty() ? m_known : m_fresh;
        Waiting next = std::move(queue.front());
        queue.pop_front();
        m_queued.remove(next.client);
        // `check` may call failed() and move m_next, so the clock is read again and the loop
        // condition is tested anew after each check.
        next.check();
        now = m_scheduler.clockTime();
    }
    if (!m_queued.isEmpty()) {
        // Rounded up to whole milliseconds and at least 1: with 0.3 ms left the timer waits 1 ms.
        const auto wait = std::chrono::ceil<Millis>(m_next - now);
        m_turn.setInterval(static_cast<int>(std::max<Millis::rep>(1, wait.count())));
        m_turn.setEnabled(true);
    }
}

} // namespace vx62::daemon::web
