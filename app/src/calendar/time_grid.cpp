/*
 * Draws a calendar of one or more day columns over 24 hour rows, and turns clicks into opening an
 * event or creating one in a half-hour slot. The grid holds the shared state (inputs, day bounds,
 * pending slot, drawing time), and its header, all-day and hour widgets read it through a back
 * pointer. New inputs refresh the day bounds first, then chips and blocks are laid out from them;
 * painting uses those stored rectangles. The hour area lays out its blocks while visible, so
 * scrolling to an hour or an event works from times, not from blocks.
 */
#include "calendar/time_grid.h"

#include "calendar/calendar_format.h"
#include "calendar/calendar_painting.h"
#include "platform/clock.h"
#include "theme/mail_colors.h"
#include "widgets/mail_glyphs.h"
#include "widgets/touch_scroll.h"

#include <QApplication>
#include <QHash>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>

using namespace calpaint;

// Greedy column packing. Events sorted by start take the first column that is free, and a cluster
// of events chained by overlap shares one column count. With A 9:00-11:00, B 9:30-10:00, C
// 10:00-10:30 and D 11:00-12:00, A gets column 0, B and C share column 1, all three with 2
// columns; D starts a new cluster and has the full width.
QList<OverlapPlacement> layOutOverlaps(const QList<CalendarEvent>& events)
{
    QList<CalendarEvent> sorted = events;
    std::stable_sort(sorted.begin(), sorted.end(), [](const CalendarEvent& a, const CalendarEvent& b) {
        if (a.start != b.start)
            return a.start < b.start;
        return a.end > b.end;  // the longer one goes left
    });

    QList<OverlapPlacement> result;
    result.reserve(sorted.size());
    // The pointers refer to elements of `sorted`, which must not change size or order until the
    // last cluster is closed.
    QList<std::pair<int, const CalendarEvent*>> cluster;
    QList<Timestamp> columnEnds;
    std::optional<Timestamp> clusterEnd;
    // The column count is known once the whole cluster has been seen, so results are held back
    // until here and then written with the same count.
    const auto close = [&] {
        const int columns = std::max<int>(1, int(columnEnds.size()));
        for (const auto& [column, event] : cluster)
            result.append({column, columns, *event});
        cluster.clear();
        columnEnds.clear();
        clusterEnd.reset();
    };
    // 20 minutes in microseconds. Short, empty or reversed events count as this long for packing,
    // since their blocks are drawn taller than their time: 9:00-9:10 occupies its column until
    // 9:20, so an event at 9:15 goes beside it. The event in the result keeps its real end.
    constexpr qint64 kShortest = 20LL * 60 * 1000000;
    for (const CalendarEvent& event : sorted) {
        const Timestamp s = event.start;
        Timestamp e = event.end;
        if (s.microsTo(e) < kShortest)
            e = s.addMicros(kShortest);
        // Must run before a column is looked for: an event that starts when everything before it
        // has ended belongs to a new cluster with fresh columns.
        if (clusterEnd && !s.isBefore(*clusterEnd))
            close();
        int column = -1;
        for (int i = 0; i < columnEnds.size(); ++i) {
            // "Not before" lets an event that starts exactly when another ends reuse its column.
            if (!s.isBefore(columnEnds[i])) {
                column = i;
                columnEnds[i] = e;
                break;
            }
        }
        if (column < 0) {
            column = int(columnEnds.size());
            columnEnds.append(e);
        }
        cluster.append({column, &event});
        // The cluster lasts until its latest end, not that of the event added last: a long first
        // event keeps it open over several short ones.
        if (!clusterEnd || clusterEnd->isBefore(e))
            clusterEnd = e;
    }
    // The loop closes a cluster when a later one begins, so the last one is written here. With no
    // events this adds nothing.
    close();
    return result;
}

// ---------------------------------------------------------------- EventChip

EventChip::EventChip(CalendarEvent event, std::function<void()> onTap, bool filled, bool selected, bool compact,
                     QWidget* parent)
    : QWidget(parent), m_event(std::move(event)), m_onTap(std::move(onTap)), m_filled(filled),
      m_selected(selected), m_compact(compact)
{
    setObjectName(QStringLiteral("event-") + m_event.id);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Line height of 1.4 times the font size plus 5 px, rounded up to whole pixels: at scale 1 that is
// 12 x 1.4 + 5 = 21.8, so 22, and 20.4, so 21, when compact.
int EventChip::heightFor(double textScale, bool compact)
{
    const double size = (compact ? 11 : 12) * textScale;
    // Rounded before the ceiling so 11 x 1.4 does not become 15.400001.
    return int(std::ceil(std::round((size * 1.4 + 5) * 1000) / 1000));
}

QSize EventChip::sizeHint() const
{
    // The fixed vertical policy makes this height binding, while the width of 120 is just a
    // starting point for a widget that expands.
    return {120, heightFor(1, m_compact)};
}

// Static so that the all-day strip can draw many chips without a widget for each. A filled chip
// shows its title on a tinted box; an unfilled one shows a dot, the start time and then the title.
// An unanswered invitation gets a paler box with an outline, or a hollow dot.
void EventChip::paint(QPainter& painter, const QRectF& rect, const CalendarEvent& event, bool filled,
                      bool selected, bool compact, double textScale)
{
    const bool invited = needsAnswer(event);
    const QColor colour = QColor::fromRgba(event.color);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards, so that a 1 px pen centred on this edge stays inside the rectangle.
    const QRectF box = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    if (filled) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(overSurface(colour, invited ? 0.10 : 0.30));
        painter.drawRoundedRect(box, 5, 5);
    }
    if (selected) {
        // Thicker than an unanswered invitation's outline, and in the accent colour.
        constexpr double w = 2;
        // The pen is centred on its path, so moving the path in by half the pen width keeps the
        // whole outline within the chip.
        painter.setPen(QPen(MailColors::lavender(), w));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(rect.adjusted(w / 2, w / 2, -w / 2, -w / 2), 5, 5);
    } else if (filled && invited) {
        painter.setPen(QPen(colour, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box, 5, 5);
    }
    const double size = (compact ? 11 : 12) * textScale;
    // Fonts of the usual sizes are made once.
    static const QFont normalFont = pixelFont(12, 500);
    static const QFont compactFont = pixelFont(11, 500);
    // Scales other than 1 build a font at each call, as the two static fonts fit the unscaled
    // sizes alone.
    const QFont font = textScale == 1 ? (compact ? compactFont : normalFont) : pixelFont(size, 500);
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    double x = rect.left() + 6;
    const double right = rect.right() - 6;
    const double midY = rect.center().y();
    if (!filled) {
        // The pen adds 0.7 px on every side of the 5.6 px circle, which makes the dot 7 px across;
        // the 7 + 5 added to x below is that width and a gap.
        const QRectF dot(x + 0.7, midY - 3.5 + 0.7, 5.6, 5.6);
        painter.setPen(QPen(colour, 1.4));
        painter.setBrush(invited ? QBrush(Qt::NoBrush) : QBrush(colour));
        painter.drawEllipse(dot);
        x += 7 + 5;
        const QString time = metrics.elidedText(clockLabel(event.start), Qt::ElideRight, std::max(0.0, right - x));
        painter.setPen(MailColors::textMuted());
        drawLine(painter, metrics, x, rect.top(), rect.height(), time);
        x += metrics.horizontalAdvance(time) + 4;
    }
    // In a narrow chip the time may use up the width; the title is then left out rather than
    // elided to a negative width.
    if (x < right) {
        painter.setPen(MailColors::text());
        drawLine(painter, metrics, x, rect.top(), rect.height(),
                 metrics.elidedText(event.title, Qt::ElideRight, right - x));
    }
    painter.restore();
}

void EventChip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, QRectF(rect()), m_event, m_filled, m_selected, m_compact);
}

