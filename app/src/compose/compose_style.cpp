/*
 * Supplies the font and colour helpers of the compose controls and draws their icons as stroked
 * vector outlines. Each glyph function builds a path in fixed grid coordinates and leaves it to
 * glyphs::strokeOnGrid to fit that path into a square of the requested size. No state is kept
 * between calls.
 */
#include "compose_style.h"

#include "widgets/avatar_painting.h"
#include "widgets/mail_glyphs.h"

#include <QPainter>
#include <QPainterPath>

namespace compose {

QFont font(double pixelSize, int weight)
{
    return avatar::fontAt(QFont(), pixelSize, weight);
}

QColor withAlpha(QColor color, double alpha)
{
    // Scales the alpha the colour already has instead of replacing it: a colour at 0.5 passed with
    // 0.16 comes out at 0.08.
    color.setAlphaF(color.alphaF() * alpha);
    return color;
}

void attachFileGlyph(QPainter& painter, double size, const QColor& color)
{
    // A paper clip leaning right.
    QPainterPath clip;
    glyphs::polyline(clip, {{16.5, 6}, {16.5, 17.5}});
    clip.cubicTo(16.5, 20, 14.5, 22, 12, 22);
    clip.cubicTo(9.5, 22, 7.5, 20, 7.5, 17.5);
    clip.lineTo(7.5, 5);
    clip.cubicTo(7.5, 3.3, 8.8, 2, 10.5, 2);
    clip.cubicTo(12.2, 2, 13.5, 3.3, 13.5, 5);
    clip.lineTo(13.5, 16.5);
    clip.cubicTo(13.5, 17.3, 12.8, 18, 12, 18);
    clip.cubicTo(11.2, 18, 10.5, 17.3, 10.5, 16.5);
    clip.lineTo(10.5, 6);
    // Turns the clip about the icon's centre: without the two translations it would swing around
    // the top left corner. The save and restore keep the turn out of whatever is painted next.
    painter.save();
    painter.translate(size / 2, size / 2);
    painter.rotate(40);
    painter.translate(-size / 2, -size / 2);
    glyphs::strokeOnGrid(painter, glyphs::square(size), color, clip, 1.8);
    painter.restore();
}

void fileGlyph(QPainter& painter, double size, const QColor& color)
{
    QPainterPath page;
    glyphs::polyline(page, {{14, 3}, {7, 3}});
    page.cubicTo(5.9, 3, 5, 3.9, 5, 5);
    page.lineTo(5, 19);
    page.cubicTo(5, 20.1, 5.9, 21, 7, 21);
    page.lineTo(17, 21);
    page.cubicTo(18.1, 21, 19, 20.1, 19, 19);
    page.lineTo(19, 8);
    page.closeSubpath();
    // The folded corner is added after the page is closed, so the slanted edge from (19, 8) to
    // (14, 3) belongs to the page alone.
    glyphs::polyline(page, {{14, 3}, {14, 8}, {19, 8}});
    glyphs::strokeOnGrid(painter, glyphs::square(size), color, page, 1.8);
}

void sendGlyph(QPainter& painter, double size, const QColor& color)
{
    QPainterPath plane;
    glyphs::polyline(plane, {{3, 20.5}, {21.5, 12}, {3, 3.5}, {5.5, 12}});
    plane.closeSubpath();
    glyphs::polyline(plane, {{5.5, 12}, {12, 12}});
    glyphs::strokeOnGrid(painter, glyphs::square(size), color, plane, 2);
}

void scheduleSendGlyph(QPainter& painter, double size, const QColor& color)
{
    QPainterPath plane;
    glyphs::polyline(plane, {{11, 16}, {3, 19.5}, {5, 12}, {3, 4.5}, {15, 9.5}});
    // The outline before this stays open between (15, 9.5) and (11, 16), which leaves room for the
    // dial.
    glyphs::polyline(plane, {{5, 12}, {10, 12}});
    glyphs::strokeOnGrid(painter, glyphs::square(size), color, plane, 1.8);
    QPainterPath dial;
    dial.addEllipse(QPointF(17, 16), 4.8, 4.8);
    glyphs::polyline(dial, {{17, 13.6}, {17, 16}, {18.6, 17.2}});
    glyphs::strokeOnGrid(painter, glyphs::square(size), color, dial, 1.6);
}

}  // namespace compose
