// The date and time pickers in the phone form: bottom sheets whose every
// control a finger can hit.
#include "reader/reminder_picker.h"
#include "platform/form_factor.h"
#include "theme/mail_palette.h"
#include "theme/mail_theme.h"
#include "widgets/bottom_sheet.h"

#include "sheets_rig.h"
#include "tst_phone_sheets/phone_rig.h"

#include <QAbstractItemModel>
#include <QCalendarWidget>
#include <QDir>
#include <QPushButton>
#include <QTableView>
#include <QTimeEdit>
#include <QToolButton>
#include <QtTest>

namespace {

// The least width and height, in widget pixels, for a control or a calendar cell. The checks use
// >=, so a control of exactly 44 passes.
constexpr int kFinger = 44;

// Maps the widget's own top left corner into its top-level window, so that widgets with different
// parents can be compared in one coordinate system. The widget must not be null.
QRect inWindow(const QWidget* w)
{
    return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size());
}

}  // namespace

// Shows both pickers in turn for a row of addPhoneRows(), measures their controls, then works them
// by mouse clicks and awaits the value they hand back. Form factor and palette are set through
// free functions and outlive a window, which is why init() and cleanup() bracket the rows.
class PhonePickerTests : public QObject
{
    Q_OBJECT

private:
    // The palette and size of the current row. save() puts both into the image's name, and
    // checkTargets() takes the size as the screen's bounds.
    QString m_palette;
    QSize m_size;

    void save(SheetsWindow& w, const QString& name)
    {
        // Images are written when this variable names a directory that exists or can be made;
        // otherwise the call does nothing. A 390 by 844 row would give
        // phone-date-picker-390x844-mirl-dark.png.
        const QString dir = qEnvironmentVariable("MIRL_WIDGET_RENDER_DIR");
        if (!dir.isEmpty() && QDir().mkpath(dir))
            QVERIFY(w.window.grab().save(QStringLiteral("%1/phone-%2-%3x%4-%5.png")
                                             .arg(dir, name)
                                             .arg(m_size.width())
                                             .arg(m_size.height())
                                             .arg(m_palette)));
    }
    // Every control of the sheet is a finger's size and on the screen.
    void checkTargets(SheetsWindow& w, const QList<QWidget*>& targets)
    {
        // The same size the window was built with, in the window's own coordinates.
        // QRect::contains() counts the edges, so a control may touch the border but not cross it.
        const QRect screen(QPoint(0, 0), m_size);
        for (QWidget* target : targets) {
            QVERIFY(target);
            const QRect r = inWindow(target);
            QVERIFY2(r.width() >= kFinger && r.height() >= kFinger,
                     qPrintable(target->objectName() + QStringLiteral(" %1x%2").arg(r.width()).arg(r.height())));
            QVERIFY2(screen.contains(r), qPrintable(target->objectName()));
        }
        Q_UNUSED(w);
    }

private slots:
    void init()
    {
        setFormFactor(FormFactor::phone);
    }
    void cleanup()
    {
        // QTest calls this after a failed row too, so neither the phone form nor a row's palette
        // carries over into the tests that follow.
        setFormFactor(FormFactor::desktop);
        usePalette(QStringLiteral("mirl-dark"));
    }

