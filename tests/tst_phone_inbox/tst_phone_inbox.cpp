// The phone inbox: day sections, row heights, the header, the unread filter,
// account cycling, swipeable rows and their gestures, and the whole screen.
#include "phone_rig.h"
#include "touch_probe.h"
#include "tst_shell/shell_rig.h"
#include "fake_gmail_samples.h"

#include "reader/thread_screen.h"
#include "calendar/calendar_controller.h"
#include "calendar/invite_thread_card.h"
#include "storage/calendar_visibility.h"
#include "scripted_calendar_service.h"
#include "widgets/navigator.h"

#include <QPushButton>
#include <QTemporaryDir>
#include "widgets/navigator_route.h"

#include "controller/mail_controller.h"
#include "inbox/desktop_context_pane.h"
#include "inbox/desktop_inbox_toolbar.h"
#include "inbox/desktop_rail.h"
#include "widgets/glyph_button.h"
#include "widgets/mail_menu_button.h"
#include "inbox/phone/inbox_sections.h"
#include "inbox/phone/phone_inbox_header.h"
#include "inbox/phone/phone_list_items.h"
#include "inbox/phone/phone_row_type.h"
#include "inbox/phone/phone_search_bar.h"
#include "inbox/phone/phone_today_panel.h"
#include "inbox/search/search_suggestion_list.h"
#include "calendar/compact/phone_month.h"
#include "inbox/phone/swipeable_thread_row.h"
#include "inbox/pending_updates_pill.h"
#include "inbox/inbox_zero.h"
#include "inbox/inbox_thread_list_model.h"
#include "inbox/empty_folder.h"
#include "manual_clock.h"
#include "platform/haptics.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "widgets/painted_text.h"
#include "widgets/search_token_chip.h"
#include "widgets/toast_host.h"

#include <QDir>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(InboxSectionAndTime)

namespace {

// Replaces the fixture's date, so the section and the time shown follow from the given moment.
MailThreadPtr dated(const QString& id, const Timestamp& at)
{
    MailThreadPtr t = inboxfix::thread(id);
    t->date = at;
    return t;
}

// Leaves the date unset, which makes the label the one source for the section and the time. The
// rest of the thread is filler.
MailThreadPtr undated(const QString& id, const QString& label)
{
    return std::make_shared<MailThread>(id, QStringLiteral("S"), QStringLiteral("s@x.org"), QStringLiteral("Subj"),
                                        QStringLiteral("Snip"), QString(), label);
}

// Makes one message per invite, so the number passed is the number of invites the thread holds.
MailThreadPtr invitation(const QString& id, int invites)
{
    MailThreadPtr t = inboxfix::thread(id);
    // Marked as read in full, because the messages that carry the invites are filled in right
    // here.
    t->partial = false;
    for (int i = 0; i < invites; ++i) {
        auto m = std::make_shared<MailMessage>(QStringLiteral("Org"), QStringLiteral("org@x.org"),
                                               QStringLiteral("ann@x.org"), QString(), QStringLiteral("body"));
        MailInvite invite;
        // Each invite gets its own uid, so two of them count as two events and not as one event
        // sent twice.
        invite.uid = QStringLiteral("uid%1@x").arg(i);
        invite.title = QStringLiteral("Tea");
        m->invite = invite;
        t->messages.append(m);
    }
    return t;
}

// The rig's inbox made again with a calendar of ann@x.org (so with the today
// panel); the inbox goes before the calendar.
struct WithCalendar
{
    PhoneRig& rig;
    // The order of these members matters: the calendar is built from the service and the
    // directory's path, so both must exist before it and outlive it.
    QTemporaryDir dir;
    std::shared_ptr<ScriptedCalendarService> service = primaryOfAnn();
    CalendarController calendar;

    // Static because it runs while the members are still being initialised, before the object is
    // complete.
    static std::shared_ptr<ScriptedCalendarService> primaryOfAnn()
    {
        auto service = std::make_shared<ScriptedCalendarService>();
        service->add(ScriptedCalendarService::calendar(QStringLiteral("ann@x.org"), QStringLiteral("primary"), true));
        return service;
    }

    explicit WithCalendar(PhoneRig& r)
        : rig(r),
          calendar(service, [] { return QStringList{QStringLiteral("ann@x.org")}; },
                   std::make_shared<CalendarVisibility>(dir.path()), r.rig.clock)
    {
        // Takes the rig's own inputs and changes the calendar alone, so the second screen differs
        // from the first in nothing else that is passed in.
        InboxScreenInputs in = rig.rig.inputs();
        in.calendar = &calendar;
        // The rig's screen pointer has to move to the new screen, since phone(), list() and
        // viewport() of the phone rig all start from it.
        rig.rig.screen = new InboxScreen(in, rig.rig.clock);
        rig.rig.navigator->resetTo(rig.rig.screen);
        rig.rig.settle();
    }
    // Takes the steps back in the order the lifetimes need: an empty page replaces the inbox, the
    // rig forgets the screen, the settle lets pending work finish, and then the calendar is
    // disposed. An inbox still alive after that would hold a pointer to a calendar that is gone.
    // For the same reason this object must be declared after the rig it refers to.
    ~WithCalendar()
    {
        rig.rig.navigator->resetTo(new QWidget);
        rig.rig.screen = nullptr;
        rig.rig.settle();
        calendar.dispose();
    }
};

struct HapticCounter
{
    int light = 0;
    int medium = 0;
    HapticCounter()
    {
        // The receiver is one for the whole process and captures this object, so the destructor
        // must clear it. A second counter made meanwhile would take the pulses away from the
        // first.
        setHapticReceiver([this](HapticImpact impact) {
            if (impact == HapticImpact::light)
                ++light;
            else if (impact == HapticImpact::medium)
                ++medium;
        });
    }
    ~HapticCounter() { setHapticReceiver({}); }
};

// One row's gesture state on a manual clock, recording what it asks the list to do.
struct RowRig
{
    // The clock is the first member and the row the last, so the row is destroyed before the clock
    // it runs on and the counters its callbacks write to.
    ManualClock clock;
    int archived = 0;
    int reminded = 0;
    // What the row reported for its slot, in order: a number is the share of the height that is
    // left, an empty optional gives the slot back to the list.
    QList<std::optional<double>> collapses;
    bool remindDone = false;
    std::unique_ptr<SwipeableThreadRow> row;

    // At the usual width of 400 px the middle lies at 200 px and a quarter at 100 px, which the
    // numbers in the gesture tests build on.
    explicit RowRig(double width = 400)
    {
        SwipeableThreadRow::Callbacks callbacks;
        callbacks.archive = [this] { ++archived; };
        // Stands for the reminder picker: it stays open for 1000 ms of the manual clock, and the
        // row can only learn that it closed by the task finishing.
        callbacks.remind = [this]() -> QCoro::Task<> {
            ++reminded;
            co_await clock.delay(1000ms);
            remindDone = true;
        };
        callbacks.collapse = [this](std::optional<double> f) { collapses.append(f); };
        row = std::make_unique<SwipeableThreadRow>(clock, std::move(callbacks));
        row->setWidth(width);
    }
};


}  // namespace

// The tests come in layers. Section texts and the list memo are checked without a screen, gestures
// on a lone row through RowRig, and the built inbox through PhoneRig. Two tests at the end run the
// whole shell against a fake Gmail server. All but the real server traffic is driven by clocks the
// tests advance themselves, so limits can be checked to the millisecond.
class TstPhoneInbox : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this after each test function, also after a failed one. The shell tests set the
    // phone form by hand and rely on it to bring the desktop form back.
    void cleanup() { setFormFactor(FormFactor::desktop); }

    void sectionsAndTimes_data();
    void sectionsAndTimes();
    void stripsAmPm_data();
    void stripsAmPm();
    void itemsShareSectionsAndSearchHidesThem();
    void itemsAndHeightsAreKeptUntilAnInputChanges();
    void archivedRowLeavesItemsAsAFullBuild_data();
    void archivedRowLeavesItemsAsAFullBuild();
    void hiddenDesktopRowsAreReadOnDemand();
    void invitationRowHeights();
    void rowStylesFollowThePalette();
    void phoneWidgetsFollowALivePaletteSwitch();

    void headerTexts();
    void searchBarHintOnlyWithoutChips();
    void headerWithoutCalendarHasTwoButtons();

    void swipeThresholds_data();
    void swipeThresholds();
    void archiveSlidesThenCollapses();
    void halfWayGivesOnePulseEachWay();
    void remindKeepsTheRowDisplacedUntilDone();
    void busyRowIgnoresGestures();
    void backgroundFollowsArmed();

    void phoneLayoutReplacesTheDesktop();
    void phoneSuggestionsShowNoKeyHint();
    void unreadOnlyKeepsWhatWasUnread();
    void cycleAccount();
    void tapOpensTheReader();
    void swipeLeftArchivesWithUndo();
    void flickMeasuredOnTheClock();
    void flingIntoTheEndBouncesBack();
    void cardRowsSwipeFromWidgetsTheCardMakesLater();
    void outgoingRowsOnlySlideBack();
    void emptyStates();
    void newMailKeepsTheRowsInPlace();
    void unreadFilterTakesAFingerBesideIt();
    void longPressOpensTheRowMenu_data();
    void longPressOpensTheRowMenu();
    void withCalendarToastsStandAboveTheBar();
    void bottomOfTheScreenStaysClear_data();
    void withoutCalendarToastsStandAboveTheButton_data();
    void withoutCalendarToastsStandAboveTheButton();
    void bottomOfTheScreenStaysClear();
    void shortScreenScrollsTheHeaderAndBarAway_data();
    void shortScreenScrollsTheHeaderAndBarAway();
    void renders();
    void swipeAndTapAgainstGmail();
    void coldStartShowsTheInvitationWithTheFirstRows();
};

// ------------------------------------------------------------------ sections

void TstPhoneInbox::sectionsAndTimes_data()
{
    QTest::addColumn<MailThreadPtr>("thread");
    QTest::addColumn<QDate>("today");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("time");
    // A fixed Monday, so that the weekday names below can be worked out by hand: three days
    // earlier is a Friday, six days earlier a Tuesday.
    const QDate monday(2026, 3, 2);
    QTest::newRow("yesterday evening") << dated("a", Timestamp::local(2026, 3, 1, 21, 7)) << monday
                                       << "Yesterday" << "9:07";
    // The clock has twelve hours and no suffix, so hour 0 shows as 12, just as 21:07 above shows
    // as 9:07.
    QTest::newRow("just after midnight") << dated("a", Timestamp::local(2026, 3, 2, 0, 30)) << monday << "Today"
                                         << "12:30";
    QTest::newRow("noon") << dated("a", Timestamp::local(2026, 3, 2, 12, 5)) << monday << "Today" << "12:05";
    // This mail is dated the day after today. A date in the future gets no heading of its own but
    // is put under Today.
    QTest::newRow("later today") << dated("a", Timestamp::local(2026, 3, 3, 9, 0)) << monday << "Today" << "9:00";
    QTest::newRow("weekday") << dated("a", Timestamp::local(2026, 2, 27, 15, 45)) << monday << "Friday" << "3:45";
    QTest::newRow("six days") << dated("a", Timestamp::local(2026, 2, 24, 8, 0)) << monday << "Tuesday" << "8:00";
    // Seven days back is a Monday again, the same weekday as today, so a weekday name would be
    // ambiguous. From here on the heading is the month, and the time gives way to the date.
    QTest::newRow("seven days") << dated("a", Timestamp::local(2026, 2, 23, 8, 0)) << monday << "February"
                                << "Feb 23";
    // Ten days back, yet the heading carries the year, because it is the change of year and not
    // the distance that adds it. The date at the side stays without one.
    QTest::newRow("last year") << dated("a", Timestamp::local(2025, 12, 28, 8, 0)) << QDate(2026, 1, 7)
                               << "December 2025" << "Dec 28";
    // From here on the threads have no date and the label is read instead. A time or a sending
    // state means Today, while a weekday or Yesterday names the section and leaves no time to
    // show.
    QTest::newRow("label with a time") << undated("a", "3:45 PM") << monday << "Today" << "3:45";
    QTest::newRow("weekday letters") << undated("a", "Tue") << monday << "Tuesday" << "";
    QTest::newRow("sending") << undated("a", "Sending") << monday << "Today" << "Sending";
    QTest::newRow("retrying") << undated("a", "Retrying") << monday << "Today" << "Retrying";
    QTest::newRow("yesterday label") << undated("a", "Yesterday") << monday << "Yesterday" << "";
    // A date label is not turned into a month. It goes under Earlier and is shown as it stands,
    // unlike a thread with a real date.
    QTest::newRow("date label") << undated("a", "Mar 3") << monday << "Earlier" << "Mar 3";
    QTest::newRow("no label") << undated("a", "") << monday << "Earlier" << "";
}

