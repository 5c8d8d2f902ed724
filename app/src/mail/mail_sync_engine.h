#pragma once

#include "models/compose_draft.h"
#include "models/mail_models.h"
#include "models/pending_mail_operation.h"
#include "platform/clock.h"
#include "platform/shared_result.h"
#include "platform/timestamp.h"

#include <QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class GmailService;
class MailLocalStore;

// The outbox: the one writer of mail changes to Gmail. Changes are queued,
// saved to "mail_outbox_v1.json" before the enqueue returns, and run in order,
// one at a time, from memory whether or not that save succeeded: a save that
// fails (a full disk, a read-only data folder) is tried again with each change
// and every 15 s until the file is written, and `saveProblem` tells the user
// meanwhile. A failed head stays first and is retried after a growing
// delay while everything behind it waits, and a run that ends with changes
// still queued always leaves the retry armed. A change Gmail refuses for
// good (400, 413, 422, a 403 that is no rate limit) is dropped and reported
// instead, so one bad change never holds every later one; a lock-out holds
// the retry until its end. Sends create their Gmail draft once and keep its
// id with the operation; the draft carries a Message-ID fixed before the
// first attempt, so a retry after a lost answer finds the draft instead of
// making a second one.
//
// The engine also keeps the blocked senders per account and, for 30 s, the
// operations that ran, and lays both over fetched or cached mail so that a
// change made here shows until Gmail's own data has caught up.
//
// `changed` fires when the load has finished, after each enqueue has been
// saved, when a flush run starts and ends, and after removeAccount.
class MailSyncEngine : public QObject
{
    Q_OBJECT

public:
    MailSyncEngine(GmailService& gmail, MailLocalStore& store, Clock& clock = Clock::system(),
                   QObject* parent = nullptr);
    ~MailSyncEngine() override;

    // Loads the queue and the blocked senders once; every call gives that same load.
    QCoro::Task<> initialize();
    // Runs the queue; joins the run in progress when there is one.
    QCoro::Task<> flush();

    // Each completes once the operation is queued and its save tried; a
    // failed save shows in `saveProblem`, never as a failure of the change.
    QCoro::Task<> markRead(QString accountId, QString threadId);
    QCoro::Task<> markUnread(QString accountId, QString threadId);
    QCoro::Task<> archive(QString accountId, QString threadId);
    QCoro::Task<> restoreToInbox(QString accountId, QString threadId);
    // Queues nothing when both lists are empty.
    QCoro::Task<> modifyLabels(QString accountId, QString threadId, QStringList add, QStringList remove);
    // Remembers the address as blocked (saved first), then queues the block.
    // A blank address does nothing at all; one that is not an e-mail address
    // fails with "The sender address is invalid." and changes nothing.
    QCoro::Task<> blockSenderAndReportSpam(QString accountId, QString threadId, QString senderEmail);
    QCoro::Task<> sendMessage(QString accountId, ComposeDraft draft);
    QCoro::Task<> sendReply(QString accountId, MailThreadPtr thread, QString body,
                            std::optional<QString> receiptId = std::nullopt);

    // Straight to Gmail: the caller needs the new label's id at once.
    QCoro::Task<MailFolder> createLabel(QString accountId, QString name);

    // One stand-in thread per queued send or reply of the account, newest first.
    QList<MailThreadPtr> outgoingThreads(const QString& accountId) const;

    // Stops the retry timer; a run in progress finishes on its own.
    void dispose();

    // The words for an outbox file that the load could not read (its
    // changes are kept aside, not run), handed out once.
    std::optional<QString> takeLoadProblem();
    // The words for the user while queued changes or blocked senders cannot
    // be saved: what is wrong, that changes still go to Gmail, and that the
    // queued ones would be lost if the program closed now. `changed` fires
    // when it comes and when it goes.
    std::optional<QString> saveProblem() const { return m_saveProblem; }
    static constexpr std::chrono::seconds kSaveRetry{15};

    // ---- Fetched and cached mail

    // Lays the account's queued and recently run operations over a page
    // fetched from Gmail (threads changed in place), puts a thread restored to
    // the inbox back from the cached inbox page, and shows blocked senders'
    // threads archived.
    QCoro::Task<MailAccount> reconcileRemoteAccount(MailAccount account);
    // The same over accounts read from the cache; synchronous, expects
    // initialize() to have completed.
    QList<MailAccount> applyPendingToCached(QList<MailAccount> accounts);

    QCoro::Task<QList<MailAccount>> loadCachedAccounts(std::function<void(QList<MailAccount>)> firstRows = {});
    QCoro::Task<std::optional<MailAccount>> loadCachedAccount(QString accountId, QString folderId);
    // As MailLocalStore::loadAccountFirstRows and loadCachedRest: a folder
    // switch reads a big page's first threads, the rest when it is scrolled to.
    QCoro::Task<std::optional<MailAccount>> loadCachedFirstRows(QString accountId, QString folderId);
    QCoro::Task<std::optional<QList<MailThreadPtr>>> loadCachedRest(std::shared_ptr<const CachedPageRest> rest);
    QCoro::Task<> cacheAccounts(QList<MailAccount> accounts);
    QCoro::Task<> cacheAccountSnapshot(MailAccount account);
    // Drops the account's queued operations, blocked senders and cached
    // pages, and writes the three files.
    QCoro::Task<> removeAccount(QString accountId);

