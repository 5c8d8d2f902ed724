/*
 * Keeps each account's files in memory and serves list, get, create and delete on them, next to
 * direct methods that tests use to set up and inspect the same files. A request is authenticated
 * first, which gives the account whose vector of files it may touch. Listing parses the q text
 * into a Query, filters the files by it and cuts one page out of the hits. Creating and deleting
 * go through addFile and removeFile, so a file made by a test and one made by a request are stored
 * alike.
 */
#include "fake_drive.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

QString str(const char* text) { return QString::fromUtf8(text); }

const QString kAppData = str("appDataFolder");
const QString kScope = str("https://www.googleapis.com/auth/drive.appdata");

// A query parameter as Google reads it: form encoding, so "+" is a blank.
QString param(const FakeRequest& request, const QString& key)
{
    // The query is split while still percent-encoded, so a value holding %26 or %3D is not cut at
    // the character it stands for.
    for (const QByteArray& pair : request.url.query(QUrl::FullyEncoded).toUtf8().split('&')) {
        const qsizetype eq = pair.indexOf('=');
        QByteArray name = pair.left(eq < 0 ? pair.size() : eq);
        QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        // Plus signs become blanks before percent-decoding; afterwards a real plus, sent as %2B,
        // could no longer be told apart.
        name.replace('+', ' ');
        value.replace('+', ' ');
        if (QString::fromUtf8(QByteArray::fromPercentEncoding(name)) == key)
            return QString::fromUtf8(QByteArray::fromPercentEncoding(value));
    }
    return {};
}

// Reads a quoted query string starting at `pos` (on the opening "'").
bool readQuoted(const QString& q, qsizetype& pos, QString& out)
{
    if (pos >= q.size() || q.at(pos) != u'\'')
        return false;
    ++pos;
    out.clear();
    while (pos < q.size()) {
        const QChar c = q.at(pos);
        // A backslash takes the next character as it is, so 'It\'s' reads as It's and the inner
        // quote does not end the string. A backslash as the last character makes the whole string
        // malformed.
        if (c == u'\\') {
            if (pos + 1 >= q.size())
                return false;
            out.append(q.at(pos + 1));
            pos += 2;
        } else if (c == u'\'') {
            ++pos;
            return true;
        } else {
            out.append(c);
            ++pos;
        }
    }
    // The text ended before a closing quote was found.
    return false;
}

// Moves pos past word if the text has it there. On a mismatch pos stays where it was, so
// parseQuery can try the next form at the same place.
bool consume(const QString& q, qsizetype& pos, const QString& word)
{
    if (q.mid(pos, word.size()) != word)
        return false;
    pos += word.size();
    return true;
}

// The field names inside "files(...)" of a partial-response mask; empty for all.
QStringList fileFields(const QString& fields)
{
    const qsizetype open = fields.indexOf(str("files("));
    if (open < 0)
        return {};
    const qsizetype close = fields.indexOf(u')', open);
    if (close < 0)
        return {};
    // The 6 is the length of "files(". For "files(id,name)" open is 0 and close is 13, so 7
    // characters from index 6 are taken: "id,name".
    return fields.mid(open + 6, close - open - 6).split(u',', Qt::SkipEmptyParts);
}

}  // namespace

FakeDrive::FakeDrive(FakeGoogleServer& server) : QObject(&server), m_server(server)
{
    server.addRoute(str("drive.files.list"), "GET", str("/drive/v3/files"),
                    [this](FakeRequest& r) { return list(r); });
    server.addRoute(str("drive.files.get"), "GET", str("/drive/v3/files/([^/]+)"),
                    [this](FakeRequest& r) { return get(r); });
    server.addRoute(str("drive.files.create"), "POST", str("/upload/drive/v3/files"),
                    [this](FakeRequest& r) { return create(r); });
    server.addRoute(str("drive.files.delete"), "DELETE", str("/drive/v3/files/([^/]+)"),
                    [this](FakeRequest& r) { return remove(r); });
}

FakeDrive& FakeDrive::of(FakeGoogleServer& server)
{
    // Finds the instance through the parent link that the constructor set, so one must exist
    // before this is called.
    return *server.findChild<FakeDrive*>(QString(), Qt::FindDirectChildrenOnly);
}

