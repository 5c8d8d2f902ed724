/*
 * Checks how calendar JSON is turned into CalendarEvent and MailCalendar values, and how those
 * values answer questions about days, replies, colours and meeting links. Table-driven checks come
 * in pairs: Qt Test runs the _data function first, then calls the function of the same name once
 * per row, which fetches the columns by name. JSON text passes through object() and, in the event
 * tables, through apiEvent(), so a row needs only the fields it is about. Expected times hold only
 * where local time follows Berlin's rules, two hours ahead of UTC in June.
 */
#include "tst_calendar_records.h"

#include "models/calendar_models.h"
#include "platform/app_exception.h"

#include "manual_clock.h"

#include <QJsonDocument>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// Stands for the colour of the calendar that holds the event. It differs from the event colours
// expected below, so finding it in a result shows that the fallback was taken.
constexpr QRgb kCalendarColor = 0xFF123456;

// Parses test input and aborts the whole run on a syntax error. A typo in a row therefore can't
// pass for the FormatException that the error tests wait for.
QJsonObject object(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("bad test JSON: %s", json.constData());
    return doc.object();
}

// Fixes the account, calendar and fallback colour, and passes no clock. Tests that depend on the
// time given to an event without a start must call fromApi with their own clock instead.
CalendarEvent apiEvent(const QByteArray& json)
{
    return CalendarEvent::fromApi(object(json), u"me@example.com"_s, u"cal-1"_s, kCalendarColor);
}

// Builds an event without the parser, which allows spans such as a zero-length all-day event to be
// set directly.
CalendarEvent timed(const Timestamp& start, const Timestamp& end, bool allDay = false)
{
    CalendarEvent e;
    e.start = start;
    e.end = end;
    e.allDay = allDay;
    return e;
}

// The defaults describe a guest who hasn't answered and isn't the organizer, the state in which a
// self entry makes the event await a reply.
CalendarAttendee attendee(const QString& email, bool self, RsvpStatus status = RsvpStatus::needsAction,
                          bool organizer = false)
{
    CalendarAttendee a;
    a.email = email;
    a.self = self;
    a.status = status;
    a.organizer = organizer;
    return a;
}

}  // namespace

