#include "mail_local_store.h"

#include "platform/app_exception.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/debug_log.h"
#include "platform/file_ops.h"
#include "platform/json_writer.h"
#include "platform/process_memory.h"
#include "platform/shared_result.h"
#include "platform/workers.h"
#include "storage/app_data_directory.h"
#include "storage/crash_safe_file.h"
#include "storage/json_salvage.h"
#include "storage/packed_bytes.h"
#include "storage/write_chain.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>

#include <rapidjson/document.h>
#include <rapidjson/encodedstream.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include <unistd.h>

namespace {

// The single file of an earlier version, carried over once.
const QString kCacheFile = QStringLiteral("mailbox_cache_v1.json");
// One file per account and folder below this folder, and the account list.
const QString kCacheFolder = QStringLiteral("mailbox_cache");
const QString kAccountListFile = QStringLiteral("accounts.json");
const QString kOutboxFile = QStringLiteral("mail_outbox_v1.json");
const QString kBlockedFile = QStringLiteral("blocked_senders_v1.json");
const QString kContactsFile = QStringLiteral("contacts_v2.json");

// Up to this many changed threads per save are encoded on the UI thread.
constexpr int kInlineEncodes = 8;
constexpr qsizetype kThreadBytesLimit = 6000;

QString joinKey(const QString& accountId, const QString& second)
{
    return accountId + QChar(u'\0') + second;
}

QString labelsKeyOf(const OrderedStringSet& ids)
{
    if (ids.isEmpty())
        return {};
    const QStringList& list = ids.toList();
    if (list.size() == 1)
        return list.first();
    if (list.size() == 2)
        return list[0] < list[1] ? list[0] + QChar(u'\x01') + list[1] : list[1] + QChar(u'\x01') + list[0];
    QStringList sorted = list;
    std::sort(sorted.begin(), sorted.end());
    return sorted.join(QChar(u'\x01'));
}

// labelsKeyOf(ids) == key, without building the key for the usual one or two labels.
bool hasLabelsKey(const OrderedStringSet& ids, const QString& key)
{
    const QStringList& list = ids.toList();
    switch (list.size()) {
    case 0:
        return key.isEmpty();
    case 1:
        return key == list[0];
    case 2: {
        const QString& low = list[0] < list[1] ? list[0] : list[1];
        const QString& high = list[0] < list[1] ? list[1] : list[0];
        return key.size() == low.size() + 1 + high.size() && key.startsWith(low) && key.at(low.size()) == u'\x01' &&
               key.endsWith(high);
    }
    default:
        return key == labelsKeyOf(ids);
    }
}

int dayKeyOf(const Timestamp& now)
{
    const QDate d = now.toLocal().date();
    return d.year() * 10000 + d.month() * 100 + d.day();
}

// Fills a file through a buffer of its own, unpacking packed bytes into it
// on the way: a save never holds the file's text whole.
class CacheFileWriter
{
public:
    explicit CacheFileWriter(QFile& file) : m_file(file), m_buffer(new char[kBufferSize]) {}

    void add(QByteArrayView bytes)
    {
        while (!bytes.isEmpty()) {
            if (m_used == kBufferSize)
                flush();
            const qsizetype n = std::min(bytes.size(), kBufferSize - m_used);
            std::memcpy(m_buffer.get() + m_used, bytes.data(), size_t(n));
            m_used += n;
            bytes = bytes.sliced(n);
        }
    }

    void addPacked(QByteArrayView packed)
    {
        m_unpacker.unpack(packed, [this](QByteArrayView piece) { add(piece); });
    }

    void flush()
    {
        writeOut(QByteArrayView(m_buffer.get(), m_used));
        m_used = 0;
    }

private:
    [[noreturn]] void fail() const
    {
        const int error = errno;
        throw FileStoreException(
            QStringLiteral("Could not write %1: %2").arg(m_file.fileName(), QString::fromLocal8Bit(strerror(error))),
            FileOps::codeForErrno(error));
    }

    void writeOut(QByteArrayView bytes)
    {
        const char* next = bytes.data();
        qsizetype left = bytes.size();
        while (left > 0) {
            const ssize_t written = ::write(m_file.handle(), next, size_t(left));
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                fail();
            }
            next += written;
            left -= written;
        }
    }

    static constexpr qsizetype kBufferSize = 256 * 1024;
    QFile& m_file;
    BytesUnpacker m_unpacker;
    std::unique_ptr<char[]> m_buffer;
    qsizetype m_used = 0;
};

const QByteArray kComma = QByteArrayLiteral(",");
const QByteArray kAccountEnd = QByteArrayLiteral("]}");

// One page of an account as encoded JSON: its prefix and its threads' bytes,
// written with commas and the closing "]}" between and after them. The
// threads' bytes are packed and shared with the thread-bytes cache. Entries
// are never changed once made.
struct EncodedEntry
{
    QByteArray prefix;
    QList<QByteArray> threads;  // packed

    void writeTo(CacheFileWriter& out) const
    {
        out.add(prefix);
        for (qsizetype i = 0; i < threads.size(); ++i) {
            if (i > 0)
                out.add(kComma);
            out.addPacked(threads[i]);
        }
        out.add(kAccountEnd);
    }

    // The same text: unchanged threads share their bytes, so most compare by address.
    bool sameAs(const EncodedEntry& other) const
    {
        if (prefix != other.prefix || threads.size() != other.threads.size())
            return false;
        for (qsizetype i = 0; i < threads.size(); ++i) {
            if (threads[i].constData() != other.threads[i].constData() && threads[i] != other.threads[i])
                return false;
        }
        return true;
    }
};
using EncodedEntryPtr = std::shared_ptr<const EncodedEntry>;

// One account of the account list: its id and the folder its page is of.
struct ListedAccount
{
    QString id;
    QString folderId;
    bool operator==(const ListedAccount&) const = default;
};

// The encoded form of one thread with the state it was encoded from.
struct CachedThreadBytes
{
    std::weak_ptr<MailThread> thread;
    bool unread = false;
    bool archived = false;
    bool partial = false;
    qsizetype messageCount = 0;
    std::weak_ptr<MailMessage> lastMessage;
    QString labelsKey;
    int dayKey = 0;
    QByteArray bytes;  // packed

    bool matches(const MailThreadPtr& t, int day) const
    {
        if (t->unread != unread || t->archived != archived || t->partial != partial ||
            t->messages.size() != messageCount || day != dayKey || thread.lock() != t ||
            !hasLabelsKey(t->labelIds, labelsKey))
            return false;
        return t->messages.isEmpty() || lastMessage.lock() == t->messages.last();
    }
};

