#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

// Runs plain-data work off the UI thread and hands the result back.
// The work must capture only values it owns; it sees no QObject of the UI thread.
// Tests may make it run inline so that ordering is deterministic.
class Workers
{
public:
    explicit Workers(bool inlineMode = false) : m_inline(inlineMode) {}

    bool isInline() const { return m_inline; }

    template<typename F>
    auto run(F work) -> QCoro::Task<std::invoke_result_t<F>>
    {
        using R = std::invoke_result_t<F>;
        if (m_inline) {
            if constexpr (std::is_void_v<R>) {
                work();
                co_return;
            } else {
                co_return work();
            }
        }
        // QtConcurrent only carries QException across threads: carry anything ourselves.
        struct Outcome
        {
            std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> value{};
            std::exception_ptr error;
        };
        // The job and its future are named: GCC 12 destroys a lambda or braced
        // temporary written inside a co_await expression twice.
        auto job = [work = std::move(work)]() mutable {
            Outcome o;
            try {
                if constexpr (std::is_void_v<R>) {
                    work();
                    o.value = true;
                } else {
                    o.value.emplace(work());
                }
            } catch (...) {
                o.error = std::current_exception();
            }
            return o;
        };
        QFuture<Outcome> future = QtConcurrent::run(std::move(job));
        Outcome outcome = co_await future;
        if (outcome.error)
            std::rethrow_exception(outcome.error);
        if constexpr (!std::is_void_v<R>)
            co_return std::move(*outcome.value);
    }

    static Workers& shared();

private:
    bool m_inline = false;
};
