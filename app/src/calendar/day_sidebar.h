#pragma once

#include "calendar/duplicates.h"
#include "models/calendar_models.h"
#include "platform/timestamp.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class CalendarController;
class Clock;
class GlyphButton;
class LabelButton;
class QLabel;
class QHBoxLayout;
class QVBoxLayout;
class TimeGrid;
class WeatherPill;

namespace daysidebar {
class JoinCard;
}

// The one-day calendar beside the inbox: the controller's sidebar day with
// buttons to the day before, the day after and back to today, a Join card
// for the meeting that is starting today, and the day's hours. It keeps no
// state of its own; the day lives in the controller.
class CalendarDaySidebar : public QWidget
{
    Q_OBJECT

public:
    CalendarDaySidebar(CalendarController* controller, std::function<void(Timestamp)> onNewEvent, Clock& clock,
                       QWidget* parent = nullptr);

    // The day shown: the controller's sidebar day.
    Timestamp day() const;
    QString titleText() const;
    QString subtitleText() const;
    TimeGrid* grid() const { return m_grid; }
    // Whether the "Today" button is offered (only away from today).
    bool offersToday() const;
    // The Join card's lines; empty when there is no card.
    QString joinTitle() const;
    QString joinDetail() const;
    // The line said when the day's events could not be loaded; empty otherwise.
    QString failureText() const;

    void previousDay();
    void nextDay();
    void backToToday();

private:
    void rebuild();
    void openEvent(CalendarEvent event);
    void join();

    QPointer<CalendarController> m_controller;
    std::function<void(Timestamp)> m_onNewEvent;
    Clock& m_clock;

    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    WeatherPill* m_weather = nullptr;
    LabelButton* m_today = nullptr;
    QLabel* m_failure = nullptr;
    daysidebar::JoinCard* m_card = nullptr;
    QVBoxLayout* m_layout = nullptr;
    TimeGrid* m_grid = nullptr;
    CalendarEventPtr m_meeting;
};
