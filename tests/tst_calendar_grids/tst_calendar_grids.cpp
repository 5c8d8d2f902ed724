// The calendar's time grid, event chips and month grid, driven as real
// widgets with mouse clicks (runs with TZ=Europe/Berlin).
#include "calendar/calendar_painting.h"
#include "calendar/month_grid.h"
#include "calendar/time_grid.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "theme/mail_theme.h"

#include "manual_clock.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

// Builds calendar widgets from hand-made events, puts them in a window and checks where they place
// things, how they answer mouse and keyboard, and which colours they paint. A ManualClock fixes
// the current time, so scroll positions and the now line can be computed by hand. Expected pixels
// follow from a 58 px gutter and 52 px per hour, or 46 and 44 in compact mode, with 10 px above
// midnight. Block rectangles are in hour-area coordinates, while elementRects are in grid
// coordinates and shift with the scroll offset. Tests change a grid by copying inputs(), editing
// the copy and passing it to setInputs.
Timestamp L(int y, int mo, int d, int h = 0, int mi = 0)
{
    return Timestamp::local(y, mo, d, h, mi);
}

// For all-day events the end is the first day no longer covered: 5 to 8 January fills three days.
// The colour is fixed, so tests that compare pixels set their own.
CalendarEvent mk(const QString& id, Timestamp start, Timestamp end, bool allDay = false)
{
    CalendarEvent e;
    e.id = id;
    e.title = QStringLiteral("Event ") + id;
    e.start = start;
    e.end = end;
    e.allDay = allDay;
    e.color = 0xFF4285F4;
    return e;
}

// Minutes on 5 January 2026 as an event.
CalendarEvent at(const QString& id, int startMinute, int endMinute)
{
    // Adding elapsed seconds gives the wall-clock time here because the clocks do not change on
    // this day: 540 minutes is 9:00 and 660 is 11:00.
    return mk(id, L(2026, 1, 5).addSecs(startMinute * 60), L(2026, 1, 5).addSecs(endMinute * 60));
}

// The position in the list is the column in the grid: for the week of 4 January, Monday the 5th is
// column 1 and Saturday the 10th is column 6.
QList<Timestamp> week(Timestamp sunday)
{
    QList<Timestamp> days;
    for (int i = 0; i < 7; ++i)
        days.append(sunday.addDays(i));
    return days;
}

// A shown page around a grid, as the calendar screen holds one.
struct Page
{
    explicit Page(QSize size)
    {
        window.resize(size);
        layout = new QVBoxLayout(&window);
        // Without margins the grid fills the window, so its coordinates are also those of a
        // grabbed image of the window.
        layout->setContentsMargins(0, 0, 0, 0);
        window.setAutoFillBackground(true);
        QPalette colours = window.palette();
        // The background is the surface colour because the pixel tests measure painted colours
        // against it.
        colours.setColor(QPalette::Window, MailColors::surface());
        window.setPalette(colours);
    }
    // Waits for the window to be exposed, so that the layout has given the grid its size before a
    // test reads rectangles.
    void show()
    {
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
    // A grid added to the layout becomes a child of this window. Tests therefore declare the page
    // before the grid: the grid is destroyed first and leaves its parent, whereas the other order
    // would have the window delete an object on the stack.
    QWidget window;
    // Owned by the window, which was passed as its parent.
    QVBoxLayout* layout;
};

// Mouse events take whole pixels, so the centre is rounded.
QPoint centre(const QRectF& r)
{
    return r.center().toPoint();
}

// The largest difference of one colour channel.
int distance(QRgb pixel, const QColor& colour)
{
    // Alpha is ignored. For example (10, 20, 30) against (12, 25, 30) gives 5, the gap in green.
    return std::max({std::abs(qRed(pixel) - colour.red()), std::abs(qGreen(pixel) - colour.green()),
                     std::abs(qBlue(pixel) - colour.blue())});
}

// An event whose invitation I have not answered yet.
CalendarEvent invited(CalendarEvent e)
{
    // The self flag marks the attendee whose answer counts as mine, and the organizer is somebody
    // else. The event comes in by value, so the caller's copy stays unanswered by nobody and
    // unchanged.
    CalendarAttendee me;
    me.self = true;
    me.email = "me@example.com";
    me.status = RsvpStatus::needsAction;
    e.attendees = {me};
    e.organizerEmail = "boss@example.com";
    return e;
}

// Switches the palette until the end of the scope.
struct PaletteScope
{
    explicit PaletteScope(const QString& id) { use(mailPaletteById(id)); }
    ~PaletteScope() { use(before); }
    static void use(const MailPalette& palette)
    {
        // The mail palette has to be set first, because buildMailTheme is called without an
        // argument and its result goes to the application.
        mailPalette().setValue(palette);
        qApp->setPalette(buildMailTheme().palette);
    }
    const MailPalette& before = mailPalette().value();
};

}  // namespace

// Qt Test runs the private slots in the order declared here and calls a slot ending in _data first
// to fill the rows of its test. A new test with rows therefore needs both declarations.
class TstCalendarGrids : public QObject
{
    Q_OBJECT

private slots:
    void overlaps_data();
    void overlaps();
    void overlapsKeepInput();
    void chipHeight();

    void blockGeometry_data();
    void blockGeometry();
    void blockContent_data();
    void blockContent();
    void chipWidget();
    void overlappingEventsShareTheColumn();
    void slotProposalThenCreate();
    void slotMovesAndEscapeClears();
    void clickOnBlockOpens();
    void allDayChipsAndStrip();
    void selectionStandsOutFromInvitations_data();
    void selectionStandsOutFromInvitations();
    void topHourLabelIsWhole_data();
    void topHourLabelIsWhole();
    void newSelectionComesIntoView();
    void initialScroll_data();
    void initialScroll();
    void nowLineFollowsTheClock();
    void newDaysDropTheSlot();

    void monthCells();
    void monthChipsAndMore_data();
    void monthChipsAndMore();
    void monthClicks();

    void eventLinesStayOnOneLine();
    void render_data();
    void render();
};

void TstCalendarGrids::overlaps_data()
{
    QTest::addColumn<QList<CalendarEvent>>("events");
    // The expected strings also fix the order of the result, since the lists are compared item by
    // item.
    QTest::addColumn<QStringList>("expected");  // id:column/columns in result order

    QTest::newRow("no overlap") << QList{at("a", 540, 600), at("b", 660, 720)} << QStringList{"a:0/1", "b:0/1"};
    QTest::newRow("two overlapping take half each")
        << QList{at("a", 540, 600), at("b", 570, 630)} << QStringList{"a:0/2", "b:1/2"};
    // a and c never meet, but b overlaps both, so all three form one cluster of two columns. a
    // ends at 600, just when c starts, and c takes over column 0.
    QTest::newRow("chain reuses the freed column")
        << QList{at("a", 540, 600), at("b", 570, 630), at("c", 600, 660)} << QStringList{"a:0/2", "b:1/2", "c:0/2"};
    // a fills column 0 for the whole time. b ends at 600, before c starts at 630, so c can reuse
    // column 1 and no third column is opened.
    QTest::newRow("nested") << QList{at("a", 540, 720), at("b", 570, 600), at("c", 630, 660)}
                            << QStringList{"a:0/2", "b:1/2", "c:1/2"};
    // The end is exclusive: an event ending at 570 leaves that minute free for the next one.
    QTest::newRow("touching ends do not overlap")
        << QList{at("a", 540, 570), at("b", 570, 600)} << QStringList{"a:0/1", "b:0/1"};
    // The input has the short event first, so the order in the result comes from the length and
    // not from the list.
    QTest::newRow("same start: longer goes left")
        << QList{at("short", 540, 570), at("long", 540, 660)} << QStringList{"long:0/2", "short:1/2"};
    // a lasts 15 minutes, from 540 to 555, but is laid out as if it ended at 560. b starts at 555
    // and so has to move beside it.
    QTest::newRow("short event counts 20 minutes")
        << QList{at("a", 540, 555), at("b", 555, 600)} << QStringList{"a:0/2", "b:1/2"};
    // At 600 both a and b have ended, so the cluster closes and c gets the full width instead of
    // half.
    QTest::newRow("a new cluster starts at column 0")
        << QList{at("a", 540, 600), at("b", 570, 600), at("c", 600, 660)} << QStringList{"a:0/2", "b:1/2", "c:0/1"};
    QTest::newRow("sorted by start") << QList{at("late", 700, 760), at("early", 540, 600)}
                                     << QStringList{"early:0/1", "late:0/1"};
    // No events give no placements.
    QTest::newRow("empty") << QList<CalendarEvent>{} << QStringList{};
}

