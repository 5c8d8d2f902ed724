/*
 * Draws the small outline icons that stand beside search suggestions, one switch case per shape.
 * Coordinates are laid out on a 24-unit grid, and most cases gather their strokes in a
 * QPainterPath and hand it to strokeOnGrid together with the target box. A few shapes come from
 * helpers shared with other widgets, painted after the origin is moved to the box. The cases that
 * move or scale the painter here save and restore its state, so the shift does not carry into the
 * next drawing.
 */
#include "inbox/search/search_glyphs.h"

#include "widgets/mail_glyphs.h"

#include <QPainter>
#include <QPainterPath>

namespace {

using glyphs::polyline;
using glyphs::strokeOnGrid;

// The scale narrows the shape around cx and shrinks the head, but the heights stay fixed, so
// figures of different scale share the baseline at y 20. personPath(12) spans x 5 to 19;
// personPath(9, 0.85) spans 3.05 to 14.95, which leaves room on the right for a second figure.
QPainterPath personPath(double cx, double scale = 1)
{
    QPainterPath path;
    path.addEllipse(QPointF(cx, 8), 3.6 * scale, 3.6 * scale);
    path.moveTo(cx - 7 * scale, 20);
    path.cubicTo(cx - 7 * scale, 15, cx - 3.5 * scale, 13.5, cx, 13.5);
    path.cubicTo(cx + 3.5 * scale, 13.5, cx + 7 * scale, 15, cx + 7 * scale, 20);
    return path;
}

// The arrow head and the clock hands of the history glyphs.
void addHistoryHands(QPainterPath& path)
{
    polyline(path, {{4.6, 9.2}, {4.2, 13.2}, {8, 12.2}});
    polyline(path, {{12, 8}, {12, 12}, {15, 14}});
}

QPainterPath historyPath()
{
    QPainterPath path;
    // arcTo joins the current point to the arc's start with a line, so the path moves there first;
    // otherwise a stroke would run in from the origin. The sweep of -320 goes clockwise and leaves
    // 40 degrees open at the lower left.
    path.arcMoveTo(QRectF(4, 4, 16, 16), 200);
    path.arcTo(QRectF(4, 4, 16, 16), 200, -320);
    addHistoryHands(path);
    return path;
}

void paintGlyph(QPainter& p, SearchGlyph glyph, const QRectF& box, const QColor& c)
{
    QPainterPath path;
    switch (glyph) {
    case SearchGlyph::none:
        return;
    case SearchGlyph::person:
        strokeOnGrid(p, box, c, personPath(12));
        return;
    case SearchGlyph::twoPeople:
    case SearchGlyph::group:
        path = personPath(9, 0.85);
        path.moveTo(15.5, 5);
        // The second head is an open arc, 250 degrees clockwise from 110, with its gap on the side
        // facing the first figure.
        path.arcTo(QRectF(13, 4.6, 6.6, 6.6), 110, -250);
        path.moveTo(17, 13.6);
        path.cubicTo(20, 14, 22, 15.5, 22, 19);
        if (glyph == SearchGlyph::group)
            polyline(path, {{2, 12.5}, {5, 12.5}});
        strokeOnGrid(p, box, c, path);
        return;
    case SearchGlyph::paperPlane:
        polyline(path, {{3, 11}, {21, 3.5}, {14, 21}, {11, 13}});
        path.closeSubpath();
        polyline(path, {{11, 13}, {21, 3.5}});
        strokeOnGrid(p, box, c, path);
        return;
    case SearchGlyph::title:
        strokeOnGrid(p, box, c, {QPointF(5, 7), QPointF(5, 5), QPointF(19, 5), QPointF(19, 7)});
        strokeOnGrid(p, box, c, {QPointF(12, 5), QPointF(12, 19)});
        strokeOnGrid(p, box, c, {QPointF(9, 19), QPointF(15, 19)});
        return;
    case SearchGlyph::paperclip:
        polyline(path, {{16.5, 7}, {9, 14.5}});
        path.cubicTo(7.5, 16, 9.5, 18, 11, 16.5);
        path.lineTo(18.5, 9);
        path.cubicTo(21.5, 6, 17.5, 2, 14.5, 5);
        path.lineTo(6.5, 13);
        path.cubicTo(2, 17.5, 8, 23.5, 12.5, 19);
        path.lineTo(19, 12.5);
        strokeOnGrid(p, box, c, path, 1.8);
        return;
    case SearchGlyph::document:
        polyline(path, {{14, 3}, {6, 3}, {6, 21}, {18, 21}, {18, 7}});
        path.closeSubpath();
        polyline(path, {{14, 3}, {14, 7}, {18, 7}});
        polyline(path, {{9, 12}, {15, 12}});
        polyline(path, {{9, 16}, {15, 16}});
        strokeOnGrid(p, box, c, path);
        return;
    case SearchGlyph::unreadEnvelope:
        polyline(path, {{14, 6}, {4, 6}, {4, 19}, {20, 19}, {20, 12}});
        polyline(path, {{4, 7}, {12, 12.5}, {15, 10.5}});
        strokeOnGrid(p, box, c, path);
        glyphs::dotsOnGrid(p, box, c, {{19, 6}}, 2.6);
        return;
    case SearchGlyph::folder:
    case SearchGlyph::label:
    case SearchGlyph::inboxTray:
    case SearchGlyph::calendar:
    case SearchGlyph::trash: {
        p.save();
        // These helpers take a size and no box, so the origin has to be at the box's corner.
        p.translate(box.topLeft());
        const double s = box.width();
        if (glyph == SearchGlyph::folder)
            glyphs::folder(p, s, c);
        else if (glyph == SearchGlyph::label)
            glyphs::label(p, s, c);
        else if (glyph == SearchGlyph::inboxTray)
            glyphs::inboxTray(p, s, c);
        else if (glyph == SearchGlyph::calendar)
            glyphs::calendar(p, s, c);
        else
            glyphs::trash(p, s, c);
        p.restore();
        return;
    }
    case SearchGlyph::clockHistory:
    case SearchGlyph::history:
        strokeOnGrid(p, box, c, historyPath());
        return;
    case SearchGlyph::dashedHistory: {
        p.save();
        const double s = box.width() / 24.0;
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(box.topLeft());
        p.scale(s, s);
        QPen pen(c, 2, Qt::DashLine, Qt::RoundCap);
        // Dash lengths count in pen widths: with a pen of 2 the dash is 3 grid units and the gap
        // 4, before the round caps lengthen each dash by 1 at both ends.
        pen.setDashPattern({1.5, 2});
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // The same arc as in historyPath, but drawArc counts in sixteenths of a degree.
        p.drawArc(QRectF(4, 4, 16, 16), 200 * 16, -320 * 16);
        // Restored before the hands are stroked, since strokeOnGrid is given the box itself and
        // would otherwise be shifted and scaled twice.
        p.restore();
        addHistoryHands(path);
        strokeOnGrid(p, box, c, path);
        return;
    }
    case SearchGlyph::ruler:
        path.addRoundedRect(QRectF(2.5, 8, 19, 8), 1.5, 1.5);
        // The ticks at 10.5 and 18.5 are 4.5 units long, the others 3. These values are exact in
        // binary, so comparing them with == holds.
        for (double x : {6.5, 10.5, 14.5, 18.5})
            polyline(path, {{x, 8}, {x, x == 10.5 || x == 18.5 ? 12.5 : 11}});
        strokeOnGrid(p, box, c, path, 1.7);
        return;
    case SearchGlyph::atSign:
        path.addEllipse(QPointF(12, 12), 3.5, 3.5);
        polyline(path, {{15.5, 8.5}, {15.5, 13.5}});
        path.cubicTo(15.5, 16.5, 20, 16.5, 20, 12);
        path.cubicTo(20, 7, 16.5, 4, 12, 4);
        path.cubicTo(7.5, 4, 4, 7.5, 4, 12);
        path.cubicTo(4, 16.5, 7.5, 20, 12, 20);
        path.lineTo(15, 19.5);
        strokeOnGrid(p, box, c, path);
        return;
    case SearchGlyph::star:
        polyline(path, {{12, 3.5}, {14.6, 9}, {20.5, 9.6}, {16, 13.6}, {17.3, 19.5}, {12, 16.5}, {6.7, 19.5},
                        {8, 13.6}, {3.5, 9.6}, {9.4, 9}});
        path.closeSubpath();
        strokeOnGrid(p, box, c, path, 1.8);
        return;
    case SearchGlyph::important:
        polyline(path, {{3.5, 6}, {16, 6}, {20.5, 12}, {16, 18}, {3.5, 18}, {8, 12}});
        path.closeSubpath();
        strokeOnGrid(p, box, c, path);
        return;
    case SearchGlyph::sliders:
        for (double y : {7.0, 12.0, 17.0})
            polyline(path, {{4, y}, {20, y}});
        strokeOnGrid(p, box, c, path);
        glyphs::dotsOnGrid(p, box, c, {{15, 7}, {8, 12}, {13, 17}}, 2.4);
        return;
    }
}

}  // namespace

void paintSearchGlyph(QPainter& painter, SearchGlyph glyph, const QRectF& box, const QColor& color)
{
    paintGlyph(painter, glyph, box, color);
}
