/*
 * Decides a drag's direction once and keeps it until the next press() or cancel(); an upright drag
 * ignores all later moves. release() first runs move(), so a flick without move events is judged
 * too.
 */
#include "widgets/sideways_drag.h"

#include "platform/clock.h"

#include <cmath>

void SidewaysDrag::press(QPointF global)
{
    m_pressed = true;
    m_sideways = false;
    m_upright = false;
    m_pressAt = global;
    m_distance = 0;
    m_speed.clear();
    sample(global.x());
}

void SidewaysDrag::move(QPointF global)
{
    if (!m_pressed || m_upright)
        return;
    const QPointF moved = global - m_pressAt;
    if (!m_sideways) {
        if (std::abs(moved.x()) < kSlop && std::abs(moved.y()) < kSlop)
            return;
        // A tie goes sideways: (10, 10) counts as sideways, while (9, 9) is still undecided.
        m_upright = std::abs(moved.y()) > std::abs(moved.x());
        m_sideways = !m_upright;
        if (m_upright)
            return;
    }
    m_distance = moved.x();
    sample(global.x());
}

double SidewaysDrag::release(QPointF global)
{
    move(global);
    const bool sideways = m_sideways;
    m_pressed = false;
    if (!sideways)
        return 0;
    m_distance = global.x() - m_pressAt.x();
    sample(global.x());
    return m_distance;
}

void SidewaysDrag::sample(double x)
{
    m_speed.add(m_clock->now().microsSinceEpoch(), x);
}
