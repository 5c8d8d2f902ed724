/*
 * Declares stateless icon painters that share one signature, so callers can pass their addresses
 * around, as the page header does with chevronLeft for its back button.
 */
#pragma once

#include <QColor>

class QPainter;

// Glyphs of the settings pages, in the form of PaintedIcon::PaintFunction.
namespace settingsglyphs {
void chevronLeft(QPainter& painter, double size, const QColor& color);
void sliders(QPainter& painter, double size, const QColor& color);
void privacy(QPainter& painter, double size, const QColor& color);
void openInNew(QPainter& painter, double size, const QColor& color);
// The colour is that of the disc; the tick on it is black or white, depending on how light that
// colour is.
void checkCircle(QPainter& painter, double size, const QColor& color);  // filled
void plusCircle(QPainter& painter, double size, const QColor& color);
void dotsVertical(QPainter& painter, double size, const QColor& color);
void refresh(QPainter& painter, double size, const QColor& color);
void signOut(QPainter& painter, double size, const QColor& color);
void check(QPainter& painter, double size, const QColor& color);
void paletteGlyph(QPainter& painter, double size, const QColor& color);
}  // namespace settingsglyphs
