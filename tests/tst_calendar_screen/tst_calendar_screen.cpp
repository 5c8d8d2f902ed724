/*
 * Drives the calendar page, its calendar list and the day sidebar with key presses and mouse
 * clicks, then reads the outcome from the widgets and the controller. Loading, animation and focus
 * changes finish in the event loop, so checks that depend on them wait with the QTRY macros.
 * Opening an event, creating one and joining a meeting go through replaceable functions, which
 * init() points at three lists and cleanup() sets back. Tests of the page build a
 * CalendarScreenRig; the one that starts from the inbox uses ShellRig.
 */
#include "calendar_screen_rig.h"
#include "tst_shell/shell_rig.h"

#include "calendar/calendar_list.h"
#include "calendar/day_sidebar.h"
#include "calendar/invite_card.h"
#include "calendar/month_grid.h"
#include "calendar/time_grid.h"
#include "inbox/desktop_context_pane.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "theme/mail_theme.h"
#include "widgets/glyph_button.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// Finishes at once, as if the dialog it stands in for had been closed straight away, so the page
// carries on without a user.
QCoro::Task<> done()
{
    co_return;
}

// Covers what blocks() returns; the chips of the all-day offsite are looked up through
// elementRects() instead.
QStringList blockTitles(const TimeGrid* grid)
{
    QStringList titles;
    for (const TimeGrid::Block& b : grid->blocks())
        titles.append(b.event.title);
    return titles;
}

// Returns a copy of the first block with this title, which stays valid when the grid lays itself
// out again. Callers use the result without testing it, so they first wait until the event has
// loaded.
std::optional<TimeGrid::Block> blockOf(const TimeGrid* grid, const QString& title)
{
    for (const TimeGrid::Block& b : grid->blocks()) {
        if (b.event.title == title)
            return b;
    }
    return std::nullopt;
}

// The object name tells the view and its first day, such as "calendar-week-2026-03-01". The month
// view is just "calendar-month", so tests tell months apart by the title.
QString bodyKey(const CalendarScreen* screen)
{
    return screen->body() ? screen->body()->objectName() : QString();
}

void key(QWidget* w, Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QTest::keyClick(w, k, mods);
}

// Empty when no toast is showing, so that callers can compare text without a separate check.
QString toastText(const ToastHost* host)
{
    const std::optional<SnackBar> bar = host->currentSnackBar();
    return bar ? bar->text : QString();
}

}  // namespace

// A test that needs a window builds its own rig. What could carry over from one slot to the next
// is the three lists below, the global seams and the application's palette.
class TstCalendarScreen : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs init() before each test and each data row, and cleanup() after it, even when a
    // check has failed.
    void init();
    void cleanup();

    void titles_data();
    void titles();
    void weekShowsServerEvents();
    void viewKeysAndPaging();
    void ignoredModifiers_data();
    void ignoredModifiers();
    void monthDayOpensDay();
    void selectionAndOpening();
    void selectionComesIntoView();
    void createAndJoin();
    void calendarListToggles();
    void escapeClosesListThenPage();
    void checkMarkColour_data();
    void checkMarkColour();
    void accountHeadings();
    void loadErrorToast();
    void daySidebarFollowsDay();
    void daySidebarSaysWhenEventsFailed_data();
    void daySidebarSaysWhenEventsFailed();
    void inboxOpensCalendarAndSidebar();
    void render_data();
    void render();

private:
    // Filled by the functions that init() installs, in the order the page calls them.
    QStringList m_opened;
    // An entry without a value means that the page asked for a new event without proposing a
    // start.
    QList<std::optional<Timestamp>> m_created;
    QList<QUrl> m_joined;
};

void TstCalendarScreen::init()
{
    m_opened.clear();
    m_created.clear();
    m_joined.clear();
    CalendarScreenSeams& seams = calendarScreenSeams();
    // Starts from the defaults, so a seam that is not replaced below keeps its normal behaviour.
    seams = CalendarScreenSeams();
    seams.showEventDetails = [this](QWidget*, CalendarController*, CalendarEvent event) {
        m_opened.append(event.title);
        return done();
    };
    // Of the arguments only the proposed start is kept; a test tells the calls apart by their
    // position in the list.
    seams.showEventEditor = [this](QWidget*, QList<CalendarAccountEntry>, CalendarController*, CalendarLoadContacts,
                                   std::optional<Timestamp> start, std::optional<QString>) {
        m_created.append(start);
        return done();
    };
    seams.joinMeeting = [this](MeetingLink link) { m_joined.append(link.url); };
}

// The installed functions capture this object while the seams are global, so they must not stay in
// place after the test.
void TstCalendarScreen::cleanup()
{
    calendarScreenSeams() = CalendarScreenSeams();
}

// A week row may name any day of its week. 1 April 2026 is a Wednesday, so its week runs from
// Sunday 29 March to 4 April and the title names both months. The view travels as an int and is
// cast back in titles().
void TstCalendarScreen::titles_data()
{
    QTest::addColumn<int>("view");
    QTest::addColumn<QDate>("day");
    QTest::addColumn<bool>("compact");
    QTest::addColumn<QString>("expected");
    const int day = int(CalendarView::day), three = int(CalendarView::threeDays), week = int(CalendarView::week),
              month = int(CalendarView::month);
    QTest::newRow("week across months") << week << QDate(2026, 4, 1) << false << QStringLiteral("Mar – Apr 2026");
    QTest::newRow("week in one month") << week << QDate(2026, 1, 7) << false << QStringLiteral("January 2026");
    QTest::newRow("week compact") << week << QDate(2026, 1, 7) << true << QStringLiteral("Jan 2026");
    // The week runs from 27 December to 2 January, and the one year shown is that of its last day.
    QTest::newRow("week across years") << week << QDate(2026, 12, 30) << false << QStringLiteral("Dec – Jan 2027");
    QTest::newRow("day") << day << QDate(2026, 1, 5) << false << QStringLiteral("Monday, January 5");
    QTest::newRow("day compact") << day << QDate(2026, 1, 5) << true << QStringLiteral("Mon, Jan 5");
    // Three days count from the given day and are not aligned to the week: 5, 6 and 7 January
    // here, 30 January to 1 February in the next row.
    QTest::newRow("three days") << three << QDate(2026, 1, 5) << true << QStringLiteral("Jan 5 – 7");
    QTest::newRow("three days across") << three << QDate(2026, 1, 30) << true << QStringLiteral("Jan 30 – Feb 1");
    QTest::newRow("month") << month << QDate(2026, 3, 31) << false << QStringLiteral("March 2026");
    QTest::newRow("month compact") << month << QDate(2026, 3, 31) << true << QStringLiteral("Mar 2026");
}

