/*
 * Tests the controls around sending a mail: the send-later times and their texts, the sheet that
 * offers them, the split send button with its menu, and the draft status line. The time functions
 * run over tables of rows, while the widget tests put real widgets in a KitWindow, send them mouse
 * and key events, and call drainEvents so that queued work is done before the next check. Picker
 * tests keep the picker's task unfinished while they click, then waitTask takes the task and
 * yields the chosen time. The picker and the autosaver read a clock that the test controls.
 */
#include "compose/draft_status.h"
#include "compose/send_later_sheet.h"
#include "compose/split_send_button.h"
#include "inbox/scheduled_time.h"
#include "widgets/adaptive_sheet_frame.h"
#include "widgets/mail_menu_button.h"
#include "widgets/mail_menu_row.h"
#include "theme/mail_colors.h"

#include "kit_rig.h"

#include <QCalendarWidget>
#include <QCoroFuture>
#include <QPromise>
#include <QPushButton>
#include <QTimeEdit>

#include <stdexcept>

namespace {

using PickTask = QCoro::Task<std::optional<Timestamp>>;

// Reads the fields as local wall-clock time. The daylight-saving cases below therefore hold only
// when the process runs in a zone that changes its clocks as Berlin does.
Timestamp t(int y, int mo, int d, int h, int mi)
{
    return Timestamp::local(y, mo, d, h, mi);
}

// Acts as a save the test can hold open: it is suspended until the gate's promise finishes, then
// gives back the id. Both parameters are taken by value so that they live in the coroutine's
// frame; a reference to a temporary would dangle after the first suspension.
QCoro::Task<QString> savedAfter(QFuture<void> gate, QString id)
{
    co_await gate;
    co_return id;
}

// Fails only once the gate is open, so the caller first gets a task and the exception reaches
// whoever awaits it, not the call itself. The co_await also makes this a coroutine, as it has no
// co_return.
QCoro::Task<QString> failedAfter(QFuture<void> gate)
{
    co_await gate;
    throw std::runtime_error("offline");
}

// The lone co_return makes this a coroutine, so the caller gets a finished task without any
// suspension.
QCoro::Task<> deleted(QString)
{
    co_return;
}

// Handed to the autosaver as a function, because changed takes a callable that builds the draft
// rather than the draft itself.
ComposeDraft draftWithBody()
{
    ComposeDraft d;
    d.to = QStringLiteral("a@b.co");
    d.body = QStringLiteral("Hello");
    return d;
}

}  // namespace

// Qt Test runs the private slots in order, and a slot ending in _data fills the table for the slot
// of the same name without that ending. The class is declared in a .cpp file, so the .moc include
// at the end is needed for its meta-object.
class TstSendControls : public QObject
{
    Q_OBJECT

private slots:
    void choiceTimes_data();
    void choiceTimes();
    void laterTodayCountsElapsedTimeOverDst();
    void scheduledTimeTexts_data();
    void scheduledTimeTexts();

    void sheetShowsChoicesAndClickChooses();
    void keysMoveAndEnterChooses();
    void escapeDismisses();
    void pickDateAndTime();
    void cancelledTimePickerKeepsSheet();

    void sendHalfStates();
    void sendHalfRunsOnSend();
    void optionsMenuOffersSendLater();
    void optionsDisabledWithoutSendLater();

    void draftStatusTexts();
};

