/*
 * Stores mailbox caches, queued mail operations, blocked senders and contacts as JSON files in the
 * application's data directory. Each file has its own write chain: saves and removals enqueue a
 * step on it, and loads await its idle state before reading. Cache saves first stage their
 * accounts, reusing the encoded bytes of unchanged threads, then merge them into an in-memory
 * mirror of the file and write the whole file from that mirror. The cache and contacts files are
 * written to a temporary by a worker and then committed. Loads answer unreadable content with an
 * empty result instead of an exception.
 */
#include "mail_local_store.h"

#include "platform/app_exception.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/file_ops.h"
#include "platform/json_writer.h"
#include "platform/shared_result.h"
#include "platform/workers.h"
#include "services/app_data_directory.h"
#include "services/crash_safe_file.h"
#include "services/write_chain.h"

#include <QDebug>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <atomic>

namespace {

const QString kCacheFile = QStringLiteral("mailbox_cache_v1.json");
const QString kOutboxFile = QStringLiteral("mail_outbox_v1.json");
const QString kBlockedFile = QStringLiteral("blocked_senders_v1.json");
const QString kContactsFile = QStringLiteral("contacts_v2.json");

// Up to this many changed threads per save are encoded on the UI thread.
constexpr int kInlineEncodes = 8;
// Checked after each account is staged; going past it empties the whole thread cache instead of
// evicting single entries.
constexpr qsizetype kThreadBytesLimit = 6000;

// The NUL between the parts keeps keys unambiguous and lets removeCachedAccount match by prefix:
// "a1" plus NUL is not a prefix of a key belonging to account "a10".
QString joinKey(const QString& accountId, const QString& second)
{
    return accountId + QChar(u'\0') + second;
}

// Sorting makes the key independent of the set's order, so the same labels added in another order
// do not force a thread to be encoded again.
QString labelsKeyOf(const OrderedStringSet& ids)
{
    if (ids.isEmpty())
        return {};
    if (ids.size() == 1)
        return ids.toList().first();
    QStringList sorted = ids.toList();
    std::sort(sorted.begin(), sorted.end());
    return sorted.join(QChar(u'\x01'));
}

// Packs the local date into one number: year 2024, month 3, day 7 gives 20240000 + 300 + 7 =
// 20240307. Thread encoding takes the current time as an input, so cached bytes are reused only
// within the same local day.
int dayKeyOf(const Timestamp& now)
{
    const QDate d = now.toLocal().date();
    return d.year() * 10000 + d.month() * 100 + d.day();
}

// One entry of the cache's lists as encoded JSON: either a whole entry read
// back from the file, or an account's prefix and its threads' bytes, written
// with commas and the closing "]}" between and after them. Entries are never
// changed once made; the mirror compares them by identity.
struct EncodedEntry
{
    // For a whole entry this holds the complete JSON and threads stays empty; otherwise it ends
    // with the opening bracket of the threads array.
    QByteArray prefix;
    QList<QByteArray> threads;
    bool whole = false;

    // Two threads A and B come out as prefix, A, comma, B, "]}". An account without threads still
    // gets the closing "]}", which completes the empty array its prefix opened.
    void writeTo(QFile& file) const
    {
        auto put = [&file](const QByteArray& bytes) {
            if (file.write(bytes) != bytes.size())
                throw FileStoreException(QStringLiteral("Could not write %1: %2").arg(file.fileName(), file.errorString()));
        };
        put(prefix);
        if (whole)
            return;
        for (qsizetype i = 0; i < threads.size(); ++i) {
            if (i > 0)
                put(QByteArrayLiteral(","));
            put(threads[i]);
        }
        put(QByteArrayLiteral("]}"));
    }
};
using EncodedEntryPtr = std::shared_ptr<const EncodedEntry>;

struct MirrorAccount
{
    // After saveAccounts this is the same pointer as the snapshot for the same account and folder;
    // writeEncodedCache relies on that.
    EncodedEntryPtr bytes;
    QString folderId;
    QString id;
};

// The cache file's entries as they were last written.
struct Mirror
{
    QList<MirrorAccount> accounts;
    // Holds each key of snapshots once, in the order of first insertion, because a QHash has no
    // stable order of its own. Both must change together.
    QStringList snapshotOrder;
    QHash<QString, EncodedEntryPtr> snapshots;

    // Replacing an existing key keeps its old place in snapshotOrder; only a new key is appended.
    void putSnapshot(const QString& key, EncodedEntryPtr bytes)
    {
        if (!snapshots.contains(key))
            snapshotOrder.append(key);
        snapshots.insert(key, std::move(bytes));
    }
};

// The encoded form of one thread with the state it was encoded from.
struct CachedThreadBytes
{
    // A weak reference does not keep a discarded thread alive, and unlike a raw pointer it cannot
    // match a new thread that happens to get the same address.
    std::weak_ptr<MailThread> thread;
    bool unread = false;
    bool archived = false;
    bool partial = false;
    qsizetype messageCount = 0;
    std::weak_ptr<MailMessage> lastMessage;
    QString labelsKey;
    int dayKey = 0;
    QByteArray bytes;