// The thread-bytes cache: per account, per thread id.
struct ThreadBytesCache
{
    QHash<QString, QHash<QString, CachedThreadBytes>> accounts;
    qsizetype size = 0;

    void insert(const QString& accountId, const QString& threadId, CachedThreadBytes entry)
    {
        auto& threads = accounts[accountId];
        const qsizetype before = threads.size();
        threads.insert(threadId, std::move(entry));
        size += threads.size() - before;
    }
    void removeAccount(const QString& accountId)
    {
        size -= accounts.value(accountId).size();
        accounts.remove(accountId);
    }
    void clear()
    {
        accounts.clear();
        size = 0;
    }
};

struct PendingThreadEncode
{
    QString threadId;
    CachedThreadBytes state;  // without bytes yet
    MailThreadPtr snapshot;   // a private copy the worker may read
};

struct StagedAccount
{
    QString id;
    QString folderId;
    QByteArray prefix;
    QList<QByteArray> threads;  // packed; empty where still pending
    QList<int> missing;
    QList<PendingThreadEncode> pending;
    Timestamp now;
};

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

// The thread's JSON, packed.
QByteArray encodeThread(const MailThread& thread, const Timestamp& now, BytesPacker& packer)
{
    JsonWriter w;
    thread.writeJson(w, now);
    return packer.pack(w.bytes());
}

// A copy that the UI thread never changes: the thread and its messages.
MailThreadPtr snapshotOf(const MailThread& thread)
{
    MailThreadPtr copy = thread.copy();
    for (MailMessagePtr& m : copy->messages)
        m = std::make_shared<MailMessage>(*m);
    return copy;
}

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

// As deep as the JSON reader of the other store files goes; a deeper file is
// damaged. Copying and writing a parsed value recurse, so the bound keeps
// them off the end of the stack too.
constexpr int kMaxJsonDepth = 1024;

// Passes a reader's events on, refusing nesting beyond kMaxJsonDepth.
template<typename Next>
class DepthBound
{
public:
    explicit DepthBound(Next& next) : m_next(next) {}

    bool Null() { return m_next.Null(); }
    bool Bool(bool b) { return m_next.Bool(b); }
    bool Int(int i) { return m_next.Int(i); }
    bool Uint(unsigned i) { return m_next.Uint(i); }
    bool Int64(int64_t i) { return m_next.Int64(i); }
    bool Uint64(uint64_t i) { return m_next.Uint64(i); }
    bool Double(double d) { return m_next.Double(d); }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool copy) { return m_next.RawNumber(s, n, copy); }
    bool String(const char* s, rapidjson::SizeType n, bool copy) { return m_next.String(s, n, copy); }
    bool Key(const char* s, rapidjson::SizeType n, bool copy) { return m_next.Key(s, n, copy); }
    bool StartObject() { return ++m_depth <= kMaxJsonDepth && m_next.StartObject(); }
    bool EndObject(rapidjson::SizeType n)
    {
        --m_depth;
        return m_next.EndObject(n);
    }
    bool StartArray() { return ++m_depth <= kMaxJsonDepth && m_next.StartArray(); }
    bool EndArray(rapidjson::SizeType n)
    {
        --m_depth;
        return m_next.EndArray(n);
    }

private:
    Next& m_next;
    int m_depth = 0;
};

// Reads the text with an explicit stack instead of recursion (a file of a
// million "[" must not end the process) and the depth bound.
template<typename Handler>
bool readJson(const QByteArray& bytes, Handler& handler)
{
    constexpr unsigned flags = rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag;
    rapidjson::MemoryStream memory(bytes.constData(), size_t(bytes.size()));
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> in(memory);
    DepthBound<Handler> bounded(handler);
    rapidjson::Reader reader;
    return !reader.Parse<flags>(in, bounded).IsError();
}

bool isValidJson(const QByteArray& bytes)
{
    rapidjson::BaseReaderHandler<> ignore;
    return readJson(bytes, ignore);
}

bool parseObject(rapidjson::Document& doc, const QByteArray& bytes)
{
    bool parsed = false;
    auto fill = [&bytes, &parsed](rapidjson::Document& handler) {
        parsed = readJson(bytes, handler);
        return parsed;
    };
    doc.Populate(fill);
    return parsed && doc.IsObject();
}

// ---- reading the single file of an earlier version without parsing it whole ----

// The cache file's "accounts" and "folderSnapshots" lists as byte ranges of
// their entries.
struct ScannedCache
{
    QByteArray bytes;
    enum class Accounts { missing, list, other } accounts = Accounts::missing;
    QList<std::pair<qsizetype, qsizetype>> entries;  // begin, length
    bool hasSnapshots = false;  // the key is there, whatever its value
    bool snapshotsList = false;
    QList<std::pair<qsizetype, qsizetype>> snapshots;
};

// The ranges of the elements of the list whose "[" is at `open` and whose
// end is `end`; false when they do not follow each other with commas.
bool scanListEntries(QByteArrayView text, qsizetype open, qsizetype end,
                     QList<std::pair<qsizetype, qsizetype>>& into)
{
    into.clear();
    const char* p = text.data();
    const QByteArrayView list = text.first(end);
    qsizetype j = skipJsonSpace(list, open + 1);
    if (p[j] == ']')
        return true;
    for (;;) {
        const qsizetype entryEnd = skipJsonValue(list, j);
        if (entryEnd < 0)
            return false;
        into.append({j, entryEnd - j});
        j = skipJsonSpace(list, entryEnd);
        if (j < end && p[j] == ',') {
            j = skipJsonSpace(list, j + 1);
            continue;
        }
        return j < end && p[j] == ']';
    }
}

