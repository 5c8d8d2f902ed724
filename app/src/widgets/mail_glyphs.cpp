/*
 * Paints line icons designed on a 24-unit grid. Each glyph builds a path in grid units and hands
 * it to a shared stroke helper, which scales it to the requested size; details that need filling
 * go through a dot helper afterwards. A scoped pen offers the same grid to code that draws
 * directly. All three save and restore the painter, so a caller's pen, brush and transform
 * survive.
 */
#include "mail_glyphs.h"

#include <QPainter>
#include <QPainterPath>

namespace glyphs {

void strokeOnGrid(QPainter& painter, const QRectF& box, const QColor& color, const QPainterPath& path, double width)
{
    // The scale comes from the width alone, so the box is taken as square. The line width is in
    // grid units too: at a width of 48 the scale is 2, and a width of 1.5 is drawn 3 wide.
    const double s = box.width() / 24.0;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Moved before scaling, so the box's corner is not scaled along with the path.
    painter.translate(box.topLeft());
    painter.scale(s, s);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(path);
    painter.restore();
}

void strokeOnGrid(QPainter& painter, const QRectF& box, const QColor& color, std::initializer_list<QPointF> points,
                  double width)
{
    QPainterPath path;
    polyline(path, points);
    strokeOnGrid(painter, box, color, path, width);
}

// Starts at the origin, so a glyph lands wherever the caller has translated the painter.
QRectF square(double size)
{
    return {0, 0, size, size};
}

// Begins a new subpath, so successive calls on one path stay unconnected. The last point becomes
// the current position, from which a following arcTo() or cubicTo() goes on. An empty list changes
// nothing.
void polyline(QPainterPath& path, std::initializer_list<QPointF> points)
{
    bool first = true;
    for (const QPointF& point : points) {
        if (first)
            path.moveTo(point);
        else
            path.lineTo(point);
        first = false;
    }
}

void dotsOnGrid(QPainter& painter, const QRectF& box, const QColor& color, std::initializer_list<QPointF> centres,
                double r)
{
    const double s = box.width() / 24.0;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    for (const QPointF& c : centres)
        painter.drawEllipse(box.topLeft() + c * s, r * s, r * s);
    painter.restore();
}

// Saves the painter here and restores it in the destructor, so the painter must outlive this
// object, and other saves made meanwhile must be restored before it goes. The grid starts at the
// painter's current origin.
GridPen::GridPen(QPainter& painter, double size, const QColor& color, double width) : m_painter(painter)
{
    m_painter.save();
    m_painter.setRenderHint(QPainter::Antialiasing);
    m_painter.scale(size / 24.0, size / 24.0);
    m_painter.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    m_painter.setBrush(Qt::NoBrush);
}

GridPen::~GridPen()
{
    m_painter.restore();
}

namespace {

QPainterPath magnifierPath()
{
    QPainterPath path;
    path.addEllipse(QPointF(10.5, 10.5), 6.5, 6.5);
    // The lens edge lies at about 15.1 on the diagonal, so the handle starts just outside it.
    polyline(path, {{15.3, 15.3}, {20, 20}});
    return path;
}

}  // namespace

void folder(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path;
    path.moveTo(3.5, 7);
    // Arc angles count counter-clockwise from three o'clock, so a sweep of -90 turns clockwise,
    // the way this outline runs. arcTo() first draws a line to the arc's start, here (3.5, 6.5),
    // and ends at (5.5, 4.5).
    path.arcTo(QRectF(3.5, 4.5, 4, 4), 180, -90);
    path.lineTo(9.5, 4.5);
    path.lineTo(11.7, 7);
    path.lineTo(18.5, 7);
    path.arcTo(QRectF(16.5, 7, 4, 4), 90, -90);
    path.lineTo(20.5, 17.5);
    path.arcTo(QRectF(16.5, 15.5, 4, 4), 0, -90);
    path.lineTo(5.5, 19.5);
    path.arcTo(QRectF(3.5, 15.5, 4, 4), 270, -90);
    // Draws the left edge, from the last arc's end at (3.5, 17.5) back up to the start.
    path.closeSubpath();
    strokeOnGrid(painter, square(size), color, path);
}

void magnifier(QPainter& painter, double size, const QColor& color)
{
    strokeOnGrid(painter, square(size), color, magnifierPath());
}

void crossedMagnifier(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path = magnifierPath();
    // The cross is centred on the lens at (10.5, 10.5) and stays well inside its radius of 6.5.
    polyline(path, {{8.2, 8.2}, {12.8, 12.8}});
    polyline(path, {{12.8, 8.2}, {8.2, 12.8}});
    strokeOnGrid(painter, square(size), color, path);
}

void calendar(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(4, 5.5, 16, 15), 2.5, 2.5);
    polyline(path, {{4, 10.5}, {20, 10.5}});
    polyline(path, {{8.5, 3.5}, {8.5, 7}});
    polyline(path, {{15.5, 3.5}, {15.5, 7}});
    strokeOnGrid(painter, square(size), color, path);
}

