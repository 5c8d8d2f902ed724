/*
 * Takes a composed message through stages: a local entry with its text, a Gmail draft, a Drive
 * record while it waits, and a sent draft once due and claimed. Scheduling writes just the first
 * stage. A delivery run claims due records into the store and then passes the stored entries to
 * deliverEntry, which saves after its Gmail steps so that a later run can pick up from there.
 * Entries handed to Drive stay visible to load through m_remembered. Coroutines test a QPointer
 * after a wait before using members again.
 */
#include "mail/scheduled_send_service.h"

#include "mail/shared_record_claims.h"
#include "google/drive_app_data_records.h"
#include "google/gmail_service.h"
#include "models/gmail_service_exception.h"
#include "platform/app_exception.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "storage/scheduled_send_store.h"

#include <QPointer>
#include <QSet>

#include <algorithm>
#include <exception>
#include <utility>

const QString ScheduledSendService::kRecordPrefix = QStringLiteral("send-");

ScheduledSendService::ScheduledSendService(GmailService& gmail, ScheduledSendStore& store, AccountIdsLoader accountIds,
                                           DriveAppDataRecords& records, Clock& clock)
    : m_gmail(gmail), m_store(store), m_accountIds(std::move(accountIds)), m_records(records), m_clock(clock)
{
}

ScheduledSendService::~ScheduledSendService() = default;

QCoro::Task<ScheduledSendRecord> ScheduledSendService::schedule(QString accountId, ComposeDraft draft, Timestamp dueAt)
{
    ScheduledSendRecord entry;
    // The clock reading lets one account have several messages waiting: account "acc" at 1500000
    // microseconds gives "acc:1500000".
    entry.id = accountId + u':' + QString::number(m_clock.now().microsSinceEpoch());
    entry.accountId = accountId;
    // Subject and recipients are copied out before the draft is moved from below; they still
    // describe the entry once share has stripped the message.
    entry.subject = draft.subject;
    entry.recipients = draft.to;
    entry.draft = std::move(draft);
    entry.dueAt = dueAt;
    auto save = m_store.save(entry);
    co_await save;
    co_return entry;
}

QCoro::Task<QList<ScheduledSendRecord>> ScheduledSendService::load()
{
    QPointer<ScheduledSendService> self(this);
    auto read = m_store.load();
    QList<ScheduledSendRecord> all = co_await read;
    if (!self)
        co_return all;
    // An entry just claimed is in the store while m_remembered may still list it; the stored copy
    // counts and the other is skipped.
    QSet<QString> localIds;
    for (const ScheduledSendRecord& entry : all)
        localIds.insert(entry.id);
    for (const QList<ScheduledSendRecord>& shared : std::as_const(m_remembered))
        for (const ScheduledSendRecord& entry : shared)
            if (!localIds.contains(entry.id))
                all.append(entry);
    std::stable_sort(all.begin(), all.end(),
                     [](const ScheduledSendRecord& a, const ScheduledSendRecord& b) { return a.dueAt < b.dueAt; });
    co_return all;
}

QCoro::Task<int> ScheduledSendService::deliverDue()
{
    // One run at a time, so that no two runs create or send a draft for the same stored entry.
    if (!m_run.isValid() || m_run.isFinished())
        m_run = SharedResult<int>::start(runDelivery());
    const SharedResult<int> run = m_run;
    // Awaits the local copy, as m_run can be replaced or destroyed with the service meanwhile.
    const int delivered = co_await run;
    co_return delivered;
}

QCoro::Task<int> ScheduledSendService::runDelivery()
{
    QPointer<ScheduledSendService> self(this);
    const Timestamp now = m_clock.now();
    int delivered = 0;
    try {
        // Comes before the store is read, because claimed entries are delivered from there.
        auto claim = claimDue(now);
        co_await claim;
        if (!self)
            co_return delivered;
        auto read = m_store.load();
        const QList<ScheduledSendRecord> entries = co_await read;
        for (const ScheduledSendRecord& entry : entries) {
            if (!self)
                co_return delivered;
            try {
                // Entries not yet due are passed too: they still need their Gmail draft and their
                // Drive record.
                auto deliver = deliverEntry(entry, now);
                delivered += co_await deliver;
            } catch (...) {
                // The entry stays as last saved; a later run tries again.
                debugCurrentFailure(QStringLiteral("Send Later ") + entry.id + QStringLiteral(" not delivered: "));
            }
        }
    } catch (...) {
        debugCurrentFailure(QStringLiteral("Send Later run ended early: "));
    }
    co_return delivered;
}

