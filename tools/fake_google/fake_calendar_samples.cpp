/*
 * Fills the fake calendar with a fixed week of sample events, and the fake mailbox with an
 * invitation mail that matches one of them. Every date is counted from the Sunday that starts the
 * week of a given "now" in a given time zone, so the same inputs give the same dates. The
 * constructor settles zone and week start; each event method then builds a JSON event resource
 * from the small helpers above it, stores it through the calendar and returns its id. The
 * invitation event and its mail are tied together only by a shared UID, day, hour and place, so
 * they must be changed together.
 */
#include "fake_calendar_samples.h"

#include "fake_gmail.h"
#include "fake_gmail_samples.h"

#include <QJsonArray>
#include <QLocale>

namespace {

QString str(const char* text) { return QString::fromUtf8(text); }

// An invalid zone has an empty id; "UTC" is put in its place so that a resource never carries an
// empty timeZone.
QString zoneId(const QTimeZone& zone)
{
    const QString id = QString::fromUtf8(zone.id());
    return id.isEmpty() ? str("UTC") : id;
}

QDate sundayOf(const QDateTime& now, const QTimeZone& zone)
{
    const QDate today = now.toTimeZone(zone).date();
    // Qt numbers the days from Monday 1 to Sunday 7, and the remainder turns Sunday into 0. A
    // Wednesday (3) goes back three days, while a Sunday stays where it is. The date is taken
    // after conversion to the zone, since near midnight the day there can differ from the one in
    // `now`.
    return today.addDays(-(today.dayOfWeek() % 7));
}

// The displayName key is left out, not stored empty, when there is no name.
QJsonObject person(const QString& email, const QString& name = QString())
{
    QJsonObject o{{str("email"), email}};
    if (!name.isEmpty())
        o.insert(str("displayName"), name);
    return o;
}

QJsonObject guest(const QString& email, const char* status, const QString& name = QString())
{
    QJsonObject o = person(email, name);
    o.insert(str("responseStatus"), str(status));
    return o;
}

// Converting to the zone first makes ISODate write the offset as well, such as
// 2024-06-04T13:00:00+02:00, so the text names one exact instant even without the timeZone beside
// it.
QJsonObject timeIn(const QDateTime& t, const QTimeZone& zone)
{
    return {{str("dateTime"), t.toTimeZone(zone).toString(Qt::ISODate)}, {str("timeZone"), zoneId(zone)}};
}

// The quotes keep T and Z as literal letters. Z declares UTC, so the conversion has to come before
// the formatting.
QString icsTime(const QDateTime& t) { return t.toUTC().toString(str("yyyyMMdd'T'HHmmss'Z'")); }

const QString kMargaret = str("margaret@apollo.example");
const QString kAlan = str("alan@bletchley.example");

}  // namespace

// The week start is computed from m_zone, not from the `zone` argument, so that an invalid zone
// has already become UTC. This relies on m_zone being declared before m_weekStart, because members
// are initialised in the order of their declaration.
FakeCalendarSamples::FakeCalendarSamples(FakeCalendar& calendar, QString account, QDateTime now, QTimeZone zone)
    : m_calendar(calendar), m_account(std::move(account)), m_zone(zone.isValid() ? zone : QTimeZone::utc()),
      m_now(now), m_weekStart(sundayOf(now, m_zone))
{
    // primary() makes the calendar on first use and returns a reference, so this assignment
    // changes the stored calendar and replaces the default zone it was made with.
    m_calendar.primary(m_account).timeZone = zoneId(m_zone);
}

// `day` counts from the week's Sunday: 0 is Sunday, 1 Monday, and negative values reach into
// earlier weeks. Hour and minute are wall-clock time in the zone, so 10:00 stays 10:00 on either
// side of a clock change.
QDateTime FakeCalendarSamples::at(int day, int hour, int minute) const
{
    return QDateTime(m_weekStart.addDays(day), QTime(hour, minute), m_zone);
}

QJsonObject FakeCalendarSamples::timed(int day, int hour, int minute, int minutes) const
{
    const QDateTime start = at(day, hour, minute);
    return {{str("start"), timeIn(start, m_zone)}, {str("end"), timeIn(start.addSecs(qint64(minutes) * 60), m_zone)}};
}

