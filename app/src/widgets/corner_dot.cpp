/*
 * Paints a filled circle, asking the colour function again at each paint, so a palette change
 * needs no more than a repaint.
 */
#include "corner_dot.h"

#include "theme/mail_palette.h"

#include <QPainter>

CornerDot::CornerDot(QWidget* parent, QColor (*color)()) : QWidget(parent), m_color(color)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    resize(kSize, kSize);
    connect(&mailPalette(), &MailPaletteNotifier::changed, this, qOverload<>(&QWidget::update));
}

void CornerDot::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(m_color());
    p.drawEllipse(QRectF(rect()));
}
