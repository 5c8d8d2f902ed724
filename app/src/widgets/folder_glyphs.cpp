/*
 * Draws each glyph as a stroked path in units of a 24-unit grid, which glyphs::strokeOnGrid fits
 * to the square of the requested size. Coordinates and the 1.8 stroke width are therefore grid
 * units, not pixels.
 */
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
        // Ten points 36 degrees apart alternate between the outer and inner radius, beginning
        // straight up. The centre sits at 12.8 because a star reaches less far down than up: it
        // spans y from 3.3 to about 20.5, nearly even around 12.
        const double r = i % 2 == 0 ? 9.5 : 4.2;
        const double a = -M_PI / 2 + i * M_PI / 5;
        const QPointF p(12 + r * std::cos(a), 12.8 + r * std::sin(a));
        if (i == 0)
            path.moveTo(p);
        else
            path.lineTo(p);
    }
    path.closeSubpath();
    glyphs::strokeOnGrid(painter, glyphs::square(size), color, path, 1.8);
}

void paperPlane(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path;
    glyphs::polyline(path, {{3, 11}, {21, 3}, {14, 21}, {11, 13}});
    path.closeSubpath();
    // The fold, from the notch to the nose of the plane.
    glyphs::polyline(path, {{11, 13}, {21, 3}});
    glyphs::strokeOnGrid(painter, glyphs::square(size), color, path, 1.8);
}

void doubleChevron(QPainter& painter, double size, const QColor& color)
{
    glyphs::strokeOnGrid(painter, glyphs::square(size), color, {{5, 6}, {11, 12}, {5, 18}});
    glyphs::strokeOnGrid(painter, glyphs::square(size), color, {{12, 6}, {18, 12}, {12, 18}});
}

QPainterPath shieldPath()
{
    QPainterPath path;
    // The left half mirrors the right one about x = 12, so 19.5 pairs with 4.5; change both sides
    // together.
    glyphs::polyline(path, {{12, 3}, {19.5, 6}, {19.5, 11.5}});
    path.cubicTo(19.5, 16, 16, 19.5, 12, 21);
    path.cubicTo(8, 19.5, 4.5, 16, 4.5, 11.5);
    path.lineTo(4.5, 6);
    path.closeSubpath();
    return path;
}

void shield(QPainter& painter, double size, const QColor& color)
{
    glyphs::strokeOnGrid(painter, glyphs::square(size), color, shieldPath(), 1.8);
}

void speechBubble(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(3.5, 4.5, 17, 12), 3, 3);
    // The tail starts and ends on the bubble's lower edge, at y = 4.5 + 12 = 16.5.
    glyphs::polyline(path, {{8, 16.5}, {7, 20.5}, {12, 16.5}});
    glyphs::strokeOnGrid(painter, glyphs::square(size), color, path, 1.8);
}

void notePencil(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path;
    // The page stays open between (12, 4) and (20, 12), which leaves room for the pencil across
    // its upper right corner.
    glyphs::polyline(path, {{12, 4}, {5.5, 4}});
    path.quadTo(4, 4, 4, 5.5);
    path.lineTo(4, 18.5);
    path.quadTo(4, 20, 5.5, 20);
    path.lineTo(18.5, 20);
    path.quadTo(20, 20, 20, 18.5);
    path.lineTo(20, 12);
    glyphs::polyline(path, {{17.5, 3.5}, {20.5, 6.5}, {12, 15}, {9, 15}, {9, 12}});
    path.closeSubpath();
    glyphs::strokeOnGrid(painter, glyphs::square(size), color, path, 1.8);
}

}  // namespace folderglyphs