void TstSendControls::choiceTimes_data()
{
    QTest::addColumn<Timestamp>("now");
    QTest::addColumn<Timestamp>("later");
    QTest::addColumn<Timestamp>("tomorrow");
    QTest::addColumn<Timestamp>("monday");
    // The columns are the current time, then the three expected choices. This row is the plain
    // case: Tuesday 14:10 gives 17:10 the same day, Wednesday 9:00 and the following Monday, 12
    // January, at 9:00.
    QTest::newRow("tuesday afternoon") << t(2026, 1, 6, 14, 10) << t(2026, 1, 6, 17, 10) << t(2026, 1, 7, 9, 0)
                                       << t(2026, 1, 12, 9, 0);
    QTest::newRow("22:30 runs past midnight") << t(2026, 1, 6, 22, 30) << t(2026, 1, 7, 1, 30) << t(2026, 1, 7, 9, 0)
                                              << t(2026, 1, 12, 9, 0);
    // On a Monday, "next Monday" is a week away, 5 to 12 January, and never the same day, even
    // though 9:00 is still ahead at 8:00.
    QTest::newRow("monday") << t(2026, 1, 5, 8, 0) << t(2026, 1, 5, 11, 0) << t(2026, 1, 6, 9, 0)
                            << t(2026, 1, 12, 9, 0);
    QTest::newRow("saturday") << t(2026, 1, 10, 12, 0) << t(2026, 1, 10, 15, 0) << t(2026, 1, 11, 9, 0)
                              << t(2026, 1, 12, 9, 0);
    // On a Sunday two choices coincide: tomorrow morning and next Monday are both 12 January at
    // 9:00.
    QTest::newRow("sunday") << t(2026, 1, 11, 8, 0) << t(2026, 1, 11, 11, 0) << t(2026, 1, 12, 9, 0)
                            << t(2026, 1, 12, 9, 0);
    // 21:00 plus three hours lands exactly on midnight, which belongs to 1 May, so "later today"
    // and "tomorrow" share a date.
    QTest::newRow("month end") << t(2026, 4, 30, 21, 0) << t(2026, 5, 1, 0, 0) << t(2026, 5, 1, 9, 0)
                               << t(2026, 5, 4, 9, 0);
    QTest::newRow("new year's eve") << t(2026, 12, 31, 23, 15) << t(2027, 1, 1, 2, 15) << t(2027, 1, 1, 9, 0)
                                    << t(2027, 1, 4, 9, 0);
    // Berlin springs forward at 02:00 on 29 March 2026: three real hours after 23:30 read 03:30.
    QTest::newRow("spring forward") << t(2026, 3, 28, 23, 30) << t(2026, 3, 29, 3, 30) << t(2026, 3, 29, 9, 0)
                                    << t(2026, 3, 30, 9, 0);
}

void TstSendControls::choiceTimes()
{
    QFETCH(Timestamp, now);
    QFETCH(Timestamp, later);
    QFETCH(Timestamp, tomorrow);
    QFETCH(Timestamp, monday);
    const SendLaterTimes times = sendLaterTimes(now);
    QCOMPARE(times.laterToday, later);
    // Checks the elapsed time apart from the wall-clock reading: 10800 seconds are three hours.
    // The qint64 cast comes before the multiplication because 10,800,000,000 microseconds do not
    // fit in a 32-bit int.
    QCOMPARE(now.microsTo(times.laterToday), qint64(10800) * 1000000);
    QCOMPARE(times.tomorrowMorning, tomorrow);
    QCOMPARE(times.nextMonday, monday);
}

void TstSendControls::laterTodayCountsElapsedTimeOverDst()
{
    // Berlin falls back at 03:00 on 25 October 2026: 00:30 plus three hours reads 02:30.
    const Timestamp now = t(2026, 10, 25, 0, 30);
    const Timestamp later = sendLaterTimes(now).laterToday;
    // 02:30 occurs twice that night, so the wall-clock fields alone could mean either one.
    // Together with the elapsed three hours they pin down the second, after the clocks have gone
    // back.
    QCOMPARE(now.microsTo(later), qint64(10800) * 1000000);
    QCOMPARE(later.day(), 25);
    QCOMPARE(later.hour(), 2);
    QCOMPARE(later.minute(), 30);
    QCOMPARE(sendLaterTimes(now).tomorrowMorning, t(2026, 10, 26, 9, 0));
}

void TstSendControls::scheduledTimeTexts_data()
{
    QTest::addColumn<Timestamp>("time");
    QTest::addColumn<QString>("text");
    // Hour 0 is written as 12 AM, and month, day and hour have no leading zero while minutes keep
    // theirs: 00:05 becomes 12:05 AM.
    QTest::newRow("after midnight") << t(2026, 3, 7, 0, 5) << "3/7 at 12:05 AM";
    QTest::newRow("morning") << t(2026, 1, 2, 9, 0) << "1/2 at 9:00 AM";
    QTest::newRow("noon") << t(2026, 12, 25, 12, 0) << "12/25 at 12:00 PM";
    QTest::newRow("evening") << t(2026, 11, 30, 23, 59) << "11/30 at 11:59 PM";
}

void TstSendControls::scheduledTimeTexts()
{
    QFETCH(Timestamp, time);
    QFETCH(QString, text);
    QCOMPARE(scheduledTime(time), text);
    // The same instant held in UTC must give the same text, so the function has to convert to
    // local time before it formats.
    QCOMPARE(scheduledTime(time.toUtc()), text);
}

