/*
 * Drives a calendar client against scripted HTTP replies and checks both what it returns or throws
 * and what it sends. A test queues replies first, then starts an operation, waits for its task and
 * looks at the recorded requests by index. The rig holds the client, the transport, the clock and
 * the stored sessions; it is rebuilt around each test row, so nothing scripted for one row reaches
 * the next. Small builders make the events, guests and drafts, and the retry tests move the
 * scripted clock by hand instead of sleeping. Expected UTC times assume that the process runs in
 * Berlin time.
 */
#include "tst_calendar_service.h"

#include "calendar_rig.h"

#include <QJsonArray>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTest>

// Test tables store their cells by metatype. These three types are the columns of createBodies,
// respondBody and respondStateError, fetched there with QFETCH under the same type.
Q_DECLARE_METATYPE(EventDraft)
Q_DECLARE_METATYPE(RsvpStatus)
Q_DECLARE_METATYPE(QList<CalendarAttendee>)

using F = ScriptedReply::Failure;

namespace {

// Shared by the tests and by runOperation, and valid only between init and cleanup. Code that runs
// outside a test row, such as a static initialiser, would find it null.
std::unique_ptr<ScriptedCalendarRig> rig;

const QString me = ScriptedCalendarRig::me;
const QString base = ScriptedCalendarRig::base;

// Builds the JSON of one result page. The token is left out when empty, and that absence is what
// ends the client's paging; a page given a token needs another reply queued behind it.
QByteArray page(const QJsonArray& items, const QString& nextPageToken = QString())
{
    QJsonObject o{{QStringLiteral("items"), items}};
    if (!nextPageToken.isEmpty())
        o.insert(QStringLiteral("nextPageToken"), nextPageToken);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// A valid one-hour event whose summary repeats its id. It names no calendar, account or colour, so
// such values in a parsed event must come from the arguments of the call.
QJsonObject timedEvent(const QString& id)
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("summary"), id},
            {QStringLiteral("start"), QJsonObject{{QStringLiteral("dateTime"), QStringLiteral("2026-03-02T10:00:00+01:00")}}},
            {QStringLiteral("end"), QJsonObject{{QStringLiteral("dateTime"), QStringLiteral("2026-03-02T11:00:00+01:00")}}}};
}

// The colour differs from the fallback 0xFF4285F4 seen in the calendarEntries table, so a listed
// event that shows it must have taken it from this calendar.
MailCalendar calendarOf(const QString& id)
{
    MailCalendar c;
    c.id = id;
    c.accountEmail = me;
    c.color = 0xFF0B8043;
    return c;
}

CalendarAttendee attendee(const QString& email, bool self, bool organizer = false,
                          RsvpStatus status = RsvpStatus::needsAction)
{
    CalendarAttendee a;
    a.email = email;
    a.self = self;
    a.organizer = organizer;
    a.status = status;
    return a;
}

// The default id and calendar suit tests that don't look at the URL; deleteEvent and respondBody
// overwrite both to check the escaping.
CalendarEvent eventWith(QList<CalendarAttendee> attendees)
{
    CalendarEvent e;
    e.id = QStringLiteral("ev1");
    e.accountEmail = me;
    e.calendarId = me;
    e.attendees = std::move(attendees);
    return e;
}

// 14:00 to 15:00 local time on a winter-time day, so the expected bodies say 13:00 and 14:00 UTC.
// Summary, place, guests and the rest keep their defaults.
EventDraft timedDraft()
{
    EventDraft d;
    d.accountId = me;
    d.calendarId = QStringLiteral("primary");
    d.start = Timestamp::local(2026, 3, 5, 14, 0);
    d.end = Timestamp::local(2026, 3, 5, 15, 0);
    return d;
}

// Turns a task with any result into Task<void>, so that runOperation can return one type for calls
// that yield lists, events or nothing. The task is taken by value and so lives in this coroutine
// until it is done; an exception from it passes through the co_await to the caller.
template<typename T>
QCoro::Task<void> ignoringResult(QCoro::Task<T> task)
{
    co_await std::move(task);
}