// Checks that the text is one JSON object (structure only) and finds the
// entries of its "accounts" list, so that each can be parsed on its own.
bool scanCache(ScannedCache& out)
{
    const QByteArrayView text(out.bytes);
    const char* p = text.data();
    const qsizetype n = text.size();
    qsizetype i = skipJsonSpace(text, 0);
    if (i >= n || p[i] != '{')
        return false;
    i = skipJsonSpace(text, i + 1);
    if (i < n && p[i] == '}')
        return skipJsonSpace(text, i + 1) == n;
    for (;;) {
        if (i >= n || p[i] != '"')
            return false;
        const qsizetype keyEnd = skipJsonString(text, i);
        if (keyEnd < 0)
            return false;
        const QByteArrayView key(p + i + 1, keyEnd - i - 2);
        i = skipJsonSpace(text, keyEnd);
        if (i >= n || p[i] != ':')
            return false;
        const qsizetype value = skipJsonSpace(text, i + 1);
        const qsizetype end = skipJsonValue(text, value);
        if (end < 0)
            return false;
        if (key == "accounts") {
            out.entries.clear();
            if (p[value] == '[') {
                out.accounts = ScannedCache::Accounts::list;
                if (!scanListEntries(text, value, end, out.entries))
                    return false;
            } else {
                const bool isNull = QByteArrayView(p + value, end - value) == "null";
                out.accounts = isNull ? ScannedCache::Accounts::missing : ScannedCache::Accounts::other;
            }
        } else if (key == "folderSnapshots") {
            out.hasSnapshots = true;
            out.snapshotsList = p[value] == '[';
            out.snapshots.clear();
            if (out.snapshotsList && !scanListEntries(text, value, end, out.snapshots))
                return false;
        }
        i = skipJsonSpace(text, end);
        if (i < n && p[i] == ',') {
            i = skipJsonSpace(text, i + 1);
            continue;
        }
        if (i < n && p[i] == '}')
            return skipJsonSpace(text, i + 1) == n;
        return false;
    }
}

// The top-level "id" and "selectedFolderId" of an entry, read without
// building the entry (the first of a repeated key counts).
class EntryKeys : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, EntryKeys>
{
public:
    std::optional<QString> id;
    std::optional<QString> folderId;
    bool sawId = false;
    bool sawFolder = false;

    bool Default()
    {
        m_key = Wanted::none;
        return true;
    }
    bool String(const char* s, rapidjson::SizeType n, bool)
    {
        if (m_depth == 1 && m_key == Wanted::id)
            id = QString::fromUtf8(s, qsizetype(n));
        else if (m_depth == 1 && m_key == Wanted::folder)
            folderId = QString::fromUtf8(s, qsizetype(n));
        return Default();
    }
    bool Key(const char* s, rapidjson::SizeType n, bool)
    {
        m_key = Wanted::none;
        if (m_depth != 1)
            return true;
        const QByteArrayView name(s, qsizetype(n));
        if (name == "id" && !std::exchange(sawId, true))
            m_key = Wanted::id;
        else if (name == "selectedFolderId" && !std::exchange(sawFolder, true))
            m_key = Wanted::folder;
        return true;
    }
    bool StartObject()
    {
        m_key = Wanted::none;
        ++m_depth;
        return true;
    }
    bool EndObject(rapidjson::SizeType)
    {
        --m_depth;
        return true;
    }
    bool StartArray()
    {
        m_key = Wanted::none;
        ++m_depth;
        return true;
    }
    bool EndArray(rapidjson::SizeType)
    {
        --m_depth;
        return true;
    }

private:
    enum class Wanted { none, id, folder } m_key = Wanted::none;
    int m_depth = 0;
};

// No white space outside strings: the text is already in its compact form.
bool isCompactJson(QByteArrayView text)
{
    bool inString = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
            return false;
        }
    }
    return true;
}

// The single file an earlier version kept every page in, read once: its
// "accounts" list in order and one page per account and folder, the last
// entry of "folderSnapshots" (of "accounts" when the file has none) winning.
// Entries are cut out of the text, never parsed into one tree.
struct OldCache
{
    bool found = false;
    QList<ListedAccount> accounts;
    QList<std::pair<ListedAccount, QByteArray>> pages;  // compact text
    QStringList damaged;
};

// The entry's account and folder, or nothing when it is not an object.
std::optional<ListedAccount> listedOf(QByteArrayView entry)
{
    if (!entry.startsWith('{'))
        return std::nullopt;
    EntryKeys keys;
    rapidjson::Reader reader;
    rapidjson::MemoryStream memory(entry.data(), size_t(entry.size()));
    reader.Parse<rapidjson::kParseIterativeFlag>(memory, keys);
    return ListedAccount{keys.id.value_or(QString()), keys.folderId.value_or(QStringLiteral("INBOX"))};
}

OldCache readOldCache(const QString& path)
{
    OldCache out;
    ScannedCache scanned;
    const QString source = CrashSafeFile::readFirstAccepted(
        path,
        [&scanned](const QByteArray& bytes) {
            ScannedCache candidate;
            candidate.bytes = bytes;
            if (!scanCache(candidate) || !isValidJson(bytes))
                return false;
            scanned = std::move(candidate);
            return true;
        },
        &out.damaged);
    if (source.isEmpty())
        return out;
    out.found = true;
    const QByteArray& text = scanned.bytes;
    const bool accountsList = scanned.accounts == ScannedCache::Accounts::list;
    if (accountsList) {
        for (const auto& [begin, length] : std::as_const(scanned.entries)) {
            if (const auto listed = listedOf(QByteArrayView(text.constData() + begin, length)))
                out.accounts.append(*listed);
        }
    }
    QHash<QString, qsizetype> taken;  // account and folder: index in pages
    const auto takePage = [&](qsizetype begin, qsizetype length) {
        const QByteArrayView slice(text.constData() + begin, length);
        const auto listed = listedOf(slice);
        if (!listed)
            return;
        QByteArray compact;
        if (isCompactJson(slice)) {
            compact = slice.toByteArray();
        } else {
            rapidjson::Document doc;
            doc.Parse(slice.data(), size_t(slice.size()));
            compact = encodeRapid(doc);
        }
        const QString key = joinKey(listed->id, listed->folderId);
        if (const auto it = taken.constFind(key); it != taken.cend()) {
            out.pages[*it].second = std::move(compact);
            return;
        }
        taken.insert(key, out.pages.size());
        out.pages.append({*listed, std::move(compact)});
    };
    if (scanned.hasSnapshots ? scanned.snapshotsList : accountsList) {
        for (const auto& [begin, length] : std::as_const(scanned.hasSnapshots ? scanned.snapshots : scanned.entries))
            takePage(begin, length);
    }
    // An account whose page is in no snapshot keeps its own.
    if (accountsList && scanned.hasSnapshots) {
        for (const auto& [begin, length] : std::as_const(scanned.entries)) {
            const auto listed = listedOf(QByteArrayView(text.constData() + begin, length));
            if (listed && !taken.contains(joinKey(listed->id, listed->folderId)))
                takePage(begin, length);
        }
    }
    return out;
}

QString hashedName(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex());
}

// The list file names the accounts and the folders their pages are of.
QByteArray encodeAccountList(const QList<ListedAccount>& accounts, const QString& savedAt)
{
    JsonWriter w;
    w.beginObject().field(u"version", 1).field(u"savedAt", savedAt).key(u"accounts").beginArray();
    for (const ListedAccount& a : accounts)
        w.beginObject().field(u"id", a.id).field(u"selectedFolderId", a.folderId).endObject();
    w.endArray().endObject();
    return w.bytes();
}