void EventChip::mousePressEvent(QMouseEvent* event)
{
    // Remembers whether the left button went down here, so that a release counts as a click only
    // after its own press.
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void EventChip::mouseReleaseEvent(QMouseEvent* event)
{
    // Acts on release, and only inside the chip, so a press can be called off by dragging away
    // before letting go.
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    if (click && m_onTap) {
        // Runs a copy, since the callback may delete this chip and m_onTap with it. For the same
        // reason no member is touched after the call.
        const auto tap = m_onTap;
        tap();
    }
}

// ---------------------------------------------------------------- grid parts

namespace timegrid {

namespace {

constexpr int kPad = 10;  // space above and below the 24 hours
// An hour resting at the top of the view sits this far (plus the pad)
// below the offset, so its label, drawn 7 px above its line, shows whole.
constexpr int kLabelRoom = 18;

// Width kept free at the right of a day column. Blocks end before it, so even an hour full of
// events leaves a place where a click reaches the empty slot.
int columnStrip(bool compact)
{
    return compact ? 14 : 16;
}

}  // namespace

// The line under the all-day strip, in the palette's colour at each paint.
class Divider final : public QWidget
{
public:
    explicit Divider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter(this).fillRect(rect(), MailColors::line());
    }
};

// Weekday and day of the month over each column.
class DayHeaders final : public QWidget
{
public:
    explicit DayHeaders(TimeGrid* grid) : QWidget(grid), m_grid(grid)
    {
        setFixedHeight(rowHeight());
    }

    // Weekday line, 4 px gap, 34 px circle and 6 px below. paintEvent places its parts by the same
    // numbers, so both have to change together.
    static int rowHeight()
    {
        return int(std::ceil(QFontMetricsF(weekdayFont()).height())) + 4 + 34 + 6;
    }

    // Shared by the height calculation and the painting; a different font in one of them would
    // make the weekday and the circle disagree.
    static QFont weekdayFont()
    {
        QFont f = pixelFont(11, 600);
        f.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
        f.setCapitalization(QFont::AllUppercase);
        return f;
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const auto& in = m_grid->m_inputs;
        const int n = int(in.days.size());
        if (n == 0)
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double g = m_grid->gutter();
        // The same division as HourArea::columnWidth, which keeps the headers over their columns
        // as long as both widgets have the same width.
        const double c = (width() - g) / n;
        const QFont weekday = weekdayFont();
        const QFont number = pixelFont(18, 600);
        const double textH = std::ceil(QFontMetricsF(weekday).height());
        for (int d = 0; d < n; ++d) {
            const Timestamp day = in.days[d].toLocal();
            // Compared with the drawing time, which the grid's timer moves on, so the highlight
            // changes day after midnight without new inputs.
            const bool today = sameDay(day, m_grid->m_drawingTime);
            const QRectF cell(g + d * c, 0, c, height() - 6);
            p.setFont(weekday);
            p.setPen(today ? MailColors::lavender() : MailColors::textFaint());
            p.drawText(QRectF(cell.left(), 0, c, textH), Qt::AlignHCenter | Qt::AlignVCenter,
                       shortWeekday(day.weekday()));
            const QRectF circle(cell.center().x() - 17, textH + 4, 34, 34);
            if (today) {
                p.setPen(Qt::NoPen);
                p.setBrush(MailColors::lavender());
                p.drawEllipse(circle);
            }
            p.setFont(number);
            p.setPen(today ? MailColors::onAccent() : MailColors::text());
            p.drawText(circle, Qt::AlignCenter, QString::number(day.day()));
        }
    }

private:
    TimeGrid* m_grid;
};

// The all-day events of each day as filled chips.
class AllDayStrip final : public QWidget
{
public:
    explicit AllDayStrip(TimeGrid* grid) : QWidget(grid), m_grid(grid)
    {
        // Without tracking, move events arrive only while a button is held, and the hand cursor
        // would not show on hover.
        setMouseTracking(true);
    }

    struct Chip
    {
        CalendarEvent event;
        int day;
        QRectF rect;
    };

    // Stacks the chips day by day and sets the strip's height to fit the fullest day. An event
    // over several days gets a chip in each of them, each stacked for its own day, so its row can
    // differ. Two chips of 22 px take y from 2 to 27 to 52, and the strip becomes 58 px high.
    void rebuild()
    {
        m_chips.clear();
        const auto& in = m_grid->m_inputs;
        const bool any = std::any_of(in.events.begin(), in.events.end(),
                                     [](const CalendarEvent& e) { return e.allDay; });
        // With no all-day events the strip shrinks to a 4 px gap above the divider.
        if (!any) {
            setFixedHeight(4);
            update();
            return;
        }
        const int n = int(in.days.size());
        const double g = m_grid->gutter();
        const double c = n > 0 ? (width() - g) / n : 0;
        // Chips keep the column's free strip at the right, as the blocks
        // below them do, so none runs into the grid's right edge.
        const double chipWidth = std::max(0.0, c - columnStrip(in.compact) - 4);
        const int h = EventChip::heightFor(1, in.compact);
        int tallest = 0;
        const QList<DayBounds>& bounds = m_grid->m_bounds;
        for (int d = 0; d < n; ++d) {
            int y = 2;
            for (const CalendarEvent& e : in.events) {
                if (!e.allDay || !bounds[d].holds(e))
                    continue;
                m_chips.append({e, d, QRectF(g + d * c + 2, y, chipWidth, h)});
                y += h + 3;
            }
            tallest = std::max(tallest, y);
        }
        setFixedHeight(std::max(tallest, 2) + 6);
        update();
    }

    const QList<Chip>& chips() const { return m_chips; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        // rebuild sets the height and so causes another resize; reacting to the width alone keeps
        // that from laying out again.
        if (event->size().width() != event->oldSize().width())
            rebuild();
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const auto& in = m_grid->m_inputs;
        for (const Chip& chip : m_chips)
            EventChip::paint(p, chip.rect, chip.event, true, in.selectedId && *in.selectedId == chip.event.id,
                             in.compact);
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        // Index of the chip under the press, or -1 beside the chips; the release has to land on
        // the same one.
        m_pressed = chipAt(event->position());
        event->accept();
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        const int hit = chipAt(event->position());
        const int pressed = m_pressed;
        m_pressed = -1;
        if (hit < 0 || hit != pressed || event->button() != Qt::LeftButton)
            return;
        // Callback and event are copied to locals because the call can bring new inputs, which
        // replace both the stored callback and m_chips while it is still running.
        const auto open = m_grid->m_inputs.onOpen;
        const CalendarEvent chosen = m_chips[hit].event;
        if (open)
            open(chosen);  // may delete the grid
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        setCursor(chipAt(event->position()) >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }

private:
    int chipAt(QPointF pos) const
    {
        for (int i = 0; i < m_chips.size(); ++i)
            if (m_chips[i].rect.contains(pos))
                return i;
        return -1;
    }

    TimeGrid* m_grid;
    QList<Chip> m_chips;
    int m_pressed = -1;
};

// The 24 hour rows with one column per day.
class HourArea final : public QWidget
{
public:
    // Made without a parent, since QScrollArea::setWidget takes the widget over and puts it in its
    // viewport.
    explicit HourArea(TimeGrid* grid) : QWidget(nullptr), m_grid(grid)
    {
        setMouseTracking(true);
    }

    // Sets the height, then turns the events into positioned blocks: sort them into days, pack
    // each day into columns, convert times to pixels and wrap the text. It runs again when the
    // inputs or the width change, and on showing if it was put off.
    void rebuild()
    {
        const auto& in = m_grid->m_inputs;
        // Set before the early returns, because the scroll range depends on it even while the area
        // is hidden. With a 48 px hour this is 24 x 48 + 20 = 1172 px.
        setFixedHeight(24 * m_grid->hourHeight() + 2 * kPad);
        m_blocks.clear();
        // A hidden area has no final width yet: it lays out when shown.
        m_stale = !isVisible();
        if (m_stale)
            return;
        const int n = int(in.days.size());
        if (n == 0 || width() <= 0) {
            update();
            return;
        }
        const QList<DayBounds>& bounds = m_grid->m_bounds;
        const double hH = m_grid->hourHeight();
        const double c = columnWidth();
        const double usable = std::max(0.0, c - columnStrip(in.compact));
        const double smallest = in.compact ? 20 : 22;
        // Local wall-clock parts of every timed event, read once: each
        // conversion to local time looks up the zone.
        // Keyed by the start and end instants: equal times have equal parts.
        QHash<std::pair<qint64, qint64>, LocalSpan> spans;
        // One list per shown day. An event that crosses midnight is added to every day that holds
        // it and so gets a block in each.
        QList<QList<CalendarEvent>> perDay(n);
        for (const CalendarEvent& e : in.events) {
            if (e.allDay)
                continue;
            bool taken = false;
            for (int d = 0; d < n; ++d) {
                if (!bounds[d].holds(e))
                    continue;
                // The times are converted at the first day that holds the event; events outside
                // the shown days cost no conversion.
                if (!taken) {
                    spans.insert({e.start.microsSinceEpoch(), e.end.microsSinceEpoch()}, LocalSpan::of(e));
                    taken = true;
                }
                perDay[d].append(e);
            }
        }
        for (int d = 0; d < n; ++d) {
            const double x0 = m_grid->gutter() + d * c;
            for (const OverlapPlacement& place : layOutOverlaps(perDay[d])) {
                const LocalSpan span =
                    spans.value({place.event.start.microsSinceEpoch(), place.event.end.microsSinceEpoch()});
                // Minutes from the day's midnight become pixels: with a 48 px hour, 9:30 is 570 /
                // 60 x 48 = 456.
                const double top = bounds[d].minutes(place.event.start, span.startDate, span.startMinute) / 60.0 * hH;
                const double bottom = bounds[d].minutes(place.event.end, span.endDate, span.endMinute) / 60.0 * hH;
                TimeGrid::Block b;
                b.event = place.event;
                b.day = d;
                b.column = place.column;
                b.columns = place.columns;
                // Overlapping events divide the usable width evenly, 2 px in from each side. A 200
                // px column has 184 usable, so two events sit at x0 + 2 and x0 + 94, each 88 wide.
                // The minimum height keeps short events readable, and spanOf repeats the vertical
                // part of this formula.
                b.rect = QRectF(x0 + place.column * usable / place.columns + 2, kPad + top + 1,
                                usable / place.columns - 4, std::max(smallest, bottom - top - 2));
                // Needs the finished rectangle, as the number of title lines follows from its
                // height and width.
                layOutText(b);
                m_blocks.append(b);
            }
        }
        update();
    }

    // Position below midnight of `day` in pixels: minutes on the local wall
    // clock, so a 9:00 meeting sits at 9:00 also on a daylight-saving day.
    double offset(const Timestamp& t, int day) const
    {
        const QDateTime local = t.toLocal().toQDateTime();
        const QTime time = local.time();
        return m_grid->m_bounds[day].minutes(t, local.date(), time.hour() * 60 + time.minute()) / 60.0 *
               m_grid->hourHeight();
    }

    // Zero when no days are shown; hitAt relies on that to reject the position before it divides
    // by the width.
    double columnWidth() const
    {
        const int n = int(m_grid->m_inputs.days.size());
        return n > 0 ? (width() - m_grid->gutter()) / double(n) : 0;
    }

    // Rectangle of the pending half hour, or nothing when no slot is pending or its day is not
    // shown. Worked out anew at each call, so painting, hit tests and the grid's event filter
    // agree on where it is.
    std::optional<QRectF> slotRect() const
    {
        const auto& in = m_grid->m_inputs;
        if (!m_grid->m_pending)
            return std::nullopt;
        for (int d = 0; d < in.days.size(); ++d) {
            if (m_grid->m_bounds[d].date != m_grid->m_pending->toLocal().date())
                continue;
            const double x0 = m_grid->gutter() + d * columnWidth();
            return QRectF(x0 + 2, kPad + offset(*m_grid->m_pending, d) + 1, columnWidth() - 4,
                          m_grid->hourHeight() / 2.0 - 2);
        }
        return std::nullopt;
    }

    // Box of the now line, or nothing when today is not shown. It is 9 px high and centred on the
    // current time; its first 9 px hold the dot, which starts 4 px left of the column, and the
    // line fills the rest.
    std::optional<QRectF> nowLineRect() const
    {
        const auto& in = m_grid->m_inputs;
        for (int d = 0; d < in.days.size(); ++d) {
            if (m_grid->m_bounds[d].date != m_grid->m_drawingTime.toLocal().date())
                continue;
            const double x0 = m_grid->gutter() + d * columnWidth();
            const double y = kPad + offset(m_grid->m_drawingTime, d);
            return QRectF(x0 - 4, y - 4.5, columnWidth() + 4, 9);
        }
        return std::nullopt;
    }

    const QList<TimeGrid::Block>& blocks() const { return m_blocks; }

    // Top and bottom of the first block of event `id`, and the hour it
    // starts in on that day. Needs no width, so it works before the area is laid out.
    struct Span
    {
        double top = 0;
        double bottom = 0;
        int hour = 0;
    };
    std::optional<Span> spanOf(const QString& id) const
    {
        const auto& in = m_grid->m_inputs;
        // The minimum height, the pad and the 1 and 2 px insets must stay equal to those in
        // rebuild, or revealing an event would aim beside its block.
        const double smallest = in.compact ? 20 : 22;
        for (const CalendarEvent& e : in.events) {
            if (e.allDay || e.id != id)
                continue;
            for (int d = 0; d < in.days.size(); ++d) {
                if (!m_grid->m_bounds[d].holds(e))
                    continue;
                const double top = offset(e.start, d);
                const double bottom = offset(e.end, d);
                // The hour comes from the position in this day's column, before pad and inset are
                // added, so 9:30 gives 9.
                return Span{kPad + top + 1, kPad + top + 1 + std::max(smallest, bottom - top - 2),
                            int(top / m_grid->hourHeight())};
            }
        }
        return std::nullopt;
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        // A change of height leaves the blocks as they are, and rebuild itself causes one through
        // setFixedHeight.
        if (event->size().width() != event->oldSize().width())
            rebuild();
    }

    void showEvent(QShowEvent* event) override
    {
        QWidget::showEvent(event);
        // Catches up on the layout that rebuild put off while the area was hidden.
        if (m_stale)
            rebuild();
    }

    // Paints from back to front: grid lines and labels, event blocks, the pending slot, and the
    // now line over everything. hitAt searches in the reverse order so that a click gets what is
    // seen on top.
    void paintEvent(QPaintEvent* event) override
    {
        const auto& in = m_grid->m_inputs;
        QPainter p(this);
        const double hH = m_grid->hourHeight();
        const double g = m_grid->gutter();
        QColor line = MailColors::line();
        line.setAlphaF(line.alphaF() * 0.6f);
        for (int i = 0; i < 24; ++i)
            p.fillRect(QRectF(g, kPad + i * hH, width() - g, 1), line);
        const QFont labelFont = pixelFont(in.compact ? 10 : 11, 400);
        p.setFont(labelFont);
        p.setPen(MailColors::textFaint());
        const double labelH = std::ceil(QFontMetricsF(labelFont).height());
        // Starts at 1, so midnight has no label. The text box ends 8 px before the gutter does,
        // and is never narrower than zero.
        for (int i = 1; i < 24; ++i)
            p.drawText(QRectF(0, kPad + i * hH - 7, std::max(0, int(g) - 8), labelH),
                       Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine, hourLabel(i));
        const double c = columnWidth();
        for (int d = 1; d < in.days.size(); ++d)
            p.fillRect(QRectF(g + d * c, kPad, 1, 24 * hH), line);

        const QRectF exposed = event->rect();
        p.setRenderHint(QPainter::Antialiasing);
        for (TimeGrid::Block& b : m_blocks) {
            // Blocks outside the exposed area are skipped, which spares both their painting and
            // the making of their time text.
            if (!b.rect.intersects(exposed))
                continue;
            // The time text is made when the block first shows.
            if (b.timeText.isEmpty())
                b.timeText = b.tiny ? clockLabel(b.event.start) : timeRange(b.event.start, b.event.end);
            paintBlock(p, b, in.compact, in.selectedId && *in.selectedId == b.event.id);
        }

        if (const auto slot = slotRect())
            paintSlot(p, *slot, *m_grid->m_pending);
        if (const auto now = nowLineRect()) {
            p.setPen(Qt::NoPen);
            p.setBrush(MailColors::danger());
            p.drawEllipse(QRectF(now->left(), now->top(), 9, 9));
            p.fillRect(QRectF(now->left() + 9, now->center().y() - 1, now->width() - 9, 2), MailColors::danger());
        }
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        m_pressActive = true;
        // The release compares its own hit with this one, so what counts is the thing pressed, not
        // just that a press took place.
        m_pressed = hitAt(event->position());
        event->accept();
    }

    // Makes the second half of a double click an ordinary press. On an empty slot the first click
    // then marks it and the second one creates the event. If the press did arrive, m_pressActive
    // is already set and nothing is done twice.
    void mouseDoubleClickEvent(QMouseEvent* event) override
    {
        // Some platforms send the second press only as a double click.
        if (!m_pressActive)
            mousePressEvent(event);
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (!m_pressActive || event->button() != Qt::LeftButton)
            return;
        m_pressActive = false;
        const Hit hit = hitAt(event->position());
        // Press and release must meet the same block or the same half hour; dragging from 9:00 to
        // 9:30 does nothing.
        if (hit.kind == Hit::none || hit.kind != m_pressed.kind || hit.block != m_pressed.block ||
            hit.slot != m_pressed.slot)
            return;
        switch (hit.kind) {
        case Hit::onBlock:
            m_grid->openEvent(m_blocks[hit.block].event);  // may delete the grid
            return;
        // Both kinds go the same way, because slotClicked tells a first click from a second by
        // comparing the slot with the pending one.
        case Hit::pendingSlot:
        case Hit::empty:
            m_grid->slotClicked(hit.slot);  // may delete the grid
            return;
        case Hit::none:
            return;
        }
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        const Hit hit = hitAt(event->position());
        // Empty slots keep the arrow; the hand appears over something that is already there to be
        // clicked.
        const bool hand = hit.kind == Hit::onBlock || hit.kind == Hit::pendingSlot;
        setCursor(hand ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }

private:
    // What lies under a position. `block` is an index into m_blocks and counts for onBlock alone;
    // `slot` is set for pendingSlot and empty and stays default otherwise, so two hits can be
    // compared field by field.
    struct Hit
    {
        enum Kind { none, onBlock, pendingSlot, empty } kind = none;
        int block = -1;
        Timestamp slot;
    };

    // Looks for the pending slot first, then for blocks from the last painted to the first, then
    // for an empty half hour. Positions in the gutter, in the pads or beyond the columns give
    // `none`.
    Hit hitAt(QPointF pos) const
    {
        const auto& in = m_grid->m_inputs;
        if (const auto slot = slotRect(); slot && slot->contains(pos))
            return {Hit::pendingSlot, -1, *m_grid->m_pending};
        for (qsizetype i = m_blocks.size() - 1; i >= 0; --i)
            if (m_blocks[i].rect.contains(pos))
                return {Hit::onBlock, int(i), {}};
        const double g = m_grid->gutter();
        const double y = pos.y() - kPad;
        const double hH = m_grid->hourHeight();
        const double c = columnWidth();
        if (pos.x() < g || pos.x() >= width() || y < 0 || y >= 24 * hH || c <= 0)
            return {};
        // The clamp keeps a rounding error at the right edge from giving a day past the last one.
        const int d = std::clamp(int((pos.x() - g) / c), 0, int(in.days.size()) - 1);
        // Integer division rounds down to the half hour: with a 48 px hour, y = 500 is minute 625,
        // then 600, so the slot is 10:00.
        const int m = int(std::floor(y / hH * 60)) / 30 * 30;
        const QDate date = in.days[d].toLocal().date();
        return {Hit::empty, -1,
                Timestamp::local(date.year(), date.month(), date.day(), m / 60, m % 60)};
    }

    void layOutText(TimeGrid::Block& b) const;
    static void paintBlock(QPainter& p, const TimeGrid::Block& b, bool compact, bool selected);
    static void paintSlot(QPainter& p, const QRectF& rect, const Timestamp& slot);

    TimeGrid* m_grid;
    QList<TimeGrid::Block> m_blocks;
    // True while the blocks do not match the inputs because the area was hidden; starts true since
    // nothing has been laid out.
    bool m_stale = true;
    bool m_pressActive = false;
    Hit m_pressed;
};

namespace {

// Fonts, metrics and line heights for the text of a block. Layout and painting take them from the
// same object, so lines counted to fit really do fit. The normal style has a title line of 12.5 x
// 1.2 = 15 px and a time line of 13.8 px.
struct BlockStyle
{
    BlockStyle(double titleSize, double timeSize)
        : title(pixelFont(titleSize, 600)), time(pixelFont(timeSize, 400)), titleMetrics(title),
          timeMetrics(time), lt(titleSize * 1.2), lm(timeSize * 1.2)
    {
    }
    // The fonts have to be declared before the metrics: members are initialised in this order, and
    // the metrics are made from the fonts.
    QFont title;
    QFont time;
    QFontMetricsF titleMetrics;
    QFontMetricsF timeMetrics;
    double lt;  // title line height
    double lm;  // time line height
};

const BlockStyle& blockStyle(bool compact)
{
    // Local statics are built at the first call and then kept, so no block pays for making fonts
    // and metrics.
    static const BlockStyle normal(12.5, 11.5);
    static const BlockStyle small(11.5, 10.5);
    return compact ? small : normal;
}

// Has to stay below kRadius, because stripePath ends the stripe's top and bottom on the corner
// arcs.
constexpr double kStripe = 3.5;
constexpr double kRadius = 6;
constexpr double kSelectedBlockOutline = 2.5;

// The left edge of a block's rounded rectangle, kStripe wide, built directly
// (a clip path per block costs more than the rest of the block).
QPainterPath stripePath(const QRectF& r)
{
    // Where the stripe's right edge crosses the corner circle. For a 3.5 px stripe and a 6 px
    // radius the angle is about 114.6 degrees, the sweep to the leftmost point about 65.4, and the
    // crossing lies about 0.55 px below the top. The lower corner mirrors this, and closing the
    // path draws the right edge.
    const double angle = std::acos((kStripe - kRadius) / kRadius) * 180 / M_PI;  // on the upper left arc
    const double sweep = 180 - angle;
    const double lift = kRadius - std::sqrt(kRadius * kRadius - (kRadius - kStripe) * (kRadius - kStripe));
    QPainterPath path;
    path.moveTo(r.left() + kStripe, r.top() + lift);
    path.arcTo(QRectF(r.left(), r.top(), 2 * kRadius, 2 * kRadius), angle, sweep);
    path.lineTo(r.left(), r.bottom() - kRadius);
    path.arcTo(QRectF(r.left(), r.bottom() - 2 * kRadius, 2 * kRadius, 2 * kRadius), 180, sweep);
    path.closeSubpath();
    return path;
}

}  // namespace

// Chooses how much text the block can hold before it is painted. Below 36 px the title and time
// share one row; from 64 px a block that is not compact also has room for a meeting line.
void HourArea::layOutText(TimeGrid::Block& b) const
{
    const bool compact = m_grid->m_inputs.compact;
    const BlockStyle& style = blockStyle(compact);
    const double height = b.rect.height();
    const double textWidth = b.rect.width() - kStripe;
    b.tiny = height < 36;
    b.roomy = height >= 64 && !compact;
    if (b.tiny)
        return;
    b.showMeeting = b.roomy && b.event.meeting.has_value();
    int lines = 1;
    if (textWidth >= 60) {
        // Space for the meeting line and the 2 px above it. It is kept in every roomy block, also
        // in one without a meeting.
        const double reserve = b.roomy ? style.lm + 2 : 0;
        // The 5 is the 4 px above the title and the 1 px below it in paintBlock. A normal block 94
        // px high leaves 94 - 5 - 13.8 - 15.8 = 59.4 px, which is 3 title lines of 15 px; one of
        // 46 px leaves 27.2, so 1 line.
        lines = std::clamp(int(std::floor((height - 5 - style.lm - reserve) / style.lt)), 1, 4);
    }
    b.titleLineLimit = lines;
    // The 6 and 4 are the side margins paintBlock uses; wrapping to another width would let lines
    // run out of the block.
    b.titleLines = wrapLines(b.event.title, style.title, textWidth - 6 - 4, lines);
}

// Draws a block from what layOutText and paintEvent stored in it. The fill shows the answer: plain
// surface with an outline when none was given, a light tint for tentative, a stronger one
// otherwise. The opacity for a pending event is set first and so covers all parts.
void HourArea::paintBlock(QPainter& p, const TimeGrid::Block& b, bool compact, bool selected)
{
    const BlockStyle& style = blockStyle(compact);
    const CalendarEvent& e = b.event;
    const QColor colour = QColor::fromRgba(e.color);
    const auto status = e.myStatus();
    const bool invited = status == RsvpStatus::needsAction;
    p.save();
    if (e.pending)
        p.setOpacity(0.6);
    QPainterPath shape;
    shape.addRoundedRect(b.rect, kRadius, kRadius);
    p.setPen(Qt::NoPen);
    p.setBrush(invited ? MailColors::surface()
                       : overSurface(colour, status == RsvpStatus::tentative ? 0.14 : 0.26));
    p.drawPath(shape);
    p.setBrush(colour);
    p.drawPath(stripePath(b.rect));
    if (selected || invited) {
        // An unanswered invitation already has a thin outline in its own
        // colour: the selection is a thicker one in the accent colour.
        const double w = selected ? kSelectedBlockOutline : 1.2;
        p.setPen(QPen(selected ? MailColors::lavender() : colour, w));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(b.rect.adjusted(w / 2, w / 2, -w / 2, -w / 2), 6, 6);
    }

    // Lines are cut to the width and counted to the height beforehand, so
    // no clip is needed.
    const double left = b.rect.left() + kStripe + 6;
    const double width = std::max(0.0, b.rect.right() - 4 - left);
    if (b.tiny) {
        const double top = b.rect.top() + 2;
        // The two blanks are measured as part of the title and make the gap before the time.
        const QString lead = e.title + QStringLiteral("  ");
        const double leadWidth = style.titleMetrics.horizontalAdvance(lead);
        p.setPen(MailColors::text());
        p.setFont(style.title);
        // The time appears only if the whole title fits, and is cut to the width left over;
        // otherwise the title alone is elided.
        if (leadWidth <= width) {
            drawLine(p, style.titleMetrics, left, top, style.lt, lead);
            p.setFont(style.time);
            p.setPen(MailColors::textMuted());
            drawLine(p, style.timeMetrics, left + leadWidth, top, style.lt,
                     elideLine(style.timeMetrics, style.time, b.timeText, width - leadWidth));
        } else {
            drawLine(p, style.titleMetrics, left, top, style.lt,
                     style.titleMetrics.elidedText(lead, Qt::ElideRight, width));
        }
        // This early return needs its own restore to match the save above, or the opacity would
        // carry over to the next block.
        p.restore();
        return;
    }
    double y = b.rect.top() + 4;
    p.setFont(style.title);
    p.setPen(MailColors::text());
    for (const QString& line : b.titleLines) {
        drawLine(p, style.titleMetrics, left, y, style.lt, line);
        y += style.lt;
    }
    y += 1;
    p.setFont(style.time);
    p.setPen(MailColors::textMuted());
    drawLine(p, style.timeMetrics, left, y, style.lm, elideLine(style.timeMetrics, style.time, b.timeText, width));
    y += style.lm;
    // layOutText sets showMeeting only for an event that has a meeting, which is what allows
    // `e.meeting` to be dereferenced below.
    if (b.showMeeting) {
        y += 2;
        p.save();
        // Centres the 13 px icon in the line: (13.8 - 13) / 2 = 0.4 px down.
        p.translate(left, y + (style.lm - 13) / 2);
        paintVideoCamera(p, 13, MailColors::textMuted());
        p.restore();
        const double textLeft = left + 13 + 3;
        drawLine(p, style.timeMetrics, textLeft, y, style.lm,
                 style.timeMetrics.elidedText(e.meeting->provider, Qt::ElideRight,
                                              std::max(0.0, b.rect.right() - 4 - textLeft)));
    }
    p.restore();
}

void HourArea::paintSlot(QPainter& p, const QRectF& rect, const Timestamp& slot)
{
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(MailColors::lavender());
    p.drawRoundedRect(rect, 6, 6);
    // The icon is 15 px high whatever the slot's height, so it is clipped where hours are short.
    // The outer restore lifts the clip again.
    p.setClipRect(rect);
    const double iconTop = rect.top() + (rect.height() - 15) / 2;
    p.save();
    p.translate(rect.left() + 6, iconTop);
    glyphs::plus(p, 15, MailColors::onAccent());
    p.restore();
    const QFont font = pixelFont(12.5, 600);
    const double left = rect.left() + 6 + 15 + 4;
    const double width = std::max(0.0, rect.right() - 6 - left);
    p.setFont(font);
    p.setPen(MailColors::onAccent());
    p.drawText(QRectF(left, rect.top(), width, rect.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               QFontMetricsF(font).elidedText(clockLabel(slot), Qt::ElideRight, width));
    p.restore();
}

}  // namespace timegrid

// ---------------------------------------------------------------- TimeGrid

using timegrid::AllDayStrip;
using timegrid::DayHeaders;
using timegrid::HourArea;

// m_drawingTime is read from m_inputs, not from the parameter, which has been moved from by then;
// this needs m_inputs to be declared first. The opening scroll position is worked out here but
// applied in rangeChanged, because the scroll bar has no range before the layout has run.
TimeGrid::TimeGrid(TimeGridInputs inputs, Clock& clock, QWidget* parent)
    : QWidget(parent), m_clock(clock), m_inputs(std::move(inputs)), m_drawingTime(m_inputs.now)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_headers = new DayHeaders(this);
    m_strip = new AllDayStrip(this);
    m_divider = new timegrid::Divider(this);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("time-grid-scroll"));
    TouchScroll::attach(m_scroll, clock);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The columns line up with the headers above, so no bar takes width.
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_hours = new HourArea(this);
    m_scroll->setWidget(m_hours);
    column->addWidget(m_headers);
    column->addWidget(m_strip);
    column->addWidget(m_divider);
    column->addWidget(m_scroll, 1);

    // Filled here ahead of rebuild because initialScroll reads the shown dates from the bounds.
    for (const Timestamp& day : m_inputs.days)
        m_bounds.append(DayBounds::of(day));
    m_initialScroll = initialScroll();
    // A selection present from the start is brought into view once the opening position has been
    // set.
    m_revealPending = m_inputs.selectedId.has_value();
    connect(m_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this,
            [this](int, int max) { rangeChanged(max); });
    m_timer = m_clock.startTimer(
        std::chrono::seconds(60),
        [this] {
            // Time passing moves the now line and today's highlight but no event, so repainting is
            // enough.
            m_drawingTime = m_clock.now();
            m_headers->update();
            m_hours->update();
        },
        true);
    rebuild();
}

TimeGrid::~TimeGrid()
{
    // Set exactly while a slot is pending, so a grid deleted at that moment takes its filter off
    // the application.
    if (m_listening)
        qApp->removeEventFilter(this);
}

// Replaces what is shown but keeps the scroll position, unless a different event is now selected.
// Passing the same selection again does not scroll, so a refresh leaves the view where the user
// put it.
void TimeGrid::setInputs(TimeGridInputs inputs)
{
    // Has to be compared before the move overwrites the old inputs.
    const bool newSelection = inputs.selectedId && inputs.selectedId != m_inputs.selectedId;
    m_inputs = std::move(inputs);
    m_drawingTime = m_inputs.now;
    // A pending slot survives new inputs while its day is still shown; otherwise it would stay
    // pending out of sight and keep the application filter installed.
    if (m_pending) {
        const bool shown = std::any_of(m_inputs.days.begin(), m_inputs.days.end(),
                                       [&](const Timestamp& d) { return calpaint::sameDay(d, *m_pending); });
        if (!shown)
            setPending(std::nullopt);
    }
    // Must come before revealing, since spanOf uses the bounds of the new days.
    rebuild();
    if (newSelection) {
        // While the grid is hidden the request just waits here for showEvent or rangeChanged.
        m_revealPending = true;
        if (isVisible()) {
            revealSelected();
            // What the user picked wins over the opening position.
            m_initialScrollApplied = true;
        }
    }
}

void TimeGrid::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Without an opening position yet, revealing now would be undone when rangeChanged applies it;
    // in that case rangeChanged reveals the event afterwards.
    if (m_revealPending && m_initialScrollApplied)
        revealSelected();
}