// Starts one operation of the client on the scripted rig, named by its action words.
QCoro::Task<void> runOperation(const QString& operation)
{
    // The words are also the middle of the error text: "load events" with status 502 gives "Could
    // not load events (502)". The names in the tables must therefore match these comparisons
    // letter for letter.
    CalendarService& s = *rig->service;
    if (operation == u"load calendars")
        return ignoringResult(s.listCalendars(me));
    if (operation == u"load events")
        return ignoringResult(s.listEvents(calendarOf(me), Timestamp::local(2026, 3, 1), Timestamp::local(2026, 3, 8)));
    if (operation == u"create the event")
        return ignoringResult(s.createEvent(timedDraft(), 0xFF000000));
    if (operation == u"answer the invitation")
        return s.respond(eventWith({attendee(me, true)}), RsvpStatus::accepted);
    // Reached for "delete the event" and for any unmatched word as well, so a misspelt operation
    // in a table would run a delete.
    return s.deleteEvent(eventWith({}));
}

}  // namespace

// Qt Test calls this before each row of a table, not once per test function, which is why request
// indexes start at 0 in every row.
void TestCalendarService::init() { rig = std::make_unique<ScriptedCalendarRig>(); }

// Checks the script from both sides: no request came that the script didn't foresee, and no queued
// reply was left over. A test that queues five replies thereby also proves that five were used,
// even if it doesn't count the requests itself.
void TestCalendarService::cleanup()
{
    QVERIFY(rig->transport->unexpected.isEmpty());
    QCOMPARE(rig->transport->pendingScript(), 0);
    rig.reset();
}

// ------------------------------------------------------------------ calendars

