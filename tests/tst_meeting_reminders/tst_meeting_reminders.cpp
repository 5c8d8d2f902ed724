/*
 * Tests meeting reminders and weather readings on a clock that moves when a test moves it. init()
 * sets the clock to 9:00, builds a controller over two scripted accounts and gives the reminders a
 * callback that records into m_notified. A test then puts events in the service, loads them with
 * settle(), advances the clock or calls check(), and reads the list. The static text and selection
 * helpers are called directly with a fixed time. The weather tests parse JSON literals or run an
 * updater against a scripted transport and watch currentWeather().
 */
#include "calendar/calendar_controller.h"
#include "calendar/meeting_reminders.h"
#include "calendar/weather.h"
#include "manual_clock.h"
#include "scripted_calendar_service.h"
#include "scripted_http_transport.h"
#include "storage/calendar_visibility.h"
#include "test_async.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kA = QStringLiteral("ann@example.com");
const QString kB = QStringLiteral("bob@example.com");

// Builds a timed meeting the account has accepted, with one guest. The account itself is
// attendees[0] and the guest is last; whatIsNotReminded() edits both by position, so the order
// matters.
CalendarEvent meeting(const QString& account, const QString& calendar, const QString& id, Timestamp start,
                      int minutes = 30)
{
    CalendarEvent e;
    e.id = id;
    e.accountEmail = account;
    e.calendarId = calendar;
    e.title = QStringLiteral("Design sync");
    e.start = start;
    e.end = start.addSecs(minutes * 60);
    e.iCalUID = id + QStringLiteral("@google.com");
    CalendarAttendee self;
    self.email = account;
    self.self = true;
    self.status = RsvpStatus::accepted;
    CalendarAttendee other;
    other.email = QStringLiteral("zoe@example.org");
    e.attendees = {self, other};
    return e;
}

struct Notified
{
    QString id;
    QString title;
    QString body;
};

}  // namespace

class TestMeetingReminders : public QObject
{
    Q_OBJECT

private:
    // Qt Test runs the test functions on one object, so this directory, unlike the pointers below,
    // is not renewed by init().
    QTemporaryDir m_dir;
    std::unique_ptr<ManualClock> m_clock;
    std::shared_ptr<ScriptedCalendarService> m_service;
    std::unique_ptr<CalendarController> m_calendar;
    std::unique_ptr<MeetingReminders> m_reminders;
    QList<Notified> m_notified;

    // Lets the loads a check started finish.
    void settle() { waitTask(m_calendar->ensureLoaded(m_clock->now(), m_clock->now().addSecs(3600))); }

private slots:
    void init()
    {
        m_clock = std::make_unique<ManualClock>(Timestamp::local(2026, 3, 4, 9, 0));
        m_service = std::make_shared<ScriptedCalendarService>();
        m_service->add(ScriptedCalendarService::calendar(kA, QStringLiteral("primary-a"), true));
        m_service->add(ScriptedCalendarService::calendar(kB, QStringLiteral("primary-b"), true));
        m_calendar = std::make_unique<CalendarController>(
            m_service, [] { return QStringList{kA, kB}; }, std::make_shared<CalendarVisibility>(m_dir.path()),
            *m_clock);
        m_notified.clear();
        m_reminders = std::make_unique<MeetingReminders>(
            *m_calendar,
            [this](const CalendarEvent& event, const QString& title, const QString& body) {
                m_notified.append({event.accountEmail + u'/' + event.id, title, body});
            },
            *m_clock);
    }

    void cleanup()
    {
        // The reminders work on the controller, so they are disposed and destroyed first. Events
        // still queued are drained in between, while both objects exist and can receive them.
        m_reminders->dispose();
        m_calendar->dispose();
        drainEvents();
        m_reminders.reset();
        m_calendar.reset();
    }