void TstCalendarGrids::overlaps()
{
    QFETCH(QList<CalendarEvent>, events);
    QFETCH(QStringList, expected);
    QStringList got;
    for (const OverlapPlacement& p : layOutOverlaps(events))
        got.append(QStringLiteral("%1:%2/%3").arg(p.event.id).arg(p.column).arg(p.columns));
    QCOMPARE(got, expected);
}

void TstCalendarGrids::overlapsKeepInput()
{
    // The list is out of start order, so sorting it in place would bring "early" to the front and
    // show up below.
    const QList<CalendarEvent> events{at("late", 700, 760), at("early", 540, 600)};
    const QList<CalendarEvent> copy = events;
    layOutOverlaps(events);
    QCOMPARE(events.size(), copy.size());
    QCOMPARE(events[0].id, QStringLiteral("late"));
}

void TstCalendarGrids::chipHeight()
{
    // Heights that other tests build on: month rows step by 21 plus a gap of 2, and all-day rows
    // by 22 plus 3. Going from 1 to 2 in the first argument adds 17 pixels.
    QCOMPARE(EventChip::heightFor(1, true), 21);
    QCOMPARE(EventChip::heightFor(1, false), 22);
    QCOMPARE(EventChip::heightFor(2, false), 39);
}

void TstCalendarGrids::blockGeometry_data()
{
    QTest::addColumn<Timestamp>("sunday");
    QTest::addColumn<int>("dayIndex");
    QTest::addColumn<Timestamp>("start");
    QTest::addColumn<Timestamp>("end");
    QTest::addColumn<double>("top");     // from the hour area's top (10 px space, then midnight)
    QTest::addColumn<double>("height");

    // Pixels per hour in the normal, not compact, grid.
    const double H = 52;
    // 9:00 lies at 10 + 468 = 478. The block starts one pixel lower, at 479, and is 50 high, which
    // leaves a pixel free above and below.
    QTest::newRow("9:00-10:00") << L(2026, 1, 4) << 1 << L(2026, 1, 5, 9) << L(2026, 1, 5, 10) << 10 + 9 * H + 1
                                << H - 2;
    // Daylight saving starts on 29 March 2026 and ends on 25 October 2026 in Berlin.
    QTest::newRow("9:00 on the spring change day")
        << L(2026, 3, 29) << 0 << L(2026, 3, 29, 9) << L(2026, 3, 29, 10) << 10 + 9 * H + 1 << H - 2;
    // Ten hours have passed since midnight by then, but the block sits at nine: positions follow
    // the wall clock, not elapsed time.
    QTest::newRow("9:00 on the autumn change day")
        << L(2026, 10, 25) << 0 << L(2026, 10, 25, 9) << L(2026, 10, 25, 10) << 10 + 9 * H + 1 << H - 2;
    // Only two hours pass between 1:00 and 4:00 on this day, yet the block covers three hour rows:
    // 156 - 2 = 154 pixels.
    QTest::newRow("across the spring change")
        << L(2026, 3, 29) << 0 << L(2026, 3, 29, 1) << L(2026, 3, 29, 4) << 10 + 1 * H + 1 << 3 * H - 2;
    // 24 hours after midnight the clock shows 23:00, so placing by elapsed time would push this
    // block past the last hour row.
    QTest::newRow("23:00 on the autumn change day")
        << L(2026, 10, 25) << 0 << L(2026, 10, 25, 23) << L(2026, 10, 25, 23, 30) << 10 + 23 * H + 1 << H / 2 - 2;
    // The part before midnight is cut off: on Monday the block starts at 11 and is 102 high, for
    // two hours.
    QTest::newRow("from the day before to 2:00")
        << L(2026, 1, 4) << 1 << L(2026, 1, 4, 22) << L(2026, 1, 5, 2) << 10.0 + 1 << 2 * H - 2;
    // By its length the block would be little more than 2 pixels high, so the lower limit of 22
    // applies.
    QTest::newRow("5 minutes is 22 high") << L(2026, 1, 4) << 1 << L(2026, 1, 5, 9) << L(2026, 1, 5, 9, 5)
                                          << 10 + 9 * H + 1 << 22.0;
    // 13:30 is 13.5 rows down, which puts the top at 713. Half an hour is 26 pixels, 24 after the
    // gap, and so just above the lower limit.
    QTest::newRow("30 minutes") << L(2026, 1, 4) << 6 << L(2026, 1, 10, 13, 30) << L(2026, 1, 10, 14)
                                << 10 + 13.5 * H + 1 << 24.0;
}

void TstCalendarGrids::blockGeometry()
{
    QFETCH(Timestamp, sunday);
    QFETCH(int, dayIndex);
    QFETCH(Timestamp, start);
    QFETCH(Timestamp, end);
    QFETCH(double, top);
    QFETCH(double, height);

    // A date outside the tested weeks, so that no column is today and no now line is involved.
    ManualClock clock(L(2025, 6, 1, 12));
    // 58 pixels of gutter and seven columns of exactly 100, which keeps the expected rectangles
    // whole numbers.
    Page page(QSize(58 + 7 * 100, 700));
    TimeGrid grid({week(sunday), {mk("m", start, end)}, clock.now()}, clock);
    page.layout->addWidget(&grid);
    page.show();

    QList<TimeGrid::Block> blocks = grid.blocks();
    // An event from the day before also has a block on that day.
    blocks.removeIf([&](const TimeGrid::Block& b) { return b.day != dayIndex; });
    // The event has one block on each day it touches, but only one per day.
    QCOMPARE(blocks.size(), 1);
    const QRectF r = blocks[0].rect;
    // Column 100 wide, 16 kept free at the right, 2 of margin each side.
    QCOMPARE(r.left(), 58 + dayIndex * 100 + 2.0);
    // 80 pixels are left of the 100 once the free strip and both margins are taken off.
    QCOMPARE(r.width(), 100 - 16 - 4.0);
    QCOMPARE(r.top(), top);
    QCOMPARE(r.height(), height);
    // The same rectangle is found under the event's key, in grid coordinates.
    const QList<QRectF> found = grid.elementRects("event-m");
    // One rectangle per block. The tested day is the last one the event touches, hence last() in
    // the checks below.
    QCOMPARE(found.size(), grid.blocks().size());
    QCOMPARE(found.last().size(), r.size());
    // Turns grid coordinates back into hour-area ones by taking off the top of the scroll view and
    // adding the offset. With an offset of 346, a block at 479 is drawn 133 below the top of the
    // view: 133 + 346 = 479.
    QCOMPARE(found.last().top() - grid.elementRects("time-grid-scroll")[0].top() + grid.scrollOffset(), top);
}

