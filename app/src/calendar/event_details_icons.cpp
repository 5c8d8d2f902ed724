/*
 * Draws the outline icons of the event cards. Each function builds one path in fixed coordinates
 * around the middle (12, 12) and passes it, with a square of the wanted size at the painter's
 * origin, to the shared grid stroker. Nothing is kept between calls, so a caller places an icon by
 * translating the painter first.
 */
#include "calendar/event_details_icons.h"

#include "widgets/mail_glyphs.h"

#include <QPainter>
#include <QPainterPath>

namespace eventIcons {

namespace {

QRectF square(double size) { return {0, 0, size, size}; }

}  // namespace

void openInNew(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path;
    glyphs::polyline(path, {{11, 5}, {6, 5}, {5, 6}, {5, 18}, {6, 19}, {18, 19}, {19, 18}, {19, 13}});
    // The frame above stops at (11, 5) and (19, 13), which leaves its top right corner open for
    // this arrow head and the shaft drawn next.
    glyphs::polyline(path, {{14, 5}, {19, 5}, {19, 10}});
    glyphs::polyline(path, {{19, 5}, {11.5, 12.5}});
    glyphs::strokeOnGrid(painter, square(size), color, path, 2);
}

void videoCamera(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(3, 7, 12.5, 10), 2, 2);
    glyphs::polyline(path, {{15.5, 10.5}, {21, 7.5}, {21, 16.5}, {15.5, 13.5}});
    glyphs::strokeOnGrid(painter, square(size), color, path, 2);
}

void place(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path;
    path.moveTo(12, 21);
    path.cubicTo(12, 21, 5, 14.5, 5, 9.5);
    // The box is a circle of radius 7 around (12, 9.5). Starting at 180 degrees, its left point
    // (5, 9.5), where the first curve ended, a sweep of -180 runs clockwise over the top to (19,
    // 9.5), where the next curve starts.
    path.arcTo(QRectF(5, 2.5, 14, 14), 180, -180);
    path.cubicTo(19, 14.5, 12, 21, 12, 21);
    path.addEllipse(QPointF(12, 9.5), 2.5, 2.5);
    glyphs::strokeOnGrid(painter, square(size), color, path, 2);
}

void people(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path;
    path.addEllipse(QPointF(9, 8), 3.5, 3.5);
    path.moveTo(2.5, 19.5);
    path.cubicTo(2.5, 15.5, 5.5, 14, 9, 14);
    path.cubicTo(12.5, 14, 15.5, 15.5, 15.5, 19.5);
    path.addEllipse(QPointF(16.5, 8.5), 2.8, 2.8);
    path.moveTo(17, 14);
    path.cubicTo(19.5, 14.2, 21.5, 15.8, 21.5, 19.5);
    glyphs::strokeOnGrid(painter, square(size), color, path, 2);
}

void notes(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path;
    glyphs::polyline(path, {{4, 6}, {20, 6}});
    glyphs::polyline(path, {{4, 10.5}, {20, 10.5}});
    glyphs::polyline(path, {{4, 15}, {20, 15}});
    glyphs::polyline(path, {{4, 19.5}, {13, 19.5}});
    glyphs::strokeOnGrid(painter, square(size), color, path, 2);
}

void checkCircle(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path;
    path.addEllipse(QPointF(12, 12), 9, 9);
    glyphs::polyline(path, {{8, 12.3}, {10.8, 15}, {16, 9.5}});
    glyphs::strokeOnGrid(painter, square(size), color, path, 2);
}

void crossedCircle(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path;
    path.addEllipse(QPointF(12, 12), 9, 9);
    // A circle of radius 9 meets its diagonal at 12 ± 6.36, so 5.6 and 18.4 end the bar on the
    // ring.
    glyphs::polyline(path, {{5.6, 5.6}, {18.4, 18.4}});
    glyphs::strokeOnGrid(painter, square(size), color, path, 2);
}

void questionCircle(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path;
    path.addEllipse(QPointF(12, 12), 9, 9);
    path.moveTo(9.5, 9.8);
    path.cubicTo(9.5, 6.8, 14.5, 6.8, 14.5, 9.8);
    path.cubicTo(14.5, 11.8, 12, 11.8, 12, 13.8);
    glyphs::strokeOnGrid(painter, square(size), color, path, 2);
    glyphs::dotsOnGrid(painter, square(size), color, {{12, 17}}, 1.2);
}

}  // namespace eventIcons
