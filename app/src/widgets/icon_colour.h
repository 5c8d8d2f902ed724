#pragma once

#include <QColor>
#include <optional>

class QWidget;

// The colour of a painted icon: the given one, else the icon colour of the
// button the icon sits in, else the palette's text colour.
QColor iconColour(const QWidget* icon, const std::optional<QColor>& given);
