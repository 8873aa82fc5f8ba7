// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "daemon/fleet/calendar.h"

#include <QList>

#include <array>

namespace vx62::daemon {

namespace {

// Seconds in a day; the zone offset lookups and the search's stopping test step by it.
constexpr qint64 Day = 24 * 60 * 60;
// The longest a date pattern may wait for its next day: the 29th of February, 2096 to 2104.
constexpr int DaysSearched = 8 * 366 + 2;

const std::array<QString, 7> ShortDays = {
    QStringLiteral("mon"), QStringLiteral("tue"), QStringLiteral("wed"), QStringLiteral("thu"),
    QStringLiteral("fri"), QStringLiteral("sat"), QStringLiteral("sun"),
};
const std::array<QString, 7> LongDays = {
    QStringLiteral("monday"),   QStringLiteral("tuesday"), QStringLiteral("wednesday"),
    QStringLiteral("thursday"), QStringLiteral("friday"),  QStringLiteral("saturday"),
    QStringLiteral("sunday"),
};

// Matches a weekday name in any case, short or full, giving 0 for Monday through 6 for Sunday;
// dayMatches() tests dayOfWeek() less one against the same indexes.
std::optional<int> weekday(QStringView name)
{
    const QString lower = name.toString().toLower();
    for (std::size_t i = 0; i < ShortDays.size(); ++i)
        if (lower == ShortDays[i] || lower == LongDays[i])
            return int(i);
    return std::nullopt;
}

// Reads one to four ASCII digits only: signs, spaces and longer text give nothing, so the value
// stays at or below 9999 and cannot overflow.
std::optional<int> number(QStringView text)
{
    if (text.isEmpty() || text.size() > 4)
        return std::nullopt;
    int value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

// "*", a number, a range "A..B" or a list of those, each within first..last; every value is
// set in `set` at its own index less `offset`. The reason when it is not.
template <std::size_t N>
QString parseField(QStringView text, const char *what, int first, int last, int offset,
                   std::bitset<N> &set)
{
    // The set starts empty, so only the listed values are set: a field "8,10..12" sets 8, 10, 11
    // and 12. An empty item, as in "1,,2", is refused as not a number.
    set.reset();
    for (const QStringView item : text.split(u',')) {
        if (item == u"*") {
            for (int v = first; v <= last; ++v)
                set.set(std::size_t(v - offset));
            continue;
        }
        // An item without dots is a single value (from = to); "1..5" splits at the dots into 1 and
        // 5, and "5..1" is refused below because from > to.
        const qsizetype dots = item.indexOf(u"..");
        const std::optional<int> from = number(dots < 0 ? item : item.first(dots));
        const std::optional<int> to = dots < 0 ? from : number(item.sliced(dots + 2));
        if (!from || !to)
            return QStringLiteral("\"%1\" is not a %2").arg(item.toString(), QLatin1String(what));
        if (*from < first || *to > last || *from > *to)
            return QStringLiteral("%1 \"%2\" out of range (%3 to %4)")
                .arg(QLatin1String(what), item.toString())
                .arg(first)
                .arg(last);
        // Years are set at their index from FirstYear; months and days are set at their own
        // numbers (1 to 12, 1 to 31).
        for (int v = *from; v <= *to; ++v)
            set.set(std::size_t(v - offset));
    }
    return {};
}

// Like parseField for weekday names, with no "*"; a range wraps past Sunday, so "Fri..Mon" sets
// Fri, Sat, Sun and Mon, and "Mon..Mon" sets Monday alone.
QString parseWeekdays(QStringView text, std::bitset<7> &set)
{
    set.reset();
    for (const QStringView item : text.split(u',')) {
        const qsizetype dots = item.indexOf(u"..");
        const std::optional<int> from = weekday(dots < 0 ? item : item.first(dots));
        const std::optional<int> to = dots < 0 ? from : weekday(item.sliced(dots + 2));
        if (!from || !to)
            return QStringLiteral("\"%1\" is not a weekday (Mon to Sun)").arg(item.toString());
        // Fri..Mon runs over the week's end.
        for (int v = *from;; v = (v + 1) % 7) {
            set.set(std::size_t(v));
            if (v == *to)
                break;
        }
    }
    return {};
}

qint64 secondsOf(const QDateTime &at)
{
    return at.toSecsSinceEpoch();
}

} // namespace

// Gives the UTC second at which `time` on `date` falls in `zone`. The offsets in force a day
// before and a day after are each tried, and kept only if the zone really has that offset at the
// instant they give. When both fit, as in an hour repeated when clocks go back, the earlier
// instant wins. When neither fits, the earlier offset is used: on a night jumping from 02:00 to
// 03:00, 02:30 resolves to 03:30.
qint64 resolveLocalTime(QDate date, QTime time, const QTimeZone &zone)
{
    // The date and time read as if they were UTC; subtracting a zone offset turns this into the
    // real instant.
    const qint64 naive = QDateTime(date, time, Qt::UTC).toSecsSinceEpoch();
    const auto offsetAt = [&zone](qint64 utc) {
        return zone.offsetFromUtc(QDateTime::fromSecsSinceEpoch(utc, Qt::UTC));
    };
    // No zone changes its offset twice within two days.
    const int before = offsetAt(naive - Day);
    const int after = offsetAt(naive + Day);
    std::optional<qint64> first;
    for (const int offset : {before, after}) {
        const qint64 utc = naive - offset;
        if (offsetAt(utc) == offset && (!first || utc < *first))
            first = utc;
    }
    // Skipped by the change: as much later as the clocks jumped.
    return first.value_or(naive - before);
}

std::variant<CalendarEvent, QString> CalendarEvent::parse(QStringView text)
{
    CalendarEvent event;
    event.m_text = text.trimmed().toString();
    const QList<QStringView> words = QStringView(event.m_text).split(u' ', Qt::SkipEmptyParts);
    if (words.isEmpty() || words.size() > 3)
        return QStringLiteral("\"%1\" is not [WEEKDAYS] [DATE] HH:MM").arg(event.m_text);

    // Fields that are left out match everything, so a plain "07:30" fires every day of every
    // supported year.
    event.m_weekdays.set();
    event.m_years.set();
    event.m_months.set();
    event.m_days.set();
    QString fault;
    qsizetype at = 0;
    // With three words the first is weekdays; with two, the first is weekdays unless it has a
    // dash, so "Mon..Fri 07:30" and "12-24 18:00" both parse.
    if (words.size() == 3 || (words.size() == 2 && !words[0].contains(u'-'))) {
        if (!(fault = parseWeekdays(words[at++], event.m_weekdays)).isEmpty())
            return fault;
    }
    // A word before the last is a date, MONTH-DAY or YEAR-MONTH-DAY; each part takes lists and
    // ranges too, as in "2030-6..8-1".
    if (at < words.size() - 1) {
        const QList<QStringView> parts = words[at++].split(u'-');
        if (parts.size() < 2 || parts.size() > 3)
            return QStringLiteral("\"%1\" is not a date (YEAR-MONTH-DAY or MONTH-DAY)")
                .arg(words[at - 1].toString());
        qsizetype part = 0;
        if (parts.size() == 3 &&
            !(fault = parseField(parts[part++], "year", FirstYear, FirstYear + YearCount - 1,
                                 FirstYear, event.m_years))
                 .isEmpty())
            return fault;
        if (!(fault = parseField(parts[part++], "month", 1, 12, 0, event.m_months)).isEmpty())
            return fault;
        if (!(fault = parseField(parts[part], "day", 1, 31, 0, event.m_days)).isEmpty())
            return fault;
    }
    // The last word is always the time: hours and minutes take lists and ranges, while seconds
    // take one plain number only.
    const QList<QStringView> clock = words[at].split(u':');
    if (clock.size() < 2 || clock.size() > 3)
        return QStringLiteral("\"%1\" is not a time (HH:MM or HH:MM:SS)").arg(words[at].toString());
    if (!(fault = parseField(clock[0], "hour", 0, 23, 0, event.m_hours)).isEmpty())
        return fault;
    if (!(fault = parseField(clock[1], "minute", 0, 59, 0, event.m_minutes)).isEmpty())
        return fault;
    if (clock.size() == 3) {
        const std::optional<int> second = number(clock[2]);
        if (!second || *second > 59)
            return QStringLiteral("\"%1\" is not a second (0 to 59)").arg(clock[2].toString());
        event.m_second = *second;
    }
    return event;
}

bool CalendarEvent::dayMatches(QDate day) const
{
    // A day outside the supported years never matches, whatever the other fields say.
    const int year = day.year() - FirstYear;
    return year >= 0 && year < YearCount && m_years.test(std::size_t(year)) &&
           m_months.test(std::size_t(day.month())) && m_days.test(std::size_t(day.day())) &&
           m_weekdays.test(std::size_t(day.dayOfWeek() - 1));
}

// Tries every set hour and minute of `day` and keeps the earliest instant later than `after`. Each
// is resolved on its own, and a skipped minute moves later, so the instants may not come in clock
// order; that is why all are compared.
std::optional<qint64> CalendarEvent::firstOn(QDate day, qint64 after, const QTimeZone &zone) const
{
    std::optional<qint64> first;
    for (int hour = 0; hour < 24; ++hour) {
        if (!m_hours.test(std::size_t(hour)))
            continue;
        for (int minute = 0; minute < 60; ++minute) {
            if (!m_minutes.test(std::size_t(minute)))
                continue;
            const qint64 at = resolveLocalTime(day, QTime(hour, minute, m_second), zone);
            if (at > after && (!first || at < *first))
                first = at;
        }
    }
    return first;
}

// Returns the earliest matching instant after `after`, expressed in `zone`. It returns nothing
// when no day in the span matches: "2-30 12:00" never occurs, so the whole span is searched in
// vain.
std::optional<QDateTime> CalendarEvent::next(const QDateTime &after, const QTimeZone &zone) const
{
    const qint64 from = secondsOf(after);
    // A day before too: a time the clocks skipped may fall on the next day's side.
    QDate day = after.toTimeZone(zone).date().addDays(-1);
    std::optional<qint64> first;
    // The search is bounded by DaysSearched days from the day before `after`, enough for a 29th of
    // February that skips a leap year.
    for (int searched = 0; searched < DaysSearched; ++searched, day = day.addDays(1)) {
        // Past the day after a find, nothing earlier can come.
        if (first && resolveLocalTime(day, QTime(0, 0), zone) > *first + Day)
            break;
        if (!dayMatches(day))
            continue;
        // firstOn only gives instants after `from`, so on the day before and on `after`'s own day
        // only the times still ahead count.
        if (const std::optional<qint64> at = firstOn(day, from, zone);
            at && (!first || *at < *first))
            first = at;
    }
    if (!first)
        return std::nullopt;
    return QDateTime::fromSecsSinceEpoch(*first, zone);
}

} // namespace vx62::daemon
