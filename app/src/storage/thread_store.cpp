/*
 * Caches mail threads in memory per account and mirrors each account to its own JSON file. ready()
 * reads the file once and merges it under what is already in memory; put() changes memory at once
 * and starts a timer, whose end queues a save of the whole account. File reads, saves and
 * deletions of an account share one write chain, so they never overlap. Removal raises a
 * generation number, which reads and saves compare after each suspension to find out that their
 * work is out of date.
 */
#include "thread_store.h"

#include "platform/async.h"
#include "platform/clock.h"
#include "platform/debug_log.h"
#include "platform/json_writer.h"
#include "platform/shared_result.h"
#include "platform/workers.h"
#include "storage/app_data_directory.h"
#include "storage/crash_safe_file.h"
#include "storage/write_chain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

// Key for every per-account map, so spellings that differ only in case share entries, timer, chain
// and file.
QString keyOf(const QString& account) { return account.toLower(); }

// The account key with everything outside [a-z0-9@._-] replaced by "_".
QString fileNameOf(const QString& key)
{
    QString name = key;
    for (QChar& c : name) {
        const char16_t u = c.unicode();
        const bool keep = (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'@' || u == u'.' ||
                          u == u'_' || u == u'-';
        if (!keep)
            c = u'_';
    }
    return name + QStringLiteral(".json");
}

// An account's entries in insertion order.
struct AccountThreads
{
    // Both members must hold the same ids: entries() looks up each id of `order` and would return
    // a blank thread for one missing from `byId`.
    QStringList order;
    QHash<QString, StoredThread> byId;

    void put(StoredThread entry)
    {
        // A known id keeps its place and only its content is replaced, so `order` holds no
        // duplicates.
        if (!byId.contains(entry.id))
            order.append(entry.id);
        byId.insert(entry.id, std::move(entry));
    }
    QList<StoredThread> entries() const
    {
        QList<StoredThread> out;
        out.reserve(order.size());
        for (const QString& id : order)
            out.append(byId.value(id));
        return out;
    }
};

QByteArray encodeStore(const QList<StoredThread>& entries)
{
    JsonWriter w;
    w.beginObject().field(u"version", 1).key(u"threads").beginArray();
    for (const StoredThread& e : entries)
        e.writeJson(w);
    w.endArray().endObject();
    return w.bytes();
}

// The file's entries; none when it is not an object with a "threads" list.
std::optional<QList<StoredThread>> decodeStore(const QByteArray& bytes, const Timestamp& now)
{
    QList<StoredThread> out;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    const QJsonValue threads = doc.object().value(u"threads");
    // Text that is not valid JSON gives a null document and ends up here as well.
    if (!doc.isObject() || !threads.isArray())
        return std::nullopt;
    for (const QJsonValue& item : threads.toArray()) {
        const QJsonObject o = item.toObject();
        const QJsonValue id = o.value(u"id");
        const QJsonValue historyId = o.value(u"historyId");
        const QJsonValue body = o.value(u"body");
        // A faulty entry costs only itself; the other threads of the file are kept.
        if (!item.isObject() || !id.isString() || !historyId.isString() || !body.isString())
            continue;
        StoredThread e;
        e.id = id.toString();
        e.historyId = historyId.toString();
        e.body = body.toString();
        const QJsonValue usedAt = o.value(u"usedAt");
        const auto parsed = usedAt.isString() ? Timestamp::parseIso8601(usedAt.toString()) : std::nullopt;
        // Without a readable time the thread counts as used at load time, which puts it among the
        // last to be evicted.
        e.usedAt = parsed.value_or(now);
        const QJsonValue full = o.value(u"full");
        // Missing means full, the counterpart of writeJson(), which writes the field only when it
        // is false.
        e.full = full.isBool() ? full.toBool() : true;
        out.append(std::move(e));
    }
    return out;
}

// The new copy replaces the file in one rename: a stop at any point leaves
// the old file or the new one in place.
void writeStoreFile(FileOps& ops, const QString& dir, const QString& path, const QByteArray& text)
{
    if (!QDir().mkpath(dir))
        throw FileStoreException(QStringLiteral("Could not create %1").arg(dir));
    CrashSafeFile::replaceFile(ops, path, text);
}

// The entries of the file; a file that exists but cannot be read or holds no
// list of threads is set aside so that the next save does not replace it.
QList<StoredThread> readStoreFile(const QString& path, const Timestamp& now)
{
    const QFileInfo info(path);
    // Nothing to read and nothing damaged, so this returns before the set-aside step.
    if (!info.exists() || info.isDir())
        return {};
    QFile file(path);
    std::optional<QList<StoredThread>> entries;
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        if (file.error() == QFileDevice::NoError && bytes.isValidUtf8())
            entries = decodeStore(bytes, now);
        // Closed before a possible move, because Windows refuses to rename a file that is held
        // open this way.
        file.close();
    }
    if (!entries) {
        setAsideDamagedFile(path, u"stored threads");
        return {};
    }
    return *entries;
}

}  // namespace