QString FakeCalendarSamples::weeklySync()
{
    // Day -20 is the Monday three weeks back, so the series has past occurrences on days -20, -13
    // and -6, and this week's on day 1 is the fourth. The first start must itself be a Monday to
    // agree with BYDAY=MO. With neither COUNT nor UNTIL the series has no end.
    QJsonObject e = timed(1 - 21, 10, 0, 30);
    e.insert(str("summary"), str("Team sync"));
    e.insert(str("recurrence"), QJsonArray{str("RRULE:FREQ=WEEKLY;BYDAY=MO")});
    e.insert(str("attendees"), QJsonArray{guest(m_account, "accepted"), guest(kAlan, "accepted", str("Alan Turing")),
                                          guest(kMargaret, "tentative", str("Margaret Hamilton"))});
    return m_calendar.addEvent(m_account, e);
}

QString FakeCalendarSamples::designReview()
{
    QJsonObject e = timed(2, 13, 0, 60);
    e.insert(str("summary"), str("Design review"));
    e.insert(str("description"), str("Walk through the new navigation and the open questions."));
    e.insert(str("organizer"), person(kAlan, str("Alan Turing")));
    e.insert(str("attendees"), QJsonArray{guest(kAlan, "accepted", str("Alan Turing")), guest(m_account, "accepted"),
                                          guest(kMargaret, "needsAction", str("Margaret Hamilton"))});
    // The same meeting code stands in the link, the entry point's label and the conferenceId;
    // change them together.
    const QString link = str("https://meet.google.com/kqv-mxdw-zpe");
    e.insert(str("hangoutLink"), link);
    e.insert(str("conferenceData"),
             QJsonObject{{str("entryPoints"), QJsonArray{QJsonObject{{str("entryPointType"), str("video")},
                                                                     {str("uri"), link},
                                                                     {str("label"), str("meet.google.com/kqv-mxdw-zpe")}}}},
                         {str("conferenceSolution"), QJsonObject{{str("key"), QJsonObject{{str("type"), str("hangoutsMeet")}}},
                                                                 {str("name"), str("Google Meet")}}},
                         {str("conferenceId"), str("kqv-mxdw-zpe")}});
    return m_calendar.addEvent(m_account, e);
}

QString FakeCalendarSamples::dentist()
{
    // Tuesday 13:30 to 14:30 overlaps the second half of the design review, which runs from 13:00
    // to 14:00, so the week contains a conflict.
    QJsonObject e = timed(2, 13, 30, 60);
    e.insert(str("summary"), str("Dentist"));
    e.insert(str("location"), str("12 Harley Street"));
    e.insert(str("colorId"), str("4"));
    return m_calendar.addEvent(m_account, e);
}

QString FakeCalendarSamples::oneOnOne()
{
    QJsonObject e = timed(3, 9, 30, 30);
    e.insert(str("summary"), str("1:1 with Alan"));
    e.insert(str("attendees"), QJsonArray{guest(m_account, "accepted"), guest(kAlan, "accepted", str("Alan Turing"))});
    return m_calendar.addEvent(m_account, e);
}

QString FakeCalendarSamples::invitation()
{
    QJsonObject e = timed(3, 15, 0, 60);
    e.insert(str("summary"), str("Guidance review"));
    e.insert(str("location"), str("Building 2, room 114"));
    const QString uid = QString::fromLatin1(kInvitationUid);
    // The event id is the part of the UID before the "@". Both are set here instead of being left
    // to addEvent, because invitationMail() writes the same UID into its calendar part and the
    // event is found by it.
    e.insert(str("id"), uid.left(uid.indexOf(u'@')));
    e.insert(str("iCalUID"), uid);
    e.insert(str("organizer"), person(kMargaret, str("Margaret Hamilton")));
    e.insert(str("attendees"), QJsonArray{guest(kMargaret, "accepted", str("Margaret Hamilton")),
                                          guest(m_account, "needsAction"),
                                          guest(kAlan, "accepted", str("Alan Turing"))});
    return m_calendar.addEvent(m_account, e);
}

QString FakeCalendarSamples::offsite()
{
    const QDate thursday = m_weekStart.addDays(4);
    QJsonObject e{{str("summary"), str("Team offsite")},
                  {str("location"), str("Lake house")},
                  {str("start"), QJsonObject{{str("date"), thursday.toString(Qt::ISODate)}}},
                  // The end date is the day after the last one.
                  {str("end"), QJsonObject{{str("date"), thursday.addDays(2).toString(Qt::ISODate)}}},
                  {str("transparency"), str("transparent")}};
    return m_calendar.addEvent(m_account, e);
}

