/*
 * Computes the value from the time elapsed on the clock, not from the number of steps, so a late
 * step catches up instead of lengthening the run. m_timer doubles as the running flag: it exists
 * only during a run.
 */
#include "widgets/clock_animation.h"

#include "platform/clock.h"

#include <algorithm>

ClockAnimation::ClockAnimation(Clock& clock, double value, QObject* parent)
    : QObject(parent), m_clock(clock), m_value(value)
{
}

ClockAnimation::~ClockAnimation() = default;

void ClockAnimation::setValue(double value)
{
    stop();
    set(value);
}

void ClockAnimation::animateTo(double target, std::chrono::milliseconds duration, QEasingCurve::Type curve)
{
    stop();
    // With nothing to run, finished is emitted before animateTo returns, so listeners must be
    // connected beforehand.
    if (duration.count() <= 0 || target == m_value) {
        set(target);
        emit finished();
        return;
    }
    m_from = m_value;
    m_to = target;
    m_curve = QEasingCurve(curve);
    m_startMicros = m_clock.now().microsSinceEpoch();
    m_durationMicros = qint64(duration.count()) * 1000;
    m_timer = m_clock.startTimer(kFrame, [this] { step(); }, true);
}

void ClockAnimation::stop()
{
    m_timer.reset();
}

void ClockAnimation::step()
{
    const qint64 elapsed = m_clock.now().microsSinceEpoch() - m_startMicros;
    // Clamped because steps rarely hit the end exactly: in a 200 ms run a step at 208 ms gives
    // 1.04, which becomes 1 and ends it.
    const double t = std::clamp(double(elapsed) / double(m_durationMicros), 0.0, 1.0);
    if (t >= 1.0) {
        // Dropped before telling anyone: a listener may start the next run.
        m_timer.reset();
        set(m_to);
        emit finished();
        return;
    }
    set(m_from + (m_to - m_from) * m_curve.valueForProgress(t));
}

void ClockAnimation::set(double value)
{
    if (value == m_value)
        return;
    m_value = value;
    emit valueChanged(m_value);
}
