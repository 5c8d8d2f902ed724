/*
 * Answers HTTP requests on the loopback address the way Google's APIs do, with faults that can be
 * queued per route. The constructor points QHttpServer's missing handler at handle, which finds a
 * route by method and path, takes that route's next fault, builds the answer from the fault or the
 * route's handler, logs the exchange and then delivers it. Handlers read the FakeRequest, may
 * check the caller with authenticate against the shared accounts and OAuth grants, and return a
 * FakeResponse. A FakeFault either replaces that answer, rewrites it, or changes how its bytes
 * reach the client. Call listen before baseUrl, because the port is known only then.
 */
#include "fake_google_server.h"

#include "fake_gmail.h"
#include "fake_calendar.h"
#include "fake_drive.h"
#include "fake_dns.h"
#include "fake_maker_api.h"
#include "fake_gmail_write.h"
#include "fake_oauth.h"
#include "fake_people.h"

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace {

// Header names compare without regard to case, and the first match wins. A missing header and one
// with an empty value both come back as an empty array.
QByteArray findHeader(const FakeHeaders& headers, const QByteArray& name)
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// Walks arrays and objects recursively and replaces each number with a string. Strings, booleans
// and null pass through unchanged, and so do object keys.
QJsonValue numbersTurnedToText(const QJsonValue& value)
{
    if (value.isDouble()) {
        const double d = value.toDouble();
        const qint64 whole = qint64(d);
        // Whole numbers print without exponent or fraction, so 1024 becomes "1024". Others get 17
        // significant digits, enough to read the same double back: 0.1 becomes
        // "0.10000000000000001".
        return double(whole) == d ? QString::number(whole) : QString::number(d, 'g', 17);
    }
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue& item : value.toArray())
            out.append(numbersTurnedToText(item));
        return out;
    }
    if (value.isObject()) {
        QJsonObject out;
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            out.insert(it.key(), numbersTurnedToText(it.value()));
        return out;
    }
    return value;
}

// Rewrites a JSON answer's body; anything else is left as it is.
void rewriteJson(FakeResponse& response, const std::function<QJsonValue(const QJsonValue&)>& rewrite)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(response.body, &error);
    if (error.error != QJsonParseError::NoError)
        return;
    // The rewrite works on a QJsonValue, so the top-level array or object is wrapped here and
    // unwrapped again below. The result is always compact, whatever the spacing was before.
    const QJsonValue changed = rewrite(doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object()));
    response.body = changed.isArray() ? QJsonDocument(changed.toArray()).toJson(QJsonDocument::Compact)
                                      : QJsonDocument(changed.toObject()).toJson(QJsonDocument::Compact);
}

// These spellings are what handle compares with a route's method, so they must stay upper case to
// match.
QByteArray methodName(QHttpServerRequest::Method method)
{
    using M = QHttpServerRequest::Method;
    switch (method) {
    case M::Get: return "GET";
    case M::Put: return "PUT";
    case M::Delete: return "DELETE";
    case M::Post: return "POST";
    case M::Head: return "HEAD";
    case M::Options: return "OPTIONS";
    case M::Patch: return "PATCH";
    case M::Connect: return "CONNECT";
    case M::Trace: return "TRACE";
    default: return "UNKNOWN";
    }
}

// The "boundary" parameter of a multipart Content-Type, quoted or not.
QByteArray boundaryOf(const QByteArray& contentType)
{
    const QList<QByteArray> params = contentType.split(';');
    // Type and parameter names are compared in lower case, but the boundary value keeps its case
    // because delimiters in the body must match it byte for byte.
    if (params.isEmpty() || params.first().trimmed().toLower() != "multipart/related")
        return {};
    for (qsizetype i = 1; i < params.size(); ++i) {
        const QByteArray param = params.at(i).trimmed();
        const qsizetype eq = param.indexOf('=');
        if (eq < 0 || param.left(eq).trimmed().toLower() != "boundary")
            continue;
        QByteArray value = param.mid(eq + 1).trimmed();
        // The size check keeps a lone quote character from counting as both the opening and the
        // closing quote.
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return value;
    }
    return {};
}

// A part's header lines and content, split at the first empty line.
std::optional<FakePart> partOf(const QByteArray& text)
{
    FakePart part;
    if (text.startsWith("\r\n")) {  // no header lines at all
        part.body = text.mid(2);
        return part;
    }
    // Without an empty line there is no telling headers from content, so the part is refused and
    // relatedParts gives up on the whole body.
    const qsizetype split = text.indexOf("\r\n\r\n");
    if (split < 0)
        return std::nullopt;
    part.body = text.mid(split + 4);
    for (const QByteArray& line : text.left(split).split('\n')) {
        // Splitting at "\n" leaves a "\r" on each line but the last, whose line end was already
        // cut off as part of the separator.
        const QByteArray trimmed = line.endsWith('\r') ? line.chopped(1) : line;
        const qsizetype colon = trimmed.indexOf(':');
        // A line with no colon, or with nothing before it, makes the part malformed. That includes
        // a folded continuation line that has no colon.
        if (colon <= 0)
            return std::nullopt;
        part.headers.append({trimmed.left(colon).trimmed(), trimmed.mid(colon + 1).trimmed()});
    }
    return part;
}

