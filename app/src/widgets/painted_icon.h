#pragma once

#include <QColor>
#include <QPixmap>
#include <QWidget>

#include <optional>

class QPainter;

// A square icon painted by a function of (painter, size, colour); the
// colour defaults to the one the surroundings give (see icon_colour.h).
class PaintedIcon : public QWidget
{
    Q_OBJECT

public:
    using PaintFunction = void (*)(QPainter& painter, double size, const QColor& color);

    PaintedIcon(PaintFunction paint, double size, std::optional<QColor> color, QWidget* parent);

    void setColor(std::optional<QColor> color);
    QColor effectiveColor() const;
    QSize sizeHint() const override;

    // A sharp pixmap of `paint` for buttons and actions.
    static QPixmap pixmap(PaintFunction paint, int size, const QColor& color, qreal devicePixelRatio);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PaintFunction m_paint;
    double m_size;
    std::optional<QColor> m_color;
};
