/*
 * Shows a month grid with coloured dots above a scrolling list of the selected day's events.
 * setInputs is the single way in: it rebuilds the cells, asks eventsOn for the events and passes
 * the selected day's to DayList, after which layOut places the cells and the scroll area. Painting
 * and hit testing both read the stored rectangles. Taps go out through onGoTo and onOpenEvent,
 * whose handlers may feed new inputs back in, so press state is cleared before either is called.
 */
#include "calendar/compact/phone_month.h"

#include "calendar/calendar_format.h"
#include "calendar/calendar_painting.h"
#include "calendar/quick_add.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "widgets/thin_scroll_bar.h"
#include "widgets/touch_scroll.h"
#include "platform/clock.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

using namespace calpaint;

namespace {

constexpr int kCircle = 32;
constexpr int kDot = 5;
constexpr int kDotGap = 3;
// A list row runs left to right as side margin, time, bar, gap and text, so the text starts at 16
// + 66 + 4 + 12 = 98.
constexpr int kListSide = 16;
constexpr int kTimeWidth = 66;
constexpr int kBarWidth = 4;
constexpr int kBarHeight = 38;
constexpr int kBarGap = 12;
constexpr int kRowPad = 12;
// A press that moves further than this is no tap.
constexpr int kTapSlop = 12;

QColor faded(QColor colour, double alpha)
{
    // Scales the alpha the colour already has, so a half-transparent colour faded by 0.45 ends at
    // about 0.225.
    colour.setAlphaF(float(colour.alphaF() * alpha));
    return colour;
}

}  // namespace

namespace phonemonth {

// The selected day's events, one painted row each, or "No events".
class DayList : public QWidget
{
public:
    struct Row
    {
        CalendarEvent event;
        QRectF rect;
        QStringList titleLines;
        PhoneMonth::RowTexts texts;
    };

    explicit DayList(QWidget* parent) : QWidget(parent) {}

    void setEvents(const QList<CalendarEvent>& events, const Timestamp& day, const std::optional<QString>& selectedId,
                   std::function<void(CalendarEvent)> onOpen)
    {
        m_events = events;
        m_day = day;
        m_selectedId = selectedId;
        m_onOpen = std::move(onOpen);
        // The pressed index refers to the old rows, so it cannot survive new events.
        m_pressed = -1;
        layOut();
    }

    const QList<Row>& rows() const { return m_rows; }

    QSize sizeHint() const override { return {width(), m_height}; }

