#pragma once

#include "platform/timestamp.h"

#include <QDate>
#include <QList>
#include <QString>

// "9:05 AM", "12:00 PM", "12:30 AM".
QString timeBoxLabel(const Timestamp& time);
// "45 min", "1 hr 30 min", "2 days 3 hr"; left-over minutes of whole days are not shown.
QString durationLabel(qint64 minutes);
// The 96 quarter hours of the local day of `day`, 00:00 to 23:45.
QList<Timestamp> editorTimes(const Timestamp& day);

// When the event being written happens, as the editor's date and time
// controls and its title line's quick add move it. Every control operation
// marks the times touched, after which quick add leaves them alone.
struct EventEditorTimes
{
    Timestamp start;  // local
    Timestamp end;    // local; kept (with its time of day) while all day
    Timestamp lastDay;  // local midnight; the last day an all-day event covers
    bool allDay = false;
    bool timeTouched = false;

    // Starts at `start`, 30 minutes long.
    static EventEditorTimes at(const Timestamp& start);

    // The end is on the start's day, or at the midnight that closes it.
    bool sameDay() const;
    bool showsLastDay() const { return allDay || !sameDay(); }
    // Calendar days from the start's date to the last day, plus one.
    int dayCount() const;
    // The day the last-day box shows: the last day when all day, else the end's date.
    QDate shownLastDay() const;
    qint64 lengthMinutes() const;

    // Keeps the length.
    void setStart(const Timestamp& time);
    // An end not after the start becomes the start plus 15 minutes.
    void setEnd(const Timestamp& time);
    void setAllDay(bool on);
    // Moves the event to `day` keeping its length and its number of days.
    void pickDay(const QDate& day);
    void pickLastDay(const QDate& day);

    // The saved range: all-day events from the start's midnight to the
    // midnight after the later of the last day and the start's day.
    Timestamp savedStart() const;
    Timestamp savedEnd() const;
};

// The midnight of the local date of `time`.
Timestamp editorDateOf(const Timestamp& time);
// `day` at the hour and minute of `time`.
Timestamp editorAt(const QDate& day, const Timestamp& time);