void TstCalendarRecords::eventFromApi()
{
    // Handed to the parser so that the times of the event without a start can be compared with a
    // known now() at the end of this test.
    ManualClock clock;
    const CalendarEvent e = CalendarEvent::fromApi(object(R"({
        "id": "ev1", "iCalUID": "ev1@google.com", "summary": "  Design review  ",
        "start": {"dateTime": "2024-06-03T10:00:00+02:00"},
        "end": {"dateTime": "2024-06-03T09:30:00Z"},
        "colorId": "5", "location": "Room 4", "description": "Agenda",
        "attendees": [
            {"email": "ana@example.com", "displayName": " Ana ", "responseStatus": "accepted", "organizer": true},
            {"email": "me@example.com", "self": true, "responseStatus": "maybe", "optional": true}
        ],
        "organizer": {"email": "ana@example.com", "displayName": "Ana Lima"},
        "conferenceData": {"entryPoints": [
            {"entryPointType": "phone", "uri": "tel:+1-555-0100"},
            {"entryPointType": "video", "uri": "https://meet.google.com/abc-defg-hij"}
        ]},
        "htmlLink": "https://www.google.com/calendar/event?eid=abc",
        "recurringEventId": "series1"
    })"), u"me@example.com"_s, u"cal-1"_s, kCalendarColor, clock);
    QCOMPARE(e.id, u"ev1"_s);
    QCOMPARE(e.iCalUID, u"ev1@google.com"_s);
    QCOMPARE(e.accountEmail, u"me@example.com"_s);
    QCOMPARE(e.calendarId, u"cal-1"_s);
    QCOMPARE(e.title, u"Design review"_s);
    // Both ends become local time whatever offset they came with: 10:00+02:00 stays 10:00, while
    // 09:30Z becomes 11:30.
    QCOMPARE(e.start, Timestamp::local(2024, 6, 3, 10));
    QCOMPARE(e.end, Timestamp::local(2024, 6, 3, 11, 30));
    QVERIFY(!e.allDay);
    // The event's own colorId "5" takes precedence over the calendar colour passed in.
    QCOMPARE(e.color, QRgb(0xFFF6BF26));
    QCOMPARE(e.location, u"Room 4"_s);
    QCOMPARE(e.description, u"Agenda"_s);
    // A failed QCOMPARE returns from the test, so the indexing below is reached only with two
    // attendees present.
    QCOMPARE(e.attendees.size(), 2);
    QCOMPARE(e.attendees[0].displayName(), u"Ana"_s);
    QCOMPARE(e.attendees[0].status, RsvpStatus::accepted);
    QVERIFY(e.attendees[0].organizer && !e.attendees[0].self);
    // Without a displayName in the JSON, the attendee is shown by email address.
    QCOMPARE(e.attendees[1].displayName(), u"me@example.com"_s);
    // The unknown answer "maybe" is read as needsAction and doesn't reject the event.
    QCOMPARE(e.attendees[1].status, RsvpStatus::needsAction);
    QVERIFY(e.attendees[1].self && e.attendees[1].optional);
    QCOMPARE(e.organizerEmail, u"ana@example.com"_s);
    QCOMPARE(e.organizerName, u"Ana Lima"_s);
    // The phone entry comes first in the JSON but is passed over for the video one. This check
    // also guards the dereferences below.
    QVERIFY(e.meeting);
    QCOMPARE(e.meeting->provider, u"Google Meet"_s);
    QCOMPARE(e.meeting->url, QUrl(u"https://meet.google.com/abc-defg-hij"_s));
    QCOMPARE(e.htmlLink, QUrl(u"https://www.google.com/calendar/event?eid=abc"_s));
    QCOMPARE(e.recurringEventId, u"series1"_s);
    QVERIFY(e.recurring());
    QVERIFY(!e.pending);
    QVERIFY(e.awaitingReply());

    // Only the id is required. A missing start and end both take the clock's time, and a title of
    // nothing but spaces is trimmed to empty and then replaced by the placeholder.
    const CalendarEvent bare = CalendarEvent::fromApi(object(R"({"id":"x","summary":"   "})"),
                                                      u"a"_s, u"c"_s, kCalendarColor, clock);
    QCOMPARE(bare.title, u"(No title)"_s);
    QCOMPARE(bare.start, clock.now());
    QCOMPARE(bare.end, clock.now());
    QVERIFY(!bare.allDay && !bare.meeting && !bare.htmlLink && !bare.recurringEventId);
    QVERIFY(bare.iCalUID.isEmpty() && bare.location.isEmpty() && bare.attendees.isEmpty());
    QVERIFY(!bare.myStatus());
}

// Each row breaks one field. Leaving start or end out is accepted, but an object that is there
// without date or dateTime is an error, as is month 13 in a date.
void TstCalendarRecords::eventFromApiErrors_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("no id") << QByteArray(R"({"summary":"x"})");
    QTest::newRow("numeric id") << QByteArray(R"({"id":5})");
    QTest::newRow("start without date") << QByteArray(R"({"id":"x","start":{}})");
    QTest::newRow("end without date") << QByteArray(R"({"id":"x","end":{"timeZone":"UTC"}})");
    QTest::newRow("bad dateTime") << QByteArray(R"({"id":"x","start":{"dateTime":"tomorrow"}})");
    QTest::newRow("bad date") << QByteArray(R"({"id":"x","start":{"date":"2024-13-01"}})");
    QTest::newRow("guest not an object") << QByteArray(R"({"id":"x","attendees":["a@b.c"]})");
    // The space makes the host invalid, so the URL can't be parsed and the event is rejected. A
    // well-formed link with a different scheme is merely ignored, as the meeting link rows show.
    QTest::newRow("malformed hangout link") << QByteArray(R"({"id":"x","hangoutLink":"https://exa mple.com/"})");
}

void TstCalendarRecords::eventFromApiErrors()
{
    QFETCH(QByteArray, json);
    QVERIFY_THROWS_EXCEPTION(FormatException, apiEvent(json));
}

