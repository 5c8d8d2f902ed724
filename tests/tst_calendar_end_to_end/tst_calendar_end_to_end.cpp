// The calendar controller over the real Calendar client and the stateful
// fake Google server: loading, duplicate merging across accounts, answers
// held on the server, and a refusal that puts the state back.

#include "calendar/calendar_controller.h"
#include "storage/calendar_visibility.h"
#include "tst_calendar_service/calendar_rig.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Seeds a fake server with JSON events, loads March 2026 into a real controller and compares two
// sides: what the controller shows locally and what the server holds. Each test gets a new rig,
// clock and controller from init, so seeded events and answers do not carry over. ensureLoaded has
// to finish before march() has anything to show. Answers are started as a SharedResult, which lets
// a test look at the state after the local change and before the reply, and then wait for the
// outcome through resultOf.
const QString kAda = FakeCalendarRig::me;
const QString kGrace = FakeCalendarRig::other;

// The strings carry their own UTC offset, which has to agree with Europe/Berlin on that date:
// +01:00 holds until summer time starts on 29 March 2026.
QJsonObject timed(const QString& summary, const QString& start, const QString& end)
{
    return QJsonObject{{"summary", summary},
                       {"start", QJsonObject{{"dateTime", start}, {"timeZone", "Europe/Berlin"}}},
                       {"end", QJsonObject{{"dateTime", end}, {"timeZone", "Europe/Berlin"}}}};
}

// The entry for me carries no responseStatus; tests later read it from the server as needsAction.
// The organizer is a third person, so the account under test is a guest.
QJsonArray guests(const QString& me)
{
    return QJsonArray{QJsonObject{{"email", "alan@bletchley.example"}, {"organizer", true}, {"responseStatus", "accepted"}},
                      QJsonObject{{"email", me}}};
}

// Turns the shared handle into a task that waitTask can run. The handle is taken by value, so the
// suspended coroutine keeps its own copy.
template<typename T>
QCoro::Task<T> resultOf(SharedResult<T> result)
{
    T value = co_await result;
    co_return value;
}

// Null means the event is not in the list, which the refusal test uses to show that a declined
// event has left the views.
CalendarEventPtr byId(const QList<CalendarEventPtr>& events, const QString& id)
{
    for (const CalendarEventPtr& e : events) {
        if (e->id == id)
            return e;
    }
    return nullptr;
}

}  // namespace

class TestCalendarEndToEnd : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FakeCalendarRig> m_rig;
    QTemporaryDir m_dir;
    // The controller is built from *m_clock, so init may replace the clock only because cleanup
    // has already dropped the previous controller.
    std::unique_ptr<ManualClock> m_clock;
    std::unique_ptr<CalendarController> m_calendar;

    // Answers from the controller's present state without waiting, so it can be called while an
    // answer is still on its way.
    QList<CalendarEventPtr> march() const
    {
        return m_calendar->eventsBetween(Timestamp::local(2026, 3, 1), Timestamp::local(2026, 4, 1));
    }

