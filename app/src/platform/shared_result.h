#pragma once

#include <QCoroTask>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

// The result of one running operation that many callers await: a write
// chain's last write, one token refresh per account, a memoised lookup.
// Copies share the same state. Awaiting a finished result returns at once;
// a failure is rethrown to every awaiter.
template<typename T = void>
class SharedResult
{
    struct Unit {};
    using Value = std::conditional_t<std::is_void_v<T>, Unit, T>;

    struct State
    {
        bool done = false;
        std::optional<Value> value;
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiters;

        void finish()
        {
            done = true;
            auto pending = std::move(waiters);
            waiters.clear();
            for (auto h : pending)
                h.resume();
        }
    };

public:
    SharedResult() = default;

    // Starts driving `task`; the result is shared by everyone who awaits it.
    static SharedResult start(QCoro::Task<T> task)
    {
        SharedResult r;
        r.m_state = std::make_shared<State>();
        drive(r.m_state, std::move(task));
        return r;
    }

    static SharedResult ready(Value v = Value{})
    {
        SharedResult r;
        r.m_state = std::make_shared<State>();
        r.m_state->value = std::move(v);
        r.m_state->done = true;
        return r;
    }

    bool isValid() const { return m_state != nullptr; }
    bool isFinished() const { return m_state && m_state->done; }
    bool hasFailed() const { return m_state && m_state->done && m_state->error; }
    bool isSameAs(const SharedResult& other) const { return m_state == other.m_state; }

    struct Awaiter
    {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept { return !state || state->done; }
        void await_suspend(std::coroutine_handle<> h) { state->waiters.push_back(h); }
        T await_resume()
        {
            if (!state)
                throw std::logic_error("awaited an empty SharedResult");
            if (state->error)
                std::rethrow_exception(state->error);
            if constexpr (!std::is_void_v<T>)
                return *state->value;
        }
    };

    Awaiter operator co_await() const { return Awaiter{m_state}; }

    // Awaits the result, ignoring its failure.
    QCoro::Task<> settled() const
    {
        auto state = m_state;
        try {
            // A named awaiter: GCC 12 destroys a braced temporary awaited in place twice.
            Awaiter awaiter{state};
            co_await awaiter;
        } catch (...) {
        }
    }

private:
    static QCoro::Task<> drive(std::shared_ptr<State> state, QCoro::Task<T> task)
    {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                state->value = Unit{};
            } else {
                state->value = co_await std::move(task);
            }
        } catch (...) {
            state->error = std::current_exception();
        }
        state->finish();
    }

    std::shared_ptr<State> m_state;
};

// The first failure among several results, or none.
struct FirstFailure
{
    std::exception_ptr failure;
};

// Waits for every result in turn; the first failure comes back instead of
// being thrown, so that all of them have run to their end first.
template<typename T>
QCoro::Task<FirstFailure> firstFailureOf(std::vector<SharedResult<T>> results)
{
    std::exception_ptr failure;
    for (const SharedResult<T>& result : results) {
        try {
            SharedResult<T> waited = result;
            co_await waited;
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    FirstFailure first;
    first.failure = failure;
    co_return first;
}

// Waits for every result; the first failure is thrown once all have ended.
template<typename T>
QCoro::Task<> awaitAll(std::vector<SharedResult<T>> results)
{
    auto waited = firstFailureOf(std::move(results));
    const FirstFailure first = co_await waited;
    if (first.failure)
        std::rethrow_exception(first.failure);
}