// titleFor() is called on the class, so no screen, server or clock is needed.
void TstCalendarScreen::titles()
{
    QFETCH(int, view);
    QFETCH(QDate, day);
    QFETCH(bool, compact);
    QFETCH(QString, expected);
    QCOMPARE(CalendarScreen::titleFor(CalendarView(view), Timestamp::local(day.year(), day.month(), day.day()),
                                      compact),
             expected);
}

// Title, body and tabs are right before any event has arrived; the blocks follow once the server
// has answered, which is why the checks on them wait.
void TstCalendarScreen::weekShowsServerEvents()
{
    CalendarScreenRig rig;
    CalendarScreen* screen = rig.open();
    QTRY_VERIFY(screen->hasFocus());
    QCOMPARE(screen->title(), QStringLiteral("March 2026"));
    QCOMPARE(bodyKey(screen), QStringLiteral("calendar-week-2026-03-01"));
    auto* week = screen->findChild<QAbstractButton*>(QStringLiteral("calendar-view-Week"));
    QVERIFY(week);
    QCOMPARE(week->toolTip(), QStringLiteral("Week · W"));
    auto* grid = qobject_cast<TimeGrid*>(screen->body());
    QVERIFY(grid);
    QCOMPARE(grid->inputs().days.size(), 7);
    QVERIFY(grid->inputs().showHeaders);
    QTRY_VERIFY(blockTitles(grid).contains(QStringLiteral("Design review")));
    // Also waits for the end of loading, so that no late answer lays the blocks out again between
    // the checks below.
    QTRY_VERIFY(!rig.controller->loading());

    // Tuesday is the third column; 13:00 is 13 rows of 52 below midnight's line at 10.
    const auto review = blockOf(grid, QStringLiteral("Design review"));
    // Days count from 0 for Sunday, which gives Monday 1, Tuesday 2 and Friday 5.
    QCOMPARE(review->day, 2);
    // The expected top is 10 + 676 = 686, with one pixel either way for rounding.
    QVERIFY(qAbs(review->rect.top() - (10.0 + 13 * 52)) <= 1);
    // The dentist overlaps it, so the two share the column.
    const auto dentist = blockOf(grid, QStringLiteral("Dentist"));
    QCOMPARE(dentist->day, 2);
    QCOMPARE(review->columns, 2);
    QCOMPARE(dentist->columns, 2);
    QCOMPARE(blockOf(grid, QStringLiteral("Team sync"))->day, 1);
    QCOMPARE(blockOf(grid, QStringLiteral("1:1 with Alan"))->day, 3);
    QCOMPARE(blockOf(grid, QStringLiteral("Sprint retro"))->day, 5);
    // The offsite lies in the all-day strip on Thursday and Friday.
    QCOMPARE(grid->elementRects(QStringLiteral("event-") + rig.ids.at(QStringLiteral("offsite"))).size(), 2);
}

// One long walk in which each step starts from the day and view the step before left behind, so
// the steps cannot be reordered. J and Right page forward by the length of the view, K and Left
// page back.
void TstCalendarScreen::viewKeysAndPaging()
{
    CalendarScreenRig rig;
    CalendarScreen* screen = rig.open();
    QTRY_VERIFY(screen->hasFocus());

    key(screen, Qt::Key_D);
    QCOMPARE(rig.controller->view(), CalendarView::day);
    QCOMPARE(bodyKey(screen), QStringLiteral("calendar-day-2026-03-02"));
    QCOMPARE(screen->title(), QStringLiteral("Monday, March 2"));
    auto* grid = qobject_cast<TimeGrid*>(screen->body());
    // The list must match exactly: in the day view no block of another day may remain.
    QTRY_COMPARE(blockTitles(grid), QStringList{QStringLiteral("Team sync")});
    key(screen, Qt::Key_J);
    QCOMPARE(bodyKey(screen), QStringLiteral("calendar-day-2026-03-03"));
    key(screen, Qt::Key_Right);
    QCOMPARE(screen->title(), QStringLiteral("Wednesday, March 4"));
    // Two steps back undo the two steps forward, from 4 March to 2 March, so both pairs of keys
    // are shown to move by the same amount.
    key(screen, Qt::Key_K);
    key(screen, Qt::Key_Left);
    QCOMPARE(screen->title(), QStringLiteral("Monday, March 2"));

    key(screen, Qt::Key_M);
    QCOMPARE(bodyKey(screen), QStringLiteral("calendar-month"));
    QVERIFY(qobject_cast<MonthGrid*>(screen->body()));
    QCOMPARE(screen->title(), QStringLiteral("March 2026"));
    key(screen, Qt::Key_J);
    QCOMPARE(screen->title(), QStringLiteral("April 2026"));
    // The grid is asked for again after paging, as the body may be a new widget.
    QCOMPARE(qobject_cast<MonthGrid*>(screen->body())->inputs().month, 4);
    key(screen, Qt::Key_T);
    QCOMPARE(screen->title(), QStringLiteral("March 2026"));

    key(screen, Qt::Key_W);
    QCOMPARE(bodyKey(screen), QStringLiteral("calendar-week-2026-03-01"));
    key(screen, Qt::Key_J);
    // Two presses move the week from 1 March by way of 8 March to 15 March.
    key(screen, Qt::Key_J);
    QCOMPARE(bodyKey(screen), QStringLiteral("calendar-week-2026-03-15"));
    // W in the week view goes back to this week.
    key(screen, Qt::Key_W);
    QCOMPARE(bodyKey(screen), QStringLiteral("calendar-week-2026-03-01"));
    // So does a click on the marked tab.
    key(screen, Qt::Key_K);
    // K has just moved to the week before, so the click has something to go back from.
    QTest::mouseClick(screen->findChild<QAbstractButton*>(QStringLiteral("calendar-view-Week")), Qt::LeftButton);
    QCOMPARE(bodyKey(screen), QStringLiteral("calendar-week-2026-03-01"));
    // Shift is not looked at.
    key(screen, Qt::Key_D, Qt::ShiftModifier);
    QCOMPARE(rig.controller->view(), CalendarView::day);
    QTest::mouseClick(screen->findChild<QAbstractButton*>(QStringLiteral("calendar-next")), Qt::LeftButton);
    QCOMPARE(screen->title(), QStringLiteral("Tuesday, March 3"));
    QTest::mouseClick(screen->findChild<QAbstractButton*>(QStringLiteral("calendar-today")), Qt::LeftButton);
    QCOMPARE(screen->title(), QStringLiteral("Monday, March 2"));
    // Clicking the buttons must not take the focus from the page, or its keys would stop working.
    QVERIFY(screen->hasFocus());

    // Leaving in the month view and coming back shows today's month.
    key(screen, Qt::Key_M);
    key(screen, Qt::Key_J);
    key(screen, Qt::Key_Escape);
    // Escape takes the page off and leaves the placeholder that the rig pushed first.
    QTRY_COMPARE(rig.navigator->routes().size(), 1);
    // The new screen keeps the month view from the controller but not April, the month paged to
    // before leaving.
    CalendarScreen* again = rig.open();
    QCOMPARE(again->title(), QStringLiteral("March 2026"));
    QCOMPARE(bodyKey(again), QStringLiteral("calendar-month"));
}