QString FakeDrive::rfc3339(const QDateTime& time)
{
    return time.toUTC().toString(str("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

QDateTime FakeDrive::nextModifiedTime()
{
    // Every change gets a later time, so a changed file never shows an old one.
    QDateTime now = m_server.now().toUTC();
    // When the clock stands still or two changes fall in one millisecond, the new time is the last
    // one plus 1 ms: a second change at 08:00:00.000 gets 08:00:00.001. The last time is shared by
    // all accounts.
    if (m_lastModified.isValid() && now <= m_lastModified)
        now = m_lastModified.addMSecs(1);
    m_lastModified = now;
    return now;
}

QString FakeDrive::addFile(const QString& email, const QString& name, const QByteArray& content)
{
    File f{FakeGoogleServer::randomText(18), name, content, nextModifiedTime()};
    m_files[email].push_back(f);
    return f.id;
}

void FakeDrive::setContent(const QString& email, const QString& id, const QByteArray& content)
{
    // An unknown id changes nothing and does not use up a modification time.
    for (File& f : m_files[email]) {
        if (f.id == id) {
            f.content = content;
            f.modifiedTime = nextModifiedTime();
        }
    }
}

void FakeDrive::removeFile(const QString& email, const QString& id)
{
    std::erase_if(m_files[email], [&](const File& f) { return f.id == id; });
}

// The result points into the account's vector, so adding or removing a file of that account can
// leave it dangling. Use it before the next change.
const FakeDrive::File* FakeDrive::file(const QString& email, const QString& id) const
{
    const auto it = m_files.find(email);
    if (it == m_files.end())
        return nullptr;
    for (const File& f : it->second) {
        if (f.id == id)
            return &f;
    }
    return nullptr;
}

std::vector<FakeDrive::File> FakeDrive::files(const QString& email) const
{
    const auto it = m_files.find(email);
    return it == m_files.end() ? std::vector<File>{} : it->second;
}

QList<QByteArray> FakeDrive::contentsNamed(const QString& email, const QString& name) const
{
    // Several files may share a name, since addFile does not look for an existing one. The result
    // has one entry for each of them.
    QList<QByteArray> out;
    for (const File& f : files(email)) {
        if (f.name == name)
            out.append(f.content);
    }
    return out;
}

// Reads clause, " and ", clause until the text ends exactly after a clause. "name = 'a' and
// trashed = false" gives equals = ["a"]. An empty text matches no clause form and is therefore
// invalid, as is a trailing " and ".
FakeDrive::Query FakeDrive::parseQuery(const QString& q)
{
    Query query;
    qsizetype pos = 0;
    while (true) {
        QString value;
        if (consume(q, pos, str("name contains "))) {
            query.valid = readQuoted(q, pos, value);
            query.contains.append(value);
        } else if (consume(q, pos, str("name = "))) {
            query.valid = readQuoted(q, pos, value);
            query.equals.append(value);
        } else if (!consume(q, pos, str("trashed = false"))) {
            query.valid = false;
        }
        // A value that failed to parse may already be in the lists, so they mean something only
        // while valid is true.
        if (!query.valid || pos == q.size())
            return query;
        if (!consume(q, pos, str(" and "))) {
            query.valid = false;
            return query;
        }
    }
}

FakeResponse FakeDrive::notFound(const QString& id)
{
    return FakeResponse::googleError(404, str("File not found: ") + id + u'.', str("NOT_FOUND"), str("notFound"));
}

FakeResponse FakeDrive::badRequest(const QString& message)
{
    return FakeResponse::googleError(400, message, str("INVALID_ARGUMENT"), str("invalid"));
}

QJsonObject FakeDrive::metadata(const File& file, const QStringList& fields) const
{
    QJsonObject o;
    // An empty list stands for no mask, which selects all three fields.
    auto wanted = [&](const char* key) { return fields.isEmpty() || fields.contains(str(key)); };
    if (wanted("id"))
        o.insert(str("id"), file.id);
    if (wanted("name"))
        o.insert(str("name"), file.name);
    if (wanted("modifiedTime"))
        o.insert(str("modifiedTime"), rfc3339(file.modifiedTime));
    return o;
}

FakeResponse FakeDrive::list(FakeRequest& request)
{
    const FakeGoogleServer::Caller caller = m_server.authenticate(request, {kScope});
    if (!caller)
        return caller.error;
    if (param(request, str("spaces")) != kAppData)
        return badRequest(str("The requested space is not available to this app."));
    const Query query = parseQuery(param(request, str("q")));
    if (!query.valid)
        return badRequest(str("Invalid Value"));
    // Text that is not a number converts to 0 and so fails the range check below.
    int pageSize = request.hasQueryItem(str("pageSize")) ? param(request, str("pageSize")).toInt() : 100;
    if (pageSize <= 0 || pageSize > 1000)
        return badRequest(str("Invalid Value"));
    // A test can lower pageSizeLimit to force paging: with a limit of 2, a request for 100 still
    // gets 2 files per page.
    pageSize = std::min(pageSize, pageSizeLimit);
    bool ok = true;
    // The page token is the offset of the next file as decimal text, the form written at the end
    // of this method.
    const int offset = request.hasQueryItem(str("pageToken")) ? param(request, str("pageToken")).toInt(&ok) : 0;
    if (!ok || offset < 0)
        return badRequest(str("Invalid Value"));

    // Holds pointers into the account's vector, which works because nothing adds or removes files
    // before the answer is built.
    std::vector<const File*> hits;
    for (const File& f : m_files[caller.account->email]) {
        // All clauses must hold for a file, and both comparisons are case-sensitive. A query with
        // only trashed = false leaves both lists empty and so takes each file.
        bool match = true;
        for (const QString& part : query.contains)
            match = match && f.name.contains(part);
        for (const QString& name : query.equals)
            match = match && f.name == name;
        if (match)
            hits.push_back(&f);
    }
    const QString fields = param(request, str("fields"));
    const QStringList wanted = fileFields(fields);
    QJsonArray page;
    // With 5 hits, offset 2 and page size 2, this takes indexes 2 and 3, and the next token
    // becomes "4".
    for (qsizetype i = offset; i < qsizetype(hits.size()) && i < offset + pageSize; ++i)
        page.append(metadata(*hits[size_t(i)], wanted));
    QJsonObject answer{{str("files"), page}};
    // A mask that does not name nextPageToken suppresses the token even when more files remain, so
    // a client that wants to page must ask for it.
    if (offset + pageSize < qsizetype(hits.size()) && (fields.isEmpty() || fields.contains(str("nextPageToken"))))
        answer.insert(str("nextPageToken"), QString::number(offset + pageSize));
    return FakeResponse::json(answer);
}

FakeResponse FakeDrive::get(FakeRequest& request)
{
    const FakeGoogleServer::Caller caller = m_server.authenticate(request, {kScope});
    if (!caller)
        return caller.error;
    // The search covers the caller's own files only, so an id of another account answers 404.
    const File* f = file(caller.account->email, request.arg(1));
    if (!f)
        return notFound(request.arg(1));
    if (param(request, str("alt")) == u"media")
        return FakeResponse::text(f->content, "application/json");
    return FakeResponse::json(metadata(*f, {}));
}

FakeResponse FakeDrive::create(FakeRequest& request)
{
    const FakeGoogleServer::Caller caller = m_server.authenticate(request, {kScope});
    if (!caller)
        return caller.error;
    if (param(request, str("uploadType")) != u"multipart")
        return badRequest(str("Only multipart uploads are served here."));
    // Only the start is compared, because the boundary parameter follows the type.
    if (!request.header("Content-Type").trimmed().toLower().startsWith("multipart/related"))
        return badRequest(str("Bad content type for a multipart upload."));
    const QList<FakePart> parts = request.relatedParts();
    if (parts.size() != 2)
        return badRequest(str("Malformed multipart body."));
    // Metadata that is not a JSON object becomes an empty object here and is turned away by the
    // name check below.
    const QJsonObject meta = QJsonDocument::fromJson(parts[0].body).object();
    const QJsonArray parents = meta.value(str("parents")).toArray();
    if (meta.value(str("name")).toString().isEmpty() || parents.size() != 1 || parents[0].toString() != kAppData)
        return badRequest(str("The file must have a name and the parent appDataFolder."));

    const QString id = addFile(caller.account->email, meta.value(str("name")).toString(), parts[1].body);
    // Looked up after the insertion, since adding to the vector may have moved its elements.
    const File* f = file(caller.account->email, id);
    // This mask is a flat list such as "id,name", without the files(...) wrapper that listing
    // uses.
    return FakeResponse::json(metadata(*f, param(request, str("fields")).split(u',', Qt::SkipEmptyParts)));
}

FakeResponse FakeDrive::remove(FakeRequest& request)
{
    const FakeGoogleServer::Caller caller = m_server.authenticate(request, {kScope});
    if (!caller)
        return caller.error;
    // removeFile says nothing about an unknown id, so the 404 for a second delete has to be
    // decided here.
    if (!file(caller.account->email, request.arg(1)))
        return notFound(request.arg(1));
    removeFile(caller.account->email, request.arg(1));
    return FakeResponse::empty(204);
}
