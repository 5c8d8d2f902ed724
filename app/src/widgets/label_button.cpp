#include "label_button.h"

#include "avatar_painting.h"

#include "theme/mail_colors.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>

#include <cmath>

LabelButton::LabelButton(const QString& text, Look look, QWidget* parent)
    : QAbstractButton(parent), m_look(look), m_font(avatar::fontAt(QGuiApplication::font(), look.textSize, look.weight))
{
    if (!m_look.color)
        m_look.color = &MailColors::lavender;
    setText(text);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize LabelButton::sizeHint() const
{
    const QFontMetricsF fm(m_font);
    double w = fm.horizontalAdvance(text());
    double h = fm.height();
    if (m_look.glyph) {
        w += m_look.glyphSize + m_look.glyphGap;
        h = std::max(h, m_look.glyphSize);
    }
    return {int(std::ceil(w)) + m_look.padding.left() + m_look.padding.right(),
            int(std::ceil(h)) + m_look.padding.top() + m_look.padding.bottom()};
}

void LabelButton::enterEvent(QEnterEvent*)
{
    m_hovered = true;
    update();
}

void LabelButton::leaveEvent(QEvent*)
{
    m_hovered = false;
    update();
}

void LabelButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor colour = m_look.color();
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (isEnabled() && (m_hovered || isDown())) {
        QColor overlay = colour;
        overlay.setAlphaF(isDown() ? 0.12f : 0.07f);
        p.setPen(Qt::NoPen);
        p.setBrush(overlay);
        p.drawRoundedRect(box, m_look.radius, m_look.radius);
    }
    if (m_look.outlined) {
        p.setPen(QPen(MailColors::line(), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box, m_look.radius, m_look.radius);
    }
    const QFontMetricsF fm(m_font);
    const double glyphWidth = m_look.glyph ? m_look.glyphSize + m_look.glyphGap : 0;
    // Given less than it asks for (a narrow phone row), the label is cut with an ellipsis.
    const double room = width() - m_look.padding.left() - m_look.padding.right() - glyphWidth;
    const QString shown = fm.horizontalAdvance(text()) > room ? fm.elidedText(text(), Qt::ElideRight, room) : text();
    const double textWidth = fm.horizontalAdvance(shown);
    const double content = textWidth + glyphWidth;
    double x = (width() - content) / 2;
    if (m_look.glyph) {
        p.save();
        p.translate(x, (height() - m_look.glyphSize) / 2);
        m_look.glyph(p, m_look.glyphSize, colour);
        p.restore();
        x += m_look.glyphSize + m_look.glyphGap;
    }
    p.setFont(m_font);
    p.setPen(colour);
    const double baseline = (height() - fm.height()) / 2 + fm.ascent();
    p.drawText(QPointF(x, baseline), shown);
}
