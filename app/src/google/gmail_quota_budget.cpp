/*
 * Queues each take and grants it from a bucket that refills by elapsed time. take() adds a waiter
 * and calls serve(), which grants from the queue heads and arms one timer for the first wait it
 * meets; the timer, later takes and pauseFor() all lead back to serve(). Time is credited only
 * there, through refill().
 */
#include "gmail_quota_budget.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Clock delays have millisecond resolution: round up so that a wait never ends early.
std::chrono::milliseconds ceilMillis(qint64 micros)
{
    return std::chrono::milliseconds((std::max<qint64>(micros, 0) + 999) / 1000);
}

}  // namespace

struct GmailQuotaBudget::WaiterAwaiter
{
    std::shared_ptr<Waiter> waiter;
    // serve() may grant before the caller awaits; then nothing suspends and no handle needs
    // resuming.
    bool await_ready() const noexcept { return waiter->granted; }
    void await_suspend(std::coroutine_handle<> h) noexcept { waiter->handle = h; }
    void await_resume() const noexcept {}
};

GmailQuotaBudget::GmailQuotaBudget(Clock& clock) : m_clock(clock) {}

GmailQuotaBudget::~GmailQuotaBudget() = default;

QCoro::Task<> GmailQuotaBudget::take(int units, QuotaPriority priority)
{
    auto waiter = std::make_shared<Waiter>();
    // More than the capacity could never be granted and would block the queue for good.
    waiter->amount = std::clamp(units, 0, capacity);
    queue(priority).push_back(waiter);
    serve();
    WaiterAwaiter awaiter{waiter};
    co_await awaiter;
}

void GmailQuotaBudget::refill(const Timestamp& now)
{
    // Half a second credits 40 units, up to the capacity. The first call only records the time,
    // since the bucket starts full.
    if (m_lastRefill && m_lastRefill->isBefore(now)) {
        const double elapsed = double(m_lastRefill->microsTo(now)) / 1e6;
        m_available = std::min(double(capacity), m_available + elapsed * refillRate);
    }
    m_lastRefill = now;
}

void GmailQuotaBudget::serve()
{
    // A granted take resumes its request at once, which may ask for the next take.
    if (m_serving) {
        m_serveAgain = true;
        return;
    }
    m_serving = true;
    do {
        m_serveAgain = false;
        m_timer.reset();
        std::vector<std::coroutine_handle<>> granted;
        std::optional<qint64> waitMicros;
        for (;;) {
            auto& q = !m_foreground.empty() ? m_foreground : m_background;
            if (q.empty())
                break;
            const Timestamp now = m_clock.now();
            if (m_pausedUntil && now.isBefore(*m_pausedUntil)) {
                waitMicros = now.microsTo(*m_pausedUntil);
                break;
            }
            refill(now);
            const std::shared_ptr<Waiter> head = q.front();
            // A background take of 100 waits for 612 units but spends 100. One of 600 waits for a
            // full bucket, since 1,112 could never be reached.
            const double needed = &q == &m_background
                                      ? std::min<double>(capacity, head->amount + foregroundReserve)
                                      : head->amount;
            if (needed > m_available) {
                // 40 units short at 80 per second waits 500,000 microseconds.
                waitMicros = qint64(std::ceil((needed - m_available) / refillRate * 1e6));
                break;
            }
            m_available -= head->amount;
            head->granted = true;
            q.pop_front();
            if (head->handle)
                granted.push_back(head->handle);
        }
        if (waitMicros) {
            m_timer = m_clock.startTimer(ceilMillis(*waitMicros), [this] {
                m_firedTimer = std::move(m_timer);
                serve();
            });
        }
        // Resumed only after the queues and timer are settled, because the resumed code may call
        // take() and change them.
        for (std::coroutine_handle<> h : granted)
            h.resume();
    } while (m_serveAgain);
    m_serving = false;
}

void GmailQuotaBudget::pauseFor(std::chrono::microseconds duration)
{
    const Timestamp end = m_clock.now().addMicros(duration.count());
    if (!m_pausedUntil || end.isAfter(*m_pausedUntil))
        m_pausedUntil = end;
    m_available = 0;
    // Refill from the end of the pause that is actually in force: a shorter pause
    // asked during a longer one must not credit units for the rest of the longer one.
    m_lastRefill = m_pausedUntil;
    // Rearms the timer, if anyone waits, for the end of the pause.
    serve();
}

GmailQuotaBudget& gmailQuotaBudget()
{
    static GmailQuotaBudget budget;
    return budget;
}
