#include "gmail_quota_budget.h"

#include <algorithm>
#include <cmath>

namespace {

// Clock delays have millisecond resolution: round up so that a wait never ends early.
std::chrono::milliseconds ceilMillis(qint64 micros)
{
    return std::chrono::milliseconds((std::max<qint64>(micros, 0) + 999) / 1000);
}

}  // namespace

GmailQuotaBudget::GmailQuotaBudget(Clock& clock) : m_clock(clock) {}

QCoro::Task<> GmailQuotaBudget::take(int units)
{
    SharedResult<> mine = SharedResult<>::start(takeAfter(this, m_tail, units));
    m_tail = mine;
    co_await mine;
}

QCoro::Task<> GmailQuotaBudget::takeAfter(GmailQuotaBudget* self, SharedResult<> previous, int units)
{
    // A failed take must not hold back the ones asked after it.
    co_await previous.settled();
    co_await self->waitFor(units);
}

QCoro::Task<> GmailQuotaBudget::waitFor(int units)
{
    const double amount = std::clamp(units, 0, capacity);
    for (;;) {
        const Timestamp now = m_clock.now();
        if (m_pausedUntil && now.isBefore(*m_pausedUntil)) {
            co_await m_clock.delay(ceilMillis(now.microsTo(*m_pausedUntil)));
            continue;
        }
        if (m_lastRefill && m_lastRefill->isBefore(now)) {
            const double elapsed = double(m_lastRefill->microsTo(now)) / 1e6;
            m_available = std::min(double(capacity), m_available + elapsed * refillRate);
        }
        m_lastRefill = now;
        if (amount <= m_available) {
            m_available -= amount;
            co_return;
        }
        const auto missingMicros = qint64(std::ceil((amount - m_available) / refillRate * 1e6));
        co_await m_clock.delay(ceilMillis(missingMicros));
    }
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
}

GmailQuotaBudget& gmailQuotaBudget()
{
    static GmailQuotaBudget budget;
    return budget;
}
