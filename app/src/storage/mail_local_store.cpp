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
#include "storage/write_chain.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QThread>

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

// One account of the account list: its id and the folder its page is of.
struct ListedAccount
{
    QString id;
    QString folderId;
    bool operator==(const ListedAccount&) const = default;
};

// A page is kept as a short head file (the account without its threads and
// the list of its chunks) and chunk files of consecutive threads, so that a
// change rewrites the head and the chunks it touched. A chunk file is never
// changed once written: a new text goes to a new file, and the head names it.
const QString kPageHead = QStringLiteral("page.json");
// A chunk holds this many threads on average, and never more than the bound.
constexpr int kChunkThreads = 16;
constexpr int kChunkMaxThreads = 64;
// A folder switch shows this many threads before the rest of its page is read.
constexpr qsizetype kFirstRows = 60;

// A chunk ends after a thread whose id hashes to a multiple of kChunkThreads,
// whatever comes before it: a thread put in or taken out moves no boundary
// but its own, so an archive rewrites its chunk alone.
bool endsChunk(QStringView id)
{
    quint32 h = 2166136261u;
    for (const QChar c : id) {
        h ^= c.unicode();
        h *= 16777619u;
    }
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    return h % kChunkThreads == 0;
}

// The chunks of a page of threads with these ids: first index and count.
QList<std::pair<qsizetype, qsizetype>> chunkRanges(const QStringList& ids)
{
    QList<std::pair<qsizetype, qsizetype>> out;
    qsizetype begin = 0;
    for (qsizetype i = 0; i < ids.size(); ++i) {
        if (endsChunk(ids[i]) || i + 1 - begin == kChunkMaxThreads || i + 1 == ids.size()) {
            out.append({begin, i + 1 - begin});
            begin = i + 1;
        }
    }
    return out;
}

QString newChunkName()
{
    return QString::number(QRandomGenerator::global()->generate64(), 16).rightJustified(16, u'0') +
           QStringLiteral(".json");
}

bool isChunkName(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{16}\\.json$"));
    return pattern.match(name).hasMatch();
}

// A chunk file of this run; once it is deleted, texts that point into it
// are encoded again.
struct ChunkFile
{
    QString path;
    bool gone = false;
};
using ChunkFilePtr = std::shared_ptr<ChunkFile>;

// One thread's JSON text: held here until it is written, then read back from
// the chunk file it was written to. Shared by the thread-bytes cache and the
// pages, on the UI thread.
struct ThreadText
{
    QByteArray bytes;
    ChunkFilePtr file;
    qint64 offset = 0;
    qint64 length = 0;

    bool available() const { return !bytes.isEmpty() || (file && !file->gone); }
};
using ThreadTextPtr = std::shared_ptr<ThreadText>;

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
    ThreadTextPtr text;

    bool matches(const MailThreadPtr& t, int day) const
    {
        if (t->unread != unread || t->archived != archived || t->partial != partial ||
            t->messages.size() != messageCount || day != dayKey || thread.lock() != t ||
            !hasLabelsKey(t->labelIds, labelsKey))
            return false;
        return t->messages.isEmpty() || lastMessage.lock() == t->messages.last();
    }
};

// The thread-bytes cache: per account, per thread id, the entry of the
// object last saved and that of the object last read from disk (which the
// first save that finds it unchanged makes the saved one): reading a page
// makes new objects while the ones on screen may stay.
struct ThreadEntries
{
    std::optional<CachedThreadBytes> saved;
    std::optional<CachedThreadBytes> read;
};

struct ThreadBytesCache
{
    QHash<QString, QHash<QString, ThreadEntries>> accounts;
    qsizetype size = 0;  // threads

