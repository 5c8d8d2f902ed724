#pragma once

#include "calendar/calendar_list.h"

#include <QCoroTask>
#include <QWidget>

class CalendarController;
class LabelButton;

// The phone's calendar list: a "Calendars" header with a "Done" button over
// the list of calendars, which is tapped rather than driven by keys.
class CalendarListSheet : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kHeaderHeight = 56;

    CalendarListSheet(CalendarController* controller, QList<CalendarAccountEntry> accounts,
                      QWidget* parent = nullptr);

    CalendarList* list() const { return m_list; }
    LabelButton* doneButton() const { return m_done; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CalendarList* m_list = nullptr;
    LabelButton* m_done = nullptr;
};

// Opens the calendar list as a sheet over `context`; completes when it closes.
QCoro::Task<> showCalendarList(QWidget* context, QList<CalendarAccountEntry> accounts, CalendarController* controller);
