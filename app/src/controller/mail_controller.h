#pragma once

#include "models/mail_filter.h"
#include "models/mail_models.h"
#include "models/pending_mail_operation.h"
#include "platform/clock.h"
#include "platform/shared_result.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class MailChangeOutbox;
class MailSyncEngine;

// The in-memory mailbox every screen reads and changes: the signed-in
// accounts with the loaded page of each one's folder, the active account, the
// unified view, background reloads held back until the user takes them in,
// and the optimistic changes, whose Gmail side goes to the outbox.
//
// Notifications: every change emits changed() and raises metadataVersion.
// A change of the thread lists (threads added, removed, archived, accounts
// replaced) also emits structureChanged() and raises structureVersion; a
// change that only flips flags inside shared thread objects (read state) or
// stages a reload emits metadataChanged() instead, and the merged list and
// indexes stay valid.
class MailController : public QObject
{
    Q_OBJECT

public:
    // Gives a fresh read-receipt id for an account, or none while receipts are off.
    using ReceiptIdSource = std::function<std::optional<QString>(const QString& accountId)>;

    // Keeps and changes `accounts`; loads nothing and notifies nothing. The
    // engine (or outbox) must outlive the controller.
    MailController(QList<MailAccount> accounts, MailSyncEngine& sync,
                   Clock& clock = Clock::system(), QObject* parent = nullptr);
    MailController(QList<MailAccount> accounts, MailChangeOutbox& sync,
                   Clock& clock = Clock::system(), QObject* parent = nullptr);
    ~MailController() override;

    // ---- state

    const QList<MailAccount>& accounts() const { return m_accounts; }
    int activeIndex() const { return m_activeIndex; }
    const std::optional<ArchivedThread>& lastArchived() const { return m_lastArchived; }
    int metadataVersion() const { return m_metadataVersion; }
    int structureVersion() const { return m_structureVersion; }
    bool unified() const { return m_unified; }
    // Takes in every staged reload and notifies structurally when it changes.
    void setUnified(bool value);

    void setReceipts(ReceiptIdSource receipts) { m_receipts = std::move(receipts); }
    bool hasReceipts() const { return bool(m_receipts); }
    // The clock the controller was given, for screens that measure time.
    Clock& clock() const { return m_clock; }

    // ---- read side (never notifies)

    const MailAccount& activeAccount() const;
    // Unified is on, there is more than one account and the active account shows a system folder.
    bool showsUnified() const;
    // The accounts whose threads are shown, in account order.
    QList<MailAccount> viewAccounts() const;
    bool searchesAll() const;
    // The accounts offered as sender when searching all of them, else none.
    QList<MailAccount> fromChoices() const;
    // The non-archived threads of the view accounts, newest first; the same
    // list (shared, not rebuilt) until the next structural change.
    QList<MailThreadPtr> visibleThreads() const;
    int indexOfVisible(const QString& threadId) const;
    // A staged reload waits for one of the accounts in view.
    bool hasPendingUpdates() const;
    // The canonical object with the thread's id, else the given object.
    MailThreadPtr live(const MailThreadPtr& thread) const;
    const MailAccount& accountOf(const MailThreadPtr& thread) const;
    const MailAccount& accountOfThreadId(const QString& threadId) const;
    // `attachment` matches the same object, or one with equal id and messageId.
    const MailAccount& accountOfAttachment(const MailAttachment& attachment) const;

    // Threads of several lists in one list, newest first; threads of equal
    // instants keep list order, so the earlier account comes first. A single
    // list comes back exactly as given.
    static QList<MailThreadPtr> mergeByDate(const QList<QList<MailThreadPtr>>& lists,
                                            const Clock& clock = Clock::system());

    // ---- accounts

    void addOrReplaceAccount(MailAccount account, bool activate = true);
    // True when no account is left (also when none had that id).
    bool removeAccount(const QString& accountId);
    void switchAccount(int index);
    void appendPage(const QString& accountId, const MailPage& page);
    // Remembers threads shown outside the folder lists (search, triage).
    void noteAccount(const QList<MailThreadPtr>& threads, const QString& accountId);
    // Takes an account reloaded in the background (already reconciled with the
    // outbox): held back while new mail would reorder the list in view, else put in.
    void receiveBackgroundAccount(MailAccount account);
    // Brackets a background reload of an account, from before its first
    // request until it was received or dropped: changes made meanwhile are
    // newer than what the reload fetched and survive it, and so do pages
    // appended meanwhile.
    void beginBackgroundLoad(const QString& accountId);
    void endBackgroundLoad(const QString& accountId);
    // Takes in the held-back reloads of the accounts in view.
    bool applyPendingUpdates();
    // The structural notification.
    void notifyListeners();
    // Threads of the lists were filled in place (a full copy of a thread
    // shown from its headers).
    void notifyThreadsFilled() { notifyMetadataChange(); }

    // ---- optimistic changes (memory first, then the outbox)

