/*
 * Strokes two glyphs from fixed grid coordinates, leaving size and colour to the caller.
 */
#include "phone_glyphs.h"

#include "widgets/mail_glyphs.h"

#include <QPainter>
#include <QPainterPath>

namespace phone_glyphs {

// One path holds three strokes: the top bar with ends dropping 1.5 units, the stem, and the foot.
void letterT(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path;
    glyphs::polyline(path, {{5.5, 6.5}, {5.5, 5}, {18.5, 5}, {18.5, 6.5}});
    glyphs::polyline(path, {{12, 5}, {12, 19}});
    glyphs::polyline(path, {{9, 19}, {15, 19}});
    glyphs::strokeOnGrid(painter, glyphs::square(size), color, path);
}

void chevronDown(QPainter& painter, double size, const QColor& color)
{
    glyphs::strokeOnGrid(painter, glyphs::square(size), color, {{6, 9}, {12, 15}, {18, 9}});
}

}  // namespace phone_glyphs
