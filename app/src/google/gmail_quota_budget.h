#pragma once

#include "platform/clock.h"
#include "platform/shared_result.h"
#include "platform/timestamp.h"

#include <QCoroTask>

#include <chrono>
#include <optional>

// Token bucket that keeps every Gmail request of the process inside Gmail's
// per-user quota. Takes are granted strictly in the order asked; a pause
// (after a rate-limited answer) empties the bucket and stops all grants.
class GmailQuotaBudget
{
public:
    static constexpr double refillRate = 80.0;  // units per second
    static constexpr int capacity = 1000;

    explicit GmailQuotaBudget(Clock& clock = Clock::system());
    GmailQuotaBudget(const GmailQuotaBudget&) = delete;
    GmailQuotaBudget& operator=(const GmailQuotaBudget&) = delete;

    // Completes once `units` (clamped to the capacity) have been taken.
    QCoro::Task<> take(int units);
    // No unit is granted for `duration` from now; the bucket then refills from empty.
    void pauseFor(std::chrono::microseconds duration);

    // Units in the bucket as of the last take or pause (refills are applied lazily).
    double available() const { return m_available; }
    std::optional<Timestamp> pausedUntil() const { return m_pausedUntil; }

private:
    static QCoro::Task<> takeAfter(GmailQuotaBudget* self, SharedResult<> previous, int units);
    QCoro::Task<> waitFor(int units);

    Clock& m_clock;
    double m_available = capacity;
    std::optional<Timestamp> m_lastRefill;
    std::optional<Timestamp> m_pausedUntil;
    SharedResult<> m_tail = SharedResult<>::ready();
};

// The process-wide budget, created on first use over the system clock.
GmailQuotaBudget& gmailQuotaBudget();
