// The root state's calendar: one controller from the first installed mail
// controller on, meeting reminders sent as "notify" on the window channel,
// a click on one opening that meeting through the screens' opener, and the
// weather fetched from the maker's API.

#include "tst_shell/shell_rig.h"

#include "calendar/calendar_controller.h"
#include "calendar/weather.h"
#include "fake_calendar.h"
#include "fake_maker_api.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

class TstCalendarShell : public QObject
{
    Q_OBJECT

private slots:
    void meetingIsNotifiedAndItsClickOpensIt()
    {
        const QString ann = QStringLiteral("ann@example.com");
        ShellRig rig;
        rig.addSession(ann, QStringLiteral("Ann"));
        rig.receive(ann, QStringLiteral("Hello"));
        FakeCalendar::of(*rig.server).defaultTimeZone = QStringLiteral("Europe/Berlin");
        const QString id = FakeCalendar::of(*rig.server).addEvent(
            ann, QJsonObject{{"summary", "Design sync"},
                             {"start", QJsonObject{{"dateTime", "2026-03-02T09:10:00+01:00"}}},
                             {"end", QJsonObject{{"dateTime", "2026-03-02T09:40:00+01:00"}}},
                             {"hangoutLink", "https://meet.google.com/abc-defg-hij"},
                             {"attendees", QJsonArray{QJsonObject{{"email", ann}, {"self", true}},
                                                      QJsonObject{{"email", "zoe@example.org"}}}}});
        QList<QVariantMap> notified;
        rig.channel.hostEnd()->setMethodCallHandler([&](const QString& method, const QVariant& argument) {
            if (method == QStringLiteral("notify"))
                notified.append(argument.toMap());
            return MethodCallResult::success();
        });

        rig.start();
        QTRY_VERIFY(rig.inbox());
        CalendarController* calendar = rig.state().calendar();
        QVERIFY(calendar);
        QCOMPARE(rig.inbox()->inputs().calendar, calendar);  // screens reach it through their inputs
        QTRY_VERIFY_WITH_TIMEOUT(calendar->eventsBetween(rig.clock.now(), rig.clock.now().addSecs(3600)).size() == 1,
                                 10000);
        rig.clock.advance(std::chrono::seconds(30));  // the next check sees the loaded meeting
        QTRY_COMPARE(notified.size(), 1);
        const QString notificationId = ann + u'/' + id;
        QCOMPARE(notified.first().value("id").toString(), notificationId);
        QCOMPARE(notified.first().value("title").toString(), QStringLiteral("Design sync"));
        QCOMPARE(notified.first().value("body").toString(),
                 QStringLiteral("In 10 minutes \u00b7 9:10 \u2013 9:40 AM\nGoogle Meet"));
        QCOMPARE(notified.first().value("joinUrl").toString(), QStringLiteral("https://meet.google.com/abc-defg-hij"));
        rig.clock.advance(std::chrono::seconds(60));
        drainEvents();
        QCOMPARE(notified.size(), 1);
        QCOMPARE(rig.state().calendar(), calendar);

        QStringList opened;
        rig.state().setEventDetailsOpener([&opened](CalendarEvent event) -> QCoro::Task<> {
            opened.append(event.id);
            return []() -> QCoro::Task<> { co_return; }();
        });
        auto unknown = rig.channel.hostEnd()->invokeMethod(QStringLiteral("notificationClicked"), QStringLiteral("nobody/x"));
        QVERIFY(waitTask(std::move(unknown)).isSuccess());
        QVERIFY(opened.isEmpty());
        auto click = rig.channel.hostEnd()->invokeMethod(QStringLiteral("notificationClicked"), notificationId);
        QVERIFY(waitTask(std::move(click)).isSuccess());
        QCOMPARE(opened, QStringList{id});
    }