void TstCalendarGrids::blockContent_data()
{
    QTest::addColumn<int>("minutes");
    QTest::addColumn<int>("columnWidth");
    QTest::addColumn<bool>("meeting");
    QTest::addColumn<bool>("tiny");
    QTest::addColumn<bool>("roomy");
    QTest::addColumn<int>("titleLines");  // the limit N
    QTest::addColumn<bool>("showMeeting");
    // 30 minutes: 24 high, one line of title and start time.
    QTest::newRow("30 minutes") << 30 << 100 << false << true << false << 1 << false;
    // One hour: 50 high, neither tiny nor roomy, two title lines.
    QTest::newRow("one hour") << 60 << 100 << true << false << false << 2 << false;
    // A column of 70 leaves 70 - 16 - 4 = 50 pixels for the block, and the title limit drops from
    // two lines to one although the height is the same.
    QTest::newRow("one hour, narrow") << 60 << 70 << false << false << false << 1 << false;
    // Three hours make 3 x 52 - 2 = 154 pixels, enough for four title lines and the meeting. The
    // one-hour row also has a meeting but is too low to show it.
    QTest::newRow("three hours with a meeting") << 180 << 100 << true << false << true << 4 << true;
}

void TstCalendarGrids::blockContent()
{
    QFETCH(int, minutes);
    QFETCH(int, columnWidth);
    QFETCH(bool, meeting);
    QFETCH(bool, tiny);
    QFETCH(bool, roomy);
    QFETCH(int, titleLines);
    QFETCH(bool, showMeeting);
    ManualClock clock(L(2025, 6, 1, 12));
    // The window is sized from the wanted column, so each of the seven columns is exactly
    // columnWidth wide.
    Page page(QSize(58 + 7 * columnWidth, 700));
    CalendarEvent e = mk("b", L(2026, 1, 5, 9), L(2026, 1, 5, 9).addSecs(minutes * 60));
    if (meeting)
        e.meeting = MeetingLink{"Google Meet", QUrl("https://meet.example/x")};
    TimeGrid grid({week(L(2026, 1, 4)), {e}, clock.now()}, clock);
    page.layout->addWidget(&grid);
    page.show();
    // value(0) gives a default block when there is none, so the test fails on a comparison instead
    // of reading past the list.
    const TimeGrid::Block b = grid.blocks().value(0);
    QCOMPARE(b.tiny, tiny);
    QCOMPARE(b.roomy, roomy);
    QCOMPARE(b.showMeeting, showMeeting);
    // The line limit is not compared for tiny blocks, so the number in the 30-minute row has no
    // effect.
    if (!tiny)
        QCOMPARE(b.titleLineLimit, titleLines);
}

void TstCalendarGrids::chipWidget()
{
    int taps = 0;
    EventChip chip(mk("c", L(2026, 1, 5, 9), L(2026, 1, 5, 10)), [&] { ++taps; }, false, false, true);
    // The name carries the event id, the same "event-" key that elementRects uses in the grids.
    QCOMPARE(chip.objectName(), QStringLiteral("event-c"));
    // 21 is the height that heightFor gives for one line with true as its second argument.
    QCOMPARE(chip.sizeHint().height(), 21);
    chip.resize(160, 21);
    chip.show();
    QTest::mouseClick(&chip, Qt::LeftButton, {}, QPoint(80, 10));
    QCOMPARE(taps, 1);
}

void TstCalendarGrids::overlappingEventsShareTheColumn()
{
    ManualClock clock(L(2025, 6, 1, 12));
    Page page(QSize(58 + 7 * 100, 700));
    QList<CalendarEvent> opened;
    TimeGrid grid({week(L(2026, 1, 4)),
                   {mk("a", L(2026, 1, 5, 9), L(2026, 1, 5, 10)), mk("b", L(2026, 1, 5, 9, 30), L(2026, 1, 5, 11))},
                   clock.now(), [&](CalendarEvent e) { opened.append(e); }},
                  clock);
    page.layout->addWidget(&grid);
    page.show();
    const QList<TimeGrid::Block> blocks = grid.blocks();
    QCOMPARE(blocks.size(), 2);
    // Monday's column starts at 58 + 100 = 158. Of its 84 usable pixels each event gets 42, less 2
    // of margin on either side, so 38.
    QCOMPARE(blocks[0].rect, QRectF(158 + 2, 10 + 9 * 52 + 1, 84 / 2.0 - 4, 50));
    // The second half starts 42 further right. 9:30 is 494 pixels below midnight, which makes the
    // top 505, and an hour and a half is 76 high.
    QCOMPARE(blocks[1].rect, QRectF(158 + 42 + 2, 10 + 9.5 * 52 + 1, 84 / 2.0 - 4, 1.5 * 52 - 2));

    // Each half opens its own event.
    grid.setScrollOffset(400);
    // Block rectangles are already in hour-area coordinates, so the scroll offset is not added to
    // the click.
    QTest::mouseClick(grid.hourArea(), Qt::LeftButton, {}, centre(blocks[1].rect));
    // Clicks near the corner of the left half. The two events overlap in time, so x decides which
    // one is opened.
    QTest::mouseClick(grid.hourArea(), Qt::LeftButton, {}, blocks[0].rect.topLeft().toPoint() + QPoint(5, 5));
    QCOMPARE(opened.size(), 2);
    QCOMPARE(opened[0].id, QStringLiteral("b"));
    QCOMPARE(opened[1].id, QStringLiteral("a"));
}

void TstCalendarGrids::slotProposalThenCreate()
{
    ManualClock clock(L(2025, 6, 1, 12));
    Page page(QSize(58 + 7 * 100, 700));
    QList<Timestamp> created;
    // The fifth input is the callback for creating an event; the one for opening is left empty.
    TimeGrid grid({week(L(2026, 1, 4)), {}, clock.now(), {}, [&](Timestamp t) { created.append(t); }}, clock);
    page.layout->addWidget(&grid);
    page.show();
    grid.setScrollOffset(0);

    // 100 pixels below the top of Monday's column: 1:30.
    const QPoint click(58 + 100 + 30, 10 + 100);
    QTest::mouseClick(grid.hourArea(), Qt::LeftButton, {}, click);
    // 100 pixels are 100 / 52 hours, about 1:55, and the time is taken down to the half hour
    // before it: 1:30.
    QCOMPARE(grid.pendingSlot(), std::optional(L(2026, 1, 5, 1, 30)));
    // The first click only proposes a time.
    QVERIFY(created.isEmpty());
    const QList<QRectF> slot = grid.elementRects("new-event-slot");
    QCOMPARE(slot.size(), 1);
    // The proposal covers half an hour: 26 pixels less the usual gap of 2.
    QCOMPARE(slot[0].height(), 52 / 2.0 - 2);
    QCOMPARE(slot[0].width(), 100 - 4.0);  // the free strip included

    // A second click on the proposal confirms it. The proposal is gone afterwards, so one more
    // click would start again with a new one.
    QTest::mouseClick(grid.hourArea(), Qt::LeftButton, {}, click);
    QCOMPARE(created, QList<Timestamp>{L(2026, 1, 5, 1, 30)});
    QCOMPARE(grid.pendingSlot(), std::nullopt);
    QVERIFY(grid.elementRects("new-event-slot").isEmpty());

    // A double click (press, release, press with the double click, release) creates at once.
    const QPoint twice(58 + 6 * 100 + 90, 10 + 14 * 52 + 40);
    // The point is 90 pixels into Saturday's column, inside the strip that blocks keep free, and
    // 40 pixels below 14:00, about 14:46.
    QTest::mouseClick(grid.hourArea(), Qt::LeftButton, {}, twice);
    QTest::mouseDClick(grid.hourArea(), Qt::LeftButton, {}, twice);
    QTest::mouseRelease(grid.hourArea(), Qt::LeftButton, {}, twice);
    // One more than before: the two presses of a double click create a single event, not two.
    QCOMPARE(created.size(), 2);
    QCOMPARE(created[1], L(2026, 1, 10, 14, 30));
    QCOMPARE(grid.pendingSlot(), std::nullopt);
}