QString formDecode(QByteArray part)
{
    // Plus signs must turn into spaces before percent-decoding; the other way round an encoded
    // plus would be lost too. "a+b%2Bc" gives "a b+c".
    part.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(part));
}

}  // namespace

// ---------------------------------------------------------------- FakeRequest

QByteArray FakeRequest::header(const QByteArray& name) const { return findHeader(headers, name); }

// Missing and empty parameters both read as an empty string; hasQueryItem tells them apart. Unlike
// in form(), a "+" stays a plus, since QUrlQuery does not read it as a space.
QString FakeRequest::queryValue(const QString& key) const { return query.queryItemValue(key, QUrl::FullyDecoded); }

bool FakeRequest::hasQueryItem(const QString& key) const { return query.hasQueryItem(key); }

// Parses the body as URL-encoded pairs without looking at the Content-Type. Order and repeated
// keys are kept, and empty pieces such as the middle of "a=1&&b=2" are skipped.
QList<QPair<QString, QString>> FakeRequest::form() const
{
    QList<QPair<QString, QString>> pairs;
    for (const QByteArray& piece : body.split('&')) {
        if (piece.isEmpty())
            continue;
        // Only the first "=" separates key from value, so "k=a=b" gives the value "a=b". A piece
        // without one becomes a key with a null value.
        const qsizetype eq = piece.indexOf('=');
        if (eq < 0)
            pairs.append({formDecode(piece), QString()});
        else
            pairs.append({formDecode(piece.left(eq)), formDecode(piece.mid(eq + 1))});
    }
    return pairs;
}

// Returns the first value of a repeated key. Each call decodes the whole body again, so a handler
// reading many fields may prefer to keep the result of form().
QString FakeRequest::formValue(const QString& key) const
{
    for (const auto& [k, v] : form()) {
        if (k == key)
            return v;
    }
    return {};
}

// Needed beside formValue, which gives an empty string both for an absent field and for one sent
// empty.
bool FakeRequest::hasFormField(const QString& key) const
{
    for (const auto& pair : form()) {
        if (pair.first == key)
            return true;
    }
    return false;
}

// A body that is not valid JSON, or whose top level is an array, yields an empty object, so a
// handler cannot tell it from "{}".
QJsonObject FakeRequest::jsonBody() const { return QJsonDocument::fromJson(body).object(); }

QList<FakePart> FakeRequest::relatedParts() const
{
    // RFC 2046: each delimiter line is CRLF "--" boundary; the last one ends with "--".
    const QByteArray boundary = boundaryOf(header("Content-Type"));
    // All malformed input ends in an empty list: no usable boundary, no delimiter, or a bad part.
    // Parts read before the error are thrown away rather than returned.
    if (boundary.isEmpty())
        return {};
    const QByteArray delimiter = "--" + boundary;
    QList<FakePart> parts;
    qsizetype pos = 0;
    if (!body.startsWith(delimiter)) {  // a preamble before the first delimiter
        pos = body.indexOf("\r\n" + delimiter);
        if (pos < 0)
            return {};
        // Steps over the CRLF so that pos stands on the delimiter itself, as it does when the body
        // has no preamble.
        pos += 2;
    }
    pos += delimiter.size();
    for (;;) {
        // The two bytes after a delimiter decide what follows: "--" closes the message and
        // whatever comes after is ignored, CRLF opens another part, and anything else is
        // malformed.
        if (body.mid(pos, 2) == "--")
            return parts;
        if (body.mid(pos, 2) != "\r\n")
            return {};
        pos += 2;
        // The CRLF in front of a delimiter belongs to the delimiter, so searching for both
        // together keeps it out of the part's body.
        const qsizetype next = body.indexOf("\r\n" + delimiter, pos);
        if (next < 0)
            return {};
        const std::optional<FakePart> part = partOf(body.mid(pos, next - pos));
        if (!part)
            return {};
        parts.append(*part);
        // Skips that CRLF and the delimiter. With boundary "abc" the delimiter is the 5 bytes
        // "--abc", so pos moves to next + 7, right where the closing "--" or CRLF is expected.
        pos = next + 2 + delimiter.size();
    }
}

QByteArray FakePart::header(const QByteArray& name) const { return findHeader(headers, name); }

