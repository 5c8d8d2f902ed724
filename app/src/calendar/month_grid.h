#pragma once

#include "models/calendar_models.h"
#include "platform/timestamp.h"

#include <QList>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

struct MonthGridInputs
{
    Timestamp firstDay;  // the Sunday on or before the 1st of the month
    int month = 1;       // the focused month; other days are outside days
    Timestamp today;
    std::function<QList<CalendarEvent>(Timestamp)> eventsOn = {};
    std::function<void(CalendarEvent)> onOpenEvent = {};
    std::function<void(Timestamp)> onOpenDay = {};
    std::optional<QString> selectedId = std::nullopt;
};

// Six weeks of day cells from a Sunday, each listing as many of its events
// as fit and a line counting the rest. A click on a chip opens its event, a
// click elsewhere in a cell opens that day.
class MonthGrid : public QWidget
{
    Q_OBJECT

public:
    explicit MonthGrid(MonthGridInputs inputs, QWidget* parent = nullptr);

    void setInputs(MonthGridInputs inputs);
    const MonthGridInputs& inputs() const { return m_inputs; }

    static constexpr int kHeaderHeight = 28;

    // One day cell as laid out at the current size.
    struct Cell
    {
        Timestamp date;
        QRectF rect;
        QString label;  // "Jan 1" on the 1st, else the day number
        bool inMonth = false;
        bool today = false;
        QList<CalendarEvent> events;  // all of the day's events
        int shown = 0;                // how many of them have chips
        QList<QRectF> chipRects;      // one per shown event
        QString more;                 // "+3 more", or empty
        QRectF moreRect;
    };
    const QList<Cell>& cells() const { return m_cells; }
    // How many chips a cell of this height holds (0 to 6).
    static int chipsThatFit(double cellHeight);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    struct Hit
    {
        int cell = -1;
        int chip = -1;
        bool operator==(const Hit&) const = default;
    };
    Hit hitAt(QPointF pos) const;
    void layOut();

    MonthGridInputs m_inputs;
    QList<Cell> m_cells;
    bool m_pressActive = false;
    Hit m_pressed;
};
