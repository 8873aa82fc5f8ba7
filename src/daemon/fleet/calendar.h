// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// Calendar events in the form systemd timers use, the subset a building's projectors need:
//
//   [WEEKDAYS] [DATE] TIME
//
//   WEEKDAYS  names (Mon Tue Wed Thu Fri Sat Sun, or written out, any case), ranges of them
//             (Mon..Fri, Fri..Mon wraps over the week end) and lists (Mon,Wed,Sat..Sun);
//             none: every day
//   DATE      YEAR-MONTH-DAY or MONTH-DAY, each "*", a number, a range (1..15) or a list
//             (6,12); none: every date
//   TIME      HOUR:MINUTE or HOUR:MINUTE:SECOND; hour and minute as the date's parts, the
//             second one number
//
// Times are the local wall-clock times of a time zone. Across a daylight-saving change no
// run is skipped and none is doubled: a time that the change skips (02:30 when clocks go
// from 02:00 to 03:00) falls as much later as the change (03:30), and a time that comes twice
// (02:30 when clocks go back from 03:00 to 02:00) falls at its first coming only.

#include <QDateTime>
#include <QString>
#include <QStringView>
#include <QTimeZone>

#include <bitset>
#include <optional>
#include <variant>

namespace vx62::daemon {

class CalendarEvent
{
public:
    // The years an event may name.
    static constexpr int FirstYear = 2000;
    static constexpr int YearCount = 200;

    // The event, or why the text is not one.
    static std::variant<CalendarEvent, QString> parse(QStringView text);

    // The first instant strictly after `after` at which the event falls in `zone`; nothing
    // when it never falls again (a date in a past year, the 30th of February).
    std::optional<QDateTime> next(const QDateTime &after, const QTimeZone &zone) const;

    // The event as written, trimmed.
    QString text() const { return m_text; }

private:
    // The earliest instant > `after` that the event gives on local day `day`.
    std::optional<qint64> firstOn(QDate day, qint64 after, const QTimeZone &zone) const;
    bool dayMatches(QDate day) const;

    QString m_text;
    std::bitset<7> m_weekdays;      // Monday first
    std::bitset<YearCount> m_years; // from FirstYear; all set for any year
    std::bitset<13> m_months;       // 1..12
    std::bitset<32> m_days;         // 1..31
    std::bitset<24> m_hours;        // 0..23
    std::bitset<60> m_minutes;      // 0..59
    int m_second = 0;
};

// The instant, in seconds since the epoch, that the wall-clock time `time` on `date` stands
// for in `zone`, by the rules above.
qint64 resolveLocalTime(QDate date, QTime time, const QTimeZone &zone);

} // namespace vx62::daemon
