#pragma once

#include "calendar/calendar_painting.h"
#include "models/calendar_models.h"
#include "platform/timestamp.h"

#include <QList>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class Clock;
class ClockTimer;
class QScrollArea;
class QPainter;

// Where a timed event sits among the events it overlaps: its column and the
// number of columns of its cluster.
struct OverlapPlacement
{
    int column = 0;
    int columns = 1;
    CalendarEvent event;
};

// Side-by-side columns for overlapping timed events. Events shorter than
// 20 minutes count as 20 minutes; touching events do not overlap.
QList<OverlapPlacement> layOutOverlaps(const QList<CalendarEvent>& events);

// The one-line event chip of the all-day strip and the month grid.
class EventChip : public QWidget
{
    Q_OBJECT

public:
    EventChip(CalendarEvent event, std::function<void()> onTap, bool filled, bool selected, bool compact,
              QWidget* parent = nullptr);

    // The chip height at a text scale (1 is the normal size).
    static int heightFor(double textScale, bool compact);
    // Paints a chip into `rect`; the strip and the month grid paint their
    // chips this way instead of holding one widget per chip.
    static void paint(QPainter& painter, const QRectF& rect, const CalendarEvent& event, bool filled,
                      bool selected, bool compact, double textScale = 1);

    const CalendarEvent& event() const { return m_event; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    CalendarEvent m_event;
    std::function<void()> m_onTap;
    bool m_filled;
    bool m_selected;
    bool m_compact;
    bool m_pressed = false;
};

struct TimeGridInputs
{
    QList<Timestamp> days;  // local midnights, 1 to 7 consecutive days
    QList<CalendarEvent> events;
    Timestamp now;
    std::function<void(CalendarEvent)> onOpen = {};
    std::function<void(Timestamp)> onCreate = {};
    std::optional<QString> selectedId = std::nullopt;
    bool compact = false;
    bool showHeaders = false;
};

namespace timegrid {
class HourArea;
class DayHeaders;
class AllDayStrip;
}  // namespace timegrid

// Hour-by-hour view of one to seven days: day headers, all-day strip and a
// scrolling area of 24 hour rows with one column per day. A click on a block
// or chip opens its event; two clicks on the same empty half hour create one
// there.
class TimeGrid : public QWidget
{
    Q_OBJECT

public:
    TimeGrid(TimeGridInputs inputs, Clock& clock, QWidget* parent = nullptr);
    ~TimeGrid() override;

    // New inputs for the same grid: the scroll position stays, and a proposed
    // slot stays while its day is still shown.
    void setInputs(TimeGridInputs inputs);
    const TimeGridInputs& inputs() const { return m_inputs; }

    int hourHeight() const { return m_inputs.compact ? 44 : 52; }
    int gutter() const { return m_inputs.compact ? 46 : 58; }
    // The time the today marks and the now line are drawn for.
    Timestamp drawingTime() const { return m_drawingTime; }
    std::optional<Timestamp> pendingSlot() const { return m_pending; }
    int scrollOffset() const;
    void setScrollOffset(int offset);

    // One timed event's block, in the hour area's coordinates.
    struct Block
    {
        CalendarEvent event;
        int day = 0;
        int column = 0;
        int columns = 1;
        QRectF rect;
        bool tiny = false;
        bool roomy = false;
        QStringList titleLines;  // empty for a tiny block
        QString timeText;        // clockLabel(start) when tiny, else the time range
        bool showMeeting = false;
        int titleLineLimit = 1;
    };
    QList<Block> blocks() const;
    // The hour area: midnight is at y = 10, each hour hourHeight() lower.
    QWidget* hourArea() const;
    // Rectangles in this widget's coordinates of the element with a key:
    // "time-grid-scroll", "now-line", "new-event-slot" or "event-" and an id
    // (a block per day column, or an all-day chip per day).
    QList<QRectF> elementRects(const QString& key) const;
    // Height of the all-day strip (4 when there is no all-day event).
    int allDayStripHeight() const;
    bool hasHeaderRow() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    friend class timegrid::HourArea;
    friend class timegrid::AllDayStrip;
    friend class timegrid::DayHeaders;

    void setPending(std::optional<Timestamp> slot);
    void slotClicked(Timestamp slot);
    void openEvent(const CalendarEvent& event);
    int initialScroll() const;
    int restingOffset(int wanted, int maximum) const;
    void rangeChanged(int maximum);
    void revealSelected();
    void rebuild();

    Clock& m_clock;
    TimeGridInputs m_inputs;
    Timestamp m_drawingTime;
    std::optional<Timestamp> m_pending;
    bool m_listening = false;
    std::unique_ptr<ClockTimer> m_timer;
    timegrid::DayHeaders* m_headers = nullptr;
    timegrid::AllDayStrip* m_strip = nullptr;
    QWidget* m_divider = nullptr;
    QScrollArea* m_scroll = nullptr;
    timegrid::HourArea* m_hours = nullptr;
    QList<calpaint::DayBounds> m_bounds;  // one per shown day
    int m_initialScroll = 0;
    bool m_initialScrollApplied = false;
    bool m_revealPending = false;  // a selected event to bring into view once laid out
};
