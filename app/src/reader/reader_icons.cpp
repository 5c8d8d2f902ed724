/*
 * Draws line icons as vector strokes and can turn one into a QIcon. Each public drawing function
 * builds a GridPen from the painter, size and colour first and keeps it to its end; the shapes
 * then use fixed coordinates centred near (12, 12), whatever the size. Rounded box corners come
 * from quadTo with the corner as control point. Functions that change the pen or brush directly do
 * so last, since later strokes would inherit it.
 */
#include "reader_icons.h"

#include "widgets/mail_glyphs.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace ReaderIcons {

namespace {

// Saves and restores the painter, so the caller's outline pen and brush survive the filled dot.
void fillDot(QPainter& p, const QColor& color, QPointF at, double r)
{
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(at, r, r);
    p.restore();
}

// Expects the caller to have set up the GridPen already, as file and pdf do.
void page(QPainter& p)
{
    QPainterPath path;
    glyphs::polyline(path, {{14, 3}, {6, 3}});
    path.quadTo(4.5, 3, 4.5, 4.5);
    path.lineTo(4.5, 19.5);
    path.quadTo(4.5, 21, 6, 21);
    path.lineTo(18, 21);
    path.quadTo(19.5, 21, 19.5, 19.5);
    path.lineTo(19.5, 8.5);
    // Closing from (19.5, 8.5) back to (14, 3) makes the slanted edge of the folded corner; the
    // next polyline adds the fold's two inner edges.
    path.closeSubpath();
    glyphs::polyline(path, {{14, 3}, {14, 8.5}, {19.5, 8.5}});
    p.drawPath(path);
}

}  // namespace

