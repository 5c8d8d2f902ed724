#pragma once

#include <QColor>
#include <QWidget>

class FrameTicker;

// An indeterminate circular progress indicator: an arc that turns while the
// widget can be seen.
class BusyIndicator : public QWidget
{
    Q_OBJECT
public:
    // One turn of the arc.
    static constexpr int kTurnMs = 1200;

    explicit BusyIndicator(int size, QWidget* parent = nullptr);
    void setColor(const QColor& color);
    FrameTicker* ticker() const { return m_ticker; }
    qreal angle() const { return m_angle; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color;
    qreal m_angle = 0;
    FrameTicker* m_ticker;
};
