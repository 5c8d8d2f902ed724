#pragma once

#include "models/compose_draft.h"
#include "models/scheduled_send_record.h"
#include "platform/shared_result.h"
#include "platform/timestamp.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class Clock;
class DriveAppDataRecords;
class GmailService;
class ScheduledSendStore;

// Send Later: a composed message waits on this device until its first
// delivery run turns it into a Gmail draft; until it is due, only a record
// "send-<id>" in the account's Drive application-data folder (draft id and
// description, no message) remains. Whichever device runs once the entry is
// due claims that record by deleting it, and only the device whose delete
// succeeded sends the draft. There is no timer here: the root state calls
// deliverDue and arms its own wake-up from load().
class ScheduledSendService : public QObject
{
public:
    // The ids of the accounts whose shared records are read.
    using AccountIdsLoader = std::function<QCoro::Task<QStringList>()>;

    static const QString kRecordPrefix;  // "send-"

    // Nothing is read here.
    ScheduledSendService(GmailService& gmail, ScheduledSendStore& store, AccountIdsLoader accountIds,
                         DriveAppDataRecords& records, Clock& clock);
    ~ScheduledSendService() override;

    // Saves a new local entry; nothing goes to Gmail or Drive yet.
    QCoro::Task<ScheduledSendRecord> schedule(QString accountId, ComposeDraft draft, Timestamp dueAt);
    // The local entries, then the remembered shared ones not held locally,
    // earliest due first. Fails when the local list cannot be read.
    QCoro::Task<QList<ScheduledSendRecord>> load();
    // One delivery run; a call during a run joins it. Never fails; gives how
    // many entries the run sent.
    QCoro::Task<int> deliverDue();

private:
    QCoro::Task<int> runDelivery();
    QCoro::Task<> claimDue(Timestamp now);
    QCoro::Task<> claimDueOf(QString accountId, Timestamp now);
    QCoro::Task<int> deliverEntry(ScheduledSendRecord entry, Timestamp now);
    QCoro::Task<> share(ScheduledSendRecord entry);
    void remember(const QString& accountId, const ScheduledSendRecord& entry);

    GmailService& m_gmail;
    ScheduledSendStore& m_store;
    AccountIdsLoader m_accountIds;
    DriveAppDataRecords& m_records;
    Clock& m_clock;
    // Each account's shared entries that were not yet due at its last reading.
    QHash<QString, QList<ScheduledSendRecord>> m_remembered;
    SharedResult<int> m_run;
};
