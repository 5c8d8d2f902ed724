#pragma once

#include <QColor>
#include <QFont>

class QPainter;

// Fonts and glyphs of the compose controls.
namespace compose {

// The application font at a fractional pixel size and a weight.
QFont font(double pixelSize, int weight = 400);
QColor withAlpha(QColor color, double alpha);

// Glyphs in the form of PaintedIcon::PaintFunction.
void attachFileGlyph(QPainter& painter, double size, const QColor& color);
void fileGlyph(QPainter& painter, double size, const QColor& color);
void sendGlyph(QPainter& painter, double size, const QColor& color);
void scheduleSendGlyph(QPainter& painter, double size, const QColor& color);

}  // namespace compose