QString FakeRequest::bearerToken() const
{
    const QByteArray value = header("Authorization").trimmed();
    // Only these two spellings of the scheme are accepted, both 7 bytes long with the space. Any
    // other scheme, or no header at all, gives an empty token.
    if (!value.startsWith("Bearer ") && !value.startsWith("bearer "))
        return {};
    return QString::fromUtf8(value.mid(7).trimmed());
}

// --------------------------------------------------------------- FakeResponse

FakeResponse FakeResponse::json(const QJsonObject& object, int status)
{
    return json(QJsonDocument(object).toJson(QJsonDocument::Compact), status);
}

FakeResponse FakeResponse::json(const QByteArray& encoded, int status)
{
    // The bytes go out exactly as given and are not parsed, so a handler can serve JSON with its
    // own formatting or even broken JSON.
    return text(encoded, "application/json; charset=UTF-8", status);
}

FakeResponse FakeResponse::text(const QByteArray& body, const QByteArray& contentType, int status)
{
    FakeResponse r;
    r.status = status;
    r.body = body;
    r.headers.append({"Content-Type", contentType});
    return r;
}

// Sets no Content-Type, and send adds none either while the body is empty.
FakeResponse FakeResponse::empty(int status)
{
    FakeResponse r;
    r.status = status;
    return r;
}

FakeResponse FakeResponse::redirect(const QUrl& location, int status)
{
    FakeResponse r = text("", "text/html; charset=UTF-8", status);
    r.headers.append({"Location", location.toEncoded()});
    return r;
}

FakeResponse FakeResponse::googleError(int code, const QString& message, const QString& status,
                                       const QString& reason, const QString& domain)
{
    // The code appears twice, in the body here and as the HTTP status below. The "errors" array is
    // written only when there is a reason, so without one the domain is ignored.
    QJsonObject error{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}};
    if (!reason.isEmpty()) {
        error.insert(QStringLiteral("errors"),
                     QJsonArray{QJsonObject{{QStringLiteral("message"), message},
                                            {QStringLiteral("domain"), domain},
                                            {QStringLiteral("reason"), reason}}});
    }
    // The older APIs (Drive v3, Calendar v3) leave "status" out.
    if (!status.isEmpty())
        error.insert(QStringLiteral("status"), status);
    return json(QJsonObject{{QStringLiteral("error"), error}}, code);
}

FakeResponse FakeResponse::oauthError(int status, const QString& error, const QString& description)
{
    // Here "error" is a plain string beside its description, the shape OAuth token endpoints use,
    // not the nested object that googleError builds.
    return json(QJsonObject{{QStringLiteral("error"), error}, {QStringLiteral("error_description"), description}},
                status);
}

// The answer handle gives when a JSON body on a path outside "/upload/" exceeds
// kMetadataBodyLimit. It has no "status" member.
FakeResponse FakeResponse::entityTooLarge()
{
    const QString message = QStringLiteral("Request Entity Too Large");
    const QJsonObject error{{QStringLiteral("code"), 413},
                            {QStringLiteral("message"), message},
                            {QStringLiteral("errors"),
                             QJsonArray{QJsonObject{{QStringLiteral("message"), message},
                                                    {QStringLiteral("domain"), QStringLiteral("global")},
                                                    {QStringLiteral("reason"), QStringLiteral("uploadTooLarge")}}}}};
    return json(QJsonObject{{QStringLiteral("error"), error}}, 413);
}

FakeResponse& FakeResponse::withHeader(const QByteArray& name, const QByteArray& value)
{
    // Appends and never replaces. A name added twice is sent twice, while header() reports only
    // the first.
    headers.append({name, value});
    return *this;
}

QByteArray FakeResponse::header(const QByteArray& name) const { return findHeader(headers, name); }

// ------------------------------------------------------------------ FakeFault

FakeFault FakeFault::withResponse(FakeResponse response)
{
    // With a response set, handle does not run the route's handler, so a request answered this way
    // changes nothing in the fake's state.
    FakeFault f;
    f.response = std::move(response);
    return f;
}

FakeFault FakeFault::status(int status, const QByteArray& body, const QByteArray& contentType)
{
    return withResponse(FakeResponse::text(body, contentType, status));
}

FakeFault FakeFault::tooManyRequests(int retryAfterSeconds)
{
    // Zero still produces a header, "Retry-After: 0". To leave the header out, use the overload
    // below with an empty value.
    return tooManyRequests(QByteArray::number(retryAfterSeconds));
}

// Takes the header value as raw bytes, so forms other than a count of seconds, such as an HTTP
// date or nonsense, can be sent as well.
FakeFault FakeFault::tooManyRequests(const QByteArray& retryAfter)
{
    FakeResponse r = FakeResponse::googleError(429, QStringLiteral("Too many concurrent requests for user."),
                                               QStringLiteral("RESOURCE_EXHAUSTED"),
                                               QStringLiteral("rateLimitExceeded"));
    if (!retryAfter.isEmpty())
        r.withHeader("Retry-After", retryAfter);
    return withResponse(std::move(r));
}