void bolt(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path;
    polyline(path, {{13.5, 3}, {5, 13.5}, {11.5, 13.5}, {10.5, 21}, {19, 10.5}, {12.5, 10.5}});
    // Closing draws the last edge and gives the tip a round join instead of two loose line ends.
    path.closeSubpath();
    strokeOnGrid(painter, square(size), color, path);
}

void keyboard(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(2.5, 5.5, 19, 13), 2.5, 2.5);
    polyline(path, {{8.5, 15}, {15.5, 15}});
    strokeOnGrid(painter, square(size), color, path);
    // The stroke helper uses no brush, so the filled keys need a second pass.
    dotsOnGrid(painter, square(size), color, {{6.5, 9.5}, {9.8, 9.5}, {13.2, 9.5}, {16.5, 9.5}, {6, 12.3}, {18, 12.3}}, 1.1);
}

void clock(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path;
    path.addEllipse(QPointF(12, 12), 8.5, 8.5);
    // One line through the centre makes both hands, so they meet in a round join.
    polyline(path, {{12, 7.5}, {12, 12}, {15, 14}});
    strokeOnGrid(painter, square(size), color, path);
}

void archiveBox(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(3, 4, 18, 5), 1.5, 1.5);
    polyline(path, {{4.5, 9}, {4.5, 18}});
    // A positive sweep here, as this outline runs down the left side and counter-clockwise along
    // the bottom.
    path.arcTo(QRectF(4.5, 16, 4, 4), 180, 90);
    path.lineTo(17.5, 20);
    path.arcTo(QRectF(15.5, 16, 4, 4), 270, 90);
    // Ends at the lid's lower edge, y = 4 + 5 = 9, which closes the box at the top.
    path.lineTo(19.5, 9);
    polyline(path, {{10, 12.5}, {14, 12.5}});
    strokeOnGrid(painter, square(size), color, path);
}

void envelope(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(3, 5.5, 18, 13), 2.5, 2.5);
    polyline(path, {{3.8, 7.2}, {12, 13}, {20.2, 7.2}});
    strokeOnGrid(painter, square(size), color, path);
}

void label(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path;
    polyline(path, {{4, 4}, {12.3, 4}, {20.5, 12.2}, {12.2, 20.5}, {4, 12.3}});
    path.closeSubpath();
    strokeOnGrid(painter, square(size), color, path);
    dotsOnGrid(painter, square(size), color, {{8.5, 8.5}}, 1.5);
}

void crossedCloud(QPainter& painter, double size, const QColor& color)
{
    QPainterPath puffs;
    puffs.setFillRule(Qt::WindingFill);  // overlaps merge instead of cutting holes
    puffs.addEllipse(QPointF(7.5, 14.5), 4, 4);
    puffs.addEllipse(QPointF(12.5, 11), 5.5, 5.5);
    puffs.addEllipse(QPointF(17.5, 15), 3.5, 3.5);
    // Fills between the puffs and gives them a flat base: its lower edge, 13 + 5.5 = 18.5, is also
    // the lowest point of both outer circles.
    puffs.addRect(QRectF(7.5, 13, 10, 5.5));
    // Merged into one outline, since stroking the separate shapes would show their edges inside
    // the cloud. The slash is added afterwards to stay a line of its own.
    QPainterPath path = puffs.simplified();
    polyline(path, {{3.5, 3.5}, {20.5, 20.5}});
    strokeOnGrid(painter, square(size), color, path);
}

void inboxTray(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path;
    polyline(path, {{3.5, 13}, {6.5, 5}, {17.5, 5}, {20.5, 13}});
    polyline(path, {{3.5, 13}, {3.5, 17}});
    // Goes on from the short left wall, whose end (3.5, 17) is where this arc starts.
    path.arcTo(QRectF(3.5, 15, 4, 4), 180, 90);
    path.lineTo(18.5, 19);
    path.arcTo(QRectF(16.5, 15, 4, 4), 270, 90);
    path.lineTo(20.5, 13);
    polyline(path, {{3.5, 13}, {8.5, 13}, {10, 15.5}, {14, 15.5}, {15.5, 13}, {20.5, 13}});
    strokeOnGrid(painter, square(size), color, path);
}

void arrowUp(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path;
    polyline(path, {{12, 19.5}, {12, 5}});
    // Repeats the shaft's tip (12, 5) as its middle point, so head and shaft meet there.
    polyline(path, {{6, 11}, {12, 5}, {18, 11}});
    strokeOnGrid(painter, square(size), color, path, 2.4);
}

void cross(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path;
    polyline(path, {{6, 6}, {18, 18}});
    polyline(path, {{18, 6}, {6, 18}});
    strokeOnGrid(painter, square(size), color, path);
}

void plus(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path;
    polyline(path, {{12, 5}, {12, 19}});
    polyline(path, {{5, 12}, {19, 12}});
    strokeOnGrid(painter, square(size), color, path);
}

void checkMark(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path;
    polyline(path, {{5, 12.5}, {9.5, 17}, {19, 7.5}});
    strokeOnGrid(painter, square(size), color, path);
}

