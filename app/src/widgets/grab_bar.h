#pragma once

#include <QWidget>

// The handle at the top of a bottom sheet: a 36 x 5 pill in the faint text
// colour at half alpha, 8 below the sheet's top edge and 4 above the content.
class GrabBar : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kBarWidth = 36;
    static constexpr int kBarHeight = 5;
    static constexpr double kRadius = 3;
    static constexpr int kTop = 8;
    static constexpr int kBelow = 4;
    static constexpr int kHeight = kTop + kBarHeight + kBelow;

    explicit GrabBar(QWidget* parent = nullptr);

    // Where the pill is drawn.
    QRect barRect() const;

    QSize sizeHint() const override { return {kBarWidth, kHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};
