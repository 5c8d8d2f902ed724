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
    m_samples.clear();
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
    const qint64 now = m_clock->now().microsSinceEpoch();
    if (!m_samples.isEmpty() && m_samples.last().micros == now && m_samples.last().x == x)
        return;
    m_samples.append({now, x});
    while (m_samples.size() > 2 && now - m_samples.at(1).micros > kSpeedWindowMicros)
        m_samples.removeFirst();
}

double SidewaysDrag::releaseSpeed() const
{
    if (m_samples.size() < 2)
        return 0;
    const qint64 elapsed = m_samples.last().micros - m_samples.first().micros;
    if (elapsed <= 0)
        return 0;
    return (m_samples.last().x - m_samples.first().x) * 1e6 / double(elapsed);
}
