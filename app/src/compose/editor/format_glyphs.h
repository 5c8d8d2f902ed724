#pragma once

class QColor;
class QPainter;

// The format toolbar's glyphs on a 24-unit grid, in the form of
// PaintedIcon::PaintFunction.
namespace formatGlyphs {

void bold(QPainter& painter, double size, const QColor& color);
void italic(QPainter& painter, double size, const QColor& color);
void underline(QPainter& painter, double size, const QColor& color);
void bulletedList(QPainter& painter, double size, const QColor& color);
void numberedList(QPainter& painter, double size, const QColor& color);
void link(QPainter& painter, double size, const QColor& color);

}  // namespace formatGlyphs
