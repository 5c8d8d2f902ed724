/*
 * Turns Calendar API JSON into events, guests and calendars, and answers questions about them. An
 * event is read in one pass: its times and guests first, then the meeting link, which is searched
 * for in the location and description already read. Most fields of a wrong type read as empty or
 * as a default, but a missing id, an unreadable time or guest, or a malformed hangout link throws,
 * and no event comes out. Changes go through copyWith, and the questions about the user's own
 * answer all start from me().
 */
#include "models/calendar_models.h"

#include "platform/app_exception.h"
#include "platform/ecma_regex.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

// A number, a null and a missing key all give an empty text, so callers need a single test for
// them.
QString text(const QJsonObject& o, QStringView key)
{
    const QJsonValue v = o.value(key);
    return v.isString() ? v.toString() : QString();
}

// Only a JSON true counts: the text "true" and the number 1 read as false.
bool flag(const QJsonObject& o, QStringView key)
{
    const QJsonValue v = o.value(key);
    return v.isBool() && v.toBool();
}

// A start or end object of an event resource.
Timestamp eventTime(const QJsonValue& value, const Clock& clock)
{
    // A missing start or end is no error and becomes the current time; an object without a
    // readable time in it throws instead.
    if (!value.isObject())
        return clock.now();
    const QJsonObject o = value.toObject();
    const QJsonValue dateTime = o.value(u"dateTime");
    if (dateTime.isString()) {
        const auto t = Timestamp::parseIso8601(dateTime.toString());
        if (!t)
            throw FormatException(QStringLiteral("Calendar event has an unreadable time."));
        return t->toLocal();
    }
    const QJsonValue date = o.value(u"date");
    if (!date.isString())
        throw FormatException(QStringLiteral("Calendar event time has no date."));
    const auto d = Timestamp::parseIso8601(date.toString());
    if (!d)
        throw FormatException(QStringLiteral("Calendar event has an unreadable date."));
    // Rebuilt from year, month and day as written, not converted with toLocal(): a conversion
    // could move the midnight to the day before or after, and an all-day event with it.
    return Timestamp::local(d->year(), d->month(), d->day());
}

bool isWebLink(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == u"http" || scheme == u"https";
}

// Looks for a word anywhere in the lower-cased host, so "us02web.zoom.us" gives "Zoom". A host
// with none of these words still gets a label.
QString providerOf(const QUrl& url)
{
    const QString host = url.host().toLower();
    if (host.contains(u"zoom"))
        return QStringLiteral("Zoom");
    if (host.contains(u"meet.google"))
        return QStringLiteral("Google Meet");
    if (host.contains(u"teams"))
        return QStringLiteral("Microsoft Teams");
    if (host.contains(u"webex"))
        return QStringLiteral("Webex");
    if (host.contains(u"whereby"))
        return QStringLiteral("Whereby");
    return QStringLiteral("Video call");
}

const QRegularExpression& meetingPattern()
{
    static const QRegularExpression re = ecma::regex(
        QStringLiteral("https?://[^\\s<>\"']*"
                       "(?:zoom\\.us/(?:j|my|w)/|meet\\.google\\.com/|teams\\.microsoft\\.com/l/meetup-join"
                       "|teams\\.live\\.com/meet|webex\\.com/(?:meet|join)|whereby\\.com/)"
                       "[^\\s<>\"')]*"),
        ecma::IgnoreCase);
    return re;
}

}  // namespace

QString rsvpStatusName(RsvpStatus status)
{
    switch (status) {
    case RsvpStatus::needsAction:
        return QStringLiteral("needsAction");
    case RsvpStatus::accepted:
        return QStringLiteral("accepted");
    case RsvpStatus::declined:
        return QStringLiteral("declined");
    case RsvpStatus::tentative:
        return QStringLiteral("tentative");
    }
    // Reached only by a value outside the enum; the switch has no default, so a compiler can warn
    // when a new status is not handled.
    return QStringLiteral("needsAction");
}

CalendarAttendee CalendarAttendee::fromApi(const QJsonObject& json)
{
    CalendarAttendee a;
    a.email = text(json, u"email");
    a.name = text(json, u"displayName");
    const QString response = text(json, u"responseStatus");
    // An unknown or missing response matches no branch and keeps the default, needsAction.
    if (response == u"accepted")
        a.status = RsvpStatus::accepted;
    else if (response == u"declined")
        a.status = RsvpStatus::declined;
    else if (response == u"tentative")
        a.status = RsvpStatus::tentative;
    a.self = flag(json, u"self");
    a.organizer = flag(json, u"organizer");
    a.optional = flag(json, u"optional");
    return a;
}

QString CalendarAttendee::displayName() const
{
    const QString trimmed = ecma::trim(name);
    return trimmed.isEmpty() ? email : trimmed;
}

