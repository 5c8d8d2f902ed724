/*
 * Keeps pending timers in a map by id and fires them when a test moves the time. startTimer()
 * stores the due time and callback in the map and returns a handle that holds only the id, so
 * stopping or destroying the handle erases the entry and the next scan no longer finds it.
 * Advancing steps through the due times in turn rather than going straight to the target.
 */
#include "manual_clock.h"

#include <limits>

class ManualClockTimer final : public ClockTimer
{
public:
    ManualClockTimer(ManualClock* clock, quint64 id, std::weak_ptr<bool> alive)
        : m_clock(clock), m_id(id), m_alive(std::move(alive)) {}
    ~ManualClockTimer() override { stop(); }
    bool isActive() const override
    {
        return !m_alive.expired() && m_clock->m_timers.count(m_id) > 0;
    }
    void stop() override
    {
        if (!m_alive.expired())
            m_clock->m_timers.erase(m_id);
    }

private:
    ManualClock* m_clock;
    quint64 m_id;
    std::weak_ptr<bool> m_alive;
};

ManualClock::ManualClock(Timestamp start) : m_now(start) {}
// m_alive is declared last and so destroyed first; handles owned by callbacks still in the map
// then leave the map alone.
ManualClock::~ManualClock() = default;

std::unique_ptr<ClockTimer> ManualClock::startTimer(std::chrono::milliseconds interval,
                                                    std::function<void()> callback, bool repeating)
{
    const quint64 id = m_nextId++;
    const qint64 period = std::max<qint64>(interval.count(), 0) * 1000;
    m_timers.emplace(id, Entry{m_now.microsSinceEpoch() + period, period, repeating, std::move(callback)});
    return std::make_unique<ManualClockTimer>(this, id, m_alive);
}

void ManualClock::advance(std::chrono::milliseconds by) { advanceMicros(by.count() * 1000); }

void ManualClock::advanceMicros(qint64 micros)
{
    const qint64 target = m_now.microsSinceEpoch() + micros;
    for (;;) {
        // The earliest due timer (ids rise with start order, so ties fire in start order).
        quint64 bestId = 0;
        qint64 bestDue = std::numeric_limits<qint64>::max();
        for (const auto& [id, e] : m_timers) {
            if (e.dueMicros <= target && e.dueMicros < bestDue) {
                bestDue = e.dueMicros;
                bestId = id;
            }
        }
        if (bestId == 0)
            break;
        // A timer already overdue, say after setNow() jumped ahead, fires without turning the time
        // back.
        if (bestDue > m_now.microsSinceEpoch())
            m_now = Timestamp::fromMicros(bestDue, m_now.isUtc());
        auto it = m_timers.find(bestId);
        // A copy, because the entry may be erased before or during the call.
        std::function<void()> callback = it->second.callback;
        // With a 10 ms repeating timer, advancing 35 ms fires at 10, 20 and 30. A period of 0
        // would stay due forever, so such a timer fires once and goes.
        if (it->second.repeating && it->second.periodMicros > 0)
            it->second.dueMicros += it->second.periodMicros;
        else
            m_timers.erase(it);
        // The callback may stop or destroy timers (itself included) or start new ones.
        callback();
    }
    m_now = Timestamp::fromMicros(target, m_now.isUtc());
}

int ManualClock::pendingTimers() const { return int(m_timers.size()); }

qint64 ManualClock::msUntilNextTimer() const
{
    qint64 best = -1;
    for (const auto& [id, e] : m_timers) {
        const qint64 ms = (e.dueMicros - m_now.microsSinceEpoch()) / 1000;
        if (best < 0 || ms < best)
            best = ms;
    }
    return best;
}
