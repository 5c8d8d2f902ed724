#pragma once

#include <QColor>

class QPainter;
class QPainterPath;

// Glyphs of folders and places, in the form of PaintedIcon::PaintFunction.
namespace folderglyphs {
void star(QPainter& painter, double size, const QColor& color);
void paperPlane(QPainter& painter, double size, const QColor& color);
void doubleChevron(QPainter& painter, double size, const QColor& color);
void shield(QPainter& painter, double size, const QColor& color);
void speechBubble(QPainter& painter, double size, const QColor& color);
void notePencil(QPainter& painter, double size, const QColor& color);
// The outline of `shield` on the 24-unit grid, for glyphs built on it.
QPainterPath shieldPath();
}  // namespace folderglyphs
