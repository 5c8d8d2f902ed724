#pragma once

#include "platform/timestamp.h"

#include <QString>

// Date and time words of the calendar, always in English.

// "Monday, January 5": weekday, ", ", month name, a blank and the day.
QString longDate(const Timestamp& time);
// "9 AM" or "2:30 PM": the hour on the 12-hour clock (0 shown as 12), the
// minutes only when not zero, then "AM" or, from 12:00 on, "PM".
QString clockLabel(const Timestamp& time);
