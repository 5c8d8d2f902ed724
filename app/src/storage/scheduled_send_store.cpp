#include "scheduled_send_store.h"

#include "platform/async.h"
#include "platform/file_ops.h"
#include "platform/json_writer.h"
#include "platform/secure_store.h"
#include "platform/shared_result.h"
#include "storage/app_data_directory.h"
#include "storage/crash_safe_file.h"
#include "storage/json_salvage.h"
#include "storage/write_chain.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <exception>
#include <utility>

namespace {

const QString kFile = QStringLiteral("scheduled_sends_v2.json");
const QString kLegacyKey = QStringLiteral("vesk_mail_scheduled_sends_v1");

const QString kDamagedNotice = QStringLiteral("Some messages scheduled to send later could not be read.");
const QString kSetAsideNotice =
    QStringLiteral("Some messages scheduled to send later could not be read and were set aside.");

// The records of a JSON list, none when the text is no list. One record that
// cannot be read costs only itself; `dropped` counts them.
std::optional<QList<ScheduledSendRecord>> decode(const QByteArray& text, int& dropped)
{
    if (!text.isValidUtf8())
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    QList<ScheduledSendRecord> out;
    for (const QJsonValue& item : doc.array()) {
        try {
            if (!item.isObject())
                throw FormatException(QStringLiteral("a send-later entry is not an object"));
            out.append(ScheduledSendRecord::fromJson(item.toObject()));
        } catch (...) {
            ++dropped;
        }
    }
    return out;
}

// The whole entries before the cut of a list that was cut off.
QList<ScheduledSendRecord> salvage(const QString& path)
{
    QList<ScheduledSendRecord> out;
    if (QFileInfo(path).isSymLink())
        return out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return out;
    const QByteArray text = file.readAll();
    for (const QJsonValue& item : salvageListElements(text, findTopLevelList(text))) {
        try {
            if (item.isObject())
                out.append(ScheduledSendRecord::fromJson(item.toObject()));
        } catch (...) {
        }
    }
    return out;
}

QByteArray encode(const QList<ScheduledSendRecord>& records)
{
    JsonWriter w;
    w.beginArray();
    for (const ScheduledSendRecord& r : records)
        r.writeJson(w);
    w.endArray();
    return w.bytes();
}

}  // namespace

struct ScheduledSendStore::Data
{
    Data(QString base, SecureStore& secure, FileOps& ops) : base(std::move(base)), secure(secure), ops(ops) {}

    QString base;
    SecureStore& secure;
    FileOps& ops;
    SharedResult<QString> folder;
    WriteChain chain;
    // A damaged list is told once, until a write has set it aside.
    bool damageTold = false;
    bool problem = false;  // the damage is still to be told
    bool setAside = false;  // a write has moved the damaged files out of the way

    QCoro::Task<QString> file()
    {
        if (!folder.isValid())
            folder = SharedResult<QString>::start(appDataDirectory(base));
        const SharedResult<QString> resolved = folder;
        const QString dir = co_await resolved;
        co_return dir + u'/' + kFile;
    }
};

