// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Power schedules: calendar events as systemd timers write them, their next runs in a time
// zone with daylight saving, and the timer that runs them in virtual time.

#include "daemon/fleet/schedule.h"

#include <QTest>

using namespace vx62;
using namespace vx62::daemon;

namespace {

// Every helper and test reads times in this zone. initTestCase stops the run at once if the tz
// database lacks it, since each expected UTC time below follows from its daylight-saving rules.
const QTimeZone Berlin("Europe/Berlin");

// Only used with offset-less text here. Parsing gives a local wall-clock time that is then pinned
// to Berlin.
QDateTime berlin(const char *text)
{
    QDateTime at = QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
    // setTimeZone keeps the date and time fields and changes only the zone. So
    // "2026-12-11T22:00:00" stays 22:00 and means 21:00Z (CET, UTC+1).
    at.setTimeZone(Berlin);
    return at;
}

// parse yields either the event or a QString fault. qFatal aborts the whole test binary, so this
// helper is only for text every caller expects to be valid.
CalendarEvent calendarEvent(const QString &text)
{
    auto parsed = CalendarEvent::parse(text);
    if (auto *fault = std::get_if<QString>(&parsed))
        qFatal("%s", qPrintable(*fault));
    return std::get<CalendarEvent>(parsed);
}

// The next `count` runs of `text` after `after`, as UTC ISO times.
QStringList runs(const QString &text, const QDateTime &after, int count)
{
    const CalendarEvent e = calendarEvent(text);
    QStringList out;
    QDateTime from = after;
    for (int i = 0; i < count; ++i) {
        // next gives the first run strictly after from, as the "strictly after" row shows. Feeding
        // each result back in therefore walks successive runs. An empty optional means no later
        // run, and the list ends short.
        const std::optional<QDateTime> at = e.next(from, Berlin);
        if (!at)
            break;
        out << at->toUTC().toString(Qt::ISODate);
        from = *at;
    }
    return out;
}

} // namespace

