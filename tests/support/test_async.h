#pragma once

#include <QCoreApplication>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QEventLoop>

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>

// Thrown by waitTask when a task does not end in time.
class WaitTimeout : public std::runtime_error
{
public:
    WaitTimeout() : std::runtime_error("task did not finish in time") {}
};

namespace test_async_detail {

template<typename T>
QCoro::Task<> capture(QCoro::Task<T> task, std::optional<std::conditional_t<std::is_void_v<T>, bool, T>>* out,
                      std::exception_ptr* error, bool* done)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            *out = true;
        } else {
            out->emplace(co_await std::move(task));
        }
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
}

}  // namespace test_async_detail

// Runs the event loop until `task` ends and returns its value or rethrows its
// failure (QCoro::waitTask never returns for a task that throws). Throws
// WaitTimeout when it does not end within `timeout`; the task then keeps
// running detached, writing nowhere (its state is kept alive on the heap).
template<typename T>
T waitTask(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;
    struct State
    {
        std::optional<Stored> value;
        std::exception_ptr error;
        bool done = false;
    };
    auto* state = new State;
    auto runner = test_async_detail::capture<T>(std::move(task), &state->value, &state->error, &state->done);
    QDeadlineTimer deadline(timeout);
    while (!state->done && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    if (!state->done)
        throw WaitTimeout();  // leaks `state` on purpose: the runner may still write into it
    std::unique_ptr<State> owned(state);
    if (owned->error)
        std::rethrow_exception(owned->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*owned->value);
}

// Lets already-queued events and resumed coroutines run (no waiting).
inline void drainEvents()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}