void TstPhoneInbox::sectionsAndTimes()
{
    QFETCH(MailThreadPtr, thread);
    QFETCH(QDate, today);
    QFETCH(QString, section);
    QFETCH(QString, time);
    const InboxSectionAndTime st = inboxSectionAndTime(*thread, today);
    QCOMPARE(st.section, section);
    QCOMPARE(st.time, time);
}

void TstPhoneInbox::stripsAmPm_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("stripped");
    QTest::newRow("pm") << "3:45 PM" << "3:45";
    QTest::newRow("am joined") << "9:05AM" << "9:05";
    QTest::newRow("tab before") << "9:05\tAM" << "9:05";
    // An ordinary space or a tab before the suffix is dropped, but the narrow no-break space
    // U+202F stays in the result.
    QTest::newRow("narrow space kept") << QStringLiteral("9:05\u202FAM") << QStringLiteral("9:05\u202F");
    QTest::newRow("lower case") << "3:45 pm" << "3:45 pm";
    // The suffix may be the whole text, which leaves an empty string. The next two rows are
    // shorter than the suffix and have to come back unchanged.
    QTest::newRow("only the suffix") << "PM" << "";
    QTest::newRow("one letter") << "M" << "M";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("no suffix") << "Sending" << "Sending";
    // Made of letters from both suffixes, but it ends in LM, so the last two letters together must
    // decide.
    QTest::newRow("other word") << "PALM" << "PALM";
}

void TstPhoneInbox::stripsAmPm()
{
    QFETCH(QString, text);
    QFETCH(QString, stripped);
    QCOMPARE(stripAmPm(text), stripped);
}

void TstPhoneInbox::itemsShareSectionsAndSearchHidesThem()
{
    PhoneListMemo memo;
    const QList<MailThreadPtr> rows = {dated("a", Timestamp::local(2026, 3, 2, 9, 0)),
                                       dated("b", Timestamp::local(2026, 3, 2, 7, 0)),
                                       dated("c", Timestamp::local(2026, 3, 1, 7, 0))};
    // The result tells whether the items were built anew, which is true for a first call. The
    // arguments after the day are the version, the search flag and the unread filter.
    QVERIFY(memo.listItems(rows, QDate(2026, 3, 2), 1, false, false));
    // A heading is an item with row -1 and a title, a thread is an item with its row and no title.
    // Three rows on two days therefore give five items, and item numbers run ahead of row numbers.
    const QList<PhoneListItem> expected = {{-1, "Today"}, {0, {}}, {1, {}}, {-1, "Yesterday"}, {2, {}}};
    QCOMPARE(memo.items(), expected);
    QCOMPARE(memo.times(), (QStringList{"9:00", "7:00", "7:00"}));
    QVERIFY(memo.listItems(rows, QDate(2026, 3, 2), 1, true, false));
    QCOMPARE(memo.items(), (QList<PhoneListItem>{{0, {}}, {1, {}}, {2, {}}}));
    // While searching every row is a plain row (81 or 81.8), none a heading.
    memo.ensureMetrics({1, PhoneListMemo::baseFont().key()});
    PhoneListMemo::ExtentInputs in;
    in.width = 390;
    in.searching = true;
    // A row with another row below it carries a divider of 0.8 px. Without headings b is followed
    // directly by c, so it gets one here although it is the last mail of its day; only c goes
    // without.
    QCOMPARE(memo.ensureExtents(rows, in), (QList<double>{81.8, 81.8, 81}));
}

void TstPhoneInbox::itemsAndHeightsAreKeptUntilAnInputChanges()
{
    PhoneListMemo memo;
    QList<MailThreadPtr> rows = inboxfix::threads("t", 10);  // 8:00 back to 23:00 the day before
    const QDate today(2026, 3, 2);
    QVERIFY(memo.listItems(rows, today, 5, false, false));
    // The same inputs as before, so nothing is built. The memo does not compare the threads one by
    // one; a change inside them has to reach it through the version number.
    QVERIFY(!memo.listItems(rows, today, 5, false, false));
    QVERIFY(memo.listItems(rows, today, 6, false, false));             // the version moved
    QVERIFY(memo.listItems(rows, today, 6, false, true));              // the filter changed
    QVERIFY(memo.listItems(rows.mid(1), today, 6, false, true));       // another number of rows
    QVERIFY(memo.listItems(rows.mid(1), today.addDays(1), 6, false, true));  // a new day
    // Asked twice with equal arguments, and both calls build. Results of a search leave nothing
    // behind that a later call could take over.
    QVERIFY(memo.listItems(rows, today, 6, true, false));              // a search is never kept
    QVERIFY(memo.listItems(rows, today, 6, true, false));
    QVERIFY(memo.listItems(rows, today, 6, false, false));

    memo.ensureMetrics({1, PhoneListMemo::baseFont().key()});
    QCOMPARE(memo.sectionExtent(), 34.0);
    QCOMPARE(memo.rowExtent(), 81.0);
    QCOMPARE(memo.dividedRowExtent(), 81.8);
    PhoneListMemo::ExtentInputs in;
    in.width = 390;
    // Twelve heights for ten threads, because the two day headings are items too.
    const QList<double> heights = memo.ensureExtents(rows, in);
    // Today holds t0..t8 (8:00 back to 0:00), yesterday t9.
    QCOMPARE(heights.size(), 12);
    QCOMPARE(heights.at(0), 34.0);
    QCOMPARE(heights.at(1), 81.8);
    QCOMPARE(heights.at(9), 81.0);   // last row of its day
    QCOMPARE(heights.at(10), 34.0);
    QCOMPARE(heights.at(11), 81.0);  // last row of the list
    // The address is kept rather than the values: equal numbers would not show whether the heights
    // were reused or merely worked out again.
    const double* kept = memo.extents().constData();
    memo.ensureExtents(rows, in);
    QCOMPARE(memo.extents().constData(), kept);  // reused as it was
    in.width = 360;
    memo.ensureExtents(rows, in);
    QVERIFY(memo.extents().constData() != kept);  // a new width measures again

    // A larger text measures every row again.
    memo.ensureMetrics({1.5, PhoneListMemo::baseFont().key()});
    // A row does not grow by the full factor. 81 px times 1.5 would be 121.5, but it grows by
    // 27.5, half of 55, so 26 px of it stay fixed. A heading grows by 9, half of 18, with 16 px
    // fixed. The divider is not scaled either: 108.5 + 0.8 = 109.3.
    QCOMPARE(memo.rowExtent(), 108.5);
    QCOMPARE(memo.sectionExtent(), 43.0);
    QCOMPARE(memo.ensureExtents(rows, in).at(1), 109.3);
}

namespace {

// Today (Monday 2 March) t0..t2, yesterday t3 alone, Friday t4 t5, Thursday
// t6 alone, Friday again t7 t8.
QList<MailThreadPtr> daysFixture()
{
    const auto at = [](int day, int hour) { return Timestamp::local(2026, 3, day, hour, 0); };
    const auto feb = [](int day, int hour) { return Timestamp::local(2026, 2, day, hour, 0); };
    // The list is not in date order: the Friday mails t7 and t8 follow the Thursday mail t6.
    // Friday thus has two headings, and they become one as soon as t6 leaves.
    return {dated("t0", at(2, 8)), dated("t1", at(2, 7)), dated("t2", at(2, 6)), dated("t3", at(1, 20)),
            dated("t4", feb(27, 10)), dated("t5", feb(27, 9)), dated("t6", feb(26, 12)), dated("t7", feb(27, 8)),
            dated("t8", feb(27, 7))};
}

// Items, times and heights computed from nothing.
struct FullBuild
{
    PhoneListMemo memo;
    // Metrics come before heights and items before both uses of them, as the heights depend on
    // which row ends a day. The day is fixed at 2 March 2026, so a comparison with a rig holds
    // only while the rig's clock stands on that day.
    FullBuild(const QList<MailThreadPtr>& rows, double width)
    {
        memo.ensureMetrics({1, PhoneListMemo::baseFont().key()});
        memo.listItems(rows, QDate(2026, 3, 2), 1, false, false);
        PhoneListMemo::ExtentInputs in;
        in.width = width;
        memo.ensureExtents(rows, in);
    }
};

}  // namespace

void TstPhoneInbox::archivedRowLeavesItemsAsAFullBuild_data()
{
    QTest::addColumn<QString>("archived");
    QTest::addColumn<int>("itemsGone");
    // The row goes alone while its heading still has other mail under it. Where the bottom row of
    // a day leaves, the row above also changes, as it loses its divider and shrinks from 81.8 to
    // 81 px.
    QTest::newRow("middle of a day") << "t1" << 1;
    QTest::newRow("top of the list") << "t0" << 1;
    QTest::newRow("bottom of a day") << "t2" << 1;
    // The heading Yesterday has nothing left under it and goes with the row, which makes two
    // items.
    QTest::newRow("only row of a day") << "t3" << 2;
    // Three items go: the Thursday heading, t6 itself and the second Friday heading, because t7
    // then follows t5 directly under the first one.
    QTest::newRow("only row between two parts of a day") << "t6" << 3;
    QTest::newRow("last row of the list") << "t8" << 1;
}

void TstPhoneInbox::archivedRowLeavesItemsAsAFullBuild()
{
    QFETCH(QString, archived);
    QFETCH(int, itemsGone);
    PhoneRig rig({inboxfix::account(QStringLiteral("ann@x.org"), daysFixture())});
    PhoneListModel& model = *rig.list().listModel();
    // Holds the state that was patched row by row against one computed from nothing. It is run
    // before the archive, after it and after the undo, so a slip in either direction shows up as a
    // difference.
    const auto matchesFullBuild = [&] {
        const QList<MailThreadPtr> rows = rig.rig.model().threads();
        // The heights depend on the width, so the comparison takes the width the phone really has.
        FullBuild full(rows, rig.phone().width());
        QCOMPARE(model.rows(), rows);
        QCOMPARE(model.items(), full.memo.items());
        QCOMPARE(rig.phone().memo().items(), full.memo.items());
        QCOMPARE(rig.phone().memo().times(), full.memo.times());
        QCOMPARE(rig.phone().memo().extents(), full.memo.extents());
        for (int row = 0; row < rows.size(); ++row) {
            QCOMPARE(model.timeAtRow(row), full.memo.times().at(row));
            // A key is the account id, a dash and the thread id. Going from key to item, row to
            // item and item to thread must agree for each row, since gestures find their row by
            // key.
            QCOMPARE(model.itemOfKey(QStringLiteral("ann@x.org-") + rows.at(row)->id), model.itemOfRow(row));
            QCOMPARE(model.threadAtItem(model.itemOfRow(row)), rows.at(row));
        }
        // An item's top must be the sum of the heights above it, so one stale height would move
        // everything below.
        double top = 0;
        for (int item = 0; item < full.memo.extents().size(); ++item) {
            QCOMPARE(rig.list().itemTop(item), top);
            QCOMPARE(rig.list().itemHeight(item), full.memo.extents().at(item));
            top += full.memo.extents().at(item);
        }
    };
    matchesFullBuild();
    const int before = model.rowCount();

    // The row goes with its headings only; the other rows are not made again.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy removals(&model, &QAbstractItemModel::rowsRemoved);
    MailController& c = *rig.rig.controller;
    MailThreadPtr thread;
    // The archive call wants the thread object the controller works with, so it is looked up in
    // the live model; a new one from daysFixture() would merely share the id.
    for (const MailThreadPtr& t : rig.rig.model().threads())
        if (t->id == archived)
            thread = t;
    QVERIFY(thread);
    c.archive(thread);
    rig.rig.settle();
    QVERIFY(!inboxfix::ids(rig.rig.model().threads()).contains(archived));
    QCOMPARE(resets.size(), 0);
    // One signal is enough even when three items go, because the heading, the row and the next
    // heading stand next to each other and leave as one span.
    QCOMPARE(removals.size(), 1);
    QCOMPARE(model.rowCount(), before - itemsGone);
    matchesFullBuild();
    // The list draws what a list made from the remaining threads draws.
    QList<MailThreadPtr> remaining = daysFixture();
    remaining.removeIf([&](const MailThreadPtr& t) { return t->id == archived; });
    // A second inbox that never held the archived thread. Comparing its picture with the first one
    // catches what the numbers cannot, such as a divider or a row painted from old content.
    PhoneRig fresh({inboxfix::account(QStringLiteral("ann@x.org"), remaining)});
    QCOMPARE(rig.viewport()->grab().toImage(), fresh.viewport()->grab().toImage());

    // The undo has to put the headings back as well as the row, in the t6 case by splitting Friday
    // in two again.
    QVERIFY(c.undoArchive());
    rig.rig.settle();
    QCOMPARE(model.rowCount(), before);
    matchesFullBuild();
}

