/*
 * Draws three glyphs and maps each reader action to the function that paints its icon. The shapes
 * are fixed grid coordinates, passed with the square for the wanted size to shared drawing
 * helpers.
 */
#include "reader_action_glyphs.h"

#include "mail_glyphs.h"

#include <QPainter>
#include <QPainterPath>

namespace glyphs {

void threeDots(QPainter& painter, double size, const QColor& color)
{
    dotsOnGrid(painter, square(size), color, {{5.5, 12}, {12, 12}, {18.5, 12}}, 1.9);
}

void blockSign(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path;
    // The slash ends on the ring: (6, 18) lies about 8.49 from the centre, against a radius of
    // 8.5.
    path.addEllipse(QPointF(12, 12), 8.5, 8.5);
    polyline(path, {{6, 18}, {18, 6}});
    strokeOnGrid(painter, square(size), color, path);
}

void replyAll(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path;
    polyline(path, {{7.5, 5.5}, {1.5, 11.5}, {7.5, 17.5}});
    // The same arrowhead moved 5 to the right; the shaft starts at its tip.
    polyline(path, {{12.5, 5.5}, {6.5, 11.5}, {12.5, 17.5}});
    polyline(path, {{6.5, 11.5}, {14.5, 11.5}});
    // cubicTo goes on from the path's current point, so it has to follow the shaft directly.
    path.cubicTo(18.5, 11.5, 21.5, 14, 21.5, 19);
    strokeOnGrid(painter, square(size), color, path);
}

}  // namespace glyphs

PaintedIcon::PaintFunction readerActionGlyph(PhoneReaderAction action)
{
    switch (action) {
    case PhoneReaderAction::archive:
        return &glyphs::archiveBox;
    case PhoneReaderAction::snooze:
        return &glyphs::clock;
    case PhoneReaderAction::reply:
        return &glyphs::reply;
    case PhoneReaderAction::menu:
        return &glyphs::threeDots;
    case PhoneReaderAction::block:
        return &glyphs::blockSign;
    case PhoneReaderAction::replyAll:
        return &glyphs::replyAll;
    }
    // Reached only by a value outside the cases above. With no default in the switch, a compiler
    // can warn about an action left out.
    return &glyphs::threeDots;
}
