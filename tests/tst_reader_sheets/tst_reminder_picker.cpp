/*
 * Checks the choosing of a reminder time, from the plain calculation of the offered times up to
 * the sheet, worked by clicks and keys through its date and time pickers. A sheet test opens the
 * sheet with open(), acts on it and then awaits the task, which yields the chosen Timestamp, or
 * nullopt when the sheet is dismissed. The pickers come up as the top card over the sheet;
 * cancelling them or choosing a past time leads back to it with the task still pending. A route
 * count of 2 therefore means home and sheet, and 1 means the sheet has closed.
 */
#include "reader/reminder_picker.h"
#include "widgets/adaptive_sheet_frame.h"

#include "sheets_rig.h"

#include <QCalendarWidget>
#include <QPushButton>
#include <QTimeEdit>
#include <QtTest>

namespace {

using Task = QCoro::Task<std::optional<Timestamp>>;

}  // namespace

class TstReminderPicker : public QObject
{
    Q_OBJECT

private slots:
    void times_data();
    void times();
    void subtitles();

    void sheetListsFourChoices();
    void clickChoosesTomorrow();
    void keysMoveAndEnterChooses();
    void escapeDismisses();
    void customPickCloses();
    void customPickInThePastStaysOpen();
    void dismissedPickersLeaveSheetOpen();

private:
    // Fills `task` and leaves it pending, so that the caller can act on the sheet before awaiting
    // the result. The result is null when the top card is not a frame around a ReminderSheet. The
    // window must outlive the task, which holds its clock; the tests see to that by declaring the
    // window first.
    ReminderSheet* open(SheetsWindow& w, std::optional<Task>& task)
    {
        task.emplace(showReminderPicker(w.home, &w.clock));
        drainEvents();
        auto* frame = qobject_cast<AdaptiveSheetFrame*>(w.topCard());
        return frame ? qobject_cast<ReminderSheet*>(frame->content()) : nullptr;
    }
    // Searches the top card alone, so a hit also proves that the picker is in front. Null when
    // there is no card or no such child.
    QWidget* cardNamed(SheetsWindow& w, const QString& key)
    {
        QWidget* card = w.topCard();
        return card ? card->findChild<QWidget*>(key) : nullptr;
    }
};

// "Later" is three hours on while that is still today, otherwise tomorrow at 9:00: 14:10 gives
// 17:10, but 21:30 would give 0:30 and so becomes 9:00 the next day. "Monday" is the first one
// after today, so a Monday yields the one a week later.
void TstReminderPicker::times_data()
{
    QTest::addColumn<Timestamp>("now");
    QTest::addColumn<Timestamp>("later");
    QTest::addColumn<Timestamp>("tomorrow");
    QTest::addColumn<Timestamp>("monday");
    const auto t = [](int y, int mo, int d, int h, int mi) { return Timestamp::local(y, mo, d, h, mi); };
    QTest::newRow("tuesday afternoon") << t(2026, 1, 6, 14, 10) << t(2026, 1, 6, 17, 10) << t(2026, 1, 7, 9, 0)
                                       << t(2026, 1, 12, 9, 0);
    QTest::newRow("late evening") << t(2026, 1, 6, 21, 30) << t(2026, 1, 7, 9, 0) << t(2026, 1, 7, 9, 0)
                                  << t(2026, 1, 12, 9, 0);
    // Three hours on is 23:59, the last minute that still counts as today.
    QTest::newRow("20:59") << t(2026, 1, 6, 20, 59) << t(2026, 1, 6, 23, 59) << t(2026, 1, 7, 9, 0)
                           << t(2026, 1, 12, 9, 0);
    QTest::newRow("monday") << t(2026, 1, 5, 8, 0) << t(2026, 1, 5, 11, 0) << t(2026, 1, 6, 9, 0)
                            << t(2026, 1, 12, 9, 0);
    // The day after a Sunday is Monday, so the last two times coincide.
    QTest::newRow("sunday") << t(2026, 1, 11, 8, 0) << t(2026, 1, 11, 11, 0) << t(2026, 1, 12, 9, 0)
                            << t(2026, 1, 12, 9, 0);
    // A Saturday: later and tomorrow both fall on 1 February, and Monday on the 2nd.
    QTest::newRow("month end") << t(2026, 1, 31, 22, 0) << t(2026, 2, 1, 9, 0) << t(2026, 2, 1, 9, 0)
                               << t(2026, 2, 2, 9, 0);
    // Berlin springs forward on 29 March 2026: still 09:00 on the wall clock.
    QTest::newRow("dst") << t(2026, 3, 28, 10, 0) << t(2026, 3, 28, 13, 0) << t(2026, 3, 29, 9, 0)
                         << t(2026, 3, 30, 9, 0);
}

