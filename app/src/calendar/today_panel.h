#pragma once

#include "calendar/weather.h"
#include "models/calendar_models.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class CalendarController;
class ClockAnimation;
class QScrollArea;
class WeatherPill;

namespace todaypanel {
class Row;
}

// A compact agenda of today for the phone inbox's bottom panel: a header with
// "Today", the date and the weather pill, the all-day events folded into one
// row and the timed events one row each. The `open` value (0 to 1) unrolls
// the body below the header; at 0 only the header shows. Reads everything
// from the controller on each rebuild and keeps nothing of its own.
class TodayPanel : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kHeaderHeight = 46;

    TodayPanel(CalendarController* controller, std::function<void()> onOpenCalendar, ClockAnimation* open,
               int headerHeight = kHeaderHeight, QWidget* parent = nullptr,
               CurrentWeather& weather = currentWeather());
    ~TodayPanel() override;

    // The height for the open value: the header and that share of the body.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int headerHeight() const { return m_headerHeight; }
    // The body's height when fully open, within the maximum height.
    int fullBodyHeight() const;
    QScrollArea* body() const { return m_body; }
    WeatherPill* weatherPill() const { return m_weather; }
    // "  ·  " and the short date, as painted after "Today".
    QString dateText() const { return m_date; }

    // Runs the row under `pos` as a tap does; false when no row is there.
    bool activateAt(QPoint pos);
    // Reads today's events afresh.
    void rebuild();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void place();
    void openDetails(const CalendarEvent& event);
    void openCalendar();

    QPointer<CalendarController> m_controller;
    std::function<void()> m_onOpenCalendar;
    QPointer<ClockAnimation> m_open;
    int m_headerHeight;
    WeatherPill* m_weather = nullptr;
    QWidget* m_topDivider = nullptr;
    QScrollArea* m_body = nullptr;
    QString m_date;
    QPoint m_pressAt;
    bool m_pressed = false;
    bool m_shownClosed = false;
};