// Has the same reason as tooManyRequests but comes with status 403, so a client has to read the
// reason to know that a retry makes sense.
FakeFault FakeFault::rateLimitExceeded()
{
    return withResponse(FakeResponse::googleError(403, QStringLiteral("Rate Limit Exceeded"),
                                                  QStringLiteral("PERMISSION_DENIED"),
                                                  QStringLiteral("rateLimitExceeded"), QStringLiteral("usageLimits")));
}

FakeFault FakeFault::quotaExceeded()
{
    return withResponse(FakeResponse::googleError(
        403,
        QStringLiteral("Quota exceeded for quota metric 'Queries' and limit 'Queries per minute per user' of "
                       "service 'gmail.googleapis.com' for consumer 'project_number:0'."),
        QStringLiteral("PERMISSION_DENIED"), QStringLiteral("quotaExceeded"), QStringLiteral("usageLimits")));
}

// Passes no reason, so the body has no "errors" array and "status" is the only machine-readable
// hint that this 403 is about rate.
FakeFault FakeFault::resourceExhausted()
{
    return withResponse(FakeResponse::googleError(403, QStringLiteral("Too many requests for this user."),
                                                  QStringLiteral("RESOURCE_EXHAUSTED")));
}

FakeFault FakeFault::forbidden(const QString& message)
{
    return withResponse(FakeResponse::googleError(403, message, QStringLiteral("PERMISSION_DENIED"),
                                                  QStringLiteral("forbidden")));
}

FakeFault FakeFault::unauthorized()
{
    // The same answer authenticate gives for an unknown token, but sent even when the token is
    // good.
    return withResponse(FakeOAuth::invalidCredentials());
}

FakeFault FakeFault::notFound()
{
    return withResponse(FakeResponse::googleError(404, QStringLiteral("Requested entity was not found."),
                                                  QStringLiteral("NOT_FOUND"), QStringLiteral("notFound")));
}

FakeFault FakeFault::serverError(int status)
{
    // 503 has its own message and "UNAVAILABLE"; every other number, 500 or 502 for example, is
    // reported as "INTERNAL". The reason is "backendError" in both cases.
    if (status == 503) {
        return withResponse(FakeResponse::googleError(503, QStringLiteral("The service is currently unavailable."),
                                                      QStringLiteral("UNAVAILABLE"), QStringLiteral("backendError")));
    }
    return withResponse(FakeResponse::googleError(status, QStringLiteral("Internal error encountered."),
                                                  QStringLiteral("INTERNAL"), QStringLiteral("backendError")));
}

FakeFault FakeFault::storageQuotaExceeded()
{
    // The null status keeps "status" out of the body, so the reason is what sets this 403 apart
    // from a permission error.
    return withResponse(FakeResponse::googleError(403, QStringLiteral("The user's Drive storage quota has been exceeded."),
                                                  QString(), QStringLiteral("storageQuotaExceeded"),
                                                  QStringLiteral("usageLimits")));
}

FakeFault FakeFault::calendarUsageLimits()
{
    return withResponse(FakeResponse::googleError(403, QStringLiteral("Calendar usage limits exceeded."), QString(),
                                                  QStringLiteral("quotaExceeded"), QStringLiteral("usageLimits")));
}

// The end of the lockout is given only inside the message text, in UTC with milliseconds. No
// Retry-After header is set, so a client must parse the message to learn it.
FakeFault FakeFault::lockedOut(const QDateTime& until)
{
    const QString end = until.toUTC().toString(Qt::ISODateWithMs);
    return withResponse(FakeResponse::googleError(429, QStringLiteral("User-rate limit exceeded.  Retry after ") + end,
                                                  QStringLiteral("RESOURCE_EXHAUSTED"),
                                                  QStringLiteral("rateLimitExceeded"), QStringLiteral("usageLimits")));
}

// The route's handler still runs, so a write takes effect although the client never gets a
// complete answer.
FakeFault FakeFault::dropConnection()
{
    FakeFault f;
    f.drop = true;
    return f;
}

// Only the delivery waits. The handler runs as soon as the request arrives, so its changes are
// visible before the client has the answer.
FakeFault FakeFault::slow(std::chrono::milliseconds delay)
{
    FakeFault f;
    f.delay = delay;
    return f;
}

// The handler runs here too. The responder then stays in m_held until the server is destroyed,
// which leaves the client waiting for its own timeout.
FakeFault FakeFault::neverAnswer()
{
    FakeFault f;
    f.hang = true;
    return f;
}

