#pragma once

#include "models/mail_models.h"
#include "models/reminder_record.h"
#include "platform/shared_result.h"
#include "platform/timestamp.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

class Clock;
class DriveAppDataRecords;
class GmailService;
class ReminderStore;

// Follow-up reminders: at its due time, unless someone else has written in
// the conversation since, a reminder mails the account a short note into the
// thread and puts the thread back into the Inbox. A reminder is shared at
// once as the record "reminder-<id>" in the account's Drive application-data
// folder; whichever device runs once it is due claims the record by deleting
// it, and only the device whose delete succeeded delivers it. There is no
// timer here: the root state calls deliverDue and arms its own wake-up from
// load().
class ReminderService : public QObject
{
public:
    // The ids of the accounts whose shared records are read.
    using AccountIdsLoader = std::function<QCoro::Task<QStringList>()>;

    static const QString kRecordPrefix;  // "reminder-"
    static const QString kBody;          // the text of every reminder mail

    ReminderService(GmailService& gmail, ReminderStore& store, AccountIdsLoader accountIds,
                    DriveAppDataRecords& records, Clock& clock);
    ~ReminderService() override;

    // Replaces any earlier reminder of the thread, here and on Drive. Fails
    // only when the local save fails; a failed share is retried by each run.
    QCoro::Task<ReminderRecord> schedule(QString accountId, Timestamp dueAt, MailThreadPtr thread);
    // Forgets the reminder here and deletes its shared record; Drive failures
    // reach the caller after the local copies are gone.
    QCoro::Task<> cancel(QString accountId, QString threadId);
    // Forgets the account's reminders on this device; its shared records
    // stay for the user's other devices.
    QCoro::Task<> removeAccount(QString accountId);
    // The local reminders, then the remembered shared ones not held locally,
    // earliest due first. Fails when the local list cannot be read.
    QCoro::Task<QList<ReminderRecord>> load();
    // One delivery run; a call during a run joins it. Never fails; gives how
    // many reminders the run delivered (a reminder dropped because someone
    // replied does not count).
    QCoro::Task<int> deliverDue();

private:
    QCoro::Task<int> runDelivery();
    QCoro::Task<> shareLocal();
    QCoro::Task<> share(ReminderRecord reminder);
    QCoro::Task<> claimDue(Timestamp now);
    QCoro::Task<> claimDueOf(QString accountId, Timestamp now, QSet<QString> localIds);
    QCoro::Task<int> deliverReminder(ReminderRecord reminder);
    void remember(const QString& accountId, const ReminderRecord& reminder);

    GmailService& m_gmail;
    ReminderStore& m_store;
    AccountIdsLoader m_accountIds;
    DriveAppDataRecords& m_records;
    Clock& m_clock;
    // Each account's shared reminders that were not yet due at its last reading.
    QHash<QString, QList<ReminderRecord>> m_remembered;
    SharedResult<int> m_run;
};
