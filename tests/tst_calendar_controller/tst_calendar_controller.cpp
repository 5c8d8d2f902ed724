/*
 * Runs a CalendarController against a scripted calendar service, a clock moved by hand and a
 * visibility store in a temporary directory, and checks its view state, month loading, duplicate
 * handling, queries and changes. A typical test puts events into the service, awaits ensureLoaded
 * and then reads the cache through eventsOn or eventsBetween. To look at the state halfway through
 * an operation, a test sets a latch on the service, starts the coroutine through SharedResult,
 * checks, releases the latch and only then awaits the result. The controller is built anew for
 * each test and data row, while the directory is shared by them.
 */
#include "calendar/calendar_controller.h"
#include "calendar/duplicates.h"
#include "manual_clock.h"
#include "scripted_calendar_service.h"
#include "storage/calendar_visibility.h"
#include "test_async.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kA = QStringLiteral("ann@example.com");
const QString kB = QStringLiteral("bob@example.com");

// The address is kA whatever the test is about, so an event of another account has to replace it,
// as invite() does.
CalendarAttendee me(RsvpStatus status, bool organizer = false)
{
    CalendarAttendee a;
    a.email = kA;
    a.self = true;
    a.status = status;
    a.organizer = organizer;
    return a;
}

CalendarAttendee guest(const QString& email)
{
    CalendarAttendee a;
    a.email = email;
    return a;
}

// Sets no iCalUID, attendees or meeting, and the title is the same unless given. Two such events
// in different calendars that start within 15 minutes of each other therefore count as duplicates,
// so tests that expect both must space their starts.
CalendarEvent makeEvent(const QString& account, const QString& calendar, const QString& id, Timestamp start,
                    Timestamp end, const QString& title = QStringLiteral("Planning"))
{
    CalendarEvent e;
    e.id = id;
    e.accountEmail = account;
    e.calendarId = calendar;
    e.title = title;
    e.start = start;
    e.end = end;
    return e;
}

// Builds a one-hour event still waiting for the account's answer. The organizer comes first and
// the account itself second, which tests rely on when they change attendees[1].
CalendarEvent invite(const QString& account, const QString& calendar, const QString& id, Timestamp start,
                     std::optional<QString> series = std::nullopt)
{
    CalendarEvent e = makeEvent(account, calendar, id, start, start.addSecs(3600));
    CalendarAttendee self = me(RsvpStatus::needsAction);
    self.email = account;
    e.attendees = {guest(QStringLiteral("org@example.org")), self};
    e.recurringEventId = series;
    e.iCalUID = (series ? *series : id) + QStringLiteral("@google.com");
    return e;
}

// Wraps a shared result in a task so that waitTask can return its value; settled() serves where
// only the end of the operation matters. The parameter is taken by value so that the coroutine
// frame holds its own handle while suspended.
template<typename T>
QCoro::Task<T> resultOf(SharedResult<T> result)
{
    T value = co_await result;
    co_return value;
}

// Keeps the order of the list, so comparing the result checks sorting as well as content.
QStringList ids(const QList<CalendarEventPtr>& list)
{
    QStringList out;
    for (const CalendarEventPtr& e : list)
        out.append(e->accountEmail + u'/' + e->calendarId + u'/' + e->id);
    return out;
}

}  // namespace

// Qt Test pairs a test with the function of the same name ending in _data, and runs init and
// cleanup around every data row, so rows cannot see each other's controller or service.
class TestCalendarController : public QObject
{
    Q_OBJECT

private:
    // Created once with the test object, so a test that stores visibility settings should leave
    // them as it found them.
    QTemporaryDir m_dir;
    // Declared before m_calendar, which is given a reference to the clock, so the members are
    // destroyed in the right order: the controller first.
    std::unique_ptr<ManualClock> m_clock;
    std::shared_ptr<ScriptedCalendarService> m_service;
    std::shared_ptr<CalendarVisibility> m_visibility;
    // The controller reads this list through a callback, so a test adds or removes accounts by
    // assigning here, without building a new controller. The order counts too: it decides between
    // equally ranked duplicates.
    QStringList m_accounts;
    std::unique_ptr<CalendarController> m_calendar;