CalendarEvent CalendarEvent::fromApi(const QJsonObject& json, const QString& accountEmail,
                                     const QString& calendarId, QRgb calendarColor,
                                     const Clock& clock)
{
    const QJsonValue id = json.value(u"id");
    if (!id.isString())
        throw FormatException(QStringLiteral("Calendar event has no id."));

    CalendarEvent e;
    e.id = id.toString();
    e.iCalUID = text(json, u"iCalUID");
    e.accountEmail = accountEmail;
    e.calendarId = calendarId;
    const QString summary = ecma::trim(text(json, u"summary"));
    e.title = summary.isEmpty() ? QStringLiteral("(No title)") : summary;
    const QJsonValue start = json.value(u"start");
    e.start = eventTime(start, clock);
    e.end = eventTime(json.value(u"end"), clock);
    // toObject() gives an empty object when there is no start, so such an event is not all-day.
    // The start alone decides; the end's form is not looked at.
    const QJsonValue startDate = start.toObject().value(u"date");
    e.allDay = !startDate.isNull() && !startDate.isUndefined();
    // The event's own colour wins; without a known colour id it takes the colour of its calendar.
    e.color = eventColorFor(json.value(u"colorId")).value_or(calendarColor);
    e.location = text(json, u"location");
    e.description = text(json, u"description");
    const QJsonValue attendees = json.value(u"attendees");
    if (attendees.isArray()) {
        for (const QJsonValue& a : attendees.toArray()) {
            // One bad guest rejects the whole event, whereas an attendees value that is not a list
            // just means no guests.
            if (!a.isObject())
                throw FormatException(QStringLiteral("Calendar event has an unreadable guest."));
            e.attendees.append(CalendarAttendee::fromApi(a.toObject()));
        }
    }
    const QJsonObject organizer = json.value(u"organizer").toObject();
    e.organizerEmail = text(organizer, u"email");
    e.organizerName = text(organizer, u"displayName");
    const QJsonValue entryPoints =
        json.value(u"conferenceData").toObject().value(u"entryPoints");
    // Location and description must be set before this call, since they are searched for links.
    e.meeting = findMeetingLink({
        .description = e.description,
        .entryPoints = entryPoints.toArray(),
        .hangoutLink = text(json, u"hangoutLink"),
        .location = e.location,
    });
    const QJsonValue htmlLink = json.value(u"htmlLink");
    if (htmlLink.isString()) {
        const QUrl url(htmlLink.toString(), QUrl::TolerantMode);
        // An empty or unreadable link leaves htmlLink unset and does not reject the event.
        if (url.isValid())
            e.htmlLink = url;
    }
    const QJsonValue recurringEventId = json.value(u"recurringEventId");
    if (recurringEventId.isString())
        e.recurringEventId = recurringEventId.toString();
    e.pending = false;
    return e;
}

CalendarEvent CalendarEvent::copyWith(const Changes& changes) const
{
    // Fields not named in the changes carry over, pending included: a placeholder given a new id
    // is still pending.
    CalendarEvent e = *this;
    if (changes.attendees)
        e.attendees = *changes.attendees;
    if (changes.calendarId)
        e.calendarId = *changes.calendarId;
    if (changes.id)
        e.id = *changes.id;
    return e;
}

CalendarEvent CalendarEvent::withMyStatus(RsvpStatus status) const
{
    // The list is a copy that detaches on the first write, so this event keeps its old answers.
    QList<CalendarAttendee> list = attendees;
    for (CalendarAttendee& a : list) {
        if (a.self)
            a.status = status;
    }
    return copyWith({.attendees = list});
}

std::optional<CalendarAttendee> CalendarEvent::me() const
{
    const auto it = std::find_if(attendees.begin(), attendees.end(),
                                 [](const CalendarAttendee& a) { return a.self; });
    if (it == attendees.end())
        return std::nullopt;
    return *it;
}

std::optional<RsvpStatus> CalendarEvent::myStatus() const
{
    const auto self = me();
    // The organiser has no answer to give, even when listed as a guest, and so is never counted as
    // awaiting a reply.
    if (!self || self->organizer)
        return std::nullopt;
    return self->status;
}

// An unset status compares unequal to needsAction, so non-guests and organisers give false.
bool CalendarEvent::awaitingReply() const { return myStatus() == RsvpStatus::needsAction; }

bool CalendarEvent::recurring() const
{
    // fromApi keeps an empty series id as it is, so being set is not enough.
    return recurringEventId && !recurringEventId->isEmpty();
}

bool CalendarEvent::occursOn(const Timestamp& day) const
{
    const Timestamp local = day.toLocal();
    const Timestamp dayStart = Timestamp::local(local.year(), local.month(), local.day());
    // The next local midnight: a daylight-saving change day has 23 or 25 hours.
    const Timestamp dayEnd = dayStart.addDays(1);
    // Both comparisons are strict: an event from 22:00 to midnight belongs to its own day only,
    // and an all-day event from the 5th to the midnight of the 6th does not show on the 6th.
    if (start.isBefore(dayEnd) && end.isAfter(dayStart))
        return true;
    if (allDay)
        return false;
    // An event of no length at midnight counts for the day it starts.
    return start.isAtSameMomentAs(dayStart);
}

