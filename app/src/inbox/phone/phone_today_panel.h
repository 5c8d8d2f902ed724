#pragma once

#include <QWidget>

#include <functional>

class CalendarController;

// The phone inbox's bottom panel of today's events: a 60 px bar the user
// drags or taps open, a dimming scrim above it, and the compose button riding
// on top. It covers the inbox it is laid over; only the bar, the button and
// the scrim of an open panel take input.
class PhoneTodayPanel : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kBarHeight = 60;

    // `composeButton` (may be null) is reparented onto the panel.
    PhoneTodayPanel(CalendarController* calendar, std::function<void()> onOpenCalendar, QWidget* composeButton,
                    QWidget* parent = nullptr);
    ~PhoneTodayPanel() override;

private:
    CalendarController* m_calendar;
    std::function<void()> m_onOpenCalendar;
    QWidget* m_composeButton;
};