    void makeController()
    {
        m_calendar = std::make_unique<CalendarController>(
            m_service, [this] { return m_accounts; }, m_visibility, *m_clock);
    }

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_clock = std::make_unique<ManualClock>(Timestamp::local(2026, 3, 4, 9, 0));  // a Wednesday
        m_service = std::make_shared<ScriptedCalendarService>();
        m_visibility = std::make_shared<CalendarVisibility>(m_dir.path());
        m_accounts = {kA, kB};
        // Two calendars for the first account and one for the second: loading one month takes
        // three listEvents calls and two listCalendars calls. The call counts in the tests rest on
        // this set.
        m_service->add(ScriptedCalendarService::calendar(kA, QStringLiteral("primary-a"), true));
        m_service->add(ScriptedCalendarService::calendar(kA, QStringLiteral("team"), false, true));
        m_service->add(ScriptedCalendarService::calendar(kB, QStringLiteral("primary-b"), true));
        makeController();
    }

    void cleanup()
    {
        // The controller is null if init returned early at its QVERIFY. Disposing comes before
        // draining, so that work already posted runs while the object still exists but can no
        // longer change it.
        if (m_calendar)
            m_calendar->dispose();
        drainEvents();
        // Must go before the next init replaces the clock that the controller refers to. The
        // second drain runs what destruction itself may have posted.
        m_calendar.reset();
        drainEvents();
    }

    // ---------------------------------------------------------- view state

    void weekStartIsTheSundayOnOrBefore_data()
    {
        QTest::addColumn<Timestamp>("day");
        QTest::addColumn<Timestamp>("expected");
        QTest::newRow("sunday") << Timestamp::local(2026, 3, 1, 15) << Timestamp::local(2026, 3, 1);
        // The last minute of the week still belongs to the Sunday six days earlier, and the result
        // is that day's midnight, not a time on it.
        QTest::newRow("saturday") << Timestamp::local(2026, 3, 7, 23, 59) << Timestamp::local(2026, 3, 1);
        // 31 March 2026 is a Tuesday. Where clocks go forward on 29 March, the two days back to
        // Sunday's midnight last only 47 hours, so taking off 48 hours would land on Saturday at
        // 23:00.
        QTest::newRow("across DST") << Timestamp::local(2026, 3, 31, 8) << Timestamp::local(2026, 3, 29);
    }
    void weekStartIsTheSundayOnOrBefore()
    {
        QFETCH(Timestamp, day);
        QFETCH(Timestamp, expected);
        QCOMPARE(CalendarController::weekStart(day), expected);
    }

    void monthKeys()
    {
        // The month has no leading zero, so keys do not sort as text: "2026-12" comes before
        // "2026-3". Late evening on the 31st still belongs to March because the local date counts.
        QCOMPARE(CalendarController::monthKey(Timestamp::local(2026, 3, 31, 23)), QStringLiteral("2026-3"));
        QCOMPARE(CalendarController::monthKey(Timestamp::local(2026, 12, 1)), QStringLiteral("2026-12"));
    }

    // Month steps keep the day of the month where they can and otherwise take the last day of the
    // target month: 31 January plus one month gives 28 February, or 29 in 2028. Week and three-day
    // steps are plain multiples: -2 weeks is 14 days back, 2 steps of three days are 6 days on.
    void stepMovesByThePeriodOfTheView_data()
    {
        QTest::addColumn<int>("view");
        QTest::addColumn<Timestamp>("from");
        QTest::addColumn<int>("n");
        QTest::addColumn<Timestamp>("expected");
        const int month = int(CalendarView::month);
        QTest::newRow("jan 31 + 1 month") << month << Timestamp::local(2026, 1, 31) << 1 << Timestamp::local(2026, 2, 28);
        QTest::newRow("leap year") << month << Timestamp::local(2028, 1, 31) << 1 << Timestamp::local(2028, 2, 29);
        QTest::newRow("mar 31 - 1 month") << month << Timestamp::local(2026, 3, 31) << -1 << Timestamp::local(2026, 2, 28);
        QTest::newRow("week -2") << int(CalendarView::week) << Timestamp::local(2026, 3, 4) << -2 << Timestamp::local(2026, 2, 18);
        QTest::newRow("3 days") << int(CalendarView::threeDays) << Timestamp::local(2026, 3, 4) << 2 << Timestamp::local(2026, 3, 10);
    }
    void stepMovesByThePeriodOfTheView()
    {
        QFETCH(int, view);
        QFETCH(Timestamp, from);
        QFETCH(int, n);
        QFETCH(Timestamp, expected);
        // Setting the view that is already active is taken as a jump to today, so it is called
        // only for a real change. goTo follows and fixes the day from which the step is counted.
        if (CalendarView(view) != m_calendar->view())
            m_calendar->setView(CalendarView(view));
        m_calendar->goTo(from);
        m_calendar->step(n);
        QCOMPARE(m_calendar->focusedDay(), expected);
    }

    void monthRangeIsSixWeeksFromASunday()
    {
        m_calendar->setView(CalendarView::month);
        m_calendar->goTo(Timestamp::local(2026, 2, 10));  // February 2026 begins on a Sunday
        auto [from, to] = m_calendar->visibleRange();
        QCOMPARE(from, Timestamp::local(2026, 2, 1));
        // The end is exclusive: 42 days from 1 February reach 15 March, 28 of them in February and
        // 14 in March.
        QCOMPARE(to, Timestamp::local(2026, 3, 15));
        m_calendar->goTo(Timestamp::local(2026, 3, 20));
        std::tie(from, to) = m_calendar->visibleRange();
        QCOMPARE(from, Timestamp::local(2026, 3, 1));
        // Weekdays count from Monday as 1, so Sunday is 7 and not 0.
        QCOMPARE(from.weekday(), 7);
    }

    void setViewWithTheCurrentViewGoesToToday()
    {
        m_calendar->goTo(Timestamp::local(2026, 5, 1));
        // The view is already the week here, so the call changes no view and moves the focus from
        // 1 May to midnight of the clock's day, 4 March.
        m_calendar->setView(CalendarView::week);
        QCOMPARE(m_calendar->focusedDay(), Timestamp::local(2026, 3, 4));
        m_calendar->preferView();
        QCOMPARE(m_calendar->view(), CalendarView::week);
    }

    void todayPanelSwitches()
    {
        // Loads the stored switches first, so that the panel starts on and its events off. The
        // test ends with the same two values, which keeps the shared directory neutral for other
        // tests.
        waitTask(m_visibility->load());
        QVERIFY(m_calendar->showsTodayPanel());
        QVERIFY(!m_calendar->showsTodayEvents());
        m_calendar->setShowsTodayEvents(true);
        QVERIFY(m_calendar->showsTodayEvents());
        m_calendar->toggleTodayPanel();
        // Switching the panel off takes the events with it, although only the panel was toggled.
        QVERIFY(!m_calendar->showsTodayPanel());
        QVERIFY(!m_calendar->showsTodayEvents());
        m_calendar->toggleTodayPanel();
        QVERIFY(!m_calendar->showsTodayEvents());  // turning the panel off stored today events off
    }

    // ---------------------------------------------------------- loading

    void ensureLoadedTakesTheMonthsTouched_data()
    {
        // The range is half open. 20 December to 10 January touches two months, while a range
        // ending at midnight on 1 February touches no part of February and loads January alone.
        QTest::addColumn<Timestamp>("from");
        QTest::addColumn<Timestamp>("to");
        QTest::addColumn<QStringList>("months");
        QTest::newRow("across the year") << Timestamp::local(2026, 12, 20) << Timestamp::local(2027, 1, 10)
                                         << QStringList{"2026-12", "2027-1"};
        QTest::newRow("ends at a month's midnight") << Timestamp::local(2027, 1, 10) << Timestamp::local(2027, 2, 1)
                                                    << QStringList{"2027-1"};
    }
    void ensureLoadedTakesTheMonthsTouched()
    {
        QFETCH(Timestamp, from);
        QFETCH(Timestamp, to);
        QFETCH(QStringList, months);
        waitTask(m_calendar->ensureLoaded(from, to));
        // Also asks for the months on either side, so that loading too much fails as surely as
        // loading too little.
        for (const char* key : {"2026-11", "2026-12", "2027-1", "2027-2"})
            QCOMPARE(m_calendar->isMonthLoaded(key), months.contains(key));
        // One call for each of the three calendars in each month: 6 for the range across the year,
        // 3 for January alone.
        QCOMPARE(m_service->listEventsCalls, 3 * int(months.size()));
        QCOMPARE(m_service->listCalendarsCalls, 2);  // the lists are cached
    }

    // Two different ranges inside March need the same month, so the second call has to join the
    // load already running instead of starting another.
    void overlappingLoadsFetchOnce()
    {
        // Holds the service's replies back, so that the first load is certainly unfinished when
        // the second begins.
        m_service->latch = std::make_shared<CalendarLatch>();
        QSignalSpy changed(m_calendar.get(), &CalendarController::changed);
        auto first = SharedResult<>::start(m_calendar->ensureLoaded(Timestamp::local(2026, 3, 2), Timestamp::local(2026, 3, 3)));
        auto second = SharedResult<>::start(m_calendar->ensureLoaded(Timestamp::local(2026, 3, 9), Timestamp::local(2026, 3, 10)));
        // No event loop has run yet: a started coroutine runs at once up to its first suspension,
        // and by then the controller already counts as loading.
        QVERIFY(m_calendar->loading());
        drainEvents();
        QCOMPARE(changed.count(), 1);  // the posted notification of the month start
        m_service->latch->release();
        waitTask(first.settled());
        waitTask(second.settled());
        // One call per calendar, although two loads were asked for and both have finished.
        QCOMPARE(m_service->listEventsCalls, 3);
        QVERIFY(!m_calendar->loading());
        QVERIFY(m_calendar->isMonthLoaded(QStringLiteral("2026-3")));
    }

    void monthLoadMergesEventsOfShownCalendars()
    {
        m_service->calendars[kA].append(
            ScriptedCalendarService::calendar(kA, QStringLiteral("hidden"), false, false, false));
        m_service->put(makeEvent(kA, "primary-a", "a1", Timestamp::local(2026, 3, 4, 10), Timestamp::local(2026, 3, 4, 11)));
        m_service->put(makeEvent(kB, "primary-b", "b1", Timestamp::local(2026, 3, 4, 12), Timestamp::local(2026, 3, 4, 13)));
        // Starts together with b1 and has the same title, but its calendar is not shown, so it
        // must not be fetched at all, let alone compared as a duplicate.
        m_service->put(makeEvent(kA, "hidden", "h1", Timestamp::local(2026, 3, 4, 12), Timestamp::local(2026, 3, 4, 13)));
        // Lies in a shown calendar but in June, outside the one month that a range in March loads.
        m_service->put(makeEvent(kA, "team", "far", Timestamp::local(2026, 6, 4, 12), Timestamp::local(2026, 6, 4, 13)));
        waitTask(m_calendar->ensureLoaded(Timestamp::local(2026, 3, 4), Timestamp::local(2026, 3, 5)));
        QCOMPARE(ids(m_calendar->eventsBetween(Timestamp::local(2026, 3, 4), Timestamp::local(2026, 3, 5))),
                 (QStringList{kA + "/primary-a/a1", kB + "/primary-b/b1"}));
        // Counts the cache itself, proving that the hidden event and the June event were never
        // stored rather than merely filtered out by the query.
        QCOMPARE(m_calendar->cachedEventCount(), 2);
        QVERIFY(!m_calendar->lastError());
    }

    void failingSecondAccountKeepsTheFirstAndRetries()
    {
        m_service->put(makeEvent(kA, "primary-a", "a1", Timestamp::local(2026, 3, 4, 10), Timestamp::local(2026, 3, 4, 11)));
        m_service->put(makeEvent(kB, "primary-b", "b1", Timestamp::local(2026, 3, 4, 12), Timestamp::local(2026, 3, 4, 13)));
        // The service is told to fail by account and calendar together, in the form
        // "account/calendar".
        m_service->failingCalendars.insert(kB + "/primary-b");
        waitTask(m_calendar->ensureLoaded(Timestamp::local(2026, 3, 4), Timestamp::local(2026, 3, 5)));
        // A month counts as loaded only when every calendar has answered. Events that did arrive
        // are shown all the same, and since the month stays unloaded the next ensureLoaded fetches
        // it again.
        QVERIFY(!m_calendar->isMonthLoaded(QStringLiteral("2026-3")));
        QCOMPARE(m_calendar->lastError(), std::optional<QString>(QStringLiteral("Could not load events (403)")));
        QCOMPARE(ids(m_calendar->eventsBetween(Timestamp::local(2026, 3, 4), Timestamp::local(2026, 3, 5))),
                 QStringList{kA + "/primary-a/a1"});
        m_service->failingCalendars.clear();
        waitTask(m_calendar->ensureLoaded(Timestamp::local(2026, 3, 4), Timestamp::local(2026, 3, 5)));
        QVERIFY(m_calendar->isMonthLoaded(QStringLiteral("2026-3")));
        // A successful load clears the error of the earlier one.
        QVERIFY(!m_calendar->lastError());
        QCOMPARE(m_calendar->eventsBetween(Timestamp::local(2026, 3, 4), Timestamp::local(2026, 3, 5)).size(), 2);
    }

    // Covers two rules of refresh: fetched data replaces what was cached for the visible period,
    // and an answer given while the fetch is under way wins over the older status that the fetch
    // brings.
    void refreshDropsEventsGoneInGoogleAndKeepsLocalAnswers()
    {
        m_service->put(makeEvent(kA, "primary-a", "gone", Timestamp::local(2026, 3, 4, 10), Timestamp::local(2026, 3, 4, 11)));
        m_service->put(invite(kA, "primary-a", "inv", Timestamp::local(2026, 3, 5, 10)));
        m_service->put(makeEvent(kA, "team", "april", Timestamp::local(2026, 4, 20, 10), Timestamp::local(2026, 4, 20, 11)));
        waitTask(m_calendar->ensureLoaded(Timestamp::local(2026, 3, 1), Timestamp::local(2026, 3, 8)));
        waitTask(m_calendar->ensureLoaded(Timestamp::local(2026, 4, 20), Timestamp::local(2026, 4, 21)));
        m_service->removeEvent(kA + "/primary-a", "gone");
        m_service->removeEvent(kA + "/team", "april");

        m_service->latch = std::make_shared<CalendarLatch>();
        auto refresh = SharedResult<>::start(m_calendar->refresh());
        // A separate object with the same account, calendar and id. The controller has to find its
        // cached copy by these fields, not by pointer.
        const CalendarEvent inv = invite(kA, "primary-a", "inv", Timestamp::local(2026, 3, 5, 10));
        auto answer = SharedResult<bool>::start(m_calendar->respond(inv, RsvpStatus::accepted));
        // Until here both the refresh and the answer are under way, so the fetched list, with its
        // unanswered invitation, arrives after the answer was applied locally.
        m_service->latch->release();
        waitTask(refresh.settled());
        QVERIFY(waitTask(resultOf(answer)));
        const auto week = m_calendar->eventsBetween(Timestamp::local(2026, 3, 1), Timestamp::local(2026, 3, 8));
        QCOMPARE(ids(week), QStringList{kA + "/primary-a/inv"});
        QCOMPARE(week.first()->myStatus(), std::optional<RsvpStatus>(RsvpStatus::accepted));
        // April was not on screen: fetched again only when asked for.
        QCOMPARE(m_calendar->eventsBetween(Timestamp::local(2026, 4, 20), Timestamp::local(2026, 4, 21)).size(), 1);
        QVERIFY(!m_calendar->isMonthLoaded(QStringLiteral("2026-4")));
    }

    // A disposed controller must ignore results that arrive late: it neither stores events nor
    // emits changed.
    void loadFinishingAfterDisposeChangesNothing()
    {
        m_service->put(makeEvent(kA, "primary-a", "a1", Timestamp::local(2026, 3, 4, 10), Timestamp::local(2026, 3, 4, 11)));
        m_service->latch = std::make_shared<CalendarLatch>();
        auto load = SharedResult<>::start(m_calendar->ensureLoaded(Timestamp::local(2026, 3, 4), Timestamp::local(2026, 3, 5)));
        // Attached after the load began but before any events are processed. The notification
        // posted at the start of the load is thus still waiting, and dispose has to suppress that
        // one as well as the one at the end.
        QSignalSpy changed(m_calendar.get(), &CalendarController::changed);
        m_calendar->dispose();
        m_service->latch->release();
        waitTask(load.settled());
        drainEvents();
        QCOMPARE(changed.count(), 0);
        QCOMPARE(m_calendar->cachedEventCount(), 0);
    }

    // ---------------------------------------------------------- visibility

    void hidingACalendarDropsItsEventsAndShowingRefillsIt()
    {
        m_service->put(makeEvent(kA, "team", "t1", Timestamp::local(2026, 3, 4, 10), Timestamp::local(2026, 3, 4, 11)));
        const MailCalendar team = ScriptedCalendarService::calendar(kA, "team");
        waitTask(m_visibility->load());
        // Before any month is loaded, switching on only stores the flag.
        waitTask(m_calendar->setShown(team, false));
        waitTask(m_calendar->setShown(team, true));
        QCOMPARE(m_service->listEventsCalls, 0);

        waitTask(m_calendar->ensureLoaded(Timestamp::local(2026, 3, 4), Timestamp::local(2026, 3, 5)));
        QCOMPARE(m_calendar->cachedEventCount(), 1);
        waitTask(m_calendar->setShown(team, false));
        QVERIFY(!m_calendar->isShown(team));
        QCOMPARE(m_calendar->cachedEventCount(), 0);
        // Showing the calendar again should fetch just this calendar for the one loaded month,
        // hence one call more and not three.
        const int calls = m_service->listEventsCalls;
        waitTask(m_calendar->setShown(team, true));
        QCOMPARE(m_service->listEventsCalls, calls + 1);
        QCOMPARE(ids(m_calendar->eventsOn(Timestamp::local(2026, 3, 4))), QStringList{kA + "/team/t1"});
    }

    // Accounts are filtered when the cache is read, not when it is filled, so removing one takes
    // effect without a reload.
    void eventsOfRemovedAccountsStayCachedButAreNotListed()
    {
        m_service->put(makeEvent(kB, "primary-b", "b1", Timestamp::local(2026, 3, 4, 12), Timestamp::local(2026, 3, 4, 13)));
        waitTask(m_calendar->ensureLoaded(Timestamp::local(2026, 3, 4), Timestamp::local(2026, 3, 5)));
        QCOMPARE(m_calendar->eventsOn(Timestamp::local(2026, 3, 4)).size(), 1);
        // eventsOn has already answered for this day, so the next call must notice the changed
        // accounts by itself and not return the earlier list.
        m_accounts = {kA};
        QCOMPARE(m_calendar->cachedEventCount(), 1);
        QVERIFY(m_calendar->eventsOn(Timestamp::local(2026, 3, 4)).isEmpty());
        QVERIFY(m_calendar->eventsBetween(Timestamp::local(2026, 3, 4), Timestamp::local(2026, 3, 5)).isEmpty());
    }

    // ---------------------------------------------------------- duplicates

    void sameEventRule_data()
    {
        QTest::addColumn<CalendarEvent>("a");
        QTest::addColumn<CalendarEvent>("b");
        QTest::addColumn<bool>("same");
        const Timestamp nine = Timestamp::local(2026, 3, 4, 9);
        // Takes the event by value, so each row changes its own copy and the shared a and b stay
        // as they are.
        auto with = [](CalendarEvent e, const QString& title, const QString& uid = {}) {
            e.title = title;
            e.iCalUID = uid;
            return e;
        };
        const CalendarEvent a = makeEvent(kA, "primary-a", "1", nine, nine.addSecs(3600));
        const CalendarEvent b = makeEvent(kB, "primary-b", "2", nine, nine.addSecs(3600));
        const CalendarEvent sameCal = makeEvent(kA, "primary-a", "2", nine, nine.addSecs(3600));
        // The titles differ on purpose, so that only the UID and the start can make the two the
        // same.
        QTest::newRow("same uid and start") << with(a, "x", "u@g") << with(b, "y", "u@g") << true;
        // A minute's difference is enough to break the UID match, and since the titles differ too,
        // the title rule cannot step in.
        QTest::newRow("same uid, other start")
            << with(a, "x", "u@g") << with(makeEvent(kB, "primary-b", "2", nine.addSecs(60), nine.addSecs(3600)), "y", "u@g")
            << false;
        // Title and start are equal here, but two entries in one calendar are always taken as
        // separate events.
        QTest::newRow("same calendar never") << with(a, "Lunch") << with(sameCal, "Lunch") << false;
        // 09:00 and 20:00 are far beyond the 15 minutes allowed for titles, so the match rests on
        // the flight number and the common day. The ends differ as well and do not prevent it.
        QTest::newRow("flight same day")
            << with(a, "Flight BA 117") << with(makeEvent(kB, "primary-b", "2", nine.addSecs(11 * 3600), nine), "\u2708 BA117")
            << true;
        // The leading zero is dropped, so both titles name BA117 and only the different day keeps
        // them apart.
        QTest::newRow("flight 24 h apart")
            << with(a, "Flight BA 117") << with(makeEvent(kB, "primary-b", "2", nine.addSecs(24 * 3600), nine), "\u2708 BA0117")
            << false;
        // Case and punctuation are ignored in titles. The limit is inclusive: 900 seconds apart
        // still match, 960 do not.
        QTest::newRow("titles 15 min apart")
            << with(a, "Lunch!") << with(makeEvent(kB, "team", "2", nine.addSecs(900), nine), "lunch") << true;
        QTest::newRow("titles 16 min apart")
            << with(a, "Lunch!") << with(makeEvent(kB, "team", "2", nine.addSecs(960), nine), "lunch") << false;
        CalendarEvent allDay = with(b, "Lunch");
        // Start and title equal those of the timed event, so the all-day flag alone decides this
        // row.
        allDay.allDay = true;
        QTest::newRow("all-day and timed") << with(a, "Lunch") << allDay << false;
        // Nothing is left of either title once punctuation is ignored, and two such titles count
        // as equal.
        QTest::newRow("punctuation only") << with(a, "!!!") << with(b, "...") << true;
    }
    void sameEventRule()
    {
        QFETCH(CalendarEvent, a);
        QFETCH(CalendarEvent, b);
        QFETCH(bool, same);
        QCOMPARE(sameEvent(a, b), same);
        // The rule has to be symmetric, as the order in which copies reach it depends on the
        // accounts and calendars.
        QCOMPARE(sameEvent(b, a), same);
    }

    void flightNumbers_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("number");
        // The space inside the number and the leading zero both go, so that differently written
        // titles yield one comparable number.
        QTest::newRow("flight word") << "Flight to London BA 0117" << "BA117";
        QTest::newRow("sign") << "\u2708 LH400" << "LH400";
        // An airline code may start with a digit, and the word "flight" is recognised in any case,
        // unlike the code itself.
        QTest::newRow("digit first") << "FLIGHT 9W12" << "9W12";
        QTest::newRow("no mention") << "BA117 notes" << "";
        QTest::newRow("lower case code") << "flight ba117" << "";
        QTest::newRow("inside a word") << "Preflight BA117" << "";
    }
    void flightNumbers()
    {
        QFETCH(QString, title);
        QFETCH(QString, number);
        // A missing number becomes a null string here, so that one text column can describe both
        // outcomes.
        QCOMPARE(flightNumber(title).value_or(QString()), number);
    }

    void duplicatesAcrossAccountsAndCalendarsKeepTheBestRank_data()
    {
        QTest::addColumn<QStringList>("copies");  // account|calendar of each copy
        QTest::addColumn<QString>("kept");
        // Being a primary calendar weighs more than belonging to an earlier account. Account order
        // only settles a tie, as the next row shows by naming the second account's copy first.
        QTest::newRow("primary of the second account beats owned of the first")
            << QStringList{kA + "|team", kB + "|primary-b"} << kB + "/primary-b";
        QTest::newRow("two primaries: the first account") << QStringList{kB + "|primary-b", kA + "|primary-a"}
                                                          << kA + "/primary-a";
        // The calendar belongs to the first account but is in no calendar list, so it ranks below
        // a known one.
        QTest::newRow("uncached calendar loses") << QStringList{kA + "|unknown", kB + "|primary-b"}
                                                 << kB + "/primary-b";
    }
    void duplicatesAcrossAccountsAndCalendarsKeepTheBestRank()
    {
        QFETCH(QStringList, copies);
        QFETCH(QString, kept);
        int n = 0;
        for (const QString& copy : copies) {
            const QStringList parts = copy.split(u'|');
            // The service lists no such calendar, so a load could never bring this copy in; it is
            // created after the load instead.
            if (parts[1] == u"unknown")
                continue;
            CalendarEvent e = makeEvent(parts[0], parts[1], QString::number(++n), Timestamp::local(2026, 3, 4, 9),
                                    Timestamp::local(2026, 3, 4, 10), "Board review");
            // A common UID and start make the copies one event, wherever they are stored.
            e.iCalUID = QStringLiteral("board@example.org");
            m_service->put(e);
        }
        waitTask(m_calendar->ensureLoaded(Timestamp::local(2026, 3, 4), Timestamp::local(2026, 3, 5)));
        if (copies.first().endsWith(u"|unknown")) {
            // An event created in a calendar the lists do not know.
            EventDraft draft;
            draft.accountId = kA;
            draft.calendarId = QStringLiteral("unknown");
            // The draft carries no UID, so the match has to come from the title rule: "Board
            // Review!" equals "Board review" without case and punctuation, and 09:10 is within 15
            // minutes of 09:00.
            draft.summary = QStringLiteral("Board Review!");
            draft.start = Timestamp::local(2026, 3, 4, 9, 10);
            draft.end = Timestamp::local(2026, 3, 4, 10);
            QVERIFY(waitTask(m_calendar->create(draft)));
            // Both copies stay in the cache. Duplicates are dropped only when events are listed,
            // so the other copy is still there if the preferred one goes.
            QCOMPARE(m_calendar->cachedEventCount(), 2);
        }
        const auto between = m_calendar->eventsBetween(Timestamp::local(2026, 3, 4), Timestamp::local(2026, 3, 5));
        QCOMPARE(between.size(), 1);
        QCOMPARE(between.first()->accountEmail + u'/' + between.first()->calendarId, kept);
        const auto on = m_calendar->eventsOn(Timestamp::local(2026, 3, 4));
        // The two queries must choose the same copy, or a day and a week would show different
        // events.
        QCOMPARE(ids(on), ids(between));
    }

    void withoutDuplicatesReturnsTheSameListWhenNothingGoes()
    {
        const QList<CalendarEventPtr> one{std::make_shared<const CalendarEvent>(
            makeEvent(kA, "c", "1", Timestamp::local(2026, 3, 4, 9), Timestamp::local(2026, 3, 4, 10)))};
        const QList<CalendarEventPtr> back = withoutDuplicates(one, [](const CalendarEvent&) { return 0; });
        // Equal data pointers prove that the list was returned without being copied, as Qt's
        // containers share their data until one is modified.
        QVERIFY(back.constData() == one.constData());
        QList<CalendarEventPtr> two = one;
        two.append(std::make_shared<const CalendarEvent>(
            makeEvent(kA, "c", "2", Timestamp::local(2026, 3, 4, 9), Timestamp::local(2026, 3, 4, 10))));
        QCOMPARE(withoutDuplicates(two, [](const CalendarEvent&) { return 0; }).size(), 2);  // same calendar
    }

    // ---------------------------------------------------------- queries

    void eventsOnPutsEventsOnEveryDayTheyOverlap()
    {
        // The end of an all-day event is exclusive: from 5 to 7 March it covers the 5th and the
        // 6th only.
        CalendarEvent allDay = makeEvent(kA, "primary-a", "trip", Timestamp::local(2026, 3, 5), Timestamp::local(2026, 3, 7));
        allDay.allDay = true;
        m_service->put(allDay);
        m_service->put(makeEvent(kA, "primary-a", "late", Timestamp::local(2026, 3, 5, 23), Timestamp::local(2026, 3, 6, 1)));
        m_service->put(makeEvent(kA, "primary-a", "early", Timestamp::local(2026, 3, 6, 8), Timestamp::local(2026, 3, 6, 9)));
        waitTask(m_calendar->ensureLoaded(Timestamp::local(2026, 3, 1), Timestamp::local(2026, 3, 31)));
        // Any time of day may be passed; noon stands for the whole of 5 March. The event crossing
        // midnight appears on both days.
        QCOMPARE(ids(m_calendar->eventsOn(Timestamp::local(2026, 3, 5, 12))),
                 (QStringList{kA + "/primary-a/trip", kA + "/primary-a/late"}));
        QCOMPARE(ids(m_calendar->eventsOn(Timestamp::local(2026, 3, 6))),
                 (QStringList{kA + "/primary-a/trip", kA + "/primary-a/late", kA + "/primary-a/early"}));
        QVERIFY(m_calendar->eventsOn(Timestamp::local(2026, 3, 7)).isEmpty());
        const int revision = m_calendar->revision();
        const QList<CalendarEventPtr> held = m_calendar->eventsOn(Timestamp::local(2026, 3, 6));
        m_calendar->goTo(Timestamp::local(2026, 3, 6));  // notifies: the index goes, the list held stays
        QCOMPARE(m_calendar->revision(), revision + 1);
        QCOMPARE(held.size(), 3);
    }

    void invitationsOnePerSeriesAndAnsweredOnesLeave()
    {
        m_service->put(invite(kA, "primary-a", "s_1", Timestamp::local(2026, 3, 3, 10), QStringLiteral("s")));  // ended
        m_service->put(invite(kA, "primary-a", "s_2", Timestamp::local(2026, 3, 10, 10), QStringLiteral("s")));
        m_service->put(invite(kA, "primary-a", "s_3", Timestamp::local(2026, 3, 17, 10), QStringLiteral("s")));
        m_service->put(invite(kA, "primary-a", "single", Timestamp::local(2026, 3, 12, 10)));
        waitTask(m_calendar->ensureLoaded(Timestamp::local(2026, 3, 1), Timestamp::local(2026, 3, 31)));
        // The ended s_1 is skipped, s_2 becomes the one entry for its series, and s_3 is left out
        // because s_2 already represents it. The order follows the starts, the 10th before the
        // 12th.
        QCOMPARE(ids(m_calendar->invitations()), (QStringList{kA + "/primary-a/s_2", kA + "/primary-a/single"}));

        QVERIFY(waitTask(m_calendar->respond(invite(kA, "primary-a", "single", Timestamp::local(2026, 3, 12, 10)),
                                             RsvpStatus::tentative)));
        QVERIFY(waitTask(m_calendar->acceptSeries(invite(kA, "primary-a", "s_2", Timestamp::local(2026, 3, 10, 10), QStringLiteral("s")))));
        QVERIFY(m_calendar->invitations().isEmpty());
        // Only s_2 was passed to acceptSeries, yet its sibling in the cache must have changed as
        // well.
        const CalendarEventPtr third = m_calendar->live(invite(kA, "primary-a", "s_3", Timestamp::local(2026, 3, 17, 10), QStringLiteral("s")));
        QCOMPARE(third->myStatus(), std::optional<RsvpStatus>(RsvpStatus::accepted));
        // The service is sent the id of the series, not that of the occurrence, so one request
        // answers them all.
        QCOMPARE(m_service->responded.last().first.id, QStringLiteral("s"));
        QCOMPARE(m_service->responded.last().second, RsvpStatus::accepted);
        // Removed accounts still count for invitations.
        m_accounts = {};
        QVERIFY(m_calendar->invitations().isEmpty());
    }

    // The clock stands at 09:00. The running meeting lasts from 08:10 to 09:10 and the next one
    // begins at 09:10, so both qualify once less than ten minutes are left.
    void meetingToJoin()
    {
        CalendarEvent running = makeEvent(kA, "primary-a", "running", m_clock->now().addSecs(-50 * 60), m_clock->now().addSecs(600));
        running.meeting = MeetingLink{QStringLiteral("Zoom"), QUrl("https://zoom.us/j/1")};
        CalendarEvent soon = makeEvent(kA, "primary-a", "soon", m_clock->now().addSecs(600), m_clock->now().addSecs(3600));
        soon.meeting = running.meeting;
        m_service->put(soon);
        waitTask(m_calendar->ensureLoaded(Timestamp::local(2026, 3, 4), Timestamp::local(2026, 3, 5)));
        QVERIFY(!m_calendar->meetingToJoin());  // exactly 10 minutes ahead: not yet
        m_clock->advance(std::chrono::seconds(1));
        QCOMPARE(m_calendar->meetingToJoin()->id, QStringLiteral("soon"));
        m_service->put(running);
        CalendarEvent declined = running;
        declined.id = "declined";
        declined.attendees = {me(RsvpStatus::declined)};
        // Started a minute before the running meeting and keeps its link, so it would be a
        // candidate if declined events were not ruled out.
        declined.start = running.start.addSecs(-60);
        m_service->put(declined);
        waitTask(m_calendar->refresh());
        // The meeting under way is preferred, although the one about to begin qualifies too.
        QCOMPARE(m_calendar->meetingToJoin()->id, QStringLiteral("running"));
    }

    void eventForInviteFindsDeclinedAndTheRightOccurrence()
    {
        m_service->put(invite(kA, "primary-a", "s_1", Timestamp::local(2026, 3, 10, 10), QStringLiteral("s")));
        m_service->put(invite(kA, "primary-a", "s_2", Timestamp::local(2026, 3, 17, 10), QStringLiteral("s")));
        m_service->put(invite(kA, "primary-a", "one", Timestamp::local(2026, 3, 12, 10)));
        waitTask(m_calendar->ensureLoaded(Timestamp::local(2026, 3, 1), Timestamp::local(2026, 3, 31)));
        MailInvite mail;
        mail.uid = QStringLiteral("s@google.com");
        mail.start = Timestamp::local(2026, 3, 17, 10);
        // Both occurrences carry the UID of the series, so the start given in the mail has to pick
        // the second.
        QCOMPARE(m_calendar->eventForInvite(kA, mail)->id, QStringLiteral("s_2"));
        // The same invitation finds nothing under the other account, because the search is limited
        // to the account that received the mail.
        QVERIFY(!m_calendar->eventForInvite(kB, mail));

        QVERIFY(waitTask(m_calendar->respond(invite(kA, "primary-a", "one", Timestamp::local(2026, 3, 12, 10)),
                                             RsvpStatus::declined)));
        // A declined event leaves the day lists but must stay reachable for its mail, or the
        // answer could not be shown or changed later.
        QVERIFY(m_calendar->eventsOn(Timestamp::local(2026, 3, 12)).isEmpty());
        mail.uid = QStringLiteral("one@google.com");
        // Without a start, the UID alone has to identify the event.
        mail.start.reset();
        const CalendarEventPtr found = m_calendar->eventForInvite(kA, mail);
        QVERIFY(found);
        QCOMPARE(found->myStatus(), std::optional<RsvpStatus>(RsvpStatus::declined));
    }

    // ---------------------------------------------------------- changes

    void respondSendsNothingWhenNothingChanges()
    {
        CalendarEvent organised = invite(kA, "primary-a", "org", Timestamp::local(2026, 3, 12, 10));
        organised.attendees = {me(RsvpStatus::accepted, true)};
        QVERIFY(waitTask(m_calendar->respond(organised, RsvpStatus::declined)));
        CalendarEvent accepted = invite(kA, "primary-a", "acc", Timestamp::local(2026, 3, 12, 10));
        // Index 1 is the account itself, since invite() places the organizer first.
        accepted.attendees[1].status = RsvpStatus::accepted;
        QVERIFY(waitTask(m_calendar->respond(accepted, RsvpStatus::accepted)));
        QVERIFY(m_service->responded.isEmpty());
    }

    void refusedChangesPutTheStateBack_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("error");
        QTest::newRow("decline") << "decline" << "Could not answer the invitation (403)";
        QTest::newRow("accept") << "accept" << "Could not answer the invitation (403)";
        QTest::newRow("series") << "series" << "Could not answer the invitation (403)";
        QTest::newRow("delete") << "delete" << "Could not delete the event (403)";
        QTest::newRow("create") << "create" << "Could not create the event (403)";
    }
    // Each change shows its effect before the service replies. The latch keeps the refusal back
    // while that is checked, and afterwards everything must be as it was before.
    void refusedChangesPutTheStateBack()
    {
        QFETCH(QString, change);
        QFETCH(QString, error);
        const CalendarEvent one = invite(kA, "primary-a", "s_1", Timestamp::local(2026, 3, 12, 10), QStringLiteral("s"));
        m_service->put(one);
        waitTask(m_calendar->ensureLoaded(Timestamp::local(2026, 3, 1), Timestamp::local(2026, 3, 31)));
        // Kept as a pointer so that the end of the test can tell the restored object from an equal
        // copy.
        const CalendarEventPtr before = m_calendar->live(one);
        m_service->refuseChanges = 403;
        m_service->latch = std::make_shared<CalendarLatch>();
        const QStringList shownBefore = ids(m_calendar->eventsOn(Timestamp::local(2026, 3, 12)));

        // Stays unset for the create row, whose result has another type and is awaited inside its
        // own branch.
        SharedResult<bool> result;
        if (change == u"decline") {
            result = SharedResult<bool>::start(m_calendar->respond(one, RsvpStatus::declined));
            QVERIFY(m_calendar->eventsOn(Timestamp::local(2026, 3, 12)).isEmpty());  // at once
        } else if (change == u"accept") {
            result = SharedResult<bool>::start(m_calendar->respond(one, RsvpStatus::accepted));
            QCOMPARE(m_calendar->answerTo(one), std::optional<RsvpStatus>(RsvpStatus::accepted));
        } else if (change == u"series") {
            result = SharedResult<bool>::start(m_calendar->acceptSeries(one));
            QCOMPARE(m_calendar->live(one)->myStatus(), std::optional<RsvpStatus>(RsvpStatus::accepted));
        } else if (change == u"delete") {
            result = SharedResult<bool>::start(m_calendar->deleteEvent(one));
            QVERIFY(!m_calendar->live(one));
        } else {
            // The calendar lists are what turns the alias "primary" into the real id "primary-a"
            // in the placeholder.
            waitTask(m_calendar->loadCalendarLists());
            EventDraft draft;
            draft.accountId = kA;
            draft.calendarId = QStringLiteral("primary");
            // Begins after the 10:00 invitation, so the placeholder is the last entry of the day.
            draft.start = Timestamp::local(2026, 3, 12, 14);
            draft.end = Timestamp::local(2026, 3, 12, 15);
            draft.attendees = {QStringLiteral("Zoe <zoe@example.org>")};
            auto created = SharedResult<CalendarEventPtr>::start(m_calendar->create(draft));
            const auto day = m_calendar->eventsOn(Timestamp::local(2026, 3, 12));
            QCOMPARE(day.size(), 2);
            QCOMPARE(day.last()->id, QStringLiteral("pending-0"));
            // The draft has no summary, so the placeholder gets a substitute title.
            QCOMPARE(day.last()->title, QStringLiteral("(No title)"));
            QCOMPARE(day.last()->calendarId, QStringLiteral("primary-a"));
            QCOMPARE(day.last()->attendees.first().email, QStringLiteral("Zoe <zoe@example.org>"));
            QVERIFY(day.last()->pending);
            // Released here because the branch awaits its own result; waiting for the shared
            // release below would never end.
            m_service->latch->release();
            QVERIFY(!waitTask(resultOf(created)));
        }
        m_service->latch->release();
        if (change != u"create")
            QVERIFY(!waitTask(resultOf(result)));
        QCOMPARE(m_calendar->lastError(), std::optional<QString>(error));
        QCOMPARE(ids(m_calendar->eventsOn(Timestamp::local(2026, 3, 12))), shownBefore);
        // Compares pointers: the very object from before is put back, not one rebuilt from the
        // request.
        QVERIFY(m_calendar->live(one) == before);
        QCOMPARE(m_calendar->answerTo(one), std::optional<RsvpStatus>(RsvpStatus::needsAction));
        // takeError hands the error over and clears it, while lastError only reads it.
        QCOMPARE(m_calendar->takeError(), std::optional<QString>(error));
        QVERIFY(!m_calendar->lastError());
    }

    // A declined event is held apart from the listed ones, so undoing a failed acceptance has to
    // return it there and not to the day list.
    void refusedAnswerOfADeclinedEventStaysDeclined()
    {
        const CalendarEvent one = invite(kA, "primary-a", "one", Timestamp::local(2026, 3, 12, 10));
        m_service->put(one);
        waitTask(m_calendar->ensureLoaded(Timestamp::local(2026, 3, 1), Timestamp::local(2026, 3, 31)));
        QVERIFY(waitTask(m_calendar->respond(one, RsvpStatus::declined)));
        // Set only after the first answer, which has to succeed for the event to be declined.
        m_service->refuseChanges = 403;
        MailInvite mail;
        mail.uid = QStringLiteral("one@google.com");
        const CalendarEventPtr declined = m_calendar->eventForInvite(kA, mail);
        QVERIFY(!waitTask(m_calendar->respond(*declined, RsvpStatus::accepted)));
        QVERIFY(m_calendar->eventsOn(Timestamp::local(2026, 3, 12)).isEmpty());
        QCOMPARE(m_calendar->eventForInvite(kA, mail), declined);
        QCOMPARE(m_calendar->answerTo(one), std::optional<RsvpStatus>(RsvpStatus::declined));
    }

    // Nothing is loaded here, and the occurrence passed in keeps saying needsAction. The
    // controller must itself remember which series it has accepted in order to refuse a repeat and
    // allow the undo.
    void acceptSeriesRules()
    {
        const CalendarEvent single = invite(kA, "primary-a", "one", Timestamp::local(2026, 3, 12, 10));
        // An event without a recurringEventId has no series to accept.
        QVERIFY(!waitTask(m_calendar->acceptSeries(single)));
        const CalendarEvent occurrence = invite(kA, "primary-a", "s_1", Timestamp::local(2026, 3, 12, 10), QStringLiteral("s"));
        QVERIFY(!waitTask(m_calendar->acceptSeries(occurrence, true)));  // undo of a series not accepted
        QVERIFY(waitTask(m_calendar->acceptSeries(occurrence)));
        QVERIFY(!waitTask(m_calendar->acceptSeries(occurrence)));
        QVERIFY(waitTask(m_calendar->acceptSeries(occurrence, true)));
        // Of the five calls only the acceptance and its undo reach the service; the three refused
        // ones send nothing.
        QCOMPARE(m_service->responded.size(), 2);
        QCOMPARE(m_service->responded.last().second, RsvpStatus::needsAction);
        QCOMPARE(m_calendar->answerTo(occurrence), std::optional<RsvpStatus>(RsvpStatus::needsAction));
    }

    void deleteAndCreateSucceed()
    {
        const CalendarEvent one = makeEvent(kA, "primary-a", "one", Timestamp::local(2026, 3, 12, 10), Timestamp::local(2026, 3, 12, 11));
        m_service->put(one);
        waitTask(m_calendar->ensureLoaded(Timestamp::local(2026, 3, 1), Timestamp::local(2026, 3, 31)));
        QVERIFY(waitTask(m_calendar->deleteEvent(one)));
        QVERIFY(!m_calendar->live(one));

        waitTask(m_calendar->loadCalendarLists());
        EventDraft draft;
        draft.accountId = kA;
        draft.calendarId = QStringLiteral("primary");
        draft.summary = QStringLiteral("Review");
        draft.start = Timestamp::local(2026, 3, 13, 14);
        draft.end = Timestamp::local(2026, 3, 13, 15);
        draft.colorId = QStringLiteral("11");
        // The test keeps its own pointer, so that it can still release the two creations after the
        // service's latch has been taken away.
        auto held = std::make_shared<CalendarLatch>();
        m_service->latch = held;
        auto first = SharedResult<CalendarEventPtr>::start(m_calendar->create(draft));
        // The same draft twice gives two placeholders: they are in one calendar, so the duplicate
        // rule does not merge them, and each gets its own number.
        auto second = SharedResult<CalendarEventPtr>::start(m_calendar->create(draft));
        QCOMPARE(ids(m_calendar->eventsOn(Timestamp::local(2026, 3, 13))),
                 (QStringList{kA + "/primary-a/pending-0", kA + "/primary-a/pending-1"}));
        // The colour of the draft is resolved at once, not only when the service returns the
        // finished event.
        QCOMPARE(m_calendar->eventsOn(Timestamp::local(2026, 3, 13)).first()->color, qRgb(0xD5, 0, 0));
        // A month load finishing meanwhile leaves the placeholders alone.
        m_service->latch.reset();
        waitTask(m_calendar->refresh());
        QCOMPARE(m_calendar->eventsOn(Timestamp::local(2026, 3, 13)).size(), 2);
        held->release();
        const CalendarEventPtr made = waitTask(resultOf(first));
        QVERIFY(made);
        QCOMPARE(made->calendarId, QStringLiteral("primary-a"));  // not "primary" as sent
        QVERIFY(waitTask(resultOf(second)));
        // Each finished event replaces its own placeholder, so the day holds two entries and not
        // four.
        QCOMPARE(ids(m_calendar->eventsOn(Timestamp::local(2026, 3, 13))),
                 (QStringList{kA + "/primary-a/created-1", kA + "/primary-a/created-2"}));
        // The alias is sent as written; only the local copies use the real id.
        QCOMPARE(m_service->created.first().calendarId, QStringLiteral("primary"));
    }

    // ---------------------------------------------------------- e-mail answers

    void answerByEmail()
    {
        auto message = std::make_shared<MailMessage>("Org", "org@example.org", kA, "9:00", "Invitation");
        MailInvite mail;
        mail.uid = QStringLiteral("x@example.org");
        mail.organizerEmail = QStringLiteral("Org@Example.org");
        // Stores a copy, so changing mail further down does not affect the message.
        message->invite = mail;
        auto thread = std::make_shared<MailThread>("t1", "Org", "org@example.org", "Invitation", "", "", "9:00",
                                                   QList<MailMessagePtr>{message});

        // Without a sender nothing happens.
        QVERIFY(!m_calendar->canAnswerByEmail(mail));
        // Without a sender the call finishes quietly instead of throwing, and no answer is
        // recorded.
        waitTask(m_calendar->answerByEmail(kA, thread, message, RsvpStatus::accepted));
        QVERIFY(!m_calendar->emailedAnswer(kA, mail));

        QList<RsvpStatus> sent;
        bool fail = false;
        // Refers to the local variables sent and fail, so the sender must not be called after this
        // function has returned.
        m_calendar->setEmailAnswer([&](QString, MailThreadPtr, MailMessagePtr, RsvpStatus status) -> QCoro::Task<> {
            // The coroutine takes its data as parameters, which are kept in its frame. Captures
            // would belong to the temporary lambda object, which is gone by the time a suspended
            // coroutine resumes.
            return [](QList<RsvpStatus>* sent, bool fail, RsvpStatus status) -> QCoro::Task<> {
                if (fail)
                    throw GmailServiceException(QStringLiteral("This invitation has no organizer to answer."));
                sent->append(status);
                co_return;
            }(&sent, fail, status);
        });
        QVERIFY(m_calendar->canAnswerByEmail(mail));
        // The address is returned as the invitation spells it, capitals included.
        QCOMPARE(m_calendar->emailAnswerRecipient(mail), std::optional<QString>(QStringLiteral("Org@Example.org")));
        waitTask(m_calendar->answerByEmail(kA, thread, message, RsvpStatus::tentative));
        QCOMPARE(sent, QList<RsvpStatus>{RsvpStatus::tentative});
        QCOMPARE(m_calendar->emailedAnswer(kA, mail), std::optional<RsvpStatus>(RsvpStatus::tentative));
        // Answers are remembered for each account and invitation, so the other account still has
        // none.
        QVERIFY(!m_calendar->emailedAnswer(kB, mail));

        fail = true;
        QVERIFY_THROWS_EXCEPTION(GmailServiceException,
                                 waitTask(m_calendar->answerByEmail(kA, thread, message, RsvpStatus::declined)));
        // An answer is recorded only once it has been sent: the failed refusal leaves the earlier
        // tentative in place, and the exception reaches the caller.
        QCOMPARE(m_calendar->emailedAnswer(kA, mail), std::optional<RsvpStatus>(RsvpStatus::tentative));

        // A message without an invitation does nothing.
        waitTask(m_calendar->answerByEmail(
            kA, thread, std::make_shared<MailMessage>("Org", "org@example.org", kA, "9:00", "Hello"),
            RsvpStatus::accepted));

        // Text that is not an e-mail address gives no recipient, so answering is not offered even
        // though a sender is set.
        mail.organizerEmail = QStringLiteral("no address");
        QVERIFY(!m_calendar->canAnswerByEmail(mail));
        QVERIFY(!m_calendar->emailAnswerRecipient(mail));
    }
};

// Creates an application object without a GUI, which gives the tests the event loop that posted
// notifications and coroutines need. The moc file is included because a class with Q_OBJECT is
// defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCalendarController)
#include "tst_calendar_controller.moc"
