/*
 * Moves follow-up reminders between the local store and Drive, and delivers them from the store
 * once due. Scheduling saves locally and then shares; a delivery run retries leftover shares,
 * claims due records back into the store, and works through what the store then holds.
 * m_remembered is just a view of reminders that live on Drive, kept so that load can list them.
 * The coroutines may still be suspended when the service is destroyed, so they test a QPointer
 * after a wait before touching members again.
 */
#include "mail/reminder_service.h"

#include "mail/shared_record_claims.h"
#include "google/drive_app_data_records.h"
#include "google/gmail_service.h"
#include "platform/app_exception.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "storage/reminder_store.h"

#include <QPointer>

#include <algorithm>
#include <exception>
#include <utility>

const QString ReminderService::kRecordPrefix = QStringLiteral("reminder-");
const QString ReminderService::kBody = QStringLiteral("Mirl Mail brought this conversation back to your inbox.");

// The Gmail service, store, records and clock are held by reference and must outlive this object.
ReminderService::ReminderService(GmailService& gmail, ReminderStore& store, AccountIdsLoader accountIds,
                                 DriveAppDataRecords& records, Clock& clock)
    : m_gmail(gmail), m_store(store), m_accountIds(std::move(accountIds)), m_records(records), m_clock(clock)
{
}

ReminderService::~ReminderService() = default;

// `thread` must not be null. The arguments come by value because the coroutine frame has to own
// them across its waits.
QCoro::Task<ReminderRecord> ReminderService::schedule(QString accountId, Timestamp dueAt, MailThreadPtr thread)
{
    QPointer<ReminderService> self(this);
    ReminderRecord reminder;
    // Built from account and thread, so a second reminder for a thread reuses the id: account
    // "acc" and thread "t1" give "acc:t1", shared as "reminder-acc:t1".
    reminder.id = accountId + u':' + thread->id;
    reminder.accountId = accountId;
    reminder.threadId = thread->id;
    reminder.subject = thread->subject;
    reminder.body = kBody;
    reminder.dueAt = dueAt;
    reminder.lastMessageId = thread->lastMessageId;
    reminder.references = thread->references;
    // Saved before sharing: a failure here reaches the caller with nothing on Drive yet, while
    // share keeps its own failures to itself.
    auto save = m_store.save(reminder);
    co_await save;
    if (!self)
        co_return reminder;
    auto shareIt = share(reminder);
    co_await shareIt;
    co_return reminder;
}

QCoro::Task<> ReminderService::cancel(QString accountId, QString threadId)
{
    QPointer<ReminderService> self(this);
    const QString id = accountId + u':' + threadId;
    auto remove = m_store.remove(id);
    co_await remove;
    if (!self)
        co_return;
    // Done before Drive is asked, so load stops listing the reminder even if the listing below
    // throws.
    if (auto it = m_remembered.find(accountId); it != m_remembered.end())
        it->removeIf([&](const ReminderRecord& r) { return r.id == id; });

    const QString name = kRecordPrefix + id;
    auto list = m_records.list(accountId, name);
    const QList<SharedRecord> records = co_await list;
    for (const SharedRecord& record : records) {
        if (!self)
            co_return;
        // The listing matches by prefix: thread "t1" must not take "t10" with it.
        if (record.json.value(u"id").toString() != id)
            continue;
        // The result is not needed: if another device took the record first, there is nothing left
        // to delete.
        auto claim = m_records.claim(accountId, record.id);
        co_await claim;
    }
}

QCoro::Task<> ReminderService::removeAccount(QString accountId)
{
    QPointer<ReminderService> self(this);
    // Dropped ahead of the first wait, so load stops listing the account's shared reminders at
    // once.
    m_remembered.remove(accountId);
    auto read = m_store.load();
    const QList<ReminderRecord> local = co_await read;
    for (const ReminderRecord& reminder : local) {
        if (!self)
            co_return;
        if (reminder.accountId != accountId)
            continue;
        auto remove = m_store.remove(reminder.id);
        co_await remove;
    }
}

QCoro::Task<QList<ReminderRecord>> ReminderService::load()
{
    QPointer<ReminderService> self(this);
    auto read = m_store.load();
    QList<ReminderRecord> all = co_await read;
    if (!self)
        co_return all;
    // A reminder can be in both places for a while: claiming stores a due one before claimDueOf
    // replaces the remembered list. The stored copy then counts.
    QSet<QString> localIds;
    for (const ReminderRecord& reminder : all)
        localIds.insert(reminder.id);
    for (const QList<ReminderRecord>& shared : std::as_const(m_remembered))
        for (const ReminderRecord& reminder : shared)
            if (!localIds.contains(reminder.id))
                all.append(reminder);
    // Stable, so with equal due times a local reminder stays ahead of a shared one.
    std::stable_sort(all.begin(), all.end(),
                     [](const ReminderRecord& a, const ReminderRecord& b) { return a.dueAt < b.dueAt; });
    co_return all;
}

QCoro::Task<int> ReminderService::deliverDue()
{
    // A new run starts only once the last has finished; two at a time could both mail the same
    // stored reminder.
    if (!m_run.isValid() || m_run.isFinished())
        m_run = SharedResult<int>::start(runDelivery());
    // A copy is awaited because the member may be replaced, or destroyed with the service, during
    // the wait.
    const SharedResult<int> run = m_run;
    const int delivered = co_await run;
    co_return delivered;
}

