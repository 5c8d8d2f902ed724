/*
 * Runs the calendar service against the in-process server and checks both what the service returns
 * and what the server holds afterwards. A typical test builds a fresh rig, seeds sample events,
 * finds the primary calendar, lists a week, acts on an event and lists again. Raw GETs show what
 * the service leaves out, such as cancelled events and error bodies. Expected dates are literals,
 * so they depend on the fixed sample time and on a local time zone that agrees with Berlin.
 */
#include "tst_calendar_service.h"

#include "calendar_rig.h"

#include "fake_calendar_samples.h"
#include "fake_gmail.h"

#include "models/mail_invite.h"

#include <QJsonArray>
#include <QTest>

#include <algorithm>

namespace {

// Copied during static initialisation. The rig's inline members are defined earlier, through the
// header, so they already hold their values here.
const QString me = FakeCalendarRig::me;
const QString other = FakeCalendarRig::other;

// Wednesday noon of the week that starts on Sunday 1 March 2026.
QDateTime sampleNow()
{
    // A fixed moment instead of the current time, so that the literal dates and occurrence ids in
    // the tests stay true.
    return QDateTime(QDate(2026, 3, 4), QTime(12, 0), QTimeZone("Europe/Berlin"));
}

// Returns a new object on each call, but the events it adds live in the rig's calendar. A test can
// therefore call this twice and still work on the same data.
FakeCalendarSamples samplesFor(FakeCalendarRig& rig, const QString& account = me)
{
    return FakeCalendarSamples(rig.calendar(), account, sampleNow(), QTimeZone("Europe/Berlin"));
}

// Asks the service, not the server's store, so the result carries the colour and access flags as
// the client read them. Throws when no calendar is primary, which ends the test before it can use
// a bad value.
MailCalendar primaryOf(FakeCalendarRig& rig, const QString& account = me)
{
    const QList<MailCalendar> calendars = waitTask(rig.service->listCalendars(account));
    for (const MailCalendar& c : calendars) {
        if (c.primary)
            return c;
    }
    throw std::runtime_error("no primary calendar");
}

// Covers 1 March 00:00 up to 8 March 00:00 in local time. An event on 9 March, such as the second
// team sync, falls outside.
QList<CalendarEvent> week(FakeCalendarRig& rig, const MailCalendar& calendar)
{
    return waitTask(rig.service->listEvents(calendar, Timestamp::local(2026, 3, 1), Timestamp::local(2026, 3, 8)));
}

// Returns a copy, so callers can pass the temporary list from week() and keep the result. Tests
// also use the empty result to show that an event is no longer listed.
std::optional<CalendarEvent> byId(const QList<CalendarEvent>& events, const QString& id)
{
    for (const CalendarEvent& e : events) {
        if (e.id == id)
            return e;
    }
    return std::nullopt;
}

// A body that is not a JSON object yields an empty object, so later lookups give default values
// instead of failing.
QJsonObject bodyOf(const HttpResponse& r) { return QJsonDocument::fromJson(r.body).object(); }

// Searches depth first: the part itself, then its children in order, and stops at the first match.
// The pointer refers into the message's own tree and is valid only as long as that message is.
// Null means no part has exactly this type.
const FakeGmail::Part* calendarPart(const FakeGmail::Part& part)
{
    if (part.mimeType == u"text/calendar")
        return &part;
    for (const FakeGmail::Part& child : part.parts) {
        if (const FakeGmail::Part* found = calendarPart(child))
            return found;
    }
    return nullptr;
}

}  // namespace

