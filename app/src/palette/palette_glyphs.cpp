/*
 * Builds each glyph as a path in coordinates centred on (12, 12) and hands it to strokeOnGrid with
 * the wanted size and colour.
 */
#include "palette/palette_glyphs.h"

#include "widgets/mail_glyphs.h"

#include <QPainter>
#include <QPainterPath>

namespace glyphs {

void chainLink(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path;
    // Two rounded links crossing at 45 degrees.
    QTransform turn;
    // Transforms apply to points in reverse order: the centre moves to the origin, the shape
    // turns, then moves back. Without the two shifts it would swing around the corner.
    turn.translate(12, 12);
    turn.rotate(-45);
    turn.translate(-12, -12);
    QPainterPath links;
    // Radius 3 is half the height of 6, which makes the ends round; the links overlap between x 11
    // and 13.
    links.addRoundedRect(QRectF(3, 9, 10, 6), 3, 3);
    links.addRoundedRect(QRectF(11, 9, 10, 6), 3, 3);
    path.addPath(turn.map(links));
    strokeOnGrid(painter, square(size), color, path);
}

void globe(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path;
    path.addEllipse(QPointF(12, 12), 9, 9);
    path.addEllipse(QPointF(12, 12), 4, 9);
    polyline(path, {{3, 12}, {21, 12}});
    strokeOnGrid(painter, square(size), color, path);
}

void paperclip(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path;
    polyline(path, {{16.5, 6.5}, {16.5, 17}});
    // Each arc starts where the last line ended, here (16.5, 17), and the sweep of -180 carries it
    // under to (7.5, 17).
    path.arcTo(QRectF(7.5, 12.5, 9, 9), 0, -180);
    path.lineTo(7.5, 6);
    path.arcTo(QRectF(7.5, 2, 7, 7), 180, -180);
    path.lineTo(14.5, 16);
    path.arcTo(QRectF(9.5, 13.5, 5, 5), 0, -180);
    path.lineTo(9.5, 7);
    strokeOnGrid(painter, square(size), color, path, 1.8);
}

}  // namespace glyphs