void TstCalendarScreen::ignoredModifiers_data()
{
    QTest::addColumn<int>("modifiers");
    QTest::newRow("ctrl") << int(Qt::ControlModifier);
    QTest::newRow("alt") << int(Qt::AltModifier);
    QTest::newRow("meta") << int(Qt::MetaModifier);
}

// Starts in the week view, so a key that was wrongly obeyed would show as a changed view or
// another week.
void TstCalendarScreen::ignoredModifiers()
{
    QFETCH(int, modifiers);
    CalendarScreenRig rig;
    CalendarScreen* screen = rig.open();
    QTRY_VERIFY(screen->hasFocus());
    key(screen, Qt::Key_D, Qt::KeyboardModifiers(modifiers));
    // J is tried with Alt in each row, since with Ctrl or Meta it joins a meeting, as
    // createAndJoin() shows.
    key(screen, Qt::Key_J, Qt::AltModifier);
    QCOMPARE(rig.controller->view(), CalendarView::week);
    QCOMPARE(bodyKey(screen), QStringLiteral("calendar-week-2026-03-01"));
}

// Clicks a free spot in a month cell and expects the day view of that date.
void TstCalendarScreen::monthDayOpensDay()
{
    CalendarScreenRig rig;
    CalendarScreen* screen = rig.open();
    key(screen, Qt::Key_M);
    auto* month = qobject_cast<MonthGrid*>(screen->body());
    QVERIFY(month);
    // The grid has six weeks of seven days. The width is waited for as well, because the cells'
    // rectangles follow from the layout.
    QTRY_VERIFY(month->cells().size() == 42 && month->width() > 600);
    // Wednesday 11 March, away from its chips.
    const MonthGrid::Cell& cell = month->cells().at(10);
    // March 2026 starts on a Sunday, so the first cell is the 1st and index 10 is the 11th.
    QCOMPARE(cell.date.day(), 11);
    // Six pixels in from the lower right corner, where a click meets the cell and not an event.
    QTest::mouseClick(month, Qt::LeftButton, {}, (cell.rect.bottomRight() - QPointF(6, 6)).toPoint());
    QCOMPARE(rig.controller->view(), CalendarView::day);
    QCOMPARE(bodyKey(screen), QStringLiteral("calendar-day-2026-03-11"));
}

// Follows the selection through Enter, paging and the arrow keys. Events are compared by id
// against the list taken at the start.
void TstCalendarScreen::selectionAndOpening()
{
    CalendarScreenRig rig;
    CalendarScreen* screen = rig.open();
    QTRY_VERIFY(screen->hasFocus());
    // Enter and the arrows work on the loaded events, so both conditions must hold before the
    // first key.
    QTRY_VERIFY(!rig.controller->loading() && !screen->visibleEvents().isEmpty());
    const QList<CalendarEventPtr> events = screen->visibleEvents();

    // Enter with nothing selected opens the first event not over yet: all-day events come first.
    key(screen, Qt::Key_Return);
    QTRY_COMPARE(m_opened, QStringList{events.first()->title});
    QCOMPARE(m_opened.first(), QStringLiteral("Team offsite"));
    // Opening an event this way also selects it.
    QCOMPARE(screen->selectedId(), events.first()->id);

    key(screen, Qt::Key_K);  // another week: the selection stays, but is not among its events
    key(screen, Qt::Key_J);
    // Goes on from the kept selection, index 0, to index 1 instead of starting over.
    key(screen, Qt::Key_Down);
    QCOMPARE(screen->selectedId(), events.at(1)->id);
    screen->moveSelection(-1);
    // The first step leads from index 1 to 0; the second finds nothing before it and stays there.
    screen->moveSelection(-1);
    QCOMPARE(screen->selectedId(), events.first()->id);
    QCOMPARE(qobject_cast<TimeGrid*>(screen->body())->inputs().selectedId, events.first()->id);
    // Two presses more than there are events show that the selection stops at the last one and
    // does not wrap round.
    for (int i = 0; i < events.size() + 2; ++i)
        key(screen, Qt::Key_Down);
    QCOMPARE(screen->selectedId(), events.last()->id);
    // The Enter key of the number pad, while the press above used the main Return key; both open
    // the selection.
    key(screen, Qt::Key_Enter);
    QTRY_COMPARE(m_opened.size(), 2);
    QCOMPARE(m_opened.last(), events.last()->title);
    QVERIFY(screen->hasFocus());

    // Up with nothing of this period selected selects its last event.
    key(screen, Qt::Key_D);
    key(screen, Qt::Key_Up);
    QCOMPARE(screen->selectedId(), rig.controller->eventsOn(rig.controller->today()).last()->id);
}

