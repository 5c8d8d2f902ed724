/*
 * Draws a month as seven columns by six rows of day cells with event chips, and turns clicks into
 * calls to the host. setInputs() builds the cells and fetches their events, layOut() gives them
 * rectangles and decides how many chips each shows, and painting and hit testing just read the
 * result. A resize repeats only the layout and does not ask for events again.
 */
#include "calendar/month_grid.h"

#include "calendar/calendar_painting.h"
#include "calendar/quick_add.h"
#include "calendar/time_grid.h"
#include "theme/mail_colors.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

using namespace calpaint;

namespace {

constexpr int kChipTop = 30;  // below the day label
constexpr int kChipGap = 2;
constexpr int kSide = 4;
constexpr int kLineHeight = 16;  // the more-line, and a chip where no full chip fits

QFont moreFont()
{
    return pixelFont(11, 600);
}

QFont headerFont()
{
    QFont f = pixelFont(11, 600);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    f.setCapitalization(QFont::AllUppercase);
    return f;
}

}  // namespace

MonthGrid::MonthGrid(MonthGridInputs inputs, QWidget* parent) : QWidget(parent)
{
    // Without tracking, move events arrive only while a button is held, and the cursor would not
    // change on hover.
    setMouseTracking(true);
    setInputs(std::move(inputs));
}

void MonthGrid::setInputs(MonthGridInputs inputs)
{
    m_inputs = std::move(inputs);
    m_cells.clear();
    m_cells.reserve(42);
    for (int i = 0; i < 42; ++i) {
        Cell cell;
        cell.date = addDays(m_inputs.firstDay, i);
        const Timestamp local = cell.date.toLocal();
        cell.inMonth = local.month() == m_inputs.month;
        cell.today = sameDay(local, m_inputs.today);
        cell.label = local.day() == 1 ? shortMonth(local.month()) + QStringLiteral(" 1")
                                      : QString::number(local.day());
        if (m_inputs.eventsOn)
            cell.events = m_inputs.eventsOn(cell.date);
        m_cells.append(cell);
    }
    layOut();
}

// The 32 is the chip top plus one gap. If a chip were 18 high, a cell of 100 would hold floor(68 /
// 20) = 3. Cells too low for one chip give 0, since the clamp also catches negative results.
int MonthGrid::chipsThatFit(double cellHeight)
{
    const int h = EventChip::heightFor(1, true);
    return std::clamp(int(std::floor((cellHeight - 32) / (h + kChipGap))), 0, 6);
}

void MonthGrid::layOut()
{
    const double cw = width() / 7.0;
    // A widget lower than its header gets rows of height 0 instead of negative ones.
    const double rh = std::max(0.0, (height() - kHeaderHeight) / 6.0);
    const int h = EventChip::heightFor(1, true);
    const int fit = chipsThatFit(rh);
    for (int i = 0; i < m_cells.size(); ++i) {
        Cell& cell = m_cells[i];
        // Column is the remainder and row the whole quotient: cell 16 lies in column 2 of row 2,
        // both counted from 0.
        cell.rect = QRectF((i % 7) * cw, kHeaderHeight + (i / 7) * rh, cw, rh);
        const int count = int(cell.events.size());
        cell.chipRects.clear();
        double y = cell.rect.top() + kChipTop;
        if (fit == 0 && count > 0 && rh >= kChipTop + kLineHeight) {
            // A cell with room for one line only (a phone turned sideways):
            // the first event as a slim chip, the count of the rest beside it.
            cell.shown = 1;
            cell.more = count > 1 ? QStringLiteral("+%1 more").arg(count - 1) : QString();
            // Measured with the font that paints it, plus 4 pixels of slack.
            const double moreWidth =
                cell.more.isEmpty() ? 0 : QFontMetricsF(moreFont()).horizontalAdvance(cell.more) + 4;
            // In a cell 100 wide starting at 0 the chip spans 4 to 96. A count 40 wide shortens it
            // to end at 52, and the count then runs from 56 to 96.
            QRectF chip(cell.rect.left() + kSide, y, cw - 2 * kSide, kLineHeight);
            if (moreWidth > 0)
                chip.setRight(std::max(chip.left(), chip.right() - moreWidth - 4));
            cell.chipRects.append(chip);
            cell.moreRect = cell.more.isEmpty() ? QRectF() : QRectF(chip.right() + 4, y, moreWidth, kLineHeight);
            continue;
        }
        // When not everything fits, one chip's place is given up for the count: with room for 3,
        // five events show 2 chips and "+3 more", while three events show all 3. With room for
        // none, only the count remains.
        cell.shown = count > fit ? std::max(0, fit - 1) : count;
        cell.more = count > cell.shown ? QStringLiteral("+%1 more").arg(count - cell.shown) : QString();
        for (int c = 0; c < cell.shown; ++c) {
            cell.chipRects.append(QRectF(cell.rect.left() + kSide, y, cw - 2 * kSide, h));
            y += h + kChipGap;
        }
        // `y` now lies below the last chip, so the count follows directly under it.
        cell.moreRect =
            cell.more.isEmpty() ? QRectF() : QRectF(cell.rect.left() + kSide + 4, y, cw - 2 * kSide - 4, kLineHeight);
    }
    update();
}

