#pragma once

#include "platform/file_ops.h"
#include "platform/timestamp.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

class Clock;
class JsonWriter;
class Workers;

// One Gmail thread response as received, tagged with its history id.
struct StoredThread
{
    QString id;
    QString historyId;
    bool full = true;  // false when the body holds headers only
    QString body;      // the response exactly as received
    Timestamp usedAt;  // local time it was stored or last served

    void writeJson(JsonWriter& out) const;
};

// The raw thread responses the Gmail client received, per account, so that an
// unchanged thread is served without a request. Mirrored to one file per
// account in "threads/", written 3 s after the account's last change. A file
// that cannot be read is set aside as "<name>.corrupt"; a save that fails
// leaves the previous file and says so in one debug line.
class ThreadStore
{
public:
    static constexpr int maxThreadsPerAccount = 400;
    static constexpr qsizetype maxBodyLength = 1500000;  // UTF-16 code units
    static constexpr std::chrono::milliseconds saveDelay{3000};

    // `fileOps` replaces a file by renaming its new copy over it (tests stop there).
    ThreadStore(QString applicationSupport, Clock& clock, Workers& workers, FileOps& fileOps = FileOps::system());
    ~ThreadStore();
    ThreadStore(const ThreadStore&) = delete;
    ThreadStore& operator=(const ThreadStore&) = delete;

    // Loads the account's file once per run; every call shares that load. Never fails.
    QCoro::Task<> ready(QString account);
    // The stored entry when `historyId` is set and equal and the entry is full
    // (or the caller accepts headers only); marks it used now.
    std::optional<StoredThread> current(const QString& account, const QString& threadId,
                                        const std::optional<QString>& historyId, bool headersOnly);
    void put(const QString& account, const QString& threadId, const QString& historyId, const QString& body,
             bool full);
    // The account's entries, most recently used first.
    QList<StoredThread> all(const QString& account) const;
    // Drops the account's entries and its file; waits for a save of it that
    // is already running. Never fails.
    QCoro::Task<> remove(QString account);

    // Completes when every save queued for the account so far has run.
    QCoro::Task<> whenSaved(QString account) const;

    struct Data;

private:
    std::shared_ptr<Data> d;
};
