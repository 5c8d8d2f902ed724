#pragma once

#include <QColor>
#include <QPointF>
#include <QRectF>

#include <initializer_list>

class QPainter;
class QPainterPath;

// Outline glyphs on a 24-unit grid with round ends, in the form of
// PaintedIcon::PaintFunction: each paints a square of `size` at the
// painter's origin in `color`.
namespace glyphs {

void folder(QPainter& painter, double size, const QColor& color);
void magnifier(QPainter& painter, double size, const QColor& color);
void crossedMagnifier(QPainter& painter, double size, const QColor& color);
void calendar(QPainter& painter, double size, const QColor& color);
void bolt(QPainter& painter, double size, const QColor& color);
void keyboard(QPainter& painter, double size, const QColor& color);
void clock(QPainter& painter, double size, const QColor& color);
void archiveBox(QPainter& painter, double size, const QColor& color);
void envelope(QPainter& painter, double size, const QColor& color);
void label(QPainter& painter, double size, const QColor& color);
void crossedCloud(QPainter& painter, double size, const QColor& color);
void inboxTray(QPainter& painter, double size, const QColor& color);
void arrowUp(QPainter& painter, double size, const QColor& color);
void cross(QPainter& painter, double size, const QColor& color);
void arrowBack(QPainter& painter, double size, const QColor& color);
void arrowDown(QPainter& painter, double size, const QColor& color);
void filterList(QPainter& painter, double size, const QColor& color);
void reply(QPainter& painter, double size, const QColor& color);
void forward(QPainter& painter, double size, const QColor& color);
void pencil(QPainter& painter, double size, const QColor& color);
void trash(QPainter& painter, double size, const QColor& color);
void errorOutline(QPainter& painter, double size, const QColor& color);
void expandMore(QPainter& painter, double size, const QColor& color);
void expandLess(QPainter& painter, double size, const QColor& color);
void eye(QPainter& painter, double size, const QColor& color);
void crossedEye(QPainter& painter, double size, const QColor& color);
void plus(QPainter& painter, double size, const QColor& color);
void checkMark(QPainter& painter, double size, const QColor& color);
void chevronRight(QPainter& painter, double size, const QColor& color);

// The square of `size` at the painter's origin.
QRectF square(double size);
// Continues `path` with an open line through `points`.
void polyline(QPainterPath& path, std::initializer_list<QPointF> points);
// Filled dots of radius `r` at `centres` (all in grid units) in the square `box`.
void dotsOnGrid(QPainter& painter, const QRectF& box, const QColor& color, std::initializer_list<QPointF> centres,
                double r);

// Strokes `path` (in grid units) scaled into the square `box`, round-ended.
void strokeOnGrid(QPainter& painter, const QRectF& box, const QColor& color, const QPainterPath& path,
                  double width = 2);
// A round-ended open line through `points` (in grid units) in the square `box`.
void strokeOnGrid(QPainter& painter, const QRectF& box, const QColor& color, std::initializer_list<QPointF> points,
                  double width = 2);

// Scales the painter to the 24-unit grid of the square `size` at its origin, with a
// round-ended pen and no brush, until it goes out of scope.
class GridPen
{
public:
    GridPen(QPainter& painter, double size, const QColor& color, double width = 2);
    ~GridPen();
    GridPen(const GridPen&) = delete;
    GridPen& operator=(const GridPen&) = delete;

private:
    QPainter& m_painter;
};

}  // namespace glyphs