    void markRead(const MailThreadPtr& thread);
    void markUnread(const MailThreadPtr& thread);
    void archive(const MailThreadPtr& thread);
    int archiveMany(const QList<MailThreadPtr>& threads);
    void unarchive(const QList<MailThreadPtr>& threads);
    bool undoArchive();
    // Archives locally only (the unsubscribe actions).
    void hideFromInbox(const MailThreadPtr& thread);
    void changeLabels(const MailThreadPtr& thread, const QStringList& add = {},
                      const QStringList& remove = {});
    // Applies a label by name to the thread and `others` (same account),
    // creating it on Gmail first when the account has no such label.
    QCoro::Task<> createLabel(MailThreadPtr thread, QString name, QList<MailThreadPtr> others = {});
    // Archives every non-archived thread of the account from the thread's
    // sender and queues their blocks; returns how many it archived.
    int blockSenderAndReportSpam(const MailThreadPtr& thread);
    // Mirrors what a new Gmail filter did to existing mail; nothing is queued.
    int applyFilterResult(const QString& accountId, const MailFilter& filter,
                          const QSet<QString>& matchedIds);
    // Shows a reply just handed to the outbox as the thread's last message,
    // addressed to `to` and `cc` (header texts; none: the thread's sender).
    void appendSentReply(const MailThreadPtr& thread, const QString& body,
                         const std::optional<QString>& receiptId,
                         const QList<ComposeAttachment>& attachments = {},
                         const std::optional<QString>& htmlBody = std::nullopt, const QString& to = {},
                         const QString& cc = {});
    void prependThread(const QString& accountId, const MailThreadPtr& thread);
    // Local edits of a thread's draft messages; the Gmail draft itself follows
    // through the autosaver or a delete. Nothing happens for an unknown thread
    // or message.
    void removeMessage(const MailThreadPtr& thread, const MailMessagePtr& message);
    void replaceMessage(const MailThreadPtr& thread, const MailMessagePtr& old, const MailMessagePtr& replacement);
    void appendMessage(const MailThreadPtr& thread, const MailMessagePtr& message);
    std::optional<QString> newReceiptIdFor(const MailThreadPtr& thread) const;
    // Undoes on screen a queued change that Gmail refused for good (nothing
    // is queued); gives the subject of its thread, empty when none is shown.
    QString undoRefusedChange(const PendingMailOperation& operation);
    // The text of the last change that could not be queued, handed out once.
    std::optional<QString> takeActionError();
    // The words for a local problem (an outbox file that could not be
    // read), told as they are, handed out once.
    std::optional<QString> takeNotice();

signals:
    // Every notification.
    void changed();
    // The thread lists changed: structureVersion was raised.
    void structureChanged();
    // Only flags inside shared threads changed, or a reload was staged.
    void metadataChanged();

private:
    // Two accounts never share a colour.
    void keepAccentsDistinct();
    void followPalette();
    struct KnownThread
    {
        QString accountId;
        MailThreadPtr thread;
    };
    struct Handoff
    {
        SharedResult<> result;
        quint64 serial = 0;
    };

    void notifyMetadataChange();
    void dropCaches();
    void ensureThreadIndex() const;
    int indexOfAccount(const QString& accountId) const;
    int accountIndexOfThreadId(const QString& threadId) const;
    QList<int> viewIndexes() const;
    bool applyStagedForAccount(const QString& accountId);
    void applyAllStagedWithoutNotify();
    void noteLocalMutation(const QString& accountId, const QString& threadId);
    // Takes the changes noted for the account; keeps noting while reloads run.
    QSet<QString> takeLocalMutations(const QString& accountId);
    // Keeps the shown threads behind a reloaded first page, and their token.
    static void keepAppendedPages(MailAccount& fresh, const MailAccount& current);
    // Puts the shown state of locally changed threads into a reloaded account.
    static void keepLocalChanges(MailAccount& fresh, const MailAccount& current,
                                 const QSet<QString>& changedIds);
    // Runs `edit` on the live thread's messages; true from it means they changed.
    void editMessages(const MailThreadPtr& thread, const std::function<bool(QList<MailMessagePtr>&)>& edit);
    void enqueueMutation(const QString& accountId, const QString& threadId,
                         std::function<QCoro::Task<>()> call);
    QCoro::Task<> runHandoff(QString key, quint64 serial, SharedResult<> previous,
                             std::function<QCoro::Task<>()> call);
    void removeFromVisibleList(const MailThreadPtr& thread);

    QList<MailAccount> m_accounts;
    // Shared with pending hand-offs, which may outlive the controller.
    std::shared_ptr<MailChangeOutbox> m_sync;
    Clock& m_clock;
    QHash<QString, Handoff> m_mutationChains;
    quint64 m_handoffSerial = 0;
    QHash<QString, MailAccount> m_stagedAccounts;
    QHash<QString, QSet<QString>> m_localMutations;
    QHash<QString, int> m_backgroundLoads;
    // Accounts that got a page while a background reload of theirs ran.
    QSet<QString> m_pagedWhileLoading;
    int m_activeIndex = 0;
    std::optional<ArchivedThread> m_lastArchived;
    int m_metadataVersion = 0;
    int m_structureVersion = 0;
    mutable int m_visibleVersion = -1;
    mutable int m_indexVersion = -1;
    mutable std::optional<QList<MailThreadPtr>> m_visibleCache;
    mutable std::optional<QHash<QString, int>> m_visibleIndex;
    mutable std::optional<QHash<QString, MailThreadPtr>> m_threadIndex;
    mutable std::optional<QHash<QString, int>> m_accountIndex;  // thread id -> position in m_accounts
    mutable std::optional<QSet<const MailThread*>> m_livePointers;  // the thread index's values
    ReceiptIdSource m_receipts;
    std::optional<QString> m_actionError;
    std::optional<QString> m_notice;
    bool m_unified = false;
    std::vector<KnownThread> m_knownThreads;  // insertion order
    QHash<QString, size_t> m_knownIndex;      // thread id -> position in m_knownThreads
    int m_pendingLabelCounter = 0;
};
