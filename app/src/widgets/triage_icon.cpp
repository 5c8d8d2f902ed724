/*
 * Paints an icon of three shortening lines beside a downward arrow, either as a fixed-size widget
 * or into a pixmap. Both routes end in the static paint, which draws on a 24 x 24 grid scaled to
 * the requested size.
 */
#include "triage_icon.h"

#include "icon_colour.h"

#include <QPainter>
#include <QPainterPath>

TriageIcon::TriageIcon(double size, std::optional<QColor> color, QWidget* parent)
    : QWidget(parent), m_size(size), m_color(color)
{
    setFixedSize(sizeHint());
}

void TriageIcon::setColor(std::optional<QColor> color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

QColor TriageIcon::effectiveColor() const
{
    // Resolved at each paint, with an unset colour left to iconColour.
    return iconColour(this, m_color);
}

QSize TriageIcon::sizeHint() const
{
    return {qRound(m_size), qRound(m_size)};
}

void TriageIcon::paint(QPainter& painter, double size, const QColor& color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen scales along with the shape: its width of 2 becomes 4 at size 48.
    painter.scale(size / 24.0, size / 24.0);
    QPainterPath lines;
    lines.moveTo(4, 6);
    lines.lineTo(13, 6);
    lines.moveTo(4, 12);
    lines.lineTo(10, 12);
    lines.moveTo(4, 18);
    lines.lineTo(7, 18);
    lines.moveTo(18, 5);
    lines.lineTo(18, 19);
    lines.moveTo(15, 16);
    lines.lineTo(18, 19);
    lines.lineTo(21, 16);
    painter.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(lines);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    // A dot 3 units across caps the arrow's 2 unit wide shaft.
    painter.drawEllipse(QPointF(18, 5), 1.5, 1.5);
    painter.restore();
}

QPixmap TriageIcon::pixmap(int size, const QColor& color, qreal devicePixelRatio)
{
    QPixmap pm(QSize(size, size) * devicePixelRatio);
    // Set before painting so that paint works in logical units: size 24 at ratio 2 fills 48 x 48
    // device pixels.
    pm.setDevicePixelRatio(devicePixelRatio);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    paint(p, size, color);
    return pm;
}

void TriageIcon::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paint(p, m_size, effectiveColor());
}
