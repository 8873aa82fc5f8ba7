// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// The panel's four timers. One Timer type keeps the timer contract for every scheduler:
//
//   - Enabled = true on a stopped timer begins a count of the current Interval; on a running
//     timer it changes nothing (the count in progress goes on, so the timer never ticks twice
//     for one count and a repeat cannot starve the reply watch).
//   - Interval written while the timer runs applies from the next count; a count begins when
//     the timer starts and again at each tick that leaves it running.
//   - After Enabled = false no tick is delivered until the timer is started again, even one
//     the scheduler had already queued.
//
// Pace: each next count ends at the previous deadline plus the interval, not at "tick time
// plus the interval", so the time a handler takes and the event loop's wake-up latency never
// add up over a repeat. A tick that comes more than one interval late skips the deadlines it
// missed: the next one is the first on the same grid that still lies ahead, so a stalled
// loop never makes the timer burst to catch up.
//
// A tick that comes while the serial line is still sending the previous command sends all
// the same: the command queues behind the one in flight. Since ticks are at least one
// interval apart and missed ones are dropped, at most one command ever waits when the
// interval is longer than a command's time on the wire (4 bytes: 2.08 ms at 19200 baud,
// 4.17 ms at 9600), which holds for every pace the panel uses.
//
// A deferrable timer's tick need not wake the loop: the scheduler may keep it until the loop
// wakes for anything else (another timer, an arrival, input) and then delivers it before
// that, or at the latest DeferBound after its time. It is for ticks that change nothing on
// screen, such as the reply watch and display clear while the lines they clear are out of
// sight: whatever happens next still finds the state the tick left, as if it had come on time.
//
// A Scheduler only counts; QtScheduler uses precise timers of the event loop on the monotonic
// clock, ManualClock (tests) advances virtual time by hand. A scheduler holds something for a
// timer only while a count of it is in progress: a timer that stops, ticks its last or is
// destroyed (also from inside its own tick) leaves nothing behind, so timers that come and go
// with connections cost nothing once gone.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>
#include <utility>

#include <QObject>
#include <QTimer>

class QTimerEvent;

namespace vx62 {

using Millis = std::chrono::milliseconds;
using Nanos = std::chrono::nanoseconds;

// The longest a deferred tick waits for the loop to wake for something else.
inline constexpr Millis DeferBound{100};

class Timer;

class Scheduler
{
public:
    virtual ~Scheduler() = default;
    // The scheduler's own monotonic time.
    virtual Nanos clockTime() const = 0;
    // Begins (or begins anew) a count for `timer` that runs out at `deadline` (clockTime()
    // scale, never early); then the scheduler calls timer.expire() from its event loop.
    virtual void armAt(Timer &timer, Nanos deadline) = 0;
    // The next count of a timer that just ticked, armed once its handler is done; the count
    // began at the tick, before whatever the handler started.
    virtual void rearm(Timer &timer, Nanos deadline) { armAt(timer, deadline); }
    virtual void disarm(Timer &timer) = 0;
    // The count in progress of `timer`, ending at `deadline`, became deferrable or stopped
    // being so.
    virtual void deferralChanged(Timer &timer, Nanos deadline)
    {
        (void)timer;
        (void)deadline;
    }
};

class Timer
{
public:
    Timer(Scheduler &scheduler, Millis interval, std::function<void()> onTick = {});
    ~Timer();
    Timer(const Timer &) = delete;
    Timer &operator=(const Timer &) = delete;

    void setOnTick(std::function<void()> onTick) { m_onTick = std::move(onTick); }

    int Interval() const { return static_cast<int>(m_interval.count()); }
    void setInterval(int ms) { m_interval = Millis(ms); }
    bool Enabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    bool deferrable() const { return m_deferrable; }
    void setDeferrable(bool deferrable);