std::optional<QList<ListedAccount>> parseAccountList(const QByteArray& bytes)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonValue list = doc.object().value(u"accounts");
    if (!list.isArray())
        return std::nullopt;
    QList<ListedAccount> out;
    for (const QJsonValue& v : list.toArray()) {
        const QJsonValue id = v.toObject().value(u"id");
        const QJsonValue folder = v.toObject().value(u"selectedFolderId");
        if (!id.isString() || !folder.isString())
            return std::nullopt;
        out.append(ListedAccount{id.toString(), folder.toString()});
    }
    return out;
}

// The list file at `path`, else its backup; nothing when neither is readable.
std::optional<QList<ListedAccount>> readAccountList(const QString& path, QStringList* damaged)
{
    std::optional<QList<ListedAccount>> out;
    CrashSafeFile::readFirstAccepted(
        path,
        [&out](const QByteArray& bytes) {
            out = parseAccountList(bytes);
            return out.has_value();
        },
        damaged);
    return out;
}

void makeFolderOf(const QString& path)
{
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir))
        throw FileStoreException(QStringLiteral("Could not make the folder %1").arg(dir));
}

// The temporary file of one page, filled piecewise.
void writePageTemporary(const QString& path, const EncodedEntry& entry)
{
    makeFolderOf(path);
    CrashSafeFile::writeTemporary(path, [&](QFile& file) {
        CacheFileWriter out(file);
        entry.writeTo(out);
        out.flush();
    });
}

// Keeps every address it can read; `dropped` counts the entries it could not.
QMap<QString, QSet<QString>> convertBlocked(const QJsonObject& object, int& dropped)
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
            if (!list.isArray()) {
                ++dropped;
                continue;
            }
            for (const QJsonValue& address : list.toArray()) {
                if (address.isString())
                    addresses.insert(address.toString().toLower());
                else
                    ++dropped;
            }
        }
        out.insert(it.key(), addresses);
    }
    return out;
}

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
                    found = true;
                    continue;
                }
                accounts.AddMember(rapidjson::Value(member.name, alloc), rapidjson::Value(member.value, alloc), alloc);
            }
        }
    }
    if (!entry && !found)
        return false;
    if (entry) {
        rapidjson::Document parsed(&alloc);
        parsed.Parse(entry->constData(), size_t(entry->size()));
        accounts.AddMember(rapidjson::Value(key.constData(), rapidjson::SizeType(key.size()), alloc),
                           rapidjson::Value(parsed, alloc), alloc);
    }
    out.AddMember("version", 1, alloc);
    out.AddMember("accounts", accounts, alloc);
    // What could not be read is kept beside the new file, never overwritten.
    for (const QString& p : std::as_const(damaged))
        setAsideDamagedFile(p, u"contacts");
    CrashSafeFile::writeTemporary(path, encodeRapid(out));
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------

namespace {

struct StoreFileDamage
{
    QStringList files;       // to set aside before the next write
    int dropped = 0;         // entries that could not be read
    bool wholeFile = false;  // a file could not be read at all
    bool setAside = false;   // every such file has been moved out of the way
};

}  // namespace

struct MailLocalStore::Data
{
    Data(QString base, Clock& clock, FileOps& ops, Workers& workers)
        : base(std::move(base)), clock(clock), ops(ops), workers(workers),
          files(ops, clock, CrashSafeFile::Renames::Retry, &workers)
    {
    }

    QString base;
    Clock& clock;
    FileOps& ops;
    Workers& workers;
    CrashSafeFile files;

    SharedResult<QString> folder;
    WriteChain cacheChain;
    WriteChain outboxChain;
    WriteChain blockedChain;
    WriteChain contactsChain;

    // The account list as last written in this run (the first save of a run
    // writes it), and
    // every page written in this run, by account and folder: a save writes
    // only what differs from these.
    std::optional<QList<ListedAccount>> accountList;
    QHash<QString, EncodedEntryPtr> writtenPages;
    SharedResult<> carryOver;  // of the single file of an earlier version
    ThreadBytesCache threadBytes;
    qsizetype pageThreads = 0;  // threads on the pages of the last saveAccounts
    std::atomic<qint64> encodedInline{0};
    std::atomic<qint64> encodedInWorkers{0};

