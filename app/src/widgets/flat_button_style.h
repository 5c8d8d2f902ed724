#pragma once

#include <QColor>
#include <QString>

// The style sheet of a sheet's text buttons ("Cancel", "OK"): no frame, a
// pill that shows on hover and focus (with a ring in `color` on focus), the
// label in `color`.
QString flatButtonStyle(const QColor& color);
