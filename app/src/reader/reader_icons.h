#pragma once

#include "widgets/painted_icon.h"

#include <QIcon>

class QPainter;

// The line icons of the reader's sheets, each drawn on a 24-unit grid into
// the square `size` at the painter's origin (PaintedIcon::PaintFunction).
namespace ReaderIcons {

void unsubscribe(QPainter& p, double size, const QColor& color);
void openInNew(QPainter& p, double size, const QColor& color);
void outgoingMail(QPainter& p, double size, const QColor& color);
void block(QPainter& p, double size, const QColor& color);
void returnKey(QPainter& p, double size, const QColor& color);
void twilight(QPainter& p, double size, const QColor& color);
void sun(QPainter& p, double size, const QColor& color);
void briefcase(QPainter& p, double size, const QColor& color);
void calendarMonth(QPainter& p, double size, const QColor& color);
void chevronRight(QPainter& p, double size, const QColor& color);
void chevronLeft(QPainter& p, double size, const QColor& color);
void truck(QPainter& p, double size, const QColor& color);
void flightTakeoff(QPainter& p, double size, const QColor& color);
void receipt(QPainter& p, double size, const QColor& color);
void copy(QPainter& p, double size, const QColor& color);
void download(QPainter& p, double size, const QColor& color);
void file(QPainter& p, double size, const QColor& color);
void pdf(QPainter& p, double size, const QColor& color);
void image(QPainter& p, double size, const QColor& color);
void film(QPainter& p, double size, const QColor& color);
void musicNote(QPainter& p, double size, const QColor& color);
void warning(QPainter& p, double size, const QColor& color);

// A sharp icon for a button, at the screen's pixel ratio.
QIcon icon(PaintedIcon::PaintFunction paint, int size, const QColor& color, qreal devicePixelRatio = 2);

}  // namespace ReaderIcons