void TstCalendarGrids::slotMovesAndEscapeClears()
{
    ManualClock clock(L(2025, 6, 1, 12));
    Page page(QSize(58 + 7 * 100, 700));
    QList<Timestamp> created;
    TimeGrid grid({week(L(2026, 1, 4)), {}, clock.now(), {}, [&](Timestamp t) { created.append(t); }}, clock);
    page.layout->addWidget(&grid);
    page.show();
    grid.setScrollOffset(0);

    QTest::mouseClick(grid.hourArea(), Qt::LeftButton, {}, QPoint(70, 10 + 60));
    // 60 pixels below midnight is about 1:09, which falls into the half hour from 1:00. x = 70 is
    // 12 pixels into Sunday's column.
    QCOMPARE(grid.pendingSlot(), std::optional(L(2026, 1, 4, 1)));
    // Another empty slot moves the proposal there.
    QTest::mouseClick(grid.hourArea(), Qt::LeftButton, {}, QPoint(70 + 300, 10 + 3 * 52));
    // 370 - 58 = 312 pixels is the fourth column, Wednesday, and 3 x 52 is exactly 3:00. A click
    // that lands on another slot moves the proposal and creates nothing.
    QCOMPARE(grid.pendingSlot(), std::optional(L(2026, 1, 7, 3)));
    // A press elsewhere in the window clears it.
    QTest::mouseClick(&page.window, Qt::LeftButton, {}, QPoint(5, 5));
    // The click went to the window and not to the hour area, so the grid also has to notice
    // presses outside itself.
    QCOMPARE(grid.pendingSlot(), std::nullopt);

    QTest::mouseClick(grid.hourArea(), Qt::LeftButton, {}, QPoint(70, 10 + 60));
    QVERIFY(grid.pendingSlot());
    // Escape clears it and goes no further.
    page.window.setFocus();
    bool reachedWindow = false;
    // Records whether a key press gets as far as the window. A filter on the window runs before
    // the window handles the event, so an unset flag means that the key was taken earlier.
    struct Spy : QObject
    {
        bool* hit;
        explicit Spy(bool* h) : hit(h) {}
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::KeyPress)
                *hit = true;
            // Returning false lets the event go on, so the spy does not change what it watches.
            return false;
        }
    } spy(&reachedWindow);
    page.window.installEventFilter(&spy);
    QTest::keyClick(&page.window, Qt::Key_Escape);
    QCOMPARE(grid.pendingSlot(), std::nullopt);
    QVERIFY(!reachedWindow);
    // Without a proposal Escape passes on.
    QTest::keyClick(&page.window, Qt::Key_Escape);
    // Without this second half the test would also pass if the grid swallowed every Escape.
    QVERIFY(reachedWindow);
    // Neither moving nor clearing a proposal calls the create callback.
    QVERIFY(created.isEmpty());
}

void TstCalendarGrids::clickOnBlockOpens()
{
    ManualClock clock(L(2025, 6, 1, 12));
    Page page(QSize(58 + 7 * 100, 700));
    QStringList log;
    TimeGrid grid({week(L(2026, 1, 4)),
                   {mk("x", L(2026, 1, 6, 2), L(2026, 1, 6, 3))},
                   clock.now(),
                   {},
                   [&](Timestamp) { log.append("create"); }},
                  clock);
    // The callback below asks the grid for its pending slot, so it is set once the grid exists.
    TimeGridInputs in = grid.inputs();
    in.onOpen = [&](CalendarEvent e) {
        // Records the state of the proposal at the moment of opening, which the checks after the
        // click could no longer tell.
        log.append((grid.pendingSlot() ? "pending " : "clear ") + e.id);
    };
    grid.setInputs(in);
    page.layout->addWidget(&grid);
    page.show();
    grid.setScrollOffset(0);
    // Puts a proposal on Sunday at 1:00, so there is something to clear when the block on Tuesday
    // is clicked.
    QTest::mouseClick(grid.hourArea(), Qt::LeftButton, {}, QPoint(70, 10 + 60));
    QVERIFY(grid.pendingSlot());
    const QRectF block = grid.blocks().at(0).rect;
    QTest::mouseClick(grid.hourArea(), Qt::LeftButton, {}, centre(block));
    // The single entry shows two things: the proposal was dropped before onOpen ran, and the click
    // did not also create an event.
    QCOMPARE(log, QStringList{"clear x"});
    QCOMPARE(grid.pendingSlot(), std::nullopt);
}

void TstCalendarGrids::allDayChipsAndStrip()
{
    ManualClock clock(L(2025, 6, 1, 12));
    Page page(QSize(58 + 7 * 100, 700));
    QStringList opened;
    TimeGrid grid({week(L(2026, 1, 4)), {}, clock.now(), [&](CalendarEvent e) { opened.append(e.id); }}, clock);
    page.layout->addWidget(&grid);
    page.show();
    // Without all-day events a strip of 4 pixels remains.
    QCOMPARE(grid.allDayStripHeight(), 4);

    TimeGridInputs in = grid.inputs();
    // Trip covers Monday to Wednesday, fest only Tuesday, and t is a timed event on the same
    // Tuesday to compare widths with.
    in.events = {mk("trip", L(2026, 1, 5), L(2026, 1, 8), true), mk("fest", L(2026, 1, 6), L(2026, 1, 7), true),
                 mk("t", L(2026, 1, 6, 9), L(2026, 1, 6, 10))};
    in.selectedId = "fest";
    grid.setInputs(in);
    QApplication::processEvents();
    // Tuesday holds two chips: 2 above, 22 + 3 each, 6 below.
    QCOMPARE(grid.allDayStripHeight(), 2 + 2 * 25 + 6);
    const QList<QRectF> trip = grid.elementRects("event-trip");
    // An all-day event gets one chip per day, not one bar across the days.
    QCOMPARE(trip.size(), 3);  // Monday to Wednesday
    // 2 px at the left; the column's 16 px free strip and 2 px at the right.
    QCOMPARE(trip[0], QRectF(58 + 100 + 2, 2, 100 - 16 - 4, 22));
    const QList<QRectF> fest = grid.elementRects("event-fest");
    QCOMPARE(fest.size(), 1);
    // Tuesday's second row: fest stands below trip, which started earlier, one step of 22 + 3
    // down.
    QCOMPARE(fest[0].top(), 2 + 25.0);
    // A chip spans what a lone block of its day spans.
    const QList<QRectF> block = grid.elementRects("event-t");
    QCOMPARE(block.size(), 1);
    QCOMPARE(fest[0].left(), block[0].left());
    QCOMPARE(fest[0].right(), block[0].right());
    QCOMPARE(grid.blocks().size(), 1);  // all-day events get no block

    // The chips belong to another child widget than the hour area, so the click goes to whatever
    // lies under the chip.
    QWidget* strip = grid.childAt(centre(fest[0]));
    QVERIFY(strip);
    // The rectangle is in grid coordinates and has to be mapped into the strip before clicking.
    QTest::mouseClick(strip, Qt::LeftButton, {}, strip->mapFrom(&grid, centre(fest[0])));
    QCOMPARE(opened, QStringList{"fest"});

    // One day with headers asked for: no header row.
    TimeGridInputs one = grid.inputs();
    // Headers need more than one day: showHeaders stays true in both steps and only the number of
    // days changes the answer.
    one.days = {L(2026, 1, 5)};
    one.showHeaders = true;
    grid.setInputs(one);
    QVERIFY(!grid.hasHeaderRow());
    one.days = week(L(2026, 1, 4));
    grid.setInputs(one);
    QVERIFY(grid.hasHeaderRow());
}

