/*
 * Keeps small JSON records as files in Drive's application-data folder and lists, stores and
 * deletes them. Each operation gets its bearer header from headersFor, builds its address with
 * filesUrl and goes out through send; refused answers become a GmailServiceException. The list
 * operation fills m_cache by file id and claim removes entries from it, while put uploads a new
 * file and then uses claim to drop the older ones. The object may be destroyed while a request is
 * under way, so m_alive is tested after a wait before members are used again.
 */
#include "google/drive_app_data_records.h"

#include "platform/app_exception.h"
#include "platform/google_endpoints.h"
#include "platform/json_writer.h"
#include "models/gmail_service_exception.h"
#include "google/google_api_url.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <utility>

namespace {

// Used both as the space that searches look in and as the parent of uploaded files. The two have
// to agree, or list would not find what put stored.
const QString kSpace = QStringLiteral("appDataFolder");
// Named, and every other operand of a co_await too: GCC 12 rejects a string
// literal there and can destroy a temporary there twice.
const QByteArray kGet = QByteArrayLiteral("GET");
const QByteArray kPost = QByteArrayLiteral("POST");
const QByteArray kDelete = QByteArrayLiteral("DELETE");

using Query = QList<std::pair<QString, QString>>;

// `base` (a Drive root ending in "/") with "files", an optional file id as
// one more path segment, and the query in the order given.
QUrl filesUrl(QUrl base, const QString& fileId, const Query& query)
{
    // An empty file id addresses the whole collection, for searches and uploads. With the id "abc"
    // and alt=media the result ends in files/abc?alt=media, which downloads that file's content.
    QStringList segments{QStringLiteral("files")};
    if (!fileId.isEmpty())
        segments << fileId;
    GoogleQuery params;
    for (const auto& [key, value] : query)
        params.append({key, {value}});
    return googleApiUrl(std::move(base), segments, params);
}

[[noreturn]] void fail(const HttpResponse& response, const QString& action)
{
    // The parsed refusal travels beside the text, so whoever catches this can tell the reason
    // without reading the message.
    throw GmailServiceException(QStringLiteral("Could not ") + action + QStringLiteral(" (")
                                    + QString::number(response.status) + QStringLiteral("): ") + googleErrorMessage(response.body),
                                GoogleRefusal::read(response.status, response.body));
}

[[noreturn]] void notAnObject(const QString& action)
{
    throw FormatException(QStringLiteral("Could not ") + action + QStringLiteral(": Drive did not answer with a JSON object."));
}

// The JSON object of a successful answer.
QJsonObject decode(const HttpResponse& response, const QString& action)
{
    // A status below 300 is not enough: an empty or non-object body still ends in a
    // FormatException, so callers always get a real object back.
    if (response.status >= 300)
        fail(response, action);
    const QJsonDocument doc = QJsonDocument::fromJson(response.body);
    if (!doc.isObject())
        notAnObject(action);
    return doc.object();
}

QString textOf(const QJsonObject& object, const QString& key)
{
    // A missing key and a value of another type both read as empty. The listing relies on this to
    // skip files without an id and to stop when there is no next page token.
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : QString();
}

// A record file that another account's data or another record's content
// ended up in is not this record: its own account and id must agree with
// the folder it was read from and the name it was stored under. Records
// without these keys (settings) are not checked.
bool belongsHere(const QJsonObject& json, const QString& accountId, const QString& name)
{
    if (json.contains(QStringLiteral("accountId"))) {
        const QJsonValue owner = json.value(QStringLiteral("accountId"));
        // Letter case is ignored in the address, but a value that is present and not a string
        // counts as a mismatch.
        if (!owner.isString() || owner.toString().compare(accountId, Qt::CaseInsensitive) != 0)
            return false;
    }
    if (json.contains(QStringLiteral("id"))) {
        // Names are a kind, "-" and the record id ("send-<id>").
        const QJsonValue id = json.value(QStringLiteral("id"));
        // Only the first dash separates kind from id: "send-a-b" must hold the id "a-b". An id may
        // therefore contain dashes, but a kind may not. A name without a dash fails once the
        // record has an "id" key.
        const qsizetype dash = name.indexOf(u'-');
        if (!id.isString() || dash < 0 || name.mid(dash + 1) != id.toString())
            return false;
    }
    return true;
}

// What the listing tells about one file, gathered over all pages before the first content is
// downloaded.
struct Listed
{
    QString id;
    QString name;
    QString modified;
};

}  // namespace

// A fixed boundary works because the content is compact JSON: line breaks inside strings are
// escaped there, so the content cannot start a new line with the delimiter.
const QByteArray DriveAppDataRecords::kBoundary = QByteArrayLiteral("mirl-mail-record");

// Only the address of the provider is kept in m_auth, so the provider has to outlive this object.
DriveAppDataRecords::DriveAppDataRecords(GoogleSessionProvider& auth, std::unique_ptr<GmailRateLimitedClient> client)
    : m_auth(&auth), m_client(std::move(client)), m_renewal(std::make_unique<SessionRenewal>(auth))
{
    if (!m_client)
        m_client = std::make_unique<GmailRateLimitedClient>(std::make_shared<NetworkHttpTransport>());
}

