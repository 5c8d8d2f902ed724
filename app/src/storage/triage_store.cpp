/*
 * Saves and loads small JSON records in the "triage" folder, one file per account and one for the
 * badge. A save copies its record, queues a step on that file's write chain and waits for it to
 * finish; a load first waits for the last step queued on the chain, then reads and decodes. The
 * encoders and decoders are plain functions with no file access, so they can run on any thread.
 * The record helpers swallow failures, so callers see default values rather than exceptions.
 */
#include "triage_store.h"

#include "platform/file_ops.h"
#include "platform/json_writer.h"
#include "platform/workers.h"
#include "storage/app_data_directory.h"
#include "storage/crash_safe_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString kBadgeFile = QStringLiteral("_badge.json");

// A scan of an older version stopped at 2000 items and called itself complete.
constexpr int kOldScanLimit = 2000;

// Runs on a worker: the new text goes to P.tmp (flushed), which is then
// renamed over P in one step, so a stop at any point leaves the old scan or
// the new one, never neither.
void writeFile(const QString& path, const QByteArray& text)
{
    // mkpath also succeeds when the folder already exists, so only the first save has to create
    // it. Both throws in this function end in writeRecord, which drops them.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        throw FileStoreException(QStringLiteral("Could not create the folder of %1").arg(path));
    CrashSafeFile::writeTemporary(path, text);
    SystemFileOps ops;
    if (ops.rename(CrashSafeFile::tmpPath(path), path) != FileOps::Ok)
        throw FileStoreException(QStringLiteral("Could not rename to %1").arg(path));
}

