#pragma once

#include <QColor>
#include <QPixmap>
#include <QWidget>

#include <optional>

class QPainter;

// Three lines of falling length beside a downward arrow, on a 24-unit grid.
class TriageIcon : public QWidget
{
    Q_OBJECT

public:
    explicit TriageIcon(double size, std::optional<QColor> color = std::nullopt, QWidget* parent = nullptr);

    void setColor(std::optional<QColor> color);
    QColor effectiveColor() const;
    QSize sizeHint() const override;

    // Paints the icon into the square `size` at the painter's origin.
    static void paint(QPainter& painter, double size, const QColor& color);
    // A sharp pixmap for buttons and actions.
    static QPixmap pixmap(int size, const QColor& color, qreal devicePixelRatio);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_size;
    std::optional<QColor> m_color;
};
