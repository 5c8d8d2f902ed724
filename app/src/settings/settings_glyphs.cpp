#include "settings/settings_glyphs.h"

#include "widgets/mail_glyphs.h"

#include <QPainter>
#include <QPainterPath>

namespace settingsglyphs {

namespace {
QRectF box(double size)
{
    return {0, 0, size, size};
}
}  // namespace

void chevronRight(QPainter& painter, double size, const QColor& color)
{
    glyphs::strokeOnGrid(painter, box(size), color, {{9, 6}, {15, 12}, {9, 18}}, 2);
}

void chevronLeft(QPainter& painter, double size, const QColor& color)
{
    glyphs::strokeOnGrid(painter, box(size), color, {{15, 6}, {9, 12}, {15, 18}}, 2);
}

void sliders(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path;
    for (const auto& [y, knob] : {std::pair{6.0, 15.0}, std::pair{12.0, 8.0}, std::pair{18.0, 13.0}}) {
        path.moveTo(4, y);
        path.lineTo(knob - 2, y);
        path.moveTo(knob + 2, y);
        path.lineTo(20, y);
        path.addEllipse(QPointF(knob, y), 2, 2);
    }
    glyphs::strokeOnGrid(painter, box(size), color, path, 1.8);
}

void privacy(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path;
    path.moveTo(12, 3);
    path.lineTo(19.5, 6);
    path.lineTo(19.5, 11.5);
    path.cubicTo(19.5, 16, 16, 19.5, 12, 21);
    path.cubicTo(8, 19.5, 4.5, 16, 4.5, 11.5);
    path.lineTo(4.5, 6);
    path.closeSubpath();
    path.moveTo(9, 12);
    path.lineTo(11.2, 14.2);
    path.lineTo(15.5, 9.8);
    glyphs::strokeOnGrid(painter, box(size), color, path, 1.8);
}

void openInNew(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path;
    path.moveTo(11, 5);
    path.lineTo(6, 5);
    path.quadTo(5, 5, 5, 6);
    path.lineTo(5, 18);
    path.quadTo(5, 19, 6, 19);
    path.lineTo(18, 19);
    path.quadTo(19, 19, 19, 18);
    path.lineTo(19, 13);
    path.moveTo(14, 4.5);
    path.lineTo(19.5, 4.5);
    path.lineTo(19.5, 10);
    path.moveTo(19.5, 4.5);
    path.lineTo(11.5, 12.5);
    glyphs::strokeOnGrid(painter, box(size), color, path, 1.8);
}

void checkCircle(QPainter& painter, double size, const QColor& color)
{
    const double s = size / 24.0;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QPointF(12 * s, 12 * s), 10 * s, 10 * s);
    painter.restore();
    const QColor mark = color.lightnessF() > 0.6 ? QColor(Qt::black) : QColor(Qt::white);
    glyphs::strokeOnGrid(painter, box(size), mark, {{7.5, 12.3}, {10.7, 15.3}, {16.5, 9.2}}, 2.2);
}

void plusCircle(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path;
    path.addEllipse(QPointF(12, 12), 9, 9);
    path.moveTo(12, 8);
    path.lineTo(12, 16);
    path.moveTo(8, 12);
    path.lineTo(16, 12);
    glyphs::strokeOnGrid(painter, box(size), color, path, 1.8);
}

void dotsVertical(QPainter& painter, double size, const QColor& color)
{
    const double s = size / 24.0;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    for (double y : {5.5, 12.0, 18.5})
        painter.drawEllipse(QPointF(12 * s, y * s), 1.9 * s, 1.9 * s);
    painter.restore();
}

void refresh(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path;
    path.arcMoveTo(QRectF(4.5, 4.5, 15, 15), 30);
    path.arcTo(QRectF(4.5, 4.5, 15, 15), 30, 300);
    path.moveTo(19.2, 3.8);
    path.lineTo(18.8, 8.4);
    path.lineTo(14.3, 7.8);
    glyphs::strokeOnGrid(painter, box(size), color, path, 1.8);
}

void signOut(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path;
    path.moveTo(10, 4);
    path.lineTo(5.5, 4);
    path.quadTo(4, 4, 4, 5.5);
    path.lineTo(4, 18.5);
    path.quadTo(4, 20, 5.5, 20);
    path.lineTo(10, 20);
    path.moveTo(10, 12);
    path.lineTo(20, 12);
    path.moveTo(16, 8);
    path.lineTo(20, 12);
    path.lineTo(16, 16);
    glyphs::strokeOnGrid(painter, box(size), color, path, 1.8);
}

void check(QPainter& painter, double size, const QColor& color)
{
    glyphs::strokeOnGrid(painter, box(size), color, {{5.5, 12.5}, {10, 17}, {18.5, 7.5}}, 2.4);
}

void paletteGlyph(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path;
    path.addEllipse(QPointF(12, 12), 8.5, 8.5);
    glyphs::strokeOnGrid(painter, box(size), color, path, 1.8);
}

}  // namespace settingsglyphs
