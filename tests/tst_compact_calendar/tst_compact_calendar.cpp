/*
 * Drives the calendar screen at phone widths and checks what it shows, where things lie and what
 * taps, swipes and keys do. Most tests build a CalendarScreenRig, size its window, open the screen
 * and wait for the page or its events before acting; the others show a PhoneMonth alone with
 * hand-made inputs. Opened events and requested new ones end in two lists filled by replaced
 * screen seams, so no dialog is needed to see that a tap arrived. Gestures run on the rig's manual
 * clock, which makes their speeds exact without real waiting. Seams and form factor are shared by
 * the whole process and are reset around every test run.
 */
#include "touch_probe.h"
#include "tst_calendar_screen/calendar_screen_rig.h"
#include "finger_drag.h"

#include "calendar/calendar_list.h"
#include "calendar/compact/calendar_list_sheet.h"
#include "calendar/compact/period_swipe.h"
#include "calendar/compact/phone_month.h"
#include "calendar/compact/view_segments.h"
#include "calendar/month_grid.h"
#include "calendar/time_grid.h"
#include "platform/form_factor.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "theme/mail_theme.h"
#include "widgets/label_button.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

// Lets an event be a QTest data column, as phoneMonthRowTexts_data needs. The macro must stand
// outside any namespace, hence its place above the anonymous one.
Q_DECLARE_METATYPE(CalendarEvent)

namespace {

// A coroutine that finishes at once. The seams must return a QCoro::Task<>, and handing them this
// one lets the recording lambdas stay ordinary functions.
QCoro::Task<> done()
{
    // Without a co_return this would be a plain function that returns no value.
    co_return;
}

// The object name tells which view is up and, for day, three-day and week bodies, its first day,
// such as calendar-week-2026-03-29. A screen without a body gives an empty string, so a comparison
// fails instead of crashing.
QString bodyKey(const CalendarScreen* screen)
{
    return screen->body() ? screen->body()->objectName() : QString();
}

// Gives one title per block in the grid's order, so an event drawn as several blocks appears
// several times. Tests poll it to learn when the events have come in.
QStringList blockTitles(const TimeGrid* grid)
{
    QStringList titles;
    for (const TimeGrid::Block& b : grid->blocks())
        titles.append(b.event.title);
    return titles;
}

// Returns a copy of the first block with that title, which stays usable when the grid changes
// later. The tests dereference the result directly, so they wait for the grid's events beforehand.
std::optional<TimeGrid::Block> blockOf(const TimeGrid* grid, const QString& title)
{
    for (const TimeGrid::Block& b : grid->blocks()) {
        if (b.event.title == title)
            return b;
    }
    return std::nullopt;
}

// Searches all descendants, not only direct children, and gives nullptr when there is no such
// button. The layout tests use that null to prove a button absent.
QAbstractButton* button(const QWidget* root, const QString& name)
{
    return root->findChild<QAbstractButton*>(name);
}

// Builds a local time. With hour and minute left out it is local midnight, the form in which whole
// days are compared here.
Timestamp day(int y, int m, int d, int hour = 0, int minute = 0)
{
    return Timestamp::local(y, m, d, hour, minute);
}

// The id doubles as the title, so either one identifies the event in a check. The colour is
// 0xAARRGGBB, opaque by default.
CalendarEvent sample(const QString& id, const Timestamp& start, const Timestamp& end, QRgb colour = 0xFF4285F4)
{
    // Everything not set below keeps the default of CalendarEvent; tests add all-day, location,
    // meeting or attendees on the returned copy.
    CalendarEvent e;
    e.id = id;
    e.title = id;
    e.accountEmail = QStringLiteral("ada@example.com");
    e.calendarId = e.accountEmail;
    e.start = start;
    e.end = end;
    e.color = colour;
    return e;
}

// Presses at `from`, moves `steps` times by `stepBy` with `stepMs` on the
// clock between moves, waits `holdMs` and lets go.
void drag(QWidget* target, ManualClock& clock, QPoint from, QPoint stepBy, int steps, int stepMs, int holdMs = 0)
{
    QTest::mousePress(target, Qt::LeftButton, Qt::NoModifier, from);
    QPoint at = from;
    for (int i = 0; i < steps; ++i) {
        // Time passes before the move is sent, so each move arrives stepMs after the previous
        // event. The speed is therefore stepBy over stepMs: 30 px every 20 ms is 1500 px/s.
        clock.advance(std::chrono::milliseconds(stepMs));
        at += stepBy;
        QTest::mouseMove(target, at);
    }
    // A hold passes time without any move, which is how a finger that stopped differs from one
    // that lets go while moving.
    clock.advance(std::chrono::milliseconds(holdMs));
    // Released at the last moved position, so that the release itself adds no distance.
    QTest::mouseRelease(target, Qt::LeftButton, Qt::NoModifier, at);
}

// Compares channel by channel and ignores alpha. One channel outside the tolerance is enough for
// false, which the negated checks on faded colours rely on.
bool near(const QColor& a, const QColor& b, int tolerance = 12)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
           && std::abs(a.blue() - b.blue()) <= tolerance;
}

// Computes the opaque colour seen when `top` is painted at `alpha` on an opaque `base`: 0 gives
// the base, 1 gives the top, and 0.18 takes 18 % of each channel from the top.
QColor over(const QColor& top, double alpha, const QColor& base)
{
    return QColor::fromRgbF(float(top.redF() * alpha + base.redF() * (1 - alpha)),
                            float(top.greenF() * alpha + base.greenF() * (1 - alpha)),
                            float(top.blueF() * alpha + base.blueF() * (1 - alpha)));
}

}  // namespace

// QTest runs each private slot as a test, once per row where a slot with the same name and _data
// exists. init and cleanup enclose every such run, so rows share nothing through the two lists.
class TstCompactCalendar : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void compactSwitch_data();
    void compactSwitch();
    void narrowPageFollowsResizes();
    void segmentsSwitchViews();
    void threeDaysShowsServerEvents();
    void swipe_data();
    void swipe();
    void swipeOverMonthAndEvent();
    void gridsScrollUnderAFinger_data();
    void gridsScrollUnderAFinger();
    void phoneMonthRows_data();
    void phoneMonthRows();
    void phoneMonthCellsAndDots();
    void phoneMonthRowTexts_data();
    void phoneMonthRowTexts();
    void phoneMonthTaps();
    void phonePrefersDayAndIgnoresListFlag();
    void listSheetChangesShownCalendars();
    void toolbarButtonsTakeAFingerBesideThem_data();
    void toolbarButtonsTakeAFingerBesideThem();
    void endToEndMonth();
    void render_data();
    void render();

private:
    // Titles of the events the screen asked to show, in order, filled by the showEventDetails
    // seam.
    QStringList m_opened;
    // Start times the screen passed when asking for the event editor. An entry holding nullopt
    // means a request without a time, which is not the same as no request.
    QList<std::optional<Timestamp>> m_created;
};

// Runs before every test and every data row. The lists are emptied and the seams rebuilt here, so
// a check on m_opened or m_created sees the current run alone.
void TstCompactCalendar::init()
{
    m_opened.clear();
    m_created.clear();
    CalendarScreenSeams& seams = calendarScreenSeams();
    // Starts from default seams, then replaces the two that would open event details and the
    // editor. The variable is a reference, so this changes the shared seams themselves.
    seams = CalendarScreenSeams();
    // Captures this test object; cleanup drops the lambda again, so the shared seams do not keep
    // it beyond the test.
    seams.showEventDetails = [this](QWidget*, CalendarController*, CalendarEvent e) {
        m_opened.append(e.title);
        return done();
    };
    seams.showEventEditor = [this](QWidget*, QList<CalendarAccountEntry>, CalendarController*, CalendarLoadContacts,
                                   std::optional<Timestamp> start, std::optional<QString>) {
        m_created.append(start);
        return done();
    };
}