// Late on Monday the week opens scrolled down to the evening: the arrow
// keys bring every event they select into view, also on a fresh grid after
// paging away and back.
void TstCalendarScreen::selectionComesIntoView()
{
    CalendarScreenRig rig;
    // Set before the page is opened, because the grid picks its first scroll position from the
    // time of day.
    rig.clock.setNow(Timestamp::local(2026, 3, 2, 20, 30));
    CalendarScreen* screen = rig.open();
    QTRY_VERIFY(screen->hasFocus());
    QTRY_VERIFY(!rig.controller->loading() && !screen->visibleEvents().isEmpty());
    // Asks for the body on each use, since paging puts a new grid in place and a kept pointer
    // would go stale.
    const auto grid = [screen] { return qobject_cast<TimeGrid*>(screen->body()); };
    const QList<CalendarEventPtr> events = screen->visibleEvents();
    // A timed event's block lies wholly in the scrolling area (all-day chips are always shown).
    const auto inView = [&](const CalendarEvent& e) {
        if (e.allDay)
            return true;
        // value(0) gives an empty rectangle when an element is missing, and an event without a
        // block counts as out of view.
        const QRectF view = grid()->elementRects(QStringLiteral("time-grid-scroll")).value(0);
        const QRectF block = grid()->elementRects(QStringLiteral("event-") + e.id).value(0);
        return !block.isEmpty() && view.contains(block);
    };
    const auto teamSync = std::find_if(events.begin(), events.end(),
                                       [](const CalendarEventPtr& e) { return e->title == u"Team sync"; });
    QVERIFY(teamSync != events.end());
    // Once the all-day strip holds its chips, the morning is scrolled away.
    QTRY_VERIFY(grid()->allDayStripHeight() > 4);
    // Without this check the loops below could pass on a grid that had never needed to scroll.
    QTRY_VERIFY(!inView(**teamSync));

    // With nothing selected the first Down picks the first event, so each press leads to the event
    // of its own turn.
    for (const CalendarEventPtr& e : events) {
        key(screen, Qt::Key_Down);
        QCOMPARE(screen->selectedId(), e->id);
        QVERIFY2(inView(*e), qPrintable(e->title));
    }
    // Checks before it presses, so it starts from the last event that the downward loop left
    // selected. The final Up at index 0 changes nothing.
    for (qsizetype i = events.size() - 1; i >= 0; --i) {
        QCOMPARE(screen->selectedId(), events.at(i)->id);
        QVERIFY2(inView(*events.at(i)), qPrintable(events.at(i)->title));
        key(screen, Qt::Key_Up);
    }

    // Away and back: the new grid opens in the evening, then shows the selection.
    while (screen->selectedId() != (*teamSync)->id)
        key(screen, Qt::Key_Down);
    // Scrolls by twice the visible height, which puts the morning out of sight while Team sync
    // stays selected. Without this the next check on the new grid would show nothing.
    grid()->setScrollOffset(grid()->elementRects(QStringLiteral("time-grid-scroll")).value(0).height() * 2);
    QVERIFY(!inView(**teamSync));
    // Kept for the comparison alone; it must not be followed after the keys below, when that grid
    // may be gone.
    const TimeGrid* before = grid();
    key(screen, Qt::Key_J);
    key(screen, Qt::Key_K);
    QTRY_VERIFY(grid() && grid() != before);
    QCOMPARE(screen->selectedId(), (*teamSync)->id);
    QTRY_VERIFY(inView(**teamSync));
}

// Three ways to start a new event, then the shortcut for joining, tried once with no meeting near
// and once shortly before one.
void TstCalendarScreen::createAndJoin()
{
    CalendarScreenRig rig;
    CalendarScreen* screen = rig.open();
    QTRY_VERIFY(screen->hasFocus());
    key(screen, Qt::Key_C);
    key(screen, Qt::Key_B);
    QTest::mouseClick(screen->findChild<QAbstractButton*>(QStringLiteral("calendar-new-event")), Qt::LeftButton);
    QTRY_COMPARE(m_created.size(), 3);
    // C and the button propose no start time. The entry in the middle comes from B and is only
    // counted.
    QVERIFY(!m_created.at(0) && !m_created.at(2));

    // Nothing starts at 9:00 on Monday.
    key(screen, Qt::Key_J, Qt::ControlModifier);
    // With nothing to join, the page says so in a toast and the join function is not called.
    QCOMPARE(toastText(rig.toasts), QStringLiteral("No meeting starting now"));
    QVERIFY(m_joined.isEmpty());
    // Tuesday 12:55: the design review with its Meet link starts in five minutes.
    rig.clock.setNow(Timestamp::local(2026, 3, 3, 12, 55));
    // Moving the clock to another day may start a load, and the search for a meeting needs the
    // day's events.
    QTRY_VERIFY(!rig.controller->loading());
    // Meta+J does the same as Ctrl+J above.
    key(screen, Qt::Key_J, Qt::MetaModifier);
    QCOMPARE(m_joined, QList<QUrl>{QUrl(QStringLiteral("https://meet.google.com/kqv-mxdw-zpe"))});
}