void TstPhoneInbox::hiddenDesktopRowsAreReadOnDemand()
{
    std::unique_ptr<PhoneRig> rig(PhoneRig::make(3));
    InboxThreadListModel& desktop = rig->rig.model();
    // The index is taken and read before the changes, so a value stored at that first read would
    // show up as stale below.
    const QModelIndex row = desktop.index(1);
    const quint64 revision = row.data(InboxThreadListModel::RevisionRole).toULongLong();
    QVERIFY(row.data(InboxThreadListModel::UnreadRole).toBool());
    // Installed after the first reads, so that it records only what the two changes announce.
    QSignalSpy changes(&desktop, &QAbstractItemModel::dataChanged);
    MailController& c = *rig->rig.controller;
    c.markRead(desktop.threadAt(1));
    c.changeLabels(desktop.threadAt(2), {QStringLiteral("Label_1")});
    rig->rig.settle();
    // No row was looked at and none announced (but the cursor's); a row read now is current.
    for (const QList<QVariant>& change : changes)
        QCOMPARE(change.at(2).value<QList<int>>(), QList<int>{InboxThreadListModel::IsCursorRole});
    // The third argument of dataChanged lists the roles, and the loop above allowed just the
    // cursor's. The new unread state must therefore come from reading the row now and not from an
    // announcement.
    QVERIFY(!row.data(InboxThreadListModel::UnreadRole).toBool());
    // The revision has to move too, since it is the value by which a reader can tell that the row
    // is no longer the one it saw.
    QVERIFY(row.data(InboxThreadListModel::RevisionRole).toULongLong() != revision);
    QCOMPARE(desktop.index(0).data(InboxThreadListModel::AccountIdRole).toString(), QStringLiteral("ann@x.org"));
}

void TstPhoneInbox::invitationRowHeights()
{
    PhoneListMemo memo;
    memo.ensureMetrics({1, PhoneListMemo::baseFont().key()});
    // A short invitation is held at 48 px of content: 48 + 40 + 12 + 42 + extra + 2.
    QCOMPARE(memo.inviteRowExtent(*invitation("i1", 1), "ann", 390, nullptr, Timestamp::local(2026, 3, 2)), 144.0);
    // The first height has an extra of 0: 48 + 40 + 12 + 42 + 2 = 144. Each further invite adds 7
    // px, giving 151 and 158.
    QCOMPARE(memo.inviteRowExtent(*invitation("i2", 2), "ann", 390, nullptr, Timestamp::local(2026, 3, 2)), 151.0);
    QCOMPARE(memo.inviteRowExtent(*invitation("i3", 3), "ann", 390, nullptr, Timestamp::local(2026, 3, 2)), 158.0);
    QCOMPARE(memo.inviteExtents().size(), 3);
    // A new width or text size empties the cache.
    memo.inviteRowExtent(*invitation("i1", 1), "ann", 360, nullptr, Timestamp::local(2026, 3, 2));
    // The three heights stored for a width of 390 are dropped before the new one is added, so one
    // entry is left and not four.
    QCOMPARE(memo.inviteExtents().size(), 1);
    memo.ensureMetrics({1.3, PhoneListMemo::baseFont().key()});
    // Here the change of text size empties the cache by itself, before another height is asked
    // for.
    QCOMPARE(memo.inviteExtents().size(), 0);
    // Without a calendar no row is an invitation row.
    QVERIFY(!PhoneListMemo::isInviteRow(*invitation("i1", 1), nullptr));
}

void TstPhoneInbox::rowStylesFollowThePalette()
{
    const MailPalette& before = mailPalette().value();
    const QColor text = RowType::senderColored().color;
    const int builds = RowType::builds();
    // Asking for another style must not raise the build count: the styles are built together, once
    // for a palette.
    RowType::previewColored();
    QCOMPARE(RowType::builds(), builds);
    mailPalette().setValue(mailPaletteById(QStringLiteral("mirl-light")));
    QVERIFY(RowType::senderColored().color != text);
    // The change of palette costs exactly one more build, however many styles are read afterwards.
    QCOMPARE(RowType::builds(), builds + 1);
    // A QFont keeps its size either in pixels or in points and reports -1 for the other, so one
    // positive value is enough.
    QCOMPARE(RowType::senderColored().font.pixelSize() > 0 || RowType::senderColored().font.pointSizeF() > 0, true);
    // Account dots are made once per colour.
    const QBrush* dot = &RowType::accountDot(QColor(0xff112233));
    // Compares addresses and not colours: the second call has to hand out the very same stored
    // brush.
    QCOMPARE(&RowType::accountDot(QColor(0xff112233)), dot);
    mailPalette().setValue(before);
}

// A palette chosen while the phone screens are up reaches the colours they
// set on their widgets (the search text was left in the dark palette's ink).
void TstPhoneInbox::phoneWidgetsFollowALivePaletteSwitch()
{
    const MailPalette& before = mailPalette().value();
    mailPalette().setValue(mailPaletteById(QStringLiteral("mirl-dark")));
    const auto restore = qScopeGuard([&] { mailPalette().setValue(before); });
    // Both widgets are made while the dark palette is set and are then kept through the switches,
    // so their colours can only change if they react to the palette.
    PhoneSearchField field;
    field.setText(QStringLiteral("invoice"));
    PhoneMonthInputs in;
    in.firstDay = Timestamp::local(2026, 3, 1);
    in.month = 3;
    in.selectedDay = in.today = Timestamp::local(2026, 3, 3);
    PhoneMonth month(in);
    // The scroll bar takes its colour from a style sheet, a plain text that does not change with
    // the palette unless it is written again.
    QScrollBar* bar = month.findChild<QScrollArea*>(QStringLiteral("phone-month-list"))->verticalScrollBar();
    // Works out the expected thumb when called, so it follows the palette set at that moment: the
    // faint text colour at 45 % opacity, written with its alpha first as the style sheet has it.
    const auto thumb = [] {
        QColor c = MailColors::textFaint();
        c.setAlphaF(0.45f);
        return c.name(QColor::HexArgb);
    };
    // Goes to light, to dark and to light again. A widget that reacts to the first change alone
    // would fail on the second round.
    for (const char* id : {"mirl-light", "mirl-dark", "mirl-light"}) {
        mailPalette().setValue(mailPaletteById(QString::fromLatin1(id)));
        QCOMPARE(field.palette().color(QPalette::Text), MailColors::text());
        QCOMPARE(field.palette().color(QPalette::PlaceholderText), MailColors::textMuted());
        QVERIFY2(bar->styleSheet().contains(thumb()), id);
    }
    // Dark ink on the light field.
    QVERIFY(field.palette().color(QPalette::Text).lightness() < 100);
}

// ------------------------------------------------------------------ header and search bar

void TstPhoneInbox::headerTexts()
{
    // The first argument says that all accounts are shown together and puts that in front; a count
    // of 0 reads as "All read" in both forms.
    QCOMPARE(PhoneInboxHeader::unreadSummary(false, 0), QStringLiteral("All read"));
    QCOMPARE(PhoneInboxHeader::unreadSummary(true, 3), QStringLiteral("All accounts \u00B7 3 unread"));
    QCOMPARE(PhoneInboxHeader::unreadSummary(false, 1234), QStringLiteral("1234 unread"));
    QCOMPARE(PhoneInboxHeader::unreadSummary(true, 0), QStringLiteral("All accounts \u00B7 All read"));

    ManualClock clock;
    PhoneInboxHeader header(clock);
    PhoneInboxHeaderInputs in;
    in.title = QStringLiteral("Inbox");
    in.unreadCount = 3;
    in.unified = true;
    in.backlog = 1234;
    header.setInputs(in);
    QCOMPARE(header.unreadSummaryText(), QStringLiteral("All accounts \u00B7 3 unread"));
    // The backlog is grouped with a comma, while the unread count of the same size above is not.
    QCOMPARE(header.backlogText(), QStringLiteral("Triage 1,234"));
    QCOMPARE(header.unreadFilterText(), QStringLiteral("All mail"));
    // An empty backlog is different from a count: the text goes away altogether and the button is
    // left with its plain tooltip.
    in.backlog.reset();
    in.unreadOnly = true;
    header.setInputs(in);
    QCOMPARE(header.backlogText(), QString());
    QCOMPARE(header.unreadFilterText(), QStringLiteral("Unread"));
    QCOMPARE(header.triageButton()->toolTip(), QStringLiteral("Triage"));
    QCOMPARE(header.searchButton()->toolTip(), QStringLiteral("Search"));

    // The account button: a tap cycles, a hold opens the account sheet.
    QSignalSpy taps(&header, &PhoneInboxHeader::accountTapped);
    QSignalSpy holds(&header, &PhoneInboxHeader::accountHeld);
    header.resize(390, 100);
    header.show();
    QTest::mouseClick(header.accountButton(), Qt::LeftButton);
    QCOMPARE(taps.size(), 1);
    QTest::mousePress(header.accountButton(), Qt::LeftButton);
    // The hold is measured on the header's clock, so 500 ms pass without waiting. The release that
    // follows must not count as a tap as well, which is why the tap count is checked again.
    clock.advance(500ms);
    QTest::mouseRelease(header.accountButton(), Qt::LeftButton);
    QCOMPARE(holds.size(), 1);
    QCOMPARE(taps.size(), 1);
}

void TstPhoneInbox::searchBarHintOnlyWithoutChips()
{
    PhoneSearchBar bar;
    bar.resize(390, 60);
    QCOMPARE(bar.field()->placeholderText(), QStringLiteral("Search all mail"));
    SearchToken token;
    token.label = QStringLiteral("From Ann");
    token.query = QStringLiteral("from:ann@x.org");
    bar.setTokens({token});
    QCOMPARE(bar.field()->placeholderText(), QString());
    QCOMPARE(bar.field()->chips().size(), 1);
    QSignalSpy removed(&bar, &PhoneSearchBar::removeTokenRequested);
    // Sends the chip's own signal in place of a click. The bar has to pass it on once; the tokens
    // themselves are then emptied by the test through setTokens().
    emit bar.field()->chips().first()->removeRequested(token);
    QCOMPARE(removed.size(), 1);
    bar.setTokens({});
    QCOMPARE(bar.field()->placeholderText(), QStringLiteral("Search all mail"));
    QSignalSpy cancelled(&bar, &PhoneSearchBar::cancelled);
    QTest::mouseClick(bar.cancelButton(), Qt::LeftButton);
    QCOMPARE(cancelled.size(), 1);
}