// A colour id that can't be used never fails the parse: "12" has no table entry and the number 5
// isn't a string, so both give the calendar colour. A numeric event id, by contrast, is an error.
void TstCalendarRecords::eventColour_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QRgb>("color");
    QTest::newRow("Banana") << QByteArray(R"({"id":"x","colorId":"5"})") << QRgb(0xFFF6BF26);
    QTest::newRow("Tomato") << QByteArray(R"({"id":"x","colorId":"11"})") << QRgb(0xFFD50000);
    QTest::newRow("outside the table") << QByteArray(R"({"id":"x","colorId":"12"})") << kCalendarColor;
    QTest::newRow("number") << QByteArray(R"({"id":"x","colorId":5})") << kCalendarColor;
    QTest::newRow("none") << QByteArray(R"({"id":"x"})") << kCalendarColor;
}

void TstCalendarRecords::eventColour()
{
    QFETCH(QByteArray, json);
    QFETCH(QRgb, color);
    QCOMPARE(apiEvent(json).color, color);
}

void TstCalendarRecords::eventColourTable()
{
    // Joining the entries into one string checks ids, names and order at once. The order isn't
    // numeric, so sorting the table by id would break this test.
    QStringList ids;
    for (const EventColor& c : eventColors())
        ids << c.id + u'=' + c.name;
    QCOMPARE(ids.join(u' '), u"11=Tomato 4=Flamingo 6=Tangerine 5=Banana 2=Sage 10=Basil 7=Peacock "
                             "9=Blueberry 1=Lavender 3=Grape 8=Graphite"_s);
    QCOMPARE(eventColorFor(std::optional<QString>(u"8"_s)), QRgb(0xFF616161));
    // No id gives no colour rather than a default, which leaves the choice of fallback to the
    // caller.
    QCOMPARE(eventColorFor(std::optional<QString>()), std::nullopt);
}

void TstCalendarRecords::eventOccursOn_data()
{
    QTest::addColumn<CalendarEvent>("event");
    QTest::addColumn<Timestamp>("day");
    QTest::addColumn<bool>("occurs");
    // Shortens local times in the rows; leaving out the hour and minute gives midnight.
    const auto L = [](int y, int mo, int d, int h = 0, int mi = 0) { return Timestamp::local(y, mo, d, h, mi); };

    // The end date is exclusive: 3 to 4 June covers the 3rd alone. The day argument may be any
    // moment of the day asked about.
    const CalendarEvent june = apiEvent(R"({"id":"a","start":{"date":"2024-06-03"},"end":{"date":"2024-06-04"}})");
    QTest::newRow("all-day on its day") << june << L(2024, 6, 3, 15) << true;
    QTest::newRow("all-day not the next day") << june << L(2024, 6, 4) << false;
    QTest::newRow("all-day not the day before") << june << L(2024, 6, 2, 23, 59) << false;
    // 22:30 UTC on 2 June is 00:30 local on the 3rd, so the day must be taken after conversion to
    // local time.
    QTest::newRow("all-day, day given in UTC") << june << Timestamp::utc(2024, 6, 2, 22, 30) << true;

    // Spring forward: 31 March 2024 has 23 hours in Berlin.
    const CalendarEvent spring = apiEvent(R"({"id":"s","start":{"date":"2024-03-31"},"end":{"date":"2024-04-01"}})");
    QTest::newRow("short day: on it") << spring << L(2024, 3, 31) << true;
    QTest::newRow("short day: not after") << spring << L(2024, 4, 1) << false;
    QTest::newRow("short day: not before") << spring << L(2024, 3, 30) << false;
    // Fall back: 27 October 2024 has 25 hours.
    const CalendarEvent autumn = apiEvent(R"({"id":"f","start":{"date":"2024-10-27"},"end":{"date":"2024-10-28"}})");
    QTest::newRow("long day: on it") << autumn << L(2024, 10, 27, 23, 30) << true;
    QTest::newRow("long day: not after") << autumn << L(2024, 10, 28) << false;
    QTest::newRow("long day: not before") << autumn << L(2024, 10, 26) << false;
    const CalendarEvent dayBeforeAutumn =
        apiEvent(R"({"id":"g","start":{"date":"2024-10-26"},"end":{"date":"2024-10-27"}})");
    QTest::newRow("before the long day: not on it") << dayBeforeAutumn << L(2024, 10, 27) << false;
    // A day runs from its midnight to the next one, 23 or 25 hours on change days.
    const CalendarEvent lateOnLongDay = timed(L(2024, 10, 27, 23, 30), L(2024, 10, 27, 23, 45));
    // Midnight plus 24 hours is only 23:00 on this day, because the clock goes back. A day of
    // fixed length would end before this event starts at 23:30.
    QTest::newRow("long day: its last hour") << lateOnLongDay << L(2024, 10, 27) << true;
    const CalendarEvent afterShortDay =
        apiEvent(R"({"id":"h","start":{"date":"2024-04-01"},"end":{"date":"2024-04-02"}})");
    // The opposite case: 24 hours after midnight on 31 March is already 01:00 on 1 April, so a
    // fixed length would wrongly take in the next day's event.
    QTest::newRow("after the short day: not on it") << afterShortDay << L(2024, 3, 31) << false;

    const CalendarEvent late = timed(L(2024, 6, 3, 23), L(2024, 6, 4));
    QTest::newRow("23:00 to midnight: first day") << late << L(2024, 6, 3) << true;
    // An event that ends exactly at midnight doesn't touch the day that begins there.
    QTest::newRow("23:00 to midnight: not the next") << late << L(2024, 6, 4) << false;
    const CalendarEvent empty = timed(L(2024, 6, 3), L(2024, 6, 3));
    // With start equal to end, a plain overlap test with an exclusive end would find the event on
    // no day at all. A timed event of this kind still belongs to the day of its start.
    QTest::newRow("no length at midnight") << empty << L(2024, 6, 3, 12) << true;
    QTest::newRow("no length: not the day before") << empty << L(2024, 6, 2) << false;
    const CalendarEvent emptyAllDay = timed(L(2024, 6, 3), L(2024, 6, 3), true);
    // The exception for zero length covers timed events only; the same span marked all-day occurs
    // on no day.
    QTest::newRow("all-day of no length") << emptyAllDay << L(2024, 6, 3) << false;
}