    // Compares the thread's identity and a few cheap marks instead of its content. An in-place
    // change reaches the file only if it alters one of these marks, so code that changes threads,
    // or adds a field to them, has to be weighed against this list.
    bool matches(const MailThreadPtr& t, const QString& labels, int day) const
    {
        if (thread.lock() != t || t->unread != unread || t->archived != archived || t->partial != partial ||
            t->messages.size() != messageCount || labels != labelsKey || day != dayKey)
            return false;
        // The size comparison above does not notice a last message replaced by another object, so
        // its identity is compared too. An empty thread has no last message to compare.
        return t->messages.isEmpty() || lastMessage.lock() == t->messages.last();
    }
};

struct PendingThreadEncode
{
    QString key;
    CachedThreadBytes state;  // without bytes yet
    MailThreadPtr snapshot;   // a private copy the worker may read
};

// The result of staging one account, carried from the caller into the write chain. It owns its
// bytes and thread copies, so the queued step does not go back to the live account.
struct StagedAccount
{
    QString id;
    QString folderId;
    QByteArray prefix;
    QList<QByteArray> threads;  // empty where still pending
    // Runs parallel to pending: missing[k] is the index in threads where the bytes of pending[k]
    // belong.
    QList<int> missing;
    QList<PendingThreadEncode> pending;
    Timestamp now;
};

// Leaves bytes empty for the caller to fill. The marks are taken at staging, so if the thread
// changes while a worker encodes its copy, the entry stored afterwards no longer matches and the
// next save encodes the thread again.
CachedThreadBytes stateOf(const MailThreadPtr& thread, const QString& labels, int day)
{
    CachedThreadBytes s;
    s.thread = thread;
    s.unread = thread->unread;
    s.archived = thread->archived;
    s.partial = thread->partial;
    s.messageCount = thread->messages.size();
    if (!thread->messages.isEmpty())
        s.lastMessage = thread->messages.last();
    s.labelsKey = labels;
    s.dayKey = day;
    return s;
}

QByteArray encodeThread(const MailThread& thread, const Timestamp& now)
{
    JsonWriter w;
    thread.writeJson(w, now);
    return w.bytes();
}

// A copy that the UI thread never changes: the thread and its messages.
MailThreadPtr snapshotOf(const MailThread& thread)
{
    MailThreadPtr copy = thread.copy();
    // Each message pointer is replaced by a new message, since the worker reads the messages as
    // well as the thread.
    for (MailMessagePtr& m : copy->messages)
        m = std::make_shared<MailMessage>(*m);
    return copy;
}

// Encodes everything about the account except its threads and leaves the JSON open, so the cached
// bytes of each thread can follow without being parsed or encoded again.
QByteArray accountPrefix(const MailAccount& a)
{
    JsonWriter w;
    w.beginObject()
        .field(u"id", a.id)
        .field(u"name", a.name)
        .field(u"email", a.email)
        .field(u"initials", a.initials)
        .field(u"accent", qint64(a.accent));
    w.key(u"subtitle");
    a.subtitle ? w.value(*a.subtitle) : w.null();
    w.key(u"pictureUrl");
    a.pictureUrl ? w.value(*a.pictureUrl) : w.null();
    w.key(u"folders").beginArray();
    for (const MailFolder& f : a.folders)
        f.writeJson(w);
    w.endArray();
    w.field(u"selectedFolderId", a.selectedFolderId);
    w.key(u"nextPageToken");
    a.nextPageToken ? w.value(*a.nextPageToken) : w.null();
    w.endObject();
    QByteArray bytes = w.bytes();
    // Removes the closing brace and opens the array: {"id":"a"} becomes {"id":"a","threads":[.
    // This needs the writer's output to end exactly with the brace, and at least one field before
    // it for the comma to be valid.
    bytes.chop(1);
    bytes.append(",\"threads\":[");
    return bytes;
}

QByteArray encodeRapid(const rapidjson::Value& value)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return QByteArray(buffer.GetString(), qsizetype(buffer.GetSize()));
}

// Serves as the acceptance test for candidate files. Each call parses into the same document, so
// after an accepted candidate the caller finds its content in doc. Strings are copied into the
// document, so it stays usable once the bytes are gone. Invalid UTF-8 and a root that is not an
// object are both refused.
bool parseObject(rapidjson::Document& doc, const QByteArray& bytes)
{
    doc.Parse<rapidjson::kParseValidateEncodingFlag>(bytes.constData(), size_t(bytes.size()));
    return !doc.HasParseError() && doc.IsObject();
}

// Returns the fallback both when the member is absent and when it is not a string. Passing the
// length keeps text after an embedded NUL.
QString rapidString(const rapidjson::Value& object, const char* key, const QString& fallback)
{
    const auto it = object.FindMember(key);
    if (it == object.MemberEnd() || !it->value.IsString())
        return fallback;
    return QString::fromUtf8(it->value.GetString(), qsizetype(it->value.GetStringLength()));
}

// What the mirror-loading worker hands back.
struct LoadedMirror
{
    struct Entry
    {
        QByteArray bytes;
        QString folderId;
        QString id;
    };
    QList<Entry> accounts;
    QList<Entry> snapshots;
    QStringList damaged;
};

// Reads the cache without converting entries to accounts: each is re-encoded as it stands, so
// members this code does not know are carried through to the next write. The result is plain data,
// because it is built in a worker and turned into a Mirror afterwards.
LoadedMirror readMirror(const QString& path)
{
    LoadedMirror out;
    rapidjson::Document doc;
    const QString source = CrashSafeFile::readFirstAccepted(
        path, [&doc](const QByteArray& bytes) { return parseObject(doc, bytes); }, &out.damaged);
    if (source.isEmpty())
        return out;
    const auto entries = [&doc](const char* key) -> const rapidjson::Value* {
        const auto it = doc.FindMember(key);
        return it != doc.MemberEnd() && it->value.IsArray() ? &it->value : nullptr;
    };
    const rapidjson::Value* accounts = entries("accounts");
    // A file without the folderSnapshots member uses its accounts as snapshots. If the member
    // exists but is not an array, there are no snapshots at all. findSnapshot makes the same
    // choice when loading.
    const rapidjson::Value* snapshots = doc.HasMember("folderSnapshots") ? entries("folderSnapshots") : accounts;
    const auto take = [](const rapidjson::Value* list, QList<LoadedMirror::Entry>& into) {
        if (!list)
            return;
        for (const rapidjson::Value& item : list->GetArray()) {
            LoadedMirror::Entry e;
            e.bytes = encodeRapid(item);
            if (item.IsObject()) {
                e.folderId = rapidString(item, "selectedFolderId", QStringLiteral("INBOX"));
                e.id = rapidString(item, "id", QString());
            } else {
                // An entry that is not an object is kept as well, under an empty id.
                e.folderId = QStringLiteral("INBOX");
            }
            into.append(std::move(e));
        }
    };
    take(accounts, out.accounts);
    take(snapshots, out.snapshots);
    return out;
}