void unsubscribe(QPainter& p, double size, const QColor& color)
{
    glyphs::GridPen g(p, size, color);
    p.drawRoundedRect(QRectF(3, 5, 18, 14), 2, 2);
    QPainterPath flap;
    glyphs::polyline(flap, {{3.5, 6}, {12, 12.5}, {20.5, 6}});
    p.drawPath(flap);
    // The thicker stroke replaces the pen, so it comes after the envelope, and it runs past the
    // envelope on both sides.
    p.setPen(QPen(color, 2.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(2, 3), QPointF(22, 21));
}

void openInNew(QPainter& p, double size, const QColor& color)
{
    glyphs::GridPen g(p, size, color);
    QPainterPath box;
    // The outline starts at (11, 4) and ends at (20, 13), leaving the top right corner open for
    // the arrow.
    glyphs::polyline(box, {{11, 4}, {6, 4}});
    box.quadTo(4, 4, 4, 6);
    box.lineTo(4, 18);
    box.quadTo(4, 20, 6, 20);
    box.lineTo(18, 20);
    box.quadTo(20, 20, 20, 18);
    box.lineTo(20, 13);
    p.drawPath(box);
    p.drawLine(QPointF(11, 13), QPointF(20, 4));
    QPainterPath head;
    glyphs::polyline(head, {{14, 4}, {20, 4}, {20, 10}});
    p.drawPath(head);
}

void outgoingMail(QPainter& p, double size, const QColor& color)
{
    glyphs::GridPen g(p, size, color);
    QPainterPath env;
    // Left open from (14, 18) to (19.5, 11) so that the arrow at y = 17 does not cross the
    // envelope's edge.
    glyphs::polyline(env, {{14, 18}, {4, 18}});
    env.quadTo(2.5, 18, 2.5, 16.5);
    env.lineTo(2.5, 6.5);
    env.quadTo(2.5, 5, 4, 5);
    env.lineTo(18, 5);
    env.quadTo(19.5, 5, 19.5, 6.5);
    env.lineTo(19.5, 11);
    p.drawPath(env);
    QPainterPath flap;
    glyphs::polyline(flap, {{3, 6}, {11, 12}, {19, 6}});
    p.drawPath(flap);
    p.drawLine(QPointF(15, 17), QPointF(22, 17));
    QPainterPath head;
    glyphs::polyline(head, {{19, 14}, {22, 17}, {19, 20}});
    p.drawPath(head);
}

void block(QPainter& p, double size, const QColor& color)
{
    glyphs::GridPen g(p, size, color);
    p.drawEllipse(QPointF(12, 12), 9, 9);
    // The ends lie on the circle: 6.4 off centre on both axes is 6.4 * 1.414, about 9.05, against
    // a radius of 9.
    p.drawLine(QPointF(5.6, 5.6), QPointF(18.4, 18.4));
}

void returnKey(QPainter& p, double size, const QColor& color)
{
    glyphs::GridPen g(p, size, color);
    QPainterPath path;
    glyphs::polyline(path, {{19, 5}, {19, 11}});
    path.quadTo(19, 14, 16, 14);
    path.lineTo(5, 14);
    p.drawPath(path);
    QPainterPath head;
    glyphs::polyline(head, {{9, 10}, {5, 14}, {9, 18}});
    p.drawPath(head);
}

void twilight(QPainter& p, double size, const QColor& color)
{
    glyphs::GridPen g(p, size, color);
    // Angles are in sixteenths of a degree, counterclockwise from three o'clock, so this is the
    // upper half of a circle around (12, 16), standing on the horizon line at y = 16.
    p.drawArc(QRectF(6, 10, 12, 12), 0, 180 * 16);
    p.drawLine(QPointF(3, 16), QPointF(21, 16));
    p.drawLine(QPointF(12, 3), QPointF(12, 6.5));
    p.drawLine(QPointF(4.5, 8.5), QPointF(6.5, 10.5));
    p.drawLine(QPointF(19.5, 8.5), QPointF(17.5, 10.5));
    p.drawLine(QPointF(7, 20), QPointF(17, 20));
}

void sun(QPainter& p, double size, const QColor& color)
{
    glyphs::GridPen g(p, size, color);
    p.drawEllipse(QPointF(12, 12), 4, 4);
    for (int i = 0; i < 8; ++i) {
        // Eight rays 45 degrees apart, from radius 7 to 9.5; i = 2 gives the ray from (12, 19) to
        // (12, 21.5), as y grows downwards.
        const double a = i * M_PI / 4;
        p.drawLine(QPointF(12 + 7 * qCos(a), 12 + 7 * qSin(a)), QPointF(12 + 9.5 * qCos(a), 12 + 9.5 * qSin(a)));
    }
}

void briefcase(QPainter& p, double size, const QColor& color)
{
    glyphs::GridPen g(p, size, color);
    p.drawRoundedRect(QRectF(3, 7, 18, 13), 2, 2);
    QPainterPath handle;
    glyphs::polyline(handle, {{9, 7}, {9, 5}});
    handle.quadTo(9, 4, 10, 4);
    handle.lineTo(14, 4);
    handle.quadTo(15, 4, 15, 5);
    handle.lineTo(15, 7);
    p.drawPath(handle);
    p.drawLine(QPointF(3, 13), QPointF(21, 13));
}

void calendarMonth(QPainter& p, double size, const QColor& color)
{
    glyphs::GridPen g(p, size, color);
    p.drawRoundedRect(QRectF(3.5, 5, 17, 15.5), 2, 2);
    p.drawLine(QPointF(3.5, 9.5), QPointF(20.5, 9.5));
    p.drawLine(QPointF(8, 3), QPointF(8, 6.5));
    p.drawLine(QPointF(16, 3), QPointF(16, 6.5));
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 3; ++c)
            fillDot(p, color, QPointF(8 + c * 4, 13 + r * 4), 1.1);
    }
}

void chevronRight(QPainter& p, double size, const QColor& color)
{
    glyphs::GridPen g(p, size, color);
    QPainterPath path;
    glyphs::polyline(path, {{9.5, 6}, {15.5, 12}, {9.5, 18}});
    p.drawPath(path);
}