// Gives 1 when the message counts as sent and 0 when the entry has to wait or cannot go on.
// Failures are thrown to runDelivery, which logs them and goes on with the next entry.
QCoro::Task<int> ScheduledSendService::deliverEntry(ScheduledSendRecord entry, Timestamp now)
{
    QPointer<ScheduledSendService> self(this);
    // An entry claimed from Drive carries a draft id but no message, so it skips this step. With
    // neither there is nothing to send, and it stays stored.
    if (!entry.draftId) {
        if (!entry.draft)
            co_return 0;
        auto create = m_gmail.createDraft(entry.accountId, *entry.draft, true);
        const QString draftId = co_await create;
        if (!self)
            co_return 0;
        entry.draftId = draftId;
        // Saved at once, so a later run uses this draft instead of creating a second one.
        auto save = m_store.save(entry);
        co_await save;
        if (!self)
            co_return 0;
    }

    // The entry leaves the store for Drive here and comes back through a claim once it is due.
    if (entry.dueAt.isAfter(now)) {
        auto shareIt = share(entry);
        co_await shareIt;
        co_return 0;
    }

    if (!entry.sent) {
        try {
            auto send = m_gmail.sendDraft(entry.accountId, *entry.draftId);
            co_await send;
        } catch (const GmailServiceException& e) {
            // The draft is gone because a send already happened.
            if (e.statusCode() != 404)
                throw;
        }
        // Counted even though the service is gone, since the message is already out.
        if (!self)
            co_return 1;
        // Recorded before the removal, so if that fails a later run merely removes the entry.
        entry.sent = true;
        auto save = m_store.save(entry);
        co_await save;
        if (!self)
            co_return 1;
    }
    auto remove = m_store.remove(entry.id);
    co_await remove;
    co_return 1;
}

QCoro::Task<> ScheduledSendService::share(ScheduledSendRecord entry)
{
    // Without a draft id another device would have nothing to send, and a sent entry must not be
    // offered again.
    if (!entry.draftId || entry.sent)
        co_return;
    QPointer<ScheduledSendService> self(this);
    const ScheduledSendRecord shared = entry.withoutDraft();
    try {
        const QString name = kRecordPrefix + entry.id;
        const QByteArray json = shared.toJson();
        // The record is written before the local entry is removed, so a stop in between cannot
        // lose it.
        auto put = m_records.put(entry.accountId, name, json);
        co_await put;
        if (!self)
            co_return;
        auto remove = m_store.remove(entry.id);
        co_await remove;
        if (!self)
            co_return;
        remember(entry.accountId, shared);
    } catch (...) {
        // Still local: the next run shares it again.
    }
}

void ScheduledSendService::remember(const QString& accountId, const ScheduledSendRecord& entry)
{
    QList<ScheduledSendRecord>& list = m_remembered[accountId];
    // Drops an earlier copy with the same id, so load lists the entry once.
    list.removeIf([&](const ScheduledSendRecord& r) { return r.id == entry.id; });
    list.append(entry);
}

QCoro::Task<> ScheduledSendService::claimDue(Timestamp now)
{
    QPointer<ScheduledSendService> self(this);
    QStringList accounts;
    try {
        auto load = m_accountIds();
        accounts = co_await load;
    } catch (...) {
        debugCurrentFailure(QStringLiteral("Shared Send Later unavailable: "));
        co_return;
    }
    for (const QString& accountId : std::as_const(accounts)) {
        if (!self)
            co_return;
        // A failure is kept to its account; the remaining ones are still claimed.
        try {
            auto claim = claimDueOf(accountId, now);
            co_await claim;
        } catch (...) {
            debugCurrentFailure(QStringLiteral("Shared Send Later for ") + accountId + QStringLiteral(" unavailable: "));
        }
    }
}

QCoro::Task<> ScheduledSendService::claimDueOf(QString accountId, Timestamp now)
{
    QPointer<ScheduledSendService> self(this);
    auto list = m_records.list(accountId, kRecordPrefix);
    const QList<SharedRecord> records = co_await list;
    if (!self)
        co_return;
    auto read = m_store.load();
    const QList<ScheduledSendRecord> local = co_await read;
    if (!self)
        co_return;
    // Entries already stored here are not saved again by claimDueRecords, and are kept even if the
    // claim is lost.
    QSet<QString> localIds;
    for (const ScheduledSendRecord& entry : local)
        localIds.insert(entry.id);

    auto claiming = claimDueRecords<ScheduledSendRecord>(m_records, m_store, accountId, records, now, localIds,
                                    QPointer<QObject>(this));
    const std::optional<QList<ScheduledSendRecord>> pending = co_await claiming;
    // No list means the service went away during claiming, so its members must not be touched.
    if (!pending || !self)
        co_return;
    // Replaces the former list, so entries another device has taken are no longer shown.
    m_remembered.insert(accountId, *pending);
}