    // Wraps the titles and stacks the rows from the top, storing the rectangles that painting and
    // hit testing use. It has to run again whenever the events or the width change.
    void layOut()
    {
        m_rows.clear();
        const QFont titleFont = pixelFont(15, 600);
        const QFontMetricsF title(titleFont);
        const QFontMetricsF sub(pixelFont(13, 400));
        const double textLeft = kListSide + kTimeWidth + kBarWidth + kBarGap;
        // At a width of 390 the text gets 390 - 98 - 16 = 276 pixels. The floor of 40 keeps
        // wrapping workable before the widget has a real width.
        const double textWidth = std::max(40.0, width() - textLeft - kListSide);
        double y = 0;
        for (const CalendarEvent& e : std::as_const(m_events)) {
            Row row;
            row.event = e;
            row.texts = PhoneMonth::rowTexts(e, m_day);
            row.titleLines = wrapLines(e.title, titleFont, textWidth, 2);
            // An untitled event still takes one line, so its subtitle keeps its usual place.
            if (row.titleLines.isEmpty())
                row.titleLines.append(QString());
            double block = row.titleLines.size() * title.height();
            if (!row.texts.subtitle.isEmpty())
                block += 2 + sub.height();
            // The bar sets the least height: a 20 pixel title alone gives 38 + 24 = 62, and with a
            // 17 pixel subtitle the block of 39 gives 63.
            const double h = std::max<double>(kBarHeight, block) + 2 * kRowPad;
            row.rect = QRectF(0, y, width(), h);
            y += h;
            m_rows.append(row);
        }
        m_height = m_rows.isEmpty() ? 48 : int(std::ceil(y)) + 8;
        // The scroll area resizes this widget to its viewport but respects the minimum height, and
        // that is what makes a long day scroll.
        setMinimumHeight(m_height);
        updateGeometry();
        update();
    }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        // layOut changes the minimum height and can cause another resize, so only a new width
        // triggers it; otherwise it would repeat for nothing.
        if (m_laidOutWidth != width()) {
            m_laidOutWidth = width();
            layOut();
        }
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (m_rows.isEmpty()) {
            p.setFont(pixelFont(15, 400));
            p.setPen(MailColors::textMuted());
            p.drawText(QRectF(kListSide, 8, width() - 2 * kListSide, 28), Qt::AlignLeft | Qt::AlignVCenter,
                       QStringLiteral("No events"));
            return;
        }
        const QFont firstFont = pixelFont(14, 500);
        const QFont secondFont = pixelFont(13, 400);
        const QFont titleFont = pixelFont(15, 600);
        const QFont subFont = pixelFont(13, 400);
        const QFontMetricsF first(firstFont), second(secondFont), title(titleFont), sub(subFont);
        const double textLeft = kListSide + kTimeWidth + kBarWidth + kBarGap;
        const double textWidth = std::max(0.0, width() - textLeft - kListSide);
        for (const Row& row : m_rows) {
            const QRectF& r = row.rect;
            if (m_selectedId && row.event.id == *m_selectedId)
                p.fillRect(r, MailColors::surfaceSoft());
            p.save();
            // Set between save and restore, so the dimming covers this row's text and bar but not
            // the rows after it.
            if (row.event.pending)
                p.setOpacity(0.6);
            // Time column, its lines from the row's top padding.
            double ty = r.top() + kRowPad;
            p.setFont(firstFont);
            p.setPen(MailColors::text());
            p.drawText(QRectF(kListSide, ty, kTimeWidth - 2, first.height()), Qt::AlignLeft | Qt::AlignVCenter,
                       first.elidedText(row.texts.first, Qt::ElideRight, kTimeWidth - 2));
            if (!row.texts.second.isEmpty()) {
                ty += first.height() + 1;
                p.setFont(secondFont);
                p.setPen(MailColors::textMuted());
                p.drawText(QRectF(kListSide, ty, kTimeWidth - 2, second.height()), Qt::AlignLeft | Qt::AlignVCenter,
                           second.elidedText(row.texts.second, Qt::ElideRight, kTimeWidth - 2));
            }
            // The bar, centred on the row.
            const QRectF bar(kListSide + kTimeWidth, r.center().y() - kBarHeight / 2.0, kBarWidth, kBarHeight);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor::fromRgba(row.event.color));
            p.drawRoundedRect(bar, 2, 2);
            // Title lines and the subtitle, centred as one block.
            double block = row.titleLines.size() * title.height();
            if (!row.texts.subtitle.isEmpty())
                block += 2 + sub.height();
            double y = r.center().y() - block / 2;
            p.setFont(titleFont);
            p.setPen(MailColors::text());
            for (const QString& line : row.titleLines) {
                p.drawText(QRectF(textLeft, y, textWidth, title.height()), Qt::AlignLeft | Qt::AlignVCenter, line);
                y += title.height();
            }
            if (!row.texts.subtitle.isEmpty()) {
                y += 2;
                p.setFont(subFont);
                p.setPen(MailColors::textMuted());
                p.drawText(QRectF(textLeft, y, textWidth, sub.height()), Qt::AlignLeft | Qt::AlignVCenter,
                           sub.elidedText(row.texts.subtitle, Qt::ElideRight, textWidth));
            }
            p.restore();
        }
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        m_pressed = event->button() == Qt::LeftButton ? rowAt(event->position()) : -1;
        m_pressPos = event->position();
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        const int pressed = m_pressed;
        m_pressed = -1;
        // A tap has to end on the row where it began and stay within 12 pixels, counted as across
        // plus down: 7 across and 6 down makes 13 and is ignored.
        if (event->button() != Qt::LeftButton || pressed < 0 || rowAt(event->position()) != pressed
            || (event->position() - m_pressPos).manhattanLength() > kTapSlop)
            return;
        if (m_onOpen)
            m_onOpen(m_rows.at(pressed).event);  // may replace this list
    }

private:
    int rowAt(QPointF pos) const
    {
        for (int i = 0; i < m_rows.size(); ++i) {
            if (m_rows.at(i).rect.contains(pos))
                return i;
        }
        return -1;
    }

    QList<CalendarEvent> m_events;
    Timestamp m_day;
    std::optional<QString> m_selectedId;
    std::function<void(CalendarEvent)> m_onOpen;
    QList<Row> m_rows;
    int m_height = 48;
    // No real width is -1, so the first resize always lays out.
    int m_laidOutWidth = -1;
    int m_pressed = -1;
    QPointF m_pressPos;
};

}  // namespace phonemonth

using phonemonth::DayList;

PhoneMonth::PhoneMonth(PhoneMonthInputs inputs, QWidget* parent) : QWidget(parent)
{
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("phone-month-list"));
    TouchScroll::attach(m_scroll);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    styleThinScrollBar(m_scroll->verticalScrollBar());
    // The scroll bar's style is applied once per call, so it is applied again when the palette
    // changes. With the scroll area as context, the connection ends when that is destroyed.
    connect(&mailPalette(), &MailPaletteNotifier::changed, m_scroll,
            [bar = m_scroll->verticalScrollBar()] { styleThinScrollBar(bar); });
    m_list = new DayList(m_scroll);
    m_list->setAutoFillBackground(false);
    m_scroll->setWidget(m_list);
    // Comes last because setInputs uses both the list and the scroll area.
    setInputs(std::move(inputs));
}