// Opens the list by key, then hides and shows calendars by key and click, and follows the effect
// on the grid, the stored choices and the highlight.
void TstCalendarScreen::calendarListToggles()
{
    CalendarScreenRig rig;
    CalendarScreen* screen = rig.open();
    QTRY_VERIFY(screen->hasFocus());
    QTRY_VERIFY(!rig.controller->loading());
    auto* listButton = screen->findChild<GlyphButton*>(QStringLiteral("calendar-list-button"));
    key(screen, Qt::Key_L);
    QVERIFY(listButton->isActive());
    // The button is marked at once, while the panel slides in; only at 1.0 does it have the
    // geometry checked below.
    QTRY_COMPARE(screen->listValue(), 1.0);
    CalendarListPanel* panel = screen->listPanel();
    QVERIFY(panel);
    QCOMPARE(panel->objectName(), QStringLiteral("calendar-list-panel"));
    QCOMPARE(panel->geometry(), QRect(0, 0, 378, screen->height()));
    CalendarList* list = panel->list();
    QTRY_VERIFY(list->hasFocus());

    // One account: no heading; its own calendar and the holidays in two groups.
    QStringList texts;
    // Group headers and calendars share one list of rows, so index 1 is the account's own
    // calendar, right after the first header.
    for (const CalendarList::Row& row : list->rows())
        texts.append(row.text);
    // A calendar's key is the account, a slash and the calendar's id. The own calendar has the
    // address as its id, so its key holds the address twice.
    const QString holidaysKey = CalendarScreenRig::me + u'/' + QString::fromLatin1(FakeCalendarSamples::kHolidaysId);
    QCOMPARE(texts, (QStringList{QStringLiteral("My calendars"), CalendarScreenRig::me,
                                 QStringLiteral("Other calendars"), QStringLiteral("Holidays")}));
    QVERIFY(list->elementRect(QStringLiteral("calendar-group-") + CalendarScreenRig::me + QStringLiteral("/other")));

    // Down highlights the first calendar, Space hides it: its events leave the week.
    key(list, Qt::Key_Down);
    QCOMPARE(list->highlighted(), CalendarScreenRig::me + u'/' + CalendarScreenRig::me);
    // The first Down passes over the header "Other calendars" to the holidays, the second finds
    // nothing further and stays. Up then returns to the own calendar.
    key(list, Qt::Key_Down);
    key(list, Qt::Key_Down);
    QCOMPARE(list->highlighted(), holidaysKey);
    key(list, Qt::Key_Up);
    key(list, Qt::Key_Space);
    auto* grid = qobject_cast<TimeGrid*>(screen->body());
    // Looks at the blocks only, because the holidays are still switched on and remain among the
    // visible events.
    QTRY_VERIFY(blockTitles(grid).isEmpty());
    QVERIFY(!list->rows().at(1).shown);

    // A click on the holidays row hides them too.
    const QRectF row = *list->elementRect(QStringLiteral("calendar-toggle-") + holidaysKey);
    // The rectangle is in the list's own coordinates, so its centre can be clicked directly.
    QTest::mouseClick(list, Qt::LeftButton, {}, row.center().toPoint());
    QTRY_VERIFY(screen->visibleEvents().isEmpty());

    // Both choices are stored on this device.
    waitTask(rig.visibility->whenWritten());
    CalendarVisibility stored(rig.dir.path());
    waitTask(stored.load());
    // The value true is passed here, so false can only come from what was stored.
    QCOMPARE(stored.shown(CalendarScreenRig::me + u'/' + CalendarScreenRig::me, true), false);
    QCOMPARE(stored.shown(holidaysKey, true), false);

    // Showing the calendar again loads its events back.
    key(list, Qt::Key_Return);
    // The click on the holidays did not move the highlight, so Return still acts on the own
    // calendar. It toggles just as Space does.
    QTRY_VERIFY(blockTitles(grid).contains(QStringLiteral("Design review")));

    // Collapsing the group of the highlight: Down starts at the first reachable calendar.
    QTest::mouseClick(list, Qt::LeftButton, {},
                      list->elementRect(QStringLiteral("calendar-group-") + CalendarScreenRig::me
                                        + QStringLiteral("/mine"))
                          ->center()
                          .toPoint());
    QVERIFY(list->collapsed(CalendarScreenRig::me + QStringLiteral("/mine")));
    key(list, Qt::Key_Space);  // the highlight is out of reach: nothing
    // The own calendar is still shown, so Space had no effect on the hidden highlight.
    QVERIFY(rig.controller->isShown(rig.controller->knownCalendars(CalendarScreenRig::me).first()));
    key(list, Qt::Key_Up);
    // The holidays are the only calendar left within reach, so Up lands on them.
    QCOMPARE(list->highlighted(), holidaysKey);
}

// Escape works in layers: the first press closes the list and keeps the page, and a press with no
// list open leaves the page.
void TstCalendarScreen::escapeClosesListThenPage()
{
    CalendarScreenRig rig;
    CalendarScreen* screen = rig.open(true);
    // Opened with the list already fully shown, without animation.
    QCOMPARE(screen->listValue(), 1.0);
    QVERIFY(screen->listPanel());
    QTRY_VERIFY(screen->listPanel()->list()->hasFocus());
    // Sent to the list because it has the focus while open, as it would be for a user.
    key(screen->listPanel()->list(), Qt::Key_Escape);
    QTRY_VERIFY(!screen->listPanel());
    QCOMPARE(screen->listValue(), 0.0);
    QTRY_VERIFY(screen->hasFocus());
    // Two routes are the placeholder and the calendar, so the page itself is still there.
    QCOMPARE(rig.navigator->routes().size(), 2);

    // Reopened, the list starts afresh; a click on the dimmed page closes it.
    key(screen, Qt::Key_L);
    QTRY_COMPARE(screen->listValue(), 1.0);
    // The panel covers the first 378 pixels, so a click at x = 800 falls on the dimmed part beside
    // it.
    QTest::mouseClick(screen->findChild<QWidget*>(QStringLiteral("calendar-list-layer")), Qt::LeftButton, {},
                      QPoint(800, 400));
    QTRY_VERIFY(!screen->listPanel());

    key(screen, Qt::Key_Escape);
    QTRY_COMPARE(rig.navigator->routes().size(), 1);
}

// The second column is true where the colour counts as dark and the mark on it is white. The last
// three rows are light colours, which need a dark mark.
void TstCalendarScreen::checkMarkColour_data()
{
    QTest::addColumn<QRgb>("colour");
    QTest::addColumn<bool>("white");
    QTest::newRow("blue") << QRgb(0xFF4285F4) << true;
    QTest::newRow("black") << QRgb(0xFF000000) << true;
    QTest::newRow("green") << QRgb(0xFF16A765) << true;
    QTest::newRow("yellow") << QRgb(0xFFF6BF26) << false;
    QTest::newRow("light cyan") << QRgb(0xFF9FE1E7) << false;
    QTest::newRow("white") << QRgb(0xFFFFFFFF) << false;
}

void TstCalendarScreen::checkMarkColour()
{
    QFETCH(QRgb, colour);
    QFETCH(bool, white);
    QCOMPARE(CalendarList::darkColour(colour), white);
}