// QTest calls this also after a failed check has left the test function early, so a phone form
// factor set by one test cannot leak into the next.
void TstCompactCalendar::cleanup()
{
    calendarScreenSeams() = CalendarScreenSeams();
    setFormFactor(FormFactor::desktop);
}

// The two widths sit on either side of the limit: 699 is the widest compact page, 700 the
// narrowest wide one.
void TstCompactCalendar::compactSwitch_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("compact");
    QTest::newRow("699") << 699 << true;
    QTest::newRow("700") << 700 << false;
}

// Opens the same page on both sides of the limit and checks which controls exist, where they lie
// and that the keys work alike. The form factor stays desktop, so width alone decides the layout.
void TstCompactCalendar::compactSwitch()
{
    QFETCH(int, width);
    QFETCH(bool, compact);
    CalendarScreenRig rig;
    // Sized before opening, so the page comes up at the tested width; narrowPageFollowsResizes
    // covers a change while it is open.
    rig.window.resize(width, 844);
    CalendarScreen* screen = rig.open();
    QTRY_VERIFY(screen->hasFocus());
    QCOMPARE(screen->width(), width);
    QCOMPARE(screen->isCompact(), compact);
    // The desktop form keeps its week view either way.
    QCOMPARE(rig.controller->view(), CalendarView::week);
    QCOMPARE(screen->title(), compact ? QStringLiteral("Mar 2026") : QStringLiteral("March 2026"));

    // The pointers are turned into bool because the controls must be absent from the other layout,
    // not just hidden.
    QCOMPARE(bool(button(screen, QStringLiteral("calendar-today"))), !compact);
    QCOMPARE(bool(button(screen, QStringLiteral("calendar-view-Week"))), !compact);
    QCOMPARE(bool(button(screen, QStringLiteral("calendar-view-3 Days"))), compact);
    QCOMPARE(bool(screen->viewSegments()), compact);
    // Exactly one Day button in either layout: the segment switch and the wide toolbar must not
    // both supply one.
    QCOMPARE(screen->findChildren<QAbstractButton*>(QStringLiteral("calendar-view-Day")).size(), 1);
    QAbstractButton* create = button(screen, QStringLiteral("calendar-new-event"));
    QVERIFY(create && create->isVisible());
    QCOMPARE(create->toolTip(), compact ? QStringLiteral("New event") : QStringLiteral("New event · C"));
    QCOMPARE(create->text(), compact ? QString() : QStringLiteral("New Event"));
    QVERIFY(button(screen, QStringLiteral("calendar-list-button"))->isVisible());
    if (compact) {
        // Week has no segment; the switch spans the page below the toolbar.
        QVERIFY(!screen->viewSegments()->marked());
        // Child geometry is relative to the parent, so the corner is mapped into the screen before
        // it is compared with the page edges and the toolbar.
        const QRect segments(screen->viewSegments()->mapTo(screen, QPoint()), screen->viewSegments()->size());
        QVERIFY(segments.left() >= 8 && segments.right() <= width - 8);
        QVERIFY(segments.top() >= create->mapTo(screen, QPoint()).y() + create->height());
        QVERIFY(screen->body()->mapTo(screen, QPoint()).y() >= segments.bottom());
        // The whole toolbar fits the page.
        QVERIFY(create->mapTo(screen, QPoint()).x() + create->width() <= width);
    }

    // D, W, M and the arrows work in both layouts; the month body follows the width.
    QTest::keyClick(screen, Qt::Key_M);
    QCOMPARE(rig.controller->view(), CalendarView::month);
    // Both month widgets carry the same object name, so the casts below are what tells them apart.
    QCOMPARE(bodyKey(screen), QStringLiteral("calendar-month"));
    QCOMPARE(bool(qobject_cast<PhoneMonth*>(screen->body())), compact);
    QCOMPARE(bool(qobject_cast<MonthGrid*>(screen->body())), !compact);
    // Stepping a month keeps the day number: March 2 becomes April 2. D then shows that Thursday,
    // and W the week beginning Sunday, March 29.
    QTest::keyClick(screen, Qt::Key_Right);
    QCOMPARE(screen->title(), compact ? QStringLiteral("Apr 2026") : QStringLiteral("April 2026"));
    QTest::keyClick(screen, Qt::Key_D);
    QCOMPARE(screen->title(), compact ? QStringLiteral("Thu, Apr 2") : QStringLiteral("Thursday, April 2"));
    QTest::keyClick(screen, Qt::Key_W);
    QCOMPARE(bodyKey(screen), QStringLiteral("calendar-week-2026-03-29"));
}

// Resizes an open page across the limit in both directions. The view must survive while the month
// widget and the toolbar are exchanged.
void TstCompactCalendar::narrowPageFollowsResizes()
{
    CalendarScreenRig rig;
    // No size is set here: the rig's own window is wide enough for the MonthGrid expected below.
    CalendarScreen* screen = rig.open();
    QTRY_VERIFY(screen->hasFocus());
    QTest::keyClick(screen, Qt::Key_M);
    QVERIFY(qobject_cast<MonthGrid*>(screen->body()));
    rig.window.resize(650, 800);
    // Layout follows the resize through the event loop, so the new state is polled; after that the
    // body can be checked directly.
    QTRY_VERIFY(screen->isCompact());
    QVERIFY(qobject_cast<PhoneMonth*>(screen->body()));
    QCOMPARE(screen->viewSegments()->marked(), CalendarView::month);
    // findChildren also finds hidden widgets, so a count of one shows that the previous toolbar's
    // button is really gone.
    QCOMPARE(screen->findChildren<QAbstractButton*>(QStringLiteral("calendar-new-event")).size(), 1);
    rig.window.resize(1000, 800);
    QTRY_VERIFY(!screen->isCompact());
    QVERIFY(qobject_cast<MonthGrid*>(screen->body()));
    QCOMPARE(screen->findChildren<QAbstractButton*>(QStringLiteral("calendar-new-event")).size(), 1);
    QVERIFY(!screen->viewSegments());
    QCOMPARE(screen->findChildren<QAbstractButton*>(QStringLiteral("calendar-view-Month")).size(), 1);
    auto* monthTab = button(screen, QStringLiteral("calendar-view-Month"));
    QVERIFY(monthTab && monthTab->isVisible());
    // Keys still reach the screen after the toolbar was made again.
    QTRY_VERIFY(screen->hasFocus());
    QTest::keyClick(screen, Qt::Key_D);
    QCOMPARE(rig.controller->view(), CalendarView::day);
}