    // Called by the scheduler when the current count runs out.
    void expire();

private:
    Scheduler &m_scheduler;
    Millis m_interval;
    std::function<void()> m_onTick;
    Nanos m_deadline{0};         // end of the count in progress
    std::uint64_t m_arming = 0;  // counts starts and stops: a tick's handler may do either
    bool *m_destroyed = nullptr; // set while a tick's handler runs
    bool m_enabled = false;
    bool m_deferrable = false;
};

class QtScheduler final : public QObject, public Scheduler
{
public:
    QtScheduler();
    ~QtScheduler() override;
    Nanos clockTime() const override;
    void armAt(Timer &timer, Nanos deadline) override;
    void rearm(Timer &timer, Nanos deadline) override;
    void disarm(Timer &timer) override;
    void deferralChanged(Timer &timer, Nanos deadline) override;

    // Delivers the deferred ticks that are due, in order of due time; the loop does this
    // before it handles any event.
    void catchUp();
    // Whether the loop will wake for `timer`'s count in progress (false for a deferred one).
    bool wakesFor(const Timer &timer) const;
    // Timers the scheduler holds anything for: those with a count in progress.
    std::size_t armedCount() const;
    // Precise timers of the event loop made so far.
    std::size_t timersStarted() const { return m_started; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    void armBackstop();
    void stopCount(Timer &timer);

    // A count the loop wakes for is a precise timer of this object's, made for that count
    // and killed when it ends, so that nothing outlives the count. A timer that goes on from
    // its own tick keeps the one that ticked, when its next time is the count's deadline: a
    // repeat costs the loop no new timer per tick.
    std::unordered_map<Timer *, int> m_ids;
    std::unordered_map<int, Timer *> m_counting; // by timer id
    std::map<Timer *, Nanos> m_deferred;         // and the deadline of each
    QTimer m_backstop;
    // The loop's timer of the tick being delivered, until its timer keeps it or it is killed.
    std::pair<Timer *, int> m_ticking{nullptr, 0};
    std::size_t m_started = 0;
    bool m_filtering = false;
    bool m_catchingUp = false;
};

// Virtual time for tests and benchmarks: nothing happens until advance() or stall() is
// called.
class ManualClock final : public Scheduler
{
public:
    Nanos clockTime() const override { return m_now; }
    void armAt(Timer &timer, Nanos deadline) override;
    void rearm(Timer &timer, Nanos deadline) override;
    void disarm(Timer &timer) override;

    // Moves virtual time forward, delivering every tick that falls due on the way at its
    // due time, in order of due time (ties in the order the counts were begun).
    void advance(Millis by);
    // Moves virtual time forward while the event loop is busy elsewhere: the ticks that fall
    // due on the way are delivered late, all at the new time, in order of due time.
    void stall(Millis by);
    // Off by default: every tick comes at its time. On, deferrable timers' ticks wait as
    // QtScheduler's do, for another tick, for catchUp() (what the loop does before an
    // event), or for DeferBound.
    void setDeferring(bool deferring) { m_deferring = deferring; }
    void catchUp();
    Millis now() const { return std::chrono::duration_cast<Millis>(m_now); }
    bool isArmed(const Timer &timer) const;
    std::size_t armedCount() const { return m_counts.size(); }

private:
    struct Count
    {
        Nanos due;
        std::uint64_t order;
    };
    // When the loop wakes for `count` of `timer`.
    Nanos wakeTime(const Timer *timer, const Count &count) const;
    // Wakes the loop for the first count that wakes it by `limit` (at that time, or at the
    // present time when late); false when none does.
    bool wakeNext(Nanos limit, bool late);
    // Delivers every count due by now, in order of due time (ties in the order the counts
    // were begun), including those their handlers begin.
    void deliverDue();
    std::map<Timer *, Count> m_counts;
    Nanos m_now{0};
    bool m_deferring = false;
    std::uint64_t m_nextOrder = 0;
    std::pair<Timer *, std::uint64_t> m_ticking{nullptr, 0}; // and the order of its next count
};

} // namespace vx62
