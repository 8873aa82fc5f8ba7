// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// One press-and-hold from a page. The repeat runs here, in the daemon, so the network's pace
// never becomes the projector's: the first send goes at once, then one every `pace`.
//
// The page says it still holds with a heartbeat. A heartbeat more than HeartbeatLimit late
// stops the repeat, so a lost release (a closed tab, a dropped network, a sleeping phone) never
// leaves a projector's volume running to the end of its range: nothing is sent later than
// HeartbeatLimit after the last beat. The hold itself goes on until it is released: a beat
// that comes back while the button is still held (a moment of network jitter) starts the
// repeat again at once. `stalled` tells the page each time the repeat stops or starts again.
//
// A tick while the previous send is still on its way sends nothing: the line is slower than
// the finest pace, and a queue of stale repeats would outlive the release.

#include "engine/timer.h"

#include <functional>
#include <memory>

namespace vx62::daemon::web {

inline constexpr Millis HeartbeatLimit{500};

class HoldRun
{
public:
    // `send` sends once and calls its argument when that send is over. `ended` runs once,
    // when the run ends for any reason but the destructor.
    using Send = std::function<void(std::function<void()> sent)>;
    using Stalled = std::function<void(bool stalled)>;

    // `inFlight` may be shared by the runs of one page, so that pressing again and again
    // never puts more than one of its sends on the way.
    HoldRun(Scheduler &scheduler, Millis pace, Send send, std::function<void()> ended,
            std::shared_ptr<bool> inFlight = std::make_shared<bool>(false), Stalled stalled = {});
    ~HoldRun();
    HoldRun(const HoldRun &) = delete;
    HoldRun &operator=(const HoldRun &) = delete;

    void start();
    void heartbeat();
    void release();
    // Held: started and not yet released.
    bool running() const { return m_running; }
    // Held and repeating: the beats are on time.
    bool repeating() const { return m_running && !m_stalled; }
    int sends() const { return m_sends; }

private:
    void sendOnce();
    void stop();
    void stall();

    Send m_send;
    std::function<void()> m_ended;
    Stalled m_onStalled;
    Timer m_repeat;
    Timer m_watchdog;
    bool m_running = false;
    bool m_stalled = false;
    int m_sends = 0;
    // Shared with the send in flight, which may end after this run is gone.
    std::shared_ptr<bool> m_inFlight;
};

} // namespace vx62::daemon::web