void TstSendControls::sheetShowsChoicesAndClickChooses()
{
    KitWindow w;
    // The clock is set before the picker opens, as the choices are worked out from it. At 22:30
    // "Later today" falls on the next date, 1/7 at 1:30 AM.
    w.clock.setNow(t(2026, 1, 6, 22, 30));
    std::optional<PickTask> task;
    // The call runs until the picker waits for the user, and the optional keeps that pending task
    // while events are sent. waitTask later takes it by move, so it must not be used afterwards.
    task.emplace(showSendLaterPicker(w.home, &w.clock));
    drainEvents();
    auto* frame = qobject_cast<AdaptiveSheetFrame*>(w.topCard());
    QVERIFY(frame);
    auto* sheet = qobject_cast<SendLaterSheet*>(frame->content());
    QVERIFY(sheet);
    QCOMPARE(sheet->choices().size(), 4);
    QCOMPARE(sheet->choices()[0]->label(), QStringLiteral("Later today"));
    QCOMPARE(sheet->choices()[0]->subtitle(), QStringLiteral("1/7 at 1:30 AM"));
    QCOMPARE(sheet->choices()[1]->label(), QStringLiteral("Tomorrow morning"));
    QCOMPARE(sheet->choices()[1]->subtitle(), QStringLiteral("1/7 at 9:00 AM"));
    QCOMPARE(sheet->choices()[2]->label(), QStringLiteral("Next Monday"));
    QCOMPARE(sheet->choices()[2]->subtitle(), QStringLiteral("1/12 at 9:00 AM"));
    QCOMPARE(sheet->choices()[3]->label(), QStringLiteral("Pick date and time"));
    QTest::mouseClick(sheet->choices()[1], Qt::LeftButton);
    QCOMPARE(waitTask(std::move(*task)), std::optional<Timestamp>(t(2026, 1, 7, 9, 0)));
    // Only the home route is left: making a choice also closes the sheet.
    QCOMPARE(w.routeCount(), 1);
}

void TstSendControls::keysMoveAndEnterChooses()
{
    KitWindow w;
    w.clock.setNow(t(2026, 1, 6, 10, 0));
    std::optional<PickTask> task;
    task.emplace(showSendLaterPicker(w.home, &w.clock));
    drainEvents();
    auto* sheet = qobject_cast<SendLaterSheet*>(qobject_cast<AdaptiveSheetFrame*>(w.topCard())->content());
    QTRY_VERIFY(sheet->choices()[0]->hasFocus());
    // The focused widget is looked up anew for each key because each Down moves the focus: two
    // presses go from choice 0 to choice 2, next Monday.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QVERIFY(sheet->choices()[2]->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(waitTask(std::move(*task)), std::optional<Timestamp>(t(2026, 1, 12, 9, 0)));
}

void TstSendControls::escapeDismisses()
{
    KitWindow w;
    std::optional<PickTask> task;
    task.emplace(showSendLaterPicker(w.home, &w.clock));
    drainEvents();
    QTRY_VERIFY(QApplication::focusWidget());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    // Dismissing finishes the task with no value, so a caller can tell it from any chosen time.
    QCOMPARE(waitTask(std::move(*task)), std::nullopt);
}

void TstSendControls::pickDateAndTime()
{
    KitWindow w;
    w.clock.setNow(t(2026, 3, 2, 10, 0));  // a Monday
    std::optional<PickTask> task;
    task.emplace(showSendLaterPicker(w.home, &w.clock));
    drainEvents();
    auto* sheet = qobject_cast<SendLaterSheet*>(qobject_cast<AdaptiveSheetFrame*>(w.topCard())->content());
    QTest::mouseClick(sheet->choices()[3], Qt::LeftButton);
    drainEvents();
    auto* calendar = w.topCard()->findChild<QCalendarWidget*>();
    QVERIFY(calendar);
    // Dates run from today to the same day a year later, and the calendar starts on tomorrow.
    // Today is allowed, which makes a past time possible below.
    QCOMPARE(calendar->minimumDate(), QDate(2026, 3, 2));
    QCOMPARE(calendar->maximumDate(), QDate(2027, 3, 2));
    QCOMPARE(calendar->selectedDate(), QDate(2026, 3, 3));
    calendar->setSelectedDate(QDate(2026, 3, 2));  // today
    QTest::mouseClick(w.topCard()->findChild<QPushButton*>("date-picker-ok"), Qt::LeftButton);
    drainEvents();
    // The top card is asked for again at each step, because the date and the time are asked for on
    // different cards and a pointer kept from an earlier step would search the wrong one.
    auto* edit = w.topCard()->findChild<QTimeEdit*>();
    QVERIFY(edit);
    QCOMPARE(edit->time(), QTime(9, 0));
    edit->setTime(QTime(8, 15));  // already past: returned as it is
    QTest::mouseClick(w.topCard()->findChild<QPushButton*>("time-picker-ok"), Qt::LeftButton);
    QCOMPARE(waitTask(std::move(*task)), std::optional<Timestamp>(t(2026, 3, 2, 8, 15)));
    QCOMPARE(w.routeCount(), 1);
}