// Works out a row's texts relative to the shown day, so an event spanning several days reads
// differently on each of them.
PhoneMonth::RowTexts PhoneMonth::rowTexts(const CalendarEvent& event, const Timestamp& day)
{
    RowTexts texts;
    if (event.allDay) {
        texts.first = QStringLiteral("All day");
    } else {
        const bool startsToday = sameDay(event.start, day);
        const bool endsToday = sameDay(event.end, day);
        texts.first = startsToday ? clockLabel(event.start) : QStringLiteral("Until");
        // An event within the day shows start and end. One that runs past the day shows only its
        // start, and one begun earlier shows "Until" with its end time, even when that end falls
        // on a later day.
        if (endsToday || !startsToday)
            texts.second = clockLabel(event.end);
    }
    QStringList parts;
    if (needsAnswer(event))
        parts.append(QStringLiteral("Invitation"));
    // A location wins over the meeting provider, so the provider shows only when the location is
    // blank.
    if (!event.location.trimmed().isEmpty())
        parts.append(event.location.trimmed());
    else if (event.meeting)
        parts.append(event.meeting->provider);
    texts.subtitle = parts.join(QStringLiteral(" · "));
    return texts;
}

void PhoneMonth::setInputs(PhoneMonthInputs inputs)
{
    m_inputs = std::move(inputs);
    m_pressed = -1;
    // Five weeks unless the sixth still holds days of the month.
    const bool six = addDays(m_inputs.firstDay, 35).toLocal().month() == m_inputs.month;
    const int count = six ? 42 : 35;
    m_cells.clear();
    m_cells.reserve(count);
    for (int i = 0; i < count; ++i) {
        Cell cell;
        cell.date = addDays(m_inputs.firstDay, i);
        const Timestamp local = cell.date.toLocal();
        cell.inMonth = local.month() == m_inputs.month;
        cell.today = sameDay(local, m_inputs.today);
        cell.selected = sameDay(local, m_inputs.selectedDay);
        if (m_inputs.eventsOn) {
            for (const CalendarEvent& e : m_inputs.eventsOn(cell.date)) {
                const QRgb colour = e.color;
                // Dots stand for distinct colours in event order, three at the most. Events
                // coloured red, red, blue and green give red, blue and green.
                if (!cell.dots.contains(colour))
                    cell.dots.append(colour);
                if (cell.dots.size() == 3)
                    break;
            }
        }
        m_cells.append(cell);
    }
    // Without an eventsOn function the month still works, with no dots and an empty day list.
    m_dayEvents = m_inputs.eventsOn ? m_inputs.eventsOn(m_inputs.selectedDay) : QList<CalendarEvent>();
    m_list->setEvents(m_dayEvents, m_inputs.selectedDay, m_inputs.selectedId, m_inputs.onOpenEvent);
    layOut();
}

QString PhoneMonth::heading() const
{
    return sameDay(m_inputs.selectedDay, m_inputs.today) ? QStringLiteral("Today") : longDate(m_inputs.selectedDay);
}

double PhoneMonth::gridBottom() const
{
    return kHeaderHeight + rowCount() * kRowHeight;
}

void PhoneMonth::layOut()
{
    const double cw = std::max(0.0, (width() - 2.0 * kSide) / 7.0);
    // Cells fill row by row: index 17 lands in column 3 of row 2, both counted from zero.
    for (int i = 0; i < m_cells.size(); ++i)
        m_cells[i].rect = QRectF(kSide + (i % 7) * cw, kHeaderHeight + (i / 7) * kRowHeight, cw, kRowHeight);
    // Below the grid come a gap of 4, the 1 pixel divider and the heading. paintEvent and
    // elementRect rely on the same offsets, so they have to change together.
    const int top = int(std::ceil(gridBottom())) + 4 + 1 + kHeadingHeight;
    m_scroll->setGeometry(0, top, width(), std::max(0, height() - top));
    update();
}