// Leaves the provider, client and renewal null, so a test double must override list, put and
// claim; the versions here would dereference null.
DriveAppDataRecords::DriveAppDataRecords() = default;

// Destroying m_alive is what expires the weak pointers that suspended calls hold.
DriveAppDataRecords::~DriveAppDataRecords() = default;

QString DriveAppDataRecords::quoted(const QString& text)
{
    QString out = text;
    // Backslashes go first. The text it's becomes it\'s; in the other order the backslash just
    // added would be doubled, and the quote would end the query string early.
    out.replace(u'\\', QStringLiteral("\\\\"));
    out.replace(u'\'', QStringLiteral("\\'"));
    return out;
}

MultipartUpload DriveAppDataRecords::upload(const QString& name, const QByteArray& json)
{
    JsonWriter metadata;
    metadata.beginObject();
    metadata.field(u"name", name);
    metadata.key(u"parents").beginArray().value(kSpace).endArray();
    metadata.endObject();
    return multipartUpload(metadata.bytes(), QByteArrayLiteral("application/json; charset=UTF-8"), json, kBoundary);
}

// Every member touched after a suspension goes through these two, which give
// up once the records are gone: a late answer reaches no freed object.
void DriveAppDataRecords::ensureAlive(const std::weak_ptr<const bool>& alive)
{
    if (alive.expired())
        throw GmailServiceException(QStringLiteral("The shared records were closed."));
}

QCoro::Task<HttpHeaders> DriveAppDataRecords::headersFor(QString accountId)
{
    // The weak pointer lives in the coroutine's own frame, so it can be tested after the object is
    // gone, when reading m_alive itself would touch freed memory.
    const std::weak_ptr<const bool> alive = m_alive;
    const QList<GoogleAuthSession> sessions = co_await m_auth->loadSessions();
    ensureAlive(alive);
    for (const GoogleAuthSession& session : sessions) {
        // The address must match exactly, including letter case; without a match the call ends in
        // the exception below and no Drive request is sent.
        if (session.email == accountId) {
            const GoogleAuthSession valid = co_await m_renewal->validSession(session);
            ensureAlive(alive);
            co_return HttpHeaders{{QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + valid.accessToken.toUtf8()}};
        }
    }
    throw GmailServiceException(QStringLiteral("No saved Google session for ") + accountId + u'.');
}

QCoro::Task<HttpResponse> DriveAppDataRecords::send(QByteArray method, QUrl url, HttpHeaders headers, QByteArray body)
{
    HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.headers = std::move(headers);
    request.body = std::move(body);
    const std::weak_ptr<const bool> alive = m_alive;
    HttpResponse response = co_await m_renewal->send(*m_client, std::move(request));
    // Callers use m_cache and the storage-full state right after awaiting this method, so the test
    // here covers them too.
    ensureAlive(alive);
    co_return response;
}

QCoro::Task<QList<SharedRecord>> DriveAppDataRecords::list(QString accountId, QString prefix)
{
    const HttpHeaders headers = co_await headersFor(accountId);
    const QUrl drive = GoogleEndpoints::current().drive;
    const QString action = QStringLiteral("list shared records");
    const QString q = QStringLiteral("name contains '") + quoted(prefix) + QStringLiteral("' and trashed = false");

    QList<Listed> listed;
    QString pageToken;
    // An empty token means both "not started" and "no more pages", so the flag is needed to let
    // the first request through.
    bool first = true;
    while (first || !pageToken.isEmpty()) {
        Query query{{QStringLiteral("spaces"), kSpace},
                    {QStringLiteral("q"), q},
                    {QStringLiteral("fields"), QStringLiteral("nextPageToken,files(id,name,modifiedTime)")},
                    {QStringLiteral("pageSize"), QStringLiteral("1000")}};
        if (!first)
            query.append({QStringLiteral("pageToken"), pageToken});
        first = false;
        const QUrl url = filesUrl(drive, QString(), query);
        const HttpResponse response = co_await send(kGet, url, headers);
        const QJsonObject page = decode(response, action);
        // Drive's "contains" matches anywhere in the name; keep the prefix matches.
        for (const QJsonValue& entry : page.value(QStringLiteral("files")).toArray()) {
            const QJsonObject file = entry.toObject();
            const QString name = textOf(file, QStringLiteral("name"));
            const QString id = textOf(file, QStringLiteral("id"));
            // An empty id must not get further, since filesUrl would then address the collection
            // instead of one file.
            if (id.isEmpty() || !name.startsWith(prefix))
                continue;
            listed.append(Listed{id, name, textOf(file, QStringLiteral("modifiedTime"))});
        }
        pageToken = textOf(page, QStringLiteral("nextPageToken"));
    }

    const Query media{{QStringLiteral("alt"), QStringLiteral("media")}};
    QList<SharedRecord> records;
    for (const Listed& file : listed) {
        QJsonObject json;
        // The cached object is used only if the modification time matches: an entry kept at T1 is
        // reused while the listing says T1 and downloaded again once it says T2. The iterator must
        // not be used after the co_await below, because another call may change the hash
        // meanwhile.
        const auto cached = m_cache.constFind(file.id);
        if (cached != m_cache.constEnd() && cached->modified == file.modified) {
            json = cached->json;
        } else {
            const QUrl url = filesUrl(drive, file.id, media);
            const HttpResponse response = co_await send(kGet, url, headers);
            if (response.status == 404)
                continue;  // claimed or deleted since the listing
            const QString readAction = QStringLiteral("read shared record");
            if (response.status >= 300)
                fail(response, readAction);
            QJsonParseError error{};
            const QJsonDocument doc = QJsonDocument::fromJson(response.body, &error);
            // Text that does not parse skips just this record and is not cached, so the next
            // listing downloads it again. Valid JSON of another kind, such as an array, ends the
            // whole listing with an exception.
            if (error.error != QJsonParseError::NoError)
                continue;
            if (!doc.isObject())
                notAnObject(readAction);
            json = doc.object();
            m_cache.insert(file.id, Cached{json, file.modified});
        }
        // Tested for cached objects as well, because a cache entry records neither the account nor
        // the file name it was read for.
        if (!belongsHere(json, accountId, file.name))
            continue;
        records.append(SharedRecord{file.id, json});
    }
    co_return records;
}

