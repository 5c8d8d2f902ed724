// The root state's calendar: one controller from the first installed mail
// controller on, meeting reminders sent as "notify" on the window channel,
// and a click on one opening that meeting through the screens' opener.

#include "tst_shell/shell_rig.h"

#include "calendar/calendar_controller.h"
#include "fake_calendar.h"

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
};

QTEST_MAIN(TstCalendarShell)
#include "tst_calendar_shell.moc"