// Walks through the three segments by mouse and checks that controller, marked segment, body and
// title agree after each click.
void TstCompactCalendar::segmentsSwitchViews()
{
    CalendarScreenRig rig;
    rig.window.resize(390, 844);
    CalendarScreen* screen = rig.open();
    QTRY_VERIFY(screen->isCompact());
    // The wide toolbar it started with does not hold the page wider.
    QCOMPARE(screen->width(), 390);
    // This pointer is kept through all the clicks below, so the test also relies on the switch
    // staying the same widget while views change at one width.
    CalendarViewSegments* segments = screen->viewSegments();
    QCOMPARE(segments->segments().size(), 3);
    QStringList labels;
    for (QAbstractButton* b : segments->segments())
        labels.append(b->text());
    QCOMPARE(labels, (QStringList{QStringLiteral("Day"), QStringLiteral("3 Days"), QStringLiteral("Month")}));

    QTest::mouseClick(button(screen, QStringLiteral("calendar-view-3 Days")), Qt::LeftButton);
    QCOMPARE(rig.controller->view(), CalendarView::threeDays);
    QCOMPARE(segments->marked(), CalendarView::threeDays);
    // Three days start on the focused day itself, here Monday, March 2, and not on the Sunday that
    // begins its week.
    QCOMPARE(bodyKey(screen), QStringLiteral("calendar-threeDays-2026-03-02"));
    QCOMPARE(screen->title(), QStringLiteral("Mar 2 – 4"));

    QTest::mouseClick(button(screen, QStringLiteral("calendar-view-Month")), Qt::LeftButton);
    QCOMPARE(rig.controller->view(), CalendarView::month);
    QVERIFY(qobject_cast<PhoneMonth*>(screen->body()));

    QTest::mouseClick(button(screen, QStringLiteral("calendar-view-Day")), Qt::LeftButton);
    QCOMPARE(rig.controller->view(), CalendarView::day);
    QCOMPARE(bodyKey(screen), QStringLiteral("calendar-day-2026-03-02"));

    // Un-choosing the marked segment goes back to today in the same view.
    QTest::mouseClick(button(screen, QStringLiteral("calendar-next")), Qt::LeftButton);
    // Two steps lead from March 2 to March 4, which gives the click on the marked segment
    // something to undo.
    QTest::mouseClick(button(screen, QStringLiteral("calendar-next")), Qt::LeftButton);
    QCOMPARE(screen->title(), QStringLiteral("Wed, Mar 4"));
    QTest::mouseClick(button(screen, QStringLiteral("calendar-view-Day")), Qt::LeftButton);
    QCOMPARE(rig.controller->view(), CalendarView::day);
    QCOMPARE(screen->title(), QStringLiteral("Mon, Mar 2"));
    QCOMPARE(segments->marked(), CalendarView::day);

    // The week has no segment.
    QTest::keyClick(screen, Qt::Key_W);
    QCOMPARE(rig.controller->view(), CalendarView::week);
    QVERIFY(!segments->marked());
}

// Checks the three-day grid against events the rig loads: the days it covers, the column of each
// event and the next period.
void TstCompactCalendar::threeDaysShowsServerEvents()
{
    CalendarScreenRig rig;
    rig.window.resize(390, 844);
    CalendarScreen* screen = rig.open();
    QTRY_VERIFY(screen->isCompact());
    rig.controller->setView(CalendarView::threeDays);
    auto* grid = qobject_cast<TimeGrid*>(screen->body());
    QVERIFY(grid);
    // The days are local midnights and their order is the column order, so Block::day 0, 1 and 2
    // below mean March 2, 3 and 4.
    QCOMPARE(grid->inputs().days, (QList<Timestamp>{day(2026, 3, 2), day(2026, 3, 3), day(2026, 3, 4)}));
    QVERIFY(grid->inputs().showHeaders);
    QVERIFY(!grid->inputs().compact);
    // Events arrive after the view has changed, so the test polls for one from the last column
    // before it reads any block.
    QTRY_VERIFY(blockTitles(grid).contains(QStringLiteral("1:1 with Alan")));
    QCOMPARE(blockOf(grid, QStringLiteral("Team sync"))->day, 0);
    QCOMPARE(blockOf(grid, QStringLiteral("Design review"))->day, 1);
    QCOMPARE(blockOf(grid, QStringLiteral("Dentist"))->day, 1);
    QCOMPARE(blockOf(grid, QStringLiteral("1:1 with Alan"))->day, 2);
    // This event belongs to the following period and must not show yet; after the step below it
    // has to.
    QVERIFY(!blockTitles(grid).contains(QStringLiteral("Sprint retro")));
    // Three columns share the width beside the hour labels.
    const TimeGrid::Block review = *blockOf(grid, QStringLiteral("1:1 with Alan"));
    // Columns divide what is left of the hour area after the gutter. The third one runs from the
    // gutter plus two column widths to the right edge.
    const double column = (grid->hourArea()->width() - grid->gutter()) / 3.0;
    QVERIFY(review.rect.left() >= grid->gutter() + 2 * column);
    QVERIFY(review.rect.right() <= grid->hourArea()->width());

    // The next period is the following three days, loaded from the server.
    QTest::keyClick(screen, Qt::Key_J);
    QCOMPARE(screen->title(), QStringLiteral("Mar 5 – 7"));
    // The body is taken from the screen again after the step, as the earlier pointer need not be
    // the current body any more.
    grid = qobject_cast<TimeGrid*>(screen->body());
    QTRY_VERIFY(blockTitles(grid).contains(QStringLiteral("Sprint retro")));
    // One event can be drawn in several pieces; the offsite has two rectangles in this period.
    QCOMPARE(grid->elementRects(QStringLiteral("event-") + rig.ids.at(QStringLiteral("offsite"))).size(), 2);
}

// Each row gives the movement per step, the time per step, a hold before release and the title
// expected afterwards. An unchanged title, Mar 2 – 4, means that no swipe was recognised.
void TstCompactCalendar::swipe_data()
{
    QTest::addColumn<QPoint>("stepBy");
    QTest::addColumn<int>("stepMs");
    QTest::addColumn<int>("holdMs");
    QTest::addColumn<QString>("title");
    // Moves every 20 ms: 6 px is 300 px/s, 4 px 200 px/s, either side of the 250 px/s needed.
    QCOMPARE(PeriodSwipe::kMinSpeed, 250.0);
    // Moving left goes forward in time by a whole period, three days, and moving right goes back:
    // March 2 less three days is February 27.
    QTest::newRow("fast left: next") << QPoint(-30, 0) << 20 << 0 << QStringLiteral("Mar 5 – 7");
    // The 2 px of downward drift per step shows that a swipe need not be perfectly level.
    QTest::newRow("fast right: previous") << QPoint(30, 2) << 20 << 0 << QStringLiteral("Feb 27 – Mar 1");
    QTest::newRow("just over the speed") << QPoint(-6, 0) << 20 << 0 << QStringLiteral("Mar 5 – 7");
    QTest::newRow("under the speed") << QPoint(-4, 0) << 20 << 0 << QStringLiteral("Mar 2 – 4");
    // The same fast movement as the first row, but 150 ms pass without a move before the release,
    // and that cancels it.
    QTest::newRow("stopped before letting go") << QPoint(-30, 0) << 20 << 150 << QStringLiteral("Mar 2 – 4");
    // Mostly downward: 30 px against 4 px sideways in each step. The sideways part alone is 200
    // px/s, below the needed speed as well.
    QTest::newRow("vertical") << QPoint(4, 30) << 20 << 0 << QStringLiteral("Mar 2 – 4");
}

// Starts each drag on an event's block, the hardest place: the press could also open the event,
// and a swipe must turn the period without doing so.
void TstCompactCalendar::swipe()
{
    QFETCH(QPoint, stepBy);
    QFETCH(int, stepMs);
    QFETCH(int, holdMs);
    QFETCH(QString, title);
    CalendarScreenRig rig;
    rig.window.resize(390, 844);
    CalendarScreen* screen = rig.open();
    QTRY_VERIFY(screen->isCompact());
    rig.controller->setView(CalendarView::threeDays);
    auto* grid = qobject_cast<TimeGrid*>(screen->body());
    QTRY_VERIFY(blockTitles(grid).contains(QStringLiteral("Design review")));
    QWidget* hours = grid->hourArea();
    // Over the design review block: a swipe opens nothing.
    const TimeGrid::Block review = *blockOf(grid, QStringLiteral("Design review"));
    // Brings the block to about 40 px below the top of the visible hours, so that the gesture
    // starts on a part of the grid the user could touch.
    grid->setScrollOffset(int(review.rect.top()) - 40);
    const QPoint from = review.rect.center().toPoint();
    // Eight steps: the fast rows cover 240 px, the slow ones only 48 and 32 px, so these two
    // differ in speed and also a little in distance.
    drag(hours, rig.clock, from, stepBy, 8, stepMs, holdMs);
    QCOMPARE(screen->title(), title);
    QCOMPARE(rig.controller->view(), CalendarView::threeDays);
    // Neither an event opened nor a new one was asked for, whether or not the drag counted as a
    // swipe.
    QVERIFY(m_opened.isEmpty());
    QVERIFY(m_created.isEmpty());
}