private slots:
    void init()
    {
        m_rig = std::make_unique<FakeCalendarRig>();
        m_clock = std::make_unique<ManualClock>(Timestamp::local(2026, 3, 2, 9, 0));
        auto service = std::make_shared<CalendarService>(m_rig->sessions, m_rig->client());
        // The order of the accounts matters: kAda comes first, and the merge test expects her copy
        // to win.
        m_calendar = std::make_unique<CalendarController>(
            service, [] { return QStringList{kAda, kGrace}; }, std::make_shared<CalendarVisibility>(m_dir.path()),
            *m_clock);
    }

    // The controller goes before the rig, because its service was built from the rig's sessions
    // and client.
    void cleanup()
    {
        m_calendar->dispose();
        m_calendar.reset();
        m_rig.reset();
    }

    void aMonthOfTwoAccountsListsEachEventOnce()
    {
        QJsonObject shared = timed("Board review", "2026-03-10T10:00:00+01:00", "2026-03-10T11:00:00+01:00");
        // Both copies carry the same iCalUID but differ in their guests, as one meeting does in
        // two calendars.
        shared.insert("iCalUID", "board-review@bletchley.example");
        QJsonObject adaCopy = shared;
        adaCopy.insert("attendees", guests(kAda));
        QJsonObject graceCopy = shared;
        graceCopy.insert("attendees", guests(kGrace));
        const QString adaId = m_rig->calendar().addEvent(kAda, adaCopy);
        m_rig->calendar().addEvent(kGrace, graceCopy);
        m_rig->calendar().addEvent(kAda, timed("Dentist", "2026-03-11T08:00:00+01:00", "2026-03-11T09:00:00+01:00"));
        m_rig->calendar().addEvent(kGrace, timed("Lunch!", "2026-03-12T12:00:00+01:00", "2026-03-12T13:00:00+01:00"));
        // The same lunch in Ada's calendar, 15 minutes later: one event, the
        // copy of the account listed first.
        m_rig->calendar().addEvent(kAda, timed("lunch", "2026-03-12T12:15:00+01:00", "2026-03-12T13:00:00+01:00"));

        waitTask(m_calendar->ensureLoaded(Timestamp::local(2026, 3, 1), Timestamp::local(2026, 4, 1)));
        QVERIFY2(!m_calendar->lastError(), qPrintable(m_calendar->lastError().value_or(QString())));
        // Board review twice, Dentist once and lunch twice make five: the cache keeps the copies,
        // and merging happens when events are listed.
        QCOMPARE(m_calendar->cachedEventCount(), 5);
        const QList<CalendarEventPtr> events = march();
        QStringList titles;
        for (const CalendarEventPtr& e : events)
            titles.append(e->title + u'@' + e->accountEmail);
        // Also fixes the order by start, and the lower-case "lunch" shows which of the two copies
        // was kept.
        QCOMPARE(titles, (QStringList{"Board review@" + kAda, "Dentist@" + kAda, "lunch@" + kAda}));
        QCOMPARE(events.first()->id, adaId);
        QCOMPARE(m_calendar->eventsOn(Timestamp::local(2026, 3, 10)).size(), 1);
        QCOMPARE(m_calendar->eventsOn(Timestamp::local(2026, 3, 12)).size(), 1);
    }

    void answersShowAtOnceAndAreHeldOnTheServer()
    {
        QJsonObject series = timed("Guild meeting", "2026-03-03T17:00:00+01:00", "2026-03-03T18:00:00+01:00");
        // Four weekly dates, 3, 10, 17 and 24 March, all lie before the clock change, so each one
        // starts at 16:00 UTC.
        series.insert("recurrence", QJsonArray{"RRULE:FREQ=WEEKLY;COUNT=4"});
        series.insert("organizer", QJsonObject{{"email", "alan@bletchley.example"}});
        series.insert("attendees", guests(kAda));
        const QString seriesId = m_rig->calendar().addEvent(kAda, series);
        // An occurrence id is the series id plus the start in UTC: 17:00+01:00 becomes 160000Z.
        const QString first = seriesId + "_20260303T160000Z";
        const QString second = seriesId + "_20260310T160000Z";
        const QString third = seriesId + "_20260317T160000Z";

        waitTask(m_calendar->ensureLoaded(Timestamp::local(2026, 3, 1), Timestamp::local(2026, 4, 1)));
        QCOMPARE(m_calendar->invitations().size(), 1);  // the series once
        const CalendarEventPtr secondWeek = byId(march(), second);
        QVERIFY(secondWeek);

        // One occurrence: shown at once, then held on the server for that occurrence only.
        auto answer = SharedResult<bool>::start(m_calendar->respond(*secondWeek, RsvpStatus::accepted));
        QCOMPARE(m_calendar->live(*secondWeek)->myStatus(), std::optional(RsvpStatus::accepted));
        QVERIFY(waitTask(resultOf(answer)));
        QCOMPARE(m_rig->calendar().responseStatus(kAda, second, kAda), QStringLiteral("accepted"));
        QCOMPARE(m_rig->calendar().responseStatus(kAda, third, kAda), QStringLiteral("needsAction"));

        // The whole series: every occurrence reads accepted at once, and the series holds it.
        const CalendarEventPtr occurrence = byId(march(), first);
        QVERIFY(occurrence);
        auto whole = SharedResult<bool>::start(m_calendar->acceptSeries(*occurrence));
        // Checked before the result is awaited, so this is the local change and not the server's
        // reply. The third week was never answered by itself.
        QCOMPARE(byId(march(), third)->myStatus(), std::optional(RsvpStatus::accepted));
        QVERIFY(m_calendar->invitations().isEmpty());
        QVERIFY(waitTask(resultOf(whole)));
        QCOMPARE(m_rig->calendar().responseStatus(kAda, seriesId, kAda), QStringLiteral("accepted"));
        QVERIFY(!m_calendar->lastError());

        // Read back from Google: the answers stand.
        waitTask(m_calendar->refresh());
        // Loads the range again after the refresh, so that the next two checks cover one answer
        // given to an occurrence and one that came from the series.
        waitTask(m_calendar->ensureLoaded(Timestamp::local(2026, 3, 1), Timestamp::local(2026, 4, 1)));
        QCOMPARE(byId(march(), second)->myStatus(), std::optional(RsvpStatus::accepted));
        QCOMPARE(byId(march(), third)->myStatus(), std::optional(RsvpStatus::accepted));
    }

    void aRefusedAnswerPutsTheStateBack()
    {
        QJsonObject single = timed("Launch review", "2026-03-05T14:00:00+01:00", "2026-03-05T15:00:00+01:00");
        single.insert("organizer", QJsonObject{{"email", "alan@bletchley.example"}});
        single.insert("attendees", guests(kAda));
        const QString id = m_rig->calendar().addEvent(kAda, single);
        waitTask(m_calendar->ensureLoaded(Timestamp::local(2026, 3, 1), Timestamp::local(2026, 4, 1)));
        const CalendarEventPtr before = byId(march(), id);
        QVERIFY(before);

        // Set after loading and before respond, so that the patch sending the answer is the call
        // that fails.
        m_rig->server.failNext(QStringLiteral("calendar.events.patch"), FakeFault::forbidden());
        auto answer = SharedResult<bool>::start(m_calendar->respond(*before, RsvpStatus::declined));
        QVERIFY(!byId(march(), id));  // gone from the views at once
        QVERIFY(!waitTask(resultOf(answer)));
        // Compares the handles, so the event held before the answer has to be back.
        QCOMPARE(byId(march(), id), before);
        QCOMPARE(m_calendar->answerTo(*before), std::optional(RsvpStatus::needsAction));
        QCOMPARE(m_calendar->takeError(),
                 std::optional<QString>(QStringLiteral("Could not answer the invitation (403): Insufficient Permission")));
        // The refused patch left nothing behind on the server.
        QCOMPARE(m_rig->calendar().responseStatus(kAda, id, kAda), QStringLiteral("needsAction"));
    }
};

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestCalendarEndToEnd)
#include "tst_calendar_end_to_end.moc"
