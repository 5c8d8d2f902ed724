/*
 * Draws a box and a pencil as vector paths and scales them to the wanted size. The paint event and
 * the pixmap builder both go through the same static paint, so widget and pixmap look alike.
 */
#include "write_email_icon.h"

#include "icon_colour.h"

#include <QPainter>
#include <QPainterPath>

WriteEmailIcon::WriteEmailIcon(double size, std::optional<QColor> color, QWidget* parent)
    : QWidget(parent), m_size(size), m_color(color)
{
    setFixedSize(sizeHint());
}

void WriteEmailIcon::setColor(std::optional<QColor> color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

QColor WriteEmailIcon::effectiveColor() const
{
    return iconColour(this, m_color);
}

QSize WriteEmailIcon::sizeHint() const
{
    return {qRound(m_size), qRound(m_size)};
}

void WriteEmailIcon::paint(QPainter& painter, double size, const QColor& color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // From here on all lengths are grid units, the pen's too: at size 48 the factor is 2 and the
    // 2.1 stroke comes out 4.2 wide.
    painter.scale(size / 24.0, size / 24.0);
    QPainterPath box;
    box.moveTo(11.5, 4.5);
    box.lineTo(6.5, 4.5);
    box.arcTo(QRectF(3.5, 4.5, 6, 6), 90, 90);
    box.lineTo(3.5, 17.5);
    box.arcTo(QRectF(3.5, 14.5, 6, 6), 180, 90);
    box.lineTo(17.5, 20.5);
    box.arcTo(QRectF(14.5, 14.5, 6, 6), 270, 90);
    box.lineTo(20.5, 12);
    painter.setPen(QPen(color, 2.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(box);
    // The pencil; its rounded end is a half circle around (20, 4).
    const double r = 1.768;
    QPainterPath pencil;
    pencil.moveTo(9.5, 12);
    pencil.lineTo(18.75, 2.75);
    // 135 degrees on this circle is (20 - 1.25, 4 - 1.25), the point where the line ended; the
    // negative sweep runs clockwise to (21.25, 5.25).
    pencil.arcTo(QRectF(20 - r, 4 - r, 2 * r, 2 * r), 135, -180);
    pencil.lineTo(12, 14.5);
    pencil.lineTo(8.5, 15.5);
    pencil.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPath(pencil);
    painter.restore();
}

QPixmap WriteEmailIcon::pixmap(int size, const QColor& color, qreal devicePixelRatio)
{
    // Size 20 at ratio 1.5 gives 30 by 30 device pixels, while the painter still counts in 20
    // units.
    QPixmap pm(QSize(size, size) * devicePixelRatio);
    pm.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap's content is undefined until it is filled.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    paint(p, size, color);
    return pm;
}

void WriteEmailIcon::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paint(p, m_size, effectiveColor());
}