    void pickersFitAFinger_data()
    {
        addPhoneRows();
    }
    void pickersFitAFinger()
    {
        QFETCH(QSize, size);
        QFETCH(QString, palette);
        m_size = size;
        m_palette = palette;
        usePalette(palette);
        SheetsWindow w(size);

        // The day: a tap on the 20th and OK.
        auto picking = showDatePicker(w.home, QDate(2026, 3, 10), QDate(2026, 3, 2), QDate(2031, 1, 1));
        // The task is held, not awaited: it finishes once a day is chosen, and the sheet must
        // first appear so that the test can do the choosing.
        drainEvents();
        auto* sheet = w.window.findChild<BottomSheet*>();
        QVERIFY(sheet);
        // Found by name anywhere in the window, then required to sit inside the sheet, so a
        // calendar placed in some other container fails.
        auto* calendar = w.window.findChild<QCalendarWidget*>(QStringLiteral("date-picker-calendar"));
        QVERIFY(calendar && sheet->isAncestorOf(calendar));
        // The qt_calendar names are those QCalendarWidget gives its inner children, so the lookup
        // leans on Qt's internals. A child that is not found arrives as null and fails in
        // checkTargets().
        checkTargets(w, {calendar->findChild<QToolButton*>(QStringLiteral("qt_calendar_prevmonth")),
                         calendar->findChild<QToolButton*>(QStringLiteral("qt_calendar_nextmonth")),
                         w.window.findChild<QPushButton*>(QStringLiteral("date-picker-cancel")),
                         w.window.findChild<QPushButton*>(QStringLiteral("date-picker-ok"))});
        // The month and year are a title: no desktop menu or spin box to open.
        for (const char* name : {"qt_calendar_monthbutton", "qt_calendar_yearbutton"})
            QVERIFY(calendar->findChild<QToolButton*>(QString::fromLatin1(name))->testAttribute(Qt::WA_TransparentForMouseEvents));
        // The calendar's inner grid. Its cells are not widgets, so checkTargets() cannot measure
        // them; row heights and column widths are checked instead.
        auto* days = calendar->findChild<QTableView*>(QStringLiteral("qt_calendar_calendarview"));
        QVERIFY(days);
        for (int row = 0; row < days->model()->rowCount(); ++row)
            QVERIFY2(days->rowHeight(row) >= kFinger, qPrintable(QString::number(days->rowHeight(row))));
        for (int column = 0; column < days->model()->columnCount(); ++column)
            QVERIFY2(days->columnWidth(column) >= kFinger, qPrintable(QString::number(days->columnWidth(column))));
        QVERIFY(QRect(QPoint(0, 0), size).contains(inWindow(days)));
        // Turned sideways, the buttons stand beside the month, not under it.
        if (size.height() < kShortScreenHeight)
            QVERIFY(inWindow(w.window.findChild<QPushButton*>(QStringLiteral("date-picker-ok"))).left()
                    > inWindow(calendar).right());
        save(w, QStringLiteral("date-picker"));
        // With the usual weekday names in row 0, the days start at row 1. The text "20" is
        // unambiguous: the grid holds 42 cells, so around March it shows at most the last week of
        // February and the first days of April.
        QModelIndex twentieth;
        for (int row = 1; row < days->model()->rowCount() && !twentieth.isValid(); ++row)
            for (int column = 0; column < days->model()->columnCount(); ++column)
                if (days->model()->index(row, column).data().toString() == QLatin1String("20"))
                    twentieth = days->model()->index(row, column);
        QVERIFY(twentieth.isValid());
        // The click goes to the viewport because an item view paints its cells there and
        // visualRect() answers in viewport coordinates.
        QTest::mouseClick(days->viewport(), Qt::LeftButton, {}, days->visualRect(twentieth).center());
        QCOMPARE(calendar->selectedDate(), QDate(2026, 3, 20));
        QTest::mouseClick(w.window.findChild<QPushButton*>(QStringLiteral("date-picker-ok")), Qt::LeftButton);
        QCOMPARE(waitTask(std::move(picking)), std::optional<QDate>(QDate(2026, 3, 20)));

        // The time: stepped by buttons, no spin box arrows.
        auto timing = showTimePicker(w.home, QTime(9, 0));
        drainEvents();
        auto* edit = w.window.findChild<QTimeEdit*>(QStringLiteral("time-picker-edit"));
        QVERIFY(edit);
        // Walks up from the edit to its own sheet. A search of the window for a BottomSheet would
        // also accept the date sheet if that were not yet deleted.
        QWidget* holder = edit;
        while (holder && !qobject_cast<BottomSheet*>(holder))
            holder = holder->parentWidget();
        QVERIFY(holder);
        QCOMPARE(edit->buttonSymbols(), QAbstractSpinBox::NoButtons);
        const auto button = [&](const char* key) { return w.window.findChild<QToolButton*>(QString::fromLatin1(key)); };
        checkTargets(w, {button("time-picker-hour-down"), button("time-picker-hour-up"), button("time-picker-minute-down"),
                         button("time-picker-minute-up"), button("time-picker-ampm"),
                         w.window.findChild<QPushButton*>(QStringLiteral("time-picker-cancel")),
                         w.window.findChild<QPushButton*>(QStringLiteral("time-picker-ok"))});
        save(w, QStringLiteral("time-picker"));
        // From 9:00 an hour up gives 10:00, a minute down borrows from the hour and gives 9:59,
        // and the AM/PM button adds twelve hours, 21:59.
        QTest::mouseClick(button("time-picker-hour-up"), Qt::LeftButton);
        QCOMPARE(edit->time(), QTime(10, 0));
        QTest::mouseClick(button("time-picker-minute-down"), Qt::LeftButton);
        QCOMPARE(edit->time(), QTime(9, 59));
        QTest::mouseClick(button("time-picker-ampm"), Qt::LeftButton);
        QCOMPARE(edit->time(), QTime(21, 59));
        QTest::mouseClick(w.window.findChild<QPushButton*>(QStringLiteral("time-picker-ok")), Qt::LeftButton);
        QCOMPARE(waitTask(std::move(timing)), std::optional<QTime>(QTime(21, 59)));
    }
};

// The class is defined in this .cpp alone, so a runner gets it through this function. The object
// has no parent; the caller owns it.
QObject* newPhonePickerTests()
{
    return new PhonePickerTests;
}

#include "tst_phone_pickers.moc"
