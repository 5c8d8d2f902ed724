#pragma once

#include <QFont>
#include <QRectF>
#include <QSizeF>
#include <QString>

class QPainter;

// Key caps painted by list delegates, drawn exactly as ShortcutKey draws
// them; `shown` is the text already passed through platformKeys.
namespace keycap {

QFont font();
QSizeF size(const QString& shown);
void paint(QPainter& painter, const QRectF& box, const QString& shown, bool highlighted);

}  // namespace keycap