// Applies the opening position as soon as the range allows, corrects the position when the range
// shrinks, and then carries out a waiting reveal.
void TimeGrid::rangeChanged(int maximum)
{
    QScrollBar* bar = m_scroll->verticalScrollBar();
    if (!m_initialScrollApplied) {
        if (maximum <= 0)
            return;
        bar->setValue(restingOffset(m_initialScroll, maximum));
        // Done only when the range reaches the wanted offset; until then each new range tries
        // again. For 318 wanted, a maximum of 200 gives 174 for now, and a later one of 400 gives
        // 318 and settles it.
        m_initialScrollApplied = maximum >= m_initialScroll;
    } else if (bar->value() > maximum) {
        // The view grew past the end: the bar would stop anywhere, maybe
        // halfway through an hour label.
        bar->setValue(restingOffset(bar->value(), maximum));
    }
    if (m_revealPending && isVisible())
        revealSelected();
}

// The wanted offset if the range allows it, else the last hour position that fits. With a 48 px
// hour and a maximum of 200, (200 + 18) / 48 gives hour 4, which rests at 4 x 48 - 18 = 174.
int TimeGrid::restingOffset(int wanted, int maximum) const
{
    if (wanted <= maximum)
        return std::max(0, wanted);
    // The last hour that can rest at the top as it does at opening.
    const int hour = (maximum + timegrid::kLabelRoom) / hourHeight();
    return std::max(0, hour * hourHeight() - timegrid::kLabelRoom);
}

