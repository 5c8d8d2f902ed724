/*
 * Draws a centred pill in a strip of fixed height; only the strip's width follows the layout.
 */
#include "grab_bar.h"

#include "theme/mail_colors.h"

#include <QPainter>

GrabBar::GrabBar(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("grab-bar"));
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QRect GrabBar::barRect() const
{
    // Centred across, fixed from the top: at a width of 100 the pill starts at x = 32.
    return {(width() - kBarWidth) / 2, kTop, kBarWidth, kBarHeight};
}

void GrabBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    QColor colour = MailColors::textFaint();
    colour.setAlphaF(colour.alphaF() * 0.5f);
    p.setBrush(colour);
    p.drawRoundedRect(QRectF(barRect()), kRadius, kRadius);
}