FakeFault FakeFault::numbersAsText()
{
    FakeFault f;
    // A mangle works on the answer the handler really gave, so the data stays right and only its
    // JSON types change.
    f.mangle = [](FakeResponse& r) { rewriteJson(r, numbersTurnedToText); };
    return f;
}

FakeFault FakeFault::withoutFields(const QStringList& keys)
{
    FakeFault f;
    // The keys are captured by value because the fault is queued and runs long after this call
    // returns. The inner lambda may use a reference, as it runs within rewriteJson.
    f.mangle = [keys](FakeResponse& r) {
        rewriteJson(r, [&keys](const QJsonValue& v) -> QJsonValue {
            QJsonObject object = v.toObject();
            // Only top-level members are removed; the same key deeper in the answer stays. A
            // top-level array is returned unchanged.
            for (const QString& key : keys)
                object.remove(key);
            return v.isObject() ? QJsonValue(object) : v;
        });
    };
    return f;
}

FakeFault FakeFault::truncatedBody()
{
    FakeFault f;
    // Cuts the body to half its size, rounded down: 11 bytes become 5. Content-Length is worked
    // out later from the cut body, so the transfer succeeds and only the JSON parsing fails.
    f.mangle = [](FakeResponse& r) { r.body.truncate(r.body.size() / 2); };
    return f;
}

FakeFault FakeFault::htmlPage(int status)
{
    return withResponse(FakeResponse::text(
        "<!DOCTYPE html>\n<html><head><title>Error</title></head><body><h1>Service unavailable</h1>"
        "<p>The server could not handle the request. Please try again later.</p></body></html>\n",
        "text/html; charset=UTF-8", status));
}

FakeFault FakeFault::oversized(qint64 bytes, bool declareLength)
{
    FakeFault f;
    // handle checks for a value of zero or more, so a negative size leaves the ordinary answer in
    // place.
    f.oversizedBytes = bytes;
    f.declareLength = declareLength;
    return f;
}

FakeFault FakeFault::dripFeed(std::chrono::milliseconds perByte)
{
    FakeFault f;
    // At least 1 ms, because handle reads a drip of zero as no drip at all.
    f.drip = std::max(perByte, std::chrono::milliseconds(1));
    return f;
}

// Sets the delay on top of another fault, for instance a late 503 or a late dropped connection. It
// replaces an earlier delay, and has no effect together with neverAnswer.
FakeFault& FakeFault::after(std::chrono::milliseconds d)
{
    delay = d;
    return *this;
}

FakeFault& FakeFault::withHeader(const QByteArray& name, const QByteArray& value)
{
    // Faults without a ready response, such as slow or truncatedBody, have nothing to put a header
    // on, so the call does nothing for them.
    if (response)
        response->withHeader(name, value);
    return *this;
}

// ----------------------------------------------------------- FakeGoogleServer

// An answer that is sent later (or never): QHttpServer lets the responder
// outlive the handler, and the socket is watched in case the client leaves.
struct FakeGoogleServer::Held
{
    // Members are initialised in declaration order, so responder must stay declared before socket:
    // the socket is read from the responder after the move.
    explicit Held(QHttpServerResponder&& r) : responder(std::move(r)), socket(responder.socket()) {}
    QHttpServerResponder responder;
    QPointer<QTcpSocket> socket;
};

FakeGoogleServer::FakeGoogleServer(QObject* parent) : QObject(parent), m_server(new QHttpServer(this))
{
    // No route is registered on QHttpServer itself, so each request falls through to this handler
    // and all matching happens in handle.
    m_server->setMissingHandler([this](const QHttpServerRequest& request, QHttpServerResponder&& responder) {
        handle(request, std::move(responder));
    });
    m_oauth = std::make_unique<FakeOAuth>(*this);
    m_gmail = std::make_unique<FakeGmail>(*this);
    // Children of the server, reached through FakeDrive::of and FakeMakerApi::of.
    new FakeDrive(*this);
    new FakeMakerApi(*this);
    new FakeCalendar(*this);  // reached through FakeCalendar::of
    new FakeDns(*this);
    m_gmailWrite = std::make_unique<FakeGmailWrite>(*this);
    m_people = std::make_unique<FakePeople>(*this);
}

FakeGoogleServer::~FakeGoogleServer()
{
    // Held responders are released while the HTTP server still exists. The server is then deleted
    // by hand, since as a child object it would otherwise outlive this class's members, which its
    // handler uses.
    m_held.clear();
    delete m_server;
}

bool FakeGoogleServer::listen(quint16 port)
{
    // Port 0 lets the system choose a free port, and m_port then holds the real one. A result of 0
    // means that listening failed.
    m_port = m_server->listen(QHostAddress::LocalHost, port);
    return m_port != 0;
}