// Scrolls as little as needed: not at all when the event is fully in view, else so that its first
// hour rests at the top.
void TimeGrid::revealSelected()
{
    // Cleared before the checks, so a selection is tried once and later range changes do not pull
    // the view back to it.
    m_revealPending = false;
    if (!m_inputs.selectedId)
        return;
    const auto span = m_hours->spanOf(*m_inputs.selectedId);
    if (!span)
        return;  // all-day chips are always in view
    QScrollBar* bar = m_scroll->verticalScrollBar();
    const int view = m_scroll->viewport()->height();
    if (span->top >= bar->value() && span->bottom <= bar->value() + view)
        return;
    // The event's first hour goes where an hour rests at opening.
    const int wanted = std::max(0, span->hour * hourHeight() - timegrid::kLabelRoom);
    int target = std::min(wanted, bar->maximum());
    if (target < wanted) {
        // Near the end of the day the wanted position is out of range. With a 48 px hour, a 500 px
        // view and a maximum of 672, the hour position is 654 and shows down to 1154: enough for
        // 22:00-23:00, which ends at 1113, but not for 23:00-24:00, which ends at 1161 and gets
        // the full 672.
        const int rest = restingOffset(wanted, bar->maximum());
        if (span->bottom <= rest + view)
            target = rest;
    }
    bar->setValue(target);
}