void TstCalendarGrids::selectionStandsOutFromInvitations_data()
{
    QTest::addColumn<QString>("palette");
    // One row per palette, since the outlines have to stay apart in each of them.
    for (const auto* p : mailPalettes())
        QTest::newRow(qPrintable(p->id)) << p->id;
}

// An unanswered invitation has a thin outline in its own colour; the
// selected event a thicker one in the accent colour, invitation or not.
void TstCalendarGrids::selectionStandsOutFromInvitations()
{
    QFETCH(QString, palette);
    // Has to come before the colours below are read and the grid is built, since both depend on
    // the palette in force.
    const PaletteScope scope(palette);
    const QColor accent = MailColors::lavender();
    const QColor surface = MailColors::surface();
    const QColor peacock = QColor::fromRgb(0xFF039BE5);
    // Gives all events the same colour, so that differences between them come only from the
    // selection or the invitation.
    const auto coloured = [&](CalendarEvent e) {
        e.color = peacock.rgba();
        return e;
    };
    ManualClock clock(L(2025, 6, 1, 12));
    // A single column of 300 pixels, wide enough for the middle of a top edge to lie clear of the
    // corners.
    Page page(QSize(58 + 300, 700));
    TimeGridInputs in{{L(2026, 1, 5)},
                      {coloured(invited(mk("inv", L(2026, 1, 5, 9), L(2026, 1, 5, 10)))),
                       coloured(mk("sel", L(2026, 1, 5, 11), L(2026, 1, 5, 12))),
                       coloured(invited(mk("dayinv", L(2026, 1, 5), L(2026, 1, 6), true))),
                       coloured(mk("day", L(2026, 1, 5), L(2026, 1, 6), true))},
                      clock.now()};
    in.selectedId = "sel";
    TimeGrid grid(in, clock);
    page.layout->addWidget(&grid);
    page.show();
    // Moves 8:00 near the top: the blocks at 9:00 and 11:00 then start 63 and 167 pixels below the
    // top of the view.
    grid.setScrollOffset(8 * 52);
    QApplication::processEvents();

    // The pixels down from the middle of the top edge of an element.
    const auto edge = [&](const QString& id) {
        const QImage image = page.window.grab().toImage();
        const QRectF r = grid.elementRects("event-" + id).value(0);
        const int x = int(r.center().x());
        const int top = int(r.top());
        // Two rows of pixels are enough to tell the outlines apart: the thick one covers both, the
        // thin one only the first.
        return QList<QRgb>{image.pixel(x, top), image.pixel(x, top + 1)};
    };
    const auto selectedLook = [&](const QString& id) {
        const QList<QRgb> px = edge(id);
        // The tolerance of 40 per channel leaves room for edges that are blended with what lies
        // behind them.
        QVERIFY2(distance(px[0], accent) <= 40 && distance(px[1], accent) <= 40, qPrintable(id));
    };
    const auto invitationLook = [&](const QString& id) {
        const QList<QRgb> px = edge(id);
        // The limit is higher than the 40 allowed for a selection, so no pixel can pass as both
        // looks.
        QVERIFY2(distance(px[0], accent) > 60, qPrintable(id));
        QVERIFY2(distance(px[0], peacock) < distance(px[0], surface), qPrintable(id));  // its own colour
        QVERIFY2(distance(px[1], surface) < distance(px[1], peacock), qPrintable(id));  // one pixel thin
    };
    selectedLook("sel");
    invitationLook("inv");
    invitationLook("dayinv");
    // Moves the selection over both invitations and the plain all-day event, and each has to take
    // on the accent outline.
    for (const char* id : {"inv", "dayinv", "day"}) {
        TimeGridInputs next = grid.inputs();
        next.selectedId = QString::fromLatin1(id);
        grid.setInputs(next);
        QApplication::processEvents();
        selectedLook(id);
    }
    // The selection now rests on "day", so both invitations have to be back to their thin outline.
    invitationLook("inv");
    invitationLook("dayinv");
}

void TstCalendarGrids::topHourLabelIsWhole_data()
{
    QTest::addColumn<int>("height");  // of the grid
    QTest::addColumn<bool>("allDay");
    QTest::addColumn<int>("grownTo");  // 0: not resized
    // The day sidebar in windows 800 and 600 high, late in the day.
    QTest::newRow("800 with all-day chips") << 730 << true << 0;
    QTest::newRow("600 with all-day chips") << 530 << true << 0;
    QTest::newRow("800") << 730 << false << 0;
    QTest::newRow("grown at the end") << 400 << true << 730;
}

