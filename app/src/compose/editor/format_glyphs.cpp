/*
 * Paints the toolbar glyphs in a given colour, on a 24-unit grid scaled to the requested size.
 * Strokes go through glyphs::strokeOnGrid, while letters, dots and digits become outline paths
 * that fillOnGrid fills. The two list glyphs share their lines and add their own markers. Nothing
 * is kept between calls.
 */
#include "format_glyphs.h"

#include "widgets/mail_glyphs.h"

#include <QPainter>
#include <QPainterPath>

namespace formatGlyphs {

namespace {

QRectF square(double size)
{
    return {0, 0, size, size};
}

// Maps grid units to pixels by scaling the painter, so a size of 22 puts grid point 12 at 11. The
// save and restore pair keeps the scale, pen and brush from leaking into the caller's later
// drawing.
void fillOnGrid(QPainter& painter, double size, const QColor& color, const QPainterPath& path)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 24.0, size / 24.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPath(path);
    painter.restore();
}

// A letter drawn as an outline path, its box's centre at (cx, cy) grid units.
QPainterPath letter(QChar c, int weight, bool italic, double height, QPointF centre)
{
    QFont font(QStringLiteral("Inter"));
    font.setPixelSize(100);
    font.setWeight(QFont::Weight(weight));
    font.setItalic(italic);
    QPainterPath path;
    path.addText(0, 0, font, QString(c));
    const QRectF box = path.boundingRect();
    // The font's pixel size cancels out here: an outline 70 units high that should be 14 gets a
    // factor of 0.2.
    const double scale = height / box.height();
    // QTransform applies the last call first: the outline's box is centred on the origin, then
    // scaled, then moved to the target centre.
    QTransform t;
    t.translate(centre.x(), centre.y());
    t.scale(scale, scale);
    t.translate(-box.center().x(), -box.center().y());
    return t.map(path);
}

void listLines(QPainter& painter, double size, const QColor& color)
{
    const QRectF box = square(size);
    for (const double y : {6.0, 12.0, 18.0})
        glyphs::strokeOnGrid(painter, box, color, {QPointF(9.5, y), QPointF(20, y)});
}

}  // namespace

void bold(QPainter& painter, double size, const QColor& color)
{
    fillOnGrid(painter, size, color, letter(u'B', 800, false, 14, {12, 12}));
}

void italic(QPainter& painter, double size, const QColor& color)
{
    const QRectF box = square(size);
    glyphs::strokeOnGrid(painter, box, color, {QPointF(10, 5), QPointF(17, 5)});
    glyphs::strokeOnGrid(painter, box, color, {QPointF(7, 19), QPointF(14, 19)});
    glyphs::strokeOnGrid(painter, box, color, {QPointF(14.5, 5), QPointF(9.5, 19)});
}

void underline(QPainter& painter, double size, const QColor& color)
{
    const QRectF box = square(size);
    QPainterPath u;
    u.moveTo(7, 4);
    u.lineTo(7, 11);
    // Runs from 180 degrees, the point (7, 11) where the left stem ended, through the bottom to
    // (17, 11) under the right stem.
    u.arcTo(QRectF(7, 6, 10, 10), 180, 180);
    u.lineTo(17, 4);
    glyphs::strokeOnGrid(painter, box, color, u);
    glyphs::strokeOnGrid(painter, box, color, {QPointF(5.5, 20), QPointF(18.5, 20)});
}

void bulletedList(QPainter& painter, double size, const QColor& color)
{
    listLines(painter, size, color);
    QPainterPath dots;
    for (const double y : {6.0, 12.0, 18.0})
        dots.addEllipse(QPointF(5, y), 1.6, 1.6);
    fillOnGrid(painter, size, color, dots);
}

void numberedList(QPainter& painter, double size, const QColor& color)
{
    listLines(painter, size, color);
    QPainterPath digits;
    digits.addPath(letter(u'1', 700, false, 5.2, {5, 6}));
    digits.addPath(letter(u'2', 700, false, 5.2, {5, 12}));
    digits.addPath(letter(u'3', 700, false, 5.2, {5, 18}));
    fillOnGrid(painter, size, color, digits);
}

void link(QPainter& painter, double size, const QColor& color)
{
    // Two rounded links at 45 degrees, overlapping in the middle.
    QPainterPath chain;
    // The pair spans -8.5 to 8.5 around the origin and shares the stretch from -1.5 to 1.5, so
    // rotating it first and then shifting by 12 leaves it centred in the grid.
    chain.addRoundedRect(QRectF(-8.5, -3, 10, 6), 3, 3);
    chain.addRoundedRect(QRectF(-1.5, -3, 10, 6), 3, 3);
    QTransform t;
    t.translate(12, 12);
    t.rotate(-45);
    glyphs::strokeOnGrid(painter, square(size), color, t.map(chain));
}

}  // namespace formatGlyphs