void TstReminderPicker::times()
{
    QFETCH(Timestamp, now);
    QFETCH(Timestamp, later);
    QFETCH(Timestamp, tomorrow);
    QFETCH(Timestamp, monday);
    // The time comes in as an argument, so the rows need neither a window nor a clock. In the
    // clock change row, 9:00 to 9:00 spans 23 hours; adding 24 hours to the morning of the 28th
    // would land on 10:00.
    const ReminderTimes r = reminderTimes(now);
    QCOMPARE(r.laterToday, later);
    QCOMPARE(r.tomorrowMorning, tomorrow);
    QCOMPARE(r.nextMonday, monday);
}

void TstReminderPicker::subtitles()
{
    // The hour has no leading zero, while the minutes keep two digits, as in 5:05 below.
    QCOMPARE(reminderSubtitle(Timestamp::local(2026, 1, 6, 9, 0)), QStringLiteral("Tue, Jan 6 · 9:00 AM"));
    QCOMPARE(reminderSubtitle(Timestamp::local(2026, 12, 25, 17, 5)), QStringLiteral("Fri, Dec 25 · 5:05 PM"));
    // Half past midnight is hour 0, which reads as 12 AM.
    QCOMPARE(reminderSubtitle(Timestamp::local(2026, 3, 2, 0, 30)), QStringLiteral("Mon, Mar 2 · 12:30 AM"));
}

void TstReminderPicker::sheetListsFourChoices()
{
    SheetsWindow w;
    // Late enough that three hours on is tomorrow. The first two choices then show the same time,
    // and both stay in the list under their own titles.
    w.clock.setNow(Timestamp::local(2026, 1, 6, 21, 30));
    std::optional<Task> task;
    ReminderSheet* sheet = open(w, task);
    QVERIFY(sheet);
    QStringList titles, subtitles;
    for (ReminderChoice* c : sheet->choices()) {
        titles << c->title();
        subtitles << c->subtitle();
    }
    QCOMPARE(titles, (QStringList{"Later today", "Tomorrow morning", "Next Monday", "Pick date & time"}));
    QCOMPARE(subtitles, (QStringList{"Wed, Jan 7 · 9:00 AM", "Wed, Jan 7 · 9:00 AM", "Mon, Jan 12 · 9:00 AM",
                                     "Choose an exact return time"}));
    QVERIFY(w.topCard()->width() <= 520);
    // Closing the sheet without a choice must still complete the task, with an empty result.
    w.navigator->pop();
    QCOMPARE(waitTask(std::move(*task)), std::nullopt);
}

void TstReminderPicker::clickChoosesTomorrow()
{
    SheetsWindow w;
    w.clock.setNow(Timestamp::local(2026, 1, 6, 14, 10));
    std::optional<Task> task;
    ReminderSheet* sheet = open(w, task);
    // Index 1 in the order checked by sheetListsFourChoices(): later, tomorrow, Monday, custom.
    QTest::mouseClick(sheet->choices()[1], Qt::LeftButton);
    const std::optional<Timestamp> chosen = waitTask(std::move(*task));
    QVERIFY(chosen);
    QCOMPARE(*chosen, Timestamp::local(2026, 1, 7, 9, 0));
    // The choice is a local wall clock time, as the 9:00 in its subtitle promises.
    QVERIFY(!chosen->isUtc());
    QCOMPARE(w.routeCount(), 1);
}

void TstReminderPicker::keysMoveAndEnterChooses()
{
    SheetsWindow w;
    w.clock.setNow(Timestamp::local(2026, 1, 6, 14, 10));
    std::optional<Task> task;
    ReminderSheet* sheet = open(w, task);
    // Keys go to whatever has the focus, and that may arrive a little after the sheet appears, so
    // the test waits for it before typing.
    QTRY_VERIFY(sheet->choices()[0]->hasFocus());
    // Up on the first choice stays there; the list does not wrap round to the last.
    typeKey(&w.window, Qt::Key_Up);
    QVERIFY(sheet->choices()[0]->hasFocus());
    // Two steps lead from index 0 to 2, next Monday, which from Tuesday 6 January is the 12th.
    typeKey(&w.window, Qt::Key_Down);
    typeKey(&w.window, Qt::Key_Down);
    QVERIFY(sheet->choices()[2]->hasFocus());
    typeKey(&w.window, Qt::Key_Return);
    QCOMPARE(waitTask(std::move(*task)), std::optional(Timestamp::local(2026, 1, 12, 9, 0)));
}

void TstReminderPicker::escapeDismisses()
{
    SheetsWindow w;
    std::optional<Task> task;
    // The clock is left as it is, since no time is expected back.
    open(w, task);
    typeKey(&w.window, Qt::Key_Escape);
    QCOMPARE(waitTask(std::move(*task)), std::nullopt);
}

