/*
 * Runs a value on two timers of one clock: the frame timer reports eased values in between, the
 * end timer reports the exact target and then calls the completion callback. Both start in the
 * constructor, and m_running silences them after stop() or the end.
 */
#include "inbox/phone/clock_tween.h"

#include "platform/clock.h"

#include <algorithm>

ClockTween::ClockTween(Clock& clock, double from, double to, std::chrono::milliseconds duration, QEasingCurve curve,
                       std::function<void(double)> onValue, std::function<void()> onDone)
    : m_clock(clock), m_from(from), m_to(to), m_duration(std::max(duration, std::chrono::milliseconds(0))),
      m_curve(curve), m_onValue(std::move(onValue)), m_onDone(std::move(onDone)), m_value(from)
{
    m_startMicros = m_clock.now().microsSinceEpoch();
    m_frames = m_clock.startTimer(kFrame, [this] { frame(); }, true);
    m_end = m_clock.startTimer(m_duration, [this] { finish(); });
}

ClockTween::~ClockTween()
{
    *m_alive = false;
}

void ClockTween::stop()
{
    m_running = false;
    m_frames.reset();
    m_end.reset();
}

void ClockTween::frame()
{
    // A zero duration would divide by zero below; the end timer alone reports then.
    if (!m_running || m_duration.count() == 0)
        return;
    const double elapsed = double(m_clock.now().microsSinceEpoch() - m_startMicros) / 1000.0;
    const double t = std::clamp(elapsed / double(m_duration.count()), 0.0, 1.0);
    if (t >= 1)
        return;  // the end timer reports the last value
    m_value = m_from + (m_to - m_from) * m_curve.valueForProgress(t);
    if (m_onValue)
        m_onValue(m_value);
}

void ClockTween::finish()
{
    if (!m_running)
        return;
    m_running = false;
    m_value = m_to;
    // The timers go after this call returns: a callback may destroy the tween.
    const std::shared_ptr<bool> alive = m_alive;
    const std::function<void()> done = m_onDone;
    if (m_onValue)
        m_onValue(m_value);
    // The value callback may have destroyed the tween and cleared the shared flag, so members are
    // off limits from here; `done` is a local copy.
    if (!*alive)
        return;
    m_frames.reset();
    if (done)
        done();
}