void chevronLeft(QPainter& p, double size, const QColor& color)
{
    glyphs::GridPen g(p, size, color);
    QPainterPath path;
    // The points of chevronRight mirrored about x = 12: each x becomes 24 - x.
    glyphs::polyline(path, {{14.5, 6}, {8.5, 12}, {14.5, 18}});
    p.drawPath(path);
}

void truck(QPainter& p, double size, const QColor& color)
{
    glyphs::GridPen g(p, size, color);
    p.drawRect(QRectF(2, 6, 12, 10));
    QPainterPath cab;
    glyphs::polyline(cab, {{14, 9}, {18.5, 9}, {21.5, 12.5}, {21.5, 16}, {14, 16}});
    p.drawPath(cab);
    // Only the wheels are filled; set earlier, the brush would fill the box and cab too.
    p.setBrush(color);
    p.drawEllipse(QPointF(6.5, 17.5), 1.6, 1.6);
    p.drawEllipse(QPointF(17.5, 17.5), 1.6, 1.6);
}

void flightTakeoff(QPainter& p, double size, const QColor& color)
{
    glyphs::GridPen g(p, size, color);
    p.drawLine(QPointF(3, 20.5), QPointF(21, 20.5));
    QPainterPath plane;
    glyphs::polyline(plane, {{3.5, 13.5}, {6, 16.5}, {20, 11}});
    plane.quadTo(22, 10, 21, 8.5);
    plane.quadTo(20, 7.3, 18, 8.2);
    plane.lineTo(14, 10);
    plane.lineTo(7.5, 6.5);
    plane.lineTo(5.5, 7.5);
    plane.lineTo(10, 11.5);
    plane.lineTo(6.5, 13);
    plane.lineTo(4.5, 12);
    plane.closeSubpath();
    p.drawPath(plane);
}

void receipt(QPainter& p, double size, const QColor& color)
{
    glyphs::GridPen g(p, size, color);
    QPainterPath path;
    glyphs::polyline(path, {{5, 2.5}, {5, 21.5}});
    // Four teeth, each 3.5 wide, span the 14 units from x = 5 to 19: the first goes through (6.75,
    // 20) to (8.5, 21.5), the last ends at (19, 21.5).
    for (int i = 0; i < 4; ++i) {
        path.lineTo(6.75 + i * 3.5, 20);
        path.lineTo(8.5 + i * 3.5, 21.5);
    }
    path.lineTo(19, 2.5);
    // The same teeth from right to left; the last lands on (5, 2.5), where the path began.
    for (int i = 0; i < 4; ++i) {
        path.lineTo(17.25 - i * 3.5, 4);
        path.lineTo(15.5 - i * 3.5, 2.5);
    }
    path.closeSubpath();
    p.drawPath(path);
    p.drawLine(QPointF(8.5, 9), QPointF(15.5, 9));
    p.drawLine(QPointF(8.5, 13), QPointF(15.5, 13));
    p.drawLine(QPointF(8.5, 17), QPointF(12.5, 17));
}

void copy(QPainter& p, double size, const QColor& color)
{
    glyphs::GridPen g(p, size, color);
    p.drawRoundedRect(QRectF(8, 8, 12.5, 13), 2, 2);
    QPainterPath back;
    // The rear sheet runs only from (16, 4.5) round to (5.5, 16.5) and stops short of the front
    // one, since outlines do not hide each other.
    glyphs::polyline(back, {{16, 4.5}, {16, 4}});
    back.quadTo(16, 2.5, 14.5, 2.5);
    back.lineTo(5, 2.5);
    back.quadTo(3.5, 2.5, 3.5, 4);
    back.lineTo(3.5, 15);
    back.quadTo(3.5, 16.5, 5, 16.5);
    back.lineTo(5.5, 16.5);
    p.drawPath(back);
}

