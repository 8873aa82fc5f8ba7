#include "timer.h"

#include <QTimer>

namespace vx62 {

Timer::Timer(Scheduler &scheduler, Millis interval, std::function<void()> onTick)
    : m_scheduler(scheduler), m_interval(interval), m_onTick(std::move(onTick))
{
}

Timer::~Timer()
{
    if (m_enabled)
        m_scheduler.disarm(*this);
}

void Timer::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    if (enabled)
        m_scheduler.arm(*this, m_interval);
    else
        m_scheduler.disarm(*this);
}

void Timer::expire()
{
    if (!m_enabled)
        return;
    // The next count begins now, with the interval in force now; the handler may stop the
    // timer (disarming it) or change the interval for the count after this one.
    m_scheduler.arm(*this, m_interval);
    if (m_onTick)
        m_onTick();
}

QtScheduler::QtScheduler() = default;
QtScheduler::~QtScheduler() = default;

void QtScheduler::arm(Timer &timer, Millis interval)
{
    auto &slot = m_timers[&timer];
    if (!slot) {
        slot = std::make_unique<QTimer>();
        slot->setTimerType(Qt::PreciseTimer);
        slot->setSingleShot(true);
        QObject::connect(slot.get(), &QTimer::timeout, slot.get(), [&timer] { timer.expire(); });
    }
    slot->start(interval);
}

void QtScheduler::disarm(Timer &timer)
{
    if (auto it = m_timers.find(&timer); it != m_timers.end())
        it->second->stop();
}

void ManualClock::arm(Timer &timer, Millis interval)
{
    m_counts[&timer] = Count{m_now + interval, m_nextOrder++};
}

void ManualClock::disarm(Timer &timer)
{
    m_counts.erase(&timer);
}

bool ManualClock::isArmed(const Timer &timer) const
{
    return m_counts.contains(const_cast<Timer *>(&timer));
}

void ManualClock::advance(Millis by)
{
    const Millis target = m_now + by;
    for (;;) {
        auto next = m_counts.end();
        for (auto it = m_counts.begin(); it != m_counts.end(); ++it) {
            if (it->second.due > target)
                continue;
            if (next == m_counts.end() || it->second.due < next->second.due ||
                (it->second.due == next->second.due && it->second.order < next->second.order))
                next = it;
        }
        if (next == m_counts.end())
            break;
        m_now = next->second.due;
        Timer *timer = next->first;
        m_counts.erase(next);
        timer->expire();
    }
    m_now = target;
}

} // namespace vx62
