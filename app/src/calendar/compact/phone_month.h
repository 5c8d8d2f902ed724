#pragma once

#include "models/calendar_models.h"
#include "platform/timestamp.h"

#include <QList>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QScrollArea;

namespace phonemonth {
class DayList;
}

struct PhoneMonthInputs
{
    Timestamp firstDay;  // the Sunday on or before the 1st of the month
    int month = 1;       // the focused month; other days are outside days
    Timestamp selectedDay;
    Timestamp today;
    std::function<QList<CalendarEvent>(Timestamp)> eventsOn = {};
    std::function<void(Timestamp)> onGoTo = {};
    std::function<void(CalendarEvent)> onOpenEvent = {};
    std::optional<QString> selectedId = std::nullopt;
};

// The month of the narrow layout: small day cells with a dot per event
// colour, and under them the selected day's events as a scrolling list. A
// tap on a cell selects its day; a tap on a row opens its event.
class PhoneMonth : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kHeaderHeight = 28;
    static constexpr int kRowHeight = 50;
    static constexpr int kSide = 8;
    static constexpr int kHeadingHeight = 44;

    explicit PhoneMonth(PhoneMonthInputs inputs, QWidget* parent = nullptr);

    void setInputs(PhoneMonthInputs inputs);
    const PhoneMonthInputs& inputs() const { return m_inputs; }

    struct Cell
    {
        Timestamp date;
        QRectF rect;
        bool inMonth = false;
        bool today = false;
        bool selected = false;
        QList<QRgb> dots;  // distinct event colours, at most three
    };
    const QList<Cell>& cells() const { return m_cells; }
    int rowCount() const { return int(m_cells.size()) / 7; }
    // "Today" or the selected day's long date.
    QString heading() const;

    // The compact event row's texts for an event on a day.
    struct RowTexts
    {
        QString first;   // "All day", the start time or "Until"
        QString second;  // the end time, or empty
        QString subtitle;
    };
    static RowTexts rowTexts(const CalendarEvent& event, const Timestamp& day);

    // The selected day's events, in the day's order.
    const QList<CalendarEvent>& dayEvents() const { return m_dayEvents; }
    // Rectangles in this widget's coordinates: "phone-month-" month "-" day,
    // "phone-month-day", or "event-" and an id (as scrolled now).
    std::optional<QRectF> elementRect(const QString& key) const;
    QScrollArea* listArea() const { return m_scroll; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void layOut();
    int cellAt(QPointF pos) const;
    double gridBottom() const;

    PhoneMonthInputs m_inputs;
    QList<Cell> m_cells;
    QList<CalendarEvent> m_dayEvents;
    QScrollArea* m_scroll = nullptr;
    phonemonth::DayList* m_list = nullptr;
    int m_pressed = -1;
};
