/*
 * Paints the calendar toolbar's buttons and glyphs and its loading strip. The glyph functions
 * share one signature, so FilledButton can store such a painter and call it on each repaint. Both
 * button classes measure their text in sizeHint and place it again in paintEvent, so fonts and
 * gaps have to agree between the two. The loading strip keeps only a phase: its ticker advances
 * it, and the next paint turns it into a position.
 */
#include "calendar/calendar_screen_parts.h"

#include "calendar/calendar_painting.h"
#include "theme/mail_colors.h"
#include "widgets/frame_ticker.h"
#include "widgets/mail_glyphs.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace calscreen {

// The tip sits at x 9 and the ends at x 15, which mirrors chevronRight about the grid's middle at
// 12.
void chevronLeft(QPainter& painter, double size, const QColor& color)
{
    glyphs::strokeOnGrid(painter, glyphs::square(size), color, {QPointF(15, 6), QPointF(9, 12), QPointF(15, 18)});
}

void chevronRight(QPainter& painter, double size, const QColor& color)
{
    glyphs::strokeOnGrid(painter, glyphs::square(size), color, {QPointF(9, 6), QPointF(15, 12), QPointF(9, 18)});
}

namespace {

void listLines(QPainter& painter, double size, const QColor& color)
{
    const QRectF box = glyphs::square(size);
    glyphs::strokeOnGrid(painter, box, color, {QPointF(10, 8), QPointF(20, 8)});
    glyphs::strokeOnGrid(painter, box, color, {QPointF(10, 12), QPointF(20, 12)});
    glyphs::strokeOnGrid(painter, box, color, {QPointF(10, 16), QPointF(20, 16)});
}

}  // namespace

void calendarList(QPainter& painter, double size, const QColor& color)
{
    const QRectF box = glyphs::square(size);
    QPainterPath frame;
    frame.addRoundedRect(QRectF(3, 4, 18, 16), 2.5, 2.5);
    glyphs::strokeOnGrid(painter, box, color, frame);
    listLines(painter, size, color);
    // The dots reuse the y values of the three lines, 8, 12 and 16, so each sits level with its
    // line.
    glyphs::dotsOnGrid(painter, box, color, {QPointF(6.5, 8), QPointF(6.5, 12), QPointF(6.5, 16)}, 1.1);
}

// ------------------------------------------------------------------ FilledButton

FilledButton::FilledButton(const QString& text, PaintedIcon::PaintFunction glyph, double textSize, QWidget* parent)
    : QAbstractButton(parent), m_glyph(glyph), m_font(calpaint::pixelFont(textSize, 600))
{
    setText(text);
    // A click leaves the keyboard focus where it was, so a page that handles keys keeps receiving
    // them.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize FilledButton::sizeHint() const
{
    const double textWidth = text().isEmpty() ? 0 : QFontMetricsF(m_font).horizontalAdvance(text());
    // Without text the button is a 36 pixel square, which the half-height radius in paintEvent
    // rounds into a circle.
    if (text().isEmpty())
        return {36, 36};
    // A glyph adds 18 pixels and a gap of 6, and the final 28 pads each end by 14. Text 60.3 wide
    // with a glyph gives ceil(84.3) + 28 = 113.
    const double glyph = m_glyph ? 18 + 6 : 0;
    return {int(std::ceil(textWidth + glyph)) + 28, 36};
}

void FilledButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = MailColors::lavender();
    if (isDown())
        fill = fill.darker(112);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    const double radius = height() / 2.0;
    p.drawRoundedRect(QRectF(rect()), radius, radius);
    const QColor on = MailColors::onAccent();
    const QFontMetricsF fm(m_font);
    const double textWidth = text().isEmpty() ? 0 : fm.horizontalAdvance(text());
    const double glyphWidth = m_glyph ? 18 : 0;
    const double gap = m_glyph && !text().isEmpty() ? 6 : 0;
    // Glyph, gap and text are centred as one group, so the content stays in the middle even when
    // the button is wider than its hint. At 113 wide with 60.3 of text, x is 14.35.
    double x = (width() - textWidth - glyphWidth - gap) / 2;
    if (m_glyph) {
        p.save();
        p.translate(x, (height() - 18) / 2.0);
        m_glyph(p, 18, on);
        p.restore();
        x += glyphWidth + gap;
    }
    if (!text().isEmpty()) {
        p.setFont(m_font);
        p.setPen(on);
        p.drawText(QRectF(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }
}

// ------------------------------------------------------------------ ViewTab

ViewTab::ViewTab(const QString& text, QWidget* parent) : QAbstractButton(parent)
{
    setText(text);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ViewTab::setMarked(bool marked)
{
    if (m_marked == marked)
        return;
    m_marked = marked;
    update();
}

QSize ViewTab::sizeHint() const
{
    // Measured at the marked weight of 600 even while unmarked, so marking a tab needs a repaint
    // but no new layout.
    const QFontMetricsF fm(calpaint::pixelFont(14, 600));
    return {int(std::ceil(fm.horizontalAdvance(text()))) + 24, 32};
}

void ViewTab::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_marked) {
        QColor back = MailColors::lavender();
        back.setAlphaF(0.18f);
        p.setPen(Qt::NoPen);
        p.setBrush(back);
        p.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    p.setFont(calpaint::pixelFont(14, m_marked ? 600 : 500));
    p.setPen(m_marked ? MailColors::lavender() : MailColors::textMuted());
    p.drawText(rect(), Qt::AlignCenter, text());
}

// ------------------------------------------------------------------ LoadingLine

LoadingLine::LoadingLine(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("calendar-loading"));
    setFixedHeight(2);
    m_ticker = new FrameTicker(this, [this] {
        // The phase stays in [0, 1): each tick adds its share of a sweep, and fmod carries any
        // excess into the next one.
        m_phase = std::fmod(m_phase + double(FrameTicker::kInterval.count()) / kSweepMs, 1.0);
        update();
    });
    m_ticker->setWanted(false);
}

void LoadingLine::setLoading(bool loading)
{
    // Repeating the current state must not reset the phase, or the line would jump back to its
    // start.
    if (m_loading == loading)
        return;
    m_loading = loading;
    m_phase = 0;
    m_ticker->setWanted(loading);
    update();
}

void LoadingLine::paintEvent(QPaintEvent*)
{
    if (!m_loading)
        return;
    QPainter p(this);
    // A third of the width sweeping across and wrapping round.
    const double t = m_phase;
    const double w = width();
    const double seg = w / 3;
    // The segment starts fully off the left edge and ends fully off the right, so the wrap is not
    // seen. For a width of 300, x runs from -100 through 100 at half phase towards 300.
    const double x = -seg + t * (w + seg);
    p.fillRect(QRectF(x, 0, seg, height()), MailColors::lavender());
}

}  // namespace calscreen
