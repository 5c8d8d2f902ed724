#pragma once

#include "timestamp.h"

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

class ClockTimer;

// Wall time and timers. Production uses SystemClock; tests use ManualClock,
// whose timers fire only when the test advances it, so nothing sleeps.
class Clock
{
public:
    virtual ~Clock() = default;

    // Now as local time; nowUtc() as UTC.
    virtual Timestamp now() const = 0;
    Timestamp nowUtc() const { return now().toUtc(); }

    // A timer that calls `callback` after `interval` (and again every interval
    // when `repeating`). Destroying the returned object stops it.
    virtual std::unique_ptr<ClockTimer> startTimer(std::chrono::milliseconds interval,
                                                   std::function<void()> callback,
                                                   bool repeating = false) = 0;

    // Completes after `duration` (at once when it is not positive).
    QCoro::Task<> delay(std::chrono::milliseconds duration);

    // The process-wide real clock.
    static Clock& system();
};

class ClockTimer
{
public:
    virtual ~ClockTimer() = default;
    virtual bool isActive() const = 0;
    virtual void stop() = 0;
};

class SystemClock final : public Clock
{
public:
    Timestamp now() const override;
    std::unique_ptr<ClockTimer> startTimer(std::chrono::milliseconds interval,
                                           std::function<void()> callback,
                                           bool repeating = false) override;
};
