#pragma once

#include "platform/clock.h"

#include <QElapsedTimer>

#include <algorithm>

// A real clock that runs `factor` times faster than the wall clock: its
// timers fire after interval / factor of real time. For integration runs
// against the fake server where the Gmail quota budget would otherwise make
// a big page wait many real seconds for its refill. Header-only, so that
// benchmarks can use it too.
class FastClock final : public Clock
{
public:
    explicit FastClock(int factor) : m_factor(std::max(1, factor)), m_start(Clock::system().now())
    {
        m_elapsed.start();
    }

    Timestamp now() const override { return m_start.addMicros(m_elapsed.nsecsElapsed() / 1000 * m_factor); }

    std::unique_ptr<ClockTimer> startTimer(std::chrono::milliseconds interval, std::function<void()> callback,
                                           bool repeating = false) override
    {
        return Clock::system().startTimer(interval / m_factor, std::move(callback), repeating);
    }

private:
    int m_factor;
    Timestamp m_start;
    QElapsedTimer m_elapsed;
};
