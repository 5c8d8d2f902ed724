#pragma once

#include "shell/due_delivery.h"
#include "shell/reminder_scheduler.h"
#include "shell/send_later_scheduler.h"

#include <QStringList>

#include <functional>
#include <memory>

class Clock;
class DriveAppDataRecords;
class FileOps;
class GmailService;
class ReminderService;
class ReminderStore;
class ScheduledSendService;
class ScheduledSendStore;
class SecureStore;

// What the send-later and reminder services need from the root state.
struct SharedDeliveryServices
{
    GmailService& gmail;
    DriveAppDataRecords& records;
    Clock& clock;
    // The e-mail addresses of the stored Google sessions.
    std::function<QCoro::Task<QStringList>()> accountIds;
};

// The send-later service with its local list, as the root state drives it.
class ScheduledSendDelivery final : public DueDelivery, public SendLaterScheduler
{
public:
    ScheduledSendDelivery(SharedDeliveryServices services, QString applicationSupport, SecureStore& secureStore,
                          FileOps& fileOps);
    ~ScheduledSendDelivery() override;

    ScheduledSendService& service() const { return *m_service; }

    QCoro::Task<> schedule(QString accountId, ComposeDraft draft, Timestamp dueAt) override;
    // An unreadable local list gives no times (the wake-up then comes in 300 s).
    QCoro::Task<QList<Timestamp>> dueTimes() override;
    QCoro::Task<int> deliverDue() override;
    // Entries of a removed account stay; their sends fail until it returns.
    QCoro::Task<> removeAccount(QString email) override;
    std::optional<QString> takeLoadProblem() override;

private:
    std::unique_ptr<ScheduledSendStore> m_store;
    std::unique_ptr<ScheduledSendService> m_service;
};

// The reminder service with its local list, as the root state drives it.
class ReminderDelivery final : public DueDelivery, public ReminderScheduler
{
public:
    ReminderDelivery(SharedDeliveryServices services, SecureStore& secureStore);
    ~ReminderDelivery() override;

    ReminderService& service() const { return *m_service; }

    QCoro::Task<> schedule(QString accountId, Timestamp dueAt, MailThreadPtr thread) override;
    QCoro::Task<> cancel(QString accountId, QString threadId) override;
    // An unreadable local list gives no times (the wake-up then comes in 300 s).
    QCoro::Task<QList<Timestamp>> dueTimes() override;
    QCoro::Task<int> deliverDue() override;
    QCoro::Task<> removeAccount(QString email) override;

private:
    std::unique_ptr<ReminderStore> m_store;
    std::unique_ptr<ReminderService> m_service;
};
