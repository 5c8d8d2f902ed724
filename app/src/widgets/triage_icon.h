#pragma once

#include "painted_icon.h"

// Three lines of falling length beside a downward arrow, on a 24-unit grid.
class TriageIcon : public PaintedIcon
{
    Q_OBJECT

public:
    explicit TriageIcon(double size, std::optional<QColor> color = std::nullopt, QWidget* parent = nullptr)
        : PaintedIcon(&TriageIcon::paint, size, color, parent)
    {
    }

    // Paints the icon into the square `size` at the painter's origin.
    static void paint(QPainter& painter, double size, const QColor& color);
    // A sharp pixmap for buttons and actions.
    static QPixmap pixmap(int size, const QColor& color, qreal devicePixelRatio)
    {
        return PaintedIcon::pixmap(&TriageIcon::paint, size, color, devicePixelRatio);
    }
};
