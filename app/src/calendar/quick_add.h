#pragma once

#include "platform/timestamp.h"

#include <QString>

// `date` moved by `n` calendar days at the same local hour and minute (seconds
// dropped): a midnight stays a midnight across daylight-saving changes, where
// adding n times 24 hours would not.
Timestamp addDays(const Timestamp& date, int n);

// An event drafted from one line of plain words.
struct QuickAdd
{
    QString title;  // what is left of the line, blanks collapsed; may be empty
    Timestamp start;  // local
    Timestamp end;    // local; all-day: the midnight after the last day
    bool allDay = false;
    bool hasDate = false;  // the line named a day
    bool hasTime = false;  // the line named a start time
};

// Reads "Lunch tomorrow at 1", "Trip march 3-5", "Standup 9:15 for 15 min"...
// into a title and a time. Never fails: half-typed input yields what it can,
// an empty line the next half hour. `now` is the current local time.
QuickAdd parseQuickAdd(const QString& line, const Timestamp& now);
