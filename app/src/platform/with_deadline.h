#pragma once

#include "clock.h"
#include "shared_result.h"

#include <QCoroTask>

#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>

namespace deadline_detail {

// A race between a running result and a timer: whichever comes first resumes the waiter.
struct Race
{
    bool fired = false;
    std::coroutine_handle<> waiter;
    std::unique_ptr<ClockTimer> timer;
};

inline void fire(const std::shared_ptr<Race>& race)
{
    if (race->fired)
        return;
    race->fired = true;
    if (auto h = race->waiter) {
        race->waiter = {};
        h.resume();
    }
}

struct RaceAwaiter
{
    std::shared_ptr<Race> race;
    bool await_ready() const noexcept { return race->fired; }
    void await_suspend(std::coroutine_handle<> h) { race->waiter = h; }
    void await_resume() const noexcept {}
};

template<typename T>
QCoro::Task<> watchResult(SharedResult<T> result, std::weak_ptr<Race> weak)
{
    co_await result.settled();
    if (auto race = weak.lock())
        fire(race);
}

}  // namespace deadline_detail

// The task's value, or nothing when it has not ended within `limit`. The
// task keeps running to its end; only its result is dropped. Its failure is
// rethrown.
template<typename T>
QCoro::Task<std::optional<T>> withDeadline(Clock& clock, QCoro::Task<T> task, std::chrono::milliseconds limit)
{
    using namespace deadline_detail;
    auto result = SharedResult<T>::start(std::move(task));
    if (!result.isFinished()) {
        if (limit.count() <= 0)
            co_return std::nullopt;
        auto race = std::make_shared<Race>();
        std::weak_ptr<Race> weak = race;
        race->timer = clock.startTimer(limit, [weak] {
            if (auto r = weak.lock())
                fire(r);
        });
        auto watcher = watchResult<T>(result, weak);
        Q_UNUSED(watcher);
        RaceAwaiter awaiter{race};
        co_await awaiter;
        race->timer.reset();
    }
    if (!result.isFinished())
        co_return std::nullopt;
    T value = co_await result;
    co_return value;
}
