#pragma once

#include "shared_result.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>

// Loads by key (a picture by its address) that succeed or not, each run once
// however many callers ask while it runs: a caller joins the running load of
// its key, or starts one. The load itself calls finish() as it ends, before
// it tells anyone, so that whoever hears of the end and asks again starts
// afresh.
template<typename Key>
class SharedLoads
{
public:
    bool isRunning(const Key& key) const { return m_running.contains(key); }

    // Joins the running load of `key`, else starts `start()`. True when the
    // load worked and `owner` still stands; never throws.
    template<typename Start>
    QCoro::Task<bool> join(QObject* owner, Key key, Start start)
    {
        SharedResult<bool> running = m_running.value(key);
        if (!running.isValid()) {
            running = SharedResult<bool>::start(start());
            // A load that ended without waiting has already finished itself.
            if (!running.isFinished())
                m_running.insert(key, running);
        }
        // Only locals after this point: the owner and these loads may go meanwhile.
        QPointer<QObject> alive(owner);
        bool ok = false;
        try {
            ok = co_await running;
        } catch (...) {
            ok = false;
        }
        co_return ok && alive;
    }

    void finish(const Key& key) { m_running.remove(key); }

private:
    QHash<Key, SharedResult<bool>> m_running;
};