// Checks that the service receives a weekly series as separate occurrences, merged with single
// events in order of start.
void TestCalendarService::fakeSpanWithSeriesExpanded()
{
    FakeCalendarRig rig;
    FakeCalendarSamples samples = samplesFor(rig);
    const QString series = samples.weeklySync();
    const QString review = samples.designReview();
    const QString dentist = samples.dentist();
    const MailCalendar primary = primaryOf(rig);

    // Two weeks contain two Mondays, 2 and 9 March, so the series should appear twice.
    const QList<CalendarEvent> events =
        waitTask(rig.service->listEvents(primary, Timestamp::local(2026, 3, 1), Timestamp::local(2026, 3, 15)));
    QStringList ids;
    for (const CalendarEvent& e : events)
        ids << e.id;
    // An occurrence's id is the series id plus its start in UTC. The sync begins at 10:00 in
    // Berlin, which is UTC+1 in early March, hence 090000Z.
    QCOMPARE(ids, (QStringList{series + "_20260302T090000Z", review, dentist, series + "_20260309T090000Z"}));
    const CalendarEvent& first = events.first();
    QVERIFY(first.recurring());
    QCOMPARE(first.recurringEventId, std::optional(series));
    QCOMPARE(first.start, Timestamp::local(2026, 3, 2, 10, 0));
    QCOMPARE(first.end, Timestamp::local(2026, 3, 2, 10, 30));
    QCOMPARE(first.title, QStringLiteral("Team sync"));
    // The event falls back to the colour of its calendar.
    QCOMPARE(first.color, primary.color);
    QVERIFY(!events[1].recurring());
    QVERIFY(events[1].meeting);
    // The two Tuesday meetings overlap.
    QVERIFY(events[2].start.isBefore(events[1].end));

    // Across the change to summer time the series keeps its wall-clock time.
    const QList<CalendarEvent> spring =
        waitTask(rig.service->listEvents(primary, Timestamp::local(2026, 3, 29), Timestamp::local(2026, 4, 5)));
    QCOMPARE(spring.size(), 1);
    // Summer time starts on 29 March 2026, so 10:00 in Berlin is now 08:00 UTC. The id moves by an
    // hour while the local start below stays at 10:00.
    QCOMPARE(spring.first().id, series + "_20260330T080000Z");
    QCOMPARE(spring.first().start, Timestamp::local(2026, 3, 30, 10, 0));
    // Shows that the service asked for nothing the server has no route for.
    QVERIFY(rig.server.unmatchedRequests().isEmpty());
}

// Checks which calendars are listed and with what rights, and that an id with reserved characters
// survives the trip into a URL.
void TestCalendarService::fakeCalendarsAndEncodedIds()
{
    FakeCalendarRig rig;
    FakeCalendarSamples samples = samplesFor(rig);
    const QString holiday = samples.holiday();
    FakeCalendar::ListEntry busyOnly;
    // This role reveals busy times but no event details, so it ranks lower than reader.
    busyOnly.accessRole = QStringLiteral("freeBusyReader");
    rig.calendar().addCalendar(me, {QStringLiteral("boss@example.com"), QStringLiteral("Boss"), {}, {}}, busyOnly);

    const QList<MailCalendar> calendars = waitTask(rig.service->listCalendars(me));
    QCOMPARE(calendars.size(), 2);  // the free/busy calendar is below "reader"
    QCOMPARE(calendars[0].id, me);
    QVERIFY(calendars[0].primary && calendars[0].owned && calendars[0].writable && calendars[0].selected);
    const MailCalendar& holidays = calendars[1];
    QCOMPARE(holidays.id, QString::fromLatin1(FakeCalendarSamples::kHolidaysId));
    QCOMPARE(holidays.name, QStringLiteral("Holidays"));
    QCOMPARE(holidays.color, QRgb(0xFF16A765));
    // Selected is not checked here; the three flags follow from mere read access to somebody
    // else's calendar.
    QVERIFY(!holidays.writable && !holidays.owned && !holidays.primary);

    const QList<CalendarEvent> events = week(rig, holidays);
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.first().id, holiday);
    QCOMPARE(events.first().calendarId, holidays.id);
    QVERIFY(events.first().allDay);
    // The id contains # and @. A bare # would start the URL's fragment and cut off the rest of the
    // path, so it must be sent as %23. The comparison uses the fully encoded form to see those
    // escapes.
    QVERIFY(rig.server.requestsTo("calendar.events.list").first().request.url.toString(QUrl::FullyEncoded)
                .contains("/calendars/en.usa%23holiday%40group.v.calendar.google.com/events?"));

    // A reader cannot delete.
    const auto e = expectFailure<GmailServiceException>(rig.service->deleteEvent(events.first()));
    // The text joins the failed operation, the status code and the server's own message.
    QCOMPARE(e.message(), QStringLiteral("Could not delete the event (403): You need to have writer access to this calendar."));
}

