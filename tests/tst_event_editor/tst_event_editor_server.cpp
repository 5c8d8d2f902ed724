// The event editor over the real calendar client and the stateful fake
// Google server: what is typed ends up held by the server.

#include "calendar/event_editor_controls.h"
#include "widgets/mail_menu_button.h"

#include "editor_rig.h"
#include "tst_calendar_service/calendar_rig.h"

#include <QJsonArray>
#include <QLineEdit>

// Drives an editor rig through typed text and the Return key, then checks both ends of the save:
// the events the fake server holds and the events the controller shows for that day. Each test
// gets a fresh server and service from init, so events and armed faults don't carry over. Both
// tests wait for the calendar list before typing, because it arrives asynchronously. One test
// follows a successful insert, the other a refused one.
class EventEditorServerTests : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FakeCalendarRig> m_server;
    std::shared_ptr<CalendarService> m_service;

private slots:
    void init()
    {
        m_server = std::make_unique<FakeCalendarRig>();
        m_service = std::make_shared<CalendarService>(m_server->sessions, m_server->client());
    }

    void cleanup()
    {
        // The service was built from the server rig's sessions and client, so this reference is
        // dropped before the rig goes.
        m_service.reset();
        m_server.reset();
    }

    void quickAddEventIsHeldByTheServer()
    {
        const QString ada = FakeCalendarRig::me;
        EditorRig rig(m_service, {ada});
        rig.open();
        // The calendar list arrives from the server: the primary calendar is chosen.
        QTRY_VERIFY(!rig.controller->knownCalendars(ada).isEmpty());
        rig.typeInto(rig.find("event-what"), QStringLiteral("Team sync friday 3pm"));
        rig.typeInto(rig.find("event-guests"), QStringLiteral("grace@example.com"));
        // Filling in the guests comes last, so focus is put back on the event text before Return
        // is pressed.
        rig.find("event-what")->setFocus();
        rig.key(Qt::Key_Return);
        rig.waitClosed();
        QTRY_COMPARE(rig.toast(), QStringLiteral("Invitations sent"));

        const QList<QJsonObject> events = m_server->calendar().events(ada);
        QCOMPARE(events.size(), 1);
        const QJsonObject event = events.first();
        QCOMPARE(event.value("summary").toString(), QStringLiteral("Team sync"));
        const auto start = Timestamp::parseIso8601(event.value("start").toObject().value("dateTime").toString());
        const auto end = Timestamp::parseIso8601(event.value("end").toObject().value("dateTime").toString());
        QVERIFY(start && end);
        // The typed line is split: "friday 3pm" becomes 6 March 2026 at 15:00 and leaves "Team
        // sync" as the summary. With no length typed, the end is expected 30 minutes later.
        // Comparing moments lets the server write any UTC offset.
        QVERIFY(start->isAtSameMomentAs(Timestamp::local(2026, 3, 6, 15)));
        QVERIFY(end->isAtSameMomentAs(Timestamp::local(2026, 3, 6, 15, 30)));
        QStringList guests;
        for (const QJsonValue& guest : event.value("attendees").toArray())
            guests.append(guest.toObject().value("email").toString());
        QVERIFY2(guests.contains(QStringLiteral("grace@example.com")), qPrintable(guests.join(u',')));
        // The placeholder was replaced by the server's event.
        const QList<CalendarEventPtr> day = rig.controller->eventsOn(Timestamp::local(2026, 3, 6));
        QCOMPARE(day.size(), 1);
        QVERIFY(!day.first()->pending);
        QCOMPARE(day.first()->id, event.value("id").toString());
    }

    void aRefusalLeavesTheServerEmpty()
    {
        const QString ada = FakeCalendarRig::me;
        EditorRig rig(m_service, {ada});
        rig.open();
        QTRY_VERIFY(!rig.controller->knownCalendars(ada).isEmpty());
        // Armed after the calendars have loaded and before Return, so the refusal meets the
        // insert.
        m_server->server.failNext(QStringLiteral("calendar.events.insert"), FakeFault::forbidden());
        rig.typeInto(rig.find("event-what"), QStringLiteral("Dentist tomorrow at 8"));
        rig.key(Qt::Key_Return);
        rig.waitClosed();
        // Only the start of the message is compared, leaving the reason after it free to vary.
        QTRY_VERIFY(rig.toast().startsWith(QStringLiteral("Could not create: Could not create the event")));
        QVERIFY(m_server->calendar().events(ada).isEmpty());
        // 3 March is the day "tomorrow" is expected to mean here, so an empty list shows that no
        // placeholder outlives the refusal.
        QVERIFY(rig.controller->eventsOn(Timestamp::local(2026, 3, 3)).isEmpty());
    }
};

QObject* newEventEditorServerTests()
{
    // Created without a parent, so the caller must delete it.
    return new EventEditorServerTests;
}

#include "tst_event_editor_server.moc"