// The same gesture over the phone month, first on a day cell and then on a row of the day's list,
// both of which also react to plain taps.
void TstCompactCalendar::swipeOverMonthAndEvent()
{
    CalendarScreenRig rig;
    rig.window.resize(390, 844);
    CalendarScreen* screen = rig.open();
    QTRY_VERIFY(screen->isCompact());
    rig.controller->setView(CalendarView::month);
    auto* month = qobject_cast<PhoneMonth*>(screen->body());
    QVERIFY(month);
    const QPoint cell = month->elementRect(QStringLiteral("phone-month-3-11"))->center().toPoint();
    // Six steps of 25 px at 16 ms make 150 px in 96 ms, about 1560 px/s and well above the speed
    // needed.
    drag(month, rig.clock, cell, QPoint(-25, 0), 6, 16);
    QCOMPARE(screen->title(), QStringLiteral("Apr 2026"));
    // The swipe chose no day.
    QCOMPARE(rig.controller->focusedDay(), day(2026, 4, 2));
    // Goes to whatever body the screen has now, at the same point, since the swipe to April may
    // have replaced the month widget.
    drag(screen->body(), rig.clock, cell, QPoint(25, 0), 6, 16);
    QCOMPARE(screen->title(), QStringLiteral("Mar 2026"));

    // A plain tap still opens an event of the day's list.
    month = qobject_cast<PhoneMonth*>(screen->body());
    // The list for April 2 fills when the events arrive; taking first() before that would read an
    // empty list.
    QTRY_VERIFY(!month->dayEvents().isEmpty());
    const QString id = month->dayEvents().first().id;
    QScrollArea* list = month->listArea();
    // elementRect answers in the month's coordinates, while the click goes to the scrolled content
    // of the list, so the point has to be mapped into that widget.
    const QPoint row = list->widget()->mapFrom(month, month->elementRect(QStringLiteral("event-") + id)->center().toPoint());
    QTest::mouseClick(list->widget(), Qt::LeftButton, Qt::NoModifier, row);
    QCOMPARE(m_opened, QStringList{month->dayEvents().first().title});
    QCOMPARE(screen->selectedId(), id);
    // ...and a swipe starting on that row opens nothing more.
    month = qobject_cast<PhoneMonth*>(screen->body());
    // `row` is still valid as a starting point because the month is April again. The swipe goes on
    // to the next month from there, or the count below shows a second opening.
    drag(month->listArea()->widget(), rig.clock, row, QPoint(-25, 0), 6, 16);
    QCOMPARE(m_opened.size(), 1);
    QCOMPARE(screen->title(), QStringLiteral("Apr 2026"));
}

// Crosses two kinds of input with two views, giving four rows named like touch-day. The view
// travels as an int and is cast back in the test.
void TstCompactCalendar::gridsScrollUnderAFinger_data()
{
    QTest::addColumn<FingerInput>("input");
    QTest::addColumn<int>("viewNumber");
    for (const auto& [input, inputName] : {std::pair{FingerInput::touch, "touch"}, {FingerInput::pointer, "pointer"}})
        for (const auto& [view, viewName] : {std::pair{CalendarView::day, "day"}, {CalendarView::threeDays, "3 days"}})
            QTest::addRow("%s-%s", inputName, viewName) << input << int(view);
}

// On a phone the hours follow a finger, also from an event's block, which
// then opens nothing; a flick goes on after the release.
void TstCompactCalendar::gridsScrollUnderAFinger()
{
    QFETCH(FingerInput, input);
    QFETCH(int, viewNumber);
    const auto view = CalendarView(viewNumber);
    // Set before the rig is built, so that the screen is created in its phone form.
    setFormFactor(FormFactor::phone);
    CalendarScreenRig rig;
    rig.window.resize(390, 844);
    CalendarScreen* screen = rig.open();
    QTRY_VERIFY(screen->isCompact());
    rig.controller->setView(view);
    auto* grid = qobject_cast<TimeGrid*>(screen->body());
    QTRY_VERIFY(!grid->blocks().isEmpty());
    // From the middle of the first event's block.
    const TimeGrid::Block block = grid->blocks().first();
    // Puts the middle of the block 300 px below the top of the visible hours, which leaves room to
    // drag it 200 px upwards.
    grid->setScrollOffset(int(block.rect.center().y()) - 300);
    const int before = grid->scrollOffset();
    // Shows that the grid really scrolled. At an offset near zero there would be little to follow
    // in either direction.
    QVERIFY(before >= 100);
    QWidget* hours = grid->hourArea();
    const QPoint from = block.rect.center().toPoint();
    // 200 px upwards in ten steps of 60 ms. The hours follow the finger pixel for pixel, so the
    // offset grows by exactly that distance.
    fingerDrag(input, hours, from, from - QPoint(0, 200), &rig.clock, 10, std::chrono::milliseconds(60));
    QCOMPARE(grid->scrollOffset(), before + 200);
    QVERIFY(m_opened.isEmpty());
    QVERIFY(m_created.isEmpty());
    QCOMPARE(rig.controller->view(), view);
    // Flicked back down 100 px in 80 ms: 1250 px/s carries it 300 px on.
    const QPoint again = hours->mapFrom(&rig.window, QPoint(200, 500));
    // Dragging down lowers the offset again: from before + 200 to before + 100 at the moment of
    // release, as no time has passed since.
    fingerDrag(input, hours, again, again + QPoint(0, 100), &rig.clock, 5, std::chrono::milliseconds(16));
    QCOMPARE(grid->scrollOffset(), before + 100);
    // Lets the flick run to its end on the manual clock; without this the offset would stay where
    // the finger left it.
    rig.clock.advance(std::chrono::seconds(2));
    // The flick stops at the top of the day: with before at 250 it ends at 50, with before at 150
    // it ends at 0 and not at -50.
    QCOMPARE(grid->scrollOffset(), std::max(0, before + 100 - 300));
    QVERIFY(m_opened.isEmpty());
    QVERIFY(m_created.isEmpty());
}

void TstCompactCalendar::phoneMonthRows_data()
{
    QTest::addColumn<QDate>("first");
    QTest::addColumn<int>("month");
    // Five is the least number of rows expected, even where the month's days would fit into four
    // weeks.
    QTest::addColumn<int>("rows");
    // February 2026 starts on a Sunday and fills exactly four weeks.
    QTest::newRow("four weeks") << QDate(2026, 2, 1) << 2 << 5;
    // March 2026 also begins on a Sunday; its 31 days need five rows, whose 35 cells end with
    // April 4.
    QTest::newRow("five weeks") << QDate(2026, 3, 1) << 3 << 5;
    // August 1, 2026 is a Saturday, so six days of July come first: 6 + 31 = 37 cells are more
    // than five rows hold.
    QTest::newRow("six weeks") << QDate(2026, 7, 26) << 8 << 6;
}

