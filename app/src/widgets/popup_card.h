#pragma once

#include <QMargins>
#include <QWidget>

#include <optional>

// The frame of a popup card: the palette's surface with a 1 px border in its
// line colour at the given corner radius, around one child. showPopupCard
// places it by its alignment (centre when absent) and insets (the default
// dialog margin when absent). On a phone it is the bare child.
class PopupCard : public QWidget
{
    Q_OBJECT

public:
    PopupCard(QWidget* child, double radius, std::optional<Qt::Alignment> alignment = std::nullopt,
              std::optional<QMargins> insets = std::nullopt, QWidget* parent = nullptr);

    QWidget* child() const { return m_child; }
    double radius() const { return m_radius; }
    std::optional<Qt::Alignment> alignment() const { return m_alignment; }
    std::optional<QMargins> insets() const { return m_insets; }
    // The border's width; 1 unless set.
    void setBorderWidth(double width);
    double borderWidth() const { return m_borderWidth; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* m_child;
    double m_radius;
    std::optional<Qt::Alignment> m_alignment;
    std::optional<QMargins> m_insets;
    double m_borderWidth = 1;
    bool m_frame = true;
};