// The bounds come first, one for each shown day in the same order, because the strip and the hour
// area index them by day number.
void TimeGrid::rebuild()
{
    m_bounds.clear();
    for (const Timestamp& day : m_inputs.days)
        m_bounds.append(DayBounds::of(day));
    m_headers->setVisible(hasHeaderRow());
    m_headers->update();
    m_strip->rebuild();
    m_hours->rebuild();
}

bool TimeGrid::hasHeaderRow() const
{
    // A single day gets no header row, even when headers are asked for.
    return m_inputs.showHeaders && m_inputs.days.size() >= 2;
}

namespace {

constexpr int kTodayLookBackHours = 4;

}  // namespace

// Offset at which the view opens: one hour before now when today is shown, else 7:00, and earlier
// if an event starts before that. At 14:30 this gives 13:00; an event at 9:00 today lowers it to
// 10:00, the limit of four hours back. With a 48 px hour that is 10 x 48 - 18 = 462.
int TimeGrid::initialScroll() const
{
    QSet<QDate> shown;
    for (const DayBounds& day : m_bounds)
        shown.insert(day.date);
    const QDateTime now = m_inputs.now.toLocal().toQDateTime();
    const bool today = shown.contains(now.date());
    int h = today ? std::max(0, now.time().hour() - 1) : 7;
    // Lowered to the earliest timed event shown (today's only, when today
    // is shown, and then no further than the now line still fits beside
    // it), so a week opens on the morning the day view shows.
    const int lowest = today ? std::max(0, now.time().hour() - kTodayLookBackHours) : 0;
    for (const CalendarEvent& e : m_inputs.events) {
        if (e.allDay)
            continue;
        const QDateTime start = e.start.toLocal().toQDateTime();
        // Judged by the start date, so an event running on from a day that is not shown does not
        // pull the view to its start hour.
        const bool counts = today ? start.date() == now.date() : shown.contains(start.date());
        if (counts && start.time().hour() < h)
            h = std::max(lowest, start.time().hour());
    }
    // Midnight would give a negative offset and rests at 0 instead.
    return std::max(0, h * hourHeight() - timegrid::kLabelRoom);
}