    void calendarRefreshesEveryFiveMinutesAndOnResume()
    {
        const QString ann = QStringLiteral("ann@example.com");
        ShellRig rig;
        rig.addSession(ann, QStringLiteral("Ann"));
        rig.receive(ann, QStringLiteral("Hello"));
        rig.start();
        QTRY_VERIFY(rig.inbox());
        CalendarController* calendar = rig.state().calendar();
        QVERIFY(calendar);
        const QString route = QStringLiteral("calendar.events.list");
        // The invitations load once at the start, then the reminders' check loads its month.
        QTRY_VERIFY(rig.server->requestCount(route) >= 2);
        QTRY_VERIFY(!calendar->loading());
        drainEvents();
        int before = rig.server->requestCount(route);

        rig.clock.advance(std::chrono::seconds(300));
        QTRY_VERIFY(rig.server->requestCount(route) > before);
        QTRY_VERIFY(!calendar->loading());
        drainEvents();
        before = rig.server->requestCount(route);

        rig.lifecycle->set(AppLifecycleState::inactive);
        rig.lifecycle->set(AppLifecycleState::resumed);
        QTRY_VERIFY(rig.server->requestCount(route) > before);
        QVERIFY(!calendar->lastError());
    }

    // Google answers again: the calendar that failed loads with the next mail
    // sync that works, not only at its five-minute timer.
    void failedCalendarLoadsAgainOnceMailSyncs()
    {
        const QString ann = QStringLiteral("ann@example.com");
        ShellRig rig;
        rig.addSession(ann, QStringLiteral("Ann"));
        rig.receive(ann, QStringLiteral("Hello"));
        const QString route = QStringLiteral("calendar.events.list");
        // An answer that cannot be read fails the load at once (a 5xx would be tried again first).
        rig.server->failNext(route, FakeFault::truncatedBody(), -1);
        rig.start();
        QTRY_VERIFY(rig.inbox());
        CalendarController* calendar = rig.state().calendar();
        QVERIFY(calendar);
        QTRY_VERIFY(calendar->anyMonthFailed() && !calendar->loading());
        drainEvents();
        const int before = rig.server->requestCount(route);

        rig.server->clearFaults(route);
        waitTask(rig.state().syncActiveAccountInBackground());
        QTRY_VERIFY(rig.server->requestCount(route) > before);
        QTRY_VERIFY(!calendar->anyMonthFailed() && !calendar->loading());
        QVERIFY(!calendar->lastError());
    }

