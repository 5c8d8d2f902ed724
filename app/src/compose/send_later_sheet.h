#pragma once

#include "platform/timestamp.h"
#include "widgets/choice_row.h"
#include "widgets/painted_icon.h"

#include <QCoroTask>
#include <QList>
#include <QWidget>

#include <optional>

class Clock;

// The fixed send-later times offered from `now` (local time).
struct SendLaterTimes
{
    Timestamp laterToday;  // exactly three hours on, whatever the day
    Timestamp tomorrowMorning;  // 09:00 on the next calendar day
    Timestamp nextMonday;  // 09:00 on the next Monday (a week on, on a Monday)
};

SendLaterTimes sendLaterTimes(const Timestamp& now);

// One row of the send-later sheet: the schedule glyph, the label and the
// time it stands for. Enter or a click presses it.
class ScheduleChoice : public ChoiceRow
{
    Q_OBJECT

public:
    // A row for a fixed time; `subtitle` is that time as shown.
    ScheduleChoice(PaintedIcon::PaintFunction icon, QString label, QString subtitle, QWidget* parent = nullptr);
    ScheduleChoice(QString label, const Timestamp& time, QWidget* parent = nullptr);

    const QString& label() const { return title(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PaintedIcon::PaintFunction m_icon;
};

// "Send later": three fixed times and a free date and time. Closes its route
// with the chosen local time (micro-seconds since the epoch as a qint64).
class SendLaterSheet : public QWidget
{
    Q_OBJECT

public:
    explicit SendLaterSheet(Timestamp now, QWidget* parent = nullptr);

    const Timestamp& now() const { return m_now; }
    // The three fixed choices, then "Pick date and time".
    const QList<ScheduleChoice*>& choices() const { return m_choices; }
    // Date picker, then time picker; a time already past is returned as it is.
    QCoro::Task<> pickDateAndTime();

    QSize sizeHint() const override;

private:
    void choose(const Timestamp& time);

    Timestamp m_now;
    QList<ScheduleChoice*> m_choices;
};

// Opens the send-later sheet with the clock's local now (the system clock
// when none); completes with the chosen local time, or none when dismissed.
QCoro::Task<std::optional<Timestamp>> showSendLaterPicker(QWidget* context, const Clock* clock = nullptr);