    // Files that existed but could not be read or converted, per file name;
    // they are set aside before the store writes that file next.
    QHash<QString, QStringList> toSetAside;
    QSet<QString> checked;
    // What the last load of each file could not read.
    QHash<QString, StoreFileDamage> lastDamage;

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

struct Miss
{
    qsizetype index;
    CachedThreadBytes state;
    MailThreadPtr thread;
};

// Takes the bytes of every thread whose cache entry still matches and lists the others.
StagedAccount lookUpAccount(const Data& d, const MailAccount& account, const Timestamp& now, int day,
                            QList<Miss>& misses)
{
    StagedAccount staged;
    staged.id = account.id;
    staged.folderId = account.selectedFolderId;
    staged.prefix = accountPrefix(account);
    staged.now = now;
    staged.threads.resize(account.threads.size());
    const QHash<QString, CachedThreadBytes> cached = d.threadBytes.accounts.value(account.id);
    for (qsizetype i = 0; i < account.threads.size(); ++i) {
        const MailThreadPtr& t = account.threads[i];
        const auto it = cached.constFind(t->id);
        if (it != cached.cend() && it->matches(t, day))
            staged.threads[i] = it->bytes;
        else
            misses.append(Miss{i, stateOf(t, labelsKeyOf(t->labelIds), day), t});
    }
    return staged;
}

// The bound of the thread-bytes cache grows with the mailbox: with more
// threads on its pages than the fixed bound, emptying the cache on every save
// would encode every thread again each time.
void boundThreadBytes(Data& d, qsizetype threadsInSave)
{
    const qsizetype limit = std::max<qsizetype>(kThreadBytesLimit, 2 * std::max(d.pageThreads, threadsInSave));
    if (d.threadBytes.size > limit)
        d.threadBytes.clear();
}

// Prepares the accounts for writing with their state at the call: a few
// changed threads are encoded here, more are left to workers.
QList<StagedAccount> stageAccounts(Data& d, const QList<MailAccount>& accounts)
{
    const Timestamp now = d.clock.now();
    const int day = dayKeyOf(now);
    QList<StagedAccount> staged;
    QList<QList<Miss>> misses;
    staged.reserve(accounts.size());
    qsizetype missCount = 0;
    qsizetype threads = 0;
    for (const MailAccount& a : accounts) {
        misses.append(QList<Miss>());
        staged.append(lookUpAccount(d, a, now, day, misses.last()));
        missCount += misses.last().size();
        threads += a.threads.size();
    }
    const bool encodeInline = missCount <= kInlineEncodes;
    std::optional<BytesPacker> packer;
    if (encodeInline && missCount > 0)
        packer.emplace();
    for (qsizetype n = 0; n < staged.size(); ++n) {
        StagedAccount& s = staged[n];
        for (Miss& miss : misses[n]) {
            const QString& threadId = miss.thread->id;
            if (encodeInline) {
                miss.state.bytes = encodeThread(*miss.thread, now, *packer);
                ++d.encodedInline;
                s.threads[miss.index] = miss.state.bytes;
                d.threadBytes.insert(s.id, threadId, std::move(miss.state));
            } else {
                s.missing.append(int(miss.index));
                s.pending.append(PendingThreadEncode{threadId, std::move(miss.state), snapshotOf(*miss.thread)});
            }
        }
    }
    boundThreadBytes(d, threads);
    return staged;
}

// Encodes the pending threads of one account in a worker.
QCoro::Task<QList<QByteArray>> encodePending(std::shared_ptr<Data> d, QList<MailThreadPtr> threads, Timestamp now)
{
    if (threads.isEmpty())
        co_return QList<QByteArray>{};
    auto job = [threads, now] {
        BytesPacker packer;
        QList<QByteArray> out;
        out.reserve(threads.size());
        for (const MailThreadPtr& t : threads)
            out.append(encodeThread(*t, now, packer));
        return out;
    };
    QList<QByteArray> encoded = co_await d->workers.run(std::move(job));
    d->encodedInWorkers += encoded.size();
    co_return encoded;
}

QCoro::Task<QList<QByteArray>> startEncoding(std::shared_ptr<Data> d, const StagedAccount& staged)
{
    QList<MailThreadPtr> threads;
    threads.reserve(staged.pending.size());
    for (const PendingThreadEncode& p : staged.pending)
        threads.append(p.snapshot);
    return encodePending(std::move(d), std::move(threads), staged.now);
}

EncodedEntryPtr materialize(Data& d, StagedAccount& staged, const QList<QByteArray>& encoded)
{
    for (qsizetype i = 0; i < staged.pending.size(); ++i) {
        PendingThreadEncode& p = staged.pending[i];
        staged.threads[staged.missing[i]] = encoded[i];
        p.state.bytes = encoded[i];
        d.threadBytes.insert(staged.id, p.threadId, std::move(p.state));
    }
    auto entry = std::make_shared<EncodedEntry>();
    entry->prefix = std::move(staged.prefix);
    entry->threads = std::move(staged.threads);
    return entry;
}

QCoro::Task<QString> pagePath(std::shared_ptr<Data> d, QString accountId, QString folderId)
{
    co_return co_await d->file(MailLocalStore::cachedPageName(accountId, folderId));
}

QCoro::Task<> writeAccountList(std::shared_ptr<Data> d, QList<ListedAccount> accounts)
{
    const QString path = co_await d->file(MailLocalStore::cachedAccountListName());
    const QByteArray text = encodeAccountList(accounts, d->clock.nowUtc().toIso8601());
    auto job = [path, text] {
        makeFolderOf(path);
        CrashSafeFile::writeTemporary(path, text);
    };
    co_await d->workers.run(std::move(job));
    co_await d->files.commit(path);
}

// Moves the pages of the single file of an earlier version into their own
// files, the account list last: until it is written the old file is read
// again. Then the old file goes.
QCoro::Task<> carryOverOldCache(std::shared_ptr<Data> d)
{
    const QString old = co_await d->file(kCacheFile);
    const QString list = co_await d->file(MailLocalStore::cachedAccountListName());
    auto present = [old, list] {
        return std::pair{CrashSafeFile::isPresent(old) || CrashSafeFile::isPresent(CrashSafeFile::bakPath(old)),
                         CrashSafeFile::isPresent(list) || CrashSafeFile::isPresent(CrashSafeFile::bakPath(list))};
    };
    const auto [oldThere, listThere] = co_await d->workers.run(std::move(present));
    if (!oldThere)
        co_return;
    if (!listThere) {
        auto read = [old] { return readOldCache(old); };
        OldCache cache = co_await d->workers.run(std::move(read));
        for (const QString& p : std::as_const(cache.damaged))
            setAsideDamagedFile(p, u"mailbox cache");
        if (!cache.found)
            co_return;  // nothing readable: a later version may still read what was set aside
        for (auto& [listed, text] : cache.pages) {
            const QString path = co_await pagePath(d, listed.id, listed.folderId);
            auto write = [path, text = std::move(text)] {
                makeFolderOf(path);
                CrashSafeFile::writeTemporary(path, text);
            };
            co_await d->workers.run(std::move(write));
            co_await d->files.commit(path);
        }
        co_await writeAccountList(d, cache.accounts);
        cache = OldCache();
        releaseFreedHeap();
    }
    auto remove = [old] {
        CrashSafeFile::removeIfExists(old);
        CrashSafeFile::removeIfExists(CrashSafeFile::bakPath(old));
        CrashSafeFile::removeIfExists(CrashSafeFile::tmpPath(old));
    };
    co_await d->workers.run(std::move(remove));
}

QCoro::Task<> ensureCarriedOver(std::shared_ptr<Data> d)
{
    if (!d->carryOver.isValid())
        d->carryOver = SharedResult<>::start(carryOverOldCache(d));
    const SharedResult<> running = d->carryOver;
    try {
        co_await running;
    } catch (...) {
        d->carryOver = SharedResult<>();  // tried again by the next load or save
        throw;
    }
}

// The account list: as last written in this run, else as it is on disk.
QCoro::Task<QList<ListedAccount>> ensureAccountList(std::shared_ptr<Data> d)
{
    co_await ensureCarriedOver(d);
    if (d->accountList) {
        QList<ListedAccount> out = *d->accountList;
        co_return out;
    }
    const QString path = co_await d->file(MailLocalStore::cachedAccountListName());
    auto job = [path] {
        QStringList damaged;
        std::optional<QList<ListedAccount>> list = readAccountList(path, &damaged);
        return std::pair{list.value_or(QList<ListedAccount>{}), damaged};
    };
    const auto [list, damaged] = co_await d->workers.run(std::move(job));
    for (const QString& p : damaged)
        setAsideDamagedFile(p, u"mailbox cache");
    co_return list;
}

// Writes the page unless this run already wrote the same text. Until the
// write has landed the page counts as not written.
QCoro::Task<> putPage(std::shared_ptr<Data> d, QString accountId, QString folderId, EncodedEntryPtr entry)
{
    const QString key = joinKey(accountId, folderId);
    const EncodedEntryPtr before = d->writtenPages.value(key);
    if (before && before->sameAs(*entry))
        co_return;
    d->writtenPages.remove(key);
    const QString path = co_await pagePath(d, accountId, folderId);
    auto job = [path, entry] { writePageTemporary(path, *entry); };
    co_await d->workers.run(std::move(job));
    co_await d->files.commit(path);
    d->writtenPages.insert(key, std::move(entry));
}

QCoro::Task<> putAccountList(std::shared_ptr<Data> d, QList<ListedAccount> accounts)
{
    if (d->accountList == accounts)
        co_return;
    d->accountList.reset();
    co_await writeAccountList(d, accounts);
    d->accountList = std::move(accounts);
}

QCoro::Task<> mergeStagedSnapshot(std::shared_ptr<Data> d, StagedAccount staged)
{
    QCoro::Task<QList<QByteArray>> encoding = startEncoding(d, staged);
    co_await ensureCarriedOver(d);
    const QList<QByteArray> encoded = co_await std::move(encoding);
    EncodedEntryPtr bytes = materialize(*d, staged, encoded);
    co_await putPage(d, staged.id, staged.folderId, std::move(bytes));
}

QCoro::Task<> mergeStagedAccounts(std::shared_ptr<Data> d, QList<StagedAccount> staged)
{
    // One worker per account with misses, all running while the list loads.
    std::vector<QCoro::Task<QList<QByteArray>>> encodings;
    encodings.reserve(size_t(staged.size()));
    for (const StagedAccount& s : staged)
        encodings.push_back(startEncoding(d, s));
    co_await ensureAccountList(d);
    QList<ListedAccount> accounts;
    for (qsizetype i = 0; i < staged.size(); ++i) {
        const QList<QByteArray> encoded = co_await std::move(encodings[size_t(i)]);
        StagedAccount& s = staged[i];
        EncodedEntryPtr bytes = materialize(*d, s, encoded);
        accounts.append(ListedAccount{s.id, s.folderId});
        co_await putPage(d, s.id, s.folderId, std::move(bytes));
    }
    const bool encodedMany = std::any_of(staged.cbegin(), staged.cend(),
                                         [](const StagedAccount& s) { return !s.pending.isEmpty(); });
    staged.clear();
    if (encodedMany)
        releaseFreedHeap();
    co_await putAccountList(d, accounts);
}

QCoro::Task<> removeCachedAccount(std::shared_ptr<Data> d, QString accountId)
{
    QList<ListedAccount> accounts = co_await ensureAccountList(d);
    accounts.removeIf([&](const ListedAccount& a) { return a.id == accountId; });
    co_await putAccountList(d, accounts);
    const QString prefix = accountId + QChar(u'\0');
    d->writtenPages.removeIf([&](const auto& it) { return it.key().startsWith(prefix); });
    d->threadBytes.removeAccount(accountId);
    const QString folder = co_await d->file(kCacheFolder + u'/' + hashedName(accountId));
    auto job = [folder] {
        if (!QDir(folder).removeRecursively())
            throw FileStoreException(QStringLiteral("Could not remove %1").arg(folder));
    };
    co_await d->workers.run(std::move(job));
}

// ---- outbox, blocked senders and contacts ----

// One queued change that cannot be read costs only itself.
QList<PendingMailOperation> convertOperations(const QJsonObject& file, int& dropped)
{
    QList<PendingMailOperation> out;
    const QJsonValue value = file.value(u"operations");
    if (value.isUndefined() || value.isNull())
        return out;
    if (!value.isArray())
        throw FormatException(QStringLiteral("\"operations\" is not a list"));
    const QJsonArray items = value.toArray();
    for (const QJsonValue& item : items) {
        try {
            if (!item.isObject())
                throw FormatException(QStringLiteral("a queued change is not an object"));
            out.append(PendingMailOperation::fromJson(item.toObject()));
        } catch (...) {
            qCDebug(mirlDebug).noquote() << QStringLiteral("Could not read a queued change: %1").arg(currentExceptionText());
            ++dropped;
        }
    }
    return out;
}

// The whole queued changes before the cut of an outbox that was cut off, from
// the first of `files` that still holds any.
QList<PendingMailOperation> salvageOperations(const QStringList& files)
{
    for (const QString& path : files) {
        if (QFileInfo(path).isSymLink())
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = file.readAll();
        const QJsonArray items = salvageListElements(text, findTopLevelList(text, "operations"));
        int dropped = 0;
        QList<PendingMailOperation> out = convertOperations(QJsonObject{{QStringLiteral("operations"), items}}, dropped);
        if (!out.isEmpty())
            return out;
    }
    return {};
}

// Reads a store file and converts what it can; `damage` tells what could not
// be read, and which files are to be set aside before the next write.
template<typename T>
std::optional<T> readConverted(const QString& path, T (*convert)(const QJsonObject&, int&), StoreFileDamage& damage)
{
    CrashSafeFile::JsonRead read = CrashSafeFile::readJsonFile(path);
    // An empty store file lost whatever it held; it is told like a damaged one.
    damage.files = read.damaged + read.empty;
    damage.wholeFile = !damage.files.isEmpty();
    if (!read.object)
        return std::nullopt;
    try {
        int dropped = 0;
        T value = convert(*read.object, dropped);
        if (dropped > 0) {
            damage.files.append(read.source);
            damage.dropped = dropped;
        }
        return value;
    } catch (...) {
        qCDebug(mirlDebug).noquote()
            << QStringLiteral("Could not read %1: %2").arg(read.source, currentExceptionText());
        damage.files.append(read.source);
        damage.wholeFile = true;
        return std::nullopt;
    }
}

template<typename T>
std::optional<T> loadStoreFile(Data& d, const QString& name, const QString& path, T (*convert)(const QJsonObject&, int&))
{
    StoreFileDamage damage;
    std::optional<T> value = readConverted(path, convert, damage);
    d.checked.insert(name);
    d.toSetAside.insert(name, damage.files);
    d.lastDamage.insert(name, damage);
    return value;
}

// Writes a whole store file, first setting aside what is there when it could
// not be read, so that a damaged queue is never silently replaced.
template<typename T>
QCoro::Task<> writeStoreFile(std::shared_ptr<Data> d, QString name, QByteArray text,
                             T (*convert)(const QJsonObject&, int&), QString what)
{
    const QString path = co_await d->file(name);
    if (!d->checked.contains(name))
        loadStoreFile(*d, name, path, convert);
    const QStringList damaged = d->toSetAside.take(name);
    QStringList left;
    int error = FileOps::Ok;
    for (const QString& p : damaged) {
        if (!setAsideDamagedFile(d->ops, p, what, &error) && CrashSafeFile::isPresent(p))
            left.append(p);
    }
    // What could not be moved is never written over: the next write tries again.
    if (!left.isEmpty()) {
        d->toSetAside.insert(name, left);
        throw FileStoreException(QStringLiteral("Could not set aside the unreadable %1 file.").arg(what), error);
    }
    if (!damaged.isEmpty() && d->lastDamage.contains(name))
        d->lastDamage[name].setAside = true;
    co_await d->files.writeTextAtomically(path, text, CrashSafeFile::Previous::Keep);
}

QByteArray contactsEntry(const QList<MailContact>& contacts, const Timestamp& savedAt)
{
    JsonWriter w;
    w.beginObject().field(u"savedAt", savedAt.toIso8601()).key(u"contacts").beginArray();
    for (const MailContact& c : contacts)
        c.writeJson(w);
    w.endArray().endObject();
    return w.bytes();
}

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

struct ParsedAccount
{
    enum class Outcome { ok, notJson, notConvertible } outcome = Outcome::ok;
    std::optional<MailAccount> account;
};

ParsedAccount parseWholeAccount(const QByteArray& entry)
{
    ParsedAccount out;
    QJsonParseError error{};
    // The JSON reader takes only objects and lists whole: check a plain value inside a list.
    const bool composite = entry.startsWith('{') || entry.startsWith('[');
    const QJsonDocument doc = QJsonDocument::fromJson(composite ? entry : '[' + entry + ']', &error);
    if (error.error != QJsonParseError::NoError) {
        out.outcome = ParsedAccount::Outcome::notJson;
        return out;
    }
    try {
        if (!doc.isObject())
            throw FormatException(QStringLiteral("an account is not an object"));
        out.account = MailAccount::fromJson(doc.object());
    } catch (...) {
        out.outcome = ParsedAccount::Outcome::notConvertible;
    }
    return out;
}

// Qt's JSON tree of a page takes about three times its text, so a big page is
// read this much thread text at a time.
constexpr qsizetype kThreadTextPerRead = 2 * 1024 * 1024;

// The entry's "threads" list: where its "[" is, one past its "]", and its elements.
struct ThreadList
{
    qsizetype open = 0;
    qsizetype end = 0;
    QList<std::pair<qsizetype, qsizetype>> elements;
};

// The "threads" list of an entry that is one object holding it once under
// plain keys; nothing for any other entry, which is read whole.
std::optional<ThreadList> findThreadList(QByteArrayView entry)
{
    const char* p = entry.data();
    const qsizetype n = entry.size();
    qsizetype i = skipJsonSpace(entry, 0);
    if (i >= n || p[i] != '{')
        return std::nullopt;
    i = skipJsonSpace(entry, i + 1);
    std::optional<ThreadList> found;
    for (;;) {
        if (i >= n || p[i] != '"')
            return std::nullopt;
        const qsizetype keyEnd = skipJsonString(entry, i);
        if (keyEnd < 0)
            return std::nullopt;
        const QByteArrayView key(p + i + 1, keyEnd - i - 2);
        // An escaped key could name "threads" a second time.
        if (key.contains('\\'))
            return std::nullopt;
        i = skipJsonSpace(entry, keyEnd);
        if (i >= n || p[i] != ':')
            return std::nullopt;
        const qsizetype value = skipJsonSpace(entry, i + 1);
        const qsizetype end = skipJsonValue(entry, value);
        if (end < 0)
            return std::nullopt;
        if (key == "threads") {
            if (found || p[value] != '[')
                return std::nullopt;
            ThreadList list{value, end, {}};
            if (!scanListEntries(entry, value, end, list.elements))
                return std::nullopt;
            found = std::move(list);
        }
        i = skipJsonSpace(entry, end);
        if (i < n && p[i] == ',') {
            i = skipJsonSpace(entry, i + 1);
            continue;
        }
        if (i < n && p[i] == '}' && skipJsonSpace(entry, i + 1) == n)
            return found;
        return std::nullopt;
    }
}

// An account entry as records. A big page is read a slice of its threads at
// a time, each slice as the entry with only those threads in its list, so
// that Qt's tree of the whole page is never built; what the slices say
// together is what the whole entry says.
ParsedAccount parseAccount(const QByteArray& bytes, qsizetype begin, qsizetype length)
{
    const QByteArray entry = QByteArray::fromRawData(bytes.constData() + begin, length);
    const std::optional<ThreadList> list = findThreadList(entry);
    if (!list || list->end - list->open <= kThreadTextPerRead)
        return parseWholeAccount(entry);
    const QByteArrayView head(entry.constData(), list->open + 1);
    const QByteArrayView tail(entry.constData() + list->end - 1, entry.size() - list->end + 1);
    const auto& elements = list->elements;
    ParsedAccount out;
    MailAccount account;
    bool convertible = true;
    for (qsizetype first = 0; first < elements.size();) {
        qsizetype last = first + 1;
        qsizetype text = elements[first].second;
        while (last < elements.size() && text + elements[last].second <= kThreadTextPerRead)
            text += elements[last++].second;
        QByteArray slice;
        slice.reserve(head.size() + text + (last - first) + tail.size());
        slice.append(head);
        for (qsizetype k = first; k < last; ++k) {
            if (k > first)
                slice.append(',');
            slice.append(entry.constData() + elements[k].first, elements[k].second);
        }
        slice.append(tail);
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(slice, &error);
        if (error.error != QJsonParseError::NoError) {
            out.outcome = ParsedAccount::Outcome::notJson;
            return out;
        }
        // After a thread that cannot be converted the rest is only read:
        // text that is not JSON still counts first, as for the whole entry.
        if (convertible) {
            try {
                MailAccount part = MailAccount::fromJson(doc.object());
                if (first == 0) {
                    account = std::move(part);
                    account.threads.reserve(elements.size());
                } else {
                    account.threads.append(part.threads);
                }
            } catch (...) {
                convertible = false;
            }
        }
        first = last;
    }
    if (!convertible) {
        out.outcome = ParsedAccount::Outcome::notConvertible;
        return out;
    }
    out.account = std::move(account);
    return out;
}

// One page file, else its backup, as an account: the first that is valid
// JSON is taken, whether it converts or not.
ParsedAccount readPage(const QString& path)
{
    QByteArray text;
    CrashSafeFile::readFirstAccepted(path, [&text](const QByteArray& bytes) {
        if (!isValidJson(bytes))
            return false;
        text = bytes;
        return true;
    });
    if (text.isNull()) {
        ParsedAccount out;
        out.outcome = ParsedAccount::Outcome::notJson;
        return out;
    }
    try {
        return parseAccount(text, 0, text.size());
    } catch (...) {
        ParsedAccount out;
        out.outcome = ParsedAccount::Outcome::notConvertible;
        return out;
    }
}

}  // namespace

