#include "widgets/folder_glyphs.h"

#include "widgets/mail_glyphs.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace folderglyphs {

void star(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path;
    for (int i = 0; i < 10; ++i) {
        const double r = i % 2 == 0 ? 9.5 : 4.2;
        const double a = -M_PI / 2 + i * M_PI / 5;
        const QPointF p(12 + r * std::cos(a), 12.8 + r * std::sin(a));
        if (i == 0)
            path.moveTo(p);
        else
            path.lineTo(p);
    }
    path.closeSubpath();
    glyphs::strokeOnGrid(painter, QRectF(0, 0, size, size), color, path, 1.8);
}

void paperPlane(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path;
    path.moveTo(3, 11);
    path.lineTo(21, 3);
    path.lineTo(14, 21);
    path.lineTo(11, 13);
    path.closeSubpath();
    path.moveTo(11, 13);
    path.lineTo(21, 3);
    glyphs::strokeOnGrid(painter, QRectF(0, 0, size, size), color, path, 1.8);
}

void doubleChevron(QPainter& painter, double size, const QColor& color)
{
    const QRectF box(0, 0, size, size);
    glyphs::strokeOnGrid(painter, box, color, {{5, 6}, {11, 12}, {5, 18}}, 2);
    glyphs::strokeOnGrid(painter, box, color, {{12, 6}, {18, 12}, {12, 18}}, 2);
}

void shield(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path;
    path.moveTo(12, 3);
    path.lineTo(19.5, 6);
    path.lineTo(19.5, 11.5);
    path.cubicTo(19.5, 16, 16, 19.5, 12, 21);
    path.cubicTo(8, 19.5, 4.5, 16, 4.5, 11.5);
    path.lineTo(4.5, 6);
    path.closeSubpath();
    glyphs::strokeOnGrid(painter, QRectF(0, 0, size, size), color, path, 1.8);
}

void speechBubble(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(3.5, 4.5, 17, 12), 3, 3);
    path.moveTo(8, 16.5);
    path.lineTo(7, 20.5);
    path.lineTo(12, 16.5);
    glyphs::strokeOnGrid(painter, QRectF(0, 0, size, size), color, path, 1.8);
}

void notePencil(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path;
    path.moveTo(12, 4);
    path.lineTo(5.5, 4);
    path.quadTo(4, 4, 4, 5.5);
    path.lineTo(4, 18.5);
    path.quadTo(4, 20, 5.5, 20);
    path.lineTo(18.5, 20);
    path.quadTo(20, 20, 20, 18.5);
    path.lineTo(20, 12);
    path.moveTo(17.5, 3.5);
    path.lineTo(20.5, 6.5);
    path.lineTo(12, 15);
    path.lineTo(9, 15);
    path.lineTo(9, 12);
    path.closeSubpath();
    glyphs::strokeOnGrid(painter, QRectF(0, 0, size, size), color, path, 1.8);
}

void chevronRight(QPainter& painter, double size, const QColor& color)
{
    glyphs::strokeOnGrid(painter, QRectF(0, 0, size, size), color, {{9, 6}, {15, 12}, {9, 18}}, 2);
}

}  // namespace folderglyphs