// With two accounts the rows start with an account heading, which a single account does not get.
void TstCalendarScreen::accountHeadings()
{
    CalendarScreenRig rig;
    // The second account has no calendars: it is left out, but the first one gets its heading.
    auto* list = new CalendarList(rig.controller.get(),
                                  {{CalendarScreenRig::me, CalendarScreenRig::me},
                                   {QStringLiteral("nobody"), QStringLiteral("nobody@example.com")}},
                                  false);
    // Sized by hand before it goes on the navigator, at the width the panel has on the page.
    list->resize(378, 400);
    rig.navigator->push(list);
    // Until the calendars are known, the list holds a single line saying that they are loading.
    QCOMPARE(list->rows().size(), 1);
    QCOMPARE(list->rows().first().text, QStringLiteral("Loading calendars…"));
    // One account heading, two group headers and two calendars make five rows; the second account
    // adds none.
    QTRY_COMPARE(list->rows().size(), 5);
    QCOMPARE(list->rows().first().kind, CalendarList::Row::heading);
    QCOMPARE(list->rows().first().text, CalendarScreenRig::me);
    QCOMPARE(list->rows().first().rect.top(), 4.0);
    // The kind "heading" marks an account and "header" a group below it.
    QCOMPARE(list->rows().at(1).kind, CalendarList::Row::header);
    // Without keyboard handling the arrows do nothing.
    QTest::keyClick(list, Qt::Key_Down);
    QVERIFY(!list->highlighted());
}

// A failed load must be reported at once, even while another toast is up.
void TstCalendarScreen::loadErrorToast()
{
    CalendarScreenRig rig;
    CalendarScreen* screen = rig.open();
    QTRY_VERIFY(screen->hasFocus());
    QTRY_VERIFY(!rig.controller->loading());
    rig.toasts->showSnackBar(mailSnackBar(QStringLiteral("Earlier toast")));
    // Set after the first load has ended, so that the fault waits for a request started by the
    // keys below.
    rig.server.failNext(QStringLiteral("calendar.events.list"), FakeFault::forbidden());
    key(screen, Qt::Key_M);
    key(screen, Qt::Key_J);
    QTRY_VERIFY(toastText(rig.toasts).startsWith(QStringLiteral("Calendar: ")));
    // The error took the place of the earlier toast; neither of them is waiting in a queue.
    QCOMPARE(rig.toasts->waitingCount(), 0);
    // Once reported, the error is cleared from the controller.
    QVERIFY(!rig.controller->lastError());
}

// Takes the sidebar through today, the next day and back, then tests its join card and the clicks
// in its hours.
void TstCalendarScreen::daySidebarFollowsDay()
{
    CalendarScreenRig rig;
    // Five minutes before the design review at 13:00, which gives the "Starts in 5 min" below.
    rig.clock.setNow(Timestamp::local(2026, 3, 3, 12, 55));
    QList<Timestamp> chosen;
    auto* sidebar = new CalendarDaySidebar(
        rig.controller.get(), [&chosen](Timestamp t) { chosen.append(t); }, rig.clock);
    rig.navigator->push(sidebar);
    QCOMPARE(sidebar->objectName(), QStringLiteral("calendar-sidebar"));
    QCOMPARE(sidebar->titleText(), QStringLiteral("Today"));
    QCOMPARE(sidebar->subtitleText(), QStringLiteral("Tuesday, March 3"));
    QVERIFY(!sidebar->offersToday());
    QCOMPARE(sidebar->grid()->objectName(), QStringLiteral("sidebar-2026-03-03"));
    QVERIFY(sidebar->grid()->inputs().compact);
    QVERIFY(!sidebar->grid()->inputs().showHeaders);
    QTRY_COMPARE(sidebar->joinTitle(), QStringLiteral("Design review"));
    QCOMPARE(sidebar->joinDetail(), QStringLiteral("Starts in 5 min · Google Meet"));
    QTRY_VERIFY(blockTitles(sidebar->grid()).contains(QStringLiteral("Dentist")));
    QTest::mouseClick(sidebar->findChild<QAbstractButton*>(QStringLiteral("calendar-join")), Qt::LeftButton);
    QCOMPARE(m_joined.size(), 1);

    QTest::mouseClick(sidebar->findChild<QAbstractButton*>(QStringLiteral("calendar-sidebar-next")), Qt::LeftButton);
    QCOMPARE(sidebar->titleText(), QStringLiteral("Wed, Mar 4"));
    QVERIFY(sidebar->offersToday());
    // The join card belongs to today and is empty on another day, although the meeting is still
    // about to start.
    QVERIFY(sidebar->joinTitle().isEmpty());
    QCOMPARE(sidebar->grid()->objectName(), QStringLiteral("sidebar-2026-03-04"));
    QTRY_VERIFY(blockTitles(sidebar->grid()).contains(QStringLiteral("Guidance review")));
    // The day lives in the controller.
    QCOMPARE(rig.controller->sidebarDay(), Timestamp::local(2026, 3, 4));

    QTest::mouseClick(sidebar->findChild<QAbstractButton*>(QStringLiteral("calendar-sidebar-today")), Qt::LeftButton);
    QCOMPARE(sidebar->titleText(), QStringLiteral("Today"));
    // A meeting already running is "On now".
    rig.clock.setNow(Timestamp::local(2026, 3, 3, 13, 10));
    // Announces a change so that the sidebar works out its text from the moved clock; the check
    // that follows does not wait.
    rig.controller->notifyListeners();
    QCOMPARE(sidebar->joinDetail(), QStringLiteral("On now · Google Meet"));

    // An event opens its details; two clicks on an empty half hour propose a new event there.
    QWidget* hours = sidebar->grid()->hourArea();
    // The blocks' rectangles depend on the width, so clicks taken from them need a finished
    // layout.
    QTRY_VERIFY(hours->width() > 300);
    const TimeGrid::Block review = *blockOf(sidebar->grid(), QStringLiteral("Design review"));
    QTest::mouseClick(hours, Qt::LeftButton, {}, review.rect.center().toPoint());
    QTRY_COMPARE(m_opened, QStringList{QStringLiteral("Design review")});
    // Hours are 44 pixels high in this compact grid, not 52. 10 + 704 + 10 = 724 lies ten pixels
    // below the line of 16:00, within its first half hour of 22 pixels.
    const QPoint empty(int(review.rect.center().x()), 10 + 16 * 44 + 10);  // 16:00
    QTest::mouseClick(hours, Qt::LeftButton, {}, empty);
    // The first click only marks the half hour; nothing is proposed yet.
    QCOMPARE(sidebar->grid()->pendingSlot(), std::optional(Timestamp::local(2026, 3, 3, 16, 0)));
    QTest::mouseClick(hours, Qt::LeftButton, {}, empty);
    // The second click in the same place passes the marked time to the callback given to the
    // constructor, once.
    QCOMPARE(chosen, QList<Timestamp>{Timestamp::local(2026, 3, 3, 16, 0)});
}