void StoredThread::writeJson(JsonWriter& out) const
{
    out.beginObject()
        .field(u"id", id)
        .field(u"historyId", historyId)
        .field(u"body", body)
        .field(u"usedAt", usedAt.toLocal().toIso8601());
    if (!full)
        out.field(u"full", false);
    out.endObject();
}

// Shared with running coroutines and queued steps, which may outlast the store. Clock, workers and
// file operations are plain references and must live at least as long as that work.
struct ThreadStore::Data
{
    Data(QString base, Clock& clock, Workers& workers, FileOps& ops)
        : base(std::move(base)), clock(clock), workers(workers), ops(ops)
    {
    }

    QString base;
    Clock& clock;
    Workers& workers;
    FileOps& ops;
    QHash<QString, AccountThreads> threads;
    // One shared load per account, never taken out again: after a removal, ready() finds the
    // finished load and does not read the file a second time.
    QHash<QString, SharedResult<>> loads;
    // Pending delayed saves, at most one for each account.
    QHash<QString, std::shared_ptr<ClockTimer>> saveTimers;
    // Every read and write of an account's file, one after another.
    QHash<QString, WriteChain> saves;
    // Raised by every removal, so a save queued before it writes nothing.
    QHash<QString, quint64> generations;

    QCoro::Task<QString> filePath(QString key)
    {
        const QString dir = co_await appDataDirectory(base);
        co_return dir + QStringLiteral("/threads/") + fileNameOf(key);
    }
};

namespace {

using Data = ThreadStore::Data;

QCoro::Task<> readFile(std::shared_ptr<Data> d, QString key)
{
    try {
        // Noted before the first suspension, so a removal at any later point shows up as a
        // different number.
        const quint64 generation = d->generations.value(key);
        const QString path = co_await d->filePath(key);
        if (!QFileInfo::exists(path))
            co_return;
        const Timestamp now = d->clock.now();
        // The job owns copies of the path and the time and does not touch Data, whose maps have no
        // lock.
        auto job = [path, now] { return readStoreFile(path, now); };
        const QList<StoredThread> loaded = co_await d->workers.run(std::move(job));
        if (d->generations.value(key) != generation)
            co_return;  // the account was removed meanwhile
        AccountThreads& account = d->threads[key];
        // Entries stored while the file was loading are newer than the file's.
        for (const StoredThread& e : loaded) {
            // If "t1" was stored with history id "9" during the read and the file has it with "5",
            // the "9" entry stays.
            if (!account.byId.contains(e.id))
                account.put(e);
        }
    } catch (...) {
    }
}

// Behind the account's saves, so that a file set aside is never one a save
// has just written.
QCoro::Task<> load(std::shared_ptr<Data> d, QString key)
{
    SharedResult<> reading = d->saves[key].enqueue([d, key] { return readFile(d, key); });
    co_await reading.settled();
}

QCoro::Task<> save(std::shared_ptr<Data> d, QString key, quint64 generation)
{
    try {
        if (d->generations.value(key) != generation)
            co_return;  // the account was removed after this save was queued
        // Taken when the save runs, not when it was queued, so it includes changes made while it
        // waited. The job then works on this copy while the maps go on changing.
        const QList<StoredThread> entries = d->threads.value(key).entries();
        const QString path = co_await d->filePath(key);
        // Checked again because resolving the path may have suspended. A removal after this point
        // is covered too: its deletion is queued behind this save and removes the file just
        // written.
        if (d->generations.value(key) != generation)
            co_return;
        // Everything before the last slash: "/data/threads/a.json" gives "/data/threads".
        const QString dir = path.section(u'/', 0, -2);
        FileOps& ops = d->ops;
        auto job = [&ops, dir, path, entries] { writeStoreFile(ops, dir, path, encodeStore(entries)); };
        co_await d->workers.run(std::move(job));
    } catch (...) {
        // The entries stay in memory for the next save.
        debugCurrentFailure(QStringLiteral("Could not save the stored threads of %1: ").arg(fileNameOf(key)));
    }
}

QCoro::Task<> deleteFile(std::shared_ptr<Data> d, QString key)
{
    try {
        const QString path = co_await d->filePath(key);
        QFile::remove(path);
    } catch (...) {
    }
}

void queueSave(const std::shared_ptr<Data>& d, const QString& key)
{
    // Fixed at queueing time. A save queued at generation 0 finds 1 after a removal and stops,
    // while one queued after the removal carries 1 and runs.
    const quint64 generation = d->generations.value(key);
    d->saves[key].enqueue([d, key, generation] { return save(d, key, generation); });
}

void scheduleSave(const std::shared_ptr<Data>& d, const QString& key)
{
    // Data owns the timer, so a strong pointer in its callback would keep Data alive in a cycle.
    std::weak_ptr<Data> weak = d;
    // Inserting replaces the timer already held for the account, so several changes in quick
    // succession share one save.
    d->saveTimers.insert(key, d->clock.startTimer(ThreadStore::saveDelay, [weak, key] {
        const auto data = weak.lock();
        if (!data)
            return;
        // Keep the timer alive until this callback returns.
        const std::shared_ptr<ClockTimer> self = data->saveTimers.take(key);
        queueSave(data, key);
    }));
}

}  // namespace