// The file of the cache, filled piecewise.
void writeCacheTemporary(const QString& path, const QByteArray& savedAt, const QList<EncodedEntryPtr>& accounts,
                         const QList<EncodedEntryPtr>& uncovered, const QList<EncodedEntryPtr>& included)
{
    CrashSafeFile::writeTemporary(path, [&](QFile& file) {
        auto put = [&file](const QByteArray& bytes) {
            if (file.write(bytes) != bytes.size())
                throw FileStoreException(QStringLiteral("Could not write %1: %2").arg(file.fileName(), file.errorString()));
        };
        // The time goes in without escaping, which is fine for ISO 8601 text but would not be for
        // arbitrary strings.
        put("{\"version\":1,\"savedAt\":\"" + savedAt + "\",\"accounts\":[");
        for (qsizetype i = 0; i < accounts.size(); ++i) {
            if (i > 0)
                put(QByteArrayLiteral(","));
            accounts[i]->writeTo(file);
        }
        put(QByteArrayLiteral("],\"folderSnapshots\":["));
        // Shared by both lists, so the comma between the last uncovered and the first included
        // entry is written, and none appears when one of the lists is empty.
        bool first = true;
        // Included entries come last on purpose: findSnapshot searches from the end and so meets
        // them first.
        for (const auto& list : {uncovered, included}) {
            for (const EncodedEntryPtr& entry : list) {
                if (!first)
                    put(QByteArrayLiteral(","));
                first = false;
                entry->writeTo(file);
            }
        }
        put(QByteArrayLiteral("]}"));
    });
}

// A missing or null member counts as an empty list, while any other wrong type throws. One bad
// item fails the whole conversion, so callers do not mistake part of a list for all of it.
template<typename T>
QList<T> convertList(const QJsonObject& object, QStringView key, T (*convert)(const QJsonObject&))
{
    QList<T> out;
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return out;
    if (!value.isArray())
        throw FormatException(QStringLiteral("\"%1\" is not a list").arg(key));
    const QJsonArray items = value.toArray();
    out.reserve(items.size());
    for (const QJsonValue& item : items) {
        if (!item.isObject())
            throw FormatException(QStringLiteral("\"%1\" holds something that is not an object").arg(key));
        out.append(convert(item.toObject()));
    }
    return out;
}

// Follows the same rule as convertList: absent or null means empty, a wrong type throws and
// rejects the whole file.
QMap<QString, QSet<QString>> convertBlocked(const QJsonObject& object)
{
    QMap<QString, QSet<QString>> out;
    const QJsonValue accounts = object.value(u"accounts");
    if (accounts.isUndefined() || accounts.isNull())
        return out;
    if (!accounts.isObject())
        throw FormatException(QStringLiteral("\"accounts\" is not an object"));
    const QJsonObject map = accounts.toObject();
    for (auto it = map.begin(); it != map.end(); ++it) {
        QSet<QString> addresses;
        const QJsonValue list = it.value();
        if (!list.isUndefined() && !list.isNull()) {
            if (!list.isArray())
                throw FormatException(QStringLiteral("blocked senders of %1 are not a list").arg(it.key()));
            for (const QJsonValue& address : list.toArray()) {
                if (!address.isString())
                    throw FormatException(QStringLiteral("a blocked sender of %1 is not text").arg(it.key()));
                // Addresses come back in lower case however they were saved, so two that differ
                // only in case merge into one.
                addresses.insert(address.toString().toLower());
            }
        }
        // An account whose list is null still gets an entry, with an empty set.
        out.insert(it.key(), addresses);
    }
    return out;
}

// Returns nothing when the account has no entry or when the entry has the wrong shape, including a
// time that does not parse. A single contact that is not an object discards the entry as a whole
// rather than giving a shortened list.
std::optional<StoredContacts> convertContacts(const QJsonObject& file, const QString& accountId)
{
    const QJsonValue accounts = file.value(u"accounts");
    if (!accounts.isObject())
        return std::nullopt;
    const QJsonValue entry = accounts.toObject().value(accountId);
    if (!entry.isObject())
        return std::nullopt;
    const QJsonObject o = entry.toObject();
    const QJsonValue savedAt = o.value(u"savedAt");
    const QJsonValue contacts = o.value(u"contacts");
    if (!savedAt.isString() || !contacts.isArray())
        return std::nullopt;
    const auto time = Timestamp::parseIso8601(savedAt.toString());
    if (!time)
        return std::nullopt;
    StoredContacts out;
    out.savedAt = *time;
    for (const QJsonValue& c : contacts.toArray()) {
        if (!c.isObject())
            return std::nullopt;
        out.contacts.append(MailContact::fromJson(c.toObject()));
    }
    return out;
}

