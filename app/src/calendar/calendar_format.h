#pragma once

#include "platform/timestamp.h"

#include <QString>

#include <optional>

struct CalendarEvent;

// The calendar's date and time words: always English and the 12-hour clock,
// whatever the system's language. Times are read in local time.

// "9 AM", "9:05 AM", "12 PM"; without the suffix "9:05".
QString clockLabel(const Timestamp& time, bool suffix = true);
// "9 – 10:30 AM", "11 AM – 1 PM"; the first suffix is left out only when both
// ends are on the same day and the same side of noon.
QString timeRange(const Timestamp& start, const Timestamp& end);
// "Tue, Mar 3".
QString shortDate(const Timestamp& time);
// "Tuesday, March 3".
QString longDate(const Timestamp& time);
// When the event takes place, for the event details.
QString eventWhen(const CalendarEvent& event);
// When an invitation takes place, for invitation rows and cards; the start's
// year is added when it differs from the year of `now`.
QString inviteWhen(const Timestamp& start, const std::optional<Timestamp>& end, bool allDay,
                   const Timestamp& now);
// "now", "in 5 min", "in 2 h".
QString startsIn(const Timestamp& start, const Timestamp& now);