QString FakeCalendarSamples::retro()
{
    QJsonObject e = timed(5, 16, 0, 60);
    e.insert(str("summary"), str("Sprint retro"));
    // The meeting link is only in the location text; unlike the design review, this event has no
    // hangoutLink or conferenceData.
    e.insert(str("location"), str("https://zoom.us/j/94812345678"));
    e.insert(str("organizer"), person(kMargaret, str("Margaret Hamilton")));
    e.insert(str("attendees"), QJsonArray{guest(kMargaret, "accepted", str("Margaret Hamilton")),
                                          guest(m_account, "tentative")});
    return m_calendar.addEvent(m_account, e);
}

QString FakeCalendarSamples::holiday()
{
    const QString id = QString::fromLatin1(kHolidaysId);
    FakeCalendar::Calendar holidays;
    holidays.id = id;
    holidays.summary = str("Holidays");
    holidays.description = str("Public holidays");
    holidays.timeZone = zoneId(m_zone);
    FakeCalendar::ListEntry entry;
    entry.accessRole = str("reader");
    entry.colorId = str("8");
    entry.backgroundColor = str("#16a765");
    // This comes before the check for an existing event because each account needs its own list
    // entry, even when the calendar is already there. A calendar that exists is kept, so its time
    // zone stays that of the account that added it first.
    m_calendar.addCalendar(m_account, holidays, entry);
    const QDate friday = m_weekStart.addDays(5);
    // The id is built from the date, so it is the same for every account in the same week: Friday
    // 7 June 2024 gives "2020240607founders". Another week gives another id and therefore a
    // further event.
    const QString eventId = str("20") + friday.toString(str("yyyyMMdd")) + str("founders");
    if (m_calendar.event(id, eventId))
        return eventId;  // the calendar is shared by every account
    QJsonObject e{{str("id"), eventId},
                  {str("summary"), str("Founders' Day")},
                  {str("start"), QJsonObject{{str("date"), friday.toString(Qt::ISODate)}}},
                  {str("end"), QJsonObject{{str("date"), friday.addDays(1).toString(Qt::ISODate)}}},
                  {str("organizer"), person(id, str("Holidays"))},
                  {str("transparency"), str("transparent")}};
    return m_calendar.addEvent(id, e);
}

std::map<QString, QString> FakeCalendarSamples::addAll()
{
    // Each key is the name of the method that made the event. A braced list is evaluated from left
    // to right, so the events are stored in the order written here, although the map itself is
    // sorted by key. The holiday's id belongs to the holidays calendar, the others to the
    // account's own.
    return {
        {str("weeklySync"), weeklySync()}, {str("designReview"), designReview()}, {str("dentist"), dentist()},
        {str("oneOnOne"), oneOnOne()},     {str("invitation"), invitation()},     {str("offsite"), offsite()},
        {str("retro"), retro()},           {str("holiday"), holiday()},
    };
}

