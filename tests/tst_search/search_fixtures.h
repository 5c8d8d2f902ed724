/*
 * Lets a test play the remote side of a paged mail search. Each call is recorded first; it then
 * either returns the preset page or waits in a queue until the test completes the oldest entry
 * with a page or a failure.
 */
#pragma once

#include "mail/mail_search.h"
#include "platform/app_exception.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>
#include <QPromise>
#include <QList>
#include <QString>

#include <deque>
#include <memory>
#include <optional>

// A page callback that records every call and answers when the test says.
struct ScriptedPages
{
    struct Call
    {
        QString scope;
        QString query;
        std::optional<QString> token;
    };
    struct Pending
    {
        std::optional<MailPage> page;
        std::optional<QString> failure;
        QPromise<void> done;
    };

    QList<Call> calls;
    std::deque<std::shared_ptr<Pending>> pending;
    // Answer at once with this page when set.
    std::optional<MailPage> immediate;

    MailSearch::PageCallback callback()
    {
        // The lambda captures this, so the object must outlive every search that holds the
        // callback.
        return [this](QString scope, QString query, std::optional<QString> token) {
            return answer(std::move(scope), std::move(query), std::move(token));
        };
    }

    QCoro::Task<MailPage> answer(QString scope, QString query, std::optional<QString> token)
    {
        calls.append({scope, query, token});
        if (immediate) {
            MailPage page = *immediate;
            co_return page;
        }
        // Shared by the queue and this coroutine, so the slot outlives its removal from the queue
        // and can still be read on resuming.
        auto slot = std::make_shared<Pending>();
        slot->done.start();
        pending.push_back(slot);
        QFuture<void> finished = slot->done.future();
        co_await finished;
        if (slot->failure)
            throw AppException(*slot->failure);
        MailPage page = *slot->page;
        co_return page;
    }

    // Completes the oldest waiting call.
    void reply(MailPage page)
    {
        auto slot = pending.front();
        pending.pop_front();
        // The outcome is stored before finish(), because finishing releases the waiting coroutine.
        // A call must be waiting, as front() needs a non-empty queue.
        slot->page = std::move(page);
        slot->done.finish();
    }
    void fail(const QString& failure)
    {
        auto slot = pending.front();
        pending.pop_front();
        slot->failure = failure;
        slot->done.finish();
    }
};