// Creates an event with guests, a colour and a meeting link, then checks the returned event, the
// stored JSON and the listing against one another.
void TestCalendarService::fakeCreateThenList()
{
    FakeCalendarRig rig;
    const MailCalendar primary = primaryOf(rig);
    EventDraft draft;
    draft.accountId = me;
    // The alias is used on purpose instead of the real id. The created event keeps the alias,
    // whereas the same event listed later carries the account's address as its calendar id.
    draft.calendarId = QStringLiteral("primary");
    draft.summary = QStringLiteral("Kickoff");
    draft.location = QStringLiteral("Room 4");
    draft.start = Timestamp::local(2026, 3, 5, 11, 0);
    draft.end = Timestamp::local(2026, 3, 5, 12, 0);
    // Covers both accepted forms: a name with the address in angle brackets, and a bare address.
    draft.attendees = {QStringLiteral("Grace Hopper <grace@example.com>"), QStringLiteral("alan@bletchley.example")};
    draft.addMeet = true;
    draft.colorId = QStringLiteral("11");

    // The second argument is the calendar's colour, for a draft without a colour of its own.
    const CalendarEvent created = waitTask(rig.service->createEvent(draft, primary.color));
    QCOMPARE(created.calendarId, QStringLiteral("primary"));
    QCOMPARE(created.title, QStringLiteral("Kickoff"));
    QCOMPARE(created.start, draft.start);
    QCOMPARE(created.color, QRgb(0xFFD50000));  // the draft's colour id wins
    QVERIFY(created.meeting);
    QCOMPARE(created.meeting->provider, QStringLiteral("Google Meet"));
    QCOMPARE(created.meeting->url.host(), QStringLiteral("meet.google.com"));
    // The draft names two guests; the organiser is added in front of them, which makes three.
    QCOMPARE(created.attendees.size(), 3);
    QVERIFY(created.attendees[0].self && created.attendees[0].organizer);
    QCOMPARE(created.attendees[1].name, QStringLiteral("Grace Hopper"));
    QCOMPARE(created.attendees[2].status, RsvpStatus::needsAction);
    QVERIFY(!created.myStatus());  // the organiser has nothing to answer

    const QList<QJsonObject> stored = rig.calendar().events(me);
    QCOMPARE(stored.size(), 1);
    // Read from the server's store, because the request id belongs to the creation request and is
    // not part of the event the service returns.
    QVERIFY(stored.first()
                .value("conferenceData").toObject()
                .value("createRequest").toObject()
                .value("requestId").toString()
                .startsWith("mirl-"));

    const std::optional<CalendarEvent> listed = byId(week(rig, primary), created.id);
    QVERIFY(listed);
    QCOMPARE(listed->calendarId, me);
    QCOMPARE(listed->meeting->url, created.meeting->url);
    QCOMPARE(listed->end, draft.end);

    // Without a link request no conference is made.
    draft.addMeet = false;
    // The same draft is reused, so the guests have to be cleared as well.
    draft.attendees.clear();
    const CalendarEvent plain = waitTask(rig.service->createEvent(draft, primary.color));
    QVERIFY(!plain.meeting);
    // Without guests the organiser is not added either, so the list stays empty instead of holding
    // one entry.
    QVERIFY(plain.attendees.isEmpty());
}