// One row for each palette, because the line's colour has to come from the palette in use.
void TstCalendarScreen::daySidebarSaysWhenEventsFailed_data()
{
    QTest::addColumn<QString>("palette");
    for (const auto* p : mailPalettes())
        QTest::newRow(qPrintable(p->id)) << p->id;
}

// A day whose events could not be loaded is not passed off as a free day.
void TstCalendarScreen::daySidebarSaysWhenEventsFailed()
{
    QFETCH(QString, palette);
    // The palette is shared by the whole application and is put back at the end. It is set before
    // buildMailTheme(), which takes no argument and so has to find it in place.
    mailPalette().setValue(mailPaletteById(palette));
    qApp->setPalette(buildMailTheme().palette);
    CalendarScreenRig rig;
    rig.clock.setNow(Timestamp::local(2026, 3, 3, 12, 55));
    const QString route = QStringLiteral("calendar.events.list");
    // An answer that cannot be read (a page of HTML would be read again first).
    rig.server.failNext(route, FakeFault::truncatedBody(), -1);
    auto* sidebar = new CalendarDaySidebar(rig.controller.get(), {}, rig.clock);
    sidebar->setFixedWidth(320);
    rig.navigator->push(sidebar);
    QTRY_COMPARE(sidebar->failureText(), QStringLiteral("Events could not be loaded."));
    QVERIFY(blockTitles(sidebar->grid()).isEmpty());
    auto* line = sidebar->findChild<QLabel*>(QStringLiteral("calendar-sidebar-failure"));
    QVERIFY(line && line->isVisible());
    // Between the header and the hours, in the muted colour.
    const QRect lineBox = line->geometry();
    QVERIFY(lineBox.top() > sidebar->findChild<QWidget*>(QStringLiteral("calendar-sidebar-title"))->geometry().bottom());
    QVERIFY(lineBox.bottom() < sidebar->grid()->geometry().top());
    QVERIFY(lineBox.height() > 10);
    // The style sheet holds the colour with its alpha part, so the name is built in the same form.
    QVERIFY(line->styleSheet().contains(MailColors::textMuted().name(QColor::HexArgb)));
    const QString dir = qEnvironmentVariable("MIRL_WIDGET_RENDER_DIR");
    // The picture is saved only when the variable is set. The directory must exist already, as
    // this test does not create it.
    if (!dir.isEmpty())
        QVERIFY(sidebar->grab().save(dir + u'/' + palette + QStringLiteral("-sidebar-failed.png")));

    // Once Google answers again the line goes and the day's events come.
    rig.server.clearFaults(route);
    // Moving on to 4 March asks for events again, this time with the fault gone.
    QTest::mouseClick(sidebar->findChild<QAbstractButton*>(QStringLiteral("calendar-sidebar-next")), Qt::LeftButton);
    QTRY_VERIFY(blockTitles(sidebar->grid()).contains(QStringLiteral("Guidance review")));
    QVERIFY(sidebar->failureText().isEmpty());
    // The same label is hidden and not deleted, so the pointer from above can still be used.
    QVERIFY(line->isHidden());
    // No palette id stands for the default, which later tests expect to find.
    mailPalette().setValue(mailPaletteById(std::nullopt));
    qApp->setPalette(buildMailTheme().palette);
}

// Starts from the inbox instead of a bare window, so it covers the way into the calendar, the
// sidebar beside the mail list and the way back.
void TstCalendarScreen::inboxOpensCalendarAndSidebar()
{
    ShellRig rig;
    const QString ann = QStringLiteral("ann@example.com");
    rig.addSession(ann, QStringLiteral("Ann"));
    rig.receive(ann, QStringLiteral("Hello"));
    // Account, mail and events are put on the server before start(), so they are there for the
    // first load.
    FakeCalendar& calendar = FakeCalendar::of(*rig.server);
    calendar.defaultTimeZone = QStringLiteral("Europe/Berlin");
    FakeCalendarSamples samples(calendar, ann, QDateTime(QDate(2026, 3, 2), QTime(9, 0), QTimeZone("Europe/Berlin")),
                                QTimeZone("Europe/Berlin"));
    samples.addAll();
    rig.start();
    QTRY_VERIFY(rig.inbox());
    InboxScreen* inbox = rig.inbox();
    QVERIFY(inbox->inputs().calendar);

    // The day sidebar stands beside the list and follows the controller's day.
    CalendarDaySidebar* sidebar = inbox->calendarSidebar();
    QVERIFY(sidebar);
    QTRY_VERIFY(sidebar->isVisible());
    // Sidebar and sender pane take turns in one place; the end of the test switches them back.
    QVERIFY(!inbox->sidePane()->isVisible());
    QCOMPARE(sidebar->titleText(), QStringLiteral("Today"));
    QTRY_VERIFY(blockTitles(sidebar->grid()).contains(QStringLiteral("Team sync")));
    QTest::mouseClick(sidebar->findChild<QAbstractButton*>(QStringLiteral("calendar-sidebar-next")), Qt::LeftButton);
    QCOMPARE(sidebar->titleText(), QStringLiteral("Tue, Mar 3"));
    QTRY_VERIFY(blockTitles(sidebar->grid()).contains(QStringLiteral("Design review")));
    // Setting the day on the controller moves the sidebar too, so the link works in both
    // directions.
    inbox->inputs().calendar->setSidebarDay(Timestamp::local(2026, 3, 4));
    QCOMPARE(sidebar->titleText(), QStringLiteral("Wed, Mar 4"));

    // G then C opens the week over the inbox.
    QListView* list = inbox->threadList();
    // The two keys go to the list, so it must have the focus first.
    QTRY_VERIFY(list->hasFocus());
    QTest::keyClick(list, Qt::Key_G);
    QTest::keyClick(list, Qt::Key_C);
    Navigator* navigator = Navigator::of(inbox);
    // Waits until the page on top is a calendar; the cast is repeated below to get a pointer for
    // the later checks.
    QTRY_VERIFY(qobject_cast<CalendarScreen*>(navigator->currentRoute()->widget()));
    auto* screen = qobject_cast<CalendarScreen*>(navigator->currentRoute()->widget());
    QCOMPARE(bodyKey(screen), QStringLiteral("calendar-week-2026-03-01"));
    QTRY_VERIFY(screen->hasFocus());
    auto* grid = qobject_cast<TimeGrid*>(screen->body());
    QTRY_VERIFY(blockTitles(grid).contains(QStringLiteral("Sprint retro")));
    // The invitation waiting for an answer stands in the banner above the week.
    QTRY_VERIFY(screen->findChild<InviteCard*>());
    QCOMPARE(screen->findChild<InviteCard*>()->inputs().title, QStringLiteral("Guidance review"));
    QVERIFY(screen->findChild<QWidget*>(QStringLiteral("calendar-invitations"))->isVisible());
    // The card may be narrower than the limit, but not wider, however wide the page is.
    QVERIFY(screen->findChild<InviteCard*>()->width() <= CalendarScreen::kBannerWidth);
    key(screen, Qt::Key_Escape);
    // Escape has to bring back the same inbox widget, and the focus to its list, or the key 0
    // below would go nowhere.
    QTRY_COMPARE(navigator->currentRoute()->widget(), inbox);
    QTRY_VERIFY(list->hasFocus());

    // 0 puts the sender pane back in its place.
    QTest::keyClick(list, Qt::Key_0);
    QTRY_VERIFY(!sidebar->isVisible());
    QVERIFY(inbox->sidePane()->isVisible());
}