// When the grid cannot scroll as far as it wants, it stops where an hour
// label starts whole below the all-day strip, not halfway through one.
void TstCalendarGrids::topHourLabelIsWhole()
{
    QFETCH(int, height);
    QFETCH(bool, allDay);
    QFETCH(int, grownTo);
    // Late in the day the wanted position lies further down than the content can scroll, so the
    // grid has to stop earlier.
    ManualClock clock(L(2026, 1, 5, 20, 10));
    Page page(QSize(320, height));
    TimeGridInputs in{{L(2026, 1, 5)}, {mk("t", L(2026, 1, 5, 9), L(2026, 1, 5, 10))}, clock.now()};
    if (allDay)
        in.events += {mk("a", L(2026, 1, 5), L(2026, 1, 6), true), mk("b", L(2026, 1, 5), L(2026, 1, 6), true)};
    in.compact = true;
    TimeGrid grid(in, clock);
    page.layout->addWidget(&grid);
    page.show();
    // Growing the window makes the largest possible offset smaller, so an offset that rested on an
    // hour has to be adjusted again.
    if (grownTo > 0) {
        // Far more than the content is high, so the grid has to limit the value itself.
        grid.setScrollOffset(10'000);  // scrolled to the end
        page.window.resize(320, grownTo);
        QTRY_COMPARE(grid.height(), grownTo);
    }
    const QRectF view = grid.elementRects("time-grid-scroll").value(0);
    // The content is 24 compact hours of 44 and 20 pixels of space; the largest offset is that
    // less the visible height.
    const int maximum = 24 * 44 + 20 - int(view.height());
    QVERIFY(grid.scrollOffset() <= maximum);
    // Resting places lie at multiples of 44 less 18, and the grid takes the last one that fits.
    // With a view 600 high the maximum is 1076 - 600 = 476, and the offset is 11 x 44 - 18 = 466.
    QVERIFY(grid.scrollOffset() > maximum - 44);
    QCOMPARE((grid.scrollOffset() + 18) % 44, 0);

    // No label ink in the top rows of the gutter; the first label shows within the first hour.
    const QImage image = page.window.grab().toImage();
    const QColor surface = MailColors::surface();
    // Looks for any pixel that differs from the surface in the compact gutter of 46, leaving out
    // its last 8 pixels.
    const auto inkIn = [&](int fromY, int toY) {
        for (int y = fromY; y < toY; ++y)
            for (int x = 0; x < 46 - 8; ++x)
                if (distance(image.pixel(x, y), surface) > 24)
                    return true;
        return false;
    };
    const int top = int(view.top());
    // Ink directly under the strip would be the lower part of a label that is cut off.
    QVERIFY(!inkIn(top, top + 3));
    // Makes sure that labels are drawn at all, since an empty gutter would pass the check above.
    QVERIFY(inkIn(top, top + 44));
}

// A selection made while the grid is shown scrolls its block into view,
// up or down; one already in view does not move the grid.
void TstCalendarGrids::newSelectionComesIntoView()
{
    ManualClock clock(L(2025, 6, 1, 12));
    Page page(QSize(58 + 300, 500));
    TimeGrid grid({{L(2026, 1, 5)},
                   {mk("early", L(2026, 1, 5, 1), L(2026, 1, 5, 2)), mk("late", L(2026, 1, 5, 22), L(2026, 1, 5, 23)),
                    mk("seven", L(2026, 1, 5, 7, 30), L(2026, 1, 5, 8))},
                   clock.now()},
                  clock);
    page.layout->addWidget(&grid);
    page.show();
    const int opening = grid.scrollOffset();
    // Opens at 1:00 because of the early event, 52 - 18 = 34, so the late event is out of view at
    // first.
    QCOMPARE(opening, 1 * 52 - 18);  // the early event's hour
    const auto inView = [&](const QString& id) {
        const QRectF view = grid.elementRects("time-grid-scroll").value(0);
        const QRectF block = grid.elementRects("event-" + id).value(0);
        // An element that is not there gives an empty rectangle, which must not count as visible.
        return !block.isEmpty() && view.contains(block);
    };
    // The order scrolls down, back up and down again, and ends at the late event, where the checks
    // below start.
    for (const char* id : {"late", "early", "seven", "late"}) {
        TimeGridInputs next = grid.inputs();
        next.selectedId = QString::fromLatin1(id);
        grid.setInputs(next);
        QVERIFY2(inView(id), id);
    }
    // Near the end, resting on a whole hour as at opening.
    const int shown = grid.scrollOffset();
    // Within one hour of the largest offset. With a view 496 high the maximum is 1268 - 496 = 772,
    // and the last resting place before it is 15 x 52 - 18 = 762.
    QVERIFY(shown > 24 * 52 + 20 - grid.elementRects("time-grid-scroll").value(0).height() - 52);
    QCOMPARE((shown + 18) % 52, 0);
    // Selecting what is already shown keeps the grid still.
    TimeGridInputs same = grid.inputs();
    same.selectedId = QStringLiteral("late");
    // Lies from 21:00 to 21:30, just above the selected event and already in view.
    same.events.append(mk("late2", L(2026, 1, 5, 21), L(2026, 1, 5, 21, 30)));
    // The event is added first and selected in a second step, so that the later change is one of
    // selection alone.
    grid.setInputs(same);
    same.selectedId = QStringLiteral("late2");
    grid.setInputs(same);
    QCOMPARE(grid.scrollOffset(), shown);
}

void TstCalendarGrids::initialScroll_data()
{
    QTest::addColumn<Timestamp>("now");
    QTest::addColumn<bool>("compact");
    QTest::addColumn<QList<CalendarEvent>>("events");
    QTest::addColumn<int>("offset");
    // On other days the grid opens at 7:00. The offset stops 18 pixels short of the hour's
    // distance, so the 7:00 line is 28 pixels below the top of the view.
    QTest::newRow("not today, no events") << L(2025, 6, 1, 12) << false << QList<CalendarEvent>{} << 7 * 52 - 18;
    QTest::newRow("compact") << L(2025, 6, 1, 12) << true << QList<CalendarEvent>{} << 7 * 44 - 18;
    // The hour before now would lie before midnight, so the offset stays at 0.
    QTest::newRow("today at 00:30") << L(2026, 1, 6, 0, 30) << false << QList<CalendarEvent>{} << 0;
    // Opens one hour before the current one: 12 - 1 = 11, so 554.
    QTest::newRow("today at 12:10") << L(2026, 1, 6, 12, 10) << false << QList<CalendarEvent>{} << 11 * 52 - 18;
    // The start is taken down to its full hour: 5:45 opens at 5:00, earlier than the usual 7:00.
    QTest::newRow("an early event") << L(2025, 6, 1, 12) << false
                                    << QList{mk("e", L(2026, 1, 7, 5, 45), L(2026, 1, 7, 6))} << 5 * 52 - 18;
    // Today's morning stays in view; other days' early events do not pull it up.
    QTest::newRow("today at 13:10, events at 9:30 and 10")
        << L(2026, 1, 6, 13, 10) << false
        << QList{mk("a", L(2026, 1, 6, 9, 30), L(2026, 1, 6, 10)), mk("b", L(2026, 1, 6, 10), L(2026, 1, 6, 11)),
                 mk("c", L(2026, 1, 5, 6), L(2026, 1, 5, 7))}
        << 9 * 52 - 18;
    // The now line stays in view: at most four hours back.
    QTest::newRow("today at 16:10, an event at 9") << L(2026, 1, 6, 16, 10) << false
                                                   << QList{mk("a", L(2026, 1, 6, 9), L(2026, 1, 6, 10))}
                                                   << 12 * 52 - 18;
    // A later event does not push the view down: it stays at one hour before now, 13 - 1 = 12.
    QTest::newRow("today at 13:10, events later") << L(2026, 1, 6, 13, 10) << false
                                                  << QList{mk("a", L(2026, 1, 6, 15), L(2026, 1, 6, 16))}
                                                  << 12 * 52 - 18;
}

void TstCalendarGrids::initialScroll()
{
    QFETCH(Timestamp, now);
    QFETCH(bool, compact);
    QFETCH(QList<CalendarEvent>, events);
    QFETCH(int, offset);
    ManualClock clock(now);
    Page page(QSize(800, 600));
    // The inputs and the clock get the same time, so that both agree on which day is today.
    TimeGridInputs in{week(L(2026, 1, 4)), events, now};
    in.compact = compact;
    TimeGrid grid(in, clock);
    page.layout->addWidget(&grid);
    page.show();
    QCOMPARE(grid.scrollOffset(), offset);
}

void TstCalendarGrids::nowLineFollowsTheClock()
{
    ManualClock clock(L(2026, 1, 6, 9));
    Page page(QSize(58 + 7 * 100, 700));
    TimeGrid grid({week(L(2026, 1, 4)), {}, clock.now()}, clock);
    page.layout->addWidget(&grid);
    page.show();
    const QRectF at9 = grid.elementRects("now-line").value(0);
    QVERIFY(!at9.isEmpty());
    // Tuesday's column, starting 4 pixels left of it.
    QCOMPARE(at9.left(), 58 + 2 * 100 - 4.0);
    // The column's 100 pixels and the 4 by which the line starts before it.
    QCOMPARE(at9.width(), 104.0);

    // Only the clock moves here and no new inputs are set, so the grid has to follow the clock by
    // itself.
    clock.advance(std::chrono::minutes(1));
    QCOMPARE(grid.drawingTime(), L(2026, 1, 6, 9, 1));
    const QRectF later = grid.elementRects("now-line").value(0);
    // One minute is less than a pixel, about 0.87, so the position must not be rounded.
    QCOMPARE(later.top() - at9.top(), 52 / 60.0);

    // Past midnight the line moves to Wednesday.
    clock.setNow(L(2026, 1, 6, 23, 59).addSecs(30));
    // From 23:59:30 a step of one minute leads to 00:00:30 on the next day.
    clock.advance(std::chrono::minutes(1));
    QCOMPARE(grid.elementRects("now-line").value(0).left(), 58 + 3 * 100 - 4.0);
    // A week without today has none.
    TimeGridInputs in = grid.inputs();
    // The current time is 7 January by now, and this week starts on the 11th.
    in.days = week(L(2026, 1, 11));
    grid.setInputs(in);
    QVERIFY(grid.elementRects("now-line").isEmpty());
}

void TstCalendarGrids::newDaysDropTheSlot()
{
    ManualClock clock(L(2025, 6, 1, 12));
    Page page(QSize(58 + 7 * 100, 700));
    TimeGrid grid({week(L(2026, 1, 4)), {}, clock.now()}, clock);
    page.layout->addWidget(&grid);
    page.show();
    grid.setScrollOffset(0);
    // Ten pixels into Monday's column and about 1:09, so the proposal is Monday at 1:00.
    QTest::mouseClick(grid.hourArea(), Qt::LeftButton, {}, QPoint(58 + 100 + 10, 10 + 60));
    QVERIFY(grid.pendingSlot());
    TimeGridInputs in = grid.inputs();
    // The proposal is tied to its day and not to its column: Monday moves from the second column
    // to the first and the proposal stays.
    in.days = {L(2026, 1, 5), L(2026, 1, 6)};
    grid.setInputs(in);
    QVERIFY(grid.pendingSlot());  // Monday is still shown
    in.days = {L(2026, 1, 6)};
    grid.setInputs(in);
    // Monday is no longer among the days, so there is no column left to show the proposal in.
    QCOMPARE(grid.pendingSlot(), std::nullopt);
}

void TstCalendarGrids::monthCells()
{
    // March 2026 begins on a Sunday: the grid starts on the 1st itself.
    MonthGrid grid({L(2026, 3, 1), 3, L(2026, 3, 18, 10), [](Timestamp) { return QList<CalendarEvent>{}; }});
    // A header of 28 and six weeks of 100 each, with seven columns of 100.
    grid.resize(700, 28 + 6 * 100);
    grid.show();
    const auto& cells = grid.cells();
    // Six weeks of seven days, whatever the length of the month.
    QCOMPARE(cells.size(), 42);
    // The name of the month stands on the first day of each month, and the other cells have only
    // the number.
    QCOMPARE(cells[0].label, QStringLiteral("Mar 1"));
    QCOMPARE(cells[1].label, QStringLiteral("2"));
    // 41 days after 1 March: 30 lead to the 31st and 11 more into April.
    QCOMPARE(cells[41].date, L(2026, 4, 11));
    QCOMPARE(cells[31].label, QStringLiteral("Apr 1"));
    QVERIFY(cells[30].inMonth);
    QVERIFY(!cells[31].inMonth);
    // Cell 17 is 18 March. The inputs give 10:00 on that day, so the day is compared and not the
    // exact time.
    QVERIFY(cells[17].today);
    QCOMPARE(std::count_if(cells.begin(), cells.end(), [](const MonthGrid::Cell& c) { return c.today; }), 1);
    // Cell 8 is the second day of the second week, one column and one row in from the corner.
    QCOMPARE(cells[8].rect, QRectF(100, 28 + 100, 100, 100));
    // Across the change to summer time every cell is still a midnight.
    QCOMPARE(cells[29].date, L(2026, 3, 30));
}

void TstCalendarGrids::monthChipsAndMore_data()
{
    QTest::addColumn<double>("cellHeight");
    QTest::addColumn<int>("events");
    QTest::addColumn<int>("shown");
    QTest::addColumn<QString>("more");
    // 32 + 3 x (21 + 2) holds exactly three chips.
    QTest::newRow("three fit, four events") << 101.0 << 4 << 2 << "+2 more";
    // The same height as in the row above: the line for the count is only taken away when events
    // are left over.
    QTest::newRow("three fit, three events") << 101.0 << 3 << 3 << "";
    // 100 holds two lines. Three events do not fit, so one chip and the count share them, and two
    // events are left over.
    QTest::newRow("one pixel short") << 100.0 << 3 << 1 << "+2 more";
    // Nothing fits at 45, not even a slim chip, so all five events are counted.
    QTest::newRow("too short for any line") << 45.0 << 5 << 0 << "+5 more";
    // Room for one line (a phone turned sideways): the first event, slim, and the rest counted beside it.
    QTest::newRow("one line, one event") << 50.0 << 1 << 1 << "";
    QTest::newRow("one line, five events") << 50.0 << 5 << 1 << "+4 more";
    QTest::newRow("no events") << 50.0 << 0 << 0 << "";
    // By height (400 - 32) / 23 would allow 16 lines, but six is the limit: five chips and the
    // count of the other four.
    QTest::newRow("at most six") << 400.0 << 9 << 5 << "+4 more";
}

void TstCalendarGrids::monthChipsAndMore()
{
    QFETCH(double, cellHeight);
    QFETCH(int, events);
    QFETCH(int, shown);
    QFETCH(QString, more);
    // Only days numbered 10 have events, one per hour from 8:00, with their index as id.
    const auto eventsOn = [events](Timestamp day) {
        QList<CalendarEvent> list;
        if (day.day() == 10)
            for (int i = 0; i < events; ++i)
                list.append(mk(QString::number(i), day.addSecs(3600 * (8 + i)), day.addSecs(3600 * (9 + i))));
        return list;
    };
    MonthGrid grid({L(2026, 3, 1), 3, L(2026, 3, 18, 10), eventsOn});
    grid.resize(700, int(MonthGrid::kHeaderHeight + 6 * cellHeight));
    grid.show();
    // The grid starts on 1 March, so index 9 is the 10th.
    const MonthGrid::Cell& cell = grid.cells()[9];
    QCOMPARE(cell.rect.height(), cellHeight);
    QCOMPARE(cell.shown, shown);
    QCOMPARE(cell.chipRects.size(), shown);
    QCOMPARE(cell.more, more);
    // Chips are 21 high with a gap of 2, which gives steps of 23 starting 30 below the top of the
    // cell.
    for (int i = 0; i < shown; ++i)
        QCOMPARE(cell.chipRects[i].top(), cell.rect.top() + 30 + i * 23);
    if (!more.isEmpty())
        QVERIFY(cell.moreRect.bottom() <= cell.rect.bottom() || shown == 0);
    // Taken by the 50-pixel rows that have events: no normal chip fits there, yet one is shown. At
    // 45 nothing is shown, so that row skips this part.
    if (MonthGrid::chipsThatFit(cellHeight) == 0 && shown > 0) {
        // Slim, inside the cell, the count on the same line after it.
        QCOMPARE(cell.chipRects[0].height(), 16.0);
        QVERIFY(cell.chipRects[0].bottom() <= cell.rect.bottom());
        if (!more.isEmpty()) {
            QCOMPARE(cell.moreRect.top(), cell.chipRects[0].top());
            // The count begins to the right of the chip, so neither covers the other's place for
            // taps.
            QVERIFY(cell.moreRect.left() > cell.chipRects[0].right());
            QVERIFY(cell.moreRect.right() <= cell.rect.right());
        }
        // A tap on it opens the event.
        QString opened;
        MonthGridInputs in = grid.inputs();
        in.onOpenEvent = [&](CalendarEvent e) { opened = e.id; };
        grid.setInputs(in);
        // Reads the cells again, because setInputs may have laid them out anew.
        const QPoint at = grid.cells()[9].chipRects[0].center().toPoint();
        QTest::mouseClick(&grid, Qt::LeftButton, {}, at);
        // Id 0 is the earliest event of the day, the one kept when there is room for only one.
        QCOMPARE(opened, QStringLiteral("0"));
    }
}

void TstCalendarGrids::monthClicks()
{
    QStringList log;
    const auto eventsOn = [](Timestamp day) {
        QList<CalendarEvent> list;
        // 4 March is the fourth cell, index 3. Its all-day event gets the first chip and the talk
        // the second.
        if (day.day() == 4) {
            list.append(mk("holiday", day, day.addDays(1), true));
            list.append(mk("talk", day.addSecs(3600 * 9), day.addSecs(3600 * 10)));
        }
        return list;
    };
    MonthGridInputs in{L(2026, 3, 1), 3, L(2026, 3, 18, 10), eventsOn,
                       [&](CalendarEvent e) { log.append("event " + e.id); },
                       [&](Timestamp d) { log.append("day " + d.toIso8601()); }, QStringLiteral("talk")};
    MonthGrid grid(in);
    grid.resize(700, 28 + 6 * 110);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    const MonthGrid::Cell& cell = grid.cells()[3];
    QCOMPARE(cell.shown, 2);
    // Clicks the lower chip first, so the log shows that each click is matched to its own chip and
    // not to the order of the list.
    QTest::mouseClick(&grid, Qt::LeftButton, {}, centre(cell.chipRects[1]));
    QTest::mouseClick(&grid, Qt::LeftButton, {}, centre(cell.chipRects[0]));
    // The second chip ends 30 + 23 + 21 = 74 below the top of a cell 110 high, so this corner is
    // free and the click means the day.
    QTest::mouseClick(&grid, Qt::LeftButton, {}, cell.rect.bottomRight().toPoint() - QPoint(5, 5));
    // Three clicks make three entries: a click on a chip does not also count as a click on its
    // day.
    QCOMPARE(log, (QStringList{"event talk", "event holiday", "day 2026-03-04T00:00:00.000"}));
}

void TstCalendarGrids::render_data()
{
    QTest::addColumn<QString>("palette");
    for (const auto* p : mailPalettes())
        QTest::newRow(qPrintable(p->id)) << p->id;
}

void TstCalendarGrids::render()
{
    // Renders pictures to look at and compares nothing in them, so it runs only when a directory
    // is given.
    const QString dir = qEnvironmentVariable("MIRL_WIDGET_RENDER_DIR");
    if (dir.isEmpty())
        QSKIP("set MIRL_WIDGET_RENDER_DIR to render the grids");
    QFETCH(QString, palette);
    QDir().mkpath(dir);
    mailPalette().setValue(mailPaletteById(palette));
    qApp->setPalette(buildMailTheme().palette);
    // One file per palette and view, with the palette's id first in the name.
    const auto out = [&](const QString& name) { return dir + u'/' + palette + QStringLiteral("-calendar-") + name + ".png"; };

    const auto make = [](const QString& id, const QString& title, Timestamp s, Timestamp e, QRgb colour) {
        CalendarEvent ev = mk(id, s, e);
        ev.title = title;
        ev.color = colour;
        return ev;
    };
    QList<CalendarEvent> events{
        make("a", "Design review with the platform team", L(2026, 1, 5, 9), L(2026, 1, 5, 10), 0xFF4285F4),
        make("b", "1:1 Anna", L(2026, 1, 5, 9, 30), L(2026, 1, 5, 10), 0xFF33B679),
        make("c", "Standup", L(2026, 1, 6, 9), L(2026, 1, 6, 9, 15), 0xFFF4511E),
        make("d", "Quarterly planning offsite with a long title that wraps", L(2026, 1, 7, 8), L(2026, 1, 7, 11, 30),
             0xFF8E24AA),
        make("e", "Lunch", L(2026, 1, 8, 12), L(2026, 1, 8, 13), 0xFFF6BF26),
        make("f", "Late call", L(2026, 1, 9, 22), L(2026, 1, 10, 1), 0xFF039BE5),
        make("g", "Holiday", L(2026, 1, 9), L(2026, 1, 11), 0xFF0B8043),
    };
    // The list is used by position from here on: 6 is Holiday, 3 the long offsite and 4 Lunch. A
    // new event in between would shift these settings to the wrong ones.
    events[6].allDay = true;
    events[3].meeting = MeetingLink{"Google Meet", QUrl("https://meet.example/abc")};
    CalendarAttendee me;
    me.self = true;
    me.email = "me@example.com";
    me.status = RsvpStatus::needsAction;
    // Lunch becomes an unanswered invitation and is also the selected event in the week picture.
    events[4].attendees = {me};
    events[4].organizerEmail = "boss@example.com";
    CalendarAttendee other;
    other.email = "boss@example.com";
    other.organizer = true;
    events[4].attendees.append(other);

    ManualClock clock(L(2026, 1, 6, 10, 20));
    Page page(QSize(1100, 760));
    TimeGridInputs in{week(L(2026, 1, 4)), events, clock.now()};
    in.showHeaders = true;
    in.selectedId = "e";
    TimeGrid grid(in, clock);
    page.layout->addWidget(&grid);
    page.show();
    grid.setScrollOffset(7 * 52);
    // A column is about 148.9 wide here, so x falls into the sixth, Friday, and y into the half
    // hour from 15:00. The click leaves a proposal in the picture.
    QTest::mouseClick(grid.hourArea(), Qt::LeftButton, {}, QPoint(58 + 5 * 148 + 30, 10 + 15 * 52 + 10));
    QApplication::processEvents();
    QVERIFY(page.window.grab().save(out("week")));

    const auto eventsOn = [events](Timestamp day) {
        QList<CalendarEvent> list;
        for (CalendarEvent e : events) {
            // Repeats the sample week over the month by moving the events by whole weeks. For 14
            // January the difference is 9 days, and 9 / 7 * 7 = 7 moves the offsite from the 7th
            // to the 14th.
            const int shift = int(L(2026, 1, 5).date().daysTo(day.date())) / 7 * 7;
            e.start = e.start.addDays(shift);
            e.end = e.end.addDays(shift);
            if (e.occursOn(day))
                list.append(e);
        }
        // With Lunch this day has six events, more than the cell has lines for, so the picture
        // also shows the count.
        if (day.day() == 15)
            for (int i = 0; i < 5; ++i)
                list.append(mk("x" + QString::number(i), day.addSecs(3600 * (8 + i)), day.addSecs(3600 * (9 + i))));
        return list;
    };
    Page monthPage(QSize(1100, 760));
    MonthGrid month({L(2025, 12, 28), 1, L(2026, 1, 6, 10), eventsOn, {}, {}, QStringLiteral("a")});
    monthPage.layout->addWidget(&month);
    monthPage.show();
    QVERIFY(monthPage.window.grab().save(out("month")));

    Page compactPage(QSize(340, 600));
    // Shows Wednesday alone, the day of the long title and the meeting, in a width like that of a
    // sidebar.
    TimeGridInputs day{{L(2026, 1, 7)}, events, clock.now()};
    day.compact = true;
    TimeGrid sidebar(day, clock);
    compactPage.layout->addWidget(&sidebar);
    compactPage.show();
    QVERIFY(compactPage.window.grab().save(out("day-compact")));
}

// Widgets are tested, so this main has to create a QApplication and not just a core one.
QTEST_MAIN(TstCalendarGrids)
void TstCalendarGrids::eventLinesStayOnOneLine()
{
    // A line of event text is drawn in its band, the same again from what was
    // kept, and a title holding a line feed is not broken onto a second line.
    const QFont font = calpaint::pixelFont(13, 600);
    const QFontMetricsF metrics(font);
    // The first text comes twice, so that its second drawing can use what the first one left
    // behind.
    for (const QString& text : {QStringLiteral("Standup"), QStringLiteral("Standup"), QStringLiteral("Plan\nreview")}) {
        // 60 pixels are high enough for a second line to show up below the band instead of falling
        // off the image.
        QImage image(300, 60, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter p(&image);
        p.setFont(font);
        p.setPen(Qt::black);
        calpaint::drawLine(p, metrics, 4, 0, 20, text);
        p.end();
        int inkAbove = 0;
        int inkBelow = 0;
        // Counts dark pixels above and below row 22, two rows under the band of 20, so that a
        // slight overhang is not taken for a second line.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qGray(image.pixel(x, y)) < 128)
                    (y < 22 ? inkAbove : inkBelow) += 1;
        // Without this check a call that draws nothing would pass.
        QVERIFY2(inkAbove > 0, qPrintable(text));
        QVERIFY2(inkBelow == 0, qPrintable(text));
    }
}

#include "tst_calendar_grids.moc"
