#include "engine/timer.h"

#include <QTest>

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
};

QTEST_GUILESS_MAIN(TestTimer)
#include "test_timer.moc"
