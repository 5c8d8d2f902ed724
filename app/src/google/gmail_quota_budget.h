#pragma once

#include "platform/clock.h"
#include "platform/timestamp.h"

#include <QCoroTask>

#include <chrono>
#include <coroutine>
#include <deque>
#include <memory>
#include <optional>

// Who waits for a Gmail request: the user (the folder page, the next page, the
// thread opened) or the program on its own (reloads, prefetch, scans).
enum class QuotaPriority { foreground, background };

// Token bucket that keeps every Gmail request of the process inside Gmail's
// per-user quota. Takes of one priority are granted strictly in the order
// asked; a waiting foreground take is granted before any waiting background
// one, so what the user waits for never queues behind a reload, and
// background takes keep a reserve in the bucket for it. A pause
// (after a rate-limited answer) empties the bucket and stops all grants.
class GmailQuotaBudget
{
public:
    static constexpr double refillRate = 80.0;  // units per second
    static constexpr int capacity = 1000;
    // Background takes leave this much in the bucket: room for one headers-only
    // page (profile, labels, a listing and 25 metadata reads) that the user may
    // ask for at any moment.
    static constexpr int foregroundReserve = 512;

    explicit GmailQuotaBudget(Clock& clock = Clock::system());
    ~GmailQuotaBudget();
    GmailQuotaBudget(const GmailQuotaBudget&) = delete;
    GmailQuotaBudget& operator=(const GmailQuotaBudget&) = delete;

    // Completes once `units` (clamped to the capacity) have been taken.
    QCoro::Task<> take(int units, QuotaPriority priority = QuotaPriority::foreground);
    // No unit is granted for `duration` from now; the bucket then refills from empty.
    void pauseFor(std::chrono::microseconds duration);

    // Units in the bucket as of the last take or pause (refills are applied lazily).
    double available() const { return m_available; }
    std::optional<Timestamp> pausedUntil() const { return m_pausedUntil; }
    int waiting(QuotaPriority priority) const { return int(queue(priority).size()); }

private:
    struct Waiter
    {
        double amount = 0;
        bool granted = false;
        std::coroutine_handle<> handle;
    };
    struct WaiterAwaiter;

    std::deque<std::shared_ptr<Waiter>>& queue(QuotaPriority priority)
    {
        return priority == QuotaPriority::foreground ? m_foreground : m_background;
    }
    const std::deque<std::shared_ptr<Waiter>>& queue(QuotaPriority priority) const
    {
        return priority == QuotaPriority::foreground ? m_foreground : m_background;
    }
    // Grants what the bucket allows, foreground first, and arms the timer for the rest.
    void serve();
    void refill(const Timestamp& now);

    Clock& m_clock;
    double m_available = capacity;
    std::optional<Timestamp> m_lastRefill;
    std::optional<Timestamp> m_pausedUntil;
    std::deque<std::shared_ptr<Waiter>> m_foreground;
    std::deque<std::shared_ptr<Waiter>> m_background;
    std::unique_ptr<ClockTimer> m_timer;
    // A timer is not destroyed from inside its own callback.
    std::unique_ptr<ClockTimer> m_firedTimer;
    bool m_serving = false;
    bool m_serveAgain = false;
};

// The process-wide budget, created on first use over the system clock.
GmailQuotaBudget& gmailQuotaBudget();
