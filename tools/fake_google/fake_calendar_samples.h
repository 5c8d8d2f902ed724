#pragma once

#include "fake_calendar.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <map>

class FakeGmail;

// A lived-in week for one account's calendars: the week (Sunday first)
// that holds `now`, read in `zone`, which also becomes the calendars' time
// zone.
class FakeCalendarSamples
{
public:
    // UID of the invitation waiting for an answer, in the calendar and in
    // its mail; the event id is the part before "@".
    static constexpr const char* kInvitationUid = "4v8gq2kd7m1e0h5r3t9c@google.com";
    // The calendar of public holidays (its id holds a "#").
    static constexpr const char* kHolidaysId = "en.usa#holiday@group.v.calendar.google.com";

    FakeCalendarSamples(FakeCalendar& calendar, QString account, QDateTime now = QDateTime::currentDateTime(),
                        QTimeZone zone = QTimeZone::systemTimeZone());

    // The Sunday that starts the week of `now`.
    QDate weekStart() const { return m_weekStart; }

    // Each adds one event to the account's primary calendar and returns its id.
    QString weeklySync();     // Mondays 10:00-10:30 since three weeks back, organised by the account
    QString designReview();   // Tuesday 13:00-14:00 with a Meet link; the account accepted
    QString dentist();        // Tuesday 13:30-14:30, overlapping the review; no guests
    QString oneOnOne();       // Wednesday 9:30-10:00
    QString invitation();     // Wednesday 15:00-16:00 from Margaret, waiting for the account's answer
    QString offsite();        // all day Thursday and Friday
    QString retro();          // Friday 16:00-17:00 with a Zoom link in the location
    // The holidays calendar (reader access) with one holiday on Friday.
    QString holiday();

    // Every sample above, by name.
    std::map<QString, QString> addAll();

    // The mail that brought the invitation: an iCalendar REQUEST with the
    // same UID and time, in the account's Inbox. Gives the thread id.
    QString invitationMail(FakeGmail& gmail) const;

    // One meeting that `organizer` holds with `guest`: the same event (same
    // id and iCalUID) in both primary calendars, on Monday 14:00-15:00.
    static QString addShared(FakeCalendar& calendar, const QString& organizer, const QString& guest,
                             QDateTime now = QDateTime::currentDateTime(), QTimeZone zone = QTimeZone::systemTimeZone());

private:
    QDateTime at(int day, int hour, int minute) const;  // day 0 is Sunday
    QJsonObject timed(int day, int hour, int minute, int minutes) const;

    FakeCalendar& m_calendar;
    QString m_account;
    QTimeZone m_zone;
    QDateTime m_now;
    QDate m_weekStart;
};
