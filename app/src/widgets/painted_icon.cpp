/*
 * Paints a square icon through a plain function pointer, either live in a widget or once into a
 * pixmap. The widget resolves its colour at each paint, while the pixmap keeps the colour it was
 * made with.
 */
#include "painted_icon.h"

#include "icon_colour.h"

#include <QPainter>

PaintedIcon::PaintedIcon(PaintFunction paint, double size, std::optional<QColor> color, QWidget* parent)
    : QWidget(parent), m_paint(paint), m_size(size), m_color(color)
{
    setFixedSize(sizeHint());
}

void PaintedIcon::setColor(std::optional<QColor> color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

QColor PaintedIcon::effectiveColor() const
{
    return iconColour(this, m_color);
}

QSize PaintedIcon::sizeHint() const
{
    return {qRound(m_size), qRound(m_size)};
}

QPixmap PaintedIcon::pixmap(PaintFunction paint, int size, const QColor& color, qreal devicePixelRatio)
{
    // The pixmap is sized in device pixels but painted in logical ones: size 18 at ratio 2 gives
    // 36 x 36 pixels, and `paint` still works with 18.
    QPixmap pm(QSize(size, size) * devicePixelRatio);
    pm.setDevicePixelRatio(devicePixelRatio);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    paint(p, size, color);
    return pm;
}

void PaintedIcon::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    m_paint(p, m_size, effectiveColor());
}