int TimeGrid::scrollOffset() const
{
    return m_scroll->verticalScrollBar()->value();
}

void TimeGrid::setScrollOffset(int offset)
{
    // A position set from outside counts as the opening one, so a later range change does not
    // replace it.
    m_initialScrollApplied = true;
    m_scroll->verticalScrollBar()->setValue(offset);
}

QList<TimeGrid::Block> TimeGrid::blocks() const
{
    // Empty as long as the hour area has not been laid out while visible.
    return m_hours->blocks();
}

QWidget* TimeGrid::hourArea() const
{
    return m_hours;
}

int TimeGrid::allDayStripHeight() const
{
    return m_strip->height();
}

// Rectangles of a named element in this widget's coordinates. An event can give several, one per
// day it is shown on, and an unknown key or an element not shown gives none. Rectangles from the
// hour area follow the scrolling and may lie outside the visible part.
QList<QRectF> TimeGrid::elementRects(const QString& key) const
{
    const auto fromHours = [this](const QRectF& r) {
        // mapTo is given whole pixels here, so the fraction lost in rounding is added back
        // afterwards.
        return QRectF(m_hours->mapTo(this, r.topLeft().toPoint()) + (r.topLeft() - r.topLeft().toPoint()),
                      r.size());
    };
    QList<QRectF> out;
    if (key == u"time-grid-scroll") {
        out.append(QRectF(m_scroll->geometry()));
    } else if (key == u"now-line") {
        if (const auto r = m_hours->nowLineRect())
            out.append(fromHours(*r));
    } else if (key == u"new-event-slot") {
        if (const auto r = m_hours->slotRect())
            out.append(fromHours(*r));
    } else if (key.startsWith(u"event-")) {
        // Drops the six characters of "event-".
        const QString id = key.mid(6);
        for (const AllDayStrip::Chip& chip : m_strip->chips())
            if (chip.event.id == id)
                out.append(chip.rect.translated(m_strip->pos()));
        for (const Block& b : m_hours->blocks())
            if (b.event.id == id)
                out.append(fromHours(b.rect));
    }
    return out;
}