    void insert(const QString& accountId, const QString& threadId, CachedThreadBytes entry)
    {
        ThreadEntries& entries = slot(accountId, threadId);
        if (entries.read && entries.read->thread.lock() == entry.thread.lock())
            entries.read.reset();
        entries.saved = std::move(entry);
    }
    void insertRead(const QString& accountId, const QString& threadId, CachedThreadBytes entry)
    {
        slot(accountId, threadId).read = std::move(entry);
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

private:
    ThreadEntries& slot(const QString& accountId, const QString& threadId)
    {
        auto& threads = accounts[accountId];
        const qsizetype before = threads.size();
        ThreadEntries& entries = threads[threadId];
        size += threads.size() - before;
        return entries;
    }
};

// A page as it is on disk: what a save compares with to find the chunks it
// can keep.
struct StoredChunk
{
    ChunkFilePtr file;
    QList<ThreadTextPtr> texts;
    int dayKey = 0;
};

struct StoredPage
{
    QByteArray account;  // the account object with an empty "threads" list
    QList<StoredChunk> chunks;
};
using StoredPagePtr = std::shared_ptr<const StoredPage>;

struct PendingThreadEncode
{
    qsizetype index;
    QString threadId;
    CachedThreadBytes state;  // without its text yet
    MailThreadPtr snapshot;   // a private copy the worker may read
};

struct StagedAccount
{
    QString id;
    QString folderId;
    QByteArray prefix;
    QStringList threadIds;
    QList<MailThreadPtr> threads;  // live: for a text whose file went meanwhile
    QList<ThreadTextPtr> texts;    // none where still pending
    QList<PendingThreadEncode> pending;
    Timestamp now;
    int dayKey = 0;
    std::shared_ptr<const CachedPageRest> rest;  // written after the threads, as it is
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
    for (MailMessagePtr& m : copy->messages)
        m = std::make_shared<MailMessage>(*m);
    return copy;
}

const QByteArray kAccountEnd = QByteArrayLiteral("]}");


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
// "]" is the last byte before `end`; false when they do not follow each
// other with commas or the list ends elsewhere.
bool scanListEntries(QByteArrayView text, qsizetype open, qsizetype end,
                     QList<std::pair<qsizetype, qsizetype>>& into)
{
    into.clear();
    const char* p = text.data();
    const QByteArrayView list = text.first(end);
    qsizetype j = skipJsonSpace(list, open + 1);
    if (j < end && p[j] == ']')
        return j == end - 1;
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
        return j == end - 1 && p[j] == ']';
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
    // writes it), and every page read or written in this run as it is on
    // disk, by account and folder: a save writes only what differs from these.
    std::optional<QList<ListedAccount>> accountList;
    QHash<QString, StoredPagePtr> pages;
    // The chunk files that texts of this run point into, by path.
    QHash<QString, std::weak_ptr<ChunkFile>> chunkFiles;
    SharedResult<> carryOver;  // of the files of earlier versions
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

// The entry's "threads" list: where its "[" is, one past its "]", and its elements.
struct ThreadList
{
    qsizetype open = 0;
    qsizetype end = 0;
    QList<std::pair<qsizetype, qsizetype>> elements;
};

// Where the value of the key `name` begins and ends in a text that is one
// object holding that key once, under plain keys; nothing for any other text.
std::optional<std::pair<qsizetype, qsizetype>> findTopLevelValue(QByteArrayView entry, QByteArrayView name)
{
    const char* p = entry.data();
    const qsizetype n = entry.size();
    qsizetype i = skipJsonSpace(entry, 0);
    if (i >= n || p[i] != '{')
        return std::nullopt;
    i = skipJsonSpace(entry, i + 1);
    std::optional<std::pair<qsizetype, qsizetype>> found;
    for (;;) {
        if (i >= n || p[i] != '"')
            return std::nullopt;
        const qsizetype keyEnd = skipJsonString(entry, i);
        if (keyEnd < 0)
            return std::nullopt;
        const QByteArrayView key(p + i + 1, keyEnd - i - 2);
        // An escaped key could name the key a second time.
        if (key.contains('\\'))
            return std::nullopt;
        i = skipJsonSpace(entry, keyEnd);
        if (i >= n || p[i] != ':')
            return std::nullopt;
        const qsizetype value = skipJsonSpace(entry, i + 1);
        const qsizetype end = skipJsonValue(entry, value);
        if (end < 0)
            return std::nullopt;
        if (key == name) {
            if (found)
                return std::nullopt;
            found = std::pair{value, end};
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

// The "threads" list of an entry that is one object holding it once under
// plain keys; nothing for any other entry, which is read whole.
std::optional<ThreadList> findThreadList(QByteArrayView entry)
{
    const auto range = findTopLevelValue(entry, "threads");
    if (!range || entry[range->first] != '[')
        return std::nullopt;
    ThreadList list{range->first, range->second, {}};
    if (!scanListEntries(entry, list.open, list.end, list.elements))
        return std::nullopt;
    return list;
}

// ---- pages: a head file and chunk files ----

struct HeadChunk
{
    QString file;
    qsizetype threads = 0;
    int dayKey = 0;  // of the time labels in its texts; 0 when not known
};

struct PageHead
{
    QByteArray account;  // with an empty "threads" list
    QList<HeadChunk> chunks;
};

QByteArray encodeHead(const PageHead& head, const QString& savedAt)
{
    QByteArray out = "{\"version\":2,\"savedAt\":\"" + savedAt.toUtf8() + "\",\"chunks\":[";
    for (qsizetype i = 0; i < head.chunks.size(); ++i) {
        const HeadChunk& c = head.chunks[i];
        if (i > 0)
            out += ',';
        out += "{\"file\":\"" + c.file.toLatin1() + "\",\"threads\":" + QByteArray::number(c.threads) +
               ",\"day\":" + QByteArray::number(c.dayKey) + '}';
    }
    out += "],\"account\":" + head.account + '}';
    return out;
}

std::optional<PageHead> parseHead(const QByteArray& bytes)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    const auto account = findTopLevelValue(bytes, "account");
    if (!account || !o.value(u"account").isObject() || !o.value(u"chunks").isArray())
        return std::nullopt;
    PageHead head;
    head.account = bytes.mid(account->first, account->second - account->first);
    for (const QJsonValue& v : o.value(u"chunks").toArray()) {
        const QJsonObject c = v.toObject();
        const QString file = c.value(u"file").toString();
        const qint64 threads = c.value(u"threads").toInteger(-1);
        const QJsonValue day = c.value(u"day");
        // A name that is not ours could lead out of the page's folder.
        if (!isChunkName(file) || threads < 1 || !day.isDouble())
            return std::nullopt;
        head.chunks.append(HeadChunk{file, qsizetype(threads), day.toInt()});
    }
    return head;
}

QByteArray readFileBytes(const QString& path, bool& ok)
{
    ok = false;
    if (QFileInfo(path).isSymLink())
        return {};
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = CrashSafeFile::readWhole(f);
    ok = f.error() == QFileDevice::NoError;
    return bytes;
}

// One chunk file's threads and where each one's text is in it.
struct ParsedChunk
{
    QList<MailThreadPtr> threads;
    QList<std::pair<qsizetype, qsizetype>> spans;
};

}  // namespace

// The chunks of a page after the threads a folder switch read: they are in
// the page on disk (its StoredPage shares their texts, which say where each
// thread is once the chunk has been read).
struct CachedPageRest
{
    QString accountId;
    QString folderId;
    QString dir;
    QList<HeadChunk> heads;
    QList<StoredChunk> chunks;
};

namespace {

std::optional<ParsedChunk> readChunk(const QString& path, qsizetype threads)
{
    bool ok = false;
    const QByteArray text = readFileBytes(path, ok);
    if (!ok || !text.startsWith('['))
        return std::nullopt;
    ParsedChunk out;
    if (!scanListEntries(text, 0, text.size(), out.spans) || out.spans.size() != threads)
        return std::nullopt;
    try {
        std::optional<QList<MailThreadPtr>> list = MailThread::listFromJson(text);
        if (!list || list->size() != threads)
            return std::nullopt;
        out.threads = std::move(*list);
    } catch (...) {
        return std::nullopt;
    }
    return out;
}

// A piece of a chunk to write: its bytes, or a thread's text in a chunk file
// written before.
struct ChunkPiece
{
    QByteArray bytes;
    QString source;
    qint64 offset = 0;
    qint64 length = 0;
};

struct ChunkPlan
{
    QString path;
    QList<ChunkPiece> pieces;
};

using Spans = QList<std::pair<qsizetype, qsizetype>>;

// Writes each chunk straight to its new name (no reader knows the name until
// the head is committed), then the head's temporary file, for the caller to
// commit. Returns where each thread's text is in its chunk.
QList<Spans> writeChunksAndHead(FileOps* ops, const QList<ChunkPlan>& plans, const QString& head,
                                const QByteArray& headText)
{
    makeFolderOf(head);
    QHash<QString, QByteArray> sources;
    QList<Spans> out;
    out.reserve(plans.size());
    for (const ChunkPlan& plan : plans) {
        qsizetype size = 2 + plan.pieces.size();
        for (const ChunkPiece& piece : plan.pieces)
            size += piece.bytes.isEmpty() ? piece.length : piece.bytes.size();
        QByteArray text;
        text.reserve(size);
        text.append('[');
        Spans spans;
        spans.reserve(plan.pieces.size());
        for (const ChunkPiece& piece : plan.pieces) {
            if (text.size() > 1)
                text.append(',');
            QByteArrayView bytes(piece.bytes);
            if (piece.bytes.isEmpty()) {
                auto it = sources.find(piece.source);
                if (it == sources.end()) {
                    bool ok = false;
                    QByteArray read = readFileBytes(piece.source, ok);
                    if (!ok)
                        throw FileStoreException(QStringLiteral("Could not read %1").arg(piece.source));
                    it = sources.insert(piece.source, std::move(read));
                }
                if (piece.length <= 0 || piece.offset < 0 || piece.offset + piece.length > it->size())
                    throw FileStoreException(QStringLiteral("%1 is shorter than it was written").arg(piece.source));
                bytes = QByteArrayView(*it).sliced(piece.offset, piece.length);
            }
            spans.append({text.size(), bytes.size()});
            text.append(bytes);
        }
        text.append(']');
        CrashSafeFile::replaceFile(*ops, plan.path, text);
        out.append(std::move(spans));
    }
    CrashSafeFile::writeTemporary(head, headText);
    return out;
}

// Deletes what the head does not name: the chunks it replaced and what a
// stopped write left. Returns what it deleted.
QStringList sweepPageFolder(const QString& dir, const QSet<QString>& keep)
{
    QStringList removed;
    const QStringList names = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        if (name.startsWith(kPageHead) || keep.contains(name))
            continue;
        try {
            CrashSafeFile::removeIfExists(dir + u'/' + name);
            removed.append(dir + u'/' + name);
        } catch (...) {
            // Tried again after the page's next write.
        }
    }
    return removed;
}

// Writes an account object's text as a page: the chunks and the head's
// temporary file, for the caller to commit. False when it holds no account.
bool writePageFromText(FileOps* ops, const QString& head, const QByteArray& text, const Timestamp& now,
                       const QString& savedAt)
{
    PageHead info;
    QList<QByteArray> threads;
    QStringList ids;
    if (const auto list = findThreadList(text)) {
        info.account = text.left(list->open + 1) + text.mid(list->end - 1);
        for (const auto& [begin, length] : list->elements) {
            QByteArray thread = text.mid(begin, length);
            EntryKeys keys;
            rapidjson::Reader reader;
            rapidjson::MemoryStream memory(thread.constData(), size_t(thread.size()));
            reader.Parse<rapidjson::kParseIterativeFlag>(memory, keys);
            ids.append(keys.id.value_or(QString()));
            threads.append(std::move(thread));
        }
    } else {
        const ParsedAccount parsed = parseWholeAccount(text);
        if (!parsed.account)
            return false;
        info.account = accountPrefix(*parsed.account) + kAccountEnd;
        for (const MailThreadPtr& t : parsed.account->threads) {
            ids.append(t->id);
            threads.append(encodeThread(*t, now));
        }
    }
    const QString dir = QFileInfo(head).path();
    QList<ChunkPlan> plans;
    for (const auto& [begin, count] : chunkRanges(ids)) {
        ChunkPlan plan{dir + u'/' + newChunkName(), {}};
        for (qsizetype i = 0; i < count; ++i)
            plan.pieces.append(ChunkPiece{threads[begin + i], {}, 0, 0});
        info.chunks.append(HeadChunk{QFileInfo(plan.path).fileName(), count, 0});
        plans.append(std::move(plan));
    }
    writeChunksAndHead(ops, plans, head, encodeHead(info, savedAt));
    return true;
}

QCoro::Task<QString> pagePath(std::shared_ptr<Data> d, QString accountId, QString folderId)
{
    co_return co_await d->file(MailLocalStore::cachedPageName(accountId, folderId));
}

ChunkFilePtr chunkFileAt(Data& d, const QString& path)
{
    if (ChunkFilePtr known = d.chunkFiles.value(path).lock())
        return known;
    auto file = std::make_shared<ChunkFile>(ChunkFile{path, false});
    d.chunkFiles.insert(path, file);
    return file;
}

void markGone(Data& d, const QStringList& paths)
{
    for (const QString& p : paths) {
        if (const ChunkFilePtr file = d.chunkFiles.take(p).lock())
            file->gone = true;
    }
    d.chunkFiles.removeIf([](const auto& it) { return it.value().expired(); });
}

struct Miss
{
    qsizetype index;
    CachedThreadBytes state;
    MailThreadPtr thread;
};

// Takes the text of every thread whose cache entry still matches and lists the others.
StagedAccount lookUpAccount(Data& d, const MailAccount& account, const Timestamp& now, int day,
                            QList<Miss>& misses)
{
    StagedAccount staged;
    staged.id = account.id;
    staged.folderId = account.selectedFolderId;
    staged.prefix = accountPrefix(account);
    staged.now = now;
    staged.dayKey = day;
    staged.rest = account.cachedRest;
    staged.threads = account.threads;
    staged.threadIds.reserve(account.threads.size());
    staged.texts.resize(account.threads.size());
    QHash<QString, ThreadEntries>* cached = nullptr;
    if (const auto it = d.threadBytes.accounts.find(account.id); it != d.threadBytes.accounts.end())
        cached = &*it;
    for (qsizetype i = 0; i < account.threads.size(); ++i) {
        const MailThreadPtr& t = account.threads[i];
        staged.threadIds.append(t->id);
        const auto entries = cached ? cached->find(t->id) : QHash<QString, ThreadEntries>::iterator();
        if (cached && entries != cached->end()) {
            ThreadEntries& e = *entries;
            if (e.saved && e.saved->matches(t, day) && e.saved->text->available()) {
                staged.texts[i] = e.saved->text;
            } else if (e.read && e.read->matches(t, day) && e.read->text->available()) {
                staged.texts[i] = e.read->text;
                e.saved = std::move(e.read);
                e.read.reset();
            }
        }
        if (!staged.texts[i])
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
    for (qsizetype n = 0; n < staged.size(); ++n) {
        StagedAccount& s = staged[n];
        for (Miss& miss : misses[n]) {
            const QString& threadId = miss.thread->id;
            if (encodeInline) {
                auto text = std::make_shared<ThreadText>();
                text->bytes = encodeThread(*miss.thread, now);
                ++d.encodedInline;
                s.texts[miss.index] = text;
                miss.state.text = std::move(text);
                d.threadBytes.insert(s.id, threadId, std::move(miss.state));
            } else {
                s.pending.append(
                    PendingThreadEncode{miss.index, threadId, std::move(miss.state), snapshotOf(*miss.thread)});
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

QCoro::Task<QList<QByteArray>> startEncoding(std::shared_ptr<Data> d, const StagedAccount& staged)
{
    QList<MailThreadPtr> threads;
    threads.reserve(staged.pending.size());
    for (const PendingThreadEncode& p : staged.pending)
        threads.append(p.snapshot);
    return encodePending(std::move(d), std::move(threads), staged.now);
}

void materialize(Data& d, StagedAccount& staged, const QList<QByteArray>& encoded)
{
    for (qsizetype i = 0; i < staged.pending.size(); ++i) {
        PendingThreadEncode& p = staged.pending[i];
        auto text = std::make_shared<ThreadText>();
        text->bytes = encoded[i];
        staged.texts[p.index] = text;
        p.state.text = std::move(text);
        d.threadBytes.insert(staged.id, p.threadId, std::move(p.state));
    }
    staged.pending.clear();
}

QCoro::Task<> sweepPage(std::shared_ptr<Data> d, QString dir, StoredPagePtr page)
{
    QSet<QString> keep;
    for (const StoredChunk& c : page->chunks)
        keep.insert(QFileInfo(c.file->path).fileName());
    auto job = [dir, keep] { return sweepPageFolder(dir, keep); };
    const QStringList removed = co_await d->workers.run(std::move(job));
    markGone(*d, removed);
}

// Writes the chunks of the page that differ from the page on disk, then its
// head; a page the same as on disk is not written. Until the head is in
// place the page on disk is the one before, whole: its chunks are deleted
// only after that.
QCoro::Task<> putPage(std::shared_ptr<Data> d, StagedAccount staged)
{
    // A text whose chunk was replaced after the thread was staged is encoded
    // again, from the thread as it is now.
    QList<qsizetype> lost;
    for (qsizetype i = 0; i < staged.texts.size(); ++i) {
        if (!staged.texts[i]->available())
            lost.append(i);
    }
    if (!lost.isEmpty()) {
        QList<MailThreadPtr> threads;
        for (const qsizetype i : std::as_const(lost))
            threads.append(snapshotOf(*staged.threads[i]));
        const QList<QByteArray> encoded = co_await encodePending(d, std::move(threads), staged.now);
        for (qsizetype n = 0; n < lost.size(); ++n)
            staged.texts[lost[n]]->bytes = encoded[n];
    }
    const QString key = joinKey(staged.id, staged.folderId);
    const StoredPagePtr before = d->pages.value(key);
    const QString head = co_await pagePath(d, staged.id, staged.folderId);
    const QString dir = QFileInfo(head).path();
    QHash<const ThreadText*, qsizetype> chunkStartingWith;
    if (before) {
        for (qsizetype i = 0; i < before->chunks.size(); ++i)
            chunkStartingWith.insert(before->chunks[i].texts.first().get(), i);
    }
    auto page = std::make_shared<StoredPage>();
    page->account = staged.prefix + kAccountEnd;
    bool same = before && before->account == page->account;
    QList<qsizetype> written;
    QList<ChunkPlan> plans;
    for (const auto& [begin, count] : chunkRanges(staged.threadIds)) {
        QList<ThreadTextPtr> texts = staged.texts.mid(begin, count);
        if (const auto it = chunkStartingWith.constFind(texts.first().get()); it != chunkStartingWith.cend()) {
            const StoredChunk& old = before->chunks[*it];
            if (!old.file->gone && old.dayKey == staged.dayKey && old.texts == texts) {
                same = same && *it == page->chunks.size();
                page->chunks.append(old);
                continue;
            }
        }
        same = false;
        ChunkPlan plan{dir + u'/' + newChunkName(), {}};
        plan.pieces.reserve(count);
        for (qsizetype i = 0; i < count; ++i) {
            const ThreadText& text = *texts[i];
            if (!text.bytes.isEmpty())
                plan.pieces.append(ChunkPiece{text.bytes, {}, 0, 0});
            else
                plan.pieces.append(ChunkPiece{{}, text.file->path, text.offset, text.length});
        }
        written.append(page->chunks.size());
        page->chunks.append(StoredChunk{chunkFileAt(*d, plan.path), std::move(texts), staged.dayKey});
        plans.append(std::move(plan));
    }
    // The rest of a page a switch read in part follows as it is on disk;
    // without all its files it is gone (the list it belonged to was replaced).
    if (const std::shared_ptr<const CachedPageRest>& rest = staged.rest;
        rest && rest->accountId == staged.id && rest->folderId == staged.folderId && rest->dir == dir &&
        std::none_of(rest->chunks.cbegin(), rest->chunks.cend(), [](const StoredChunk& c) { return c.file->gone; })) {
        for (const StoredChunk& c : rest->chunks) {
            const qsizetype at = page->chunks.size();
            same = same && before && at < before->chunks.size() && before->chunks[at].file == c.file;
            page->chunks.append(c);
        }
    }
    if (same && page->chunks.size() == before->chunks.size())
        co_return;
    PageHead info;
    info.account = page->account;
    for (const StoredChunk& c : page->chunks)
        info.chunks.append(HeadChunk{QFileInfo(c.file->path).fileName(), c.texts.size(), c.dayKey});
    const QByteArray headText = encodeHead(info, d->clock.nowUtc().toIso8601());
    staged = StagedAccount();
    FileOps* ops = &d->ops;
    auto job = [ops, plans, head, headText] { return writeChunksAndHead(ops, plans, head, headText); };
    QList<Spans> spans;
    try {
        spans = co_await d->workers.run(std::move(job));
    } catch (...) {
        // A chunk that went under us: its texts are encoded again next time.
        QStringList missing;
        for (const ChunkPlan& plan : std::as_const(plans)) {
            for (const ChunkPiece& piece : plan.pieces) {
                if (!piece.source.isEmpty() && !QFileInfo::exists(piece.source))
                    missing.append(piece.source);
            }
        }
        markGone(*d, missing);
        throw;
    }
    plans.clear();
    co_await d->files.commit(head);
    for (qsizetype n = 0; n < written.size(); ++n) {
        const StoredChunk& c = page->chunks[written[n]];
        for (qsizetype i = 0; i < c.texts.size(); ++i) {
            ThreadText& t = *c.texts[i];
            t.file = c.file;
            t.offset = spans[n][i].first;
            t.length = spans[n][i].second;
            t.bytes = QByteArray();
        }
    }
    d->pages.insert(key, page);
    co_await sweepPage(d, dir, page);
}

using FirstRows = std::function<void(MailAccount)>;

// Reads the chunks in one worker: all of them, or nothing when one cannot be read.
QCoro::Task<std::optional<QList<ParsedChunk>>> readChunks(std::shared_ptr<Data> d, QString dir, QList<HeadChunk> chunks)
{
    auto job = [dir, chunks]() -> std::optional<QList<ParsedChunk>> {
        QList<ParsedChunk> out;
        out.reserve(chunks.size());
        for (const HeadChunk& c : chunks) {
            std::optional<ParsedChunk> parsed = readChunk(dir + u'/' + c.file, c.threads);
            if (!parsed)
                return std::nullopt;
            out.append(std::move(*parsed));
        }
        return out;
    };
    co_return co_await d->workers.run(std::move(job));
}

// Takes read chunks into the account, the page being read and the
// thread-bytes cache: a save after the load encodes only what changed since.
// A thread already taken is not listed twice (a page saved with the rest of
// a partly read page after it may hold one twice).
void takeChunks(Data& d, const QString& dir, const QList<HeadChunk>& heads, qsizetype from,
                QList<ParsedChunk>& parsed, StoredPage& page, MailAccount& account, QSet<QString>& taken)
{
    for (qsizetype n = 0; n < parsed.size(); ++n) {
        const HeadChunk& h = heads[from + n];
        StoredChunk chunk{chunkFileAt(d, dir + u'/' + h.file), {}, h.dayKey};
        const ParsedChunk& p = parsed[n];
        chunk.texts.reserve(p.threads.size());
        for (qsizetype i = 0; i < p.threads.size(); ++i) {
            const MailThreadPtr& t = p.threads[i];
            auto text = std::make_shared<ThreadText>();
            text->file = chunk.file;
            text->offset = p.spans[i].first;
            text->length = p.spans[i].second;
            CachedThreadBytes state = stateOf(t, labelsKeyOf(t->labelIds), h.dayKey);
            state.text = text;
            d.threadBytes.insertRead(account.id, t->id, std::move(state));
            chunk.texts.append(std::move(text));
            if (!taken.contains(t->id)) {
                taken.insert(t->id);
                account.threads.append(t);
            }
        }
        page.chunks.append(std::move(chunk));
    }
}

struct ReadHead
{
    PageHead head;
    MailAccount account;
};

std::optional<ReadHead> readHeadAt(const QString& path)
{
    std::optional<PageHead> head;
    CrashSafeFile::readFirstAccepted(path, [&head](const QByteArray& bytes) {
        head = parseHead(bytes);
        return head.has_value();
    });
    if (!head)
        return std::nullopt;
    ReadHead out;
    out.head = std::move(*head);
    try {
        out.account = MailAccount::fromJson(QJsonDocument::fromJson(out.head.account).object());
    } catch (...) {
        return std::nullopt;
    }
    return out;
}

// Chunks read by a few workers side by side, in order: all of them, or
// nothing when one cannot be read.
QCoro::Task<std::optional<QList<ParsedChunk>>> readSideBySide(std::shared_ptr<Data> d, QString dir,
                                                              QList<HeadChunk> heads)
{
    const qsizetype kReaders = std::clamp(QThread::idealThreadCount() - 1, 1, 3);
    qsizetype rows = 0;
    for (const HeadChunk& h : heads)
        rows += h.threads;
    std::vector<QCoro::Task<std::optional<QList<ParsedChunk>>>> reads;
    for (qsizetype at = 0; at < heads.size();) {
        qsizetype end = at;
        qsizetype taken = 0;
        while (end < heads.size() && (end == at || taken < rows / kReaders + 1))
            taken += heads[end++].threads;
        reads.push_back(readChunks(d, dir, heads.mid(at, end - at)));
        at = end;
    }
    QList<ParsedChunk> out;
    out.reserve(heads.size());
    bool complete = true;
    for (auto& read : reads) {
        std::optional<QList<ParsedChunk>> part = co_await std::move(read);
        complete = complete && part.has_value();
        if (complete)
            out.append(std::move(*part));
    }
    if (!complete)
        co_return std::nullopt;
    co_return out;
}

// One page: the head, then the first chunks (handed to `firstRows` when more
// follow), then the rest, read side by side; with `restLater` the rest is
// left on disk, for the account's cachedRest.
QCoro::Task<std::optional<MailAccount>> readStoredPage(std::shared_ptr<Data> d, QString accountId, QString folderId,
                                                       FirstRows firstRows, bool restLater = false)
{
    const QString path = co_await pagePath(d, accountId, folderId);
    const QString dir = QFileInfo(path).path();
    auto readHead = [path] { return readHeadAt(path); };
    std::optional<ReadHead> found = co_await d->workers.run(std::move(readHead));
    if (!found || found->account.id != accountId || found->account.selectedFolderId != folderId)
        co_return std::nullopt;
    const QList<HeadChunk> heads = found->head.chunks;
    MailAccount account = std::move(found->account);
    auto page = std::make_shared<StoredPage>();
    page->account = found->head.account;
    found.reset();
    qsizetype first = 0;
    qsizetype rows = 0;
    while (first < heads.size() && rows < kFirstRows)
        rows += heads[first++].threads;
    std::optional<QList<ParsedChunk>> parsed = co_await readChunks(d, dir, heads.mid(0, first));
    if (!parsed)
        co_return std::nullopt;
    account.threads.reserve(rows);
    QSet<QString> taken;
    takeChunks(*d, dir, heads, 0, *parsed, *page, account, taken);
    parsed.reset();
    if (first < heads.size() && restLater) {
        auto rest = std::make_shared<CachedPageRest>();
        rest->accountId = accountId;
        rest->folderId = folderId;
        rest->dir = dir;
        rest->heads = heads.mid(first);
        for (const HeadChunk& h : std::as_const(rest->heads)) {
            StoredChunk chunk{chunkFileAt(*d, dir + u'/' + h.file), {}, h.dayKey};
            chunk.texts.reserve(h.threads);
            for (qsizetype i = 0; i < h.threads; ++i) {
                auto text = std::make_shared<ThreadText>();
                text->file = chunk.file;
                text->offset = -1;  // not read yet
                chunk.texts.append(std::move(text));
            }
            page->chunks.append(chunk);
            rest->chunks.append(std::move(chunk));
        }
        account.cachedRest = std::move(rest);
        d->pages.insert(joinKey(accountId, folderId), page);
        co_return account;
    }
    if (first < heads.size() && firstRows) {
        MailAccount shown = account;
        shown.nextPageToken.reset();  // the rest of the page comes first
        firstRows(std::move(shown));
    }
    // A start waits for the whole page.
    std::optional<QList<ParsedChunk>> restParsed = co_await readSideBySide(d, dir, heads.mid(first));
    if (!restParsed)
        co_return std::nullopt;
    takeChunks(*d, dir, heads, first, *restParsed, *page, account, taken);
    d->pages.insert(joinKey(accountId, folderId), page);
    co_return account;
}

// The rest of a page read in part: its texts learn where each thread is, the
// thread-bytes cache their states, so that a save after it writes nothing new.
QCoro::Task<> readCachedRest(std::shared_ptr<Data> d, std::shared_ptr<const CachedPageRest> rest,
                             std::shared_ptr<std::optional<QList<MailThreadPtr>>> out)
{
    if (std::any_of(rest->chunks.cbegin(), rest->chunks.cend(), [](const StoredChunk& c) { return c.file->gone; }))
        co_return;
    std::optional<QList<ParsedChunk>> parsed = co_await readSideBySide(d, rest->dir, rest->heads);
    if (!parsed || parsed->size() != rest->chunks.size())
        co_return;
    QList<MailThreadPtr> threads;
    for (qsizetype n = 0; n < parsed->size(); ++n) {
        const StoredChunk& chunk = rest->chunks[n];
        const ParsedChunk& p = (*parsed)[n];
        if (chunk.file->gone || p.threads.size() != chunk.texts.size())
            co_return;
        for (qsizetype i = 0; i < p.threads.size(); ++i) {
            const MailThreadPtr& t = p.threads[i];
            ThreadText& text = *chunk.texts[i];
            text.offset = p.spans[i].first;
            text.length = p.spans[i].second;
            CachedThreadBytes state = stateOf(t, labelsKeyOf(t->labelIds), chunk.dayKey);
            state.text = chunk.texts[i];
            d->threadBytes.insertRead(rest->accountId, t->id, std::move(state));
            threads.append(t);
        }
    }
    *out = std::move(threads);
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

// An account object's text as a page at `head`.
QCoro::Task<> carryPageOver(std::shared_ptr<Data> d, QString head, QByteArray text)
{
    FileOps* ops = &d->ops;
    const Timestamp now = d->clock.now();
    const QString savedAt = d->clock.nowUtc().toIso8601();
    auto write = [ops, head, text, now, savedAt] { return writePageFromText(ops, head, text, now, savedAt); };
    const bool wrote = co_await d->workers.run(std::move(write));
    if (wrote)
        co_await d->files.commit(head);
}

// The page files of the version before, one per account and folder: each
// lies beside the folder its page now goes to.
QStringList findFolderFiles(const QString& root)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{40}\\.json(\\.bak|\\.prev)?$"));
    QStringList out;
    const QStringList accounts = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& account : accounts) {
        QSet<QString> pages;
        const QStringList files = QDir(root + u'/' + account).entryList(QDir::Files);
        for (const QString& f : files) {
            if (pattern.match(f).hasMatch())
                pages.insert(root + u'/' + account + u'/' + f.left(45));
        }
        out += QStringList(pages.cbegin(), pages.cend());
    }
    return out;
}

// A page file of the version before, carried over once: the first of it and
// its backups that is JSON becomes the page, unless the page is there already.
QCoro::Task<> carryFolderFileOver(std::shared_ptr<Data> d, QString file)
{
    const QString head = file.chopped(5) + u'/' + kPageHead;
    auto read = [file, head] {
        QByteArray text;
        QStringList damaged;
        if (!CrashSafeFile::isPresent(head) && !CrashSafeFile::isPresent(CrashSafeFile::bakPath(head))) {
            CrashSafeFile::readFirstAccepted(
                file,
                [&text](const QByteArray& bytes) {
                    if (!isValidJson(bytes))
                        return false;
                    text = bytes;
                    return true;
                },
                &damaged);
        }
        return std::pair{text, damaged};
    };
    const std::pair<QByteArray, QStringList> found = co_await d->workers.run(std::move(read));
    const QByteArray& text = found.first;
    const QStringList damaged = found.second;
    if (!text.isEmpty())
        co_await carryPageOver(d, head, text);
    auto remove = [file, damaged] {
        for (const QString& p : damaged)
            setAsideDamagedFile(p, u"mailbox cache");
        for (const QString& p : {file, CrashSafeFile::bakPath(file), CrashSafeFile::previousPath(file),
                                 CrashSafeFile::tmpPath(file)})
            CrashSafeFile::removeIfExists(p);
    };
    co_await d->workers.run(std::move(remove));
}

// Moves the pages of the single file of an earlier version into their own
// files, the account list last: until it is written the old file is read
// again. Then the old file goes. Then the page files of the version after it
// are carried over to the form of this one.
QCoro::Task<> carryOverOldCache(std::shared_ptr<Data> d)
{
    const QString old = co_await d->file(kCacheFile);
    const QString list = co_await d->file(MailLocalStore::cachedAccountListName());
    auto present = [old, list] {
        return std::pair{CrashSafeFile::isPresent(old) || CrashSafeFile::isPresent(CrashSafeFile::bakPath(old)),
                         CrashSafeFile::isPresent(list) || CrashSafeFile::isPresent(CrashSafeFile::bakPath(list))};
    };
    const auto [oldThere, listThere] = co_await d->workers.run(std::move(present));
    if (oldThere && !listThere) {
        auto read = [old] { return readOldCache(old); };
        OldCache cache = co_await d->workers.run(std::move(read));
        for (const QString& p : std::as_const(cache.damaged))
            setAsideDamagedFile(p, u"mailbox cache");
        if (!cache.found)
            co_return;  // nothing readable: a later version may still read what was set aside
        for (auto& [listed, text] : cache.pages) {
            const QString head = co_await pagePath(d, listed.id, listed.folderId);
            co_await carryPageOver(d, head, std::move(text));
        }
        co_await writeAccountList(d, cache.accounts);
        cache = OldCache();
        releaseFreedHeap();
    }
    if (oldThere) {
        auto remove = [old] {
            CrashSafeFile::removeIfExists(old);
            CrashSafeFile::removeIfExists(CrashSafeFile::bakPath(old));
            CrashSafeFile::removeIfExists(CrashSafeFile::tmpPath(old));
        };
        co_await d->workers.run(std::move(remove));
    }
    const QString root = co_await d->file(kCacheFolder);
    auto find = [root] { return findFolderFiles(root); };
    const QStringList folderFiles = co_await d->workers.run(std::move(find));
    for (const QString& file : folderFiles)
        co_await carryFolderFileOver(d, file);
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
    materialize(*d, staged, encoded);
    co_await putPage(d, std::move(staged));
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
    bool encodedMany = false;
    for (qsizetype i = 0; i < staged.size(); ++i) {
        const QList<QByteArray> encoded = co_await std::move(encodings[size_t(i)]);
        StagedAccount& s = staged[i];
        encodedMany = encodedMany || !s.pending.isEmpty();
        materialize(*d, s, encoded);
        accounts.append(ListedAccount{s.id, s.folderId});
        co_await putPage(d, std::move(s));
    }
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
    d->pages.removeIf([&](const auto& it) { return it.key().startsWith(prefix); });
    d->threadBytes.removeAccount(accountId);
    const QString folder = co_await d->file(kCacheFolder + u'/' + hashedName(accountId));
    QStringList inside;
    for (auto it = d->chunkFiles.cbegin(); it != d->chunkFiles.cend(); ++it) {
        if (it.key().startsWith(folder + u'/'))
            inside.append(it.key());
    }
    markGone(*d, inside);
    auto job = [folder] {
        if (!QDir(folder).removeRecursively())
            throw FileStoreException(QStringLiteral("Could not remove %1").arg(folder));
    };
    co_await d->workers.run(std::move(job));
}

// The accounts of a start, each its first part or its whole page, for the
// early call of loadAccounts: made once every page has come that far.
struct EarlyAccounts
{
    QList<std::optional<MailAccount>> accounts;
    qsizetype missing = 0;
    bool partial = false;
    std::function<void(QList<MailAccount>)> tell;

    void note(qsizetype i, const MailAccount& account, bool part)
    {
        if (accounts[i])
            return;
        accounts[i] = account;
        partial = partial || part;
        if (--missing > 0 || !partial || !tell)
            return;
        QList<MailAccount> all;
        for (const std::optional<MailAccount>& a : std::as_const(accounts))
            all.append(*a);
        std::exchange(tell, {})(std::move(all));
    }
};

QCoro::Task<std::optional<MailAccount>> readListedPage(std::shared_ptr<Data> d, ListedAccount listed,
                                                       std::shared_ptr<EarlyAccounts> early, qsizetype index)
{
    FirstRows first;
    if (early->tell)
        first = [early, index](MailAccount part) { early->note(index, part, true); };
    std::optional<MailAccount> account = co_await readStoredPage(d, listed.id, listed.folderId, std::move(first));
    if (account)
        early->note(index, *account, false);
    else
        early->tell = {};  // the whole list is shown or none
    co_return account;
}

QCoro::Task<> readStoredAccounts(std::shared_ptr<Data> d, std::function<void(QList<MailAccount>)> firstRows,
                                 std::shared_ptr<QList<MailAccount>> out)
{
    co_await ensureCarriedOver(d);
    const QString listPath = co_await d->file(MailLocalStore::cachedAccountListName());
    auto readList = [listPath] { return readAccountList(listPath, nullptr); };
    const std::optional<QList<ListedAccount>> list = co_await d->workers.run(std::move(readList));
    if (!list)
        co_return;
    auto early = std::make_shared<EarlyAccounts>();
    early->accounts.resize(list->size());
    early->missing = list->size();
    early->tell = std::move(firstRows);
    // The whole list is shown or none.
    std::vector<QCoro::Task<std::optional<MailAccount>>> reads;
    reads.reserve(size_t(list->size()));
    for (qsizetype i = 0; i < list->size(); ++i)
        reads.push_back(readListedPage(d, list->at(i), early, i));
    QList<MailAccount> accounts;
    bool failed = false;
    for (auto& read : reads) {
        std::optional<MailAccount> account = co_await std::move(read);
        if (account)
            accounts.append(std::move(*account));
        else
            failed = true;
    }
    reads.clear();
    releaseFreedHeap();
    if (!failed)
        *out = std::move(accounts);
}

QCoro::Task<> readOneStoredPage(std::shared_ptr<Data> d, QString accountId, QString folderId, FirstRows firstRows,
                                bool restLater, std::shared_ptr<std::optional<MailAccount>> out)
{
    co_await ensureCarriedOver(d);
    *out = co_await readStoredPage(d, accountId, folderId, std::move(firstRows), restLater);
    releaseFreedHeap();
}

QCoro::Task<std::optional<MailAccount>> loadOnePage(std::shared_ptr<Data> d, QString accountId, QString folderId,
                                                    FirstRows firstRows, bool restLater)
{
    auto out = std::make_shared<std::optional<MailAccount>>();
    // In the cache's queue, so that no save replaces a chunk while it is read.
    SharedResult<> step = d->cacheChain.enqueue([d, accountId, folderId, firstRows, restLater, out] {
        return readOneStoredPage(d, accountId, folderId, firstRows, restLater, out);
    });
    try {
        co_await step;
    } catch (...) {
        co_return std::nullopt;
    }
    std::optional<MailAccount> found = *out;
    co_return found;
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
    return kCacheFolder + u'/' + hashedName(accountId) + u'/' + hashedName(folderId) + u'/' + kPageHead;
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

QCoro::Task<QList<MailAccount>> MailLocalStore::loadAccounts(std::function<void(QList<MailAccount>)> firstRows)
{
    auto data = d;
    auto out = std::make_shared<QList<MailAccount>>();
    // In the cache's queue, so that no save replaces a chunk while it is read.
    SharedResult<> step = data->cacheChain.enqueue(
        [data, firstRows, out] { return readStoredAccounts(data, firstRows, out); });
    try {
        co_await step;
    } catch (...) {
        co_return QList<MailAccount>{};
    }
    QList<MailAccount> accounts = *out;
    co_return accounts;
}

QCoro::Task<std::optional<MailAccount>> MailLocalStore::loadAccount(QString accountId, QString selectedFolderId,
                                                                    std::function<void(MailAccount)> firstRows)
{
    co_return co_await loadOnePage(d, std::move(accountId), std::move(selectedFolderId), std::move(firstRows), false);
}

QCoro::Task<std::optional<MailAccount>> MailLocalStore::loadAccountFirstRows(QString accountId,
                                                                             QString selectedFolderId)
{
    co_return co_await loadOnePage(d, std::move(accountId), std::move(selectedFolderId), {}, true);
}

QCoro::Task<std::optional<QList<MailThreadPtr>>> MailLocalStore::loadCachedRest(
    std::shared_ptr<const CachedPageRest> rest)
{
    if (!rest)
        co_return std::nullopt;
    auto data = d;
    auto out = std::make_shared<std::optional<QList<MailThreadPtr>>>();
    // In the cache's queue: no save deletes its chunks while they are read.
    SharedResult<> step = data->cacheChain.enqueue([data, rest, out] { return readCachedRest(data, rest, out); });
    try {
        co_await step;
    } catch (...) {
        co_return std::nullopt;
    }
    std::optional<QList<MailThreadPtr>> threads = *out;
    co_return threads;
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