// Follows an invitation from the pending state through accepted to declined, and ties it to the
// mail that carries the same event.
void TestCalendarService::fakeRespondReachesServer()
{
    FakeCalendarRig rig;
    const QString invitation = samplesFor(rig).invitation();
    const MailCalendar primary = primaryOf(rig);
    std::optional<CalendarEvent> event = byId(week(rig, primary), invitation);
    QVERIFY(event);
    QVERIFY(event->awaitingReply());
    QCOMPARE(event->iCalUID, QString::fromLatin1(FakeCalendarSamples::kInvitationUid));

    // The mail that brought it names the same event at the same time.
    FakeCalendarSamples samples = samplesFor(rig);
    // The mail is added after the event already exists, and both are read back independently, so
    // the comparisons below test that the two agree.
    const QString thread = samples.invitationMail(rig.server.gmail());
    FakeGmail::Mailbox& box = rig.server.gmail().mailbox(me);
    // Goes from the thread to its first message and then searches that message's parts for the
    // calendar data.
    const FakeGmail::Part* part = calendarPart(box.message(box.thread(thread)->messageIds.first())->payload);
    QVERIFY(part);
    const std::optional<MailInvite> invite = MailInvite::parse(QString::fromUtf8(part->data));
    QVERIFY(invite);
    // The id derived from the mail equals the id on the server, which is what lets a mail
    // invitation be matched to its calendar event.
    QCOMPARE(invite->eventId(), invitation);
    QCOMPARE(invite->start, std::optional(event->start));
    QCOMPARE(invite->end, std::optional(event->end));
    QVERIFY(invite->attendees.contains(me));

    waitTask(rig.service->respond(*event, RsvpStatus::accepted));
    // Asks the server for the stored answer. The local event is a copy taken before the response
    // and would not show it.
    QCOMPARE(rig.calendar().responseStatus(me, invitation, me), QStringLiteral("accepted"));
    // The other guests stay as they were.
    QCOMPARE(rig.calendar().responseStatus(me, invitation, QStringLiteral("margaret@apollo.example")),
             QStringLiteral("accepted"));
    QCOMPARE(rig.calendar().responseStatus(me, invitation, QStringLiteral("alan@bletchley.example")),
             QStringLiteral("accepted"));
    // Google Calendar replaces an array field as a whole on a patch. An answer that sent just one
    // attendee would lose the other two, so the count must still be three.
    QCOMPARE(rig.calendar().event(me, invitation)->value("attendees").toArray().size(), 3);
    // Listed again before the second answer, so that decline starts from the accepted state.
    event = byId(week(rig, primary), invitation);
    QCOMPARE(event->myStatus(), std::optional(RsvpStatus::accepted));

    // Declined invitations drop out of the list.
    waitTask(rig.service->respond(*event, RsvpStatus::declined));
    QCOMPARE(rig.calendar().responseStatus(me, invitation, me), QStringLiteral("declined"));
    QVERIFY(!byId(week(rig, primary), invitation));
}

// Answers and then deletes single occurrences of a series and checks that the neighbouring
// occurrences are untouched.
void TestCalendarService::fakeOccurrenceAnswer()
{
    FakeCalendarRig rig;
    // Daily with an interval of seven gives the same dates as a weekly rule: 3, 10, 17 and 24
    // February, then 3 and 10 March. The account's own attendee entry has no response status,
    // which counts as awaiting a reply.
    const QString series = rig.calendar().addEvent(
        me, QJsonObject{{"summary", "Guild meeting"},
                        {"start", QJsonObject{{"dateTime", "2026-02-03T17:00:00+01:00"}, {"timeZone", "Europe/Berlin"}}},
                        {"end", QJsonObject{{"dateTime", "2026-02-03T18:00:00+01:00"}, {"timeZone", "Europe/Berlin"}}},
                        {"recurrence", QJsonArray{"RRULE:FREQ=DAILY;INTERVAL=7;COUNT=6"}},
                        {"organizer", QJsonObject{{"email", "alan@bletchley.example"}}},
                        {"attendees", QJsonArray{QJsonObject{{"email", "alan@bletchley.example"},
                                                             {"responseStatus", "accepted"}},
                                                 QJsonObject{{"email", me}}}}});
    const MailCalendar primary = primaryOf(rig);
    // The series starts at 17:00+01:00, so the occurrence ids carry 16:00 UTC.
    const QString thisWeek = series + "_20260303T160000Z";
    const QString nextWeek = series + "_20260310T160000Z";
    const std::optional<CalendarEvent> occurrence = byId(week(rig, primary), thisWeek);
    QVERIFY(occurrence);
    QVERIFY(occurrence->awaitingReply());

    waitTask(rig.service->respond(*occurrence, RsvpStatus::tentative));
    QCOMPARE(rig.calendar().responseStatus(me, thisWeek, me), QStringLiteral("tentative"));
    // The neighbour still inherits its answer from the series; writing to the series itself would
    // have changed this one too.
    QCOMPARE(rig.calendar().responseStatus(me, nextWeek, me), QStringLiteral("needsAction"));
    QCOMPARE(rig.calendar().events(me).size(), 2);  // the series and its one exception
    QCOMPARE(byId(week(rig, primary), thisWeek)->myStatus(), std::optional(RsvpStatus::tentative));

    // COUNT ends the series: six weeks from 3 February, the last on 10 March.
    const QList<CalendarEvent> later =
        waitTask(rig.service->listEvents(primary, Timestamp::local(2026, 3, 8), Timestamp::local(2026, 4, 1)));
    // Of the six dates only 10 March lies in this window.
    QCOMPARE(later.size(), 1);
    QCOMPARE(later.first().id, nextWeek);

    // Deleting one occurrence leaves the rest of the series.
    waitTask(rig.service->deleteEvent(later.first()));
    QVERIFY(waitTask(rig.service->listEvents(primary, Timestamp::local(2026, 3, 8), Timestamp::local(2026, 4, 1)))
                .isEmpty());
    // The earlier exception, with its tentative answer, is still there after the deletion.
    QVERIFY(byId(week(rig, primary), thisWeek));
    // Uses a raw request because the service's listing leaves cancelled events out. The lower
    // bound of 8 March keeps the answered occurrence of 3 March out of the result.
    const QJsonArray shown =
        bodyOf(rig.get("calendars/primary/events?singleEvents=true&showDeleted=true&timeMin=2026-03-08T00:00:00Z"))
            .value("items").toArray();
    QCOMPARE(shown.size(), 1);
    // A deleted occurrence is kept as a cancelled entry that still points to its series. Without
    // it, expanding the rule would bring the date back.
    QCOMPARE(shown.first().toObject().value("status").toString(), QStringLiteral("cancelled"));
    QCOMPARE(shown.first().toObject().value("recurringEventId").toString(), series);
}