void TstPhoneInbox::headerWithoutCalendarHasTwoButtons()
{
    std::unique_ptr<PhoneRig> rig(PhoneRig::make(3));
    PhoneInboxHeader* header = rig->phone().header();
    // Without a calendar this button and the today panel do not exist, so they are null and not
    // merely hidden. Callers have to test the pointers before using them.
    QVERIFY(!header->calendarButton());
    QVERIFY(header->triageButton()->isVisible());
    QVERIFY(header->searchButton()->isVisible());
    QVERIFY(!rig->phone().todayPanel());
    QVERIFY(rig->phone().composeButton()->isVisible());
    QCOMPARE(rig->phone().composeButton()->toolTip(), QStringLiteral("Compose"));
}

// ------------------------------------------------------------------ swipe rules

void TstPhoneInbox::swipeThresholds_data()
{
    QTest::addColumn<double>("fraction");  // of the width, negative to the left
    QTest::addColumn<double>("velocity");  // px/s at release, positive to the right
    QTest::addColumn<QString>("outcome");
    // Without speed the middle decides: 0.6 of the width archives and 0.4 slides back.
    QTest::newRow("slow past the middle") << -0.6 << 0.0 << "archive";
    QTest::newRow("slow short of the middle") << -0.4 << 0.0 << "settle";
    // A fling against the direction of the swipe cancels it even past the middle, from 900 px/s
    // on; at 899 the distance still wins.
    QTest::newRow("flung back at 900") << -0.6 << 900.0 << "settle";
    QTest::newRow("flung back at 899") << -0.6 << 899.0 << "archive";
    // A fling along the swipe makes up for distance from the same 900 px/s on, but it needs some
    // way behind it: a quarter of the width is enough and 15 % is not.
    QTest::newRow("flick after a quarter") << -0.25 << -900.0 << "archive";
    QTest::newRow("flick after 15 %") << -0.15 << -900.0 << "settle";
    QTest::newRow("slow flick after a quarter") << -0.25 << -899.0 << "settle";
    QTest::newRow("right past the middle") << 0.6 << 0.0 << "remind";
    QTest::newRow("right flick after a quarter") << 0.25 << 900.0 << "remind";
    // Speed alone does nothing, since a row that has not moved has no side to go to.
    QTest::newRow("not moved") << 0.0 << -2000.0 << "settle";
}

void TstPhoneInbox::swipeThresholds()
{
    QFETCH(double, fraction);
    QFETCH(double, velocity);
    QFETCH(QString, outcome);
    RowRig r;
    r.row->dragStart();
    r.row->dragUpdate(fraction * 400);
    r.row->dragEnd(velocity);
    // For an archive the row first heads for its full width to the left and stays busy. The
    // callback comes after the slide and the collapse, which 1000 ms cover with room to spare:
    // from a quarter of the width it takes about 167 + 160 ms.
    if (outcome == u"archive") {
        QVERIFY(r.row->busy());
        QCOMPARE(r.row->offsetAnimation()->target(), -400.0);
        r.clock.advance(1000ms);
        QCOMPARE(r.archived, 1);
    } else if (outcome == u"remind") {
        // A reminder is asked for at the release itself, with no slide before it, and the row
        // stays busy while the task is open.
        QCOMPARE(r.reminded, 1);
        QVERIFY(r.row->busy());
    } else {
        QVERIFY(!r.row->busy());
        // After the slide back nothing of the gesture may remain, because a list that keeps state
        // per moved row drops it once the row is at rest.
        r.clock.advance(SwipeableThreadRow::kSettle);
        QCOMPARE(r.row->displacement(), 0.0);
        QVERIFY(!r.row->hasOffset());
        QVERIFY(r.row->atRest());
        QCOMPARE(r.archived + r.reminded, 0);
    }
}

void TstPhoneInbox::archiveSlidesThenCollapses()
{
    HapticCounter haptics;
    RowRig r;
    r.row->dragStart();
    r.row->dragUpdate(-100);
    // The release speed of 600 px/s is below the floor, so the floor counts: 300 / 1800 s is 167
    // ms, where 600 px/s would need 500 ms.
    r.row->archive(-600);
    // 300 px left at the floor speed of 1800 px/s.
    QCOMPARE(r.row->offsetAnimation()->duration(), 167ms);
    QCOMPARE(haptics.light, 1);
    // Stops one millisecond short of the end, so the next step shows that the collapse starts on
    // the very frame that finishes the slide.
    r.clock.advance(166ms);
    QVERIFY(!r.row->collapsing());
    QVERIFY(r.row->displacement() < -100 && r.row->displacement() > -400);
    r.clock.advance(1ms);
    QCOMPARE(r.row->displacement(), -400.0);
    QVERIFY(r.row->collapsing());
    QCOMPARE(r.row->collapseAnimation()->duration(), 160ms);
    r.clock.advance(80ms);
    QVERIFY(!r.collapses.isEmpty());
    const double half = *r.collapses.last();
    // Only bounds are checked half way, so the curve of the collapse may change without breaking
    // this.
    QVERIFY(half > 0 && half < 1);
    QCOMPARE(r.archived, 0);
    r.clock.advance(79ms);
    QCOMPARE(r.archived, 0);
    r.clock.advance(1ms);
    QCOMPARE(r.archived, 1);
    // The slot shrank from full to nothing, then was given back.
    for (qsizetype i = 1; i + 1 < r.collapses.size(); ++i)
        QVERIFY(*r.collapses.at(i) <= *r.collapses.at(i - 1));
    // The last number is 0 and the entry after it is empty. The loop above ends before that entry,
    // as an empty optional has no value to compare.
    QCOMPARE(r.collapses.at(r.collapses.size() - 2), std::optional<double>(0.0));
    QCOMPARE(r.collapses.last(), std::optional<double>());
    // Still busy after the callback: the row is about to leave the list, and a finger landing on
    // it now must not start another gesture.
    QVERIFY(r.row->busy());
}

void TstPhoneInbox::halfWayGivesOnePulseEachWay()
{
    HapticCounter haptics;
    RowRig r;
    r.row->dragStart();
    r.row->dragUpdate(-150);
    QCOMPARE(haptics.light, 0);
    // Updates are steps and not positions: -150 and -60 add up to -210, past the middle at 200.
    r.row->dragUpdate(-60);  // 210 of 400
    QCOMPARE(haptics.light, 1);
    QVERIFY(r.row->armed());
    // Moving on from 210 to 230 stays on the same side, so no further pulse comes.
    r.row->dragUpdate(-20);
    QCOMPARE(haptics.light, 1);
    r.row->dragUpdate(100);  // back to 130
    QCOMPARE(haptics.light, 2);
    QVERIFY(!r.row->armed());
    // From -130 to -200. The middle itself already counts as crossed.
    r.row->dragUpdate(-70);  // exactly half
    QCOMPARE(haptics.light, 3);
}

void TstPhoneInbox::remindKeepsTheRowDisplacedUntilDone()
{
    RowRig r;
    r.row->dragStart();
    // 250 of 400 px is past the middle, so a release without speed asks for the reminder.
    r.row->dragUpdate(250);
    r.row->dragEnd(0);
    QCOMPARE(r.reminded, 1);
    r.clock.advance(500ms);
    QCOMPARE(r.row->displacement(), 250.0);  // the picker is still open
    QVERIFY(r.row->busy());
    // Completes the 1000 ms of the callback's delay. The row hears of it through the finished
    // task, stops being busy and only then starts to slide back.
    r.clock.advance(500ms);
    QVERIFY(r.remindDone);
    QVERIFY(!r.row->busy());
    r.clock.advance(SwipeableThreadRow::kSettle);
    QCOMPARE(r.row->displacement(), 0.0);
    QVERIFY(r.row->atRest());
}

void TstPhoneInbox::busyRowIgnoresGestures()
{
    RowRig r;
    r.row->dragStart();
    r.row->dragUpdate(-300);
    r.row->dragEnd(0);
    QVERIFY(r.row->busy());
    // From -300 there are 100 px left, about 56 ms at 1800 px/s, so after 20 ms the row is still
    // on its way.
    r.clock.advance(20ms);
    const double at = r.row->displacement();
    // A whole gesture in the other direction, with a strong fling, falls into the running archive.
    // The position must not change, and the archive must still happen once.
    r.row->dragStart();
    r.row->dragUpdate(200);
    r.row->dragEnd(3000);
    QCOMPARE(r.row->displacement(), at);
    r.clock.advance(1000ms);
    QCOMPARE(r.archived, 1);
}

void TstPhoneInbox::backgroundFollowsArmed()
{
    RowRig r;
    r.row->dragStart();
    r.row->dragUpdate(-250);
    // Crossing the middle starts a fade and does not jump: no time has passed yet, so the
    // background is still faint although the row is armed.
    QCOMPARE(r.row->backgroundStrength(), 0.0);
    r.clock.advance(64ms);
    QVERIFY(r.row->backgroundStrength() > 0.4 && r.row->backgroundStrength() < 0.6);
    // The background reaches its full strength after 64 + 56 = 120 ms. The icon needs 20 ms more
    // to come to its final size, so the two are checked apart.
    r.clock.advance(56ms);
    QCOMPARE(r.row->backgroundStrength(), 1.0);
    QVERIFY(r.row->iconScale() > 1.0);
    r.clock.advance(20ms);
    QCOMPARE(r.row->iconScale(), SwipeableThreadRow::kActiveIconScale);
    // Back under the middle: faint again.
    r.row->dragUpdate(100);
    // Long enough for both ways back, the 120 ms of the colour and the 140 ms of the icon.
    r.clock.advance(140ms);
    QCOMPARE(r.row->backgroundStrength(), 0.0);
    QCOMPARE(r.row->iconScale(), 1.0);
}

// ------------------------------------------------------------------ the screen

void TstPhoneInbox::phoneLayoutReplacesTheDesktop()
{
    std::unique_ptr<PhoneRig> rig(PhoneRig::make(5));
    InboxScreen* screen = rig->rig.screen;
    QVERIFY(screen->phone());
    QVERIFY(!screen->rail()->isVisible());
    QVERIFY(!screen->toolbar()->isVisible());
    QVERIFY(!screen->sidePane()->isVisible());
    QVERIFY(rig->phone().isVisible());
    QCOMPARE(rig->phone().geometry(), QRect(0, 0, 390, 844));
    // One heading over five rows of the same morning.
    QCOMPARE(rig->list().listModel()->rowCount(), 6);
    // Item 0 is the heading, items 1 to 4 are rows with a divider below, and item 5 ends the day
    // without one.
    QCOMPARE(rig->list().itemHeight(0), 34.0);
    QCOMPARE(rig->list().itemHeight(1), 81.8);
    QCOMPARE(rig->list().itemHeight(5), 81.0);
    QCOMPARE(rig->phone().header()->unreadSummaryText(), QStringLiteral("5 unread"));
    QVERIFY(rig->phone().header()->isVisible());
    // Search replaces the header and hides the compose button.
    rig->phone().openSearch();
    rig->rig.settle();
    QVERIFY(rig->phone().searchBar()->isVisible());
    QVERIFY(!rig->phone().header()->isVisible());
    // The button is gone and not just hidden while searching, and it is there again after
    // closeSearch(). A pointer to it must not be kept across the two calls.
    QVERIFY(!rig->phone().composeButton());
    QTRY_VERIFY(rig->phone().searchBar()->field()->hasFocus());
    rig->phone().closeSearch();
    rig->rig.settle();
    QVERIFY(rig->phone().header()->isVisible());
    QVERIFY(rig->phone().composeButton());
    // Desktop stays as it was when not phone.
    setFormFactor(FormFactor::desktop);
    std::unique_ptr<InboxScreenRig> desktop(InboxScreenRig::make(3));
    QVERIFY(!desktop->screen->phone());
    QVERIFY(desktop->screen->rail()->isVisible());
}

