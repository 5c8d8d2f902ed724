#pragma once

#include "widgets/swipe_speed.h"

#include <QPointF>

class Clock;

// One finger's drag, told sideways or upright once it leaves the slop, with
// the horizontal speed of its last moments measured on a clock.
class SidewaysDrag
{
public:
    static constexpr double kSlop = 10;

    explicit SidewaysDrag(Clock& clock) : m_clock(&clock) {}

    void press(QPointF global);
    void move(QPointF global);
    // Ends the drag; the horizontal distance (0 unless it went sideways).
    double release(QPointF global);
    void cancel() { m_pressed = m_sideways = m_upright = false; }

    bool isPressed() const { return m_pressed; }
    bool isSideways() const { return m_sideways; }
    // Gone past the slop either way: no longer a tap.
    bool leftSlop() const { return m_sideways || m_upright; }
    // Horizontal distance so far (positive to the right).
    double distance() const { return m_distance; }
    // Horizontal speed at the end, px/s (positive to the right).
    double releaseSpeed() const { return m_speed.speed(); }

private:
    void sample(double x);

    Clock* m_clock;
    bool m_pressed = false;
    bool m_sideways = false;
    bool m_upright = false;
    QPointF m_pressAt;
    double m_distance = 0;
    SwipeSpeed m_speed;
};