    // Walks one meeting through its window: nothing at 9:00, one reminder at 9:10, and no second
    // one at 9:14, although the lead is still under ten minutes and the events were loaded anew.
    void aMeetingTenMinutesAheadIsRemindedOnce()
    {
        CalendarEvent e = meeting(kA, "primary-a", "m1", Timestamp::local(2026, 3, 4, 9, 20));
        e.meeting = MeetingLink{QStringLiteral("Zoom"), QUrl(QStringLiteral("https://zoom.us/j/1"))};
        e.location = QStringLiteral("Room 4");
        m_service->put(e);
        // The same meeting in the second account's calendar merges into one.
        m_service->put(meeting(kB, "primary-b", "m1", Timestamp::local(2026, 3, 4, 9, 20)));
        m_reminders->start();
        settle();
        QVERIFY(m_notified.isEmpty());  // 20 minutes ahead
        m_clock->advance(std::chrono::minutes(10));  // checks every 30 s; the one at 9:10 takes it
        QCOMPARE(m_notified.size(), 1);
        QCOMPARE(m_notified.first().id, kA + QStringLiteral("/m1"));
        QCOMPARE(m_notified.first().title, QStringLiteral("Design sync"));
        // The event has both a link and a location, and the link's name is the one shown; "Room 4"
        // does not appear.
        QCOMPARE(m_notified.first().body, QStringLiteral("In 10 minutes \u00b7 9:20 \u2013 9:50 AM\nZoom"));
        m_clock->advance(std::chrono::minutes(2));
        waitTask(m_calendar->refresh());  // new copies of every event
        m_clock->advance(std::chrono::minutes(2));
        QCOMPARE(m_notified.size(), 1);
    }

    // The key of a reminder holds the start time, as bodyShowsTheLocationWithoutALink() shows, so
    // moving m1 from 9:05 to 10:05 makes it due once more.
    void aMovedMeetingIsRemindedAgain()
    {
        m_service->put(meeting(kA, "primary-a", "m1", Timestamp::local(2026, 3, 4, 9, 5)));
        m_reminders->start();
        settle();
        // At 9:00 the meeting is five minutes ahead, already inside the ten-minute window, so it
        // is reminded at once and not skipped for being late.
        m_reminders->check();
        QCOMPARE(m_notified.size(), 1);
        m_service->events[kA + "/primary-a"] = {meeting(kA, "primary-a", "m1", Timestamp::local(2026, 3, 4, 10, 5))};
        waitTask(m_calendar->refresh());
        m_clock->advance(std::chrono::minutes(54) + std::chrono::seconds(30));
        QCOMPARE(m_notified.size(), 1);
        m_clock->advance(std::chrono::seconds(30));  // 9:55, ten minutes before the new start
        QCOMPARE(m_notified.size(), 2);
        QCOMPARE(m_notified.last().body, QStringLiteral("In 10 minutes \u00b7 10:05 \u2013 10:35 AM"));
    }