// Runs on a worker: the JSON object in the file, or none.
std::optional<QJsonObject> readFile(const QString& path)
{
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    // Text cut short, or a top-level array, gives the same answer as a missing file. The file
    // itself is left where it is.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

// Strings are taken by value because a coroutine's reference parameters can dangle once it
// suspends; the record helpers below do the same.
QCoro::Task<QString> triagePath(QString base, QString fileName)
{
    const QString dir = co_await appDataDirectory(base);
    co_return dir + QStringLiteral("/triage/") + fileName;
}

// Encoding runs inside the work lambda, on its own copy of the record, so the caller may change or
// drop its state meanwhile. A failed path lookup, encoding or write is caught here alike, and the
// awaiting save completes normally.
template<typename Record>
QCoro::Task<> writeRecord(QString base, Workers* workers, QString fileName, Record record,
                          QByteArray (*encode)(const Record&))
{
    try {
        const QString path = co_await triagePath(base, fileName);
        // Named: GCC 12 destroys a lambda written inside co_await twice.
        auto work = [path, record, encode] { writeFile(path, encode(record)); };
        auto task = workers->run(std::move(work));
        co_await std::move(task);
    } catch (...) {
    }
}

QCoro::Task<std::optional<QJsonObject>> readRecord(QString base, Workers* workers, QString fileName)
{
    try {
        const QString path = co_await triagePath(base, fileName);
        auto work = [path] { return readFile(path); };
        auto task = workers->run(std::move(work));
        // Awaited inside the try so that an exception from the worker is caught here and becomes
        // none; returning the task unawaited would let it reach the caller.
        co_return co_await std::move(task);
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<> removeRecord(QString base, Workers* workers, QString fileName)
{
    try {
        const QString path = co_await triagePath(base, fileName);
        auto work = [path] { CrashSafeFile::removeIfExists(path); };
        auto task = workers->run(std::move(work));
        co_await std::move(task);
    } catch (...) {
    }
}

}  // namespace

TriageStore::TriageStore(QString applicationSupport, Workers& workers)
    : m_base(std::move(applicationSupport)), m_workers(workers)
{
}

// Lower-cases first, since only a to z pass the test: "Ann+Mail" becomes "ann+mail", then
// "ann_mail.json". A slash also turns into an underscore, so a name cannot lead into another
// folder.
QString TriageStore::fileNameFor(const QString& account)
{
    QString name = account.toLower();
    for (QChar& c : name) {
        const char16_t u = c.unicode();
        const bool keep = (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '@' || u == '.' || u == '_' ||
                          u == '-';
        if (!keep)
            c = QLatin1Char('_');
    }
    return name + QStringLiteral(".json");
}

// A missing token is written as an explicit null, which decodeState reads back as no token because
// null is not a string.
QByteArray TriageStore::encodeState(const TriageState& state)
{
    JsonWriter w;
    w.beginObject().field(u"version", 3).field(u"complete", state.complete);
    if (state.nextPageToken)
        w.field(u"nextPageToken", *state.nextPageToken);
    else
        w.nullField(u"nextPageToken");
    w.key(u"items").beginArray();
    for (const TriageItem& item : state.items)
        item.writeJson(w);
    w.endArray().endObject();
    return w.bytes();
}

QByteArray TriageStore::encodeNotification(const TriageNotification& notification)
{
    JsonWriter w;
    w.beginObject().field(u"version", 1).field(u"ready", notification.ready);
    if (notification.viewedSignature)
        w.field(u"viewedSignature", *notification.viewedSignature);
    else
        w.nullField(u"viewedSignature");
    w.endObject();
    return w.bytes();
}

// Without an object the result is the default state: complete, no items, no token.
TriageState TriageStore::decodeState(const std::optional<QJsonObject>& object)
{
    TriageState state;
    if (!object)
        return state;
    const QJsonValue items = object->value(u"items");
    if (items.isArray()) {
        for (const QJsonValue& entry : items.toArray()) {
            // One damaged entry costs only itself, not the whole scan.
            try {
                if (auto item = TriageItem::fromJson(entry))
                    state.items.append(std::move(*item));
            } catch (...) {
            }
        }
    }
    const QJsonValue complete = object->value(u"complete");
    // A missing or non-boolean flag counts as complete.
    state.complete = complete.isBool() ? complete.toBool() : true;
    const QJsonValue token = object->value(u"nextPageToken");
    if (token.isString())
        state.nextPageToken = token.toString();
    // Only version 2 files are corrected: 2000 items marked complete become incomplete, 1999 stay
    // complete, and a version 3 file keeps its flag whatever its size.
    if (object->value(u"version") == QJsonValue(2) && state.complete && state.items.size() >= kOldScanLimit)
        state.complete = false;
    return state;
}

TriageNotification TriageStore::decodeNotification(const std::optional<QJsonObject>& object)
{
    TriageNotification notification;
    if (!object)
        return notification;
    // Only a JSON true switches the badge on; 1 or the text "true" leaves it off.
    notification.ready = object->value(u"ready") == QJsonValue(true);
    const QJsonValue signature = object->value(u"viewedSignature");
    if (signature.isString())
        notification.viewedSignature = signature.toString();
    return notification;
}


QCoro::Task<> TriageStore::saveState(QString account, TriageState state)
{
    const QString base = m_base;
    Workers* workers = &m_workers;
    const QString fileName = fileNameFor(account);
    // The step captures copies and no `this`, as it may run long after this call. It passes them
    // by value into writeRecord's own frame, so that coroutine does not depend on the lambda's
    // lifetime.
    auto step = [base, workers, fileName, state] {
        return writeRecord<TriageState>(base, workers, fileName, state, &TriageStore::encodeState);
    };
    // The first save for an account creates its chain here, already settled, so its step has
    // nothing to wait for.
    SharedResult<> write = m_accountChains[account].enqueue(std::move(step));
    co_await write.settled();
}

QCoro::Task<TriageState> TriageStore::loadState(QString account)
{
    const QString base = m_base;
    Workers* workers = &m_workers;
    // Looked up without inserting, so loading an account that was never saved adds no chain.
    const auto chain = m_accountChains.constFind(account);
    if (chain != m_accountChains.constEnd()) {
        // Copied out before the wait, because a save for another account may rehash the table
        // meanwhile and invalidate the iterator.
        const SharedResult<> last = chain->last();
        co_await last.settled();
    }
    const std::optional<QJsonObject> object = co_await readRecord(base, workers, fileNameFor(account));
    co_return decodeState(object);
}

QCoro::Task<> TriageStore::saveNotification(TriageNotification notification)
{
    const QString base = m_base;
    Workers* workers = &m_workers;
    auto step = [base, workers, notification] {
        return writeRecord<TriageNotification>(base, workers, kBadgeFile, notification,
                                               &TriageStore::encodeNotification);
    };
    SharedResult<> write = m_badgeChain.enqueue(std::move(step));
    co_await write.settled();
}

QCoro::Task<TriageNotification> TriageStore::loadNotification()
{
    const QString base = m_base;
    Workers* workers = &m_workers;
    const SharedResult<> last = m_badgeChain.last();
    co_await last.settled();
    const std::optional<QJsonObject> object = co_await readRecord(base, workers, kBadgeFile);
    co_return decodeNotification(object);
}

QCoro::Task<> TriageStore::remove(QString account)
{
    const QString base = m_base;
    Workers* workers = &m_workers;
    const auto chain = m_accountChains.constFind(account);
    if (chain != m_accountChains.constEnd()) {
        const SharedResult<> last = chain->last();
        // Waiting first keeps a write queued earlier from putting the file back after it is
        // deleted.
        co_await last.settled();
    }
    co_await removeRecord(base, workers, fileNameFor(account));
}
