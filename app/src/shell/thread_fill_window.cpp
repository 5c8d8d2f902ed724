/*
 * Queues requests for full threads and reads them one after another. want() joins a request to one
 * for the same thread or puts it last in the queue, and starts run() if it is idle; run() empties
 * the queue and then stops.
 */
#include "thread_fill_window.h"

#include "platform/async.h"

#include <QPointer>

#include <algorithm>

ThreadFillWindow::ThreadFillWindow(Read read, QObject* parent) : QObject(parent), m_read(std::move(read)) {}

void ThreadFillWindow::want(MailThreadPtr thread, Then then)
{
    const QString id = thread->id;
    if (m_reading && m_reading->threadId == id) {
        m_reading->then.push_back(std::move(then));
        return;
    }
    Wish wish{id, std::move(thread), {}};
    const auto same = std::find_if(m_wishes.begin(), m_wishes.end(), [&](const Wish& w) { return w.threadId == id; });
    if (same != m_wishes.end()) {
        // The callbacks gathered so far move to the new wish, which goes to the back as the
        // newest.
        wish.then = std::move(same->then);
        m_wishes.erase(same);
    }
    wish.then.push_back(std::move(then));
    m_wishes.push_back(std::move(wish));
    // With A, B and C waiting, adding D drops A and its callbacks.
    while (int(m_wishes.size()) > kWaiting)
        m_wishes.pop_front();
    if (!m_running)
        fireAndForget(run(), QStringLiteral("Could not read a conversation ahead"));
}

QCoro::Task<> ThreadFillWindow::run()
{
    QPointer<ThreadFillWindow> self(this);
    m_running = true;
    while (!m_wishes.empty()) {
        m_reading = std::move(m_wishes.front());
        m_wishes.pop_front();
        MailThreadPtr filled;
        try {
            auto read = m_read(m_reading->thread);
            filled = co_await read;
        } catch (...) {
            // Read again when the user opens it.
        }
        // The window may have been deleted during the read; no member may be touched before this
        // check.
        if (!self)
            co_return;
        const std::vector<Then> then = std::move(m_reading->then);
        // Cleared before the callbacks run, so one that wants the same thread again queues a new
        // read instead of joining the finished one.
        m_reading.reset();
        if (filled && !filled->partial) {
            for (const Then& t : then)
                t(filled);
        }
        if (!self)
            co_return;
    }
    m_running = false;
}