    // ---- State, for observers and tests

    const QList<PendingMailOperation>& queue() const { return m_queue; }
    const QMap<QString, QSet<QString>>& blockedSenders() const { return m_blockedSenders; }
    bool isFlushing() const { return m_flushFuture.isValid() && !m_flushFuture.isFinished(); }
    bool isRetryArmed() const;

    // How long the retry waits after an operation's `attempts`-th failure.
    static std::chrono::milliseconds retryDelay(int attempts);
    // How long a run operation keeps showing over fetched mail.
    static constexpr std::chrono::seconds kSettledWindow{30};

    // ---- Refusals and retries the user is told of

    // The words for a change Gmail refused for good: what it was (`subject`:
    // its thread's, for a thread change), Google's reason, and for a send
    // where its message now is.
    static QString refusalText(const PendingMailOperation& operation, const QString& subject, const QString& reason);
    // Whether a refused send's message is kept in Gmail's Drafts (else it
    // goes back to the composer).
    static bool refusedSendIsInDrafts(const PendingMailOperation& operation);
    // How long a queued send fails before the user is told.
    static constexpr std::chrono::seconds kSendTroubleAfter{60};

signals:
    void changed();
    // A queued change that Gmail refused for good (a bad request, a refused
    // permission, a body too large) was dropped so that the queue goes on:
    // its optimistic effect is to be undone and the user told once.
    void changeRefused(PendingMailOperation operation, QString reason);
    // Words for the user about changes that wait (a send failing for a
    // minute, a lock-out), each told once.
    void notice(QString text);

private:
    struct SettledOperation
    {
        PendingMailOperation operation;
        Timestamp settledAt;  // UTC
    };

    QCoro::Task<> loadOutbox();
    QCoro::Task<> flushPending();
    QCoro::Task<> enqueue(PendingMailOperation operation);
    QCoro::Task<> queueState(PendingMailOperationType type, QString accountId, QString threadId);
    // Never fail: a failed save is noted and tried again.
    QCoro::Task<> persistOutbox();
    QCoro::Task<> persistBlockedSenders();
    QCoro::Task<> persist(QCoro::Task<> write, bool MailSyncEngine::*unsaved);
    void noteSave(bool& unsaved, std::exception_ptr failure);
    void retryUnsaved();
    QCoro::Task<> execute(PendingMailOperation operation);
    QCoro::Task<> executeThreadChange(PendingMailOperation operation);
    // A send or reply: its draft (made once, found again after a lost
    // answer), then the draft sent.
    QCoro::Task<> deliver(PendingMailOperation operation);
    QCoro::Task<QString> createDraftFor(PendingMailOperation operation, QString messageId);
    static QString newMessageId(const QString& accountId);
    QCoro::Task<> sendDraftOnce(QString accountId, QString draftId);
    QCoro::Task<> updatePayload(QString operationId, QJsonObject entries);
    void scheduleRetry(int attempts, std::optional<Timestamp> notBefore = std::nullopt);
    // Drops a head refused for good; false when it was no longer queued.
    QCoro::Task<bool> dropRefused(PendingMailOperation operation, QString reason);
    // Tells of a send failing for a minute, or of a lock-out, once each.
    void noteFailure(const PendingMailOperation& operation, std::exception_ptr error);
    void startFlush();

    QString operationId(const QString& prefix, const Timestamp& createdAt);
    PendingMailOperation newOperation(PendingMailOperationType type, const QString& accountId,
                                      std::optional<QString> threadId, QJsonObject payload);
    int indexOf(const QString& operationId) const;

    void pruneSettled();
    // Settled operations, then the queue, oldest first.
    QList<PendingMailOperation> overlayOperations() const;
    static void applyOverlay(MailThread& thread, const PendingMailOperation& operation);
    void applyBlockedSenders(MailAccount& account) const;
    MailThreadPtr outgoingThread(const PendingMailOperation& operation) const;

    GmailService& m_gmail;
    MailLocalStore& m_store;
    Clock& m_clock;
    QList<PendingMailOperation> m_queue;
    QMap<QString, SettledOperation> m_settledOperations;  // by coalescing key
    QMap<QString, QSet<QString>> m_blockedSenders;
    SharedResult<> m_initFuture;
    SharedResult<> m_flushFuture;
    std::unique_ptr<ClockTimer> m_retryTimer;
    qint64 m_sequence = 0;
    std::optional<QString> m_loadProblem;
    // Queued sends that failed: when they first did, and whether the user was told.
    struct SendTrouble
    {
        Timestamp since;
        bool told = false;
    };
    QHash<QString, SendTrouble> m_sendTrouble;  // by operation id
    // Lock-outs already told, by account and end.
    QSet<QString> m_toldLockouts;
    std::optional<QString> m_saveProblem;
    bool m_outboxUnsaved = false;
    bool m_blockedUnsaved = false;
    std::unique_ptr<ClockTimer> m_saveTimer;
};