class TestSchedule : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before any test function, so a missing zone fails once with a clear message instead of
    // as many wrong times.
    void initTestCase() { QVERIFY2(Berlin.isValid(), "the tz database has no Europe/Berlin"); }

    // Times in "after" without an offset are Berlin wall clock. Expected runs are UTC. For
    // example, Friday 21:00 CET is 20:00Z, so the next 22:00 run is 21:00Z that day, then Monday
    // and Tuesday, with the weekend skipped.
    void nextRuns_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("after"); // Berlin wall clock
        QTest::addColumn<QStringList>("runs");
        // 2026-12-11 is a Friday.
        QTest::newRow("weekday range")
            << "Mon..Fri 22:00"
            << "2026-12-11T21:00:00"
            << QStringList{"2026-12-11T21:00:00Z", "2026-12-14T21:00:00Z", "2026-12-15T21:00:00Z"};
        // after is exactly Friday 22:00, so Friday's own run is excluded and the first run is
        // Monday's.
        QTest::newRow("strictly after")
            << "Mon..Fri 22:00"
            << "2026-12-11T22:00:00" << QStringList{"2026-12-14T21:00:00Z"};
        // Weekday names are matched regardless of case and may be written in full. Sat 12, Sun 13
        // and Sat 19 December all qualify.
        QTest::newRow("list, case")
            << "sat,SUNDAY 08:30"
            << "2026-12-11T00:00:00"
            << QStringList{"2026-12-12T07:30:00Z", "2026-12-13T07:30:00Z", "2026-12-19T07:30:00Z"};
        // A weekday range may wrap past the week's end: Sat..Mon takes in Sunday.
        QTest::newRow("range over the week's end")
            << "Sat..Mon 07:00"
            << "2026-12-11T00:00:00"
            << QStringList{"2026-12-12T06:00:00Z", "2026-12-13T06:00:00Z", "2026-12-14T06:00:00Z",
                           "2026-12-19T06:00:00Z"};
        // A "*" year repeats yearly. Starting the day after, the 2026 date is already past.
        QTest::newRow("date every year")
            << "*-12-24 18:00"
            << "2026-12-25T00:00:00" << QStringList{"2027-12-24T17:00:00Z", "2028-12-24T17:00:00Z"};
        QTest::newRow("year, list of days, seconds")
            << "2027-01-1,15 06:00:30"
            << "2026-12-11T00:00:00" << QStringList{"2027-01-01T05:00:30Z", "2027-01-15T05:00:30Z"};
        QTest::newRow("past year: never") << "2020-*-* 08:00"
                                          << "2026-12-11T00:00:00" << QStringList{};
        // A date that never exists must yield no run rather than an endless search.
        QTest::newRow("no such date: never") << "*-02-30 08:00"
                                             << "2026-12-11T00:00:00" << QStringList{};
        // 2027 has no 29 February, so the first run is in 2028.
        QTest::newRow("leap day") << "*-02-29 08:00"
                                  << "2026-12-11T00:00:00" << QStringList{"2028-02-29T07:00:00Z"};
        // Weekday and date must both match. The first Friday the 13th after the start is in August
        // 2027, in CEST, hence 10:00Z.
        QTest::newRow("weekday and date")
            << "Fri *-*-13 12:00"
            << "2026-12-11T00:00:00" << QStringList{"2027-08-13T10:00:00Z"};
        // Hours 8, 12 and 13, each at minute 15. After 09:00: 12:15 and 13:15 CET (11:15Z,
        // 12:15Z), then 08:15 the next day (07:15Z).
        QTest::newRow("hours list and range")
            << "8,12..13:15"
            << "2026-12-11T09:00:00"
            << QStringList{"2026-12-11T11:15:00Z", "2026-12-11T12:15:00Z", "2026-12-12T07:15:00Z"};
        // 2026-03-29: 02:00 CET becomes 03:00 CEST. 2026-10-25: 03:00 CEST becomes 02:00 CET.
        QTest::newRow("skipped time runs as late as the jump")
            << "*-*-* 02:30"
            << "2026-03-28T12:00:00" << QStringList{"2026-03-29T01:30:00Z", "2026-03-30T00:30:00Z"};
        // 03:00 CEST exists on the change day; it is 01:00Z, the instant the clocks jump.
        QTest::newRow("time after the jump")
            << "03:00"
            << "2026-03-28T12:00:00" << QStringList{"2026-03-29T01:00:00Z", "2026-03-30T01:00:00Z"};
        // 02:30 comes twice on 25 October. Only the first, CEST (00:30Z), runs; the next is 26
        // October in CET, 01:30Z.
        QTest::newRow("repeated time runs once")
            << "02:30"
            << "2026-10-24T12:00:00" << QStringList{"2026-10-25T00:30:00Z", "2026-10-26T01:30:00Z"};
        // The explicit +02:00 offset puts after at 00:45Z, between the first 02:30 (00:30Z) and
        // the second (01:30Z). The second is not taken.
        QTest::newRow("between the two comings, not again")
            << "02:30"
            << "2026-10-25T02:45:00+02:00" << QStringList{"2026-10-26T01:30:00Z"};
    }
    // Asks for one run more than expected and drops the extra. For empty rows the comparison is
    // then trivially true, so a direct check on next follows.
    void nextRuns()
    {
        QFETCH(QString, event);
        QFETCH(QString, after);
        QFETCH(QStringList, runs);
        QDateTime from = QDateTime::fromString(after, Qt::ISODate);
        // Only offset-less strings read as local time are pinned to Berlin. A string with an
        // explicit offset keeps it.
        if (from.timeSpec() == Qt::LocalTime)
            from.setTimeZone(Berlin);
        // Written as ::runs because the fetched local variable runs hides the helper.
        QCOMPARE(::runs(event, from, int(runs.size()) + 1).mid(0, runs.size()), runs);
        if (runs.isEmpty())
            QVERIFY(!calendarEvent(event).next(from, Berlin));
    }

    // Each fault is matched as a substring of the refusal message.
    void refused_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("fault");
        QTest::newRow("empty") << ""
                               << "is not [WEEKDAYS] [DATE] HH:MM";
        QTest::newRow("no time") << "Mon..Fri"
                                 << "is not a time";
        QTest::newRow("bad weekday") << "Mon..Fry 22:00"
                                     << "\"Mon..Fry\" is not a weekday";
        QTest::newRow("hour") << "24:00"
                              << "hour \"24\" out of range (0 to 23)";
        QTest::newRow("minute") << "22:60"
                                << "minute \"60\" out of range (0 to 59)";
        // Unlike weekday ranges, which wrap, a day range that runs backwards is refused.
        QTest::newRow("backwards range") << "*-12-24..20 18:00"
                                         << "day \"24..20\" out of range";
        QTest::newRow("month") << "*-13-01 08:00"
                               << "month \"13\" out of range";
        QTest::newRow("not a number") << "*-1x-01 08:00"
                                      << "\"1x\" is not a month";
        QTest::newRow("second") << "08:00:*"
                                << "\"*\" is not a second";
        QTest::newRow("too many words") << "Mon 2026-01-01 08:00 x"
                                        << "is not [WEEKDAYS]";
        QTest::newRow("date shape") << "2026-01-01-01 08:00"
                                    << "is not a date";
    }
    // Acceptance is a variant holding a CalendarEvent. The refusal text is printed when the
    // expected fault is not in it.
    void refused()
    {
        QFETCH(QString, event);
        QFETCH(QString, fault);
        const auto parsed = CalendarEvent::parse(event);
        const QString *got = std::get_if<QString>(&parsed);
        QVERIFY2(got, "accepted");
        QVERIFY2(got->contains(fault), qPrintable(*got));
    }

    // Items are separated by semicolons, and the trailing empty item is ignored. Item text is kept
    // without its leading space, and each item carries the given action.
    void eventLists()
    {
        const auto parsed =
            parseEvents(QStringLiteral("Mon..Fri 07:45; Sat 09:00;"), QStringLiteral("power-on"));
        const auto *actions = std::get_if<std::vector<ScheduledAction>>(&parsed);
        QVERIFY(actions);
        QCOMPARE(actions->size(), std::size_t(2));
        QCOMPARE(actions->at(1).event.text(), QStringLiteral("Sat 09:00"));
        QCOMPARE(actions->at(1).action, QStringLiteral("power-on"));
        // One bad item refuses the whole list.
        const auto bad = parseEvents(QStringLiteral("Mon 07:45; Sun 25:00"), {});
        QVERIFY(std::holds_alternative<QString>(bad));
        // A list of blanks and separators only is refused, not taken as empty.
        QVERIFY(std::holds_alternative<QString>(parseEvents(QStringLiteral(" ; "), {})));
    }

    // Runs in virtual time through both daylight-saving changes of a year: every night's
    // power-off exactly once, at the expected instant; nothing caught up at start.
    void runsAcrossDaylightSaving_data()
    {
        QTest::addColumn<QString>("start"); // Berlin wall clock
        QTest::addColumn<int>("days");
        QTest::addColumn<QStringList>("expected");
        // Start is 23:00 CET (22:00Z). On 29 March the skipped 02:30 runs at 03:30 CEST (01:30Z).
        // From then on, 07:00 is 05:00Z and 02:30 is 00:30Z.
        QTest::newRow("spring") << "2026-03-27T23:00:00" << 3
                                << QStringList{
                                       "2026-03-28T01:30:00Z off", "2026-03-28T06:00:00Z on",
                                       "2026-03-29T01:30:00Z off", // 03:30 CEST
                                       "2026-03-29T05:00:00Z on",  "2026-03-30T00:30:00Z off",
                                       "2026-03-30T05:00:00Z on"};
        // 02:30 on 25 October runs only in CEST (00:30Z). After that, CET gives 06:00Z for 07:00
        // and 01:30Z for 02:30.
        QTest::newRow("autumn") << "2026-10-24T23:00:00" << 3
                                << QStringList{
                                       "2026-10-25T00:30:00Z off", // first 02:30
                                       "2026-10-25T06:00:00Z on",  "2026-10-26T01:30:00Z off",
                                       "2026-10-26T06:00:00Z on",  "2026-10-27T01:30:00Z off",
                                       "2026-10-27T06:00:00Z on"};
    }
    void runsAcrossDaylightSaving()
    {
        QFETCH(QString, start);
        QFETCH(int, days);
        QFETCH(QStringList, expected);
        ManualClock clock;
        QDateTime base = QDateTime::fromString(start, Qt::ISODate);
        base.setTimeZone(Berlin);
        // The wall clock is base plus the virtual elapsed time, so the schedule's timer and its
        // clock share one timeline.
        const auto wall = [&] { return base.addMSecs(clock.now().count()); };
        std::vector<ScheduledAction> actions =
            std::get<std::vector<ScheduledAction>>(parseEvents("02:30", "off"));
        // Mixes a parsed action with one built directly, so both must be accepted.
        actions.push_back({calendarEvent(QStringLiteral("07:00")), QStringLiteral("on")});
        QStringList ran;
        Schedule schedule(clock, wall, Berlin, actions, [&](const QString &action) {
            // Records the wall clock at firing, so each expected entry checks the exact instant
            // and not just the count.
            ran << wall().toUTC().toString(Qt::ISODate) + u' ' + action;
        });
        // A pending run must exist before time moves, or nothing would fire.
        QVERIFY(schedule.next());
        // Advances 72 one-hour steps. Each run must fire once, at its own instant, and none may be
        // caught up at start.
        for (int hour = 0; hour < days * 24; ++hour)
            clock.advance(Millis(3'600'000));
        QCOMPARE(ran, expected);
    }

    // A run long missed (the machine asleep) is not made up for; a short delay still runs it.
    void noCatchingUp()
    {
        ManualClock clock;
        QDateTime base = berlin("2026-12-11T21:59:00");
        // Extra wall-clock movement not seen by the monotonic clock, as when the machine sleeps.
        qint64 jump = 0; // the wall clock's own moves
        const auto wall = [&] { return base.addMSecs(clock.now().count() + jump); };
        QStringList ran;
        Schedule schedule(clock, wall, Berlin,
                          std::get<std::vector<ScheduledAction>>(parseEvents("22:00", "off")),
                          [&](const QString &action) { ran << action; });
        QCOMPARE(schedule.next()->at, berlin("2026-12-11T22:00:00"));
        jump = 30'000; // a little late: still runs
        // The wall now reads 22:00:30, half a minute late, so the run still fires.
        clock.advance(Millis(60'000));
        QCOMPARE(ran, QStringList{"off"});
        QCOMPARE(schedule.next()->at, berlin("2026-12-12T22:00:00"));
        clock.advance(Millis(24 * 3'600'000 - 120'000)); // half a minute before the next
        QCOMPARE(ran, QStringList{"off"});
        // After the next advance the wall reads 23:59:30 on the 12th, two hours past 22:00. That
        // run is dropped, and the next is the 13th.
        jump += 2 * 3'600'000; // asleep over it
        clock.advance(Millis(60'000));
        QCOMPARE(ran, QStringList{"off"});
        QCOMPARE(schedule.next()->at, berlin("2026-12-13T22:00:00"));
    }

    // The fixed wall clock and an unmoved ManualClock mean nothing fires. upcoming only lists, in
    // time order and across both actions, the first three runs after Friday noon.
    void upcomingForCheckConfig()
    {
        ManualClock clock;
        const QDateTime now = berlin("2026-12-11T12:00:00");
        std::vector<ScheduledAction> actions =
            std::get<std::vector<ScheduledAction>>(parseEvents("Mon..Fri 07:00", "power-on"));
        actions.push_back(
            {calendarEvent(QStringLiteral("Mon..Fri 22:00")), QStringLiteral("power-off")});
        Schedule schedule(
            clock, [&] { return now; }, Berlin, actions, [](const QString &) {});
        const auto next = schedule.upcoming(now, 3);
        QCOMPARE(next.size(), std::size_t(3));
        QCOMPARE(next[0].at, berlin("2026-12-11T22:00:00"));
        QCOMPARE(next[0].action, QStringLiteral("power-off"));
        QCOMPARE(next[1].at, berlin("2026-12-14T07:00:00"));
        QCOMPARE(next[1].action, QStringLiteral("power-on"));
        QCOMPARE(next[2].at, berlin("2026-12-14T22:00:00"));
    }
};

QTEST_GUILESS_MAIN(TestSchedule)
#include "test_schedule.moc"