// Checks the month's geometry on a bare PhoneMonth, without screen or controller, and how often it
// asks for events.
void TstCompactCalendar::phoneMonthRows()
{
    QFETCH(QDate, first);
    QFETCH(int, month);
    QFETCH(int, rows);
    PhoneMonthInputs inputs;
    inputs.firstDay = day(first.year(), first.month(), first.day());
    inputs.month = month;
    inputs.selectedDay = day(2026, month, 10);
    inputs.today = day(2026, 3, 2, 9);
    // Captured by reference below, so it must outlive the view; being declared earlier, it is
    // destroyed later.
    int asked = 0;
    inputs.eventsOn = [&asked](Timestamp) {
        ++asked;
        return QList<CalendarEvent>();
    };
    PhoneMonth view(inputs);
    view.resize(390, 700);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QCOMPARE(view.rowCount(), rows);
    QCOMPARE(view.cells().size(), 7 * rows);
    // One question per cell plus one for the selected day's list: 36 for five rows, 43 for six.
    // Showing the widget must not ask again.
    QCOMPARE(asked, 7 * rows + 1);
    const PhoneMonth::Cell& last = view.cells().last();
    QCOMPARE(last.rect.height(), double(PhoneMonth::kRowHeight));
    QCOMPARE(last.rect.bottom(), double(PhoneMonth::kHeaderHeight + rows * PhoneMonth::kRowHeight));
    // A seventh of the width is generally no whole number, so the right edge is compared with a
    // small tolerance.
    QVERIFY(qAbs(last.rect.right() - (390 - PhoneMonth::kSide)) < 0.01);
    // The day list starts under the heading and fills the rest.
    const QRect list = view.listArea()->geometry();
    QCOMPARE(list.top(), int(view.elementRect(QStringLiteral("phone-month-day"))->bottom()));
    // QRect::bottom() is top + height - 1, so a list that reaches the end of a 700 px view reports
    // 699.
    QCOMPARE(list.bottom(), 699);
}

// Checks the dots, flags and heading computed for the cells, then samples the painted picture to
// see that they are drawn that way.
void TstCompactCalendar::phoneMonthCellsAndDots()
{
    const QRgb blue = 0xFF4285F4, red = 0xFFE67C73, green = 0xFF33B679;
    QHash<QDate, QList<CalendarEvent>> byDay;
    // Five events alternate red, blue, red, blue, red. The dots expected below are red and blue:
    // each colour once, in order of first appearance.
    for (int i = 0; i < 5; ++i)
        byDay[QDate(2026, 3, 10)].append(sample(QStringLiteral("e%1").arg(i), day(2026, 3, 10, 8 + i),
                                               day(2026, 3, 10, 9 + i), i % 2 ? blue : red));
    // Four different colours on one day; only the first three become dots, so the black one is
    // missing from the expected list.
    byDay[QDate(2026, 3, 12)] = {sample(QStringLiteral("a"), day(2026, 3, 12, 8), day(2026, 3, 12, 9), blue),
                                 sample(QStringLiteral("b"), day(2026, 3, 12, 9), day(2026, 3, 12, 10), red),
                                 sample(QStringLiteral("c"), day(2026, 3, 12, 10), day(2026, 3, 12, 11), green),
                                 sample(QStringLiteral("d"), day(2026, 3, 12, 11), day(2026, 3, 12, 12), 0xFF000000)};
    // April 2 lies in the last row of March's grid and serves as the day outside the month.
    byDay[QDate(2026, 4, 2)] = {sample(QStringLiteral("x"), day(2026, 4, 2, 8), day(2026, 4, 2, 9), green)};
    PhoneMonthInputs inputs;
    inputs.firstDay = day(2026, 3, 1);
    inputs.month = 3;
    inputs.selectedDay = day(2026, 3, 10);
    inputs.today = day(2026, 3, 2, 9);
    // The hash is captured by reference and must outlive the view. A day without an entry gives an
    // empty list.
    inputs.eventsOn = [&byDay](Timestamp d) { return byDay.value(d.toLocal().date()); };
    PhoneMonth view(inputs);
    view.resize(390, 700);
    view.show();

    // Finds a cell by its local date and returns a copy, or a default cell if the date is not in
    // the grid.
    const auto cellOf = [&view](const QDate& date) {
        for (const PhoneMonth::Cell& c : view.cells()) {
            if (c.date.toLocal().date() == date)
                return c;
        }
        return PhoneMonth::Cell();
    };
    QCOMPARE(cellOf(QDate(2026, 3, 10)).dots, (QList<QRgb>{red, blue}));
    QCOMPARE(cellOf(QDate(2026, 3, 12)).dots, (QList<QRgb>{blue, red, green}));
    QVERIFY(cellOf(QDate(2026, 3, 11)).dots.isEmpty());
    QVERIFY(!cellOf(QDate(2026, 4, 2)).inMonth);
    QVERIFY(cellOf(QDate(2026, 3, 2)).today);
    QVERIFY(cellOf(QDate(2026, 3, 10)).selected);
    QCOMPARE(view.heading(), QStringLiteral("Tuesday, March 10"));
    QCOMPARE(view.dayEvents().size(), 5);
    QCOMPARE(view.elementRect(QStringLiteral("phone-month-3-10")), cellOf(QDate(2026, 3, 10)).rect);

    // Today on the accent circle, the selected day on its faint wash, dots in the events' colours.
    const QImage image = view.grab().toImage();
    const QRectF today = cellOf(QDate(2026, 3, 2)).rect;
    // Samples are taken 19 px below the cell's top, the middle of a 32 px circle that starts 3 px
    // down. At 22 px from the centre the point is outside the 16 px radius and gives the plain
    // background; at 12 px it is inside but beside the number. Image pixels equal widget pixels
    // only at a device pixel ratio of 1.
    const QColor background = image.pixelColor(int(today.center().x()) - 22, int(today.top()) + 19);
    QVERIFY(near(image.pixelColor(int(today.center().x()) - 12, int(today.top()) + 19), MailColors::lavender()));
    const QRectF selected = cellOf(QDate(2026, 3, 10)).rect;
    QVERIFY(near(image.pixelColor(int(selected.center().x()) - 12, int(selected.top()) + 19),
                 over(MailColors::lavender(), 0.18, background)));
    // Two dots of 5 px with a 3 px gap are 13 px wide and centred, so the first begins 6.5 px left
    // of the middle.
    const double dotsLeft = selected.center().x() - (2 * 5 + 3) / 2.0;
    // Counts down from the top of the cell: 3 px margin, 32 px circle, 5 px gap and 2 px into the
    // dot, 42 px in all.
    const int dotY = int(selected.top()) + 3 + 32 + 5 + 2;
    // Offset 2 is the middle of the first dot and 10, that is 5 + 3 + 2, the middle of the second.
    // The wide tolerance allows for the soft edges of such small circles.
    QVERIFY(near(image.pixelColor(int(dotsLeft) + 2, dotY), QColor::fromRgba(red), 30));
    QVERIFY(near(image.pixelColor(int(dotsLeft) + 10, dotY), QColor::fromRgba(blue), 30));
    // An outside day's dot is faded.
    const QRectF outside = cellOf(QDate(2026, 4, 2)).rect;
    // Carries the dot's height within its cell over to the row of April 2. Its single dot is
    // centred, so no offset to the side is needed.
    QVERIFY(near(image.pixelColor(int(outside.center().x()), dotY - int(selected.top()) + int(outside.top())),
                 over(QColor::fromRgba(green), 0.45, background), 30));

    // A day without events says so.
    inputs.selectedDay = day(2026, 3, 11);
    // New inputs go to the living widget, which must refill its list: the row of the earlier day
    // no longer has a rectangle.
    view.setInputs(inputs);
    QVERIFY(view.dayEvents().isEmpty());
    QVERIFY(!view.elementRect(QStringLiteral("event-e0")));
}

