#pragma once

#include "models/mail_models.h"
#include "models/pending_mail_operation.h"
#include "platform/timestamp.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <functional>

#include <memory>
#include <optional>

class Clock;
class FileOps;
class Workers;

// An account's contacts as last fetched, with the time they were saved.
struct StoredContacts
{
    QList<MailContact> contacts;
    Timestamp savedAt;
};

// The mailbox shown at start and the outbox, blocked-sender and contact files
// of the application data folder. Each file has its own write queue; every
// write is crash-safe, every load falls back to the file's backup and never
// fails.
//
// The mailbox is kept as one page per account and folder (its last page, in
// chunks of threads) and a short list of the accounts with the folder each
// shows; a save writes only the chunks, pages and list that changed. The
// files of earlier versions are carried over once and then removed. The cache
// knows where the text of every thread it wrote or read is and encodes again
// only threads that changed; large encodings, reading and writing run on
// background workers.
class MailLocalStore
{
public:
    explicit MailLocalStore(QString applicationSupport, Clock& clock, FileOps& fileOps, Workers& workers);
    ~MailLocalStore();
    MailLocalStore(const MailLocalStore&) = delete;
    MailLocalStore& operator=(const MailLocalStore&) = delete;

    // Mailbox cache. The saved state is the accounts' state at the call.
    QCoro::Task<> saveAccounts(QList<MailAccount> accounts);
    QCoro::Task<> saveAccountSnapshot(MailAccount account);
    QCoro::Task<> removeAccount(QString accountId);
    // With `firstRows`, when a page is big, every account (the big pages'
    // first threads, the others whole) is handed to it before the rest is
    // read; the accounts returned then hold the same thread objects first.
    QCoro::Task<QList<MailAccount>> loadAccounts(std::function<void(QList<MailAccount>)> firstRows = {});
    // With `firstRows`, a big page's first threads are handed to it (on the
    // UI thread, before the rest is read) when more follow; the account
    // returned then holds the same thread objects first.
    QCoro::Task<std::optional<MailAccount>> loadAccount(QString accountId, QString selectedFolderId,
                                                        std::function<void(MailAccount)> firstRows = {});
    // A folder switch: only a big page's first threads are read. The account
    // returned holds them and, in cachedRest, what follows on disk, for
    // loadCachedRest; a small page comes whole.
    QCoro::Task<std::optional<MailAccount>> loadAccountFirstRows(QString accountId, QString selectedFolderId);
    // The threads of that rest, in order; nothing when its files are gone
    // (a save of a list without it replaced them) or cannot be read.
    QCoro::Task<std::optional<QList<MailThreadPtr>>> loadCachedRest(std::shared_ptr<const CachedPageRest> rest);
    // The files of the mailbox, relative to the application data folder: a
    // page is its head file (which names the chunk files of its threads,
    // beside it) and the list names the accounts with the folder each shows.
    static QString cachedPageName(const QString& accountId, const QString& folderId);
    static QString cachedAccountListName();

    // Outbox and blocked senders: the text is made at the call.
    QCoro::Task<> saveOperations(QList<PendingMailOperation> operations);
    QCoro::Task<QList<PendingMailOperation>> loadOperations();
    // The last loadOperations met an outbox file it could not read in full
    // (it is set aside before the next outbox write); every change it could
    // read is in the queue. A zero-byte file and a link count as unreadable.
    // Each write keeps the file it replaces as the last good generation,
    // which a load falls back to.
    bool outboxWasDamaged() const;
    // How many queued changes that load dropped, when it knows: 0 when a
    // file could not be read at all.
    int outboxUnreadableCount() const;
    // The same for the last loadBlockedSenders.
    bool blockedSendersWereDamaged() const;
    // A write since that load has moved the damaged files out of the way.
    bool outboxDamageSetAside() const;
    bool blockedSendersDamageSetAside() const;
    QCoro::Task<> saveBlockedSenders(QMap<QString, QSet<QString>> blocked);
    QCoro::Task<QMap<QString, QSet<QString>>> loadBlockedSenders();

    // Contacts: each step reads, changes and writes the file, so saves for
    // different accounts never lose each other's entries.
    QCoro::Task<> saveContacts(QString accountId, QList<MailContact> contacts);
    QCoro::Task<std::optional<StoredContacts>> loadContacts(QString accountId);
    QCoro::Task<> removeContacts(QString accountId);

    // How many threads the cache encoded so far, on the UI thread and in workers.
    struct EncodeCounts
    {
        qint64 inlined = 0;
        qint64 background = 0;
    };
    EncodeCounts encodeCounts() const;

    struct Data;

private:
    std::shared_ptr<Data> d;
};