// One set of pictures for each palette.
void TstCalendarScreen::render_data()
{
    QTest::addColumn<QString>("palette");
    for (const auto* p : mailPalettes())
        QTest::newRow(qPrintable(p->id)) << p->id;
}

// Saves pictures to be looked at; nothing compares them with a reference. The waits between them
// matter, since a grab shows whatever has been laid out and loaded by then.
void TstCalendarScreen::render()
{
    const QString dir = qEnvironmentVariable("MIRL_WIDGET_RENDER_DIR");
    // Without the variable each row is skipped before a window is built.
    if (dir.isEmpty())
        QSKIP("set MIRL_WIDGET_RENDER_DIR to render the calendar screen");
    QFETCH(QString, palette);
    QDir().mkpath(dir);
    mailPalette().setValue(mailPaletteById(palette));
    qApp->setPalette(buildMailTheme().palette);
    // Puts the palette's id before the name, so that the rows do not overwrite each other's
    // pictures.
    const auto out = [&](const QString& name) {
        return dir + u'/' + palette + QStringLiteral("-calendar-screen-") + name + QStringLiteral(".png");
    };
    CalendarScreenRig rig;
    rig.clock.setNow(Timestamp::local(2026, 3, 3, 12, 55));
    CalendarScreen* screen = rig.open();
    QTRY_VERIFY(!rig.controller->loading() && !screen->visibleEvents().isEmpty());
    // Selects an event so that the picture shows its highlight as well.
    screen->moveSelection(1);
    QVERIFY(rig.window.grab().save(out(QStringLiteral("week"))));
    for (const QSize size : {QSize(1280, 800), QSize(900, 600)}) {
        rig.window.resize(size);
        // The layout has no margins, so the page takes the size of the window once the resize has
        // been worked through.
        QTRY_COMPARE(screen->size(), size);
        QVERIFY(rig.window.grab().save(out(QStringLiteral("week-%1").arg(size.width()))));
    }
    rig.window.resize(1280, 860);
    key(screen, Qt::Key_M);
    QTRY_VERIFY(!rig.controller->loading());
    QVERIFY(rig.window.grab().save(out(QStringLiteral("month"))));
    key(screen, Qt::Key_W);
    // W leads from the month back to the week, over which the list then opens.
    key(screen, Qt::Key_L);
    QTRY_COMPARE(screen->listValue(), 1.0);
    key(screen->listPanel()->list(), Qt::Key_Down);
    QVERIFY(rig.window.grab().save(out(QStringLiteral("list"))));

    // The stretch takes the free space on the left and leaves the sidebar at its fixed width on
    // the right.
    auto* box = new QWidget;
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch(1);
    auto* sidebar = new CalendarDaySidebar(rig.controller.get(), {}, rig.clock, box);
    sidebar->setFixedWidth(320);
    layout->addWidget(sidebar);
    rig.navigator->push(box);
    QTRY_VERIFY(blockTitles(sidebar->grid()).contains(QStringLiteral("Dentist")));
    QVERIFY(sidebar->grab().save(out(QStringLiteral("sidebar"))));
    // Friday's all-day chips over a grid that cannot scroll to the evening, in both window sizes.
    rig.clock.setNow(Timestamp::local(2026, 3, 6, 21, 0));
    // The clock moved on to Friday, but the sidebar's day is kept by the controller and is set
    // along with it.
    rig.controller->setSidebarDay(rig.clock.now());
    for (const QSize size : {QSize(1280, 800), QSize(900, 600)}) {
        rig.window.resize(size);
        // The window's new height must have reached the sidebar before its picture is taken.
        QTRY_COMPARE(sidebar->height(), size.height());
        QTRY_VERIFY(blockTitles(sidebar->grid()).contains(QStringLiteral("Sprint retro")));
        QVERIFY(sidebar->grab().save(out(QStringLiteral("sidebar-friday-%1").arg(size.height()))));
    }
    // As narrow as the inbox makes it at the 900 px minimum.
    sidebar->setFixedWidth(240);
    // No check waits for the new width here, so the pending layout is run by hand before the grab.
    drainEvents();
    QVERIFY(sidebar->grab().save(out(QStringLiteral("sidebar-friday-240"))));
    // Puts the default palette back for whatever runs next.
    mailPalette().setValue(mailPaletteById(std::nullopt));
    qApp->setPalette(buildMailTheme().palette);
}

// Widgets need the full QApplication that this macro creates. The moc output is included here
// because the class with Q_OBJECT is declared in a source file and not in a header.
QTEST_MAIN(TstCalendarScreen)
#include "tst_calendar_screen.moc"