// ---------------------------------------------------------------------------

MailLocalStore::MailLocalStore(QString applicationSupport, Clock& clock, FileOps& fileOps, Workers& workers)
    : d(std::make_shared<Data>(std::move(applicationSupport), clock, fileOps, workers))
{
}

MailLocalStore::~MailLocalStore() = default;

bool MailLocalStore::outboxWasDamaged() const
{
    return !d->lastDamage.value(kOutboxFile).files.isEmpty();
}

int MailLocalStore::outboxUnreadableCount() const
{
    const StoreFileDamage damage = d->lastDamage.value(kOutboxFile);
    return damage.wholeFile ? 0 : damage.dropped;
}

bool MailLocalStore::blockedSendersWereDamaged() const
{
    return !d->lastDamage.value(kBlockedFile).files.isEmpty();
}

bool MailLocalStore::outboxDamageSetAside() const
{
    return d->lastDamage.value(kOutboxFile).setAside;
}

bool MailLocalStore::blockedSendersDamageSetAside() const
{
    return d->lastDamage.value(kBlockedFile).setAside;
}

QString MailLocalStore::cachedPageName(const QString& accountId, const QString& folderId)
{
    return kCacheFolder + u'/' + hashedName(accountId) + u'/' + hashedName(folderId) + QStringLiteral(".json");
}