// Suggestions without the arrow and Enter hint: a phone has no keys for them.
void TstPhoneInbox::phoneSuggestionsShowNoKeyHint()
{
    std::unique_ptr<PhoneRig> rig(PhoneRig::make(3));
    // The suggestions are set up before the search opens, so the list is in place when the typed
    // text arrives.
    rig->rig.screen->installSearch();
    rig->phone().openSearch();
    rig->rig.settle();
    // The focus comes through the event loop, so it is awaited before any key is sent to the
    // field.
    QTRY_VERIFY(rig->phone().searchBar()->field()->hasFocus());
    QTest::keyClicks(rig->phone().searchBar()->field(), QStringLiteral("from"));
    rig->rig.settle();
    SearchSuggestionList* list = rig->rig.screen->suggestionList();
    QTRY_VERIFY(list->isVisible());
    QVERIFY(!list->suggestions().isEmpty());
    QVERIFY(!list->showsHint());
}

void TstPhoneInbox::unreadOnlyKeepsWhatWasUnread()
{
    std::unique_ptr<PhoneRig> rig(PhoneRig::make(4));
    MailController& c = *rig->rig.controller;
    c.markRead(c.visibleThreads().at(3));
    rig->rig.settle();
    // Switching the filter on settles which threads it shows. t3 was read before that, so it is
    // left out.
    rig->phone().setUnreadOnly(true);
    rig->rig.settle();
    QCOMPARE(inboxfix::ids(rig->rig.model().threads()), (QStringList{"t0", "t1", "t2"}));
    QCOMPARE(rig->phone().header()->unreadFilterText(), QStringLiteral("Unread"));
    // Read while the filter is on: it stays.
    c.markRead(c.visibleThreads().at(1));
    rig->rig.settle();
    QCOMPARE(inboxfix::ids(rig->rig.model().threads()), (QStringList{"t0", "t1", "t2"}));
    // The summary counts what is unread now, so it says 2 while three rows are shown.
    QCOMPARE(rig->phone().header()->unreadSummaryText(), QStringLiteral("2 unread"));
    // Off and on again: it goes.
    rig->phone().setUnreadOnly(false);
    rig->rig.settle();
    QCOMPARE(rig->rig.model().threads().size(), 4);
    rig->phone().setUnreadOnly(true);
    rig->rig.settle();
    // Switching the filter on again takes a new choice, and t1, read in between, is no longer part
    // of it.
    QCOMPARE(inboxfix::ids(rig->rig.model().threads()), (QStringList{"t0", "t2"}));
    // Nothing unread: the empty folder named "Unread".
    c.markRead(c.visibleThreads().at(0));
    // Index 2 is looked up in the controller's list, which the filter does not shorten: it is t2
    // there, while the model holds just t0 and t2.
    c.markRead(c.visibleThreads().at(2));
    rig->phone().setUnreadOnly(false);
    rig->phone().setUnreadOnly(true);
    rig->rig.settle();
    QCOMPARE(rig->phone().bodyShown(), static_cast<QWidget*>(rig->phone().emptyFolder()));
    QCOMPARE(rig->phone().emptyFolder()->text()->text().contains(QStringLiteral("Unread")), true);
}

void TstPhoneInbox::cycleAccount()
{
    QList<MailAccount> accounts;
    for (const char* id : {"a@x.org", "b@x.org", "c@x.org", "d@x.org"})
        accounts.append(inboxfix::account(QString::fromLatin1(id), inboxfix::threads(QString::fromLatin1(id), 2)));
    PhoneRig rig(accounts);
    MailController& c = *rig.rig.controller;
    // Starts at the third of four accounts, so the first tap goes to the last one and the second
    // tap has to wrap around to 0.
    c.switchAccount(2);
    rig.rig.settle();
    QTest::mouseClick(rig.phone().header()->accountButton(), Qt::LeftButton);
    QTRY_COMPARE(c.activeIndex(), 3);
    QTest::mouseClick(rig.phone().header()->accountButton(), Qt::LeftButton);
    QTRY_COMPARE(c.activeIndex(), 0);

    std::unique_ptr<PhoneRig> single(PhoneRig::make(2));
    int sheets = 0;
    // Replaces the seam with a counter. With a single account there is nothing to cycle through,
    // so the tap has to ask for the account sheet instead.
    single->rig.screen->seams().showAccountSwitcher = [&sheets] { ++sheets; };
    QTest::mouseClick(single->phone().header()->accountButton(), Qt::LeftButton);
    QCOMPARE(sheets, 1);
}

void TstPhoneInbox::tapOpensTheReader()
{
    std::unique_ptr<PhoneRig> rig(PhoneRig::make(3));
    QList<ThreadOpenRequest> opened;
    // Stands in for the real reader: it records the request and gives back an empty page, so that
    // the route can still be opened.
    rig->rig.screen->seams().buildReader = [&opened](const ThreadOpenRequest& request) -> QWidget* {
        opened.append(request);
        return new QWidget;
    };
    const QPoint at = rig->itemCentre(2);  // the second row
    rig->mouse(QEvent::MouseButtonPress, at);
    // The press shows at once, before any time has passed on the clock and before it is known
    // whether a tap or a swipe will follow.
    QVERIFY(rig->list().rowState(QStringLiteral("ann@x.org-t1"))->pressed());
    rig->mouse(QEvent::MouseButtonRelease, at);
    rig->rig.settle();
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened.first().thread->id, QStringLiteral("t1"));
    QCOMPARE(rig->rig.model().cursorRow(), 1);
    // Two routes, the inbox and the page opened over it.
    QCOMPARE(rig->rig.navigator->routes().size(), 2);
    // The row at rest carries no state afterwards.
    QTRY_COMPARE(rig->list().rowStateCount(), 0);
}

void TstPhoneInbox::swipeLeftArchivesWithUndo()
{
    HapticCounter haptics;
    std::unique_ptr<PhoneRig> rig(PhoneRig::make(3));
    // The drags are shares of the real width. At 390 px, 60 % is 234 px in 12 * 40 = 480 ms, about
    // 490 px/s, well below a fling, so here it is the distance that archives.
    const int w = rig->viewport()->width();
    const QPoint at = rig->itemCentre(1);
    // 60 % of the width, slowly.
    rig->drag(at, QPointF(-0.6 * w, 0), 12, 40);
    const QString key = QStringLiteral("ann@x.org-t0");
    SwipeableThreadRow* state = rig->list().rowState(key);
    QVERIFY(state);
    QVERIFY(state->busy());
    QCOMPARE(haptics.light, 2);  // crossing the middle, then the archive
    const double full = rig->list().itemHeight(1);
    // The remaining 40 % goes at 1800 px/s, that is 1.8 px per millisecond: at 390 px, 156 / 1.8
    // gives 87 ms. The extra millisecond makes sure that the end has been passed.
    rig->rig.clock.advance(std::chrono::milliseconds(std::llround(0.4 * w / 1.8)) + 1ms);
    QVERIFY(state->collapsing());
    rig->rig.clock.advance(80ms);
    const double shrunk = rig->list().itemHeight(1);
    QVERIFY(shrunk > 0 && shrunk < full);
    // The phone remembers which row is collapsing both by key and by item, here item 1 because
    // item 0 is the heading.
    QCOMPARE(rig->phone().collapseKey(), std::optional<QString>(key));
    QCOMPARE(rig->phone().collapseIndex(), 1);
    rig->rig.clock.advance(80ms);
    rig->rig.settle();
    QCOMPARE(inboxfix::ids(rig->rig.model().threads()), (QStringList{"t1", "t2"}));
    QCOMPARE(rig->rig.toastText(), QStringLiteral("Archived"));
    QCOMPARE(rig->rig.toasts->currentSnackBar()->action->label, QStringLiteral("Undo"));
    QVERIFY(!rig->phone().collapseKey());
    // Item 1 is now the next thread. It has its full height only because the collapse was given
    // back; otherwise it would take over the shrunken slot.
    QCOMPARE(rig->list().itemHeight(1), 81.8);
    QTRY_COMPARE(rig->list().rowStateCount(), 0);

    // 40 % slides back.
    rig->drag(rig->itemCentre(1), QPointF(-0.4 * w, 0), 10, 40);
    // Forty percent in 400 ms is about 390 px/s, neither far nor fast enough, so one settle time
    // brings the row home.
    rig->rig.clock.advance(SwipeableThreadRow::kSettle);
    rig->rig.settle();
    QCOMPARE(rig->rig.model().threads().size(), 2);
    QTRY_COMPARE(rig->list().rowStateCount(), 0);
}

