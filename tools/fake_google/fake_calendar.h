#pragma once

#include "fake_google_server.h"

#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <map>
#include <optional>
#include <vector>

// Google Calendar API v3: each account's calendar list and the events of
// its calendars. Calendars are shared by id, so one calendar can stand in
// the lists of several accounts with different access roles; "primary"
// names the caller's own calendar (its id is the account's e-mail), which
// every account has from its first use.
//
// Routes:
//   "calendar.calendarList.list" GET    /calendar/v3/users/me/calendarList
//       minAccessRole, showHidden, maxResults (default 100, at most 250), pageToken
//   "calendar.events.list"       GET    /calendar/v3/calendars/{calendarId}/events
//       timeMin, timeMax (RFC 3339 with an offset), singleEvents, orderBy
//       ("startTime" only with singleEvents), showDeleted, maxResults
//       (default 250, at most 2500), pageToken
//   "calendar.events.insert"     POST   /calendar/v3/calendars/{calendarId}/events
//       conferenceDataVersion (a Meet link is made only with 1), sendUpdates
//   "calendar.events.patch"      PATCH  /calendar/v3/calendars/{calendarId}/events/{eventId}
//       with "attendeesOmitted" the listed attendees are merged by address
//       and the others kept; an answer reaches every copy of the event
//       (same iCalUID) in other calendars
//   "calendar.events.delete"     DELETE /calendar/v3/calendars/{calendarId}/events/{eventId}
//       204; 410 when deleted already, 404 when unknown
//
// Repeating events hold an RRULE of FREQ=DAILY or WEEKLY with INTERVAL,
// COUNT, UNTIL and (weekly) BYDAY. With singleEvents=true each occurrence
// is listed on its own as "<series id>_<start>" with "recurringEventId"
// and "originalStartTime"; answering or deleting an occurrence makes it an
// exception of its own. Deleted events stay as "cancelled" and are listed
// (with little more than their id) only with showDeleted=true. All-day
// events end on the day after their last day; their dates are read in the
// calendar's time zone.
class FakeCalendar : public QObject
{
    Q_OBJECT

public:
    // A calendar itself.
    struct Calendar
    {
        QString id;
        QString summary;
        QString description;
        QString timeZone = QStringLiteral("UTC");
    };

    // One account's entry for a calendar.
    struct ListEntry
    {
        QString calendarId;
        QString accessRole = QStringLiteral("owner");  // freeBusyReader, reader, writer, owner
        bool primary = false;
        bool selected = true;
        bool hidden = false;
        QString summaryOverride;
        QString colorId = QStringLiteral("14");
        QString backgroundColor = QStringLiteral("#9fe1e7");
        QString foregroundColor = QStringLiteral("#000000");
    };

    explicit FakeCalendar(FakeGoogleServer& server);

    // The instance that `server` owns.
    static FakeCalendar& of(FakeGoogleServer& server);

    // Time zone of the primary calendars made from now on.
    QString defaultTimeZone = QStringLiteral("UTC");

    // --- set-up
    // The account's primary calendar, made on first use.
    Calendar& primary(const QString& email);
    // Adds the calendar (or keeps the one with its id) and puts the entry
    // for it at the end of the account's list.
    void addCalendar(const QString& email, const Calendar& calendar, ListEntry entry);
    void addCalendar(const QString& email, const Calendar& calendar);  // an owner's entry
    // Stores an event resource as given, with what Google fills in when it
    // is missing (id, iCalUID, status, organizer, times of creation, each
    // attendee's responseStatus). Gives its id.
    QString addEvent(const QString& calendarId, QJsonObject event);

    // --- inspection
    const Calendar* calendar(const QString& calendarId) const;
    // The account's list, in order.
    std::vector<ListEntry> calendarList(const QString& email);
    // The stored resources of a calendar, in the order added: series,
    // single events, exceptions of occurrences and deleted ones.
    QList<QJsonObject> events(const QString& calendarId) const;
    // A stored resource, or the occurrence the id names.
    std::optional<QJsonObject> event(const QString& calendarId, const QString& eventId) const;
    // The attendee's "responseStatus" in that event; empty when not a guest.
    QString responseStatus(const QString& calendarId, const QString& eventId, const QString& email) const;

private:
    struct StoredCalendar
    {
        Calendar info;
        std::vector<QJsonObject> events;
    };
    struct Access
    {
        StoredCalendar* calendar = nullptr;
        QString role;
        FakeResponse error;
    };

    FakeResponse listCalendars(FakeRequest& request);
    FakeResponse listEvents(FakeRequest& request);
    FakeResponse insertEvent(FakeRequest& request);
    FakeResponse patchEvent(FakeRequest& request);
    FakeResponse deleteEvent(FakeRequest& request);

    // The caller's calendar named in the path, checked against `write`.
    Access access(const FakeAccount& caller, const QString& calendarId, bool write);
    StoredCalendar* stored(const QString& calendarId);
    const StoredCalendar* stored(const QString& calendarId) const;
    // The stored resource with the id; an occurrence becomes an exception
    // first when `materialise` is set.
    QJsonObject* find(StoredCalendar& calendar, const QString& eventId, bool materialise);
    std::optional<QJsonObject> occurrence(const StoredCalendar& calendar, const QString& eventId) const;
    // The occurrences of a series starting before `until` (none: all).
    QList<QJsonObject> expand(const StoredCalendar& calendar, const QJsonObject& series,
                              const std::optional<QDateTime>& until) const;
    QJsonObject present(const StoredCalendar& calendar, const QJsonObject& event) const;
    void touch(QJsonObject& event);
    void propagateAnswer(const QString& fromCalendar, const QJsonObject& event, const QString& email,
                         const QString& status);
    QString newEventId();

    FakeGoogleServer& m_server;
    std::map<QString, StoredCalendar> m_calendars;
    std::map<QString, std::vector<ListEntry>> m_lists;  // by account e-mail
    qint64 m_etag = 1;
};