// Finds the rectangle, in this widget's coordinates, of the element a key names, or nothing when
// the key is malformed or its element is not shown.
std::optional<QRectF> PhoneMonth::elementRect(const QString& key) const
{
    // Tested before the cell prefix, which this key also starts with; as a cell key it would have
    // too few parts and find nothing.
    if (key == u"phone-month-day")
        return QRectF(0, gridBottom() + 5, width(), kHeadingHeight);
    static const QString cellPrefix = QStringLiteral("phone-month-");
    if (key.startsWith(cellPrefix)) {
        const QStringList parts = key.mid(cellPrefix.size()).split(u'-');
        if (parts.size() != 2)
            return std::nullopt;
        for (const Cell& cell : m_cells) {
            const Timestamp local = cell.date.toLocal();
            // Compared as text without padding, so "phone-month-6-4" can match while
            // "phone-month-6-04" cannot. Days of neighbouring months in the grid are found as
            // well.
            if (QString::number(local.month()) == parts.at(0) && QString::number(local.day()) == parts.at(1))
                return cell.rect;
        }
        return std::nullopt;
    }
    static const QString eventPrefix = QStringLiteral("event-");
    if (key.startsWith(eventPrefix)) {
        // The id is everything after the prefix and is not split, so it may contain hyphens.
        const QString id = key.mid(eventPrefix.size());
        for (const DayList::Row& row : m_list->rows()) {
            // mapTo includes the scroll position, so the result moves as the list scrolls and can
            // lie outside its visible part.
            if (row.event.id == id)
                return QRectF(m_list->mapTo(this, row.rect.topLeft().toPoint()), row.rect.size());
        }
    }
    return std::nullopt;
}

void PhoneMonth::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layOut();
}

void PhoneMonth::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The same column width as in layOut, which keeps the letters above their cells.
    const double cw = std::max(0.0, (width() - 2.0 * kSide) / 7.0);
    p.setFont(pixelFont(12, 500));
    p.setPen(MailColors::textFaint());
    static const char letters[] = "SMTWTFS";
    for (int c = 0; c < 7; ++c)
        p.drawText(QRectF(kSide + c * cw, 0, cw, kHeaderHeight), Qt::AlignCenter, QString(QChar(letters[c])));

    const QFont strong = pixelFont(16, 700);
    const QFont plain = pixelFont(16, 500);
    for (const Cell& cell : std::as_const(m_cells)) {
        const QRectF circle(cell.rect.center().x() - kCircle / 2.0, cell.rect.top() + 3, kCircle, kCircle);
        p.setPen(Qt::NoPen);
        // Today takes precedence over the selection: when both fall on one cell, it gets the solid
        // circle and the accent text colour.
        if (cell.today) {
            p.setBrush(MailColors::lavender());
            p.drawEllipse(circle);
        } else if (cell.selected) {
            p.setBrush(faded(MailColors::lavender(), 0.18));
            p.drawEllipse(circle);
        }
        p.setFont(cell.today || cell.selected ? strong : plain);
        p.setPen(cell.today ? MailColors::onAccent() : cell.inMonth ? MailColors::text() : MailColors::textFaint());
        p.drawText(circle, Qt::AlignCenter, QString::number(cell.date.toLocal().day()));
        const int n = int(cell.dots.size());
        // Centres the run of dots: three take 3 * 5 + 2 * 3 = 21 pixels and start 10.5 left of the
        // middle. With none, x goes unused.
        double x = cell.rect.center().x() - (n * kDot + (n - 1) * kDotGap) / 2.0;
        const double y = circle.bottom() + 5;
        p.setPen(Qt::NoPen);
        for (const QRgb dot : cell.dots) {
            p.setBrush(faded(QColor::fromRgba(dot), cell.inMonth ? 1.0 : 0.45));
            p.drawEllipse(QRectF(x, y, kDot, kDot));
            x += kDot + kDotGap;
        }
    }

    const double divider = gridBottom() + 4;
    p.fillRect(QRectF(0, divider, width(), 1), MailColors::line());
    p.setFont(pixelFont(16, 600));
    p.setPen(MailColors::text());
    const QRectF heading(kListSide, divider + 1, width() - 2 * kListSide, kHeadingHeight);
    // The local rectangle hides the method of the same name, hence the explicit this.
    p.drawText(heading, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(p.font()).elidedText(this->heading(), Qt::ElideRight, heading.width()));
}

int PhoneMonth::cellAt(QPointF pos) const
{
    for (int i = 0; i < m_cells.size(); ++i) {
        if (m_cells.at(i).rect.contains(pos))
            return i;
    }
    // Presses on the weekday letters, the heading or the side margins end up here and select
    // nothing.
    return -1;
}

void PhoneMonth::mousePressEvent(QMouseEvent* event)
{
    m_pressed = event->button() == Qt::LeftButton ? cellAt(event->position()) : -1;
}

void PhoneMonth::mouseReleaseEvent(QMouseEvent* event)
{
    const int pressed = m_pressed;
    m_pressed = -1;
    // Sliding off the pressed cell before release cancels the tap.
    if (event->button() != Qt::LeftButton || pressed < 0 || cellAt(event->position()) != pressed)
        return;
    if (m_inputs.onGoTo)
        m_inputs.onGoTo(m_cells.at(pressed).date);  // may rebuild this month
}
