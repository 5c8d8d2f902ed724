/*
 * Paints a button in layers: the active fill, the hover or press overlay, then the glyph on top.
 * Setters and pointer events only store state and ask for a repaint, and paintEvent derives the
 * colours from that state.
 */
#include "glyph_button.h"

#include "theme/mail_colors.h"

#include <QPainter>

GlyphButton::GlyphButton(PaintedIcon::PaintFunction glyph, double glyphSize, QSize box, double radius,
                         QWidget* parent)
    : QAbstractButton(parent), m_glyph(glyph), m_glyphSize(glyphSize), m_box(box), m_radius(radius),
      m_color(&MailColors::textMuted)
{
    // A click on the button leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(box);
}

void GlyphButton::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    update();
}

void GlyphButton::setGlyphColor(ColorFunction color)
{
    // This compares functions, not colours; the function is called at paint time and may return
    // another colour later.
    if (color == m_color)
        return;
    m_color = color;
    update();
}

void GlyphButton::setHint(const QString& hint)
{
    if (hint == toolTip())
        return;
    setToolTip(hint);
    setAccessibleName(hint);
}

QColor GlyphButton::glyphColor() const
{
    return m_active ? MailColors::lavender() : m_color();
}

void GlyphButton::enterEvent(QEnterEvent*)
{
    m_hovered = true;
    update();
}

void GlyphButton::leaveEvent(QEvent*)
{
    m_hovered = false;
    update();
}

void GlyphButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    p.setPen(Qt::NoPen);
    if (m_active) {
        QColor fill = MailColors::lavender();
        fill.setAlphaF(0.18f);
        p.setBrush(fill);
        p.drawRoundedRect(box, m_radius, m_radius);
    }
    // Laid over the active fill, not in place of it: pressed while active, 0.18 and 0.12 together
    // cover about 0.28.
    if (isEnabled() && (m_hovered || isDown())) {
        QColor overlay = m_active ? MailColors::lavender() : MailColors::text();
        overlay.setAlphaF(isDown() ? 0.12f : 0.06f);
        p.setBrush(overlay);
        p.drawRoundedRect(box, m_radius, m_radius);
    }
    // The glyph is painted from the origin, so this centres it: a 24 glyph in a 40 box starts at
    // 8.
    p.translate((width() - m_glyphSize) / 2.0, (height() - m_glyphSize) / 2.0);
    m_glyph(p, m_glyphSize, glyphColor());
}