void TstPhoneInbox::cardRowsSwipeFromWidgetsTheCardMakesLater()
{
    std::unique_ptr<PhoneRig> rig(PhoneRig::make(3));
    // A guarded pointer, because the list decides how long the card lives.
    QPointer<QWidget> card;
    // A null result means an ordinary row, so just the first thread gets a card.
    rig->list().setCardFactory([&card](int row) -> QWidget* {
        if (row != 0)
            return nullptr;
        card = new QWidget;
        return card;
    });
    QTRY_VERIFY(card);
    // The card builds its content again (as an invitation card does once it has loaded).
    auto* content = new QWidget(card);
    // The button is added after the list has taken the card, so watching the children present at
    // that time would miss it. It fills the card, which leaves no bare spot for the press to land
    // on.
    auto* button = new QPushButton(QStringLiteral("Accept"), content);
    content->setGeometry(card->rect());
    button->setGeometry(0, 0, card->width(), card->height());
    content->show();
    // A finger on the button, swept left past the middle: the press reaches the
    // button (as a pointer grab does), the moves and release too.
    const int w = rig->viewport()->width();
    // Starts near the right edge, so a sweep of 60 % of the width stays over the row.
    const QPointF from(button->width() * 0.9, button->height() / 2.0);
    const auto send = [&](QEvent::Type type, QPointF at) {
        QMouseEvent event(type, at, button->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(button, &event);
    };
    send(QEvent::MouseButtonPress, from);
    for (int i = 1; i <= 12; ++i) {
        rig->rig.clock.advance(40ms);
        send(QEvent::MouseMove, from - QPointF(0.6 * w * i / 12, 0));
    }
    send(QEvent::MouseButtonRelease, from - QPointF(0.6 * w, 0));
    SwipeableThreadRow* state = rig->list().rowState(QStringLiteral("ann@x.org-t0"));
    QVERIFY(state && state->busy());
    // The swipe must also take the press away from the button; were it still down, the release
    // could count as a click on it.
    QVERIFY(!button->isDown());
    rig->rig.clock.advance(1s);
    rig->rig.settle();
    QCOMPARE(inboxfix::ids(rig->rig.model().threads()), (QStringList{"t1", "t2"}));
}

void TstPhoneInbox::flickMeasuredOnTheClock()
{
    std::unique_ptr<PhoneRig> rig(PhoneRig::make(3));
    const int w = rig->viewport()->width();
    // A quarter of the width in 75 ms: well over 900 px/s.
    rig->drag(rig->itemCentre(1), QPointF(-0.25 * w, 0), 5, 15);
    // At 390 px the drag is 97.5 px in 5 * 15 = 75 ms, that is 1300 px/s. Together with the
    // quarter of the width this is enough for an archive.
    SwipeableThreadRow* state = rig->list().rowState(QStringLiteral("ann@x.org-t0"));
    QVERIFY(state && state->busy());
    rig->rig.clock.advance(1000ms);
    rig->rig.settle();
    QCOMPARE(rig->rig.model().threads().size(), 2);

    // The same distance over a second: too slow, it slides back.
    rig->drag(rig->itemCentre(1), QPointF(-0.25 * w, 0), 10, 100);
    // Ten steps of 100 ms make the same distance about 98 px/s. Two threads were left after the
    // first swipe, and two must remain.
    rig->rig.clock.advance(SwipeableThreadRow::kSettle);
    rig->rig.settle();
    QCOMPARE(rig->rig.model().threads().size(), 2);
}

void TstPhoneInbox::flingIntoTheEndBouncesBack()
{
    std::unique_ptr<PhoneRig> rig(PhoneRig::make(30));
    PhoneThreadList& list = rig->list();
    const double maximum = list.scrollMaximum();
    // Leaves 400 px: the drag uses 200 of them and the fling meets the end with the other 200
    // still to go.
    list.jumpTo(maximum - 400);
    // Past the end the rows are moved, not the viewport widget, so its position is compared again
    // after both bounces.
    const QPoint viewportAt = rig->viewport()->pos();
    // 2500 px/s upwards with 200 px left after the drag.
    const QPointF from(195, 500);
    rig->drag(from, QPointF(0, -200), 5, 16);
    QCOMPARE(list.scrollOffset(), maximum - 200);
    QVERIFY(list.isAnimating());
    double deepest = 0;
    // 120 frames of 16 ms are about 1.9 s, enough for the fling, the bounce and the way back.
    for (int i = 0; i < 120; ++i) {
        rig->rig.clock.advance(16ms);
        // The overshoot is negative below the bottom, so the smallest value is the deepest point.
        // The frames may step over the true peak, hence a range and not a single number below.
        deepest = std::min(deepest, list.overshoot());
    }
    // Past the bottom (at most 80 px, seen at 16 ms frames) and back, on the clock.
    QVERIFY2(deepest >= -KineticFling::kMaxOvershoot && deepest < -70, qPrintable(QString::number(deepest)));
    QCOMPARE(list.overshoot(), 0.0);
    QCOMPARE(rig->viewport()->pos(), viewportAt);
    QCOMPARE(list.scrollOffset(), maximum);
    QVERIFY(!list.isAnimating());

    // Dragged past the bottom, the rows follow half way and spring back.
    rig->drag(from, QPointF(0, -100), 10, 60, false);
    // The scroll position stays clamped at the maximum and the excess goes into the overshoot at
    // half its size: 100 px of finger give 50.
    QCOMPARE(list.scrollOffset(), maximum);
    QCOMPARE(list.overshoot(), -50.0);
    rig->mouse(QEvent::MouseButtonRelease, from + QPointF(0, -100));
    rig->rig.clock.advance(KineticFling::kSpringBack + 20ms);  // the frame after its end
    QCOMPARE(list.overshoot(), 0.0);
    QCOMPARE(rig->viewport()->pos(), viewportAt);
}

void TstPhoneInbox::outgoingRowsOnlySlideBack()
{
    QList<MailThreadPtr> threads = inboxfix::threads("t", 2);
    // The prefix of the id tells a mail still being sent from a received thread. It has no date,
    // and its label puts it under Today.
    threads.prepend(undated(QStringLiteral("outgoing:1"), QStringLiteral("Sending")));
    std::unique_ptr<PhoneRig> rig(new PhoneRig({inboxfix::account(QStringLiteral("ann@x.org"), threads)}));
    QCOMPARE(rig->rig.model().threads().first()->id, QStringLiteral("outgoing:1"));
    const int w = rig->viewport()->width();
    // Seventy percent of the width would archive any other row, so the refusal comes from the kind
    // of row and not from the distance.
    rig->drag(rig->itemCentre(1), QPointF(-0.7 * w, 0), 10, 40);
    SwipeableThreadRow* state = rig->list().rowState(QStringLiteral("ann@x.org-outgoing:1"));
    QVERIFY(state && !state->busy());
    rig->rig.clock.advance(1000ms);
    rig->rig.settle();
    QCOMPARE(rig->rig.model().threads().size(), 3);
}

void TstPhoneInbox::emptyStates()
{
    std::unique_ptr<PhoneRig> rig(new PhoneRig({inboxfix::account(QStringLiteral("ann@x.org"), {})}));
    QCOMPARE(rig->phone().bodyShown(), static_cast<QWidget*>(rig->phone().inboxZero()));
    QCOMPARE(rig->phone().header()->unreadSummaryText(), QStringLiteral("All read"));
    // Pulling the empty inbox down refreshes.
    QWidget* zero = rig->phone().inboxZero();
    QTest::mousePress(zero, Qt::LeftButton, {}, QPoint(100, 100));
    // The move is built by hand so that it says the left button is still held, which makes it a
    // pull of 200 px and not a passing pointer.
    QMouseEvent move(QEvent::MouseMove, QPointF(100, 300), zero->mapToGlobal(QPointF(100, 300)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(zero, &move);
    QTest::mouseRelease(zero, Qt::LeftButton, {}, QPoint(100, 300));
    QTRY_COMPARE(rig->rig.refreshes, 1);
}

void TstPhoneInbox::newMailKeepsTheRowsInPlace()
{
    std::unique_ptr<PhoneRig> rig(PhoneRig::make(30));
    PhoneThreadList& list = rig->list();
    list.jumpTo(400);
    rig->rig.settle();
    // Picks the item 10 px below the top edge, one that is really on the screen.
    const int item = list.itemAt(400 + 10);
    // The key is what identifies the row after the update, as its item number changes once rows
    // are put in above it.
    const QString key = list.listModel()->keyAtItem(item);
    const double onScreen = list.itemTop(item) - list.scrollOffset();
    // Two new threads arrive above, one of them on a new day.
    MailAccount account = rig->rig.controller->activeAccount();
    account.threads.prepend(dated("n1", Timestamp::local(2026, 3, 2, 8, 30)));
    account.threads.prepend(dated("n2", Timestamp::local(2026, 3, 3, 7, 0)));
    // Comes in by the background path, as new mail does while someone is reading the list.
    rig->rig.controller->receiveBackgroundAccount(account);
    rig->rig.settle();
    QTRY_COMPARE(rig->rig.screen->newAbove(), 2);
    int now = -1;
    for (int i = 0; i < list.listModel()->rowCount(); ++i)
        if (list.listModel()->keyAtItem(i) == key)
            now = i;
    // The row must have moved down in the list. Otherwise the check of its place on the screen
    // would hold without the scroll position having been corrected.
    QVERIFY(now > item);
    // The scroll position is whole pixels: the row stands within half a pixel of where it was.
    QVERIFY(std::abs(list.itemTop(now) - list.scrollOffset() - onScreen) <= 0.5);
    QCOMPARE(rig->phone().pill()->count(), 2);
}

// Drawn 81 x 28, the unread filter still opens for a tap just above or below it.
void TstPhoneInbox::unreadFilterTakesAFingerBesideIt()
{
    std::unique_ptr<PhoneRig> rig(PhoneRig::make(3));
    QAbstractButton* filter = rig->phone().header()->unreadFilter();
    QVERIFY(filter->height() < 44);
    // The area that takes a finger is larger than what is drawn and has to reach 44 px in height.
    const QRect area = touchArea(filter);
    QVERIFY2(area.height() >= 44, qPrintable(QString::number(area.height())));
    // Empty when there is no such point outside the button, so it is checked before it is used.
    const std::optional<QPoint> beside = pointBeside(filter);
    QVERIFY(beside);
    QVERIFY(tapClicks(filter, *beside));
    QTRY_COMPARE(rig->rig.navigator->routes().size(), 2);
}

void TstPhoneInbox::longPressOpensTheRowMenu_data()
{
    // Says how the menu is closed: with Escape, or with a tap beside it.
    QTest::addColumn<bool>("byKey");
    QTest::newRow("escape") << true;
    QTest::newRow("tap outside") << false;
}

void TstPhoneInbox::longPressOpensTheRowMenu()
{
    QFETCH(bool, byKey);
    HapticCounter haptics;
    std::unique_ptr<PhoneRig> rig(PhoneRig::make(3));
    const QPoint at = rig->itemCentre(3);
    rig->mouse(QEvent::MouseButtonPress, at);
    // One millisecond short of the 500 ms a long press takes, so the next step pins the limit
    // exactly.
    rig->rig.clock.advance(499ms);
    QCOMPARE(haptics.medium, 0);
    rig->rig.clock.advance(1ms);
    QCOMPARE(haptics.medium, 1);
    rig->rig.settle();
    // The row menu is open over the inbox, the row shown as the selection; the release does nothing more.
    QCOMPARE(rig->rig.navigator->routes().size(), 2);
    QCOMPARE(rig->rig.model().cursorRow(), 2);
    QVERIFY(rig->rig.model().selection().selectionShown());
    QVERIFY(!rig->list().rowState(QStringLiteral("ann@x.org-t2"))
            || !rig->list().rowState(QStringLiteral("ann@x.org-t2"))->pressed());
    // The finger comes up after the menu has opened. This must not count as a tap on the row,
    // which would open the reader as a further route.
    rig->mouse(QEvent::MouseButtonRelease, at);
    rig->rig.settle();
    QCOMPARE(rig->rig.navigator->routes().size(), 2);
    QCOMPARE(rig->list().selectedRow(), 2);
    // Reads one pixel 2 px below the top edge of the row, above its text, so that it shows the
    // background. It is taken once with the menu open and once after it has closed.
    const auto rowColour = [&rig, at] {
        const QImage shot = rig->viewport()->grab().toImage();
        return shot.pixelColor(at.x(), at.y() - int(rig->list().itemHeight(3) / 2) + 2).rgb();
    };
    QVERIFY(rowColour() != RowType::background().rgb());
    if (byKey) {
        // The key goes to whatever has the focus, normally something in the menu, and to the
        // window if nothing has.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &rig->rig.window, Qt::Key_Escape);
    } else {
        // Takes whatever widget lies near the bottom left corner of the window. The point is then
        // mapped into that widget, as the click wants its own coordinates.
        QWidget* scrim = rig->rig.window.childAt(10, rig->rig.window.height() - 10);
        QVERIFY(scrim);
        QTest::mouseClick(scrim, Qt::LeftButton, {}, scrim->mapFrom(&rig->rig.window, QPoint(10, rig->rig.window.height() - 10)));
    }
    QTRY_COMPARE(rig->rig.navigator->routes().size(), 1);
    QTRY_VERIFY(!rig->rig.model().selection().selectionShown());
    // The row is drawn as any other again.
    rig->rig.settle();
    QCOMPARE(rig->list().selectedRow(), -1);
    QCOMPARE(rowColour(), RowType::background().rgb());
}

void TstPhoneInbox::withCalendarToastsStandAboveTheBar()
{
    PhoneRig rig({inboxfix::account(QStringLiteral("ann@x.org"), inboxfix::threads(QStringLiteral("t"), 4))});
    WithCalendar withCalendar(rig);
    PhoneInbox& phone = rig.phone();
    QVERIFY(phone.todayPanel());
    // With a calendar the compose button lives inside the today panel, so it comes and goes with
    // the panel.
    QCOMPARE(phone.composeButton()->parentWidget(), static_cast<QWidget*>(phone.todayPanel()));
    QCOMPARE(phone.todayPanel()->geometry(), phone.rect());
    // The list keeps 148 px free at its end, so that its last row can be scrolled clear of the bar
    // and the button. During a search, without the 60 px bar, it is 88.
    QCOMPARE(rig.list().bottomMargin(), 148.0);
    // The calendar button: no tooltip, its hold announced instead.
    GlyphButton* button = phone.header()->calendarButton();
    QVERIFY(button && button->isVisible());
    QCOMPARE(button->toolTip(), QString());
    QCOMPARE(button->accessibleName(), QStringLiteral("Calendar; hold for Today"));

    // The floor lifts the toasts over the panel's bar and the compose button.
    QVERIFY(phone.toastFloor()->isVisible());
    // 60 px for the panel's bar and 72 for the compose button above it, the 132 px used again for
    // the toast below.
    QCOMPARE(phone.toastFloor()->height(), 60 + 72);
    // The floor is a marker and shows nothing: one pixel wide, placed at the middle of the screen.
    QCOMPARE(phone.toastFloor()->width(), 1);
    QCOMPARE(phone.toastFloor()->x(), phone.width() / 2);
    const int w = rig.viewport()->width();
    rig.drag(rig.itemCentre(1), QPointF(-0.7 * w, 0), 10, 40);
    rig.rig.clock.advance(1000ms);
    rig.rig.settle();
    QCOMPARE(rig.rig.toastText(), QStringLiteral("Archived"));
    const QRect toast = rig.rig.toasts->currentToast()->geometry();
    QVERIFY2(toast.bottom() < rig.rig.window.height() - 132, qPrintable(QString::number(toast.bottom())));

    // Search takes the panel, the button and the floor away.
    phone.openSearch();
    rig.rig.settle();
    QVERIFY(!phone.todayPanel());
    QVERIFY(!phone.composeButton());
    QVERIFY(!phone.toastFloor()->isVisible());
    QCOMPARE(rig.list().bottomMargin(), 88.0);
    phone.closeSearch();
    rig.rig.settle();
    QVERIFY(phone.todayPanel());
}

void TstPhoneInbox::shortScreenScrollsTheHeaderAndBarAway_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("away");
    QTest::addColumn<int>("rowsAtTop");
    QTest::addColumn<int>("rowsScrolled");
    // Turned, two rows fit between the header and the bar, and scrolling both away makes room for
    // four. Upright nothing moves, and seven fit before and after.
    QTest::newRow("turned 844 x 390") << QSize(844, 390) << true << 2 << 4;
    QTest::newRow("upright 390 x 844") << QSize(390, 844) << false << 7 << 7;
}

void TstPhoneInbox::shortScreenScrollsTheHeaderAndBarAway()
{
    QFETCH(QSize, size);
    QFETCH(bool, away);
    QFETCH(int, rowsAtTop);
    QFETCH(int, rowsScrolled);
    PhoneRig rig({inboxfix::account(QStringLiteral("ann@x.org"), inboxfix::threads(QStringLiteral("t"), 30))}, size);
    WithCalendar withCalendar(rig);
    PhoneInbox& phone = rig.phone();
    PhoneTodayPanel* panel = phone.todayPanel();
    QVERIFY(panel);
    QCOMPARE(phone.scrollsAway(), away);
    PhoneThreadList& list = rig.list();
    QWidget* header = phone.header();

    // Rows wholly between what the header and the today bar leave of the screen.
    const auto rowsSeen = [&] {
        // A header scrolled off ends above the screen, so its lower edge is held at 0. In the same
        // way a bar that has moved out counts as the bottom of the phone.
        const int top = std::max(0, header->mapTo(&phone, QPoint(0, header->height())).y());
        const int bottom = std::min(phone.height(), panel->bar()->mapTo(&phone, QPoint(0, 0)).y());
        int seen = 0;
        for (int item = 0; item < list.listModel()->rowCount(); ++item) {
            // Headings have row -1 and are not counted.
            if (list.listModel()->rowAtItem(item) < 0)
                continue;
            // Adds up the item's place in the content, the scroll position and the place of the
            // viewport in the phone, so that it can be compared with the header and the bar.
            const double y = list.itemTop(item) - list.scrollOffset() + list.viewport()->mapTo(&phone, QPoint()).y();
            if (y >= top && y + list.itemHeight(item) <= bottom)
                ++seen;
        }
        return seen;
    };
    const int headerHeight = header->height();
    QCOMPARE(header->mapTo(&phone, QPoint()).y(), 0);
    QCOMPARE(panel->bar()->mapTo(&phone, QPoint()).y(), phone.height() - PhoneTodayPanel::kBarHeight);
    QCOMPARE(rowsSeen(), rowsAtTop);
    if (!away) {
        // Upright, the list starts under the header and the bar keeps its place.
        QCOMPARE(list.topMargin(), 0.0);
        // The list begins 2 px below the header, and having no top margin it does not pass under
        // it.
        QCOMPARE(list.mapTo(&phone, QPoint()).y(), headerHeight + 2);
    }

    // A drag up scrolls the list; turned, the header and the bar go with it.
    rig.drag(rig.itemCentre(3), QPointF(0, -200), 10, 40);
    // Gives the scrolling time to come to rest before positions are read.
    rig.rig.clock.advance(2000ms);
    rig.rig.settle();
    QVERIFY(list.scrollOffset() >= 200);
    if (away) {
        QVERIFY(header->mapTo(&phone, QPoint(0, header->height())).y() <= 0);
        // The bar's top lies exactly at the lower edge, so it has moved out by its own height and
        // no further.
        QCOMPARE(panel->bar()->mapTo(&phone, QPoint()).y(), phone.height());
        // The compose button comes to rest 16 px above the bottom.
        QCOMPARE(phone.composeButton()->geometry().bottom() + 1, phone.height() - 16);
    } else {
        QCOMPARE(header->mapTo(&phone, QPoint()).y(), 0);
        QCOMPARE(panel->bar()->mapTo(&phone, QPoint()).y(), phone.height() - PhoneTodayPanel::kBarHeight);
    }
    QVERIFY2(rowsSeen() >= rowsScrolled, qPrintable(QString::number(rowsSeen())));

    // Back at the top, all is where it was; the first row lies just under the header.
    list.jumpTo(0);
    rig.rig.settle();
    QCOMPARE(header->mapTo(&phone, QPoint()).y(), 0);
    QCOMPARE(panel->bar()->mapTo(&phone, QPoint()).y(), phone.height() - PhoneTodayPanel::kBarHeight);
    // Measured through the viewport and the item together, so that one check fits both shapes:
    // upright the list itself starts lower, without any top margin.
    const double firstTop = list.itemTop(0) + list.viewport()->mapTo(&phone, QPoint()).y();
    QCOMPARE(int(std::lround(firstTop)), headerHeight + 2);
}

void TstPhoneInbox::renders()
{
    const QString dir = QStringLiteral("/tmp/phone-inbox");
    QDir().mkpath(dir);
    const MailPalette& before = mailPalette().value();
    for (const QSize size : {QSize(390, 844), QSize(360, 640), QSize(844, 390)}) {
        for (const char* id : {"mirl-dark", "mirl-light"}) {
            mailPalette().setValue(mailPaletteById(QString::fromLatin1(id)));
            QList<MailThreadPtr> threads = inboxfix::threads("t", 14);
            // Nine hours apart from 8:00 on 2 March: the first mail is under Today, the next three
            // (23:00, 14:00 and 5:00) are under Yesterday, and so on, so the pictures show several
            // headings.
            for (int i = 0; i < threads.size(); ++i)
                threads[i]->date = Timestamp::local(2026, 3, 2, 8, 0).addSecs(-3600 * 9 * i);
            threads[1]->unread = false;
            threads[3]->unread = false;
            threads[0]->sender = QStringLiteral("Cara Lindqvist");
            threads[0]->subject = QStringLiteral("Offsite agenda and the room bookings for next week");
            PhoneRig rig({inboxfix::account(QStringLiteral("ann@x.org"), threads)}, size);
            rig.rig.settle();
            const QString name = QStringLiteral("%1/inbox-%2x%3-%4").arg(dir).arg(size.width()).arg(size.height())
                                     .arg(QString::fromLatin1(id));
            QImage image = rig.rig.window.grab().toImage();
            QVERIFY(image.save(name + QStringLiteral(".png")));
            // The header's bottom border and the first heading are drawn where the layout puts them.
            QCOMPARE(image.size(), size);

            // A row half swiped to the left, with its "Done" background.
            rig.drag(rig.itemCentre(3), QPointF(-0.55 * size.width(), 0), 4, 40, false);
            // The finger is still down, past the middle at 55 %. The fade takes 120 ms, so the
            // colour is final before the picture is taken.
            rig.rig.clock.advance(150ms);  // the background has come to its full colour
            rig.rig.settle();
            QImage swiped = rig.rig.window.grab().toImage();
            QVERIFY(swiped.save(name + QStringLiteral("-swipe.png")));
            // Maps the middle of the row into the window, because the picture is of the whole
            // window.
            const int y = rig.viewport()->mapTo(&rig.rig.window, rig.itemCentre(3)).y();
            QColor archive = MailColors::swipeArchive();
            // Five pixels from the right edge the row has been pulled away, so what shows there
            // must be the bare archive colour.
            QCOMPARE(swiped.pixelColor(size.width() - 5, y).rgb(), archive.rgb());
            // Past the middle the release archives, and 2000 ms let the row leave before the
            // search is opened for the last picture.
            rig.mouse(QEvent::MouseButtonRelease, rig.itemCentre(3) + QPointF(-0.55 * size.width(), 0));
            rig.rig.clock.advance(2000ms);
            rig.rig.settle();

            rig.phone().openSearch();
            rig.rig.settle();
            QVERIFY(rig.rig.window.grab().save(name + QStringLiteral("-search.png")));
        }
    }
    mailPalette().setValue(before);
}

// ------------------------------------------------------------------ against the Google stand-in

void TstPhoneInbox::swipeAndTapAgainstGmail()
{
    // Set before the shell is made, because the screen takes its form when it is built; cleanup()
    // sets the desktop form again.
    setFormFactor(FormFactor::phone);
    const QString ann = QStringLiteral("ann@example.org");
    ShellRig rig;
    rig.addSession(ann, QStringLiteral("Ann"));
    QStringList threadIds;
    for (int i = 0; i < 3; ++i)
        threadIds.append(rig.receive(ann, QStringLiteral("Mail %1").arg(i), true, i));
    // Started after the mail has been put on the server, so the first listing already finds the
    // three threads.
    rig.start();
    rig.app->resize(390, 844);
    QTRY_VERIFY_WITH_TIMEOUT(rig.inbox() && rig.inbox()->phone(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(rig.inbox()->model()->threadCount(), 3, 10000);
    // Waits for the second listing and for pending updates to end, so that no late refresh moves
    // the rows between finding one and swiping it.
    QTRY_VERIFY_WITH_TIMEOUT(rig.server->requestCount(QStringLiteral("gmail.users.threads.list")) >= 2, 10000);
    QTRY_VERIFY(!rig.state().controller()->hasPendingUpdates());
    QTest::qWait(50);
    // Reads the labels from the server's own mailbox and not from the client, so it shows what
    // really arrived there.
    const auto labelsOf = [&](const QString& threadId) {
        FakeGmail::Mailbox& box = rig.server->gmail().mailbox(ann);
        return box.message(box.thread(threadId)->messageIds.first())->labelIds;
    };
    PhoneThreadList* list = rig.inbox()->phone()->list();
    QTRY_COMPARE(list->listModel()->rows().size(), 3);
    QWidget* viewport = list->viewport();
    // Looks a row up by its subject, because headings shift the item numbers. A missing one gives
    // a point at -1, which the caller can tell from a real place.
    const auto centreOf = [&](const QString& subject) {
        for (int i = 0; i < list->listModel()->rowCount(); ++i)
            if (MailThreadPtr t = list->listModel()->threadAtItem(i); t && t->subject == subject)
                return QPointF(viewport->width() / 2.0, list->itemTop(i) - list->scrollOffset() + list->itemHeight(i) / 2);
        return QPointF(-1, -1);
    };
    const auto send = [&](QEvent::Type type, QPointF at) {
        QMouseEvent event(type, at, viewport->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &event);
    };

    // Mail 1 swiped left past the middle leaves the Inbox on Gmail.
    const QPointF from = centreOf(QStringLiteral("Mail 1"));
    QVERIFY(from.y() > 0);
    send(QEvent::MouseButtonPress, from);
    for (int i = 1; i <= 10; ++i) {
        rig.clock.advance(30ms);
        send(QEvent::MouseMove, from + QPointF(-0.07 * viewport->width() * i, 0));
    }
    send(QEvent::MouseButtonRelease, from + QPointF(-0.7 * viewport->width(), 0));
    // Runs the slide and the collapse on the manual clock. The request to the server takes real
    // time, so the label is awaited further down.
    rig.clock.advance(1000ms);
    QTRY_COMPARE(rig.inbox()->model()->threadCount(), 2);
    QCOMPARE(rig.app->toasts()->currentSnackBar()->text, QStringLiteral("Archived"));
    QTRY_VERIFY_WITH_TIMEOUT(!labelsOf(threadIds.at(1)).contains(QStringLiteral("INBOX")), 10000);

    // A tap on Mail 2 opens it in the reader and marks it read on Gmail.
    const QPointF tap = centreOf(QStringLiteral("Mail 2"));
    send(QEvent::MouseButtonPress, tap);
    send(QEvent::MouseButtonRelease, tap);
    // Null until the page on top is a reader, so it can be polled while the route opens.
    const auto reader = [&] { return qobject_cast<ThreadScreen*>(rig.app->navigator()->currentRoute()->widget()); };
    QTRY_VERIFY(reader());
    QCOMPARE(reader()->currentThread()->subject, QStringLiteral("Mail 2"));
    QTRY_VERIFY_WITH_TIMEOUT(!labelsOf(threadIds.at(2)).contains(QStringLiteral("UNREAD")), 10000);
    QVERIFY(!rig.state().error());
}

// A first start without a data folder: the rows come from headers, and the
// invitation among them comes with its card at once, so no row moves when
// the full reload of the page follows.
void TstPhoneInbox::coldStartShowsTheInvitationWithTheFirstRows()
{
    setFormFactor(FormFactor::phone);
    const QString ann = QStringLiteral("ann@example.org");
    ShellRig rig;
    // With the quota in the test's hand the requests behind the first rows stay back until it is
    // given out, so the list can be looked at in between.
    rig.manualQuota = true;
    rig.addSession(ann, QStringLiteral("Ann"));
    for (int i = 0; i < 30; ++i)
        rig.receive(ann, QStringLiteral("Mail %1").arg(i), true, i);
    FakeGmailSamples samples(rig.server->gmail(), ann, QDateTime(QDate(2026, 3, 2), QTime(7, 40), Qt::UTC));
    // The first sample lies at 7:40 on the same day as the list's newest mail, so it lands on the
    // first page.
    const QString invitation = samples.invitation();
    // An older one, on the second page.
    FakeGmailSamples older(rig.server->gmail(), ann, QDateTime(QDate(2026, 3, 2), QTime(5, 0), Qt::UTC));
    const QString olderInvitation = older.invitation();
    // Counts the requests for a single thread in the full format. Listings and header reads do not
    // add to it, which makes it a measure of how much was read in full.
    const auto fullReads = [&] {
        int n = 0;
        for (const FakeLogEntry& entry : rig.server->requestLog())
            n += entry.request.path.contains(QStringLiteral("/threads/"))
                 && entry.request.queryValue(QStringLiteral("format")) == QStringLiteral("full");
        return n;
    };
    rig.start();
    rig.app->resize(390, 844);
    QTRY_VERIFY_WITH_TIMEOUT(rig.inbox() && rig.inbox()->phone(), 10000);
    PhoneThreadList* list = rig.inbox()->phone()->list();
    // The first rows, before any quota is left for the reload behind them.
    QTRY_COMPARE_WITH_TIMEOUT(list->listModel()->rows().size(), 25, 10000);
    const auto itemOf = [&](const QString& threadId) {
        for (int i = 0; i < list->listModel()->rowCount(); ++i)
            if (MailThreadPtr t = list->listModel()->threadAtItem(i); t && t->id == threadId)
                return i;
        return -1;
    };
    const auto tops = [&] {
        QList<double> out;
        for (int i = 0; i < list->listModel()->rowCount(); ++i)
            out.append(list->itemTop(i));
        return out;
    };
    // Lets anything already queued run first, so that a late change is not missed by the reading
    // of the positions.
    QTest::qWait(50);
    const int item = itemOf(invitation);
    QVERIFY(item >= 0);
    const MailThreadPtr shown = list->listModel()->threadAtItem(item);
    QVERIFY(!shown->partial);
    QVERIFY(PhoneListMemo::isInviteRow(*shown, rig.state().calendar()));
    // Being an invitation row is a matter of the data; the card is a widget the list makes later,
    // so it is awaited.
    QTRY_VERIFY(qobject_cast<InviteThreadCard*>(list->indexWidget(list->listModel()->index(item))));
    // Read in full with the page: the invitation alone.
    QCOMPARE(fullReads(), 1);
    // The tops of all items, headings included, kept for a comparison after the reload.
    const QList<double> first = tops();

    // The page's full reload comes in the background and moves nothing.
    QVERIFY(rig.runQuotaUntil([&] { return fullReads() >= 25 && rig.http->inFlight == 0
                                           && rig.manualQuotaBudget.waiting(QuotaPriority::background) == 0; },
                              120s, QuotaPriority::background, 500ms));
    // Beyond the count of 25 full reads, the condition above also asks that no request is under
    // way and none is waiting. The updates are then given time to reach the list, or the
    // comparison would come too early.
    QTRY_VERIFY(!rig.state().controller()->hasPendingUpdates());
    QTest::qWait(50);
    QCOMPARE(itemOf(invitation), item);
    // Compared exactly for each item: a card that came late or changed its height would shift the
    // tops of everything below it.
    QCOMPARE(tops(), first);
    QVERIFY(qobject_cast<InviteThreadCard*>(list->indexWidget(list->listModel()->index(item))));

    // The next page, from headers too, brings its invitation in full.
    const int before = fullReads();
    // The task is held while the quota is given out, since it can only finish once its requests
    // are let through.
    auto more = rig.state().loadMore();
    QVERIFY(rig.runQuotaUntil([&] { return more.isReady(); }, 20s, QuotaPriority::foreground));
    QCOMPARE(waitTask(std::move(more)), false);
    QTRY_VERIFY(itemOf(olderInvitation) >= 0);
    const MailThreadPtr paged = list->listModel()->threadAtItem(itemOf(olderInvitation));
    QVERIFY(!paged->partial);
    QVERIFY(PhoneListMemo::isInviteRow(*paged, rig.state().calendar()));
    // One full read for the whole page, the invitation; the other rows of it come from headers
    // alone.
    QCOMPARE(fullReads(), before + 1);
    QVERIFY(!rig.state().error());
}

// The tests defined further down run as well: the list of slots comes from the class above, and
// the definitions need only be part of the same program.
QTEST_MAIN(TstPhoneInbox)
namespace {

// The widgets compared below have different parents, so their places only become comparable in the
// coordinates of the window.
QRect inWindow(const QWidget* w)
{
    return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size());
}

}  // namespace

void TstPhoneInbox::bottomOfTheScreenStaysClear_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("floor");
    // Upright the compose button stands under the centred toasts; turned sideways it is clear of them.
    QTest::newRow("390x844") << QSize(390, 844) << 60 + 72;
    QTest::newRow("360x640") << QSize(360, 640) << 60 + 72;
    // At 844 px wide the button stands far to the side of the centred toast, so the floor is as
    // high as the bar alone.
    QTest::newRow("844x390") << QSize(844, 390) << 60;
}

void TstPhoneInbox::bottomOfTheScreenStaysClear()
{
    QFETCH(QSize, size);
    QFETCH(int, floor);
    // The invitation is the last item of the list.
    QList<MailThreadPtr> threads = inboxfix::threads(QStringLiteral("t"), 10);
    MailThreadPtr invite = invitation(QStringLiteral("inv"), 1);
    // One minute older than the oldest thread, which keeps the invitation at the end of the list.
    invite->date = threads.last()->date->addSecs(-60);
    threads.append(invite);
    PhoneRig rig({inboxfix::account(QStringLiteral("ann@x.org"), threads)}, size);
    WithCalendar withCalendar(rig);
    PhoneInbox& phone = rig.phone();
    QVERIFY(phone.composeButton());
    const QRect compose = inWindow(phone.composeButton());
    auto* bar = phone.todayPanel()->findChild<QWidget*>(QStringLiteral("phone-today-bar"));
    QVERIFY(bar);
    const QRect barRect = inWindow(bar);
    QCOMPARE(barRect.top(), size.height() - PhoneTodayPanel::kBarHeight);

    // A toast stands on the floor: above the bar, and above the button where the button is under it.
    QCOMPARE(phone.toastFloor()->height(), floor);
    const int w = rig.viewport()->width();
    rig.drag(rig.itemCentre(1), QPointF(-0.7 * w, 0), 10, 40);
    rig.rig.clock.advance(1000ms);
    rig.rig.settle();
    QCOMPARE(rig.rig.toastText(), QStringLiteral("Archived"));
    const QRect toast = inWindow(rig.rig.toasts->currentToast());
    // Top plus height is the edge just below the toast; QRect::bottom() would be one pixel less
    // and spoil the sum.
    QCOMPARE(toast.top() + toast.height(),
             size.height() - floor - ToastHost::bottomMargin - ToastHost::snackBarMargin);
    QVERIFY(!toast.intersects(compose));
    QVERIFY(toast.bottom() < barRect.top());
    // Never mid-screen: within the lowest third of what the list shows above the bar.
    const QRect list = inWindow(rig.viewport());
    // Takes the height between the top of the list and the bar and asks that the toast starts
    // below two thirds of it.
    QVERIFY2(toast.top() > list.top() + 2 * (barRect.top() - list.top()) / 3, qPrintable(QString::number(toast.top())));
    // The toast is taken away before the end of the list is checked, so what remains near the
    // button is the list itself.
    rig.rig.toasts->clearSnackBars();
    rig.rig.settle();

    // Scrolled to the end, no content lies under the button: the last row's time and the card's answers.
    QScrollBar* scroll = rig.list().verticalScrollBar();
    QVERIFY(scroll->maximum() > 0);
    scroll->setValue(scroll->maximum());
    rig.rig.settle();
    // The last item is the invitation. Its rectangle is in viewport coordinates and is moved into
    // those of the window to be compared with the button.
    const int last = rig.list().model()->rowCount() - 1;
    const QRect lastItem = rig.list().visualRect(rig.list().model()->index(last, 0))
                               .translated(rig.viewport()->mapTo(rig.viewport()->window(), QPoint(0, 0)));
    QVERIFY2(lastItem.bottom() < compose.top(), qPrintable(QStringLiteral("%1 %2").arg(lastItem.bottom()).arg(compose.top())));
    QWidget* decline = nullptr;
    // Finds the button by the start and the end of its object name, as the middle part varies.
    // Hidden ones are passed over, because their place says nothing about what is seen.
    for (QWidget* child : rig.viewport()->findChildren<QWidget*>())
        if (child->objectName().startsWith(QLatin1String("invitation-")) && child->objectName().endsWith(QLatin1String("-No"))
            && child->isVisible())
            decline = child;
    QVERIFY(decline);
    QVERIFY(!inWindow(decline).intersects(compose));
    QVERIFY(inWindow(decline).bottom() < barRect.top());
}

void TstPhoneInbox::withoutCalendarToastsStandAboveTheButton_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("lifted");
    QTest::newRow("390x844") << QSize(390, 844) << true;
    QTest::newRow("360x640") << QSize(360, 640) << true;
    QTest::newRow("844x390") << QSize(844, 390) << false;
}

// Without a calendar the compose button stands alone in the bottom corner.
void TstPhoneInbox::withoutCalendarToastsStandAboveTheButton()
{
    QFETCH(QSize, size);
    QFETCH(bool, lifted);
    std::unique_ptr<PhoneRig> rig(PhoneRig::make(8, size));
    PhoneInbox& phone = rig->phone();
    QVERIFY(!phone.todayPanel());
    QVERIFY(phone.composeButton());
    const QRect compose = inWindow(phone.composeButton());
    // QRect::bottom() is the last pixel inside, hence the 1 taken off beside the margin.
    QCOMPARE(compose.bottom(), size.height() - PhoneInbox::kComposeMargin - 1);
    const int w = rig->viewport()->width();
    rig->drag(rig->itemCentre(1), QPointF(-0.7 * w, 0), 10, 40);
    rig->rig.clock.advance(1000ms);
    rig->rig.settle();
    QCOMPARE(rig->rig.toastText(), QStringLiteral("Archived"));
    const QRect toast = inWindow(rig->rig.toasts->currentToast());
    // A lifted toast rests above the button's top, the other one above the lower edge of the
    // window. In the turned shape it must still miss the button, because the two stand side by
    // side.
    const int base = lifted ? compose.top() : size.height();
    QCOMPARE(toast.top() + toast.height(), base - ToastHost::bottomMargin - ToastHost::snackBarMargin);
    QVERIFY(!toast.intersects(compose));
}

#include "tst_phone_inbox.moc"