void TstSendControls::cancelledTimePickerKeepsSheet()
{
    KitWindow w;
    std::optional<PickTask> task;
    task.emplace(showSendLaterPicker(w.home, &w.clock));
    drainEvents();
    auto* sheet = qobject_cast<SendLaterSheet*>(qobject_cast<AdaptiveSheetFrame*>(w.topCard())->content());
    QTest::mouseClick(sheet->choices()[3], Qt::LeftButton);
    drainEvents();
    QTest::mouseClick(w.topCard()->findChild<QPushButton*>("date-picker-ok"), Qt::LeftButton);
    drainEvents();
    QTest::mouseClick(w.topCard()->findChild<QPushButton*>("time-picker-cancel"), Qt::LeftButton);
    drainEvents();
    // The two routes are home and the sheet: cancelling the time leaves the date picker closed as
    // well, and the user is back at the choices with the task still waiting.
    QCOMPARE(w.routeCount(), 2);
    QVERIFY(!task->isReady());
    QCOMPARE(qobject_cast<AdaptiveSheetFrame*>(w.topCard())->content(), sheet);
    // Cancelling the date picker, too.
    QTest::mouseClick(sheet->choices()[3], Qt::LeftButton);
    drainEvents();
    QTest::mouseClick(w.topCard()->findChild<QPushButton*>("date-picker-cancel"), Qt::LeftButton);
    drainEvents();
    QCOMPARE(w.routeCount(), 2);
    QTest::mouseClick(sheet->choices()[0], Qt::LeftButton);
    // The clock was not set here, so only the presence of a time is checked. It shows that the
    // sheet still works after two cancelled pickers.
    QVERIFY(waitTask(std::move(*task)).has_value());
}

void TstSendControls::sendHalfStates()
{
    KitWindow w;
    // The last two entries are the send and send-later callbacks. With no send callback the send
    // half is disabled.
    auto* button = new SplitSendButton({"compose-send", "compose-send-options", false, {}, {}});
    w.homeLayout->addWidget(button, 0, Qt::AlignLeft);
    drainEvents();
    QCOMPARE(button->sendHalf()->objectName(), QStringLiteral("compose-send"));
    QCOMPARE(button->optionsHalf()->objectName(), QStringLiteral("compose-send-options"));
    QVERIFY(!button->sendHalf()->isEnabled());
    QCOMPARE(button->sendHalf()->shownText(), QStringLiteral("Send"));
    // The disabled look is the lavender at 40% of its own alpha. The comparison has a tolerance
    // because a color stores its alpha rounded.
    QVERIFY(qAbs(button->targetColor().alphaF() - MailColors::lavender().alphaF() * 0.4) < 0.01);
    button->setSending(true);
    QCOMPARE(button->sendHalf()->shownText(), QStringLiteral("Sending"));
    // While sending, the target is full lavender although the half stays disabled, so color and
    // enabled state are separate. The target changes at once; the color on screen follows.
    QCOMPARE(button->targetColor(), MailColors::lavender());
    QTRY_COMPARE(button->currentColor(), MailColors::lavender());  // the 200 ms fade ends there
    QVERIFY(!button->sendHalf()->isEnabled());
}

void TstSendControls::sendHalfRunsOnSend()
{
    KitWindow w;
    int sends = 0;
    auto* button = new SplitSendButton({"compose-send", "compose-send-options", false, [&] { ++sends; }, {}});
    w.homeLayout->addWidget(button, 0, Qt::AlignLeft);
    drainEvents();
    // An enabled button starts at its full color, with no fade from the dimmed one.
    QCOMPARE(button->currentColor(), MailColors::lavender());
    QTest::mouseClick(button->sendHalf(), Qt::LeftButton);
    QCOMPARE(sends, 1);
    // Clearing the callback on a live button must stop further sends, so the second click leaves
    // the count at 1.
    button->setOnSend({});
    QTest::mouseClick(button->sendHalf(), Qt::LeftButton);
    QCOMPARE(sends, 1);
}

