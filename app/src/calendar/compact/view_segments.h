#pragma once

#include "calendar/calendar_controller.h"

#include <QAbstractButton>
#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

// The narrow layout's view switch: "Day", "3 Days" and "Month" side by side
// in one outlined pill, the current view's segment marked. The week view has
// no segment, so then none is marked.
class CalendarViewSegments : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kHeight = 36;

    // `onChoose` gets the view of the tapped segment; tapping the marked
    // segment un-chooses it, which hands back the current view.
    CalendarViewSegments(std::function<void(CalendarView)> onChoose, QWidget* parent = nullptr);

    void setCurrent(CalendarView view);
    std::optional<CalendarView> marked() const { return m_marked; }
    // The segment buttons, left to right; their object names are "calendar-view-" and the label.
    const QList<QAbstractButton*>& segments() const { return m_segments; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void(CalendarView)> m_onChoose;
    QList<QAbstractButton*> m_segments;
    std::optional<CalendarView> m_marked;
    CalendarView m_current = CalendarView::week;
};
