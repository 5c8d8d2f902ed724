#pragma once

#include <QColor>

class QPainter;

// The glyphs of the links palette, on the shared 24-unit grid.
namespace glyphs {

void chainLink(QPainter& painter, double size, const QColor& color);
void globe(QPainter& painter, double size, const QColor& color);
void paperclip(QPainter& painter, double size, const QColor& color);

}  // namespace glyphs