    void weatherFollowsReadyStatesTimerAndResume()
    {
        using namespace std::chrono_literals;
        const QString ann = QStringLiteral("ann@example.com");
        const QString bob = QStringLiteral("bob@example.com");
        const QString route = QStringLiteral("maker.weather");
        ShellRig rig;
        FakeMakerApi& maker = FakeMakerApi::of(*rig.server);
        useMakerApi(localhostBase(maker));
        FakeMakerApi::WeatherReading rain;
        rain.temperature = 18.5;
        rain.code = 61;
        rain.city = QStringLiteral("Porto");
        rain.low = 11;
        rain.high = 19.5;
        maker.setWeather(rain);
        rig.addSession(ann, QStringLiteral("Ann"));
        rig.receive(ann, QStringLiteral("Hello"));
        rig.server->addAccount(bob, QStringLiteral("Bob"));

        // The first ready state fetches at once.
        rig.start();
        QTRY_VERIFY(rig.inbox());
        QTRY_COMPARE(shownWeather(), QStringLiteral("Rain, 19\u00b0C now, 11\u201320\u00b0 today in Porto"));
        QCOMPARE(rig.server->requestCount(route), 1);
        const FakeRequest sent = rig.server->requestsTo(route).first().request;
        QCOMPARE(sent.method, QByteArray("GET"));
        QCOMPARE(sent.url.path(), QStringLiteral("/maker/v1/weather"));
        QVERIFY(!sent.url.hasQuery());
        QVERIFY(sent.header("authorization").isEmpty());

        // Signing in a second account is a second ready state: under 30 minutes, nothing is fetched.
        rig.server->oauth().consent.email = bob;
        waitTask(rig.state().connectAccount(), 20s);
        QCOMPARE(rig.state().phase(), AppPhase::ready);
        QCOMPARE(rig.state().controller()->accounts().size(), 2);
        drainEvents();
        QCOMPARE(rig.server->requestCount(route), 1);

        // Every 1800 s a forced fetch, from one timer although started twice.
        FakeMakerApi::WeatherReading cloud;
        cloud.temperature = 7.2;
        cloud.unit = QStringLiteral("F");
        cloud.code = 3;
        cloud.low = 2;  // without "high" no range is kept
        maker.setWeather(cloud);
        rig.clock.advance(1800s);
        QTRY_COMPARE(shownWeather(), QStringLiteral("Cloudy, 7\u00b0F"));
        drainEvents();
        QCOMPARE(rig.server->requestCount(route), 2);

        // A refused fetch keeps the last reading and holds off the resume refresh.
        maker.setWeather(rain);
        rig.server->failNext(route, FakeFault::serverError(503));
        rig.clock.advance(1800s);
        QTRY_COMPARE(rig.server->requestCount(route), 3);
        QTRY_COMPARE(rig.server->requestsTo(route).last().status, 503);
        drainEvents();
        QCOMPARE(shownWeather(), QStringLiteral("Cloudy, 7\u00b0F"));
        rig.lifecycle->set(AppLifecycleState::inactive);
        rig.lifecycle->set(AppLifecycleState::resumed);
        drainEvents();
        QCOMPARE(rig.server->requestCount(route), 3);

        // Once 30 minutes have passed since the last attempt, resuming fetches without the timer.
        rig.clock.setNow(rig.clock.now().addSecs(1800));
        rig.lifecycle->set(AppLifecycleState::inactive);
        rig.lifecycle->set(AppLifecycleState::resumed);
        QTRY_COMPARE(shownWeather(), QStringLiteral("Rain, 19\u00b0C now, 11\u201320\u00b0 today in Porto"));
        QCOMPARE(rig.server->requestCount(route), 4);

        // The timer's fetch is forced: it goes out a second after that one.
        maker.setWeather(cloud);
        rig.clock.advance(1s);
        QTRY_COMPARE(shownWeather(), QStringLiteral("Cloudy, 7\u00b0F"));
        drainEvents();
        QCOMPARE(rig.server->requestCount(route), 5);
    }

    void weatherStaysOffWithoutUsableMakerApi_data()
    {
        QTest::addColumn<bool>("configured");  // the fake's address, which is plain http off "localhost"
        QTest::newRow("no maker API") << false;
        QTest::newRow("plain http on 127.0.0.1") << true;
    }

    void weatherStaysOffWithoutUsableMakerApi()
    {
        using namespace std::chrono_literals;
        QFETCH(bool, configured);
        const QString ann = QStringLiteral("ann@example.com");
        ShellRig rig;
        if (configured)
            useMakerApi(FakeMakerApi::of(*rig.server).baseUrl());
        rig.addSession(ann, QStringLiteral("Ann"));
        rig.receive(ann, QStringLiteral("Hello"));
        rig.start();
        QTRY_VERIFY(rig.inbox());
        drainEvents();
        rig.clock.advance(1800s);
        rig.lifecycle->set(AppLifecycleState::inactive);
        rig.lifecycle->set(AppLifecycleState::resumed);
        QTRY_COMPARE(rig.http->inFlight, 0);
        QCOMPARE(rig.server->requestCount(QStringLiteral("maker.weather")), 0);
    }

private:
    // Plain http is accepted for the maker's API only on "localhost".
    static QUrl localhostBase(const FakeMakerApi& maker)
    {
        QUrl url = maker.baseUrl();
        url.setHost(QStringLiteral("localhost"));
        return url;
    }

    static void useMakerApi(const QUrl& base)
    {
        BuildSettings build = BuildSettings::current();
        build.apiBaseUrl = base.toString();
        BuildSettings::setCurrent(build);
    }

    static QString shownWeather()
    {
        const std::optional<Weather>& weather = currentWeather().value();
        return weather ? weather->description() : QString();
    }
};

QTEST_MAIN(TstCalendarShell)
#include "tst_calendar_shell.moc"
