/*
 * Keeps reminders as one JSON text in secure storage, where every change reads the whole list,
 * edits it and writes it back. Saves and removals run as steps on one write chain, so no step
 * works on a list that another is about to replace. Loading waits for the last queued step and
 * then reads without changing an unreadable list. A changing step first copies such a list to a
 * separate key and goes on with an empty one.
 */
#include "reminder_store.h"

#include "platform/debug_log.h"
#include "platform/json_writer.h"
#include "platform/secure_store.h"
#include "platform/shared_result.h"
#include "storage/app_data_directory.h"
#include "storage/write_chain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

const QString kKey = QStringLiteral("mirl_mail_reminders_v1");
const QString kLegacyKey = QStringLiteral("vesk_mail_reminders_v1");
// Where a stored list that could not be read is kept before it is replaced.
const QString kDamagedKey = QStringLiteral("mirl_mail_reminders_v1.corrupt");

// The list, or none when the text cannot be read as a whole.
std::optional<QList<ReminderRecord>> tryDecode(const QString& text)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    // All or nothing: one entry that is not an object, or that fromJson rejects, makes the whole
    // text unreadable. With 5 entries and a bad third one the result is none, not 4 records, so
    // the caller knows to keep the original text.
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    QList<ReminderRecord> out;
    try {
        for (const QJsonValue& item : doc.array()) {
            if (!item.isObject())
                return std::nullopt;
            out.append(ReminderRecord::fromJson(item.toObject()));
        }
    } catch (...) {
        return std::nullopt;
    }
    return out;
}

// For reading only: an unreadable list looks the same as an empty one here. A change must use
// tryDecode, or it would write over the damaged text without keeping it.
QList<ReminderRecord> decode(const QString& text) { return tryDecode(text).value_or(QList<ReminderRecord>{}); }

QString encode(const QList<ReminderRecord>& records)
{
    JsonWriter w;
    w.beginArray();
    for (const ReminderRecord& r : records)
        r.writeJson(w);
    w.endArray();
    return QString::fromUtf8(w.bytes());
}

}  // namespace

// Held by shared pointer from the store and from each queued step, so a step can finish after the
// store is gone. The secure store is only referenced and has to outlive those steps.
struct ReminderStore::Data
{
    explicit Data(SecureStore& secure) : secure(secure) {}
    SecureStore& secure;
    WriteChain chain;
};

namespace {

using Data = ReminderStore::Data;

QCoro::Task<QList<ReminderRecord>> loadCurrent(std::shared_ptr<Data> d)
{
    const std::optional<QString> text = co_await readMigrating(d->secure, kKey, kLegacyKey);
    if (!text || text->isEmpty())
        co_return QList<ReminderRecord>{};
    co_return decode(*text);
}

// The current list before a change is written over it; a list that cannot be
// read is first kept under its own key, so one damaged record does not take
// every other reminder with it.
QCoro::Task<QList<ReminderRecord>> loadForChange(std::shared_ptr<Data> d)
{
    const std::optional<QString> text = co_await readMigrating(d->secure, kKey, kLegacyKey);
    if (!text || text->isEmpty())
        co_return QList<ReminderRecord>{};
    std::optional<QList<ReminderRecord>> records = tryDecode(*text);
    if (records)
        co_return *records;
    qCDebug(mirlDebug, "Reminders could not be read; the stored list is kept aside.");
    // Awaited before the empty list is returned: if this write throws, the step ends here and the
    // text under kKey is not overwritten.
    co_await d->secure.write(kDamagedKey, *text);
    co_return QList<ReminderRecord>{};
}

QCoro::Task<> write(std::shared_ptr<Data> d, QList<ReminderRecord> records)
{
    // Stable, so reminders due at the same moment keep their order; a record just saved was
    // appended and comes after its equals.
    std::stable_sort(records.begin(), records.end(),
                     [](const ReminderRecord& a, const ReminderRecord& b) { return a.dueAt < b.dueAt; });
    co_await d->secure.write(kKey, encode(records));
}

QCoro::Task<> saveStep(std::shared_ptr<Data> d, ReminderRecord record)
{
    QList<ReminderRecord> records = co_await loadForChange(d);
    records.removeIf([&](const ReminderRecord& r) {
        // Both conditions are needed for one reminder per thread. Saving id "b" for a thread that
        // already has reminder "a" removes "a", and saving "b" again for another thread removes
        // its old entry.
        return r.id == record.id || (r.accountId == record.accountId && r.threadId == record.threadId);
    });
    records.append(record);
    co_await write(d, records);
}

QCoro::Task<> removeStep(std::shared_ptr<Data> d, QString id)
{
    QList<ReminderRecord> records = co_await loadForChange(d);
    records.removeIf([&](const ReminderRecord& r) { return r.id == id; });
    co_await write(d, records);
}

}  // namespace

ReminderStore::ReminderStore(SecureStore& secureStore) : d(std::make_shared<Data>(secureStore)) {}

ReminderStore::~ReminderStore() = default;

QCoro::Task<QList<ReminderRecord>> ReminderStore::load()
{
    auto data = d;
    // Taken before waiting, so steps queued after this call are not waited for. A failed step
    // rethrows here and the list is not read.
    const SharedResult<> last = data->chain.last();
    co_await last;
    co_return co_await loadCurrent(data);
}

QCoro::Task<> ReminderStore::save(ReminderRecord record)
{
    auto data = d;
    // The lambda owns copies, and saveStep takes its arguments by value, so the step depends
    // neither on this call's frame nor on the store object.
    SharedResult<> step = data->chain.enqueue([data, record] { return saveStep(data, record); });
    co_await step;
}

QCoro::Task<> ReminderStore::remove(QString id)
{
    auto data = d;
    SharedResult<> step = data->chain.enqueue([data, id] { return removeStep(data, id); });
    co_await step;
}