    void whatIsNotReminded_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("reminded");
        QTest::newRow("exactly ten minutes") << "ten" << true;
        QTest::newRow("starting now") << "now" << false;
        QTest::newRow("all day") << "allDay" << false;
        QTest::newRow("declined") << "declined" << false;
        QTest::newRow("only me") << "alone" << false;
        QTest::newRow("link, no attendees") << "link" << true;
    }
    // Each kind bends the same base meeting, which starts in exactly 600 seconds, in one respect.
    // The reminders are not started here; the events are loaded by hand and a single check()
    // decides.
    void whatIsNotReminded()
    {
        QFETCH(QString, kind);
        QFETCH(bool, reminded);
        const Timestamp now = m_clock->now();
        CalendarEvent e = meeting(kA, "primary-a", "m", now.addSecs(600));
        if (kind == u"now")
            e.start = now;
        if (kind == u"allDay") {
            e.allDay = true;
            e.start = Timestamp::local(2026, 3, 4);
            e.end = Timestamp::local(2026, 3, 5);
        }
        if (kind == u"declined")
            e.attendees[0].status = RsvpStatus::declined;
        if (kind == u"alone")
            e.attendees.removeLast();
        // With no attendees left, the link alone makes this a meeting. Without a link, an event
        // whose single attendee is the account itself does not count, as the "alone" kind shows.
        if (kind == u"link") {
            e.attendees.clear();
            e.meeting = MeetingLink{QStringLiteral("Google Meet"), QUrl(QStringLiteral("https://meet.google.com/x"))};
        }
        m_service->put(e);
        settle();
        m_reminders->check();
        QCOMPARE(m_notified.size(), reminded ? 1 : 0);
        // isMeeting() looks at the kind of event and not at the time: the one starting now is a
        // meeting, yet it gets no reminder because its lead is zero.
        QCOMPARE(MeetingReminders::isMeeting(e), kind == u"ten" || kind == u"now" || kind == u"link");
    }

    // Leads round to the nearest unit with halves going up: 580 s is 9.67 minutes and gives 10,
    // 569 s is 9.48 and gives 9. What rounds to zero minutes, or is past, reads "Now". In hours,
    // 89 minutes is 1.48 and gives 1, while 90 gives 2.
    void leadTexts_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("9:40") << 580 << "In 10 minutes";
        QTest::newRow("9:29") << 569 << "In 9 minutes";
        QTest::newRow("29 s") << 29 << "Now";
        QTest::newRow("30 s") << 30 << "In 1 minute";
        QTest::newRow("past") << -300 << "Now";
        QTest::newRow("89 min") << 89 * 60 << "In 1 hour";
        QTest::newRow("90 min") << 90 * 60 << "In 2 hours";
    }
    void leadTexts()
    {
        QFETCH(int, seconds);
        QFETCH(QString, text);
        const Timestamp now = Timestamp::local(2026, 3, 4, 9);
        QCOMPARE(MeetingReminders::meetingStartsIn(now.addSecs(seconds), now), text);
    }

    void bodyShowsTheLocationWithoutALink()
    {
        CalendarEvent e = meeting(kA, "primary-a", "m", Timestamp::local(2026, 3, 4, 11, 30), 60);
        e.location = QStringLiteral("Room 4");
        QCOMPARE(MeetingReminders::meetingAlertBody(e, Timestamp::local(2026, 3, 4, 11, 25)),
                 QStringLiteral("In 5 minutes \u00b7 11:30 AM \u2013 12:30 PM\nRoom 4"));
        QCOMPARE(MeetingReminders::reminderKey(e), kA + QStringLiteral("/m@2026-03-04 11:30:00.000"));
    }

    // The input is built latest first: m59 starts in 60 hours and m0 in one. The right 48, m0 to
    // m47, come out only if the alerts are put in order before the cut.
    void upcomingAlertsAreTheFirst48StillAhead()
    {
        const Timestamp now = Timestamp::local(2026, 3, 4, 9);
        QList<CalendarEventPtr> events;
        for (int i = 0; i < 60; ++i)
            events.append(std::make_shared<const CalendarEvent>(
                meeting(kA, "primary-a", QStringLiteral("m%1").arg(59 - i), now.addSecs(3600 * (60 - i)))));
        // Nine minutes ahead, its alert would have been due a minute ago, so it must be left out
        // though the meeting itself is still to come.
        events.append(std::make_shared<const CalendarEvent>(meeting(kA, "primary-a", "soon", now.addSecs(9 * 60))));
        const QList<ScheduledMeetingAlert> alerts = MeetingReminders::upcomingMeetingAlerts(events, now);
        QCOMPARE(alerts.size(), 48);
        QCOMPARE(alerts.first().eventId, QStringLiteral("m0"));
        QCOMPARE(alerts.first().fireAt, now.addSecs(3600 - 600));
        QCOMPARE(alerts.first().id, kA + "/m0@" + QString::number(now.addSecs(3600).millisSinceEpoch()));
        // The text is written for the moment of firing, ten minutes before the start, not for now,
        // when the meeting is an hour off.
        QVERIFY(alerts.first().body.startsWith(QStringLiteral("In 10 minutes \u00b7 ")));
        QCOMPARE(alerts.last().eventId, QStringLiteral("m47"));
    }

    // ---------------------------------------------------------- weather

    void weatherReadings_data()
    {
        // Degrees round to whole numbers with halves away from zero, so 18.5 gives 19, 11.5 gives
        // 12 and -0.5 gives -1. An absent unit and a lower-case c both show as °F, with the number
        // not converted.
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("description");  // empty: no reading
        QTest::addColumn<QString>("degrees");
        QTest::newRow("full") << QByteArray(R"({"ok":true,"temperature":18.4,"unit":"C","code":2,"city":"Lyon","low":11.5,"high":20})")
                              << "Partly cloudy, 18\u00b0C now, 12\u201320\u00b0 today in Lyon" << "12\u201320\u00b0";
        QTest::newRow("bare") << QByteArray(R"({"ok":true,"temperature":7,"code":61})") << "Rain, 7\u00b0F" << "7\u00b0";
        QTest::newRow("halves away from zero") << QByteArray(R"({"ok":true,"temperature":-0.5})") << "Clear, -1\u00b0F" << "-1\u00b0";
        QTest::newRow("18.5") << QByteArray(R"({"ok":true,"temperature":18.5,"unit":"c"})") << "Clear, 19\u00b0F" << "19\u00b0";
        // A low counts only together with a high; alone it is dropped, and the current temperature
        // is shown in its place. An empty city is left out like an absent one.
        QTest::newRow("low without high") << QByteArray(R"({"ok":true,"temperature":3,"low":1,"city":""})") << "Clear, 3\u00b0F" << "3\u00b0";
        QTest::newRow("code 4") << QByteArray(R"({"ok":true,"temperature":3,"code":4})") << "Cloudy, 3\u00b0F" << "3\u00b0";
        QTest::newRow("code 94") << QByteArray(R"({"ok":true,"temperature":3,"code":94.9})") << "Cloudy, 3\u00b0F" << "3\u00b0";
        QTest::newRow("code 99") << QByteArray(R"({"ok":true,"temperature":3,"code":99})") << "Thunderstorms, 3\u00b0F" << "3\u00b0";
        // A null code is taken like an absent one and gives "Clear", but a code of the wrong type
        // rejects the whole reading.
        QTest::newRow("code null") << QByteArray(R"({"ok":true,"temperature":3,"code":null})") << "Clear, 3\u00b0F" << "3\u00b0";
        QTest::newRow("code text") << QByteArray(R"({"ok":true,"temperature":3,"code":"61"})") << "" << "";
        QTest::newRow("ok missing") << QByteArray(R"({"temperature":3})") << "" << "";
        QTest::newRow("ok false") << QByteArray(R"({"ok":false,"temperature":3})") << "" << "";
        QTest::newRow("temperature text") << QByteArray(R"({"ok":true,"temperature":"3"})") << "" << "";
        QTest::newRow("huge") << QByteArray(R"({"ok":true,"temperature":1e300})") << "" << "";
        QTest::newRow("array") << QByteArray(R"([1])") << "" << "";
    }
    void weatherReadings()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, description);
        QFETCH(QString, degrees);
        const QJsonDocument doc = QJsonDocument::fromJson(json);
        const std::optional<Weather> w =
            Weather::fromJson(doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array()));
        QCOMPARE(w.has_value(), !description.isEmpty());
        if (w) {
            QCOMPARE(w->description(), description);
            QCOMPARE(w->degrees(), degrees);
            QCOMPARE(w->low.has_value(), w->high.has_value());
        }
    }

    // isDay turns false on a JSON false; the number 0 is not a boolean and leaves it true. Both
    // readings are otherwise the same, so their inequality rests on isDay alone, and equal
    // readings must hash alike.
    void weatherIsDayAndEquality()
    {
        const auto night = Weather::fromJson(QJsonDocument::fromJson(R"({"ok":true,"temperature":3,"isDay":false})").object());
        const auto day = Weather::fromJson(QJsonDocument::fromJson(R"({"ok":true,"temperature":3,"isDay":0})").object());
        QVERIFY(!night->isDay);
        QVERIFY(day->isDay);
        QVERIFY(!(*night == *day));
        Weather copy = *day;
        QVERIFY(copy == *day);
        QCOMPARE(qHash(copy), qHash(*day));
    }

    // The endpoint is resolved as a relative URL, so a last path segment without a slash is
    // replaced: /maker gives /v1/weather, while /maker/ gives /maker/v1/weather. Blanks around the
    // base are trimmed. Plain http is accepted for localhost but gives no updater for
    // api.example.com.
    void weatherBaseUrls_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("endpoint");  // empty: weather off
        QTest::newRow("https") << " https://api.example.com/ " << "https://api.example.com/v1/weather";
        QTest::newRow("path without slash") << "https://api.example.com/maker" << "https://api.example.com/v1/weather";
        QTest::newRow("path with slash") << "https://api.example.com/maker/" << "https://api.example.com/maker/v1/weather";
        QTest::newRow("localhost http") << "http://localhost:8080/" << "http://localhost:8080/v1/weather";
        QTest::newRow("plain http") << "http://api.example.com/" << "";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("relative") << "api.example.com" << "";
    }
    void weatherBaseUrls()
    {
        QFETCH(QString, base);
        QFETCH(QString, endpoint);
        auto updater = WeatherUpdater::fromUrl(base, std::make_shared<ScriptedHttpTransport>(), *m_clock);
        QCOMPARE(bool(updater), !endpoint.isEmpty());
        if (updater)
            QCOMPARE(updater->endpoint().toString(), endpoint);
    }

    // Times here count from 9:00. Each reply of the first handler is one degree warmer than the
    // last, so the temperature also tells which request it came from: 10 for the first, 13 for the
    // fourth.
    void weatherRefreshRules()
    {
        auto http = std::make_shared<ScriptedHttpTransport>(m_clock.get());
        int temperature = 10;
        http->handler = [&temperature](const HttpRequest&) -> std::optional<ScriptedReply> {
            return ScriptedReply::json(200, QStringLiteral(R"({"ok":true,"temperature":%1})").arg(temperature++).toUtf8());
        };
        auto updater = WeatherUpdater::fromUrl(QStringLiteral("https://api.example.com/"), http, *m_clock);
        QSignalSpy changed(&currentWeather(), &CurrentWeather::changed);

        updater->start();
        drainEvents();
        QCOMPARE(http->requests.size(), 1);
        QCOMPARE(http->requests.first().method, QByteArray("GET"));
        QCOMPARE(http->requests.first().url.toString(), QStringLiteral("https://api.example.com/v1/weather"));
        QVERIFY(http->requests.first().headers.isEmpty());
        QCOMPARE(currentWeather().value()->temperature, 10);

        // Unforced refreshes within 30 minutes send nothing; start again arms no second timer.
        m_clock->advance(std::chrono::minutes(29));
        waitTask(updater->refresh());
        updater->start();
        drainEvents();
        QCOMPARE(http->requests.size(), 1);
        // At 9:29 a forced refresh goes out despite the limit, and it does not put off the timer,
        // which ticks a minute later at 9:30.
        waitTask(updater->refresh(true));
        QCOMPARE(http->requests.size(), 2);
        // The forced timer ticks 1800 s after the first start.
        m_clock->advance(std::chrono::minutes(1));
        drainEvents();
        QCOMPARE(http->requests.size(), 3);
        m_clock->advance(std::chrono::minutes(30));
        drainEvents();
        QCOMPARE(http->requests.size(), 4);
        QCOMPARE(currentWeather().value()->temperature, 13);

        // A failed attempt also holds off unforced refreshes; the reading stays.
        http->handler = [](const HttpRequest&) -> std::optional<ScriptedReply> {
            return ScriptedReply::json(500, "{}");
        };
        m_clock->advance(std::chrono::minutes(29));  // 10:29
        waitTask(updater->refresh(true));
        QCOMPARE(http->requests.size(), 5);
        QCOMPARE(currentWeather().value()->temperature, 13);
        m_clock->advance(std::chrono::seconds(30));
        waitTask(updater->refresh());
        QCOMPARE(http->requests.size(), 5);

        // The same reading again tells nobody; an answer later than 10 s is dropped.
        const int before = int(changed.count());
        http->handler = [](const HttpRequest&) -> std::optional<ScriptedReply> {
            return ScriptedReply::json(200, R"({"ok":true,"temperature":13})");
        };
        waitTask(updater->refresh(true));
        QCOMPARE(int(changed.count()), before);
        http->handler = [](const HttpRequest&) -> std::optional<ScriptedReply> {
            return ScriptedReply::json(200, R"({"ok":true,"temperature":99})").after(std::chrono::seconds(11));
        };
        // Started but not awaited, because the clock has to move on while the request is in
        // flight. The reply would come after 11 s, past the 10 s limit, so its 99 degrees must not
        // show up.
        auto late = SharedResult<>::start(updater->refresh(true));
        m_clock->advance(std::chrono::seconds(11));
        waitTask(late.settled());
        QCOMPARE(http->requests.size(), 7);
        QCOMPARE(currentWeather().value()->temperature, 13);
        QCOMPARE(int(changed.count()), before);
        updater->dispose();
        m_clock->advance(std::chrono::hours(2));
        drainEvents();
        QCOMPARE(http->requests.size(), 7);
    }
};

QTEST_GUILESS_MAIN(TestMeetingReminders)
#include "tst_meeting_reminders.moc"
