#pragma once

#include "fake_file_ops.h"
#include "manual_clock.h"
#include "scripted_http_transport.h"
#include "test_async.h"

#include "models/compose_draft.h"
#include "models/mail_models.h"
#include "platform/workers.h"
#include "google/gmail_quota_budget.h"
#include "google/gmail_rate_limited_client.h"
#include "google/gmail_service.h"
#include "models/gmail_service_exception.h"
#include "google/google_session_provider.h"
#include "storage/mail_local_store.h"
#include "mail/mail_sync_engine.h"

#include <QDir>
#include <QHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <coroutine>
#include <functional>
#include <memory>
#include <vector>

// Sessions nobody asks for: the fake Gmail below never reaches the network.
class NoSessions final : public GoogleSessionProvider
{
public:
    QCoro::Task<QList<GoogleAuthSession>> loadSessions() override { co_return QList<GoogleAuthSession>(); }
    QCoro::Task<GoogleAuthSession> validSession(GoogleAuthSession session) override { co_return session; }
};

// A point a fake call waits at until the test opens it. Copies share their
// state: QCoro may await a copy.
class Gate
{
    struct State
    {
        bool open = false;
        std::vector<std::coroutine_handle<>> waiters;
    };

public:
    bool await_ready() const noexcept { return m_state->open; }
    void await_suspend(std::coroutine_handle<> h) { m_state->waiters.push_back(h); }
    void await_resume() const noexcept {}

    void open()
    {
        m_state->open = true;
        auto waiters = std::move(m_state->waiters);
        m_state->waiters.clear();
        for (auto h : waiters)
            h.resume();
    }
    int waiting() const { return int(m_state->waiters.size()); }

private:
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// The Gmail calls the outbox makes, recorded and answered by the test: every
// call succeeds unless `failWith` throws for it; a call may wait at a gate.
class FakeGmailService final : public GmailService
{
public:
    struct Call
    {
        QString name;  // the method's name
        QString accountId;
        QString target;  // thread id, draft id or label name
        QStringList args;
        QString messageId;  // of a created draft, or the one looked for
    };

    FakeGmailService(GoogleSessionProvider& sessions, std::unique_ptr<GmailRateLimitedClient> client)
        : GmailService(sessions, std::move(client))
    {
    }

    QList<Call> calls;
    // Throws to fail the call.
    std::function<void(const Call&)> failWith = [](const Call&) {};
    // Calls of this name wait at the gate (the first one only when `holdOnce`).
    QString holdName;
    bool holdOnce = true;
    Gate gate;
    int draftCounter = 0;
    // Drafts Gmail holds, by Message-ID: a draft exists even when the
    // answer to its creation fails.
    QHash<QString, QString> drafts;

    QStringList names() const
    {
        QStringList out;
        for (const Call& c : calls)
            out.append(c.name + u' ' + c.target);
        return out;
    }
    int count(const QString& name) const
    {
        int n = 0;
        for (const Call& c : calls)
            n += c.name == name;
        return n;
    }

