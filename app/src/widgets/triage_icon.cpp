#include "triage_icon.h"

#include <QPainter>
#include <QPainterPath>

void TriageIcon::paint(QPainter& painter, double size, const QColor& color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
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
    painter.drawEllipse(QPointF(18, 5), 1.5, 1.5);
    painter.restore();
}
