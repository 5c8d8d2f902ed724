#pragma once

class QColor;
class QPainter;

// The phone reader's glyphs that the shared sets lack, on the same 24-unit
// grid (PaintedIcon::PaintFunction).
namespace phone_glyphs {

// A capital T: the format toolbar.
void letterT(QPainter& painter, double size, const QColor& color);
void chevronDown(QPainter& painter, double size, const QColor& color);

}  // namespace phone_glyphs