void TstCalendarRecords::eventOccursOn()
{
    QFETCH(CalendarEvent, event);
    QFETCH(Timestamp, day);
    QFETCH(bool, occurs);
    QCOMPARE(event.occursOn(day), occurs);
}

// Dates without a time become local midnights, and the exclusive end date is kept as it came, not
// moved back to the last day covered.
void TstCalendarRecords::eventAllDayTimes()
{
    const CalendarEvent e = apiEvent(R"({"id":"a","start":{"date":"2024-06-03"},"end":{"date":"2024-06-04"}})");
    QVERIFY(e.allDay);
    QCOMPARE(e.start, Timestamp::local(2024, 6, 3));
    QCOMPARE(e.end, Timestamp::local(2024, 6, 4));
    QVERIFY(!e.start.isUtc() && !e.end.isUtc());
}

// The rows fix the order of search: video entries of the conference data, then hangoutLink, then
// location, then description. A candidate that doesn't qualify is skipped and the search goes on.
// Empty provider and url columns mean that no meeting is expected.
void TstCalendarRecords::meetingLink_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("url");
    // The phone entry is passed over although its address is a Zoom link, so the entry type counts
    // before the host. The third entry also shows that a subdomain such as us02web is recognised
    // as Zoom.
    QTest::newRow("phone ignored, video without scheme skipped")
        << QByteArray(R"({"id":"x","conferenceData":{"entryPoints":[
               {"entryPointType":"phone","uri":"https://zoom.us/j/1"},
               {"entryPointType":"video","uri":"meet.google.com/abc"},
               {"entryPointType":"video","uri":"https://us02web.zoom.us/j/99?pwd=x"}]}})")
        << u"Zoom"_s << u"https://us02web.zoom.us/j/99?pwd=x"_s;
    // An entry declared as video is accepted on an unknown host, under a general name. In free
    // text an unknown host is not enough, as the "none" row shows.
    QTest::newRow("unknown video host")
        << QByteArray(R"({"id":"x","conferenceData":{"entryPoints":[{"entryPointType":"video","uri":"https://talk.example.org/r"}]}})")
        << u"Video call"_s << u"https://talk.example.org/r"_s;
    QTest::newRow("hangout link")
        << QByteArray(R"({"id":"x","hangoutLink":"https://meet.google.com/abc","location":"https://zoom.us/j/1"})")
        << u"Google Meet"_s << u"https://meet.google.com/abc"_s;
    QTest::newRow("location wins over description")
        << QByteArray(R"({"id":"x","description":"Join https://meet.google.com/aaa-bbbb-ccc",
               "location":"Room 4 / https://acme.webex.com/meet/ana"})")
        << u"Webex"_s << u"https://acme.webex.com/meet/ana"_s;
    // The location holds a valid link, but not to a known meeting host, so the description is
    // searched. The match there ends before the first closing parenthesis, which drops the ")" of
    // "(x)" along with the markup.
    QTest::newRow("description when location has none")
        << QByteArray(R"({"id":"x","location":"https://example.com/room",
               "description":"<a href=\"https://teams.microsoft.com/l/meetup-join/19%3a(x)\">Join</a>"})")
        << u"Microsoft Teams"_s << u"https://teams.microsoft.com/l/meetup-join/19%3a(x"_s;
    // The match ends at the apostrophe, so "'s room" is not part of the link.
    QTest::newRow("letter case ignored")
        << QByteArray(R"({"id":"x","description":"HTTPS://Whereby.com/ana's room"})")
        << u"Whereby"_s << u"https://whereby.com/ana"_s;
    // The JSON contains a parenthesis followed by a quote, which would end a plain raw string
    // early; the j delimiter prevents that.
    QTest::newRow("Teams personal")
        << QByteArray(R"j({"id":"x","description":"(https://teams.live.com/meet/123)"})j")
        << u"Microsoft Teams"_s << u"https://teams.live.com/meet/123"_s;
    // The pricing page is on the right host but isn't a meeting, so the search moves on to the
    // second link in the same text.
    QTest::newRow("Zoom needs a meeting path")
        << QByteArray(R"({"id":"x","description":"https://zoom.us/pricing and https://zoom.us/my/ana"})")
        << u"Zoom"_s << u"https://zoom.us/my/ana"_s;
    QTest::newRow("none") << QByteArray(R"({"id":"x","description":"Call me at https://example.com"})")
                          << QString() << QString();
    // Links of other schemes would reach the system launcher unchecked.
    QTest::newRow("video entry of another scheme skipped")
        << QByteArray(R"({"id":"x","conferenceData":{"entryPoints":[
               {"entryPointType":"video","uri":"file:///C:/Windows/System32/calc.exe"},
               {"entryPointType":"video","uri":"ms-settings:privacy"}]},
               "description":"https://meet.google.com/xyz"})")
        << u"Google Meet"_s << u"https://meet.google.com/xyz"_s;
    QTest::newRow("hangout link of another scheme ignored")
        << QByteArray(R"({"id":"x","hangoutLink":"smb://host/share","location":"https://zoom.us/w/5"})")
        << u"Zoom"_s << u"https://zoom.us/w/5"_s;
}

void TstCalendarRecords::meetingLink()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, provider);
    QFETCH(QString, url);
    const CalendarEvent e = apiEvent(json);
    if (provider.isEmpty()) {
        // Returning here keeps the checks below from dereferencing an empty meeting.
        QVERIFY(!e.meeting);
        return;
    }
    QVERIFY(e.meeting);
    QCOMPARE(e.meeting->provider, provider);
    // Both sides go through QUrl, so differences that it normalises, such as the letter case of
    // the host, don't count.
    QCOMPARE(e.meeting->url.toString(), QUrl(url).toString());
}

