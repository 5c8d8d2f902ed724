#pragma once

#include "platform/clock.h"

#include <map>
#include <memory>

// A clock that moves only when the test advances it. Timers due by the new
// time fire in due order (ties in start order) during advance(); a repeating
// timer fires once per period passed.
class ManualClock final : public Clock
{
public:
    explicit ManualClock(Timestamp start = Timestamp::local(2026, 3, 2, 9, 0));
    ~ManualClock() override;

    Timestamp now() const override { return m_now; }
    std::unique_ptr<ClockTimer> startTimer(std::chrono::milliseconds interval,
                                           std::function<void()> callback,
                                           bool repeating = false) override;

    void advance(std::chrono::milliseconds by);
    void advanceMicros(qint64 micros);
    // Jumps the wall time without firing anything (a changed system clock).
    void setNow(Timestamp t) { m_now = t; }
    int pendingTimers() const;
    // Time until the next timer is due, or -1 when none is.
    qint64 msUntilNextTimer() const;

private:
    friend class ManualClockTimer;
    struct Entry
    {
        qint64 dueMicros;
        qint64 periodMicros;
        bool repeating;
        std::function<void()> callback;
    };
    Timestamp m_now;
    quint64 m_nextId = 1;
    std::map<quint64, Entry> m_timers;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
