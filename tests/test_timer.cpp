// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "engine/timer.h"

#include <QCoreApplication>
#include <QTest>

#include <memory>
#include <optional>
#include <vector>

using namespace vx62;
using namespace std::chrono_literals;

class TestTimer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void ticksOnceEachIntervalUntilStopped()
    {
        ManualClock clock;
        std::vector<Millis> ticks;
        Timer t(clock, 250ms, [&] { ticks.push_back(clock.now()); });
        clock.advance(1000ms);
        QVERIFY(ticks.empty()); // a stopped timer raises nothing

        t.setEnabled(true);
        clock.advance(1000ms);
        QCOMPARE(ticks, (std::vector<Millis>{1250ms, 1500ms, 1750ms, 2000ms}));

        t.setEnabled(false);
        clock.advance(1000ms);
        QCOMPARE(ticks.size(), 4u);
    }

    void startingARunningTimerKeepsItsCount()
    {
        ManualClock clock;
        int ticks = 0;
        Timer t(clock, 500ms, [&] { ++ticks; });
        t.setEnabled(true);
        clock.advance(400ms);
        t.setEnabled(true);
        clock.advance(100ms);
        QCOMPARE(ticks, 1);
    }

    void newIntervalAppliesFromTheNextCount()
    {
        ManualClock clock;
        std::vector<Millis> ticks;
        Timer t(clock, 500ms, [&] { ticks.push_back(clock.now()); });
        t.setEnabled(true);
        t.setInterval(200);
        clock.advance(900ms);
        QCOMPARE(ticks, (std::vector<Millis>{500ms, 700ms, 900ms}));

        // Written while stopped: takes effect at the next start, does not start the timer.
        t.setEnabled(false);
        t.setInterval(50);
        QVERIFY(!t.Enabled());
        clock.advance(100ms);
        QCOMPARE(ticks.size(), 3u);
        t.setEnabled(true);
        clock.advance(50ms);
        QCOMPARE(ticks.back(), 1050ms);
    }

    void tickHandlerThatStopsItsTimerTicksOnce()
    {
        ManualClock clock;
        int ticks = 0;
        Timer *self = nullptr;
        Timer t(clock, 100ms, [&] {
            ++ticks;
            self->setEnabled(false);
        });
        self = &t;
        t.setEnabled(true);
        clock.advance(1000ms);
        QCOMPARE(ticks, 1);
        QVERIFY(!clock.isArmed(t));
    }

    // A handler that stops and starts its own timer begins a new count there and then.
    void tickHandlerThatRestartsItsTimerCountsFromTheRestart()
    {
        ManualClock clock;
        std::vector<Millis> ticks;
        Timer *self = nullptr;
        Timer t(clock, 100ms, [&] {
            ticks.push_back(clock.now());
            if (ticks.size() == 1) {
                self->setEnabled(false);
                self->setInterval(30);
                self->setEnabled(true);
            }
        });
        self = &t;
        t.setEnabled(true);
        clock.advance(165ms);
        QCOMPARE(ticks, (std::vector<Millis>{100ms, 130ms, 160ms}));
    }

    // The owner may go with its timer inside a tick (a finished exchange, a closed window).
    void tickHandlerMayDestroyItsTimer()
    {
        ManualClock clock;
        int ticks = 0;
        auto t = std::make_unique<Timer>(clock, 10ms);
        t->setOnTick([&] {
            ++ticks;
            t.reset();
        });
        t->setEnabled(true);
        clock.advance(100ms);
        QCOMPARE(ticks, 1);
    }

    // A timer that ticks keeps its place among counts due together: its next count began
    // at the tick, before the counts its handler started.
    void repeatingTimerKeepsItsPlaceAmongTimersItsHandlerStarts()
    {
        ManualClock clock;
        std::vector<int> order;
        Timer watch(clock, 10ms, [&] { order.push_back(2); });
        Timer repeat(clock, 10ms, [&] {
            order.push_back(1);
            watch.setEnabled(true);
        });
        watch.setOnTick([&] {
            order.push_back(2);
            watch.setEnabled(false);
        });
        repeat.setEnabled(true);
        clock.advance(30ms);
        QCOMPARE(order, (std::vector<int>{1, 1, 2, 1}));
    }

    void simultaneousTicksComeInTheOrderTheirCountsBegan()
    {
        ManualClock clock;
        std::vector<int> order;
        Timer a(clock, 25ms, [&] { order.push_back(1); });
        Timer b(clock, 25ms, [&] { order.push_back(2); });
        b.setEnabled(true);
        a.setEnabled(true);
        clock.advance(25ms);
        QCOMPARE(order, (std::vector<int>{2, 1}));
    }

    void stoppedByAnotherTickBeforeItsOwnIsDueNeverTicks()
    {
        ManualClock clock;
        int ticksOfB = 0;
        Timer b(clock, 100ms, [&] { ++ticksOfB; });
        Timer a(clock, 100ms, [&] { b.setEnabled(false); });
        a.setEnabled(true);
        b.setEnabled(true);
        clock.advance(100ms);
        QCOMPARE(ticksOfB, 0);
    }

    // The loop is busy for `stall` ms from the start, then runs freely until `until`: the
    // late tick comes once, and the counts after it keep to the grid of the first deadline.
    void lateTickKeepsTheGrid_data()
    {
        QTest::addColumn<int>("interval");
        QTest::addColumn<int>("stall");
        QTest::addColumn<int>("until");
        QTest::addColumn<std::vector<int>>("ticks");
        QTest::newRow("on time") << 5 << 5 << 20 << std::vector<int>{5, 10, 15, 20};
        QTest::newRow("3 ms late") << 5 << 8 << 20 << std::vector<int>{8, 10, 15, 20};
        QTest::newRow("just under two intervals late")
            << 5 << 14 << 20 << std::vector<int>{14, 15, 20};
        QTest::newRow("exactly one interval late") << 5 << 10 << 20 << std::vector<int>{10, 15, 20};
        QTest::newRow("three missed, no burst") << 5 << 17 << 25 << std::vector<int>{17, 20, 25};
        QTest::newRow("long pace, long stall")
            << 250 << 1010 << 1250 << std::vector<int>{1010, 1250};
        QTest::newRow("not yet due") << 50 << 20 << 100 << std::vector<int>{50, 100};
    }
    void lateTickKeepsTheGrid()
    {
        QFETCH(int, interval);
        QFETCH(int, stall);
        QFETCH(int, until);
        QFETCH(std::vector<int>, ticks);
        ManualClock clock;
        std::vector<int> seen;
        Timer t(clock, Millis(interval),
                [&] { seen.push_back(static_cast<int>(clock.now().count())); });
        t.setEnabled(true);
        clock.stall(Millis(stall));
        clock.advance(Millis(until - stall));
        QCOMPARE(seen, ticks);
    }

    // A new interval written at a late tick applies from the count after the one that tick
    // began, and that count keeps to the deadline grid.
    void intervalChangedAtALateTickCountsFromItsDeadline()
    {
        ManualClock clock;
        std::vector<Millis> seen;
        Timer *self = nullptr;
        Timer t(clock, 5ms, [&] {
            seen.push_back(clock.now());
            self->setInterval(20);
        });
        self = &t;
        t.setEnabled(true);
        clock.stall(8ms);
        clock.advance(42ms);
        QCOMPARE(seen, (std::vector<Millis>{8ms, 10ms, 30ms, 50ms}));
    }

    // A deferred tick waits for the next tick that wakes the loop, for catchUp(), or for the
    // bound; never longer.
    void manualClockDefersLikeTheLoop()
    {
        ManualClock clock;
        clock.setDeferring(true);
        std::vector<std::pair<char, Millis>> ticks;
        Timer lazy(clock, 25ms, [&] {
            ticks.emplace_back('L', clock.now());
            lazy.setEnabled(false);
        });
        Timer repeat(clock, 50ms, [&] { ticks.emplace_back('R', clock.now()); });
        lazy.setDeferrable(true);
        lazy.setEnabled(true);
        repeat.setEnabled(true);
        clock.advance(49ms);
        QVERIFY(ticks.empty());
        clock.advance(1ms);
        QCOMPARE(ticks, (std::vector<std::pair<char, Millis>>{{'L', 50ms}, {'R', 50ms}}));

        repeat.setEnabled(false);
        lazy.setEnabled(true); // due at 75
        clock.advance(10ms);
        clock.catchUp();
        QCOMPARE(ticks.size(), 2u); // not due yet
        clock.advance(20ms);
        clock.catchUp();
        QCOMPARE(ticks.back(), std::make_pair('L', 80ms));

        lazy.setEnabled(true); // due at 105, and nothing else wakes the loop
        clock.advance(1000ms);
        QCOMPARE(ticks.back(), std::make_pair('L', 105ms + DeferBound));

        lazy.setEnabled(true);     // due at 1105
        lazy.setDeferrable(false); // on time again, even in the middle of a count
        clock.advance(1000ms);
        QCOMPARE(ticks.back(), std::make_pair('L', 1105ms));
    }

    // The loop delivers a due deferred tick before the next event it handles, and arms no
    // wake-up of its own for it.
    void qtSchedulerDeliversDeferredTicksBeforeTheNextEvent()
    {
        QtScheduler scheduler;
        QStringList order;
        Timer lazy(scheduler, 0ms, [&] {
            order << QStringLiteral("tick");
            lazy.setEnabled(false);
        });
        lazy.setDeferrable(true);
        lazy.setEnabled(true);
        QVERIFY(!scheduler.wakesFor(lazy));

        struct Receiver : QObject
        {
            QStringList *order = nullptr;
            bool event(QEvent *e) override
            {
                if (e->type() == QEvent::User)
                    *order << QStringLiteral("event");
                return QObject::event(e);
            }
        } receiver;
        receiver.order = &order;
        QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
        QCoreApplication::sendPostedEvents(&receiver);
        QCOMPARE(order, (QStringList{QStringLiteral("tick"), QStringLiteral("event")}));

        // No longer deferrable mid-count: the loop wakes for it again.
        Timer later(scheduler, 60000ms);
        later.setDeferrable(true);
        later.setEnabled(true);
        QVERIFY(!scheduler.wakesFor(later));
        later.setDeferrable(false);
        QVERIFY(scheduler.wakesFor(later));
    }

    // With nothing else happening, a deferred tick still comes, within its bound.
    void qtSchedulerNeverLosesADeferredTick()
    {
        QtScheduler scheduler;
        int ticks = 0;
        Timer lazy(scheduler, 5ms, [&] {
            ++ticks;
            lazy.setEnabled(false);
        });
        lazy.setDeferrable(true);
        lazy.setEnabled(true);
        QTRY_COMPARE_WITH_TIMEOUT(ticks, 1, 5000);
    }

    // Timers come and go with connections, pages and held buttons: one that ends, however it
    // ends, leaves nothing behind in its scheduler, nor does one that is stopped.
    void endedTimersLeaveNothingBehind_data()
    {
        QTest::addColumn<QString>("end");
        QTest::newRow("destroyed while counting") << QStringLiteral("destroy");
        QTest::newRow("stopped, then destroyed") << QStringLiteral("stop");
        QTest::newRow("stopped, and kept") << QStringLiteral("keep");
        QTest::newRow("deferrable, destroyed while counting") << QStringLiteral("defer");
        QTest::newRow("destroyed from its own tick") << QStringLiteral("tick");
        QTest::newRow("stops itself in its tick") << QStringLiteral("self-stop");
    }
    void endedTimersLeaveNothingBehind()
    {
        QFETCH(QString, end);
        constexpr int Many = 2000;
        QtScheduler scheduler;
        ManualClock clock;
        std::vector<std::unique_ptr<Timer>> kept;
        int ticks = 0;
        for (Scheduler *s : std::initializer_list<Scheduler *>{&scheduler, &clock}) {
            const bool inLoop = end == u"tick" || end == u"self-stop";
            for (int i = 0; i < Many; ++i) {
                auto *t = new Timer(*s, inLoop ? 0ms : 60000ms);
                if (end == u"tick") {
                    t->setOnTick([t, &ticks] {
                        ++ticks;
                        delete t;
                    });
                } else if (end == u"self-stop") {
                    t->setOnTick([t, &ticks] {
                        ++ticks;
                        t->setEnabled(false);
                    });
                    kept.emplace_back(t);
                }
                t->setDeferrable(end == u"defer");
                t->setEnabled(true);
                if (end == u"stop" || end == u"keep")
                    t->setEnabled(false);
                if (end == u"keep")
                    kept.emplace_back(t);
                else if (!inLoop)
                    delete t;
            }
        }
        if (end == u"tick" || end == u"self-stop") {
            clock.advance(1ms);
            QTRY_COMPARE_WITH_TIMEOUT(ticks, 2 * Many, 10000);
        }
        QCOMPARE(scheduler.armedCount(), 0u);
        QCOMPARE(clock.armedCount(), 0u);
    }

    // A timer made where an ended one stood is a timer of its own: nothing of the old count
    // reaches it.
    void newTimerAtAnEndedOnesPlace()
    {
        QtScheduler scheduler;
        int oldTicks = 0;
        int newTicks = 0;
        std::optional<Timer> slot;
        slot.emplace(scheduler, 1ms, [&] { ++oldTicks; });
        slot->setEnabled(true);
        const Timer *const place = &*slot;
        slot.reset();
        slot.emplace(scheduler, 60000ms, [&] { ++newTicks; });
        QCOMPARE(&*slot, place);
        slot->setEnabled(true);
        // A later timer's tick: the old count would have come before it.
        bool probed = false;
        Timer probe(scheduler, 20ms, [&] { probed = true; });
        probe.setEnabled(true);
        QTRY_VERIFY_WITH_TIMEOUT(probed, 5000);
        probe.setEnabled(false);
        QCOMPARE(oldTicks, 0);
        QCOMPARE(newTicks, 0);
        QVERIFY(scheduler.wakesFor(*slot));
        QCOMPARE(scheduler.armedCount(), 1u);
        slot.reset();
        QCOMPARE(scheduler.armedCount(), 0u);
    }

    void qtSchedulerTicksFromTheEventLoop()
    {
        QtScheduler scheduler;
        int ticks = 0;
        Timer t(scheduler, 5ms, [&] { ++ticks; });
        t.setEnabled(true);
        QTRY_VERIFY_WITH_TIMEOUT(ticks >= 3, 5000);
        t.setEnabled(false);
        QVERIFY(!t.Enabled());
    }

    // A repeat goes on with the loop's timer that ticked, rather than a new one per tick (a
    // tick so late that it skips a deadline, or a new interval, needs a new one).
    void qtSchedulerRepeatKeepsItsLoopTimer()
    {
        QtScheduler scheduler;
        int ticks = 0;
        Timer t(scheduler, 20ms, [&] { ++ticks; });
        t.setEnabled(true);
        QTRY_VERIFY_WITH_TIMEOUT(ticks >= 10, 10000);
        const auto made = [&] {
            return QByteArray::number(qulonglong(scheduler.timersStarted())) + " for " +
                   QByteArray::number(ticks) + " ticks";
        };
        QVERIFY2(int(scheduler.timersStarted()) * 2 <= ticks, made().constData());
        QCOMPARE(scheduler.armedCount(), 1u);
        t.setInterval(30);
        QTRY_VERIFY_WITH_TIMEOUT(ticks >= 20, 10000);
        QVERIFY2(int(scheduler.timersStarted()) * 2 <= ticks, made().constData());
        t.setEnabled(false);
        QCOMPARE(scheduler.armedCount(), 0u);
    }
};

QTEST_GUILESS_MAIN(TestTimer)
#include "test_timer.moc"
