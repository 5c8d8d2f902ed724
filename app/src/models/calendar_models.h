#pragma once

#include "platform/clock.h"
#include "platform/timestamp.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QRgb>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// An attendee's answer; callers switch on the index, so the order is fixed.
enum class RsvpStatus {
    needsAction,
    accepted,
    declined,
    tentative,
};

// The Calendar API name of a status ("needsAction", "accepted", ...).
QString rsvpStatusName(RsvpStatus status);

// One guest of a calendar event.
struct CalendarAttendee
{
    QString email;  // empty when the API gives none
    QString name;   // empty when the API gives none
    RsvpStatus status = RsvpStatus::needsAction;
    bool self = false;  // the signed-in account
    bool organizer = false;
    bool optional = false;

    static CalendarAttendee fromApi(const QJsonObject& json);
    // The trimmed name, or the address when the name is blank.
    QString displayName() const;
};

// An event's video-meeting link.
struct MeetingLink
{
    QString provider;  // "Zoom", "Google Meet", ..., "Video call"
    QUrl url;
};

// One event as read from the Calendar API. Never changed in place: changes
// build a new event through copyWith or withMyStatus.
struct CalendarEvent
{
    QString id;  // a local placeholder while creating uses "pending-" and a counter
    QString iCalUID;
    QString accountEmail;
    QString calendarId;
    QString title;
    Timestamp start;  // local
    Timestamp end;    // local; an all-day event ends at the local midnight after its last day
    bool allDay = false;
    QRgb color = 0;
    QString location;
    QString description;
    QList<CalendarAttendee> attendees;  // in API order
    QString organizerEmail;
    QString organizerName;
    std::optional<MeetingLink> meeting;
    std::optional<QUrl> htmlLink;
    std::optional<QString> recurringEventId;
    bool pending = false;  // local placeholder while a create request runs

    // Throws FormatException when the id is missing, a time cannot be read,
    // an attendee is not an object or a hangout link is malformed.
    static CalendarEvent fromApi(const QJsonObject& json, const QString& accountEmail,
                                 const QString& calendarId, QRgb calendarColor,
                                 const Clock& clock = Clock::system());

    struct Changes
    {
        std::optional<QList<CalendarAttendee>> attendees = std::nullopt;
        std::optional<QString> calendarId = std::nullopt;
        std::optional<QString> id = std::nullopt;
    };
    CalendarEvent copyWith(const Changes& changes) const;
    // A copy in which every attendee flagged self has the given status.
    CalendarEvent withMyStatus(RsvpStatus status) const;

    std::optional<CalendarAttendee> me() const;
    // None when the user is not a guest or organises the event.
    std::optional<RsvpStatus> myStatus() const;
    bool awaitingReply() const;
    bool recurring() const;
    // Whether the event falls on the local calendar day of `day`.
    bool occursOn(const Timestamp& day) const;
};

// One calendar of an account.
struct MailCalendar
{
    QString id;
    QString accountEmail;
    QString name;
    QRgb color = 0xFF4285F4;  // always opaque
    bool primary = false;
    bool writable = false;
    bool owned = false;
    bool selected = false;  // shown by default

    // From one calendar-list entry.
    static MailCalendar fromApi(const QJsonObject& entry, const QString& accountEmail);
    // "account/calendarId": the calendar's identity and visibility key.
    QString key() const;
};

// An event being created, built by the event editor.
struct EventDraft
{
    QString accountId;
    QString calendarId;  // "primary" selects the primary calendar
    QString summary;
    Timestamp start;  // all-day: the first day's midnight
    Timestamp end;    // all-day: the midnight after the last day
    bool allDay = false;
    QString location;     // trimmed; empty when none
    QString description;  // trimmed; empty when none
    QStringList attendees;
    bool addMeet = false;  // ask Google to attach a Google Meet conference
    std::optional<QString> colorId;
};

// Google Calendar's event colours, in the editor's order.
struct EventColor
{
    QString id;
    QString name;
    QRgb color;
};
const QList<EventColor>& eventColors();

// The colour of an event colour id; a value that is not text never matches.
std::optional<QRgb> eventColorFor(const QString& colorId);
std::optional<QRgb> eventColorFor(const std::optional<QString>& colorId);
std::optional<QRgb> eventColorFor(const QJsonValue& colorId);

struct MeetingLinkSources
{
    QString description = {};
    QJsonArray entryPoints = {};  // conferenceData.entryPoints
    QString hangoutLink = {};
    QString location = {};
};

// The event's video-meeting link: a video entry point, else the hangout
// link, else the first meeting link in the location and then the
// description. Only http and https links are taken. Throws FormatException
// when a non-empty hangout link is malformed.
std::optional<MeetingLink> findMeetingLink(const MeetingLinkSources& sources);