void download(QPainter& p, double size, const QColor& color)
{
    glyphs::GridPen g(p, size, color);
    p.drawLine(QPointF(12, 3.5), QPointF(12, 15));
    QPainterPath head;
    glyphs::polyline(head, {{7, 10.5}, {12, 15.5}, {17, 10.5}});
    p.drawPath(head);
    p.drawLine(QPointF(5, 20), QPointF(19, 20));
}

void file(QPainter& p, double size, const QColor& color)
{
    glyphs::GridPen g(p, size, color);
    page(p);
}

void pdf(QPainter& p, double size, const QColor& color)
{
    glyphs::GridPen g(p, size, color);
    page(p);
    QFont f;
    // A pixel size is in painter units, so the text scales with the page; its rectangle spans the
    // page's width below the fold.
    f.setPixelSize(6);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRectF(4.5, 11, 15, 8), Qt::AlignCenter, QStringLiteral("PDF"));
}

void image(QPainter& p, double size, const QColor& color)
{
    glyphs::GridPen g(p, size, color);
    p.drawRoundedRect(QRectF(3, 4, 18, 16), 2, 2);
    QPainterPath hills;
    glyphs::polyline(hills, {{3.5, 17.5}, {9, 12}, {13, 16}, {15.5, 13.5}, {20.5, 18.5}});
    p.drawPath(hills);
    fillDot(p, color, QPointF(15.5, 8.5), 1.8);
}

void film(QPainter& p, double size, const QColor& color)
{
    glyphs::GridPen g(p, size, color);
    p.drawRoundedRect(QRectF(3, 3, 18, 18), 2, 2);
    p.drawLine(QPointF(7.5, 3), QPointF(7.5, 21));
    p.drawLine(QPointF(16.5, 3), QPointF(16.5, 21));
    // Runs the full width, so with the short lines at 7.5 and 16.5 it cuts each side strip into
    // four cells 4.5 high.
    p.drawLine(QPointF(3, 12), QPointF(21, 12));
    p.drawLine(QPointF(3, 7.5), QPointF(7.5, 7.5));
    p.drawLine(QPointF(3, 16.5), QPointF(7.5, 16.5));
    p.drawLine(QPointF(16.5, 7.5), QPointF(21, 7.5));
    p.drawLine(QPointF(16.5, 16.5), QPointF(21, 16.5));
}

void musicNote(QPainter& p, double size, const QColor& color)
{
    glyphs::GridPen g(p, size, color);
    p.drawLine(QPointF(14, 17), QPointF(14, 3.5));
    QPainterPath flag;
    flag.moveTo(14, 3.5);
    flag.quadTo(17, 5.5, 19, 8.5);
    p.drawPath(flag);
    p.setBrush(color);
    // The right edge, at 10.5 + 3.3 = 13.8, meets the stem at x = 14.
    p.drawEllipse(QPointF(10.5, 17.5), 3.3, 2.8);
}

void warning(QPainter& p, double size, const QColor& color)
{
    glyphs::GridPen g(p, size, color);
    QPainterPath tri;
    glyphs::polyline(tri, {{12, 3}, {22, 20.5}, {2, 20.5}});
    tri.closeSubpath();
    p.drawPath(tri);
    p.drawLine(QPointF(12, 9.5), QPointF(12, 14));
    fillDot(p, color, QPointF(12, 17.3), 1.2);
}

// The pixmaps keep the colour and pixel ratio given here, so an icon must be built again when
// either changes.
QIcon icon(PaintedIcon::PaintFunction paint, int size, const QColor& color, qreal devicePixelRatio)
{
    QIcon result;
    result.addPixmap(PaintedIcon::pixmap(paint, size, color, devicePixelRatio), QIcon::Normal);
    QColor faded = color;
    // Scales the colour's own alpha: 0.5 becomes 0.19. The explicit Disabled pixmap keeps Qt from
    // deriving a greyed one.
    faded.setAlphaF(color.alphaF() * 0.38);
    result.addPixmap(PaintedIcon::pixmap(paint, size, faded, devicePixelRatio), QIcon::Disabled);
    return result;
}

}  // namespace ReaderIcons