// The one place that changes the pending slot, which keeps the application filter in step:
// installed when a slot becomes pending, removed when none is, and untouched when one slot
// replaces another.
void TimeGrid::setPending(std::optional<Timestamp> slot)
{
    if (slot == m_pending)
        return;
    m_pending = slot;
    if (m_pending && !m_listening) {
        // Listens on the whole application, since Escape or a click in any other widget should
        // also end the pending slot.
        qApp->installEventFilter(this);
        m_listening = true;
    } else if (!m_pending && m_listening) {
        qApp->removeEventFilter(this);
        m_listening = false;
    }
    m_hours->update();
}

// The first click on a slot marks it, and a second on the same slot asks for a new event there. A
// click on another slot moves the mark.
void TimeGrid::slotClicked(Timestamp slot)
{
    if (m_pending && *m_pending == slot) {
        // Cleared, and the callback copied, before the call: the callback may delete the grid, so
        // nothing of it can be used afterwards.
        setPending(std::nullopt);
        const auto create = m_inputs.onCreate;
        if (create)
            create(slot);
        return;
    }
    setPending(slot);
}

void TimeGrid::openEvent(const CalendarEvent& event)
{
    setPending(std::nullopt);
    const auto open = m_inputs.onOpen;
    // `event` can refer into the hour area's blocks, which the callback may cause to be replaced;
    // the copy lasts until the call returns.
    const CalendarEvent chosen = event;
    if (open)
        open(chosen);
}

// Sees events before their target does while a slot is pending. Escape is consumed and drops just
// the slot; a mouse press outside the slot drops it too but still goes on to its target, so the
// same click can press a button or mark another slot.
bool TimeGrid::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_pending)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::ShortcutOverride: {
        // Claim Escape so that it arrives as a key press rather than a shortcut.
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape && !key->isAutoRepeat()) {
            event->accept();
            return true;
        }
        break;
    }
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape && !key->isAutoRepeat()) {
            setPending(std::nullopt);
            // Stops the key here, so that one Escape does not also close something else.
            return true;
        }
        break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        // The application filter also sees the press on its way to the window object; only its
        // delivery to a widget is judged.
        if (!watched->isWidgetType())
            break;
        const QPointF global = static_cast<QMouseEvent*>(event)->globalPosition();
        const auto slot = m_hours->slotRect();
        // A press inside must keep the slot, because the release that follows is the second click
        // that creates the event. mapFromGlobal gets whole pixels and the fraction is added back,
        // as in elementRects.
        const bool inside = slot && m_hours->isVisible() &&
                            slot->contains(QPointF(m_hours->mapFromGlobal(global.toPoint())) +
                                           (global - global.toPoint()));
        if (!inside)
            setPending(std::nullopt);
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}