// Each row gives an event, the day it is listed under and the three texts expected. The day
// matters because an event that spans days reads differently on each.
void TstCompactCalendar::phoneMonthRowTexts_data()
{
    QTest::addColumn<CalendarEvent>("e");
    QTest::addColumn<QDate>("on");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("subtitle");
    // Covers more than one day and is looked up on March 6, not on its first day: an all-day event
    // has the same text there and no second line.
    CalendarEvent allDay = sample(QStringLiteral("o"), day(2026, 3, 5), day(2026, 3, 7));
    allDay.allDay = true;
    allDay.location = QStringLiteral("Lake house");
    QTest::newRow("all day") << allDay << QDate(2026, 3, 6) << QStringLiteral("All day") << QString()
                             << QStringLiteral("Lake house");
    // Start and end go into separate lines, and full hours drop their minutes: 1 PM but 2:30 PM.
    CalendarEvent meeting = sample(QStringLiteral("m"), day(2026, 3, 3, 13), day(2026, 3, 3, 14, 30));
    meeting.meeting = MeetingLink{QStringLiteral("Google Meet"), QUrl(QStringLiteral("https://meet.google.com/x"))};
    QTest::newRow("same day, meeting") << meeting << QDate(2026, 3, 3) << QStringLiteral("1 PM")
                                       << QStringLiteral("2:30 PM") << QStringLiteral("Google Meet");
    // The row above already holds its own copy, so adding a location here changes only the next
    // one, where the place wins over the meeting's name.
    meeting.location = QStringLiteral("Room 4");
    QTest::newRow("location before meeting") << meeting << QDate(2026, 3, 3) << QStringLiteral("1 PM")
                                             << QStringLiteral("2:30 PM") << QStringLiteral("Room 4");
    // Runs from 10 PM to 2 AM. The first day shows just the start, the second shows "Until" and
    // the end.
    const CalendarEvent late = sample(QStringLiteral("n"), day(2026, 3, 3, 22), day(2026, 3, 4, 2));
    QTest::newRow("overnight, first day") << late << QDate(2026, 3, 3) << QStringLiteral("10 PM") << QString()
                                          << QString();
    QTest::newRow("overnight, second day") << late << QDate(2026, 3, 4) << QStringLiteral("Until")
                                           << QStringLiteral("2 AM") << QString();
    CalendarEvent invite = sample(QStringLiteral("i"), day(2026, 3, 4, 15), day(2026, 3, 4, 16));
    invite.location = QStringLiteral("Building 2");
    CalendarAttendee me;
    me.email = QStringLiteral("ada@example.com");
    me.self = true;
    // An attendee marked as the user who has not answered yet turns the event into an invitation,
    // and that word is put before the location.
    me.status = RsvpStatus::needsAction;
    invite.attendees = {me};
    QTest::newRow("invitation") << invite << QDate(2026, 3, 4) << QStringLiteral("3 PM") << QStringLiteral("4 PM")
                                << QStringLiteral("Invitation · Building 2");
}

void TstCompactCalendar::phoneMonthRowTexts()
{
    QFETCH(CalendarEvent, e);
    QFETCH(QDate, on);
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QString, subtitle);
    // rowTexts is static and needs no widget. The date becomes local midnight, the form in which
    // the month passes its days.
    const PhoneMonth::RowTexts texts = PhoneMonth::rowTexts(e, day(on.year(), on.month(), on.day()));
    QCOMPARE(texts.first, first);
    QCOMPARE(texts.second, second);
    QCOMPARE(texts.subtitle, subtitle);
}

// Taps on cells, heading and list rows of a bare PhoneMonth, with callbacks that only record. The
// inputs do not change, so March 2 stays selected throughout.
void TstCompactCalendar::phoneMonthTaps()
{
    QList<Timestamp> chosen;
    QStringList opened;
    PhoneMonthInputs inputs;
    inputs.firstDay = day(2026, 3, 1);
    inputs.month = 3;
    inputs.selectedDay = day(2026, 3, 2);
    inputs.today = day(2026, 3, 2, 9);
    // Just March 2 has events, one normal and one pending, so the day list has two rows to
    // compare.
    inputs.eventsOn = [](Timestamp d) {
        if (d.toLocal().date() != QDate(2026, 3, 2))
            return QList<CalendarEvent>();
        CalendarEvent pending = sample(QStringLiteral("pending-1"), day(2026, 3, 2, 11), day(2026, 3, 2, 12));
        pending.pending = true;
        return QList<CalendarEvent>{sample(QStringLiteral("first"), day(2026, 3, 2, 9), day(2026, 3, 2, 10)),
                                    pending};
    };
    inputs.onGoTo = [&chosen](Timestamp d) { chosen.append(d); };
    inputs.onOpenEvent = [&opened](CalendarEvent e) { opened.append(e.id); };
    inputs.selectedId = QStringLiteral("first");
    PhoneMonth view(inputs);
    view.resize(390, 700);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // The selected day is midnight and `today` is 9 o'clock, so the two are matched by date and
    // not by exact time.
    QCOMPARE(view.heading(), QStringLiteral("Today"));

    // Anywhere in a cell chooses its day, also an outside day.
    const QRectF cell = *view.elementRect(QStringLiteral("phone-month-3-18"));
    // Three pixels inside the lower right corner, far from number and dots, to show that the whole
    // cell takes the tap.
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, (cell.bottomRight() - QPointF(3, 3)).toPoint());
    // The 35th and last cell: March 1 plus 34 days is April 4.
    const QRectF april = *view.elementRect(QStringLiteral("phone-month-4-4"));
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, april.center().toPoint());
    QCOMPARE(chosen, (QList<Timestamp>{day(2026, 3, 18), day(2026, 4, 4)}));
    // The heading and the space between grid and list choose nothing.
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier,
                      view.elementRect(QStringLiteral("phone-month-day"))->center().toPoint());
    QCOMPARE(chosen.size(), 2);

    // Rows open their events; the selected row is on the soft surface, the pending one faded.
    QWidget* list = view.listArea()->widget();
    const QRectF first = *view.elementRect(QStringLiteral("event-first"));
    const QRectF pending = *view.elementRect(QStringLiteral("event-pending-1"));
    // Rows start at the very left edge of the view and follow each other without a gap, so there
    // is no dead strip between two events.
    QCOMPARE(first.left(), 0.0);
    QCOMPARE(pending.top(), first.bottom());
    // The rectangle is in the view's coordinates but the row belongs to the list's content, hence
    // the mapping.
    QTest::mouseClick(list, Qt::LeftButton, Qt::NoModifier, list->mapFrom(&view, pending.center().toPoint()));
    QCOMPARE(opened, QStringList{QStringLiteral("pending-1")});
    const QImage image = view.grab().toImage();
    // Taken close to the row's upper right corner, where neither text nor the colour bar covers
    // the surface.
    QVERIFY(near(image.pixelColor(int(first.right()) - 4, int(first.top()) + 3), MailColors::surfaceSoft(), 3));
    QVERIFY(!near(image.pixelColor(int(pending.right()) - 4, int(pending.top()) + 3), MailColors::surfaceSoft(), 3));
    // The bar in the event colour, 66 pixels after the side margin.
    const QColor bar = image.pixelColor(16 + 66 + 2, int(first.center().y()));
    // Sampled at x = 84: the 16 px margin, 66 px up to the bar and 2 px into it. The same column
    // is read in the pending row below.
    QVERIFY(near(bar, QColor::fromRgba(0xFF4285F4)));
    const QColor fadedBar = image.pixelColor(16 + 66 + 2, int(pending.center().y()));
    QVERIFY(!near(fadedBar, QColor::fromRgba(0xFF4285F4), 8));
}

