// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "daemon/web/hold.h"

namespace vx62::daemon::web {

// The pace is raised to at least 1 ms; the watchdog fires HeartbeatLimit after it was last
// enabled, so every beat must re-enable it.
HoldRun::HoldRun(Scheduler &scheduler, Millis pace, Send send, std::function<void()> ended,
                 std::shared_ptr<bool> inFlight, Stalled stalled)
    : m_send(std::move(send)), m_ended(std::move(ended)), m_onStalled(std::move(stalled)),
      m_repeat(scheduler, std::max(pace, Millis(1)), [this] { sendOnce(); }),
      m_watchdog(scheduler, HeartbeatLimit, [this] { stall(); }), m_inFlight(std::move(inFlight))
{
}

HoldRun::~HoldRun() = default;

void HoldRun::start()
{
    // A second start while held does nothing.
    if (m_running)
        return;
    m_running = true;
    sendOnce();
    m_repeat.setEnabled(true);
    m_watchdog.setEnabled(true);
}

void HoldRun::heartbeat()
{
    if (!m_running)
        return;
    // Enabling a running timer keeps its count: the count must begin anew.
    m_watchdog.setEnabled(false);
    m_watchdog.setEnabled(true);
    // A beat after a stall resumes the hold: the stall callback, if any, is told, one send goes at
    // once and the repeat restarts.
    if (m_stalled) {
        m_stalled = false;
        if (m_onStalled)
            m_onStalled(false);
        sendOnce();
        m_repeat.setEnabled(true);
    }
}

void HoldRun::stall()
{
    // A stalled run stays held, so a later release still ends it and runs `ended`.
    if (!m_running || m_stalled)
        return;
    m_stalled = true;
    m_repeat.setEnabled(false);
    m_watchdog.setEnabled(false);
    if (m_onStalled)
        m_onStalled(true);
}

void HoldRun::release()
{
    stop();
}

void HoldRun::stop()
{
    // Only the first stop runs `ended`; a release after the run has ended does nothing.
    if (!m_running)
        return;
    m_running = false;
    m_stalled = false;
    m_repeat.setEnabled(false);
    m_watchdog.setEnabled(false);
    if (m_ended)
        m_ended();
}

void HoldRun::sendOnce()
{
    if (!m_running || m_stalled || *m_inFlight)
        return;
    *m_inFlight = true;
    ++m_sends;
    // Weak, so a send that ends after every owner of the flag is gone touches nothing.
    std::weak_ptr<bool> inFlight = m_inFlight;
    m_send([inFlight] {
        if (const auto flag = inFlight.lock())
            *flag = false;
    });
}

} // namespace vx62::daemon::web