void TstCalendarRecords::eventMyStatus()
{
    CalendarEvent e;
    // Two entries are marked self, with other guests between them, to show that an answer reaches
    // both and leaves the others alone.
    e.attendees = {attendee(u"a@x"_s, false, RsvpStatus::accepted), attendee(u"me@x"_s, true),
                   attendee(u"b@x"_s, false, RsvpStatus::declined), attendee(u"me2@x"_s, true)};
    QCOMPARE(e.myStatus(), RsvpStatus::needsAction);
    QVERIFY(e.awaitingReply());

    // Returns a changed copy. Comparing email and status pairs as a list also checks that the
    // order of the attendees is kept.
    const CalendarEvent answered = e.withMyStatus(RsvpStatus::tentative);
    QStringList seen;
    for (const CalendarAttendee& a : answered.attendees)
        seen << a.email + u':' + rsvpStatusName(a.status);
    QCOMPARE(seen, (QStringList{u"a@x:accepted"_s, u"me@x:tentative"_s, u"b@x:declined"_s, u"me2@x:tentative"_s}));
    QCOMPARE(e.attendees[1].status, RsvpStatus::needsAction);  // the original is unchanged
    QVERIFY(!answered.awaitingReply());

    // An organizer is found by me() but has no reply status, so needsAction on that entry must not
    // make the event await an answer.
    CalendarEvent organised;
    organised.attendees = {attendee(u"me@x"_s, true, RsvpStatus::needsAction, true)};
    QVERIFY(organised.me());
    QCOMPARE(organised.myStatus(), std::nullopt);
    QVERIFY(!organised.awaitingReply());

    // Only the named fields are replaced; the four attendees carry over. Designated initialisers
    // must follow the declaration order of the members, hence calendarId before id.
    const CalendarEvent moved = e.copyWith({.calendarId = u"work"_s, .id = u"real-1"_s});
    QCOMPARE(moved.calendarId, u"work"_s);
    QCOMPARE(moved.id, u"real-1"_s);
    QCOMPARE(moved.attendees.size(), 4);
}