// Uses two accounts that hold copies of one event and checks that an answer given in one copy
// shows up in the other.
void TestCalendarService::fakeSharedEventAnswer()
{
    FakeCalendarRig rig;
    // Both copies have the same event id, so one id serves for lookups in either account.
    const QString id = FakeCalendarSamples::addShared(rig.calendar(), me, other, sampleNow(), QTimeZone("Europe/Berlin"));
    QCOMPARE(rig.calendar().event(me, id)->value("iCalUID"), rig.calendar().event(other, id)->value("iCalUID"));

    const MailCalendar mine = primaryOf(rig);
    const MailCalendar theirs = primaryOf(rig, other);
    // Read through the guest's calendar, so the event carries the guest's account and the response
    // is made on the guest's behalf.
    const std::optional<CalendarEvent> guestCopy = byId(week(rig, theirs), id);
    QVERIFY(guestCopy);
    QCOMPARE(guestCopy->accountEmail, other);
    QCOMPARE(guestCopy->myStatus(), std::optional(RsvpStatus::accepted));

    waitTask(rig.service->respond(*guestCopy, RsvpStatus::declined));
    // The answer reaches the organiser's copy too.
    QCOMPARE(rig.calendar().responseStatus(me, id, other), QStringLiteral("declined"));
    // Declining hides the event from the guest, while the organiser still sees it below with the
    // guest's new status.
    QVERIFY(!byId(week(rig, theirs), id));
    const std::optional<CalendarEvent> organizerCopy = byId(week(rig, mine), id);
    QVERIFY(organizerCopy);
    QCOMPARE(organizerCopy->attendees[1].status, RsvpStatus::declined);
}

