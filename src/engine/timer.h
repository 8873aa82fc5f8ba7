#pragma once
// The panel's four timers. One Timer type keeps the timer contract for every scheduler:
//
//   - Enabled = true on a stopped timer begins a count of the current Interval; on a running
//     timer it changes nothing (the count in progress goes on, so the timer never ticks twice
//     for one count and a repeat cannot starve the reply watch).
//   - Interval written while the timer runs applies from the next count; a count begins when
//     the timer starts and again right after each tick that leaves it running.
//   - After Enabled = false no tick is delivered until the timer is started again, even one
//     the scheduler had already queued.
//
// A Scheduler only counts; QtScheduler uses precise QTimers, ManualClock (tests) advances
// virtual time by hand.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

class QTimer;

namespace vx62 {

using Millis = std::chrono::milliseconds;

class Timer;

class Scheduler
{
public:
    virtual ~Scheduler() = default;
    // Begins (or begins anew) a count of `interval` for `timer`; when it runs out the
    // scheduler calls timer.expire() from its event loop.
    virtual void arm(Timer &timer, Millis interval) = 0;
    virtual void disarm(Timer &timer) = 0;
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

    // Called by the scheduler when the current count runs out.
    void expire();

private:
    Scheduler &m_scheduler;
    Millis m_interval;
    std::function<void()> m_onTick;
    bool m_enabled = false;
};

class QtScheduler final : public Scheduler
{
public:
    QtScheduler();
    ~QtScheduler() override;
    void arm(Timer &timer, Millis interval) override;
    void disarm(Timer &timer) override;

private:
    std::map<Timer *, std::unique_ptr<QTimer>> m_timers;
};

// Virtual time for tests and benchmarks: nothing happens until advance() is called.
class ManualClock final : public Scheduler
{
public:
    void arm(Timer &timer, Millis interval) override;
    void disarm(Timer &timer) override;

    // Moves virtual time forward, delivering every tick that falls due on the way in order
    // of due time (ties in the order the counts were begun).
    void advance(Millis by);
    Millis now() const { return m_now; }
    bool isArmed(const Timer &timer) const;

private:
    struct Count
    {
        Millis due;
        std::uint64_t order;
    };
    std::map<Timer *, Count> m_counts;
    Millis m_now{0};
    std::uint64_t m_nextOrder = 0;
};

} // namespace vx62