QCoro::Task<> DriveAppDataRecords::put(QString accountId, QString name, QByteArray json)
{
    const HttpHeaders headers = co_await headersFor(accountId);
    const GoogleEndpoints& endpoints = GoogleEndpoints::current();

    const Query find{{QStringLiteral("spaces"), kSpace},
                     {QStringLiteral("q"), QStringLiteral("name = '") + quoted(name) + QStringLiteral("' and trashed = false")},
                     {QStringLiteral("fields"), QStringLiteral("files(id)")}};
    const QUrl findUrl = filesUrl(endpoints.drive, QString(), find);
    const HttpResponse foundResponse = co_await send(kGet, findUrl, headers);
    const QJsonObject found = decode(foundResponse, QStringLiteral("find shared record"));
    // The older ids are collected before the upload. A search made afterwards could also return
    // the new file, and the loop at the end would delete it.
    QStringList older;
    for (const QJsonValue& entry : found.value(QStringLiteral("files")).toArray()) {
        const QString id = textOf(entry.toObject(), QStringLiteral("id"));
        if (!id.isEmpty())
            older.append(id);
    }

    const MultipartUpload content = upload(name, json);
    HttpHeaders uploadHeaders = headers;
    uploadHeaders.append({QByteArrayLiteral("Content-Type"), content.contentType});
    const Query uploadQuery{{QStringLiteral("uploadType"), QStringLiteral("multipart")},
                            {QStringLiteral("fields"), QStringLiteral("id")}};
    // Content is posted to Drive's separate upload root, while searches, downloads and deletes use
    // the ordinary one.
    const QUrl uploadUrl = filesUrl(endpoints.driveUpload, QString(), uploadQuery);
    const HttpResponse saved = co_await send(kPost, uploadUrl, uploadHeaders, content.body);
    if (saved.status >= 300 && GoogleRefusal::read(saved.status, saved.body).isStorageFull()) {
        // Lasts until the user frees space: told once, never retried here.
        if (m_storageFull && !m_toldStorageFull.contains(accountId)) {
            // Marked before the handler runs, so a put started from inside the handler does not
            // report again. Two refused stores for one account give one handler call but two
            // exceptions, since decode below still throws.
            m_toldStorageFull.insert(accountId);
            m_storageFull(accountId);
        }
    }
    // Called only for its checks. If it throws, the older files have not been touched and the
    // previous record stays readable.
    decode(saved, QStringLiteral("save shared record"));
    // A successful store rearms the notice, so the handler is called again if the account's
    // storage fills up later.
    m_toldStorageFull.remove(accountId);

    // Only now the older copies go, so the record never disappears.
    for (const QString& id : older)
        co_await claim(accountId, id);
}

QCoro::Task<bool> DriveAppDataRecords::claim(QString accountId, QString fileId)
{
    const HttpHeaders headers = co_await headersFor(accountId);
    const QUrl url = filesUrl(GoogleEndpoints::current().drive, fileId, {});
    const HttpResponse response = co_await send(kDelete, url, headers);
    // Dropped whatever the status, so after a refused delete the next listing downloads the file
    // again instead of using the cached copy.
    m_cache.remove(fileId);
    // When two devices delete the same file, one gets a success status and true, the other 404 and
    // false. put ignores the result, because an older copy that is already gone suits it just as
    // well.
    if (response.status == 404)
        co_return false;
    if (response.status < 300)
        co_return true;
    // Any other status leaves it open whether the record was won, so it is thrown rather than
    // given as false, which would mean that the file was already gone.
    throw GmailServiceException(QStringLiteral("Could not claim shared record (") + QString::number(response.status)
                                    + QStringLiteral(")."),
                                GoogleRefusal::read(response.status, response.body));
}
