#pragma once

#include "platform/app_exception.h"
#include "controller/mail_change_outbox.h"

#include <QSet>
#include <QStringList>

#include <coroutine>
#include <optional>
#include <vector>

// Records every change handed to it as one line ("archive a@x.org t1"), in
// the order the calls start. Calls can be held until released, and chosen
// calls fail as a failed outbox write would.
class FakeMailOutbox final : public MailChangeOutbox
{
public:
    QStringList started;   // calls made
    QStringList finished;  // calls that completed (failed ones included)
    QSet<QString> failing; // lines whose call throws
    std::optional<QString> labelError;
    QString createdLabelId = QStringLiteral("Label_7");

    // While held, every call waits after it has been recorded as started.
    void hold() { m_held = true; }
    void release()
    {
        m_held = false;
        auto waiting = std::move(m_waiting);
        m_waiting.clear();
        for (auto h : waiting)
            h.resume();
    }

    QCoro::Task<> markRead(QString accountId, QString threadId) override
    {
        co_await record(QStringLiteral("markRead ") + accountId + u' ' + threadId);
    }
    QCoro::Task<> markUnread(QString accountId, QString threadId) override
    {
        co_await record(QStringLiteral("markUnread ") + accountId + u' ' + threadId);
    }
    QCoro::Task<> archive(QString accountId, QString threadId) override
    {
        co_await record(QStringLiteral("archive ") + accountId + u' ' + threadId);
    }
    QCoro::Task<> restoreToInbox(QString accountId, QString threadId) override
    {
        co_await record(QStringLiteral("restoreToInbox ") + accountId + u' ' + threadId);
    }
    QCoro::Task<> modifyLabels(QString accountId, QString threadId, QStringList add,
                               QStringList remove) override
    {
        co_await record(QStringLiteral("modifyLabels ") + accountId + u' ' + threadId + QStringLiteral(" +")
                        + add.join(u',') + QStringLiteral(" -") + remove.join(u','));
    }
    QCoro::Task<> blockSenderAndReportSpam(QString accountId, QString threadId, QString senderEmail) override
    {
        co_await record(QStringLiteral("block ") + accountId + u' ' + threadId + u' ' + senderEmail);
    }
    QCoro::Task<MailFolder> createLabel(QString accountId, QString name) override
    {
        co_await record(QStringLiteral("createLabel ") + accountId + u' ' + name);
        if (labelError)
            throw AppException(*labelError);
        co_return MailFolder{createdLabelId, name, false};
    }

private:
    struct Gate
    {
        FakeMailOutbox* owner;
        bool await_ready() const noexcept { return !owner->m_held; }
        void await_suspend(std::coroutine_handle<> h) const { owner->m_waiting.push_back(h); }
        void await_resume() const noexcept {}
    };

    QCoro::Task<> record(QString line)
    {
        started.append(line);
        Gate gate{this};
        co_await gate;
        finished.append(line);
        if (failing.contains(line))
            throw AppException(QStringLiteral("Could not save the outbox."));
    }

    bool m_held = false;
    std::vector<std::coroutine_handle<>> m_waiting;
};