QString FakeCalendarSamples::invitationMail(FakeGmail& gmail) const
{
    // Day, time and length repeat those of invitation(). This method only adds the mail and does
    // not store the event.
    const QDateTime start = at(3, 15, 0);
    const QDateTime end = start.addSecs(3600);
    // Sent a little while ago.
    const QDateTime sent = m_now.addSecs(-3 * 3600);
    const QByteArray ics =
        "BEGIN:VCALENDAR\r\n"
        "PRODID:-//Google Inc//Google Calendar 70.9054//EN\r\n"
        "VERSION:2.0\r\n"
        "CALSCALE:GREGORIAN\r\n"
        "METHOD:REQUEST\r\n"
        "BEGIN:VEVENT\r\n"
        "DTSTART:" + icsTime(start).toUtf8() + "\r\n"
        "DTEND:" + icsTime(end).toUtf8() + "\r\n"
        "DTSTAMP:" + icsTime(sent).toUtf8() + "\r\n"
        "ORGANIZER;CN=Margaret Hamilton:mailto:margaret@apollo.example\r\n"
        "UID:" + QByteArray(kInvitationUid) + "\r\n"
        "ATTENDEE;CUTYPE=INDIVIDUAL;ROLE=REQ-PARTICIPANT;PARTSTAT=NEEDS-ACTION;RSVP=\r\n"
        " TRUE;CN=" + m_account.toUtf8() + ";X-NUM-GUESTS=0:mailto:" + m_account.toUtf8() + "\r\n"
        "SEQUENCE:0\r\n"
        "STATUS:CONFIRMED\r\n"
        "SUMMARY:Guidance review\r\n"
        "LOCATION:Building 2\\, room 114\r\n"
        "END:VEVENT\r\n"
        "END:VCALENDAR\r\n";
    // The C locale keeps the day and month names English on any machine, as in "Wed 5 Jun 2024
    // 15:00 - 16:00".
    const QString when = QLocale::c().toString(start.toTimeZone(m_zone), str("ddd d MMM yyyy HH:mm")) + str(" - ")
                         + end.toTimeZone(m_zone).toString(str("HH:mm"));
    QByteArray mail;
    mail += "Delivered-To: " + m_account.toUtf8() + "\r\n";
    // The offset +0000 is fixed text, so the time must be converted to UTC first.
    mail += "Date: " + QLocale::c().toString(sent.toUTC(), str("ddd, dd MMM yyyy HH:mm:ss +0000")).toUtf8() + "\r\n";
    mail += "From: Margaret Hamilton <margaret@apollo.example>\r\n";
    mail += "Reply-To: Margaret Hamilton <margaret@apollo.example>\r\n";
    mail += "To: " + m_account.toUtf8() + "\r\n";
    mail += "Subject: Invitation: Guidance review @ " + when.toUtf8() + "\r\n";
    mail += "Message-ID: <" + QByteArray::number(sent.toSecsSinceEpoch()) + ".invite@apollo.example>\r\n";
    mail += "MIME-Version: 1.0\r\n";
    // The calendar data goes in twice: as an alternative body with method=REQUEST, and as an
    // attached invite.ics.
    QByteArray body = FakeGmailSamples::multipart(
        "mixed", "mixed-cal1",
        {FakeGmailSamples::multipart(
             "alternative", "alt-cal1",
             {FakeGmailSamples::leaf("text/plain; charset=\"UTF-8\"", "Guidance review\r\n" + when.toUtf8() + "\r\n"),
              FakeGmailSamples::leaf("text/html; charset=\"UTF-8\"",
                                     "<div><h2>Guidance review</h2><p>" + when.toUtf8() + "</p></div>\r\n"),
              FakeGmailSamples::leaf("text/calendar; charset=\"UTF-8\"; method=REQUEST", ics)}),
         FakeGmailSamples::leaf("application/ics; name=\"invite.ics\"", ics, "base64",
                                {"Content-Disposition: attachment; filename=\"invite.ics\""})});
    // Brings mixed line endings to CRLF. Reducing every CRLF to LF first keeps the second
    // replacement from turning an existing CRLF into CR CR LF.
    body.replace("\r\n", "\n");
    body.replace("\n", "\r\n");
    mail += body;
    FakeGmail::NewMessage options;
    options.labelIds = {str("INBOX"), str("UNREAD")};
    const QString id = gmail.addMessage(m_account, mail, options);
    // The result is the thread's id, not the message's. The lookup is dereferenced unchecked
    // because the message was added just above.
    return gmail.mailbox(m_account).message(id)->threadId;
}

QString FakeCalendarSamples::addShared(FakeCalendar& calendar, const QString& organizer, const QString& guestEmail,
                                       QDateTime now, QTimeZone zone)
{
    if (!zone.isValid())
        zone = QTimeZone::utc();
    const QDateTime start(sundayOf(now, zone).addDays(1), QTime(14, 0), zone);
    QJsonObject e{{str("summary"), str("Roadmap planning")},
                  {str("start"), timeIn(start, zone)},
                  {str("end"), timeIn(start.addSecs(3600), zone)},
                  {str("organizer"), person(organizer)},
                  {str("attendees"), QJsonArray{guest(organizer, "accepted"), guest(guestEmail, "accepted")}}};
    // Called for their effect alone: both accounts must have a primary calendar before events are
    // added under their addresses.
    calendar.primary(organizer);
    calendar.primary(guestEmail);
    const QString id = calendar.addEvent(organizer, e);
    // addEvent takes its event by value, so `e` does not have the id that was filled in. Setting
    // id and iCalUID here makes the guest's copy the same meeting as the organizer's, and an
    // answer reaches other copies only through an equal iCalUID.
    e.insert(str("id"), id);
    e.insert(str("iCalUID"), id + str("@google.com"));
    calendar.addEvent(guestEmail, e);
    return id;
}