// The phone form factor changes the first view, not the narrow width: compactSwitch at 699 px on a
// desktop keeps the week.
void TstCompactCalendar::phonePrefersDayAndIgnoresListFlag()
{
    setFormFactor(FormFactor::phone);
    CalendarScreenRig rig;
    rig.window.resize(390, 844);
    // Opened with the flag set to true, yet the checks below expect no list panel and a list value
    // of zero.
    CalendarScreen* screen = rig.open(true);
    QTRY_VERIFY(screen->hasFocus());
    QCOMPARE(rig.controller->view(), CalendarView::day);
    QCOMPARE(screen->title(), QStringLiteral("Mon, Mar 2"));
    QCOMPARE(screen->listValue(), 0.0);
    QVERIFY(!screen->listPanel());
    // A view chosen before is kept.
    rig.controller->setView(CalendarView::threeDays);
    QTest::keyClick(screen, Qt::Key_Escape);
    // One route left means that the calendar page has closed and only the one beneath it remains.
    QTRY_COMPARE(rig.navigator->routes().size(), 1);
    // A second page on the same controller, which still holds the three days; the phone's
    // preference for the day view must not override them.
    screen = rig.open();
    QTRY_VERIFY(screen->hasFocus());
    QCOMPARE(rig.controller->view(), CalendarView::threeDays);
}

// Rows hold object names, looked up in the test once the toolbar exists.
void TstCompactCalendar::toolbarButtonsTakeAFingerBesideThem_data()
{
    QTest::addColumn<QString>("key");
    QTest::newRow("back") << "calendar-back";
    QTest::newRow("previous") << "calendar-previous";
    QTest::newRow("next") << "calendar-next";
    QTest::newRow("calendars") << "calendar-list-button";
}

// Drawn 34 to 36 px, the toolbar's buttons still answer a tap just beside them.
void TstCompactCalendar::toolbarButtonsTakeAFingerBesideThem()
{
    QFETCH(QString, key);
    setFormFactor(FormFactor::phone);
    CalendarScreenRig rig;
    rig.window.resize(390, 844);
    CalendarScreen* screen = rig.open();
    QTRY_VERIFY(screen->isVisible());
    // This local variable hides the helper function of the same name, so the lookup is written
    // out.
    auto* button = screen->findChild<QAbstractButton*>(key);
    QVERIFY(button && button->isVisible());
    QVERIFY(button->width() <= 36 && button->height() <= 36);
    // The area that answers taps may be larger than the drawn button; at least 44 px of height are
    // asked for against at most 36 drawn.
    const QRect area = touchArea(button);
    QVERIFY2(area.height() >= 44, qPrintable(QString::number(area.height())));
    // Empty when no tappable point outside the button was found, so it is checked before being
    // dereferenced.
    const std::optional<QPoint> beside = pointBeside(button);
    QVERIFY(beside);
    QVERIFY(tapClicks(button, *beside));
}

// Hides a calendar through the sheet, sees its event leave the grid, then opens the sheet by key
// and shows the calendar again.
void TstCompactCalendar::listSheetChangesShownCalendars()
{
    setFormFactor(FormFactor::phone);
    CalendarScreenRig rig;
    rig.window.resize(390, 844);
    CalendarScreen* screen = rig.open();
    QTRY_VERIFY(screen->hasFocus());
    QTest::keyClick(screen, Qt::Key_Right);  // Tuesday
    auto* grid = qobject_cast<TimeGrid*>(screen->body());
    QTRY_VERIFY(blockTitles(grid).contains(QStringLiteral("Dentist")));

    QTest::mouseClick(button(screen, QStringLiteral("calendar-list-button")), Qt::LeftButton);
    CalendarListSheet* sheet = nullptr;
    // The assignment is inside the polled condition so that every try looks again, until the sheet
    // exists and is visible.
    QTRY_VERIFY((sheet = rig.window.findChild<CalendarListSheet*>()) && sheet->isVisible());
    QVERIFY(!screen->listPanel());
    QCOMPARE(sheet->doneButton()->text(), QStringLiteral("Done"));
    CalendarList* list = sheet->list();
    QVERIFY(!list->hasFocus());
    QCOMPARE(list->focusPolicy(), Qt::NoFocus);
    // The rows come in after the sheet opens, so tapping one has to wait for them.
    QTRY_COMPARE(list->rows().size(), 4);
    // The sheet lies within the page.
    const QRect onWindow(sheet->mapTo(&rig.window, QPoint()), sheet->size());
    QVERIFY(QRect(QPoint(), rig.window.size()).contains(onWindow));

    // A tap on a row hides that calendar through the controller.
    const QString key = QStringLiteral("calendar-toggle-") + CalendarScreenRig::me + u'/' + CalendarScreenRig::me;
    // The key joins account and calendar id with a slash. Both are the same address here, which
    // makes it the user's own calendar.
    const QRectF row = *list->elementRect(key);
    QTest::mouseClick(list, Qt::LeftButton, Qt::NoModifier, row.center().toPoint());
    // Copied out of the list, because it is still needed for isShown after this sheet and its list
    // are gone.
    const MailCalendar own = list->rows().at(1).item;
    QTRY_VERIFY(!rig.controller->isShown(own));
    grid = qobject_cast<TimeGrid*>(screen->body());
    QTRY_VERIFY(!blockTitles(grid).contains(QStringLiteral("Dentist")));

    // Done closes the sheet and hands the keys back to the screen.
    QTest::mouseClick(sheet->doneButton(), Qt::LeftButton);
    // The sheet must be destroyed and not merely hidden, since findChild would still find a hidden
    // one.
    QTRY_VERIFY(!rig.window.findChild<CalendarListSheet*>());
    QTRY_VERIFY(screen->hasFocus());
    QTest::keyClick(screen, Qt::Key_L);
    QTRY_VERIFY(rig.window.findChild<CalendarListSheet*>());
    // The key opens a new sheet, so the sheet and list pointers are fetched again before use.
    sheet = rig.window.findChild<CalendarListSheet*>();
    list = sheet->list();
    QTRY_COMPARE(list->rows().size(), 4);
    // The same row toggles back, and the event returns to the day's grid.
    QTest::mouseClick(list, Qt::LeftButton, Qt::NoModifier, list->elementRect(key)->center().toPoint());
    QTRY_VERIFY(rig.controller->isShown(own));
    QTRY_VERIFY(blockTitles(qobject_cast<TimeGrid*>(screen->body())).contains(QStringLiteral("Dentist")));
    QTest::mouseClick(sheet->doneButton(), Qt::LeftButton);
    QTRY_VERIFY(!rig.window.findChild<CalendarListSheet*>());
    // Escape then closes the page itself.
    QTRY_VERIFY(screen->hasFocus());
    QTest::keyClick(screen, Qt::Key_Escape);
    QTRY_COMPARE(rig.navigator->routes().size(), 1);
}

