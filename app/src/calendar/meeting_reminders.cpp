/*
 * Turns calendar events into meeting reminders in two ways: a repeating check that notifies live,
 * and a static function that lists alerts ahead of time for a host's own scheduler. Both share the
 * test for what a meeting is, the key that spots duplicates and the body text. The live path runs
 * from start() to check(), which keeps the keys already handled for as long as the object lives.
 * After dispose() neither start() nor check() does anything.
 */
#include "calendar/meeting_reminders.h"

#include "calendar/calendar_controller.h"
#include "calendar/quick_add.h"
#include "platform/async.h"

#include <algorithm>
#include <cmath>

namespace {

// Leaves out the minutes on the full hour: 9:00 gives "9", 9:05 gives "9:05" and 0:30 gives
// "12:30", each with AM or PM if asked.
QString clock12(const Timestamp& time, bool suffix)
{
    const int hour = time.hour();
    QString text = QString::number(hour % 12 == 0 ? 12 : hour % 12);
    if (time.minute() != 0)
        text += u':' + QStringLiteral("%1").arg(time.minute(), 2, 10, QLatin1Char('0'));
    if (suffix)
        text += hour < 12 ? QStringLiteral(" AM") : QStringLiteral(" PM");
    return text;
}

// "9 – 10:30 AM": the start's AM/PM goes when both ends share it on one day.
QString clockRange(const Timestamp& startAny, const Timestamp& endAny)
{
    const Timestamp start = startAny.toLocal();
    const Timestamp end = endAny.toLocal();
    // 11:00 to 13:00 crosses noon, so both ends keep their suffix: "11 AM – 1 PM".
    const bool sameHalf = (start.hour() < 12) == (end.hour() < 12);
    const bool sameDay = start.date() == end.date();
    return clock12(start, !(sameHalf && sameDay)) + QStringLiteral(" \u2013 ") + clock12(end, true);
}

qint64 roundHalfAway(double value)
{
    return qint64(std::round(value));
}

}  // namespace

MeetingReminders::MeetingReminders(CalendarController& controller, Notify notify, Clock& clock)
    : m_controller(&controller), m_notify(std::move(notify)), m_clock(clock)
{
}

MeetingReminders::~MeetingReminders() = default;

void MeetingReminders::start()
{
    if (m_disposed)
        return;
    if (!m_timer) {
        m_timer = m_clock.startTimer(
            std::chrono::seconds(30), [this] { check(); }, true);
    }
    check();
}

void MeetingReminders::dispose()
{
    // The flag also ends a check() that is in the middle of its loop when the callback calls
    // dispose().
    m_disposed = true;
    m_timer.reset();
}

void MeetingReminders::check()
{
    if (m_disposed || !m_controller)
        return;
    const Timestamp now = m_clock.now();
    // Not awaited: what it loads serves the later checks.
    fireAndForget(m_controller->ensureLoaded(now, addDays(now, 1)), QStringLiteral("Meeting check load failed"));
    const Timestamp until = now.addSecs(leadSeconds);
    // The span ends just after the lead time: a meeting starting exactly ten
    // minutes from now is due, and a span ending at its start would miss it.
    const QList<CalendarEventPtr> events = m_controller->eventsBetween(now, until.addMicros(1));
    // The span can also hold meetings already under way, so the start is tested again: strictly
    // after now and at most the lead time ahead.
    for (const CalendarEventPtr& event : events) {
        if (!now.isBefore(event->start) || event->start.isAfter(until))
            continue;
        if (!isMeeting(*event))
            continue;
        const QString key = reminderKey(*event);
        if (m_reminded.contains(key))
            continue;
        // Recorded before the callback runs, so a check() started from within it does not announce
        // the same meeting again.
        m_reminded.insert(key);
        if (m_notify)
            m_notify(*event, event->title, meetingAlertBody(*event, now));
        if (m_disposed)
            return;
    }
}

// A meeting has a video link or at least one attendee other than the user. All-day, pending and
// declined events never count, even with a link.
bool MeetingReminders::isMeeting(const CalendarEvent& event)
{
    if (event.allDay || event.pending || event.myStatus() == RsvpStatus::declined)
        return false;
    if (event.meeting)
        return true;
    return std::any_of(event.attendees.cbegin(), event.attendees.cend(),
                       [](const CalendarAttendee& a) { return !a.self; });
}

QString MeetingReminders::reminderKey(const CalendarEvent& event)
{
    // The start is part of the key, so a moved meeting gets a new key and a new reminder.
    // Microseconds are added only when present, padded to three digits.
    const Timestamp start = event.start.toLocal();
    QString when = start.toQDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    if (start.microsecond() != 0)
        when += QStringLiteral("%1").arg(start.microsecond(), 3, 10, QLatin1Char('0'));
    return event.accountEmail + u'/' + event.id + u'@' + when;
}

QString MeetingReminders::meetingStartsIn(const Timestamp& start, const Timestamp& now)
{
    const qint64 seconds = now.microsTo(start) / 1000000;  // truncated toward zero
    // Halves round up: 90 s reads "In 2 minutes", 89 s "In 1 minute" and 29 s "Now".
    const qint64 minutes = roundHalfAway(double(seconds) / 60.0);
    if (minutes < 1)
        return QStringLiteral("Now");
    if (minutes == 1)
        return QStringLiteral("In 1 minute");
    if (minutes < 60)
        return QStringLiteral("In %1 minutes").arg(minutes);
    // Rounded from the whole minutes: 89 minutes are "In 1 hour", 90 are "In 2 hours".
    const qint64 hours = roundHalfAway(double(minutes) / 60.0);
    if (hours == 1)
        return QStringLiteral("In 1 hour");
    return QStringLiteral("In %1 hours").arg(hours);
}

QString MeetingReminders::meetingAlertBody(const CalendarEvent& event, const Timestamp& now)
{
    QString body = meetingStartsIn(event.start, now) + QStringLiteral(" \u00b7 ") + clockRange(event.start, event.end);
    if (event.meeting)
        body += u'\n' + event.meeting->provider;
    else if (!event.location.isEmpty())
        body += u'\n' + event.location;
    return body;
}

QList<ScheduledMeetingAlert> MeetingReminders::upcomingMeetingAlerts(const QList<CalendarEventPtr>& events,
                                                                     const Timestamp& now)
{
    QList<CalendarEventPtr> meetings;
    for (const CalendarEventPtr& event : events) {
        if (isMeeting(*event) && event->start.addSecs(-leadSeconds).isAfter(now))
            meetings.append(event);
    }
    // Sorting comes before the cut at 48, so the earliest meetings are the ones kept; equal starts
    // keep their input order.
    std::stable_sort(meetings.begin(), meetings.end(),
                     [](const CalendarEventPtr& a, const CalendarEventPtr& b) { return a->start < b->start; });
    QList<ScheduledMeetingAlert> alerts;
    QSet<QString> seen;
    for (const CalendarEventPtr& event : std::as_const(meetings)) {
        const QString key = reminderKey(*event);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        // The body is worded for this moment, not for now, so it says "In 10 minutes" when the
        // alert appears.
        const Timestamp fireAt = event->start.addSecs(-leadSeconds);
        alerts.append(ScheduledMeetingAlert{
            .id = event->accountEmail + u'/' + event->id + u'@' + QString::number(event->start.millisSinceEpoch()),
            .accountEmail = event->accountEmail,
            .eventId = event->id,
            .title = event->title,
            .body = meetingAlertBody(*event, fireAt),
            .fireAt = fireAt,
        });
        // Duplicates were skipped above and do not use up the limit.
        if (alerts.size() == 48)
            break;
    }
    return alerts;
}
