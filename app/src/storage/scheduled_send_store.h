#pragma once

#include "models/scheduled_send_record.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

class FileOps;
class SecureStore;

// This device's send-later list in "scheduled_sends_v2.json", earliest due
// first. Every operation reads the file again (falling back to its backup when
// the file is missing, empty, a link or damaged, and keeping every entry it
// can read); writes are queued behind each other and crash-safe, and set a
// damaged file aside as "<name>.corrupt" first. A
// list written by an earlier version under a secure-storage key is read while
// neither file holds a list and deleted once the file has been written.
class ScheduledSendStore
{
public:
    ScheduledSendStore(QString applicationSupport, SecureStore& secureStore, FileOps& fileOps);
    ~ScheduledSendStore();
    ScheduledSendStore(const ScheduledSendStore&) = delete;
    ScheduledSendStore& operator=(const ScheduledSendStore&) = delete;

    // The records after every queued write; fails with the error of the last
    // queued write while that one failed, and when the storage fails.
    QCoro::Task<QList<ScheduledSendRecord>> load();
    // Puts `record` in place of any record with its id.
    QCoro::Task<> save(ScheduledSendRecord record);
    QCoro::Task<> remove(QString id);
    // Once per damaged list: the notice that some entries could not be read
    // (every readable one is kept; the file is set aside by the next write).
    std::optional<QString> takeLoadProblem();

    struct Data;

private:
    std::shared_ptr<Data> d;
};
