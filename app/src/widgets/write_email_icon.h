#pragma once

#include "painted_icon.h"

// A box open at its top right with a pencil, on a 24-unit grid.
class WriteEmailIcon : public PaintedIcon
{
    Q_OBJECT

public:
    explicit WriteEmailIcon(double size, std::optional<QColor> color = std::nullopt, QWidget* parent = nullptr)
        : PaintedIcon(&WriteEmailIcon::paint, size, color, parent)
    {
    }

    // Paints the icon into the square `size` at the painter's origin.
    static void paint(QPainter& painter, double size, const QColor& color);
    // A sharp pixmap for buttons and actions.
    static QPixmap pixmap(int size, const QColor& color, qreal devicePixelRatio)
    {
        return PaintedIcon::pixmap(&WriteEmailIcon::paint, size, color, devicePixelRatio);
    }
};