QString MailLocalStore::cachedAccountListName()
{
    return kCacheFolder + u'/' + kAccountListFile;
}

MailLocalStore::EncodeCounts MailLocalStore::encodeCounts() const
{
    return EncodeCounts{d->encodedInline.load(), d->encodedInWorkers.load()};
}

QCoro::Task<> MailLocalStore::saveAccounts(QList<MailAccount> accounts)
{
    auto data = d;
    qsizetype threads = 0;
    for (const MailAccount& a : accounts)
        threads += a.threads.size();
    data->pageThreads = threads;
    QList<StagedAccount> staged = stageAccounts(*data, accounts);
    SharedResult<> step = data->cacheChain.enqueue([data, staged] { return mergeStagedAccounts(data, staged); });
    co_await step;
}

QCoro::Task<> MailLocalStore::saveAccountSnapshot(MailAccount account)
{
    auto data = d;
    StagedAccount staged = stageAccounts(*data, {account}).first();
    SharedResult<> step = data->cacheChain.enqueue([data, staged] { return mergeStagedSnapshot(data, staged); });
    co_await step;
}

QCoro::Task<> MailLocalStore::removeAccount(QString accountId)
{
    auto data = d;
    SharedResult<> step = data->cacheChain.enqueue([data, accountId] { return removeCachedAccount(data, accountId); });
    co_await step;
}

