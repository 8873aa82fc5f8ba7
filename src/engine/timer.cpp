// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "timer.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QTimer>
#include <QTimerEvent>

#include <algorithm>
#include <optional>

namespace vx62 {

Timer::Timer(Scheduler &scheduler, Millis interval, std::function<void()> onTick)
    : m_scheduler(scheduler), m_interval(interval), m_onTick(std::move(onTick))
{
}

Timer::~Timer()
{
    if (m_destroyed)
        *m_destroyed = true;
    if (m_enabled)
        m_scheduler.disarm(*this);
}

void Timer::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    ++m_arming;
    if (enabled) {
        m_deadline = m_scheduler.clockTime() + m_interval;
        m_scheduler.armAt(*this, m_deadline);
    } else {
        m_scheduler.disarm(*this);
    }
}

void Timer::setDeferrable(bool deferrable)
{
    if (deferrable == m_deferrable)
        return;
    m_deferrable = deferrable;
    if (m_enabled)
        m_scheduler.deferralChanged(*this, m_deadline);
}

void Timer::expire()
{
    if (!m_enabled)
        return;
    // The next count begins at the deadline just reached, with the interval in force now;
    // the handler may stop the timer or change the interval for the count after this one.
    const Nanos now = m_scheduler.clockTime();
    const Nanos interval = m_interval;
    Nanos next = m_deadline + interval;
    if (interval <= Nanos::zero()) {
        next = now;
    } else if (next <= now) {
        const auto missed = (now - m_deadline) / interval; // whole intervals behind
        next = m_deadline + interval * (missed + 1);
    }
    m_deadline = next;
    // Armed once the handler is done, and only if it left the count running: a tick that
    // stops its own timer (the reply watch, the display clear) then costs the scheduler
    // nothing.
    const std::uint64_t arming = m_arming;
    if (m_onTick) {
        // The handler may end the timer's owner, and the timer with it.
        bool destroyed = false;
        bool *const outer = std::exchange(m_destroyed, &destroyed);
        m_onTick();
        if (destroyed)
            return;
        m_destroyed = outer;
    }
    if (m_enabled && m_arming == arming)
        m_scheduler.rearm(*this, m_deadline);
}

QtScheduler::QtScheduler()
{
    m_backstop.setSingleShot(true);
    m_backstop.setTimerType(Qt::CoarseTimer);
    connect(&m_backstop, &QTimer::timeout, this, [this] {
        catchUp();
        armBackstop();
    });
}

