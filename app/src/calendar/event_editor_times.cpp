/*
 * Formats times and durations for the editor and does the date arithmetic behind its controls. A
 * timed event runs from `start` to `end`; an all-day event covers whole days up to `lastDay`,
 * while `end` waits with its clock time for the switch back. The operations repair an end that
 * would not follow the start, and savedStart() and savedEnd() turn either form into one range.
 */
#include "event_editor_times.h"

#include "calendar/quick_add.h"

#include <algorithm>

namespace {

// In microseconds, the unit microsTo() and addMicros() work in here.
constexpr qint64 kMinute = 60LL * 1000 * 1000;
constexpr qint64 kDay = 24 * 60 * kMinute;

Timestamp later(const Timestamp& a, const Timestamp& b)
{
    return a.isAfter(b) ? a : b;
}

}  // namespace

QString timeBoxLabel(const Timestamp& time)
{
    const QTime t = time.toLocal().time();
    // Hours 0 and 12 both leave 0 and read as 12: 00:05 gives "12:05 AM", 13:05 gives "1:05 PM".
    const int hour = t.hour() % 12 == 0 ? 12 : t.hour() % 12;
    return QStringLiteral("%1:%2 %3")
        .arg(hour)
        .arg(t.minute(), 2, 10, QChar(u'0'))
        .arg(t.hour() >= 12 ? QStringLiteral("PM") : QStringLiteral("AM"));
}

QString durationLabel(qint64 minutes)
{
    if (minutes >= 1440) {
        const qint64 days = minutes / 1440;
        QString out = days == 1 ? QStringLiteral("1 day") : QStringLiteral("%1 days").arg(days);
        // 3065 minutes is 2 days with 185 left, shown as "2 days 3 hr".
        const qint64 hours = (minutes % 1440) / 60;
        if (hours != 0)
            out += QStringLiteral(" %1 hr").arg(hours);
        return out;
    }
    if (minutes < 60)
        return QStringLiteral("%1 min").arg(minutes);
    const qint64 hours = minutes / 60;
    const qint64 rest = minutes % 60;
    QString out = QStringLiteral("%1 hr").arg(hours);
    if (rest != 0)
        out += QStringLiteral(" %1 min").arg(rest);
    return out;
}

QList<Timestamp> editorTimes(const Timestamp& day)
{
    const QDate date = day.toLocal().date();
    QList<Timestamp> times;
    times.reserve(96);
    for (int i = 0; i < 96; ++i)
        times.append(Timestamp::local(date.year(), date.month(), date.day(), i / 4, (i % 4) * 15));
    return times;
}

Timestamp editorDateOf(const Timestamp& time)
{
    const QDate date = time.toLocal().date();
    return Timestamp::local(date.year(), date.month(), date.day());
}

Timestamp editorAt(const QDate& day, const Timestamp& time)
{
    const QTime t = time.toLocal().time();
    return Timestamp::local(day.year(), day.month(), day.day(), t.hour(), t.minute());
}

EventEditorTimes EventEditorTimes::at(const Timestamp& start)
{
    EventEditorTimes times;
    times.start = start.toLocal();
    times.end = times.start.addSecs(30 * 60);
    times.lastDay = editorDateOf(times.start);
    return times;
}

bool EventEditorTimes::sameDay() const
{
    if (end.toLocal().date() == start.toLocal().date())
        return true;
    const QTime t = end.toLocal().time();
    // 22:00 to the next midnight counts as the same day; 22:00 to the midnight after that is 26
    // hours and does not.
    return t.hour() == 0 && t.minute() == 0 && start.microsTo(end) < kDay;
}

int EventEditorTimes::dayCount() const
{
    return int(start.toLocal().date().daysTo(lastDay.toLocal().date())) + 1;
}

QDate EventEditorTimes::shownLastDay() const
{
    return (allDay ? lastDay : end).toLocal().date();
}

qint64 EventEditorTimes::lengthMinutes() const
{
    return start.microsTo(end) / kMinute;
}

void EventEditorTimes::setStart(const Timestamp& time)
{
    timeTouched = true;
    // Measured before `start` moves: 9:00 to 9:30 set to 14:00 ends at 14:30. `lastDay` is not
    // moved.
    const qint64 length = start.microsTo(end);
    start = time.toLocal();
    end = start.addMicros(length);
}

void EventEditorTimes::setEnd(const Timestamp& time)
{
    timeTouched = true;
    end = time.isAfter(start) ? time.toLocal() : start.addSecs(15 * 60);
}

void EventEditorTimes::setAllDay(bool on)
{
    timeTouched = true;
    if (on == allDay)
        return;
    allDay = on;
    if (on) {
        lastDay = later(editorDateOf(end), editorDateOf(start));
        return;
    }
    // The end returns to its clock time on the last day. With a start at 22:00 and a kept end of
    // 01:00 on that same day it would come first, so it becomes 22:30.
    end = editorAt(lastDay.toLocal().date(), end);
    if (!end.isAfter(start))
        end = start.addSecs(30 * 60);
}

void EventEditorTimes::pickDay(const QDate& day)
{
    timeTouched = true;
    const qint64 length = start.microsTo(end);
    // Both spans must be taken before `start` is overwritten, or they would be measured from the
    // new day.
    const int days = int(start.toLocal().date().daysTo(lastDay.toLocal().date()));
    start = editorAt(day, start);
    end = start.addMicros(length);
    lastDay = addDays(editorDateOf(start), days);
}

void EventEditorTimes::pickLastDay(const QDate& day)
{
    timeTouched = true;
    lastDay = Timestamp::local(day.year(), day.month(), day.day());
    // `end` is left alone here; setAllDay(false) moves it to the last day later.
    if (allDay)
        return;
    end = editorAt(day, end);
    if (!end.isAfter(start))
        end = start.addSecs(15 * 60);
}

Timestamp EventEditorTimes::savedStart() const
{
    return allDay ? editorDateOf(start) : start;
}

Timestamp EventEditorTimes::savedEnd() const
{
    if (!allDay)
        return end;
    const Timestamp first = editorDateOf(start);
    // The end is exclusive: the 3rd to the 5th is saved up to midnight of the 6th. later() covers
    // a `lastDay` before the start's day, giving one day.
    return addDays(later(lastDay, first), 1);
}