QUrl FakeGoogleServer::baseUrl() const
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(m_port);
    return url;
}

// Adding a known email updates name and picture in place and keeps the subject, so the account
// stays the same identity. The reference remains valid as more accounts are added, because each
// has its own allocation.
FakeAccount& FakeGoogleServer::addAccount(const QString& email, const QString& name, const QString& picture)
{
    if (FakeAccount* existing = account(email)) {
        existing->name = name;
        existing->picture = picture;
        return *existing;
    }
    auto a = std::make_unique<FakeAccount>();
    a->email = email;
    a->name = name;
    a->picture = picture;
    // The counter is padded to five digits, so 7 ends the subject in "00007". It only moves
    // forward, so a removed and re-added email gets a new subject.
    a->subject = QStringLiteral("1000000000000000%1").arg(m_nextSubject++, 5, 10, QLatin1Char('0'));
    m_accounts.push_back(std::move(a));
    return *m_accounts.back();
}

// Emails compare exactly, including case. The pointer belongs to the server and dangles once
// removeAccount drops that account.
FakeAccount* FakeGoogleServer::account(const QString& email)
{
    for (auto& a : m_accounts) {
        if (a->email == email)
            return a.get();
    }
    return nullptr;
}

void FakeGoogleServer::removeAccount(const QString& email)
{
    m_oauth->revokeGrants(email);
    std::erase_if(m_accounts, [&](const auto& a) { return a->email == email; });
}

// Identity is checked before scope: an unknown token, or one whose account is gone, gets the
// invalid-credentials answer, and a good token without a fitting scope gets 403. The account is
// set only on success.
FakeGoogleServer::Caller FakeGoogleServer::authenticate(const FakeRequest& request, const QStringList& anyOfScopes)
{
    Caller caller;
    const FakeOAuth::AccessGrant* grant = m_oauth->accessGrant(request.bearerToken());
    FakeAccount* owner = grant ? account(grant->email) : nullptr;
    if (!owner) {
        caller.error = FakeOAuth::invalidCredentials();
        return caller;
    }
    // An empty list means that any valid token will do. Otherwise a single match is enough, so a
    // token holding the second of three listed scopes passes.
    if (!anyOfScopes.isEmpty()) {
        bool granted = false;
        for (const QString& scope : anyOfScopes)
            granted = granted || grant->scopes.contains(scope);
        if (!granted) {
            caller.error = FakeResponse::googleError(403, QStringLiteral("Request had insufficient authentication scopes."),
                                                     QStringLiteral("PERMISSION_DENIED"),
                                                     QStringLiteral("insufficientPermissions"));
            return caller;
        }
    }
    caller.account = owner;
    caller.scopes = grant->scopes;
    return caller;
}

// The pattern is anchored and must cover the whole path. An empty method accepts every method, and
// where several routes fit, the one added first wins.
void FakeGoogleServer::addRoute(const QString& name, const QByteArray& method, const QString& pattern, Handler handler)
{
    m_routes.push_back(Route{name, method,
                             QRegularExpression(QRegularExpression::anchoredPattern(pattern)),
                             std::move(handler)});
}

// Faults for a route queue up and are used in the order added. A negative count never runs out,
// and a count of zero queues nothing.
void FakeGoogleServer::failNext(const QString& route, FakeFault fault, int count)
{
    if (count == 0)
        return;
    m_faults[route].append(PendingFault{std::move(fault), count});
}

void FakeGoogleServer::clearFaults(const QString& route)
{
    if (route.isEmpty())
        m_faults.clear();
    else
        m_faults.erase(route);
}

// Adds up the uses left, so queued counts of 2 and 3 give 5. One endless fault anywhere in the
// queue makes the result -1.
int FakeGoogleServer::pendingFaults(const QString& route) const
{
    auto it = m_faults.find(route);
    if (it == m_faults.end())
        return 0;
    int n = 0;
    for (const PendingFault& p : it->second) {
        if (p.remaining < 0)
            return -1;
        n += p.remaining;
    }
    return n;
}

std::optional<FakeFault> FakeGoogleServer::takeFault(const QString& route)
{
    auto it = m_faults.find(route);
    // A route's list stays in the map after its last fault is used, so an empty list has to be
    // handled as well as a missing one.
    if (it == m_faults.end() || it->second.isEmpty())
        return std::nullopt;
    PendingFault& first = it->second.first();
    // Copied before the count goes down, since removeFirst destroys the entry that first refers
    // to.
    FakeFault fault = first.fault;
    // A count of 2 drops to 1 on the first request and to 0 on the second, which removes it. A
    // negative count is left alone, so faults queued behind it wait until clearFaults.
    if (first.remaining > 0 && --first.remaining == 0)
        it->second.removeFirst();
    return fault;
}