QCoro::Task<int> ReminderService::runDelivery()
{
    QPointer<ReminderService> self(this);
    // Read once, so claiming and the check below agree on what is due; a reminder falling due
    // during the run waits for the next.
    const Timestamp now = m_clock.now();
    int delivered = 0;
    try {
        // Sharing comes first so that a due reminder left here still goes through a claim on
        // Drive. If Drive cannot be reached, it stays in the store and is delivered from there.
        auto shareAll = shareLocal();
        co_await shareAll;
        if (!self)
            co_return delivered;
        auto claim = claimDue(now);
        co_await claim;
        if (!self)
            co_return delivered;
        // Read after claiming, since claimed reminders arrive through the store.
        auto read = m_store.load();
        const QList<ReminderRecord> local = co_await read;
        for (const ReminderRecord& reminder : local) {
            if (!self)
                co_return delivered;
            if (reminder.dueAt.isAfter(now))
                continue;
            // Caught per reminder, so one failure does not hold up the rest.
            try {
                auto deliver = deliverReminder(reminder);
                delivered += co_await deliver;
            } catch (...) {
                // Stays as last saved; one saved as sent is not mailed again.
                debugCurrentFailure(QStringLiteral("Reminder ") + reminder.id + QStringLiteral(" not delivered: "));
            }
        }
    } catch (...) {
        debugCurrentFailure(QStringLiteral("Reminder run ended early: "));
    }
    co_return delivered;
}

QCoro::Task<int> ReminderService::deliverReminder(ReminderRecord reminder)
{
    QPointer<ReminderService> self(this);
    // Already set when an earlier run mailed the note but failed afterwards; this run then goes
    // straight to restoring the thread.
    if (!reminder.sent) {
        auto check = m_gmail.hasReceivedReplySince(reminder);
        const bool replied = co_await check;
        if (!self)
            co_return 0;
        if (replied) {
            auto drop = m_store.remove(reminder.id);
            co_await drop;
            co_return 0;
        }
        auto send = m_gmail.sendReminder(reminder);
        co_await send;
        if (!self)
            co_return 0;
        reminder.sent = true;
        auto save = m_store.save(reminder);
        co_await save;
        if (!self)
            co_return 0;
    }
    auto restore = m_gmail.restoreToInbox(reminder.accountId, reminder.threadId);
    co_await restore;
    if (!self)
        co_return 0;
    // Removed last: if restoring fails, the stored reminder lets a later run try that step again.
    auto remove = m_store.remove(reminder.id);
    co_await remove;
    co_return 1;
}

QCoro::Task<> ReminderService::shareLocal()
{
    QPointer<ReminderService> self(this);
    QList<ReminderRecord> local;
    // A failed read ends just the sharing; runDelivery reads the store again itself.
    try {
        auto read = m_store.load();
        local = co_await read;
    } catch (...) {
        co_return;
    }
    for (const ReminderRecord& reminder : std::as_const(local)) {
        if (!self)
            co_return;
        auto shareIt = share(reminder);
        co_await shareIt;
    }
}

QCoro::Task<> ReminderService::share(ReminderRecord reminder)
{
    QPointer<ReminderService> self(this);
    try {
        const QString name = kRecordPrefix + reminder.id;
        const QByteArray json = reminder.toJson();
        // Put on Drive before the local copy goes, so a stop in between leaves two copies rather
        // than none.
        auto put = m_records.put(reminder.accountId, name, json);
        co_await put;
        if (!self)
            co_return;
        auto remove = m_store.remove(reminder.id);
        co_await remove;
        if (!self)
            co_return;
        // The store no longer has it, so without this load would miss it until the next claim run.
        remember(reminder.accountId, reminder);
    } catch (...) {
        // Still local: the next run shares it again.
    }
}

void ReminderService::remember(const QString& accountId, const ReminderRecord& reminder)
{
    QList<ReminderRecord>& list = m_remembered[accountId];
    list.removeIf([&](const ReminderRecord& r) { return r.id == reminder.id; });
    list.append(reminder);
}

QCoro::Task<> ReminderService::claimDue(Timestamp now)
{
    QPointer<ReminderService> self(this);
    QStringList accounts;
    QSet<QString> localIds;
    try {
        auto load = m_accountIds();
        accounts = co_await load;
        if (!self)
            co_return;
        auto read = m_store.load();
        const QList<ReminderRecord> local = co_await read;
        // claimDueRecords neither saves these again nor drops them when a claim is lost.
        for (const ReminderRecord& reminder : local)
            localIds.insert(reminder.id);
    } catch (...) {
        debugCurrentFailure(QStringLiteral("Shared reminders unavailable: "));
        co_return;
    }
    for (const QString& accountId : std::as_const(accounts)) {
        if (!self)
            co_return;
        // One unreachable account must not keep the others from being claimed.
        try {
            auto claim = claimDueOf(accountId, now, localIds);
            co_await claim;
        } catch (...) {
            debugCurrentFailure(QStringLiteral("Shared reminders for ") + accountId + QStringLiteral(" unavailable: "));
        }
    }
}

QCoro::Task<> ReminderService::claimDueOf(QString accountId, Timestamp now, QSet<QString> localIds)
{
    QPointer<ReminderService> self(this);
    auto list = m_records.list(accountId, kRecordPrefix);
    const QList<SharedRecord> records = co_await list;
    if (!self)
        co_return;

    auto claiming = claimDueRecords<ReminderRecord>(m_records, m_store, accountId, records, now, localIds,
                                    QPointer<QObject>(this));
    const std::optional<QList<ReminderRecord>> pending = co_await claiming;
    if (!pending || !self)
        co_return;
    // Replaces the whole list, so reminders claimed or cancelled on another device disappear here.
    // If claiming throws, the former list stays.
    m_remembered.insert(accountId, *pending);
}