void TestCalendarService::calendarEntries_data()
{
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<QString>("name");
    QTest::addColumn<uint>("color");
    QTest::addColumn<bool>("writable");
    QTest::addColumn<bool>("owned");
    QTest::addColumn<bool>("primary");
    QTest::addColumn<bool>("shown");

    // Without an accessRole the calendar counts as neither writable nor owned. The six colour
    // digits get a full alpha byte in front: #0b8043 becomes 0xFF0B8043.
    QTest::newRow("no access role: a reader")
        << QByteArray(R"({"id":"c1","summary":"Team","backgroundColor":"#0b8043"})") << "Team" << 0xFF0B8043u
        << false << false << false << false;
    // There is no "selected" member here, yet the calendar is shown: being primary is enough. The
    // absent colour gives the fallback 0xFF4285F4.
    QTest::newRow("owner, primary") << QByteArray(R"({"id":"me@example.com","summary":"me@example.com",)"
                                                   R"("accessRole":"owner","primary":true})")
                                    << "me@example.com" << 0xFF4285F4u << true << true << true << true;
    // A writer may change the calendar but doesn't own it, so the two flags have to be derived
    // separately from the role.
    QTest::newRow("writer, selected")
        << QByteArray(R"({"id":"c2","summary":"Shared","accessRole":"writer","selected":true})") << "Shared"
        << 0xFF4285F4u << true << false << false << true;
    QTest::newRow("override wins")
        << QByteArray(R"({"id":"c3","summary":"Long name","summaryOverride":"Mine","accessRole":"reader"})")
        << "Mine" << 0xFF4285F4u << false << false << false << false;
    QTest::newRow("no names") << QByteArray(R"({"id":"c4"})") << "Calendar" << 0xFF4285F4u << false << false
                              << false << false;
    // Ownership here can't come from the role, which is only reader; the id is what sets this row
    // apart from "override wins". Writable still follows the role.
    QTest::newRow("addressbook is owned")
        << QByteArray(R"({"id":"addressbook#contacts@group.v.calendar.google.com","summary":"Birthdays",)"
                      R"("accessRole":"reader"})")
        << "Birthdays" << 0xFF4285F4u << false << true << false << false;
    // One bad digit discards the whole colour and gives the fallback, rather than a colour made of
    // the readable digits.
    QTest::newRow("malformed colour") << QByteArray(R"({"id":"c5","summary":"X","backgroundColor":"#12zz56"})")
                                      << "X" << 0xFF4285F4u << false << false << false << false;
    // Of eight digits the first two are dropped and the alpha is set to FF: #80a1b2c3 becomes
    // 0xFFA1B2C3, not a half-transparent colour.
    QTest::newRow("alpha digits dropped")
        << QByteArray(R"({"id":"c6","summary":"Y","backgroundColor":"#80a1b2c3"})") << "Y" << 0xFFA1B2C3u << false
        << false << false << false;
}

void TestCalendarService::calendarEntries()
{
    QFETCH(QByteArray, entry);
    QFETCH(QString, name);
    QFETCH(uint, color);
    QFETCH(bool, writable);
    QFETCH(bool, owned);
    QFETCH(bool, primary);
    QFETCH(bool, shown);

    // The entry is pasted in as raw text, so a row can leave members out or hold odd values
    // exactly as a server would send them.
    rig->transport->enqueue(ScriptedReply::json(200, R"({"kind":"calendar#calendarList","items":[)" + entry + "]}"));
    const QList<MailCalendar> calendars = waitTask(rig->service->listCalendars(me));
    QCOMPARE(calendars.size(), 1);
    const MailCalendar& c = calendars.first();
    QCOMPARE(c.accountEmail, me);
    QCOMPARE(c.name, name);
    QCOMPARE(c.color, QRgb(color));
    QCOMPARE(c.writable, writable);
    QCOMPARE(c.owned, owned);
    QCOMPARE(c.primary, primary);
    // The "shown" column is compared with the selected field, which is true for a primary calendar
    // too, not just for one whose JSON says so.
    QCOMPARE(c.selected, shown);

    QCOMPARE(rig->transport->requests.size(), 1);
    const HttpRequest& r = rig->sent(0);
    QCOMPARE(r.method, QByteArray("GET"));
    QCOMPARE(rig->url(0), base + "users/me/calendarList?minAccessRole=reader");
    QCOMPARE(r.header("Authorization"), QByteArray("Bearer ya29.calendar"));
    QCOMPARE(r.header("Accept"), QByteArray("application/json"));
    // A GET without a body still carries this header, without the charset that the POST and PATCH
    // tests expect.
    QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
    QVERIFY(r.body.isEmpty());
}

void TestCalendarService::calendarPaging()
{
    // A page without items still leads on to the next.
    rig->transport->enqueue(ScriptedReply::json(200, R"({"nextPageToken":"p2"})"));
    // The second page has two entries and the third has one and no token. Three replies are queued
    // because the empty first page costs a request too.
    rig->transport->enqueue(ScriptedReply::json(200, page({QJsonObject{{"id", "a"}}, QJsonObject{{"id", "b"}}}, "p3")));
    rig->transport->enqueue(ScriptedReply::json(200, page({QJsonObject{{"id", "c"}}})));
    const QList<MailCalendar> calendars = waitTask(rig->service->listCalendars(me));
    QStringList ids;
    for (const MailCalendar& c : calendars)
        ids << c.id;
    // Compares order as well as content: entries stay in the order of the pages and of the items
    // within a page.
    QCOMPARE(ids, (QStringList{"a", "b", "c"}));
    QCOMPARE(rig->transport->requests.size(), 3);
    QCOMPARE(rig->url(1), base + "users/me/calendarList?minAccessRole=reader&pageToken=p2");
    QCOMPARE(rig->url(2), base + "users/me/calendarList?minAccessRole=reader&pageToken=p3");
}

// ------------------------------------------------------------------ events

void TestCalendarService::listEventsRequest()
{
    // The token has a space in it to show that it is encoded: it goes back in the second URL as
    // "next+one".
    rig->transport->enqueue(ScriptedReply::json(200, page({timedEvent("e1")}, "next one")));
    rig->transport->enqueue(ScriptedReply::json(200, page({timedEvent("e2")})));
    const MailCalendar team = calendarOf(QStringLiteral("team#x@group.calendar.google.com"));
    // Berlin is an hour ahead in March; microseconds follow the milliseconds.
    const QList<CalendarEvent> events = waitTask(rig->service->listEvents(
        team, Timestamp::local(2026, 3, 1), Timestamp::local(2026, 3, 8, 0, 0, 0, 250, 7)));
    QCOMPARE(events.size(), 2);
    QCOMPARE(events[0].id, QStringLiteral("e1"));
    QCOMPARE(events[1].id, QStringLiteral("e2"));
    // The reply has none of these three values, so they must have been copied from the calendar
    // that was passed in, on the events of both pages.
    for (const CalendarEvent& e : events) {
        QCOMPARE(e.accountEmail, me);
        QCOMPARE(e.calendarId, team.id);
        QCOMPARE(e.color, team.color);
    }
    // Local midnight on 1 March is 23:00 UTC the day before, hence 28 February. Whole milliseconds
    // are written with three digits (.000), while 250 ms and 7 µs give six (.250007). The # and @
    // of the calendar id must be escaped; a bare # would start the URL's fragment and cut off the
    // rest.
    const QString expected = base + "calendars/team%23x%40group.calendar.google.com/events"
                             "?timeMin=2026-02-28T23%3A00%3A00.000Z&timeMax=2026-03-07T23%3A00%3A00.250007Z"
                             "&singleEvents=true&orderBy=startTime&maxResults=250";
    QCOMPARE(rig->url(0), expected);
    // Later pages repeat the whole first query with the token added at the end, so the time range
    // and the ordering stay the same for each page.
    QCOMPARE(rig->url(1), expected + "&pageToken=next+one");
    QCOMPARE(rig->sent(0).header("Content-Type"), QByteArray("application/json"));
}

void TestCalendarService::eventFilter_data()
{
    QTest::addColumn<QByteArray>("extra");  // members added to a timed event
    QTest::addColumn<bool>("kept");

    QTest::newRow("plain") << QByteArray() << true;
    QTest::newRow("cancelled") << QByteArray(R"("status":"cancelled")") << false;
    QTest::newRow("confirmed") << QByteArray(R"("status":"confirmed")") << true;
    // The user's own refusal hides an event only when the user is a guest. This row and the next
    // two vary one thing each: the organizer flag, and whose answer it is.
    QTest::newRow("declined as guest")
        << QByteArray(R"("attendees":[{"email":"o@x.org","organizer":true,"responseStatus":"accepted"},)"
                      R"({"email":"me@example.com","self":true,"responseStatus":"declined"}])")
        << false;
    QTest::newRow("declined as organizer")
        << QByteArray(R"("attendees":[{"email":"me@example.com","self":true,"organizer":true,)"
                      R"("responseStatus":"declined"}])")
        << true;
    QTest::newRow("someone else declined")
        << QByteArray(R"("attendees":[{"email":"o@x.org","responseStatus":"declined"},)"
                      R"({"email":"me@example.com","self":true,"responseStatus":"accepted"}])")
        << true;
    QTest::newRow("guest waiting")
        << QByteArray(R"("attendees":[{"email":"me@example.com","self":true,"responseStatus":"needsAction"}])")
        << true;
    // The null is a marker for eventFilter, which takes the member out of the event; the client
    // never sees a null here.
    QTest::newRow("no start") << QByteArray(R"("start":null)") << false;
    // This object replaces the whole start, so the event has a start member but neither a dateTime
    // nor a date in it.
    QTest::newRow("start without a time") << QByteArray(R"("start":{"timeZone":"UTC"})") << false;
    QTest::newRow("unreadable time") << QByteArray(R"("end":{"dateTime":"soon"})") << false;
    QTest::newRow("no id") << QByteArray(R"("id":null)") << false;
}

void TestCalendarService::eventFilter()
{
    QFETCH(QByteArray, extra);
    QFETCH(bool, kept);

    QJsonObject item = timedEvent(QStringLiteral("e1"));
    if (!extra.isEmpty()) {
        const QJsonObject more = QJsonDocument::fromJson("{" + extra + "}").object();
        // Guards the table itself. A typing error in the raw JSON would parse to an empty object,
        // leave the event plain and let a row that expects "kept" pass without testing anything.
        QVERIFY(!more.isEmpty());
        for (auto it = more.begin(); it != more.end(); ++it) {
            if (it.value().isNull())
                item.remove(it.key());
            else
                item.insert(it.key(), it.value());
        }
    }
    rig->transport->enqueue(ScriptedReply::json(200, page({item})));
    const QList<CalendarEvent> events =
        waitTask(rig->service->listEvents(calendarOf(me), Timestamp::local(2026, 3, 1), Timestamp::local(2026, 3, 8)));
    QCOMPARE(events.size(), kept ? 1 : 0);
}

void TestCalendarService::unreadableEventSkipped()
{
    // The start and end are fine, so only the guest list, which holds a string where an object
    // belongs, can make this event unreadable.
    QJsonObject broken = timedEvent(QStringLiteral("bad"));
    broken.insert(QStringLiteral("attendees"), QJsonArray{QStringLiteral("not a guest")});
    // One good item comes first, then two bad ones, and the token leads to another page. A bad
    // item must therefore stop neither its own page nor the paging.
    rig->transport->enqueue(ScriptedReply::json(200, page({timedEvent("a"), broken, QStringLiteral("junk")}, "p2")));
    rig->transport->enqueue(ScriptedReply::json(200, R"({"items":[{"id":"b","start":{"date":"2026-03-03"},)"
                                                     R"("end":{"date":"2026-03-04"}}]})"));
    // The program's debug lines are off unless asked for.
    QLoggingCategory::setFilterRules(QStringLiteral("mirl.debug=true"));
    // Each call swallows one matching message and also demands it: the test fails if the message
    // doesn't come. Both must be set up before the listing starts.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("skipped an unreadable event"));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("skipped an event without a start"));
    const QList<CalendarEvent> events =
        waitTask(rig->service->listEvents(calendarOf(me), Timestamp::local(2026, 3, 1), Timestamp::local(2026, 3, 8)));
    // The filter rules hold for the whole process. They are put back before the comparisons
    // because a failed QCOMPARE returns at once and would leave debug output on for later tests.
    QLoggingCategory::setFilterRules(QString());
    QCOMPARE(events.size(), 2);
    QCOMPARE(events[0].id, QStringLiteral("a"));
    QCOMPARE(events[1].id, QStringLiteral("b"));
    QVERIFY(events[1].allDay);
    // An all-day end stays the day after the last one, as Google sends it: an event on 3 March
    // alone ends at local midnight on the 4th.
    QCOMPARE(events[1].end, Timestamp::local(2026, 3, 4));
}

// ------------------------------------------------------------------ failures

void TestCalendarService::errorTexts_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");

    const QByteArray notFound = R"({"error":{"code":404,"message":"Not Found","errors":[]}})";
    // The text is the operation and the status, followed by the server's message when there is
    // one. The next three rows cover the ways to have none: a body that isn't JSON, an empty
    // message, and an "error" that is plain text.
    QTest::newRow("calendars, Google's message")
        << "load calendars" << 401 << QByteArray(R"({"error":{"code":401,"message":"Invalid Credentials"}})")
        << "Could not load calendars (401): Invalid Credentials";
    QTest::newRow("events, HTML body") << "load events" << 502 << QByteArray("<html><body>Bad Gateway</body></html>")
                                       << "Could not load events (502)";
    QTest::newRow("create, empty message") << "create the event" << 400
                                           << QByteArray(R"({"error":{"code":400,"message":""}})")
                                           << "Could not create the event (400)";
    QTest::newRow("create, error not an object") << "create the event" << 400
                                                 << QByteArray(R"({"error":"invalid_request"})")
                                                 << "Could not create the event (400)";
    // A 404 is an error when answering, while deleteEvent accepts the same status as success.
    QTest::newRow("answer, gone") << "answer the invitation" << 404 << notFound
                                  << "Could not answer the invitation (404): Not Found";
    QTest::newRow("delete, refused without message") << "delete the event" << 403 << QByteArray()
                                                     << "Could not delete the event (403)";
    QTest::newRow("delete, server error") << "delete the event" << 500
                                          << QByteArray(R"({"error":{"code":500,"message":"Backend Error"}})")
                                          << "Could not delete the event (500): Backend Error";
}

void TestCalendarService::errorTexts()
{
    QFETCH(QString, operation);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, message);

    ScriptedReply reply;
    reply.status = status;
    reply.body = body;
    // A server fault of a read or a delete is the caller's after four retries.
    const int tries = status >= 500 ? 5 : 1;
    // The five replies are the first try and its four retries. The rows with a status from 500 up
    // are a listing and a delete; check how another operation retries before adding such a row for
    // it.
    for (int i = 0; i < tries; ++i)
        rig->transport->enqueue(reply);
    auto task = runOperation(operation);
    // One step per retry, so the waits pass without real time. Rows with a single try have no wait
    // pending, and the steps change nothing for them.
    for (int seconds : {2, 3, 5, 9})
        rig->clock.advance(std::chrono::seconds(seconds));
    const auto e = expectFailure<GmailServiceException>(std::move(task));
    QCOMPARE(e.message(), message);
    QCOMPARE(e.statusCode(), std::optional(status));
    // Server errors reach the user with their own text unchanged, unlike the transport failure in
    // networkFailurePassesOn, whose text is replaced.
    QCOMPARE(describeGoogleError(e), message);
    QCOMPARE(rig->transport->requests.size(), tries);
}

void TestCalendarService::successBodyNotJson()
{
    // Status 200 alone isn't enough for a listing: a body that can't be parsed ends in a
    // FormatException, not in an empty list.
    rig->transport->enqueue(ScriptedReply::json(200, "<html>captive portal</html>"));
    expectFailure<FormatException>(rig->service->listCalendars(me));
    // This body is valid JSON, but an array where the created event should be an object, and it is
    // refused in the same way.
    rig->transport->enqueue(ScriptedReply::json(200, "[]"));
    expectFailure<FormatException>(runOperation(QStringLiteral("create the event")));
}

void TestCalendarService::laterPageFailureFailsAll()
{
    // The first page succeeds and is still lost: the caller gets the exception rather than a list
    // with e1 alone, which could pass for the full week.
    rig->transport->enqueue(ScriptedReply::json(200, page({timedEvent("e1")}, "p2")));
    // Still failing after the four retries of a read.
    for (int i = 0; i < 5; ++i)
        rig->transport->enqueue(ScriptedReply::json(500, R"({"error":{"message":"Backend Error"}})"));
    auto listing = rig->service->listEvents(calendarOf(me), Timestamp::local(2026, 3, 1), Timestamp::local(2026, 3, 8));
    for (int seconds : {2, 3, 5, 9})
        rig->clock.advance(std::chrono::seconds(seconds));
    const auto e = expectFailure<GmailServiceException>(std::move(listing));
    QCOMPARE(e.message(), QStringLiteral("Could not load events (500): Backend Error"));
}

void TestCalendarService::networkFailurePassesOn()
{
    // A POST is never sent twice on a dropped connection.
    rig->transport->enqueue(ScriptedReply::fail(F::ConnectionReset));
    const auto e = expectFailure<HttpTransportException>(runOperation(QStringLiteral("create the event")));
    QCOMPARE(describeGoogleError(e), QStringLiteral("Couldn't reach Google. Check your connection and try again."));
    QCOMPARE(rig->transport->requests.size(), 1);
}

// ------------------------------------------------------------------ writes

void TestCalendarService::deleteEvent_data()
{
    // All three statuses must end without an exception, since with 404 and 410 the event is gone,
    // which is what the caller wanted. Other refusals, such as the 403 in errorTexts, do throw.
    QTest::addColumn<int>("status");
    QTest::newRow("deleted") << 204;
    QTest::newRow("already gone") << 404;
    QTest::newRow("deleted before") << 410;
}

void TestCalendarService::deleteEvent()
{
    QFETCH(int, status);
    ScriptedReply reply;
    reply.status = status;
    rig->transport->enqueue(reply);
    // The calendar id has characters that need escaping and the event id has none, so the expected
    // URL shows the first changed and the second as it was.
    CalendarEvent e = eventWith({});
    e.calendarId = QStringLiteral("en.usa#holiday@group.v.calendar.google.com");
    e.id = QStringLiteral("abc_20260302T090000Z");
    waitTask(rig->service->deleteEvent(e));
    QCOMPARE(rig->transport->requests.size(), 1);
    QCOMPARE(rig->sent(0).method, QByteArray("DELETE"));
    QCOMPARE(rig->url(0),
             base + "calendars/en.usa%23holiday%40group.v.calendar.google.com/events/abc_20260302T090000Z?sendUpdates=all");
    QCOMPARE(rig->sent(0).header("Content-Type"), QByteArray("application/json"));
}

void TestCalendarService::createBodies_data()
{
    QTest::addColumn<EventDraft>("draft");
    QTest::addColumn<QByteArray>("body");

    // The summary is sent even when empty, whereas an empty place, description, colour or guest
    // list and an unwanted meeting leave no member in the body.
    EventDraft minimal = timedDraft();
    QTest::newRow("minimal") << minimal
                             << QByteArray(R"({"summary":"","start":{"dateTime":"2026-03-05T13:00:00.000Z"},)"
                                           R"("end":{"dateTime":"2026-03-05T14:00:00.000Z"}})");

    // All-day drafts send dates without times or zone. The end goes out as it stands, and as
    // Google doesn't count the end date, this trip covers the 5th and 6th.
    EventDraft allDay = timedDraft();
    allDay.summary = QStringLiteral("Trip");
    allDay.allDay = true;
    allDay.start = Timestamp::local(2026, 3, 5);
    allDay.end = Timestamp::local(2026, 3, 7);
    QTest::newRow("all day") << allDay
                             << QByteArray(R"({"summary":"Trip","start":{"date":"2026-03-05"},)"
                                           R"("end":{"date":"2026-03-07"}})");

    EventDraft full = timedDraft();
    full.summary = QStringLiteral("Planning \"Q2\"");
    full.location = QStringLiteral("Room 4");
    full.description = QStringLiteral("Agenda: ünïcode");
    full.colorId = QStringLiteral("5");
    // Guests are typed text. Outer spaces and the quotes around a name go, and a name before the
    // bracketed address becomes displayName. An address in brackets alone gets no displayName. The
    // last entry has two bracket pairs, isn't split, and goes out whole as the email.
    full.attendees = {QStringLiteral("Ada Lovelace <ada@example.com>"), QStringLiteral("  bob@example.com "),
                      QStringLiteral(" \"Hopper, Grace\"  <grace@example.com> "), QStringLiteral("<x@example.com>"),
                      QStringLiteral("Odd <name> <y@example.com>")};
    full.addMeet = true;
    // The requestId is part of the fixed text, so it has to come out the same on each run of the
    // test.
    QTest::newRow("everything")
        << full
        << QByteArray(R"({"summary":"Planning \"Q2\"","location":"Room 4","description":"Agenda: ünïcode",)"
                      R"("colorId":"5","start":{"dateTime":"2026-03-05T13:00:00.000Z"},)"
                      R"("end":{"dateTime":"2026-03-05T14:00:00.000Z"},"attendees":[)"
                      R"({"email":"ada@example.com","displayName":"Ada Lovelace"},{"email":"bob@example.com"},)"
                      R"({"email":"grace@example.com","displayName":"Hopper, Grace"},{"email":"x@example.com"},)"
                      R"({"email":"Odd <name> <y@example.com>"}],)"
                      R"("conferenceData":{"createRequest":{"requestId":"mirl-1772438400123456",)"
                      R"("conferenceSolutionKey":{"type":"hangoutsMeet"}}}})");
}

void TestCalendarService::createBodies()
{
    QFETCH(EventDraft, draft);
    QFETCH(QByteArray, body);

    // The reply is there to let the call finish; createdEvent checks what is made of it.
    rig->transport->enqueue(ScriptedReply::json(200, QJsonDocument(timedEvent("new1")).toJson()));
    waitTask(rig->service->createEvent(draft, 0xFF123456));
    QCOMPARE(rig->transport->requests.size(), 1);
    const HttpRequest& r = rig->sent(0);
    QCOMPARE(r.method, QByteArray("POST"));
    // Both query members are sent for each draft, including those that ask for no meeting.
    QCOMPARE(rig->url(0), base + "calendars/primary/events?conferenceDataVersion=1&sendUpdates=all");
    QCOMPARE(r.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
    // Compares text, not parsed JSON, so the order of members and the lack of spaces count.
    // QJsonObject sorts its keys and would put "attendees" before "summary", so a body built that
    // way would fail here.
    QCOMPARE(QString::fromUtf8(r.body), QString::fromUtf8(body));
}

void TestCalendarService::createdEvent()
{
    QJsonObject created = timedEvent(QStringLiteral("new1"));
    created.insert(QStringLiteral("hangoutLink"), QStringLiteral("https://meet.google.com/abc-defg-hij"));
    rig->transport->enqueue(ScriptedReply::json(200, QJsonDocument(created).toJson()));
    // The colour is the second argument because the reply carries none; the caller has to supply
    // that of the calendar.
    const CalendarEvent e = waitTask(rig->service->createEvent(timedDraft(), 0xFF123456));
    QCOMPARE(e.id, QStringLiteral("new1"));
    QCOMPARE(e.accountEmail, me);
    QCOMPARE(e.calendarId, QStringLiteral("primary"));  // as the draft named it
    QCOMPARE(e.color, QRgb(0xFF123456));
    // Must come before the next line, which dereferences meeting; on failure QVERIFY leaves the
    // test.
    QVERIFY(e.meeting);
    QCOMPARE(e.meeting->url, QUrl(QStringLiteral("https://meet.google.com/abc-defg-hij")));
}

void TestCalendarService::respondBody_data()
{
    QTest::addColumn<RsvpStatus>("status");
    QTest::addColumn<QString>("name");
    QTest::newRow("accepted") << RsvpStatus::accepted << "accepted";
    QTest::newRow("declined") << RsvpStatus::declined << "declined";
    QTest::newRow("tentative") << RsvpStatus::tentative << "tentative";
    QTest::newRow("needsAction") << RsvpStatus::needsAction << "needsAction";
}

void TestCalendarService::respondBody()
{
    QFETCH(RsvpStatus, status);
    QFETCH(QString, name);

    // The body isn't JSON, so answering must go by the status alone, unlike createEvent, which
    // parses its reply.
    rig->transport->enqueue(ScriptedReply::json(200, "not read"));
    // The own entry spells its address with capitals, unlike accountEmail. The body must hold the
    // entry's spelling, and the other guest must not appear in it.
    CalendarEvent e = eventWith({attendee(QStringLiteral("boss@example.com"), false, true),
                                 attendee(QStringLiteral("Me@Example.com"), true)});
    e.calendarId = QStringLiteral("team#x@group.calendar.google.com");
    e.id = QStringLiteral("ser1_20260302");
    waitTask(rig->service->respond(e, status));
    QCOMPARE(rig->transport->requests.size(), 1);
    const HttpRequest& r = rig->sent(0);
    QCOMPARE(r.method, QByteArray("PATCH"));
    QCOMPARE(rig->url(0), base + "calendars/team%23x%40group.calendar.google.com/events/ser1_20260302?sendUpdates=all");
    QCOMPARE(r.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
    // The attendeesOmitted member tells the server that the list is partial. Without it, a list of
    // one guest could be taken as the full list and drop the others.
    QCOMPARE(QString::fromUtf8(r.body),
             R"({"attendeesOmitted":true,"attendees":[{"email":"Me@Example.com","responseStatus":")" + name + "\"}]}");
}

void TestCalendarService::respondStateError_data()
{
    QTest::addColumn<QList<CalendarAttendee>>("attendees");
    // Someone else's entry isn't enough: without one marked self there is nobody to answer for.
    QTest::newRow("not a guest") << QList<CalendarAttendee>{attendee(QStringLiteral("o@x.org"), false, true)};
    QTest::newRow("no guests") << QList<CalendarAttendee>{};
    // Even with an own entry that has already accepted, being the organizer rules out an answer.
    QTest::newRow("organizer") << QList<CalendarAttendee>{attendee(me, true, true, RsvpStatus::accepted)};
    QTest::newRow("own entry without address") << QList<CalendarAttendee>{attendee(QString(), true)};
}

void TestCalendarService::respondStateError()
{
    QFETCH(QList<CalendarAttendee>, attendees);
    // No reply is queued, because the refusal has to come before anything is sent; the last check
    // of this test confirms it.
    const auto e = expectFailure<AppException>(rig->service->respond(eventWith(attendees), RsvpStatus::accepted));
    QCOMPARE(e.message(), QStringLiteral("Only an invited guest can respond."));
    QCOMPARE(describeGoogleError(e), QStringLiteral("Only an invited guest can respond."));
    QVERIFY(rig->transport->requests.isEmpty());
}

void TestCalendarService::noSession_data()
{
    QTest::addColumn<QString>("operation");
    // The same words as in runOperation; each serves as both the row's name and its value.
    for (const char* op : {"load calendars", "load events", "create the event", "answer the invitation",
                           "delete the event"})
        QTest::newRow(op) << QString::fromLatin1(op);
}

void TestCalendarService::noSession()
{
    QFETCH(QString, operation);
    // Letter case matters: no stored session is exactly this account.
    rig->sessions.stored.first().email = QStringLiteral("ME@example.com");
    // The message names the account as the call spelled it, not as the session store does.
    const auto e = expectFailure<GmailServiceException>(runOperation(operation));
    QCOMPARE(e.message(), QStringLiteral("No saved Google session for me@example.com."));
    // No status, since no HTTP answer was involved; code that reads statusCode has to allow for
    // this.
    QVERIFY(!e.statusCode());
    QVERIFY(rig->transport->requests.isEmpty());
}

// Runs the tests under a QCoreApplication, which gives the tasks an event loop without needing a
// display.
QTEST_GUILESS_MAIN(TestCalendarService)
