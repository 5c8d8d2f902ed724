/*
 * Works out the whole course of a fling when it starts, then samples it by elapsed clock time, so
 * a late tick skips ahead without changing the path. The course is a free stop, an eased stop at
 * the end, or a hit followed by overshoot and spring back. The viewport shifter is separate: it
 * applies an overshoot it is given and can animate it back to zero.
 */
#include "widgets/kinetic_fling.h"

#include "platform/clock.h"
#include "widgets/clock_animation.h"

#include <QAbstractScrollArea>
#include <QEasingCurve>

#include <algorithm>
#include <cmath>

namespace {

constexpr std::chrono::milliseconds kFrame{16};

}  // namespace

KineticFling::KineticFling(Clock& clock, std::function<void(double)> onPosition)
    : m_clock(clock), m_onPosition(std::move(onPosition))
{
}

KineticFling::~KineticFling() = default;

void KineticFling::start(double from, double velocity, double minimum, double maximum, bool bounces)
{
    stop();
    m_peak = 0;
    // A slow release still stops a running fling, but the rest position keeps its earlier value.
    if (std::abs(velocity) < kMinimumSpeed)
        return;
    m_from = from;
    m_speed = std::abs(velocity);
    m_direction = velocity > 0 ? 1 : -1;
    // Distance and time to stop at a steady deceleration: 2600 px/s runs 1300 px in 1 s.
    const double free = m_speed * m_speed / (2 * kDeceleration);
    const double seconds = m_speed / kDeceleration;
    m_end = m_direction > 0 ? maximum : minimum;
    const double room = std::max(0.0, (m_end - from) * m_direction);
    m_hits = bounces && free > room;
    m_squash = !bounces && free > room;
    if (m_hits) {
        // The earlier root, real because free > room here. At 2600 px/s with 975 px of room, the
        // end is hit after 0.5 s at 1300 px/s, and the peak is 32.5 px, reached 0.05 s later.
        m_hitTime = (m_speed - std::sqrt(m_speed * m_speed - 2 * kDeceleration * room)) / kDeceleration;
        m_hitSpeed = m_speed - kDeceleration * m_hitTime;
        m_peak = std::min(m_hitSpeed * m_hitSpeed / (2 * kOvershootDeceleration), kMaxOvershoot);
        // Slowed to rest at the peak, however far it is.
        m_peakTime = m_hitSpeed > 0 ? 2 * m_peak / m_hitSpeed : 0;
        m_rest = m_end;
        m_duration = m_hitTime + m_peakTime + double(kSpringBack.count()) / 1000;
    } else {
        m_rest = m_squash ? m_end : from + m_direction * free;
        m_duration = seconds;
    }
    m_startMicros = m_clock.now().microsSinceEpoch();
    m_timer = m_clock.startTimer(kFrame, [this] { step(); }, true);
}

void KineticFling::stop()
{
    m_timer.reset();
}

double KineticFling::positionAt(double t) const
{
    if (t >= m_duration)
        return m_rest;
    if (m_squash) {
        const double p = t / m_duration;
        // Starts fast and ends at zero speed: halfway through the time, three quarters of the
        // distance is done.
        return m_from + (m_rest - m_from) * (2 * p - p * p);
    }
    if (!m_hits || t < m_hitTime)
        return m_from + m_direction * (m_speed * t - kDeceleration * t * t / 2);
    const double past = t - m_hitTime;
    if (past < m_peakTime) {
        const double slowing = m_hitSpeed / m_peakTime;
        return m_end + m_direction * (m_hitSpeed * past - slowing * past * past / 2);
    }
    const double back = (past - m_peakTime) / (double(kSpringBack.count()) / 1000);
    return m_end + m_direction * m_peak * (1 - QEasingCurve(QEasingCurve::OutCubic).valueForProgress(back));
}

void KineticFling::step()
{
    const double t = double(m_clock.now().microsSinceEpoch() - m_startMicros) / 1e6;
    const bool done = t >= m_duration;
    // Released before the callback, so isRunning() is already false at the last position and a
    // fling started there keeps its new timer.
    if (done)
        m_timer.reset();
    // A listener may start the next fling or drop this one.
    const double position = positionAt(t);
    if (m_onPosition)
        m_onPosition(position);
}

// ---- ViewportShift

ViewportShift::ViewportShift(QAbstractScrollArea* area) : m_area(area) {}

ViewportShift::~ViewportShift() = default;

void ViewportShift::set(double overshoot)
{
    // A spring still running would overwrite the new shift on its next tick.
    if (m_spring)
        m_spring->stop();
    apply(overshoot);
}

void ViewportShift::springBack(Clock& clock)
{
    if (!m_spring) {
        m_spring = std::make_unique<ClockAnimation>(clock);
        QObject::connect(m_spring.get(), &ClockAnimation::valueChanged, m_spring.get(),
                         [this](double value) { apply(value); });
    }
    m_spring->setValue(m_value);
    m_spring->animateTo(0, KineticFling::kSpringBack, QEasingCurve::OutCubic);
}

bool ViewportShift::isSpringing() const
{
    return m_spring && m_spring->isAnimating();
}

void ViewportShift::apply(double value)
{
    if (!m_area)
        return;
    QWidget* viewport = m_area->viewport();
    // The origin is taken only while unshifted, so shifts do not add up: 10 and then 15 leaves the
    // viewport 15 below it.
    if (m_value == 0)
        m_origin = viewport->pos();
    m_value = value;
    viewport->move(m_origin + QPoint(0, int(std::lround(value))));
}