// Follows one path through the month on the real screen: loading, choosing a day, opening an event
// by key and creating one.
void TstCompactCalendar::endToEndMonth()
{
    CalendarScreenRig rig;
    rig.window.resize(390, 844);
    CalendarScreen* screen = rig.open();
    QTRY_VERIFY(screen->isCompact());
    QTest::mouseClick(button(screen, QStringLiteral("calendar-view-Month")), Qt::LeftButton);
    auto* month = qobject_cast<PhoneMonth*>(screen->body());
    QVERIFY(month);
    QCOMPARE(month->objectName(), QStringLiteral("calendar-month"));
    QCOMPARE(month->rowCount(), 5);
    QTRY_VERIFY(!rig.controller->loading());
    QTRY_COMPARE(month->dayEvents().size(), 1);
    QCOMPARE(month->heading(), QStringLiteral("Today"));
    QCOMPARE(month->dayEvents().first().title, QStringLiteral("Team sync"));
    // `month` is captured by reference, so the lambda reads the widget the variable points to when
    // it is called. The argument is a day of March 2026.
    const auto cellOf = [&month](int d) {
        for (const PhoneMonth::Cell& c : month->cells()) {
            if (c.date.toLocal().date() == QDate(2026, 3, d))
                return c;
        }
        return PhoneMonth::Cell();
    };
    // Tuesday: the design review and the dentist, in two colours.
    QCOMPARE(cellOf(3).dots.size(), 2);

    // Tapping Wednesday selects it; the view stays the month.
    QTest::mouseClick(month, Qt::LeftButton, Qt::NoModifier,
                      month->elementRect(QStringLiteral("phone-month-3-4"))->center().toPoint());
    QCOMPARE(rig.controller->view(), CalendarView::month);
    QCOMPARE(rig.controller->focusedDay(), day(2026, 3, 4));
    // Fetched again, since choosing a day may have changed the body; the list must now be
    // Wednesday's.
    month = qobject_cast<PhoneMonth*>(screen->body());
    QCOMPARE(month->heading(), QStringLiteral("Wednesday, March 4"));
    QStringList titles;
    for (const CalendarEvent& e : month->dayEvents())
        titles.append(e.title);
    QCOMPARE(titles, (QStringList{QStringLiteral("1:1 with Alan"), QStringLiteral("Guidance review")}));
    QCOMPARE(PhoneMonth::rowTexts(month->dayEvents().at(1), day(2026, 3, 4)).subtitle,
             QStringLiteral("Invitation · Building 2, room 114"));

    // Down and Enter select and open through the screen as in the other views.
    // All-day events come first among the month's events.
    QTest::keyClick(screen, Qt::Key_Down);
    // The keys move through all the month's events and not through Wednesday's list, so the first
    // selection is the all-day offsite.
    QTest::keyClick(screen, Qt::Key_Return);
    QCOMPARE(m_opened, QStringList{QStringLiteral("Team offsite")});
    QCOMPARE(qobject_cast<PhoneMonth*>(screen->body())->inputs().selectedId, screen->selectedId());

    // The "+" button creates an event without a start.
    QTest::mouseClick(button(screen, QStringLiteral("calendar-new-event")), Qt::LeftButton);
    // Exactly one request, with no start, although Wednesday is selected: the button does not pass
    // the chosen day on.
    QCOMPARE(m_created, (QList<std::optional<Timestamp>>{std::nullopt}));
}

// One row per palette, named by its id, which also begins the names of the picture files.
void TstCompactCalendar::render_data()
{
    QTest::addColumn<QString>("palette");
    for (const auto* p : mailPalettes())
        QTest::newRow(qPrintable(p->id)) << p->id;
}

// Writes pictures of the calendar for viewing by eye and is skipped unless the environment names a
// folder. It waits for loading to end before each picture, so that events are in it.
void TstCompactCalendar::render()
{
    const QString dir = qEnvironmentVariable("MIRL_WIDGET_RENDER_DIR");
    if (dir.isEmpty())
        QSKIP("set MIRL_WIDGET_RENDER_DIR to render the compact calendar");
    QFETCH(QString, palette);
    QDir().mkpath(dir);
    // Sets both the mail palette and the application's Qt palette, so that custom painting and
    // standard widgets match.
    mailPalette().setValue(mailPaletteById(palette));
    qApp->setPalette(buildMailTheme().palette);
    const auto out = [&](const QString& name) {
        return dir + u'/' + palette + QStringLiteral("-compact-calendar-") + name + QStringLiteral(".png");
    };
    // Two upright phones and one turned sideways. Each size gets a new rig, so no view or
    // selection carries over.
    for (const QSize size : {QSize(390, 844), QSize(360, 640), QSize(844, 390)}) {
        setFormFactor(FormFactor::phone);
        CalendarScreenRig rig;
        // Fixes the time at Tuesday, 12:55, before the screen opens, so that pictures from
        // different runs can be compared.
        rig.clock.setNow(Timestamp::local(2026, 3, 3, 12, 55));
        rig.window.resize(size);
        CalendarScreen* screen = rig.open();
        QTRY_COMPARE(screen->size(), size);
        // A sideways size is named by both numbers, 844x390, and an upright one by its width
        // alone, 390.
        const QString tag = size.width() > size.height()
                                ? QStringLiteral("%1x%2").arg(size.width()).arg(size.height())
                                : QString::number(size.width());
        QTRY_VERIFY(!rig.controller->loading() && !screen->visibleEvents().isEmpty());
        QTRY_VERIFY(screen->body()->isVisible());
        QVERIFY(rig.window.grab().save(out(QStringLiteral("day-") + tag)));
        // Steps from Tuesday back to Monday, so the three days that follow start on March 2.
        QTest::keyClick(screen, Qt::Key_Left);
        rig.controller->setView(CalendarView::threeDays);
        QTRY_VERIFY(!rig.controller->loading());
        // Selects an event, so that the picture also shows the selected look.
        screen->moveSelection(1);
        QTRY_VERIFY(screen->body()->isVisible());
        QVERIFY(rig.window.grab().save(out(QStringLiteral("three-days-") + tag)));
        rig.controller->setView(CalendarView::month);
        rig.controller->goTo(Timestamp::local(2026, 3, 4));
        QTRY_VERIFY(!rig.controller->loading());
        QTRY_VERIFY(screen->body()->isVisible());
        QVERIFY(rig.window.grab().save(out(QStringLiteral("month-") + tag)));
        if (size.width() >= 700)
            continue;  // turned sideways the calendar has its wide layout, with the list beside
        screen->toggleList();
        QTRY_VERIFY(rig.window.findChild<CalendarListSheet*>());
        CalendarListSheet* sheet = rig.window.findChild<CalendarListSheet*>();
        QTRY_COMPARE(sheet->list()->rows().size(), 4);
        // The sheet settles at its full height once the lists have come in.
        auto* sheetScroll = qobject_cast<QScrollArea*>(sheet->parentWidget()->parentWidget());
        // The sheet's parent is the scroll area's viewport and the next one the scroll area
        // itself; the cast proves that this nesting holds.
        QVERIFY(sheetScroll);
        // The scroll bar disappears once everything fits, which serves as the sign that the sheet
        // has reached its height.
        QTRY_VERIFY(!sheetScroll->verticalScrollBar()->isVisible());
        QVERIFY(rig.window.grab().save(out(QStringLiteral("list-") + tag)));
    }
    setFormFactor(FormFactor::desktop);
    {
        // A block of its own, so that this rig is gone before the palette is set back below.
        CalendarScreenRig rig;
        rig.clock.setNow(Timestamp::local(2026, 3, 3, 12, 55));
        rig.window.resize(650, 800);
        CalendarScreen* screen = rig.open();
        QTRY_COMPARE(screen->width(), 650);
        QTRY_VERIFY(!rig.controller->loading() && !screen->visibleEvents().isEmpty());
        QTRY_VERIFY(screen->body()->isVisible());
        QVERIFY(rig.window.grab().save(out(QStringLiteral("desktop-650-week"))));
        QTest::keyClick(screen, Qt::Key_M);
        QTRY_VERIFY(!rig.controller->loading());
        QTRY_VERIFY(screen->body()->isVisible());
        QVERIFY(rig.window.grab().save(out(QStringLiteral("desktop-650-month"))));
    }
    // The palette is shared by the process and cleanup does not touch it, so the default is
    // restored here.
    mailPalette().setValue(mailPaletteById(std::nullopt));
    qApp->setPalette(buildMailTheme().palette);
}

// Supplies main with a QApplication and runs the class. The moc file is included because a
// Q_OBJECT class defined in a .cpp needs its generated code in the same unit.
QTEST_MAIN(TstCompactCalendar)
#include "tst_compact_calendar.moc"