void arrowBack(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path;
    polyline(path, {{19.5, 12}, {5, 12}});
    polyline(path, {{11, 6}, {5, 12}, {11, 18}});
    strokeOnGrid(painter, square(size), color, path);
}

void arrowDown(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path;
    polyline(path, {{12, 4.5}, {12, 19}});
    polyline(path, {{6, 13}, {12, 19}, {18, 13}});
    strokeOnGrid(painter, square(size), color, path, 2.4);
}

void filterList(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path;
    // The bars are 16, 10 and 4 long, all centred on x = 12.
    polyline(path, {{4, 7}, {20, 7}});
    polyline(path, {{7, 12}, {17, 12}});
    polyline(path, {{10, 17}, {14, 17}});
    strokeOnGrid(painter, square(size), color, path);
}

void reply(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path;
    polyline(path, {{9.5, 5.5}, {3.5, 11.5}, {9.5, 17.5}});
    polyline(path, {{3.5, 11.5}, {13.5, 11.5}});
    // The curve starts where the shaft ended, at (13.5, 11.5), so the shaft must be added last
    // before it.
    path.cubicTo(17.5, 11.5, 20.5, 14, 20.5, 19);
    strokeOnGrid(painter, square(size), color, path);
}

void forward(QPainter& painter, double size, const QColor& color)
{
    // The reply arrow mirrored about x = 12: each x becomes 24 - x, so 3.5 turns into 20.5.
    QPainterPath path;
    polyline(path, {{14.5, 5.5}, {20.5, 11.5}, {14.5, 17.5}});
    polyline(path, {{20.5, 11.5}, {10.5, 11.5}});
    path.cubicTo(6.5, 11.5, 3.5, 14, 3.5, 19);
    strokeOnGrid(painter, square(size), color, path);
}

void pencil(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path;
    polyline(path, {{4, 20}, {4.8, 15.8}, {15.6, 5}, {19, 8.4}, {8.2, 19.2}});
    // Closed before the next line is added, because closing applies to the current subpath only.
    path.closeSubpath();
    // Both ends lie on the long edges of the body, parallel to its upper end.
    polyline(path, {{13.2, 7.4}, {16.6, 10.8}});
    strokeOnGrid(painter, square(size), color, path);
}

void trash(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path;
    polyline(path, {{4, 6.5}, {20, 6.5}});
    polyline(path, {{9.5, 6.5}, {9.5, 4}, {14.5, 4}, {14.5, 6.5}});
    // Left open at the top, where the lid line at y = 6.5 covers the gap; the sides narrow from 12
    // to 10.
    polyline(path, {{6, 6.5}, {7, 20}, {17, 20}, {18, 6.5}});
    polyline(path, {{10, 10.5}, {10, 16}});
    polyline(path, {{14, 10.5}, {14, 16}});
    strokeOnGrid(painter, square(size), color, path);
}

void errorOutline(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path;
    path.addEllipse(QPointF(12, 12), 8.5, 8.5);
    polyline(path, {{12, 7.5}, {12, 12.5}});
    strokeOnGrid(painter, square(size), color, path);
    // The dot's top is at 15, which leaves a gap below the stem's end at 12.5.
    dotsOnGrid(painter, square(size), color, {{12, 16.2}}, 1.2);
}

void expandMore(QPainter& painter, double size, const QColor& color)
{
    strokeOnGrid(painter, square(size), color, {{7, 10}, {12, 15}, {17, 10}});
}

void expandLess(QPainter& painter, double size, const QColor& color)
{
    // The same chevron mirrored about y = 12: 10 becomes 14 and 15 becomes 9.
    strokeOnGrid(painter, square(size), color, {{7, 14}, {12, 9}, {17, 14}});
}

namespace {

QPainterPath eyePath()
{
    QPainterPath path;
    path.moveTo(2.5, 12);
    // Four curves, mirrored about (12, 12), form the outline. Their control points are level with
    // the top and bottom points, so the curves join smoothly there and come to a point at the two
    // corners.
    path.cubicTo(5, 7, 8.5, 5.5, 12, 5.5);
    path.cubicTo(15.5, 5.5, 19, 7, 21.5, 12);
    path.cubicTo(19, 17, 15.5, 18.5, 12, 18.5);
    path.cubicTo(8.5, 18.5, 5, 17, 2.5, 12);
    path.closeSubpath();
    path.addEllipse(QPointF(12, 12), 3, 3);
    return path;
}

}  // namespace

void eye(QPainter& painter, double size, const QColor& color)
{
    strokeOnGrid(painter, square(size), color, eyePath());
}

void crossedEye(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path = eyePath();
    // Added to this call's own copy of the eye path, as a separate subpath.
    polyline(path, {{4, 4}, {20, 20}});
    strokeOnGrid(painter, square(size), color, path);
}

void chevronRight(QPainter& painter, double size, const QColor& color)
{
    // Spans 9 to 15 across and 6 to 18 down, so it is centred on the grid.
    strokeOnGrid(painter, square(size), color, {{9, 6}, {15, 12}, {9, 18}});
}

}  // namespace glyphs