void TstReminderPicker::customPickCloses()
{
    SheetsWindow w;
    w.clock.setNow(Timestamp::local(2026, 1, 6, 14, 10));
    std::optional<Task> task;
    ReminderSheet* sheet = open(w, task);
    QTest::mouseClick(sheet->choices()[3], Qt::LeftButton);
    drainEvents();
    auto* calendar = qobject_cast<QCalendarWidget*>(cardNamed(w, "date-picker-calendar"));
    QVERIFY(calendar);
    // The calendar starts on tomorrow, allows today as its earliest day and ends at 1 January
    // 2031.
    QCOMPARE(calendar->selectedDate(), QDate(2026, 1, 7));
    QCOMPARE(calendar->minimumDate(), QDate(2026, 1, 6));
    QCOMPARE(calendar->maximumDate(), QDate(2031, 1, 1));
    calendar->setSelectedDate(QDate(2026, 2, 14));
    // OK on the date does not finish the task yet: it brings up the time picker, found below as
    // the new top card.
    QTest::mouseClick(qobject_cast<QPushButton*>(cardNamed(w, "date-picker-ok")), Qt::LeftButton);
    drainEvents();
    auto* edit = qobject_cast<QTimeEdit*>(cardNamed(w, "time-picker-edit"));
    QVERIFY(edit);
    QCOMPARE(edit->time(), QTime(9, 0));
    edit->setTime(QTime(18, 45));
    // Return must reach the time edit, so its focus is awaited. The key then accepts the time
    // without a click on OK.
    QTRY_VERIFY(edit->hasFocus());
    typeKey(&w.window, Qt::Key_Return);
    QCOMPARE(waitTask(std::move(*task)), std::optional(Timestamp::local(2026, 2, 14, 18, 45)));
    QCOMPARE(w.routeCount(), 1);
}

void TstReminderPicker::customPickInThePastStaysOpen()
{
    SheetsWindow w;
    w.clock.setNow(Timestamp::local(2026, 1, 6, 14, 10));
    std::optional<Task> task;
    ReminderSheet* sheet = open(w, task);
    QTest::mouseClick(sheet->choices()[3], Qt::LeftButton);
    drainEvents();
    auto* calendar = qobject_cast<QCalendarWidget*>(cardNamed(w, "date-picker-calendar"));
    // Today is the earliest day the calendar allows, so a past moment is reached through the time:
    // 14:00 against a clock at 14:10.
    calendar->setSelectedDate(QDate(2026, 1, 6));
    QTest::mouseClick(qobject_cast<QPushButton*>(cardNamed(w, "date-picker-ok")), Qt::LeftButton);
    drainEvents();
    auto* edit = qobject_cast<QTimeEdit*>(cardNamed(w, "time-picker-edit"));
    edit->setTime(QTime(14, 0));
    QTest::mouseClick(qobject_cast<QPushButton*>(cardNamed(w, "time-picker-ok")), Qt::LeftButton);
    drainEvents();
    // The past time is not accepted: the task stays pending and the sheet is on top again, with
    // both pickers gone.
    QVERIFY(!task->isReady());
    QCOMPARE(w.routeCount(), 2);
    QVERIFY(qobject_cast<AdaptiveSheetFrame*>(w.topCard()));
    w.navigator->pop();
    QCOMPARE(waitTask(std::move(*task)), std::nullopt);
}

void TstReminderPicker::dismissedPickersLeaveSheetOpen()
{
    SheetsWindow w;
    std::optional<Task> task;
    // The sheet stays open through both rounds, so this pointer remains good for the second click
    // on its last choice.
    ReminderSheet* sheet = open(w, task);
    QTest::mouseClick(sheet->choices()[3], Qt::LeftButton);
    drainEvents();
    QTest::mouseClick(qobject_cast<QPushButton*>(cardNamed(w, "date-picker-cancel")), Qt::LeftButton);
    drainEvents();
    QCOMPARE(w.routeCount(), 2);
    QVERIFY(qobject_cast<AdaptiveSheetFrame*>(w.topCard()));
    // Time picker dismissed with Escape.
    QTest::mouseClick(sheet->choices()[3], Qt::LeftButton);
    drainEvents();
    // OK without touching the calendar takes the day it already had selected.
    QTest::mouseClick(qobject_cast<QPushButton*>(cardNamed(w, "date-picker-ok")), Qt::LeftButton);
    drainEvents();
    // Makes sure the time picker is up: without it, Escape would go to the sheet and close that
    // instead.
    QVERIFY(cardNamed(w, "time-picker-edit"));
    typeKey(&w.window, Qt::Key_Escape);
    QCOMPARE(w.routeCount(), 2);
    QVERIFY(!task->isReady());
    w.navigator->pop();
    QCOMPARE(waitTask(std::move(*task)), std::nullopt);
}

// Hands the runner an object without a parent, which the caller owns.
QObject* newReminderPickerTests()
{
    return new TstReminderPicker;
}

#include "tst_reminder_picker.moc"
