#pragma once

#include "platform/shared_result.h"

#include <QCoroTask>

#include <functional>

// Serialises the writes of one file: each queued step starts when the step
// before it has finished, whatever its outcome, and becomes the last write.
// A failure fails only the step that met it.
class WriteChain
{
public:
    WriteChain() : m_last(SharedResult<>::ready()) {}

    // Queues `step` (called when the previous step has settled) and returns it.
    SharedResult<> enqueue(std::function<QCoro::Task<>()> step)
    {
        m_last = SharedResult<>::start(link(m_last, std::move(step)));
        return m_last;
    }

    // The last queued step; awaiting it rethrows its failure.
    SharedResult<> last() const { return m_last; }
    // Completes when the last queued step has finished, ignoring its failure.
    QCoro::Task<> idle() const { return m_last.settled(); }

private:
    static QCoro::Task<> link(SharedResult<> previous, std::function<QCoro::Task<>()> step)
    {
        co_await previous.settled();
        co_await step();
    }

    SharedResult<> m_last;
};