void MonthGrid::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layOut();
}

void MonthGrid::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    const double cw = width() / 7.0;
    p.setFont(headerFont());
    p.setPen(MailColors::textFaint());
    // Sunday first.
    for (int c = 0; c < 7; ++c)
        p.drawText(QRectF(c * cw, 0, cw, kHeaderHeight), Qt::AlignCenter, shortWeekday(c == 0 ? 7 : c));

    QColor line = MailColors::line();
    // Scales the theme colour's own opacity, so one that is already translucent stays in
    // proportion.
    line.setAlphaF(line.alphaF() * 0.7f);
    QColor outside = MailColors::surfaceSoft();
    outside.setAlphaF(outside.alphaF() * 0.35f);
    const QFont labelFont = pixelFont(12, 600);
    const QFont more = moreFont();
    const QRectF exposed = event->rect();
    for (const Cell& cell : m_cells) {
        if (!cell.rect.intersects(exposed))
            continue;
        if (!cell.inMonth)
            p.fillRect(cell.rect, outside);
        p.fillRect(QRectF(cell.rect.left(), cell.rect.top(), cell.rect.width(), 1), line);
        p.fillRect(QRectF(cell.rect.left(), cell.rect.top(), 1, cell.rect.height()), line);
        // The clip keeps chips and text inside their cell. The restore at the end of the loop
        // undoes it, along with the antialiasing and brush set for today's circle, before the next
        // cell is drawn.
        p.save();
        p.setClipRect(cell.rect);
        const QRectF labelBox(cell.rect.left(), cell.rect.top() + 4, cell.rect.width(), 24);
        if (cell.today) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(MailColors::lavender());
            p.drawEllipse(QRectF(labelBox.center().x() - 12, labelBox.top(), 24, 24));
        }
        p.setFont(labelFont);
        p.setPen(cell.today ? MailColors::onAccent() : cell.inMonth ? MailColors::text() : MailColors::textFaint());
        p.drawText(labelBox, Qt::AlignCenter | Qt::TextSingleLine | Qt::TextDontClip, cell.label);
        // layOut() added one rectangle per shown event in the same order, so one index serves both
        // lists.
        for (int c = 0; c < cell.shown; ++c) {
            const CalendarEvent& e = cell.events[c];
            EventChip::paint(p, cell.chipRects[c], e, e.allDay,
                             m_inputs.selectedId && *m_inputs.selectedId == e.id, true);
        }
        if (!cell.more.isEmpty()) {
            p.setFont(more);
            p.setPen(MailColors::textMuted());
            p.drawText(cell.moreRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, cell.more);
        }
        p.restore();
    }
}

// Gives the cell and chip under the point, chip -1 for the rest of a cell, and -1 for both outside
// the cells, as over the header. The "+N more" line has no hit of its own and so opens the day.
MonthGrid::Hit MonthGrid::hitAt(QPointF pos) const
{
    for (int i = 0; i < m_cells.size(); ++i) {
        const Cell& cell = m_cells[i];
        if (!cell.rect.contains(pos))
            continue;
        for (int c = 0; c < cell.chipRects.size(); ++c)
            if (cell.chipRects[c].contains(pos))
                return {i, c};
        return {i, -1};
    }
    return {};
}

void MonthGrid::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_pressActive = true;
    m_pressed = hitAt(event->position());
    event->accept();
}

void MonthGrid::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_pressActive || event->button() != Qt::LeftButton)
        return;
    // Cleared before the tests below, so a release that misses its target still ends the press.
    m_pressActive = false;
    const Hit hit = hitAt(event->position());
    // Press and release must agree on both cell and chip; dragging from one chip to another opens
    // nothing.
    if (hit.cell < 0 || !(hit == m_pressed))
        return;
    const Cell& cell = m_cells[hit.cell];
    if (hit.chip >= 0) {
        // Callback and event are copied first, because the call may set new inputs and so destroy
        // the originals.
        const auto open = m_inputs.onOpenEvent;
        const CalendarEvent chosen = cell.events[hit.chip];
        if (open)
            open(chosen);  // may replace or delete the grid
        return;
    }
    // Copied for the same reason as above; `cell` must not be used after the call.
    const auto openDay = m_inputs.onOpenDay;
    const Timestamp day = cell.date;
    if (openDay)
        openDay(day);
}

void MonthGrid::mouseMoveEvent(QMouseEvent* event)
{
    setCursor(hitAt(event->position()).cell >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
}
