#pragma once

#include <QCoroTask>

#include <coroutine>
#include <memory>
#include <vector>

// Holds stand-in calls mid-flight until the test opens it. Copies of the
// awaiter share one state, so it does not matter how the awaiter is passed on.
class Gate
{
    struct State
    {
        bool open = false;
        std::vector<std::coroutine_handle<>> waiters;
    };

public:
    struct Awaiter
    {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept { return state->open; }
        void await_suspend(std::coroutine_handle<> h) { state->waiters.push_back(h); }
        void await_resume() const noexcept {}
    };

    Awaiter wait() const { return Awaiter{m_state}; }
    bool hasWaiters() const { return !m_state->waiters.empty(); }
    void open()
    {
        m_state->open = true;
        auto waiters = std::move(m_state->waiters);
        m_state->waiters.clear();
        for (auto h : waiters)
            h.resume();
    }

private:
    std::shared_ptr<State> m_state = std::make_shared<State>();
};
