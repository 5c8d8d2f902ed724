#pragma once

class QColor;
class QPainter;

// Outline glyphs of the event card and the invitation cards, drawn on a 24 grid.
namespace eventIcons {

void openInNew(QPainter& painter, double size, const QColor& color);
void videoCamera(QPainter& painter, double size, const QColor& color);
void place(QPainter& painter, double size, const QColor& color);
void people(QPainter& painter, double size, const QColor& color);
void notes(QPainter& painter, double size, const QColor& color);
void checkCircle(QPainter& painter, double size, const QColor& color);
void crossedCircle(QPainter& painter, double size, const QColor& color);
void questionCircle(QPainter& painter, double size, const QColor& color);

}  // namespace eventIcons