ThreadStore::ThreadStore(QString applicationSupport, Clock& clock, Workers& workers, FileOps& fileOps)
    : d(std::make_shared<Data>(std::move(applicationSupport), clock, workers, fileOps))
{
}

ThreadStore::~ThreadStore()
{
    // Work in progress can keep Data alive beyond the store, so the timers are dropped here
    // instead of with Data. Changes still waiting for their delay are not queued for writing.
    d->saveTimers.clear();
}

QCoro::Task<> ThreadStore::ready(QString account)
{
    const QString key = keyOf(account);
    auto it = d->loads.find(key);
    if (it == d->loads.end())
        it = d->loads.insert(key, SharedResult<>::start(load(d, key)));
    // A copy, because other calls may change the map during the wait and invalidate the iterator.
    const SharedResult<> loading = it.value();
    co_await loading;
}

std::optional<StoredThread> ThreadStore::current(const QString& account, const QString& threadId,
                                                 const std::optional<QString>& historyId, bool headersOnly)
{
    if (!historyId || historyId->isEmpty())
        return std::nullopt;
    const auto accountIt = d->threads.find(keyOf(account));
    if (accountIt == d->threads.end())
        return std::nullopt;
    const auto it = accountIt->byId.find(threadId);
    // A hit needs the exact history id, so an outdated thread is never returned; an entry that is
    // not full serves only callers content with headers.
    if (it == accountIt->byId.end() || it->historyId != *historyId || (!it->full && !headersOnly))
        return std::nullopt;
    // Counts as a use for eviction. No save is scheduled for it, so the new time reaches the file
    // with the next save of the account.
    it->usedAt = d->clock.now();
    return *it;
}

void ThreadStore::put(const QString& account, const QString& threadId, const QString& historyId, const QString& body,
                      bool full)
{
    // Ignored without an error, and an earlier entry for the thread stays. The limit counts UTF-16
    // units, not bytes.
    if (historyId.isEmpty() || body.size() > maxBodyLength)
        return;
    const QString key = keyOf(account);
    AccountThreads& threads = d->threads[key];
    const auto existing = threads.byId.constFind(threadId);
    // Headers never replace the full thread of the same history id.
    if (!full && existing != threads.byId.cend() && existing->full && existing->historyId == historyId)
        return;
    threads.put(StoredThread{threadId, historyId, full, body, d->clock.now()});
    if (threads.order.size() > maxThreadsPerAccount) {
        // Sorted by last use in a copy, so `order` keeps its insertion order for the threads that
        // remain.
        QList<StoredThread> byAge = threads.entries();
        std::stable_sort(byAge.begin(), byAge.end(),
                         [](const StoredThread& a, const StoredThread& b) { return a.usedAt < b.usedAt; });
        // Removes the whole surplus, not just one: merging a file into memory does not trim, so
        // the account can be several threads over the limit. At 3 over, the 3 least recently used
        // go.
        for (qsizetype i = 0; i < byAge.size() - maxThreadsPerAccount; ++i) {
            threads.byId.remove(byAge[i].id);
            threads.order.removeOne(byAge[i].id);
        }
    }
    scheduleSave(d, key);
}

QList<StoredThread> ThreadStore::all(const QString& account) const
{
    // Works on a copy and leaves the times of use alone, unlike current().
    QList<StoredThread> out = d->threads.value(keyOf(account)).entries();
    std::stable_sort(out.begin(), out.end(),
                     [](const StoredThread& a, const StoredThread& b) { return b.usedAt < a.usedAt; });
    return out;
}

QCoro::Task<> ThreadStore::remove(QString account)
{
    auto data = d;
    const QString key = keyOf(account);
    // Memory, timer and generation change before the first suspension, so current() misses at once
    // and no pending timer can queue a save of the removed entries.
    data->threads.remove(key);
    data->saveTimers.remove(key);
    data->generations[key] += 1;
    // Behind the account's saves: one already running finishes first, and the
    // ones queued before this removal now write nothing.
    SharedResult<> removal = data->saves[key].enqueue([data, key] { return deleteFile(data, key); });
    co_await removal.settled();
}

QCoro::Task<> ThreadStore::whenSaved(QString account) const
{
    auto data = d;
    const QString key = keyOf(account);
    // Looks at the chain only: a change whose delay is still running has queued nothing yet and is
    // not waited for.
    co_await data->saves[key].idle();
}
