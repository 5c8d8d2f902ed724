/*
 * Implements the real clock with gettimeofday and QTimer, and builds an awaitable delay on any
 * Clock's startTimer. The delay suspends its coroutine until the timer's callback resumes it, so
 * with SystemClock it needs a running Qt event loop.
 */
#include "clock.h"

#include <QDateTime>
#include <QPointer>
#include <QTimer>

#include <coroutine>

#include <sys/time.h>

namespace {

class QtClockTimer final : public ClockTimer
{
public:
    QtClockTimer(std::chrono::milliseconds interval, std::function<void()> callback, bool repeating)
        : m_timer(new QTimer)
    {
        m_timer->setTimerType(Qt::PreciseTimer);
        m_timer->setSingleShot(!repeating);
        m_timer->setInterval(interval);
        QObject::connect(m_timer, &QTimer::timeout, m_timer, std::move(callback));
        m_timer->start();
    }
    ~QtClockTimer() override
    {
        // The callback may be what destroys us: never delete the QTimer inside its own signal.
        if (m_timer) {
            // deleteLater leaves the timer alive until the event loop gets to it; without the stop
            // it could fire once more.
            m_timer->stop();
            m_timer->deleteLater();
        }
    }
    bool isActive() const override { return m_timer && m_timer->isActive(); }
    void stop() override
    {
        if (m_timer)
            m_timer->stop();
    }

private:
    // Becomes null if the QTimer is destroyed elsewhere, hence the checks before each use.
    QPointer<QTimer> m_timer;
};

struct DelayAwaiter
{
    Clock* clock;
    std::chrono::milliseconds duration;
    std::shared_ptr<ClockTimer> timer;  // copyable, so QCoro can take the awaiter by reference

    bool await_ready() const noexcept { return duration.count() <= 0; }
    void await_suspend(std::coroutine_handle<> h)
    {
        // The timer lives in the awaiter and so in the coroutine's frame. Destroying a waiting
        // coroutine therefore stops the timer, and a resumed one may destroy it from within its
        // own callback.
        timer = clock->startTimer(duration, [h] { h.resume(); });
    }
    void await_resume() const noexcept {}
};

}  // namespace

QCoro::Task<> Clock::delay(std::chrono::milliseconds duration)
{
    // A named awaiter: GCC 12 can destroy a braced temporary awaited in place twice.
    DelayAwaiter awaiter{this, duration, nullptr};
    co_await awaiter;
}

Clock& Clock::system()
{
    static SystemClock clock;
    return clock;
}

Timestamp SystemClock::now() const
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    // The cast makes the multiplication 64-bit: 5 s and 250 µs become 5000250.
    return Timestamp::fromMicros(qint64(tv.tv_sec) * 1000000 + tv.tv_usec, false);
}

std::unique_ptr<ClockTimer> SystemClock::startTimer(std::chrono::milliseconds interval,
                                                    std::function<void()> callback, bool repeating)
{
    return std::make_unique<QtClockTimer>(interval, std::move(callback), repeating);
}