// Checks that deleting is repeatable: an event that is already gone, or was never there, does not
// make the service throw.
void TestCalendarService::fakeDeleteTwice()
{
    FakeCalendarRig rig;
    const QString dentist = samplesFor(rig).dentist();
    const MailCalendar primary = primaryOf(rig);
    const std::optional<CalendarEvent> event = byId(week(rig, primary), dentist);
    QVERIFY(event);

    waitTask(rig.service->deleteEvent(*event));
    waitTask(rig.service->deleteEvent(*event));  // gone already: still fine
    // A copy with a changed id reaches the not-found case, which the server reports differently
    // from an event deleted before.
    CalendarEvent unknown = *event;
    unknown.id = QStringLiteral("nosuchevent");
    waitTask(rig.service->deleteEvent(unknown));
    const QList<FakeLogEntry> deletes = rig.server.requestsTo("calendar.events.delete");
    // All three calls reached the server. It answered 204 for the real deletion, 410 for the
    // repeat and 404 for the unknown id, and the service accepted the last two as success.
    QCOMPARE(deletes.size(), 3);
    QCOMPARE(deletes[0].status, 204);
    QCOMPARE(deletes[1].status, 410);
    QCOMPARE(deletes[2].status, 404);
    QVERIFY(week(rig, primary).isEmpty());

    // Listed only when asked for, and then with little more than its id.
    const HttpResponse shown = rig.get("calendars/primary/events?showDeleted=true");
    QCOMPARE(shown.status, 200);
    const QJsonArray items = bodyOf(shown).value("items").toArray();
    QCOMPARE(items.size(), 1);
    const QJsonObject cancelled = items.first().toObject();
    QCOMPARE(cancelled.value("status").toString(), QStringLiteral("cancelled"));
    QCOMPARE(cancelled.value("id").toString(), dentist);
    // What remains of a deleted event has no title or start, so code reading such entries cannot
    // count on those fields.
    QVERIFY(!cancelled.contains("summary") && !cancelled.contains("start"));
    QVERIFY(bodyOf(rig.get("calendars/primary/events")).value("items").toArray().isEmpty());
}

// Injects one refusal and checks how the service reports it.
void TestCalendarService::fakeInjected403()
{
    FakeCalendarRig rig;
    const MailCalendar primary = primaryOf(rig);
    // The fault applies to the next request of this one operation. A second attempt would
    // therefore succeed, and the expected failure below would not occur.
    rig.server.failNext("calendar.events.list", FakeFault::forbidden());
    const auto e = expectFailure<GmailServiceException>(
        rig.service->listEvents(primary, Timestamp::local(2026, 3, 1), Timestamp::local(2026, 3, 8)));
    QCOMPARE(e.message(), QStringLiteral("Could not load events (403): Insufficient Permission"));
    QCOMPARE(e.statusCode(), std::optional(403));
    QCOMPARE(rig.server.requestCount("calendar.events.list"), 1);  // a plain refusal is not retried
}

// Rows are queries sent straight to the server, with the expected status, item count and whether a
// further page exists. The counts depend on the samples seeded in fakeListRules; the holiday sits
// in a calendar of its own and is not among the primary calendar's events.
void TestCalendarService::fakeListRules_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("items");  // -1: not checked
    QTest::addColumn<bool>("more");

    const QString events = QStringLiteral("calendars/primary/events");
    QTest::newRow("orderBy without singleEvents") << events + "?orderBy=startTime" << 400 << -1 << false;
    // With no lower bound, earlier occurrences count too: five of the series up to 9 March plus
    // the two single events make seven.
    QTest::newRow("orderBy with singleEvents")
        << events + "?orderBy=startTime&singleEvents=true&timeMax=2026-03-15T00:00:00Z" << 200 << 7 << false;
    // The series counts once, next to the two single events.
    QTest::newRow("series once without singleEvents")
        << events + "?timeMin=2026-03-01T00:00:00Z&timeMax=2026-03-15T00:00:00Z" << 200 << 3 << false;
    // Here the series counts as its two occurrences, so the same span gives four.
    QTest::newRow("occurrences with singleEvents")
        << events + "?timeMin=2026-03-01T00:00:00Z&timeMax=2026-03-15T00:00:00Z&singleEvents=true" << 200 << 4
        << false;
    // The same four events with a limit of three leave one for the next page.
    QTest::newRow("paged") << events + "?timeMin=2026-03-01T00:00:00Z&timeMax=2026-03-15T00:00:00Z&singleEvents=true"
                                       "&orderBy=startTime&maxResults=3"
                           << 200 << 3 << true;
    QTest::newRow("timeMin without offset") << events + "?timeMin=2026-03-01T00:00:00" << 400 << -1 << false;
    // The plus sign is sent as %2B because a bare + in a query can be read as a space. Starting on
    // 3 March drops the sync of 2 March and leaves three of the four.
    QTest::newRow("timeMin with offset")
        << events + "?timeMin=2026-03-03T00:00:00%2B01:00&timeMax=2026-03-15T00:00:00Z&singleEvents=true" << 200 << 3
        << false;
    // The series has no end, so the page fills up to 250, the size used when the query gives no
    // limit.
    QTest::newRow("endless series pages") << events + "?singleEvents=true" << 200 << 250 << true;
    QTest::newRow("empty span") << events + "?timeMin=2026-03-02T00:00:00Z&timeMax=2026-03-01T00:00:00Z" << 400 << -1
                                << false;
    QTest::newRow("maxResults zero") << events + "?maxResults=0" << 400 << -1 << false;
    QTest::newRow("bad page token") << events + "?pageToken=garbage" << 400 << -1 << false;
    QTest::newRow("calendar not in the list") << "calendars/boss%40example.com/events" << 404 << -1 << false;
    QTest::newRow("bad minAccessRole") << "users/me/calendarList?minAccessRole=admin" << 400 << -1 << false;
    // The account has two calendars, its own and the holidays, so a page of one leaves another.
    QTest::newRow("calendar list page")
        << "users/me/calendarList?maxResults=1" << 200 << 1 << true;
}