// Entries come in the order the requests were handled. An empty name selects those that matched no
// route, because handle logs them with an empty one.
QList<FakeLogEntry> FakeGoogleServer::requestsTo(const QString& route) const
{
    QList<FakeLogEntry> out;
    for (const FakeLogEntry& e : m_log) {
        if (e.route == route)
            out.append(e);
    }
    return out;
}

int FakeGoogleServer::requestCount(const QString& route) const { return int(requestsTo(route).size()); }

// The size counts random bytes, not characters: 32 bytes give 43 characters. The URL-safe alphabet
// without padding lets the text stand in a URL or form unescaped.
QString FakeGoogleServer::randomText(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    for (char& c : raw)
        c = char(QRandomGenerator::global()->bounded(256));
    return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

void FakeGoogleServer::handle(const QHttpServerRequest& raw, QHttpServerResponder&& responder)
{
    FakeRequest request;
    request.method = methodName(raw.method());
    request.url = raw.url();
    // Patterns see the decoded path, so captures reach the handlers already decoded, and an
    // encoded slash inside an id counts as a real slash when matching.
    request.path = request.url.path(QUrl::FullyDecoded);
    request.query = QUrlQuery(request.url);
    request.headers = raw.headers();
    request.body = raw.body();

    const Route* route = nullptr;
    for (const Route& r : m_routes) {
        if (!r.method.isEmpty() && r.method != request.method)
            continue;
        const QRegularExpressionMatch m = r.pattern.match(request.path);
        if (m.hasMatch()) {
            route = &r;
            // Drops the whole-match entry, so captures[0] is the pattern's first group.
            request.captures = m.capturedTexts().mid(1);
            break;
        }
    }

    FakeLogEntry entry;
    entry.route = route ? route->name : QString();
    // One use of the fault is spent for each matched request, even when the answer would have been
    // an error anyway. Unmatched requests spend none.
    const std::optional<FakeFault> fault = route ? takeFault(route->name) : std::nullopt;
    entry.faulted = fault.has_value();

    // The limit applies only to JSON bodies outside "/upload/"; other content types and upload
    // paths go on to the handler at any size.
    const bool tooLargeForMetadataUri = !request.path.startsWith(QLatin1String("/upload/"))
                                        && request.header("Content-Type").trimmed().toLower().startsWith("application/json")
                                        && request.body.size() > kMetadataBodyLimit;
    FakeResponse response;
    // The order matters: a ready fault answer comes before the size check, and both come before
    // the handler, so neither of them touches any state.
    if (fault && fault->response)
        response = *fault->response;
    else if (route && tooLargeForMetadataUri)
        response = FakeResponse::entityTooLarge();
    else if (route)
        response = route->handler(request);
    else
        response = FakeResponse::googleError(404, QStringLiteral("Not found: ") + QString::fromLatin1(request.method)
                                                       + u' ' + request.path,
                                             QStringLiteral("NOT_FOUND"), QStringLiteral("notFound"));
    if (fault && fault->mangle)
        fault->mangle(response);
    // streamOversized always writes a 200 status line, so the response is changed to match what
    // the log should show.
    if (fault && fault->oversizedBytes >= 0)
        response.status = 200;

    // Copied after the handler ran, so the log includes anything the handler changed in the
    // request. It is appended before delivery, so a client holding an answer can rely on its entry
    // being there.
    entry.request = request;
    // Status 0 marks a request that got no complete answer.
    entry.status = fault && (fault->drop || fault->hang) ? 0 : response.status;
    m_log.append(entry);

    if (fault && fault->drop) {
        // The connection ends in the middle of an answer. (A connection closed
        // before any byte would be sent again by the client on its own.) Done
        // from the event loop, after QHttpServer is finished with the socket.
        QPointer<QTcpSocket> socket = responder.socket();
        // Even with no delay this waits for the next turn of the event loop. The client may leave
        // before then, which is why the socket is held in a QPointer.
        QTimer::singleShot(fault->delay, this, [socket] {
            if (!socket)
                return;
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=UTF-8\r\n"
                          "Content-Length: 1000\r\n\r\n{\"partial\":");
            socket->disconnectFromHost();
        });
        return;
    }
    if (fault && (fault->oversizedBytes >= 0 || fault->drip.count() > 0)) {
        // Written to the socket by hand, after QHttpServer is finished with it.
        QPointer<QTcpSocket> socket = responder.socket();
        const FakeFault f = *fault;
        // The fault and response are copied into the lambda because both are locals that are gone
        // when the timer fires.
        QTimer::singleShot(fault->delay, this, [socket, f, response] {
            if (!socket)
                return;
            if (f.oversizedBytes >= 0)
                streamOversized(socket, f.oversizedBytes, f.declareLength);
            else
                dripAnswer(socket, response, f.drip);
        });
        return;
    }
    if (fault && (fault->hang || fault->delay.count() > 0)) {
        // The responder can only be moved, so it goes into a shared object that m_held and the
        // timer's lambda can both keep.
        auto held = std::make_shared<Held>(std::move(responder));
        m_held.push_back(held);
        if (fault->hang)
            return;
        QTimer::singleShot(fault->delay, this, [this, held, response] {
            // If the client has left, the answer is dropped. The entry is erased either way, so
            // only unanswered requests remain in m_held.
            if (held->socket)
                send(held->responder, response);
            std::erase(m_held, held);
        });
        return;
    }
    send(responder, response);
}