QtScheduler::~QtScheduler()
{
    if (m_filtering && QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

Nanos QtScheduler::clockTime() const
{
    // QTimer counts on the same monotonic clock.
    return std::chrono::steady_clock::now().time_since_epoch();
}

void QtScheduler::armAt(Timer &timer, Nanos deadline)
{
    stopCount(timer);
    if (timer.deferrable()) {
        m_deferred[&timer] = deadline;
        if (!m_filtering && QCoreApplication::instance()) {
            QCoreApplication::instance()->installEventFilter(this);
            m_filtering = true;
        }
        armBackstop();
        return;
    }
    m_deferred.erase(&timer);
    // Whole milliseconds, rounded up: a precise timer never fires before its time, so the
    // tick never comes before its deadline.
    const Nanos left = std::max(deadline - clockTime(), Nanos::zero());
    const int id = startTimer(std::chrono::ceil<Millis>(left), Qt::PreciseTimer);
    if (id == 0)
        return; // no event loop in this thread: nothing would ever deliver it
    ++m_started;
    m_ids.emplace(&timer, id);
    m_counting.emplace(id, &timer);
}

void QtScheduler::rearm(Timer &timer, Nanos deadline)
{
    // The loop's timer repeats at its interval: kept when its next time is the deadline, to
    // the millisecond (never before: the count and it step by the same interval).
    if (m_ticking.first == &timer && !timer.deferrable()) {
        auto *dispatcher = QAbstractEventDispatcher::instance(thread());
        const int remaining = dispatcher ? dispatcher->remainingTime(m_ticking.second) : -1;
        const auto left =
            std::chrono::ceil<Millis>(std::max(deadline - clockTime(), Nanos::zero()));
        if (remaining >= left.count() && remaining <= left.count() + 1) {
            m_ids.emplace(&timer, m_ticking.second);
            m_counting.emplace(m_ticking.second, &timer);
            m_ticking = {nullptr, 0};
            return;
        }
    }
    armAt(timer, deadline);
}

void QtScheduler::disarm(Timer &timer)
{
    stopCount(timer);
    m_deferred.erase(&timer);
}

void QtScheduler::stopCount(Timer &timer)
{
    const auto it = m_ids.find(&timer);
    if (it == m_ids.end())
        return;
    killTimer(it->second);
    m_counting.erase(it->second);
    m_ids.erase(it);
}

void QtScheduler::timerEvent(QTimerEvent *event)
{
    const auto it = m_counting.find(event->timerId());
    if (it == m_counting.end())
        return QObject::timerEvent(event);
    // One tick per count: the count is over before its handler runs, which may end the timer,
    // begin its next count, or make a new timer at the same address.
    Timer *const timer = it->second;
    const int id = it->first;
    m_counting.erase(it);
    m_ids.erase(timer);
    const auto outer = std::exchange(m_ticking, {timer, id});
    timer->expire();
    // Not kept by the timer going on: ended.
    if (m_ticking.second != 0)
        killTimer(m_ticking.second);
    m_ticking = outer;
}

std::size_t QtScheduler::armedCount() const
{
    return m_ids.size() + m_deferred.size();
}

void QtScheduler::deferralChanged(Timer &timer, Nanos deadline)
{
    // Only a count the loop knows of moves; one whose tick is running is armed afresh when
    // its handler is done.
    if (m_deferred.contains(&timer) || wakesFor(timer))
        armAt(timer, deadline);
}

bool QtScheduler::wakesFor(const Timer &timer) const
{
    return m_ids.contains(const_cast<Timer *>(&timer));
}

void QtScheduler::armBackstop()
{
    if (m_deferred.empty()) {
        m_backstop.stop();
        return;
    }
    Nanos first = m_deferred.begin()->second;
    for (const auto &[timer, deadline] : m_deferred)
        first = std::min(first, deadline);
    const Nanos left = std::max(first + DeferBound - clockTime(), Nanos::zero());
    m_backstop.start(std::chrono::ceil<Millis>(left));
}

void QtScheduler::catchUp()
{
    if (m_catchingUp || m_deferred.empty())
        return;
    m_catchingUp = true;
    // Counts that handlers begin on the way end after `now`: they wait for the next event.
    const Nanos now = clockTime();
    for (;;) {
        auto next = m_deferred.end();
        for (auto it = m_deferred.begin(); it != m_deferred.end(); ++it)
            if (it->second <= now && (next == m_deferred.end() || it->second < next->second))
                next = it;
        if (next == m_deferred.end())
            break;
        Timer *timer = next->first;
        m_deferred.erase(next);
        timer->expire();
    }
    m_catchingUp = false;
}

bool QtScheduler::eventFilter(QObject *watched, QEvent *event)
{
    catchUp();
    return QObject::eventFilter(watched, event);
}

void ManualClock::armAt(Timer &timer, Nanos deadline)
{
    m_counts[&timer] = Count{deadline, m_nextOrder++};
}

void ManualClock::rearm(Timer &timer, Nanos deadline)
{
    const bool reserved = m_ticking.first == &timer;
    m_counts[&timer] = Count{deadline, reserved ? m_ticking.second : m_nextOrder++};
}

void ManualClock::disarm(Timer &timer)
{
    m_counts.erase(&timer);
}

bool ManualClock::isArmed(const Timer &timer) const
{
    return m_counts.contains(const_cast<Timer *>(&timer));
}

Nanos ManualClock::wakeTime(const Timer *timer, const Count &count) const
{
    return m_deferring && timer->deferrable() ? count.due + DeferBound : count.due;
}

bool ManualClock::wakeNext(Nanos limit, bool late)
{
    std::optional<Nanos> first;
    for (const auto &[timer, count] : m_counts)
        if (const Nanos wake = wakeTime(timer, count); wake <= limit && (!first || wake < *first))
            first = wake;
    if (!first)
        return false;
    if (!late)
        m_now = std::max(m_now, *first);
    deliverDue();
    return true;
}

void ManualClock::deliverDue()
{
    for (;;) {
        auto next = m_counts.end();
        for (auto it = m_counts.begin(); it != m_counts.end(); ++it) {
            if (it->second.due > m_now)
                continue;
            if (next == m_counts.end() || it->second.due < next->second.due ||
                (it->second.due == next->second.due && it->second.order < next->second.order))
                next = it;
        }
        if (next == m_counts.end())
            return;
        Timer *timer = next->first;
        m_counts.erase(next);
        const auto outer = std::exchange(m_ticking, {timer, m_nextOrder++});
        timer->expire();
        m_ticking = outer;
    }
}

void ManualClock::advance(Millis by)
{
    const Nanos target = m_now + by;
    while (wakeNext(target, false)) {
    }
    m_now = target;
}

void ManualClock::stall(Millis by)
{
    m_now += by;
    deliverDue();
}

void ManualClock::catchUp()
{
    deliverDue();
}

} // namespace vx62