// In the flags column a letter means set and a dash means clear, in the order given below. The
// first row has no "selected" field yet expects s, because a primary calendar counts as selected.
void TstCalendarRecords::calendarFromApi_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRgb>("color");
    QTest::addColumn<QString>("flags");  // primary writable owned selected
    QTest::newRow("primary owner") << QByteArray(R"({"id":"me@x","summary":"Me","summaryOverride":"Mine",
        "backgroundColor":"#9fe1e7","accessRole":"owner","primary":true})")
                                   << u"Mine"_s << QRgb(0xFF9FE1E7) << u"pwos"_s;
    // The writer role gives write access without ownership, so w is set and o is not.
    QTest::newRow("shared writer") << QByteArray(R"({"id":"team","summary":"Team","backgroundColor":"#A1B2C3",
        "accessRole":"writer","selected":true})")
                                   << u"Team"_s << QRgb(0xFFA1B2C3) << u"-w-s"_s;
    // Without an accessRole this calendar still counts as owned, but not as writable. Missing
    // names and colours get defaults.
    QTest::newRow("birthdays, no colour") << QByteArray(R"({"id":"addressbook#contacts@group.v.calendar.google.com"})")
                                          << u"Calendar"_s << QRgb(0xFF4285F4) << u"--o-"_s;
    // An unreadable colour gets the same default as a missing one and raises no error.
    QTest::newRow("malformed colour") << QByteArray(R"({"id":"c","backgroundColor":"#zz0000","accessRole":"reader"})")
                                      << u"Calendar"_s << QRgb(0xFF4285F4) << u"----"_s;
}

void TstCalendarRecords::calendarFromApi()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, name);
    QFETCH(QRgb, color);
    QFETCH(QString, flags);
    const MailCalendar c = MailCalendar::fromApi(object(json), u"me@x"_s);
    QCOMPARE(c.name, name);
    QCOMPARE(c.color, color);
    // Starting from a QString makes each + append a character; adding the char16_t values directly
    // would sum them as integers.
    const QString got = QString(c.primary ? u'p' : u'-') + (c.writable ? u'w' : u'-') + (c.owned ? u'o' : u'-')
                        + (c.selected ? u's' : u'-');
    QCOMPARE(got, flags);
    QCOMPARE(c.key(), u"me@x/"_s + c.id);

    // A calendar filled in by hand gives the same form of key, account and id joined by a slash,
    // so the key doesn't depend on parsing.
    MailCalendar a;
    a.accountEmail = u"a"_s;
    a.id = u"primary"_s;
    QCOMPARE(a.key(), u"a/primary"_s);
}