// Reads the contacts file, puts `entry` (encoded JSON, or none to remove) as
// the account's entry and writes the file's temporary copy. Returns false
// when there was nothing to change.
bool rewriteContacts(const QString& path, const QString& accountId, const std::optional<QByteArray>& entry)
{
    rapidjson::Document doc;
    QStringList damaged;
    const QString source = CrashSafeFile::readFirstAccepted(
        path, [&doc](const QByteArray& bytes) { return parseObject(doc, bytes); }, &damaged);
    rapidjson::Document out;
    out.SetObject();
    auto& alloc = out.GetAllocator();
    rapidjson::Value accounts(rapidjson::kObjectType);
    const QByteArray key = accountId.toUtf8();
    bool found = false;
    if (!source.isEmpty()) {
        const auto it = doc.FindMember("accounts");
        if (it != doc.MemberEnd() && it->value.IsObject()) {
            for (auto& member : it->value.GetObject()) {
                if (member.name.IsString() &&
                    QByteArrayView(member.name.GetString(), member.name.GetStringLength()) == key) {
                    // The old entry is left out of the copy; a replacement is appended at the end
                    // below. Other accounts are copied as raw JSON values, so their content is not
                    // interpreted here.
                    found = true;
                    continue;
                }
                accounts.AddMember(rapidjson::Value(member.name, alloc), rapidjson::Value(member.value, alloc), alloc);
            }
        }
    }
    // Removing an account that is not there ends here, before damaged files are set aside and
    // before a temporary is written. The caller must then not commit.
    if (!entry && !found)
        return false;
    if (entry) {
        // Parses into the output document's allocator, so the memory behind the new entry lives as
        // long as that document.
        rapidjson::Document parsed(&alloc);
        parsed.Parse(entry->constData(), size_t(entry->size()));
        accounts.AddMember(rapidjson::Value(key.constData(), rapidjson::SizeType(key.size()), alloc),
                           rapidjson::Value(parsed, alloc), alloc);
    }
    // The root is built afresh with just these two members; other top-level members of the old
    // file are not carried over.
    out.AddMember("version", 1, alloc);
    out.AddMember("accounts", accounts, alloc);
    // What could not be read is kept beside the new file, never overwritten.
    for (const QString& p : std::as_const(damaged))
        setAsideDamagedFile(p, u"contacts");
    // This leaves only the temporary in place. Returning true tells rewriteContactsStep to commit
    // it.
    CrashSafeFile::writeTemporary(path, encodeRapid(out));
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------

struct MailLocalStore::Data
{
    // Keeps references to the clock, the workers and the file operations. They must outlive this
    // object, which queued steps can keep alive beyond the store itself.
    Data(QString base, Clock& clock, FileOps& ops, Workers& workers)
        : base(std::move(base)), clock(clock), workers(workers), files(ops, clock)
    {
    }

    QString base;
    Clock& clock;
    Workers& workers;
    CrashSafeFile files;

    SharedResult<QString> folder;
    // With one chain per file, a slow cache write does not hold up the outbox, the blocked senders
    // or the contacts.
    WriteChain cacheChain;
    WriteChain outboxChain;
    WriteChain blockedChain;
    WriteChain contactsChain;

    // Empty until the first cache step loads it. From then on it is what the next cache write is
    // made from, and the file is not read again for merging.
    std::optional<Mirror> mirror;
    // Keyed by joinKey of account id and thread id, so the same thread id in two accounts does not
    // collide.
    QHash<QString, CachedThreadBytes> threadBytes;
    std::atomic<qint64> encodedInline{0};
    std::atomic<qint64> encodedInWorkers{0};

    // Files that existed but could not be read or converted, per file name;
    // they are set aside before the store writes that file next.
    QHash<QString, QStringList> toSetAside;
    // File names that have been read at least once by this store. writeStoreFile reads a file
    // first if its name is not here yet.
    QSet<QString> checked;

    // The first call starts resolving the directory and later calls await the same result. The
    // name is taken by value because a reference could dangle while the coroutine is suspended.
    QCoro::Task<QString> file(QString name)
    {
        if (!folder.isValid())
            folder = SharedResult<QString>::start(appDataDirectory(base));
        const SharedResult<QString> resolved = folder;
        const QString dir = co_await resolved;
        co_return dir + u'/' + name;
    }
};

namespace {

using Data = MailLocalStore::Data;

// Stops as soon as the limit is passed, so with a limit of 8 the result is at most 9. It tells
// which side of the limit a save is on, not the full number of misses.
int countCacheMisses(const Data& d, const QList<MailAccount>& accounts, int day)
{
    int misses = 0;
    for (const MailAccount& a : accounts) {
        for (const MailThreadPtr& t : a.threads) {
            const auto it = d.threadBytes.constFind(joinKey(a.id, t->id));
            if (it == d.threadBytes.cend() || !it->matches(t, labelsKeyOf(t->labelIds), day)) {
                if (++misses > kInlineEncodes)
                    return misses;
            }
        }
    }
    return misses;
}

// Runs without suspending, so the live threads cannot change on this thread halfway through. Each
// thread ends up as bytes from the cache, bytes encoded now, or an empty slot with a private copy
// to encode later.
StagedAccount stageAccount(Data& d, const MailAccount& account, bool encodeInline, const Timestamp& now, int day)
{
    StagedAccount staged;
    staged.id = account.id;
    staged.folderId = account.selectedFolderId;
    staged.prefix = accountPrefix(account);
    staged.now = now;
    // Sized up front so that slots keep the thread order, whichever way and whenever they are
    // filled.
    staged.threads.resize(account.threads.size());
    for (qsizetype i = 0; i < account.threads.size(); ++i) {
        const MailThreadPtr& t = account.threads[i];
        const QString key = joinKey(account.id, t->id);
        const QString labels = labelsKeyOf(t->labelIds);
        const auto it = d.threadBytes.constFind(key);
        if (it != d.threadBytes.cend() && it->matches(t, labels, day)) {
            staged.threads[i] = it->bytes;
            continue;
        }
        CachedThreadBytes state = stateOf(t, labels, day);
        if (encodeInline) {
            state.bytes = encodeThread(*t, now);
            ++d.encodedInline;
            staged.threads[i] = state.bytes;
            d.threadBytes.insert(key, std::move(state));
        } else {
            staged.missing.append(int(i));
            staged.pending.append(PendingThreadEncode{key, std::move(state), snapshotOf(*t)});
        }
    }
    // Clearing does not affect this save, because staged holds its own references to the byte
    // arrays. The cost is that later saves must encode those threads again.
    if (d.threadBytes.size() > kThreadBytesLimit)
        d.threadBytes.clear();
    return staged;
}

// The choice between inline and worker encoding is made once for the whole save: 8 misses spread
// over all accounts are encoded here, while 9 send the misses to workers. One time and day are
// used throughout, so a save around midnight does not mix two days.
QList<StagedAccount> stageAccounts(Data& d, const QList<MailAccount>& accounts)
{
    const Timestamp now = d.clock.now();
    const int day = dayKeyOf(now);
    const bool encodeInline = countCacheMisses(d, accounts, day) <= kInlineEncodes;
    QList<StagedAccount> staged;
    staged.reserve(accounts.size());
    for (const MailAccount& a : accounts)
        staged.append(stageAccount(d, a, encodeInline, now, day));
    return staged;
}

// Encodes the pending threads of one account in a worker.
QCoro::Task<QList<QByteArray>> encodePending(std::shared_ptr<Data> d, QList<MailThreadPtr> threads, Timestamp now)
{
    // An account without misses costs no worker job.
    if (threads.isEmpty())
        co_return QList<QByteArray>{};
    // The job captures its own list and time and touches nothing in Data; the thread cache and the
    // mirror are updated after the await, outside the worker.
    auto job = [threads, now] {
        QList<QByteArray> out;
        out.reserve(threads.size());
        for (const MailThreadPtr& t : threads)
            out.append(encodeThread(*t, now));
        return out;
    };
    QList<QByteArray> encoded = co_await d->workers.run(std::move(job));
    d->encodedInWorkers += encoded.size();
    co_return encoded;
}

// A plain function, not a coroutine: it collects the copies before calling encodePending, so the
// reference to staged need not survive the first suspension. QCoro tasks start at once, so the
// encoding is already under way when this returns.
QCoro::Task<QList<QByteArray>> startEncoding(std::shared_ptr<Data> d, const StagedAccount& staged)
{
    QList<MailThreadPtr> threads;
    threads.reserve(staged.pending.size());
    for (const PendingThreadEncode& p : staged.pending)
        threads.append(p.snapshot);
    return encodePending(std::move(d), std::move(threads), staged.now);
}

// Needs encoded to match staged.pending in length and order. With threads 1 and 3 pending, missing
// is [1, 3], so encoded[0] fills slot 1 and encoded[1] fills slot 3. The new bytes also enter the
// thread cache. Staged is moved from and must not be materialized twice.
EncodedEntryPtr materialize(Data& d, StagedAccount& staged, const QList<QByteArray>& encoded)
{
    for (qsizetype i = 0; i < staged.pending.size(); ++i) {
        PendingThreadEncode& p = staged.pending[i];
        staged.threads[staged.missing[i]] = encoded[i];
        p.state.bytes = encoded[i];
        d.threadBytes.insert(p.key, std::move(p.state));
    }
    auto entry = std::make_shared<EncodedEntry>();
    entry->prefix = std::move(staged.prefix);
    entry->threads = std::move(staged.threads);
    return entry;
}

// Loads the mirror once. It is called from steps on the cache chain, which must not overlap, or
// two loads could replace each other's changes. If loading throws, the mirror stays unset and the
// next step tries again.
QCoro::Task<> ensureMirror(std::shared_ptr<Data> d)
{
    if (d->mirror)
        co_return;
    const QString path = co_await d->file(kCacheFile);
    auto job = [path] { return readMirror(path); };
    LoadedMirror loaded = co_await d->workers.run(std::move(job));
    // Must come before any cache write, which would otherwise replace the damaged content.
    for (const QString& p : std::as_const(loaded.damaged))
        setAsideDamagedFile(p, u"mailbox cache");
    Mirror mirror;
    for (LoadedMirror::Entry& e : loaded.accounts) {
        auto bytes = std::make_shared<EncodedEntry>();
        bytes->prefix = std::move(e.bytes);
        bytes->whole = true;
        mirror.accounts.append(MirrorAccount{std::move(bytes), e.folderId, e.id});
    }
    for (LoadedMirror::Entry& e : loaded.snapshots) {
        auto bytes = std::make_shared<EncodedEntry>();
        bytes->prefix = std::move(e.bytes);
        bytes->whole = true;
        // When the file holds several entries for one account and folder, the last one wins, as it
        // does in findSnapshot.
        mirror.putSnapshot(joinKey(e.id, e.folderId), std::move(bytes));
    }
    d->mirror = std::move(mirror);
}

// An account entry that is also the current snapshot of its folder is written in both arrays, and
// last among the snapshots. If saveAccountSnapshot has replaced the snapshot since, the pointers
// differ: the list keeps its older entry and the newer snapshot is written as uncovered. Entries
// read from the file are separate objects in the two lists, so they count as uncovered too.
QCoro::Task<> writeEncodedCache(std::shared_ptr<Data> d)
{
    // This reference is used only up to the first co_await. After that the local lists hold their
    // own shared pointers to the immutable entries.
    const Mirror& mirror = *d->mirror;
    QList<EncodedEntryPtr> accounts;
    QList<EncodedEntryPtr> uncovered;
    QList<EncodedEntryPtr> included;
    QSet<QString> covered;
    for (const MirrorAccount& a : mirror.accounts) {
        accounts.append(a.bytes);
        const QString key = joinKey(a.id, a.folderId);
        if (mirror.snapshots.value(key) == a.bytes) {
            included.append(a.bytes);
            covered.insert(key);
        }
    }
    for (const QString& key : mirror.snapshotOrder) {
        if (!covered.contains(key))
            uncovered.append(mirror.snapshots.value(key));
    }
    const QByteArray savedAt = d->clock.nowUtc().toIso8601().toUtf8();
    const QString path = co_await d->file(kCacheFile);
    auto job = [path, savedAt, accounts, uncovered, included] {
        writeCacheTemporary(path, savedAt, accounts, uncovered, included);
    };
    co_await d->workers.run(std::move(job));
    // Reached only if the worker wrote the temporary completely; a failed write throws at the
    // await above and the commit does not run.
    co_await d->files.commit(path);
}

QCoro::Task<> mergeStagedSnapshot(std::shared_ptr<Data> d, StagedAccount staged)
{
    // Started before the mirror loads, so that on the first save encoding and file reading
    // overlap.
    QCoro::Task<QList<QByteArray>> encoding = startEncoding(d, staged);
    co_await ensureMirror(d);
    const QList<QByteArray> encoded = co_await std::move(encoding);
    EncodedEntryPtr bytes = materialize(*d, staged, encoded);
    // The account list stays as it is; only this folder's snapshot changes. The mirror is changed
    // before the write, so if the write fails, the next successful cache write still carries the
    // change.
    d->mirror->putSnapshot(joinKey(staged.id, staged.folderId), std::move(bytes));
    co_await writeEncodedCache(d);
}

QCoro::Task<> mergeStagedAccounts(std::shared_ptr<Data> d, QList<StagedAccount> staged)
{
    // One worker per account with misses, all running while the mirror loads.
    std::vector<QCoro::Task<QList<QByteArray>>> encodings;
    encodings.reserve(size_t(staged.size()));
    for (const StagedAccount& s : staged)
        encodings.push_back(startEncoding(d, s));
    co_await ensureMirror(d);
    QList<MirrorAccount> accounts;
    for (qsizetype i = 0; i < staged.size(); ++i) {
        const QList<QByteArray> encoded = co_await std::move(encodings[size_t(i)]);
        StagedAccount& s = staged[i];
        EncodedEntryPtr bytes = materialize(*d, s, encoded);
        // The same pointer goes into the snapshot and the account list, which is how
        // writeEncodedCache recognises a covered entry. It is copied here and moved on the next
        // line, so the order matters.
        d->mirror->putSnapshot(joinKey(s.id, s.folderId), bytes);
        accounts.append(MirrorAccount{std::move(bytes), s.folderId, s.id});
    }
    // Replaced in one go after all accounts have been encoded; an exception above leaves the old
    // list in place. Snapshots of accounts missing from the new list remain until removeAccount
    // drops them.
    d->mirror->accounts = std::move(accounts);
    co_await writeEncodedCache(d);
}

// Removes the account from the list, its snapshots for every folder, and its cached thread bytes.
// The mirror must be loaded first, or the entries still in the file would be unknown here.
QCoro::Task<> removeCachedAccount(std::shared_ptr<Data> d, QString accountId)
{
    co_await ensureMirror(d);
    const QString prefix = accountId + QChar(u'\0');
    Mirror& mirror = *d->mirror;
    mirror.accounts.removeIf([&](const MirrorAccount& a) { return a.id == accountId; });
    // The predicate also removes the key from the hash, which keeps the order list and the hash in
    // step.
    mirror.snapshotOrder.removeIf([&](const QString& key) {
        if (!key.startsWith(prefix))
            return false;
        mirror.snapshots.remove(key);
        return true;
    });
    d->threadBytes.removeIf([&](QHash<QString, CachedThreadBytes>::iterator it) { return it.key().startsWith(prefix); });
    co_await writeEncodedCache(d);
}

// ---- outbox, blocked senders and contacts ----

QList<PendingMailOperation> convertOperations(const QJsonObject& file)
{
    return convertList<PendingMailOperation>(file, u"operations", &PendingMailOperation::fromJson);
}

// Reads a store file and converts it as a whole; `damaged` gets every file
// that existed but could not be read or converted.
template<typename T>
std::optional<T> readConverted(const QString& path, T (*convert)(const QJsonObject&), QStringList& damaged)
{
    CrashSafeFile::JsonRead read = CrashSafeFile::readJsonFile(path);
    damaged = read.damaged;
    if (!read.object)
        return std::nullopt;
    try {
        // Valid JSON that does not convert is treated like an unreadable file: its name joins the
        // damaged list, so the next save sets it aside instead of overwriting it.
        return convert(*read.object);
    } catch (...) {
        qDebug().noquote() << QStringLiteral("Could not read %1: %2").arg(read.source, currentExceptionText());
        damaged.append(read.source);
        return std::nullopt;
    }
}

// Reads on the calling thread and records the outcome for writeStoreFile, even when there is no
// value. A new read replaces the list of damaged files from an earlier one.
template<typename T>
std::optional<T> loadStoreFile(Data& d, const QString& name, const QString& path, T (*convert)(const QJsonObject&))
{
    QStringList damaged;
    std::optional<T> value = readConverted(path, convert, damaged);
    d.checked.insert(name);
    d.toSetAside.insert(name, damaged);
    return value;
}

// Writes a whole store file, first setting aside what is there when it could
// not be read, so that a damaged queue is never silently replaced.
template<typename T>
QCoro::Task<> writeStoreFile(std::shared_ptr<Data> d, QString name, QByteArray text, T (*convert)(const QJsonObject&),
                             QString what)
{
    const QString path = co_await d->file(name);
    // A save without an earlier load reads the file just to learn whether it is damaged; the
    // converted value is dropped.
    if (!d->checked.contains(name))
        loadStoreFile(*d, name, path, convert);
    // Taking the list removes it, so later saves do not try to set the same files aside again.
    for (const QString& p : d->toSetAside.take(name))
        setAsideDamagedFile(p, what);
    co_await d->files.writeTextAtomically(path, text);
}

// Produces the shape convertContacts expects: a savedAt string and a contacts array.
QByteArray contactsEntry(const QList<MailContact>& contacts, const Timestamp& savedAt)
{
    JsonWriter w;
    w.beginObject().field(u"savedAt", savedAt.toIso8601()).key(u"contacts").beginArray();
    for (const MailContact& c : contacts)
        c.writeJson(w);
    w.endArray().endObject();
    return w.bytes();
}

// No contacts means remove the entry, whereas an empty list stores an entry with no contacts. The
// saved time is the moment this step runs, not the moment the save was requested.
QCoro::Task<> rewriteContactsStep(std::shared_ptr<Data> d, QString accountId, std::optional<QList<MailContact>> contacts)
{
    const QString path = co_await d->file(kContactsFile);
    std::optional<QByteArray> entry;
    if (contacts)
        entry = contactsEntry(*contacts, d->clock.nowUtc());
    auto job = [path, accountId, entry] { return rewriteContacts(path, accountId, entry); };
    const bool changed = co_await d->workers.run(std::move(job));
    if (changed)
        co_await d->files.commit(path);
}

// Searches backwards so that the last matching entry wins. An entry without a textual folder
// counts as INBOX, the same default readMirror uses for its keys.
std::optional<MailAccount> findSnapshot(const QJsonObject& file, const QString& accountId, const QString& folderId)
{
    const QJsonValue list = file.contains(u"folderSnapshots") ? file.value(u"folderSnapshots") : file.value(u"accounts");
    if (!list.isArray())
        return std::nullopt;
    const QJsonArray entries = list.toArray();
    for (qsizetype i = entries.size() - 1; i >= 0; --i) {
        const QJsonValue entry = entries.at(i);
        if (!entry.isObject())
            continue;
        const QJsonObject o = entry.toObject();
        const QJsonValue folder = o.value(u"selectedFolderId");
        const QString entryFolder = folder.isString() ? folder.toString() : QStringLiteral("INBOX");
        // Comparing JSON values means an id stored as a number does not match an account id with
        // the same digits.
        if (o.value(u"id") == QJsonValue(accountId) && entryFolder == folderId)
            return MailAccount::fromJson(o);
    }
    return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------------------

MailLocalStore::MailLocalStore(QString applicationSupport, Clock& clock, FileOps& fileOps, Workers& workers)
    : d(std::make_shared<Data>(std::move(applicationSupport), clock, fileOps, workers))
{
}

// Queued steps and running coroutines hold their own shared pointer to the data, so destroying the
// store does not pull it from under them.
MailLocalStore::~MailLocalStore() = default;

// Running totals of threads encoded on each path; threads served from the cache are not counted.
// The two values are read separately, not as one consistent pair.
MailLocalStore::EncodeCounts MailLocalStore::encodeCounts() const
{
    return EncodeCounts{d->encodedInline.load(), d->encodedInWorkers.load()};
}

// Staging happens before the first suspension, so the save reflects the threads as they were at
// the call, even if they change while it waits in the chain. The task completes when the step is
// done, and a failed write reaches the caller here.
QCoro::Task<> MailLocalStore::saveAccounts(QList<MailAccount> accounts)
{
    auto data = d;
    QList<StagedAccount> staged = stageAccounts(*data, accounts);
    SharedResult<> step = data->cacheChain.enqueue([data, staged] { return mergeStagedAccounts(data, staged); });
    co_await step;
}

QCoro::Task<> MailLocalStore::saveAccountSnapshot(MailAccount account)
{
    auto data = d;
    // Goes through the same staging as a full save, so the inline limit applies to this one
    // account.
    StagedAccount staged = stageAccounts(*data, {account}).first();
    SharedResult<> step = data->cacheChain.enqueue([data, staged] { return mergeStagedSnapshot(data, staged); });
    co_await step;
}

// Affects the mailbox cache alone; contacts, blocked senders and queued operations of the account
// stay in their files.
QCoro::Task<> MailLocalStore::removeAccount(QString accountId)
{
    auto data = d;
    SharedResult<> step = data->cacheChain.enqueue([data, accountId] { return removeCachedAccount(data, accountId); });
    co_await step;
}

// Reads the file rather than the mirror and converts it in a worker. One entry that fails to
// convert makes the whole list empty. Nothing is set aside here; that is left to the next cache
// step that loads the mirror.
QCoro::Task<QList<MailAccount>> MailLocalStore::loadAccounts()
{
    auto data = d;
    co_await data->cacheChain.idle();
    try {
        const QString path = co_await data->file(kCacheFile);
        auto job = [path]() -> QList<MailAccount> {
            const auto file = CrashSafeFile::readJsonFileSync(path);
            if (!file)
                return {};
            try {
                return convertList<MailAccount>(*file, u"accounts", &MailAccount::fromJson);
            } catch (...) {
                return {};
            }
        };
        co_return co_await data->workers.run(std::move(job));
    } catch (...) {
        co_return QList<MailAccount>{};
    }
}

// Looks among the folder snapshots, so it can find a folder other than the one selected in the
// account list. A missing snapshot and an unreadable file both give no value.
QCoro::Task<std::optional<MailAccount>> MailLocalStore::loadAccount(QString accountId, QString selectedFolderId)
{
    auto data = d;
    co_await data->cacheChain.idle();
    try {
        const QString path = co_await data->file(kCacheFile);
        auto job = [path, accountId, selectedFolderId]() -> std::optional<MailAccount> {
            const auto file = CrashSafeFile::readJsonFileSync(path);
            if (!file)
                return std::nullopt;
            try {
                return findSnapshot(*file, accountId, selectedFolderId);
            } catch (...) {
                return std::nullopt;
            }
        };
        co_return co_await data->workers.run(std::move(job));
    } catch (...) {
        co_return std::nullopt;
    }
}

// The text is built before queueing, so the file shows the operations and the time of the call,
// not of the write.
QCoro::Task<> MailLocalStore::saveOperations(QList<PendingMailOperation> operations)
{
    auto data = d;
    JsonWriter w;
    w.beginObject().field(u"version", 1).field(u"savedAt", data->clock.nowUtc().toIso8601());
    w.key(u"operations").beginArray();
    for (const PendingMailOperation& op : operations)
        op.writeJson(w);
    w.endArray().endObject();
    const QByteArray text = w.bytes();
    SharedResult<> step = data->outboxChain.enqueue([data, text] {
        return writeStoreFile(data, kOutboxFile, text, &convertOperations, QStringLiteral("outbox"));
    });
    co_await step;
}

// An unreadable outbox looks like an empty one to the caller, but loadStoreFile has noted the
// file, so the next save sets it aside rather than losing its content.
QCoro::Task<QList<PendingMailOperation>> MailLocalStore::loadOperations()
{
    auto data = d;
    co_await data->outboxChain.idle();
    try {
        const QString path = co_await data->file(kOutboxFile);
        co_return loadStoreFile(*data, kOutboxFile, path, &convertOperations).value_or(QList<PendingMailOperation>{});
    } catch (...) {
        co_return QList<PendingMailOperation>{};
    }
}

QCoro::Task<> MailLocalStore::saveBlockedSenders(QMap<QString, QSet<QString>> blocked)
{
    auto data = d;
    JsonWriter w;
    w.beginObject().field(u"version", 1).field(u"savedAt", data->clock.nowUtc().toIso8601());
    w.key(u"accounts").beginObject();
    for (auto it = blocked.cbegin(); it != blocked.cend(); ++it) {
        QStringList addresses(it.value().cbegin(), it.value().cend());
        // A QSet has no fixed order; sorting makes the same set of addresses come out in the same
        // order each time.
        std::sort(addresses.begin(), addresses.end());
        w.key(it.key()).beginArray();
        for (const QString& a : addresses)
            w.value(a);
        w.endArray();
    }
    w.endObject().endObject();
    const QByteArray text = w.bytes();
    SharedResult<> step = data->blockedChain.enqueue([data, text] {
        return writeStoreFile(data, kBlockedFile, text, &convertBlocked, QStringLiteral("blocked senders"));
    });
    co_await step;
}

// Handles failures as loadOperations does: the caller gets an empty map, and a damaged file is
// remembered for the next save.
QCoro::Task<QMap<QString, QSet<QString>>> MailLocalStore::loadBlockedSenders()
{
    auto data = d;
    co_await data->blockedChain.idle();
    try {
        const QString path = co_await data->file(kBlockedFile);
        co_return loadStoreFile(*data, kBlockedFile, path, &convertBlocked).value_or(QMap<QString, QSet<QString>>{});
    } catch (...) {
        co_return QMap<QString, QSet<QString>>{};
    }
}

// Replaces the entry of this one account. The step reads the file again when it runs, so entries
// written by steps before it are kept.
QCoro::Task<> MailLocalStore::saveContacts(QString accountId, QList<MailContact> contacts)
{
    auto data = d;
    SharedResult<> step = data->contactsChain.enqueue([data, accountId, contacts] {
        return rewriteContactsStep(data, accountId, contacts);
    });
    co_await step;
}

// Leaves the file untouched if it has no entry for this account.
QCoro::Task<> MailLocalStore::removeContacts(QString accountId)
{
    auto data = d;
    SharedResult<> step = data->contactsChain.enqueue([data, accountId] {
        return rewriteContactsStep(data, accountId, std::nullopt);
    });
    co_await step;
}

// No value covers a missing file, an account without an entry and an entry that fails to convert;
// the caller cannot tell these apart.
QCoro::Task<std::optional<StoredContacts>> MailLocalStore::loadContacts(QString accountId)
{
    auto data = d;
    co_await data->contactsChain.idle();
    try {
        const QString path = co_await data->file(kContactsFile);
        auto job = [path, accountId]() -> std::optional<StoredContacts> {
            const auto file = CrashSafeFile::readJsonFileSync(path);
            if (!file)
                return std::nullopt;
            try {
                return convertContacts(*file, accountId);
            } catch (...) {
                return std::nullopt;
            }
        };
        co_return co_await data->workers.run(std::move(job));
    } catch (...) {
        co_return std::nullopt;
    }
}
