#pragma once

#include "platform/timestamp.h"
#include "widgets/choice_row.h"
#include "widgets/painted_icon.h"

#include <QCoroTask>
#include <QDate>
#include <QList>
#include <QTime>
#include <QWidget>

#include <optional>

class Clock;
class QLabel;

// The three fixed return times offered from `now` (local time).
struct ReminderTimes
{
    Timestamp laterToday;       // now + 3 h; tomorrow morning when that is another day
    Timestamp tomorrowMorning;  // 09:00 on the next calendar day
    Timestamp nextMonday;       // 09:00 on the first Monday after today (a week on a Monday)
};

ReminderTimes reminderTimes(const Timestamp& now);
// "Tue, Jan 6 · 9:00 AM".
QString reminderSubtitle(const Timestamp& time);

// One row of the picker: icon, title over subtitle, chevron; Enter or a click presses it.
class ReminderChoice : public ChoiceRow
{
    Q_OBJECT

public:
    ReminderChoice(PaintedIcon::PaintFunction icon, QString title, QString subtitle, QWidget* parent = nullptr);
};

// The "Remind me" sheet: later today, tomorrow morning, next Monday and a
// free date and time. Closes its route with the chosen time (micro-seconds
// since the epoch, as a QVariant of qint64).
class ReminderSheet : public QWidget
{
    Q_OBJECT

public:
    explicit ReminderSheet(Timestamp now, QWidget* parent = nullptr);

    const Timestamp& now() const { return m_now; }
    QList<ReminderChoice*> choices() const { return m_choices; }
    // Date picker, then time picker; closes with the moment when it is after now.
    QCoro::Task<> customPick();

    // As wide as the sheet allows, like a list.
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void choose(const Timestamp& time);

    Timestamp m_now;
    QList<ReminderChoice*> m_choices;
};

// Opens the reminder picker over the window of `context` with the clock's
// local now (the system clock when none); completes with the chosen local
// time, or none when dismissed.
QCoro::Task<std::optional<Timestamp>> showReminderPicker(QWidget* context, Clock* clock = nullptr);

// The toolkit pickers the custom choice uses, as in-window cards. Complete
// with the picked value, or none when cancelled.
QCoro::Task<std::optional<QDate>> showDatePicker(QWidget* context, QDate initial, QDate first, QDate last);
QCoro::Task<std::optional<QTime>> showTimePicker(QWidget* context, QTime initial);