    // Every awaited call is named: GCC 12 mishandles braced temporaries
    // inside a co_await.
    QCoro::Task<> markRead(QString accountId, QString threadId) override
    {
        Call call{QStringLiteral("markRead"), accountId, threadId, {}};
        co_await record(std::move(call));
    }
    QCoro::Task<> markUnread(QString accountId, QString threadId) override
    {
        Call call{QStringLiteral("markUnread"), accountId, threadId, {}};
        co_await record(std::move(call));
    }
    QCoro::Task<> archive(QString accountId, QString threadId) override
    {
        Call call{QStringLiteral("archive"), accountId, threadId, {}};
        co_await record(std::move(call));
    }
    QCoro::Task<> restoreToInbox(QString accountId, QString threadId) override
    {
        Call call{QStringLiteral("restoreToInbox"), accountId, threadId, {}};
        co_await record(std::move(call));
    }
    QCoro::Task<> modifyLabels(QString accountId, QString threadId, QStringList add, QStringList remove) override
    {
        Call call{QStringLiteral("modifyLabels"), accountId, threadId,
                  {add.join(u','), remove.join(u',')}};
        co_await record(std::move(call));
    }
    QCoro::Task<> blockSenderAndReportSpam(QString accountId, QString threadId, QString senderEmail) override
    {
        Call call{QStringLiteral("block"), accountId, threadId, {senderEmail}};
        co_await record(std::move(call));
    }
    QCoro::Task<MailFolder> createLabel(QString accountId, QString name) override
    {
        Call call{QStringLiteral("createLabel"), accountId, name, {}};
        co_await record(std::move(call));
        co_return MailFolder{QStringLiteral("Label_") + name, name, false};
    }
    QCoro::Task<QString> createDraft(QString accountId, ComposeDraft draft, bool toSend,
                                     std::optional<QString> messageId) override
    {
        const QString id = QStringLiteral("d%1").arg(++draftCounter);
        if (messageId)
            drafts.insert(*messageId, id);
        Call call{QStringLiteral("createDraft"), accountId, id,
                  {draft.to, draft.subject, draft.body, toSend ? QStringLiteral("toSend") : QString()},
                  messageId.value_or(QString())};
        co_await record(std::move(call));
        co_return id;
    }
    QCoro::Task<QString> createReplyDraft(QString accountId, MailThreadPtr thread, QString body,
                                          std::optional<QString> receiptId,
                                          std::optional<QString> messageId) override
    {
        const QString id = QStringLiteral("d%1").arg(++draftCounter);
        if (messageId)
            drafts.insert(*messageId, id);
        Call call{QStringLiteral("createReplyDraft"), accountId, id,
                  {thread->id, thread->senderEmail, thread->subject, thread->lastMessageId.value_or("-"),
                   thread->references.value_or("-"), body, receiptId.value_or("-")},
                  messageId.value_or(QString())};
        co_await record(std::move(call));
        co_return id;
    }
    QCoro::Task<std::optional<QString>> findDraft(QString accountId, QString messageId) override
    {
        Call call{QStringLiteral("findDraft"), accountId, drafts.value(messageId), {}, messageId};
        co_await record(call);
        if (call.target.isEmpty())
            co_return std::nullopt;
        co_return call.target;
    }
    QCoro::Task<> sendDraft(QString accountId, QString draftId) override
    {
        Call call{QStringLiteral("sendDraft"), accountId, draftId, {}};
        co_await record(std::move(call));
    }
    QCoro::Task<> deleteDraft(QString accountId, QString draftId) override
    {
        Call call{QStringLiteral("deleteDraft"), accountId, draftId, {}};
        co_await record(std::move(call));
    }

private:
    QCoro::Task<> record(Call call)
    {
        calls.append(call);
        if (!holdName.isEmpty() && call.name == holdName) {
            if (holdOnce)
                holdName.clear();
            Gate held = gate;
            co_await held;
        }
        failWith(call);
    }
};

// A fresh application-support folder per rig: the data folder is memoised
// per base path for the whole process.
struct SupportFolder
{
    QTemporaryDir dir;
    QString base = dir.path() + QStringLiteral("/support");
    SupportFolder() { QDir().mkpath(base); }
    QString data(const QString& name) const { return base + QStringLiteral("/mirl_mail/") + name; }
};

// The transports of every rig of the running test; the fake Gmail must never
// reach one.
inline std::vector<std::shared_ptr<ScriptedHttpTransport>>& transports()
{
    static std::vector<std::shared_ptr<ScriptedHttpTransport>> all;
    return all;
}

// One "process": a store and an engine over a support folder, a fake Gmail
// and a manual clock.
struct EngineRig
{
    std::shared_ptr<SupportFolder> folder;
    ManualClock& clock;
    FakeFileOps fileOps;
    Workers workers{true};
    NoSessions sessions;
    std::shared_ptr<ScriptedHttpTransport> transport = std::make_shared<ScriptedHttpTransport>(&clock);
    GmailQuotaBudget budget{clock};
    std::unique_ptr<FakeGmailService> gmail;
    std::unique_ptr<MailLocalStore> store;
    std::unique_ptr<MailSyncEngine> engine;

    // `failAlways`: the file renames fail so from the start (a full disk, a
    // read-only folder).
    EngineRig(std::shared_ptr<SupportFolder> f, ManualClock& c, int failAlways = FileOps::Ok)
        : folder(std::move(f)), clock(c)
    {
        fileOps.failAlways = failAlways;
        transports().push_back(transport);
        gmail = std::make_unique<FakeGmailService>(
            sessions, std::make_unique<GmailRateLimitedClient>(transport, clock, budget));
        store = std::make_unique<MailLocalStore>(folder->base, clock, fileOps, workers);
        engine = std::make_unique<MailSyncEngine>(*gmail, *store, clock);
        waitTask(engine->initialize());
    }

    // The outbox file as written.
    QJsonObject outboxFile() const { return readJson(QStringLiteral("mail_outbox_v1.json")); }
    QJsonArray outboxOperations() const { return outboxFile().value(u"operations").toArray(); }
    QJsonObject readJson(const QString& name) const
    {
        QFile f(folder->data(name));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(f.readAll()).object();
    }
};

inline MailThreadPtr makeThread(const QString& id, const QString& senderEmail = QStringLiteral("ann@example.com"),
                                bool unread = true)
{
    auto t = std::make_shared<MailThread>(id, QStringLiteral("Ann"), senderEmail, QStringLiteral("Subject ") + id,
                                          QStringLiteral("snippet"), QStringLiteral("summary"), QStringLiteral("9:00 AM"));
    t->unread = unread;
    t->labelIds = OrderedStringSet{QStringLiteral("INBOX")};
    return t;
}

inline MailAccount makeAccount(const QString& id, QList<MailThreadPtr> threads,
                               const QString& folder = QStringLiteral("INBOX"))
{
    MailAccount a;
    a.id = id;
    a.email = id;
    a.name = QStringLiteral("Me");
    a.initials = QStringLiteral("M");
    a.threads = std::move(threads);
    a.selectedFolderId = folder;
    return a;
}

inline QStringList threadIds(const MailAccount& account)
{
    QStringList ids;
    for (const MailThreadPtr& t : account.threads)
        ids.append(t->id);
    return ids;
}
