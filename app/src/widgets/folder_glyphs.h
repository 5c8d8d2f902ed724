#pragma once

#include <QColor>

class QPainter;

// Glyphs of folders and places, in the form of PaintedIcon::PaintFunction.
namespace folderglyphs {
void star(QPainter& painter, double size, const QColor& color);
void paperPlane(QPainter& painter, double size, const QColor& color);
void doubleChevron(QPainter& painter, double size, const QColor& color);
void shield(QPainter& painter, double size, const QColor& color);
void speechBubble(QPainter& painter, double size, const QColor& color);
void notePencil(QPainter& painter, double size, const QColor& color);
void chevronRight(QPainter& painter, double size, const QColor& color);
}  // namespace folderglyphs
