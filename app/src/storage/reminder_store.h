#pragma once

#include "models/reminder_record.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <memory>

class SecureStore;

// This device's follow-up reminders, one JSON list in secure storage under
// "mirl_mail_reminders_v1", earliest due first. Writes are queued behind each
// other.
class ReminderStore
{
public:
    explicit ReminderStore(SecureStore& secureStore);
    ~ReminderStore();
    ReminderStore(const ReminderStore&) = delete;
    ReminderStore& operator=(const ReminderStore&) = delete;

    // The records after every queued write; fails while the last queued write
    // has failed, and when the storage fails.
    QCoro::Task<QList<ReminderRecord>> load();
    // Puts `record` in place of any record with its id, or for its account and thread.
    QCoro::Task<> save(ReminderRecord record);
    QCoro::Task<> remove(QString id);

    struct Data;

private:
    std::shared_ptr<Data> d;
};