MailCalendar MailCalendar::fromApi(const QJsonObject& entry, const QString& accountEmail)
{
    MailCalendar c;
    c.id = text(entry, u"id");
    c.accountEmail = accountEmail;
    c.name = text(entry, u"summaryOverride");
    if (c.name.isEmpty())
        c.name = text(entry, u"summary");
    if (c.name.isEmpty())
        c.name = QStringLiteral("Calendar");
    QString hex = text(entry, u"backgroundColor");
    if (const qsizetype hash = hex.indexOf(u'#'); hash >= 0)
        hex.remove(hash, 1);
    bool ok = false;
    const qulonglong rgb = hex.toULongLong(&ok, 16);
    // toULongLong alone would also take a sign or a "0x" prefix, so each character is checked as
    // well.
    const bool plainHex = !hex.isEmpty() && std::all_of(hex.begin(), hex.end(), [](QChar ch) {
        return ch.isDigit() || (ch.toLower() >= u'a' && ch.toLower() <= u'f');
    });
    // Only the low 24 bits are kept and the alpha is forced to opaque: "#4285F4" and "#804285F4"
    // both give 0xFF4285F4. Text that is no hex number gets the default colour.
    c.color = ok && plainHex ? QRgb(0xFF000000u | (rgb & 0xFFFFFFu)) : QRgb(0xFF4285F4u);
    c.primary = flag(entry, u"primary");
    // A missing role counts as "reader", so the calendar is neither writable nor owned.
    const QString role = entry.value(u"accessRole").toString(QStringLiteral("reader"));
    c.writable = role == u"owner" || role == u"writer";
    c.owned = role == u"owner" || c.id.startsWith(u"addressbook#");
    // Uses c.primary, so that must be read first: the primary calendar is shown even when the
    // entry does not select it.
    c.selected = flag(entry, u"selected") || c.primary;
    return c;
}

// The account is part of the key because two accounts can list the same shared calendar under one
// id.
QString MailCalendar::key() const { return accountEmail + u'/' + id; }

const QList<EventColor>& eventColors()
{
    static const QList<EventColor> colors{
        {QStringLiteral("11"), QStringLiteral("Tomato"), 0xFFD50000},
        {QStringLiteral("4"), QStringLiteral("Flamingo"), 0xFFE67C73},
        {QStringLiteral("6"), QStringLiteral("Tangerine"), 0xFFF4511E},
        {QStringLiteral("5"), QStringLiteral("Banana"), 0xFFF6BF26},
        {QStringLiteral("2"), QStringLiteral("Sage"), 0xFF33B679},
        {QStringLiteral("10"), QStringLiteral("Basil"), 0xFF0B8043},
        {QStringLiteral("7"), QStringLiteral("Peacock"), 0xFF039BE5},
        {QStringLiteral("9"), QStringLiteral("Blueberry"), 0xFF3F51B5},
        {QStringLiteral("1"), QStringLiteral("Lavender"), 0xFF7986CB},
        {QStringLiteral("3"), QStringLiteral("Grape"), 0xFF8E24AA},
        {QStringLiteral("8"), QStringLiteral("Graphite"), 0xFF616161},
    };
    return colors;
}

std::optional<QRgb> eventColorFor(const QString& colorId)
{
    for (const EventColor& c : eventColors()) {
        if (c.id == colorId)
            return c.color;
    }
    return std::nullopt;
}

std::optional<QRgb> eventColorFor(const std::optional<QString>& colorId)
{
    return colorId ? eventColorFor(*colorId) : std::nullopt;
}

// The number 11 does not match the id "11": only text is looked up, and anything else gives no
// colour.
std::optional<QRgb> eventColorFor(const QJsonValue& colorId)
{
    return colorId.isString() ? eventColorFor(colorId.toString()) : std::nullopt;
}

std::optional<MeetingLink> findMeetingLink(const MeetingLinkSources& sources)
{
    for (const QJsonValue& entry : sources.entryPoints) {
        const QJsonObject o = entry.toObject();
        if (!entry.isObject() || o.value(u"entryPointType").toString() != u"video")
            continue;
        const QUrl url(text(o, u"uri"), QUrl::TolerantMode);
        // Anything but a web link would go to the system launcher as the organiser wrote it.
        if (!url.isValid() || url.scheme().isEmpty() || !isWebLink(url))
            continue;
        return MeetingLink{providerOf(url), url};
    }
    // Reached only when no entry point was usable, so a malformed hangout link beside a good entry
    // point does not throw. A well-formed link with another scheme is passed over, and the search
    // goes on in the texts.
    if (!sources.hangoutLink.isEmpty()) {
        const QUrl url(sources.hangoutLink, QUrl::StrictMode);
        if (!url.isValid())
            throw FormatException(QStringLiteral("Calendar event has a malformed meeting link."));
        if (isWebLink(url))
            return MeetingLink{QStringLiteral("Google Meet"), url};
    }
    // Only the first match in each text is tried, and the location comes before the description.
    for (const QString* source : {&sources.location, &sources.description}) {
        const QRegularExpressionMatch m = meetingPattern().match(*source);
        if (!m.hasMatch())
            continue;
        const QUrl url(m.captured(0), QUrl::TolerantMode);
        if (url.isValid())
            return MeetingLink{providerOf(url), url};
    }
    return std::nullopt;
}