QCoro::Task<QList<MailAccount>> MailLocalStore::loadAccounts()
{
    auto data = d;
    co_await data->cacheChain.idle();
    try {
        co_await ensureCarriedOver(data);
        const QString listPath = co_await data->file(MailLocalStore::cachedAccountListName());
        auto readList = [listPath] { return readAccountList(listPath, nullptr); };
        const std::optional<QList<ListedAccount>> list = co_await data->workers.run(std::move(readList));
        if (!list)
            co_return QList<MailAccount>{};
        // Each page is read and converted in its own worker; one that cannot
        // be read empties the list, as the whole list is shown or none.
        std::vector<QCoro::Task<ParsedAccount>> reads;
        reads.reserve(size_t(list->size()));
        for (const ListedAccount& a : *list) {
            const QString path = co_await pagePath(data, a.id, a.folderId);
            auto read = [path] { return readPage(path); };
            reads.push_back(data->workers.run(std::move(read)));
        }
        QList<MailAccount> accounts;
        bool failed = false;
        for (qsizetype i = 0; i < qsizetype(reads.size()); ++i) {
            ParsedAccount parsed = co_await std::move(reads[size_t(i)]);
            const ListedAccount& listed = list->at(i);
            if (!parsed.account || parsed.account->id != listed.id ||
                parsed.account->selectedFolderId != listed.folderId)
                failed = true;
            else
                accounts.append(std::move(*parsed.account));
        }
        reads.clear();
        releaseFreedHeap();
        co_return failed ? QList<MailAccount>{} : accounts;
    } catch (...) {
        co_return QList<MailAccount>{};
    }
}

QCoro::Task<std::optional<MailAccount>> MailLocalStore::loadAccount(QString accountId, QString selectedFolderId)
{
    auto data = d;
    co_await data->cacheChain.idle();
    try {
        co_await ensureCarriedOver(data);
        const QString path = co_await pagePath(data, accountId, selectedFolderId);
        auto job = [path] { return readPage(path).account; };
        std::optional<MailAccount> found = co_await data->workers.run(std::move(job));
        releaseFreedHeap();
        if (found && (found->id != accountId || found->selectedFolderId != selectedFolderId))
            co_return std::nullopt;
        co_return found;
    } catch (...) {
        co_return std::nullopt;
    }
}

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

QCoro::Task<QList<PendingMailOperation>> MailLocalStore::loadOperations()
{
    auto data = d;
    co_await data->outboxChain.idle();
    try {
        const QString path = co_await data->file(kOutboxFile);
        auto operations = loadStoreFile(*data, kOutboxFile, path, &convertOperations);
        if (!operations)
            operations = salvageOperations(data->toSetAside.value(kOutboxFile));
        co_return *operations;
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

QCoro::Task<> MailLocalStore::saveContacts(QString accountId, QList<MailContact> contacts)
{
    auto data = d;
    SharedResult<> step = data->contactsChain.enqueue([data, accountId, contacts] {
        return rewriteContactsStep(data, accountId, contacts);
    });
    co_await step;
}

QCoro::Task<> MailLocalStore::removeContacts(QString accountId)
{
    auto data = d;
    SharedResult<> step = data->contactsChain.enqueue([data, accountId] {
        return rewriteContactsStep(data, accountId, std::nullopt);
    });
    co_await step;
}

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