// Runs once per row with a fresh server, so no row sees the effects of another.
void TestCalendarService::fakeListRules()
{
    QFETCH(QString, query);
    QFETCH(int, status);
    QFETCH(int, items);
    QFETCH(bool, more);

    FakeCalendarRig rig;
    FakeCalendarSamples samples = samplesFor(rig);
    samples.weeklySync();
    samples.designReview();
    samples.dentist();
    samples.holiday();

    const HttpResponse r = rig.get(query);
    QCOMPARE(r.status, status);
    const QJsonObject body = bodyOf(r);
    // Error rows end inside this branch, so their item count and page flag are not looked at.
    if (status != 200) {
        // Google's error shape.
        const QJsonObject error = body.value("error").toObject();
        QCOMPARE(error.value("code").toInt(), status);
        QVERIFY(!error.value("message").toString().isEmpty());
        QVERIFY(!error.value("errors").toArray().first().toObject().value("reason").toString().isEmpty());
        return;
    }
    if (items >= 0)
        QCOMPARE(body.value("items").toArray().size(), items);
    // The token must be present exactly when more results remain; a token on the last page would
    // fail here too.
    QCOMPARE(body.contains("nextPageToken"), more);
    if (more) {
        // The next page has the rest.
        const HttpResponse next = rig.get(query + "&pageToken=" + body.value("nextPageToken").toString());
        // The token is appended with an ampersand, so a row that expects more pages must already
        // have a query string.
        QCOMPARE(next.status, 200);
        QVERIFY(!bodyOf(next).value("items").toArray().isEmpty());
        // A different first item shows that the token moved on instead of repeating the first
        // page.
        QVERIFY(bodyOf(next).value("items").toArray().first() != body.value("items").toArray().first());
    }
}

// Checks both edges of an all-day event that covers Thursday 5 and Friday 6 March.
void TestCalendarService::fakeAllDayEndExclusive()
{
    FakeCalendarRig rig;
    const QString offsite = samplesFor(rig).offsite();
    const MailCalendar primary = primaryOf(rig);

    // The window is Friday alone. The event began the day before, so it is found because it
    // overlaps the window, not because it starts inside it.
    const QList<CalendarEvent> friday =
        waitTask(rig.service->listEvents(primary, Timestamp::local(2026, 3, 6), Timestamp::local(2026, 3, 7)));
    QCOMPARE(friday.size(), 1);
    QCOMPARE(friday.first().id, offsite);
    QVERIFY(friday.first().allDay);
    QCOMPARE(friday.first().start, Timestamp::local(2026, 3, 5));
    // The end is midnight at the start of 7 March, so a window that begins at that moment no
    // longer touches the event.
    QCOMPARE(friday.first().end, Timestamp::local(2026, 3, 7));
    // The end date is the day after the last day.
    QVERIFY(waitTask(rig.service->listEvents(primary, Timestamp::local(2026, 3, 7), Timestamp::local(2026, 3, 8)))
                .isEmpty());
}