namespace {

using Data = ScheduledSendStore::Data;

struct Current
{
    QList<ScheduledSendRecord> records;
    QString source;       // the file the records came from, if any
    QStringList damaged;  // files whose content could not be read or decoded
};

// The file, else its backup: the first that holds a readable list, as for
// the other crash-safe files. Only when neither does is the list of an
// earlier version read.
QCoro::Task<Current> loadCurrent(std::shared_ptr<Data> d)
{
    Current current;
    const QString path = co_await d->file();
    QList<ScheduledSendRecord> records;
    int dropped = 0;
    QStringList empty;
    current.source = CrashSafeFile::readFirstAccepted(
        path,
        [&records, &dropped](const QByteArray& bytes) {
            int lost = 0;
            std::optional<QList<ScheduledSendRecord>> decoded = decode(bytes, lost);
            // A list of nothing but bad entries gives way to the backup.
            if (!decoded || (decoded->isEmpty() && lost > 0))
                return false;
            records = std::move(*decoded);
            dropped = lost;
            return true;
        },
        &current.damaged, &empty);
    // An empty list file lost what it held: set aside and told like a damaged one.
    current.damaged += empty;
    if (!current.source.isEmpty() && dropped > 0)
        current.damaged.append(current.source);
    if (!current.damaged.isEmpty() && !d->damageTold) {
        d->damageTold = true;
        d->problem = true;
        d->setAside = false;
    }
    if (!current.source.isEmpty()) {
        current.records = std::move(records);
        co_return current;
    }
    // Neither file holds a whole list: keep what a cut-off one still holds.
    for (const QString& damaged : std::as_const(current.damaged)) {
        current.records = salvage(damaged);
        if (!current.records.isEmpty())
            co_return current;
    }
    const std::optional<QString> legacy = co_await d->secure.read(kLegacyKey);
    int legacyDropped = 0;
    if (legacy && !legacy->isEmpty())
        current.records = decode(legacy->toUtf8(), legacyDropped).value_or(QList<ScheduledSendRecord>{});
    co_return current;
}

void rename(Data& d, const QString& from, const QString& to)
{
    const int code = d.ops.rename(from, to);
    if (code != FileOps::Ok)
        throw FileStoreException(QStringLiteral("Could not move %1 to %2 (error %3).").arg(from, to).arg(code), code);
}

// Gone already counts as deleted.
QCoro::Task<> removeLegacyKey(std::shared_ptr<Data> d)
{
    std::exception_ptr failure;
    try {
        co_await d->secure.remove(kLegacyKey);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    const std::optional<QString> still = co_await d->secure.read(kLegacyKey);
    if (still)
        std::rethrow_exception(failure);
}

QCoro::Task<> write(std::shared_ptr<Data> d, QList<ScheduledSendRecord> records, Current read)
{
    const QString path = co_await d->file();
    const QString tmp = CrashSafeFile::tmpPath(path);
    const QString bak = CrashSafeFile::bakPath(path);
    // The list we could not read stays beside the new one.
    bool moved = true;
    for (const QString& damaged : std::as_const(read.damaged))
        moved = setAsideDamagedFile(damaged, u"send-later") && moved;
    if (!read.damaged.isEmpty()) {
        d->damageTold = false;
        d->setAside = moved;
    }
    // Read from the backup past an empty live file: without that file the
    // backup stays until the new list is in place.
    if (read.source == bak && QFileInfo::exists(path) && QFileInfo(path).size() == 0)
        CrashSafeFile::removeIfExists(path);
    CrashSafeFile::writeTemporary(path, encode(records));
    // A missing live file leaves the backup as the only copy: keep it until the new file is in place.
    if (QFileInfo::exists(path)) {
        CrashSafeFile::removeIfExists(bak);
        rename(*d, path, bak);
    }
    std::exception_ptr failure;
    try {
        rename(*d, tmp, path);
        CrashSafeFile::keepAsPrevious(path);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        try {
            co_await removeLegacyKey(d);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        QFile::remove(tmp);
        if (!QFileInfo::exists(path) && QFileInfo::exists(bak))
            d->ops.rename(bak, path);
        std::rethrow_exception(failure);
    }
}

QCoro::Task<> saveStep(std::shared_ptr<Data> d, ScheduledSendRecord record)
{
    Current current = co_await loadCurrent(d);
    current.records.removeIf([&](const ScheduledSendRecord& r) { return r.id == record.id; });
    current.records.append(record);
    std::stable_sort(current.records.begin(), current.records.end(),
                     [](const ScheduledSendRecord& a, const ScheduledSendRecord& b) { return a.dueAt < b.dueAt; });
    co_await write(d, current.records, current);
}

QCoro::Task<> removeStep(std::shared_ptr<Data> d, QString id)
{
    Current current = co_await loadCurrent(d);
    current.records.removeIf([&](const ScheduledSendRecord& r) { return r.id == id; });
    co_await write(d, current.records, current);
}

}  // namespace

ScheduledSendStore::ScheduledSendStore(QString applicationSupport, SecureStore& secureStore, FileOps& fileOps)
    : d(std::make_shared<Data>(std::move(applicationSupport), secureStore, fileOps))
{
}

ScheduledSendStore::~ScheduledSendStore() = default;

QCoro::Task<QList<ScheduledSendRecord>> ScheduledSendStore::load()
{
    auto data = d;
    const SharedResult<> last = data->chain.last();
    co_await last;
    const Current current = co_await loadCurrent(data);
    co_return current.records;
}

std::optional<QString> ScheduledSendStore::takeLoadProblem()
{
    if (!std::exchange(d->problem, false))
        return std::nullopt;
    return d->setAside ? kSetAsideNotice : kDamagedNotice;
}

QCoro::Task<> ScheduledSendStore::save(ScheduledSendRecord record)
{
    auto data = d;
    SharedResult<> step = data->chain.enqueue([data, record] { return saveStep(data, record); });
    co_await step;
}

QCoro::Task<> ScheduledSendStore::remove(QString id)
{
    auto data = d;
    SharedResult<> step = data->chain.enqueue([data, id] { return removeStep(data, id); });
    co_await step;
}