void TstSendControls::optionsMenuOffersSendLater()
{
    KitWindow w;
    int later = 0;
    auto* button = new SplitSendButton({"compose-send", "compose-send-options", false, [] {}, [&] { ++later; }});
    w.homeLayout->addStretch();
    w.homeLayout->addWidget(button, 0, Qt::AlignLeft);
    drainEvents();
    QVERIFY(button->optionsHalf()->isEnabled());
    QCOMPARE(button->optionsHalf()->toolTip(), QStringLiteral("More send options"));
    QTest::mouseClick(button->optionsHalf(), Qt::LeftButton);
    drainEvents();
    // The menu is a route of its own above home. Choosing its row runs the callback and takes that
    // route away again.
    QCOMPARE(w.routeCount(), 2);
    auto* row = w.navigator->currentRoute()->widget()->findChild<MailMenuRow*>("send-later");
    QVERIFY(row);
    QCOMPARE(row->entry().label, QStringLiteral("Send later"));
    QCOMPARE(row->entry().shortcut, QStringLiteral("Ctrl+Shift+L"));
    QVERIFY(row->width() >= 270 - 2);  // the card's 1 px border on either side
    QTest::mouseClick(row, Qt::LeftButton);
    drainEvents();
    QCOMPARE(later, 1);
    QCOMPARE(w.routeCount(), 1);
}

void TstSendControls::optionsDisabledWithoutSendLater()
{
    KitWindow w;
    auto* button = new SplitSendButton({"compose-send", "compose-send-options", false, [] {}, {}});
    w.homeLayout->addWidget(button, 0, Qt::AlignLeft);
    drainEvents();
    QVERIFY(!button->optionsHalf()->isEnabled());
    // A click on the disabled half must open no menu, so the route count stays at home's 1.
    QTest::mouseClick(button->optionsHalf(), Qt::LeftButton);
    drainEvents();
    QCOMPARE(w.routeCount(), 1);
}

void TstSendControls::draftStatusTexts()
{
    // A status without a saver is allowed and stays empty.
    DraftStatus none(nullptr);
    QCOMPARE(none.objectName(), QStringLiteral("draft-status"));
    QCOMPARE(none.text(), QString());
    QCOMPARE(none.palette().color(QPalette::WindowText), MailColors::textMuted());

    ManualClock clock;
    QPromise<void> gate;
    // The future is unfinished until gate.finish below, which holds the first save in the saving
    // state long enough to check it.
    gate.start();
    const QFuture<void> opened = gate.future();
    bool fail = false;
    DraftAutosaver saver(
        [opened, &fail](ComposeDraft, std::optional<QString>) {
            // The flag is read at each save, not when the saver is built, so setting it later
            // makes the next save fail. It is captured by reference and must outlive the saver.
            return fail ? failedAfter(opened) : savedAfter(opened, QStringLiteral("d1"));
        },
        [](QString id) { return deleted(id); }, clock);
    DraftStatus status(&saver);
    QCOMPARE(status.text(), QString());
    saver.changed(draftWithBody);
    // A change alone sends nothing; the save begins once the clock has moved on by the pause.
    clock.advance(DraftAutosaver::pause);
    drainEvents();
    QCOMPARE(saver.state(), DraftSaveState::saving);
    QCOMPARE(status.text(), QStringLiteral("Saving…"));
    QCOMPARE(status.palette().color(QPalette::WindowText), MailColors::textMuted());
    gate.finish();
    QTRY_COMPARE(saver.state(), DraftSaveState::saved);
    QCOMPARE(status.text(), QStringLiteral("Draft saved"));

    fail = true;
    saver.changed([] {
        ComposeDraft d = draftWithBody();
        d.body = QStringLiteral("Changed");
        return d;
    });
    // The gate finished during the first save and stays finished, so this one goes straight on to
    // its exception.
    clock.advance(DraftAutosaver::pause);
    QTRY_COMPARE(saver.state(), DraftSaveState::failed);
    QCOMPARE(status.text(), QStringLiteral("Couldn't save draft"));
    QCOMPARE(status.palette().color(QPalette::WindowText), MailColors::danger());
}

// Gives the runner an instance without exposing the class, which exists only in this source. The
// object has no parent, so the caller must see to its deletion.
QObject* newSendControlTests()
{
    return new TstSendControls;
}

#include "tst_send_controls.moc"