void FakeGoogleServer::send(QHttpServerResponder& responder, const FakeResponse& response)
{
    responder.writeStatusLine(QHttpServerResponder::StatusCode(response.status));
    bool hasType = false;
    for (const auto& [name, value] : response.headers) {
        hasType = hasType || name.compare("Content-Type", Qt::CaseInsensitive) == 0;
        responder.writeHeader(name, value);
    }
    // A body without a declared type goes out as plain bytes, which differs from dripAnswer, where
    // the default is JSON.
    if (!hasType && !response.body.isEmpty())
        responder.writeHeader("Content-Type", "application/octet-stream");
    responder.writeHeader("Content-Length", QByteArray::number(response.body.size()));
    responder.writeBody(response.body);
}

void FakeGoogleServer::streamOversized(QTcpSocket* socket, qint64 bytes, bool declareLength)
{
    // A JSON object padded to the size asked, written a chunk at a time as
    // the socket drains, so that only one chunk is ever held.
    static const QByteArray prefix = "{\"resultSizeEstimate\":0,\"padding\":\"";
    static const QByteArray suffix = "\"}";
    static const QByteArray chunk(64 * 1024, 'x');
    const qint64 total = std::max<qint64>(bytes, prefix.size() + suffix.size());
    QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=UTF-8\r\n";
    // Without a Content-Length the client learns where the body ends only when the connection
    // closes, so it cannot refuse the size up front and has to count while reading.
    head += declareLength ? "Content-Length: " + QByteArray::number(total) + "\r\n" : QByteArray("Connection: close\r\n");
    socket->write(head + "\r\n" + prefix);
    // The bytes of padding still to write, shared by the connected copy of pump and the direct
    // call below. For 1000 bytes, the prefix takes 35 and the suffix 2, leaving 963.
    auto padding = std::make_shared<qint64>(total - prefix.size() - suffix.size());
    QPointer<QTcpSocket> guard(socket);
    auto pump = [guard, padding] {
        if (!guard || guard->state() != QAbstractSocket::ConnectedState)
            return;
        // More is queued only while fewer than 256 KiB wait in the socket, so memory stays bounded
        // for any size. Each bytesWritten signal then resumes the loop.
        while (*padding > 0 && guard->bytesToWrite() < 4 * chunk.size()) {
            const qint64 n = std::min<qint64>(*padding, chunk.size());
            guard->write(chunk.constData(), n);
            *padding -= n;
            // Reached once, when the last padding is written; later signals find zero and skip the
            // loop. disconnectFromHost still sends what is queued before it closes.
            if (*padding == 0) {
                guard->write(suffix);
                guard->disconnectFromHost();
            }
        }
    };
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, pump);
    pump();
}

void FakeGoogleServer::dripAnswer(QTcpSocket* socket, const FakeResponse& response, std::chrono::milliseconds perByte)
{
    // The phrase is "OK" for any status; clients go by the number.
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " OK\r\n";
    bool hasType = false;
    for (const auto& [name, value] : response.headers) {
        hasType = hasType || name.compare("Content-Type", Qt::CaseInsensitive) == 0;
        head += name + ": " + value + "\r\n";
    }
    if (!hasType)
        head += "Content-Type: application/json; charset=UTF-8\r\n";
    // The full length is announced and the head sent at once, so the client sees a started answer
    // whose body then crawls in.
    head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n\r\n";
    socket->write(head);
    // The timer is the socket's: it stops when the client leaves.
    auto* timer = new QTimer(socket);
    auto sent = std::make_shared<qsizetype>(0);
    const QByteArray body = response.body;
    QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, sent, body] {
        // The check precedes the write, so the timer stops one tick after the last byte: at 10 ms
        // a 3-byte body is written at 10, 20 and 30 ms and the timer stops at 40. The connection
        // is left open.
        if (*sent >= body.size() || socket->state() != QAbstractSocket::ConnectedState) {
            timer->stop();
            return;
        }
        socket->write(body.constData() + *sent, 1);
        ++*sent;
    });
    timer->start(perByte);
}
