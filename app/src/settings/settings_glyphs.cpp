/*
 * Draws the icons of the settings pages from fixed coordinates on a grid centred at (12, 12). A
 * glyph collects its lines in a path or a list of points and passes them, with a square of the
 * wanted size, to the shared grid helpers. No state is kept between calls, so the colour and size
 * come from the caller each time.
 */
#include "settings/settings_glyphs.h"

#include "widgets/folder_glyphs.h"
#include "widgets/mail_glyphs.h"

#include <QPainter>
#include <QPainterPath>

namespace settingsglyphs {

void chevronLeft(QPainter& painter, double size, const QColor& color)
{
    glyphs::strokeOnGrid(painter, glyphs::square(size), color, {{15, 6}, {9, 12}, {15, 18}}, 2);
}

void sliders(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path;
    // Each line is broken 2 units to either side of its knob, which is the knob's radius, so it
    // stops at the ring. The first row has its knob at 15 and lines from 4 to 13 and from 17 to
    // 20.
    for (const auto& [y, knob] : {std::pair{6.0, 15.0}, std::pair{12.0, 8.0}, std::pair{18.0, 13.0}}) {
        glyphs::polyline(path, {{4, y}, {knob - 2, y}});
        glyphs::polyline(path, {{knob + 2, y}, {20, y}});
        path.addEllipse(QPointF(knob, y), 2, 2);
    }
    glyphs::strokeOnGrid(painter, glyphs::square(size), color, path, 1.8);
}

void privacy(QPainter& painter, double size, const QColor& color)
{
    // A local copy of the shield, so adding the tick leaves the source outline as it is.
    QPainterPath path = folderglyphs::shieldPath();
    glyphs::polyline(path, {{9, 12}, {11.2, 14.2}, {15.5, 9.8}});
    glyphs::strokeOnGrid(painter, glyphs::square(size), color, path, 1.8);
}

void openInNew(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path;
    // The curves and lines that follow continue from the end of this polyline, (6, 5), so the
    // frame must be finished before the arrow is added. It stays open from (11, 5) to (19, 13),
    // where the arrow leaves through the corner.
    glyphs::polyline(path, {{11, 5}, {6, 5}});
    path.quadTo(5, 5, 5, 6);
    path.lineTo(5, 18);
    path.quadTo(5, 19, 6, 19);
    path.lineTo(18, 19);
    path.quadTo(19, 19, 19, 18);
    path.lineTo(19, 13);
    glyphs::polyline(path, {{14, 4.5}, {19.5, 4.5}, {19.5, 10}});
    glyphs::polyline(path, {{19.5, 4.5}, {11.5, 12.5}});
    glyphs::strokeOnGrid(painter, glyphs::square(size), color, path, 1.8);
}

void checkCircle(QPainter& painter, double size, const QColor& color)
{
    glyphs::dotsOnGrid(painter, glyphs::square(size), color, {{12, 12}}, 10);
    // The tick is drawn over the disc in whichever of black and white stands out: a lightness of
    // 0.75 gives black, 0.5 gives white.
    const QColor mark = color.lightnessF() > 0.6 ? QColor(Qt::black) : QColor(Qt::white);
    glyphs::strokeOnGrid(painter, glyphs::square(size), mark, {{7.5, 12.3}, {10.7, 15.3}, {16.5, 9.2}}, 2.2);
}

void plusCircle(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path;
    path.addEllipse(QPointF(12, 12), 9, 9);
    glyphs::polyline(path, {{12, 8}, {12, 16}});
    glyphs::polyline(path, {{8, 12}, {16, 12}});
    glyphs::strokeOnGrid(painter, glyphs::square(size), color, path, 1.8);
}

void dotsVertical(QPainter& painter, double size, const QColor& color)
{
    glyphs::dotsOnGrid(painter, glyphs::square(size), color, {{12, 5.5}, {12, 12}, {12, 18.5}}, 1.9);
}

void refresh(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path;
    // Moves to the arc's start first; arcTo alone would draw a line to it from the path's origin.
    // The arc runs counterclockwise from 30 to 330 degrees and leaves a gap of 60 at the right.
    // Its start, near (18.5, 8.3), is where the arrowhead has its corner.
    path.arcMoveTo(QRectF(4.5, 4.5, 15, 15), 30);
    path.arcTo(QRectF(4.5, 4.5, 15, 15), 30, 300);
    glyphs::polyline(path, {{19.2, 3.8}, {18.8, 8.4}, {14.3, 7.8}});
    glyphs::strokeOnGrid(painter, glyphs::square(size), color, path, 1.8);
}

void signOut(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path;
    // The frame is one run that continues from this polyline's end and is open on the right, where
    // the arrow passes out. Shaft and arrowhead meet at (20, 12).
    glyphs::polyline(path, {{10, 4}, {5.5, 4}});
    path.quadTo(4, 4, 4, 5.5);
    path.lineTo(4, 18.5);
    path.quadTo(4, 20, 5.5, 20);
    path.lineTo(10, 20);
    glyphs::polyline(path, {{10, 12}, {20, 12}});
    glyphs::polyline(path, {{16, 8}, {20, 12}, {16, 16}});
    glyphs::strokeOnGrid(painter, glyphs::square(size), color, path, 1.8);
}

void check(QPainter& painter, double size, const QColor& color)
{
    glyphs::strokeOnGrid(painter, glyphs::square(size), color, {{5.5, 12.5}, {10, 17}, {18.5, 7.5}}, 2.4);
}

void paletteGlyph(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path;
    path.addEllipse(QPointF(12, 12), 8.5, 8.5);
    glyphs::strokeOnGrid(painter, glyphs::square(size), color, path, 1.8);
}

}  // namespace settingsglyphs
