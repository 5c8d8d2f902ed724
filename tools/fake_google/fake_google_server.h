#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QHttpServer;
class QHttpServerRequest;
class QHttpServerResponder;
class QTcpSocket;
class FakeOAuth;
class FakeGmail;
class FakeGmailWrite;
class FakePeople;

using FakeHeaders = QList<QPair<QByteArray, QByteArray>>;

// One part of a multipart body: its header lines and its content.
struct FakePart
{
    FakeHeaders headers;
    QByteArray body;

    QByteArray header(const QByteArray& name) const;  // case-insensitive, first match
};

// One request as the fake saw it (copied out of QHttpServer's request, which
// does not outlive the handler call).
struct FakeRequest
{
    QByteArray method;  // "GET", "POST", ...
    QUrl url;           // path and query as sent
    QString path;       // fully decoded path
    QUrlQuery query;
    FakeHeaders headers;
    QByteArray body;
    QStringList captures;  // the route pattern's capture groups; arg(1) is the first

    QByteArray header(const QByteArray& name) const;  // case-insensitive, first match
    QString queryValue(const QString& key) const;      // fully decoded
    bool hasQueryItem(const QString& key) const;
    // The body as an HTML form (application/x-www-form-urlencoded): decoded
    // pairs in order, "+" read as a blank.
    QList<QPair<QString, QString>> form() const;
    QString formValue(const QString& key) const;
    bool hasFormField(const QString& key) const;
    QJsonObject jsonBody() const;  // empty when the body is not a JSON object
    // The parts of a multipart/related body (Google's multipart upload) under
    // the boundary its Content-Type names; none when it is not one or is malformed.
    QList<FakePart> relatedParts() const;
    QString bearerToken() const;   // the "Authorization: Bearer" token, or empty
    QString arg(int i) const { return i >= 1 && i <= captures.size() ? captures.at(i - 1) : QString(); }
};

// What a route answers.
struct FakeResponse
{
    int status = 200;
    FakeHeaders headers;
    QByteArray body;

    static FakeResponse json(const QJsonObject& object, int status = 200);
    static FakeResponse json(const QByteArray& encoded, int status = 200);
    static FakeResponse text(const QByteArray& body, const QByteArray& contentType, int status = 200);
    static FakeResponse empty(int status);
    static FakeResponse redirect(const QUrl& location, int status = 302);
    // The JSON error of the Google APIs:
    // {"error":{"code","message","errors":[{"message","domain","reason"}],"status"}}.
    // An empty `reason` leaves out "errors" (as the newer APIs do).
    static FakeResponse googleError(int code, const QString& message, const QString& status,
                                    const QString& reason = QString(), const QString& domain = QStringLiteral("global"));
    // The error of Google's OAuth endpoints: {"error","error_description"}.
    static FakeResponse oauthError(int status, const QString& error, const QString& description);
    // Google's 413 for a request body larger than the URI takes, as the API
    // front end answers it: {"error":{"code":413,"message":"Request Entity Too
    // Large","errors":[{...,"reason":"uploadTooLarge"}]}}, without "status".
    static FakeResponse entityTooLarge();

    FakeResponse& withHeader(const QByteArray& name, const QByteArray& value);
    QByteArray header(const QByteArray& name) const;
};

// A failure injected into the next requests of one route.
struct FakeFault
{
    std::optional<FakeResponse> response;  // answered instead of the route's own answer
    std::chrono::milliseconds delay{0};    // wait before answering
    bool drop = false;                     // close the connection in the middle of an answer
    bool hang = false;                     // never answer (until the server stops)
    // Changes the answer (the route's own, or `response`) before it is sent.
    std::function<void(FakeResponse&)> mangle;
    // A 200 JSON answer of this many bytes instead, made up while it is sent;
    // with `declareLength` false it has no Content-Length and ends with the connection.
    qint64 oversizedBytes = -1;
    bool declareLength = true;
    // The answer's head at once, then its body one byte per this interval.
    std::chrono::milliseconds drip{0};

    static FakeFault status(int status, const QByteArray& body = QByteArray(),
                            const QByteArray& contentType = "application/json; charset=UTF-8");
    static FakeFault withResponse(FakeResponse response);
    // 429 with "Retry-After" (seconds as text, or any text given) and a
    // rateLimitExceeded / RESOURCE_EXHAUSTED body.
    static FakeFault tooManyRequests(int retryAfterSeconds);
    static FakeFault tooManyRequests(const QByteArray& retryAfter);
    static FakeFault rateLimitExceeded();  // 403 naming "rateLimitExceeded"
    static FakeFault quotaExceeded();      // 403 naming "quotaExceeded" ("Quota exceeded ...")
    static FakeFault resourceExhausted();  // 403 whose only marker is status "RESOURCE_EXHAUSTED"
    static FakeFault forbidden(const QString& message = QStringLiteral("Insufficient Permission"));  // plain 403
    static FakeFault unauthorized();       // 401 UNAUTHENTICATED
    static FakeFault notFound();           // 404 NOT_FOUND
    static FakeFault serverError(int status = 500);  // 500 INTERNAL / 503 UNAVAILABLE
    // Drive's 403 storageQuotaExceeded: the user's Drive is full.
    static FakeFault storageQuotaExceeded();
    // Calendar's 403 quotaExceeded ("Calendar usage limits exceeded.").
    static FakeFault calendarUsageLimits();
    // Gmail's lock-out: 429 rateLimitExceeded whose message names its end
    // ("User-rate limit exceeded.  Retry after 2026-03-02T10:15:00.000Z"); no Retry-After header.
    static FakeFault lockedOut(const QDateTime& until);
    static FakeFault dropConnection();
    static FakeFault slow(std::chrono::milliseconds delay);  // the normal answer, late
    static FakeFault neverAnswer();
    // The route's own JSON answer with every number turned into its text.
    static FakeFault numbersAsText();
    // The route's own JSON answer without these top-level keys.
    static FakeFault withoutFields(const QStringList& keys);
    // The route's own answer cut to its first half, with a length that says so.
    static FakeFault truncatedBody();
    // An HTML error page, as a proxy or a captive portal sends.
    static FakeFault htmlPage(int status = 200);
    static FakeFault oversized(qint64 bytes, bool declareLength = true);
    static FakeFault dripFeed(std::chrono::milliseconds perByte);

    FakeFault& after(std::chrono::milliseconds d);
    FakeFault& withHeader(const QByteArray& name, const QByteArray& value);
};

// One signed-in Google account of the fake.
struct FakeAccount
{
    QString email;
    QString name;     // empty: the profile has no name
    QString picture;  // empty: no picture
    QString subject;  // stable numeric id ("sub")
};

// One line of the request log.
struct FakeLogEntry
{
    QString route;  // route name, empty when nothing matched
    FakeRequest request;
    int status = 0;  // answered status; 0 when dropped or never answered
    bool faulted = false;
};

// A stateful stand-in for the Google services on 127.0.0.1, in-process for
// tests (port 0) or as the fake_google program. Each service is one class
// in its own file (FakeOAuth, FakeGmail, ...) that registers named routes
// with addRoute() and keeps its own state; accounts are shared here.
class FakeGoogleServer : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<FakeResponse(FakeRequest&)>;

    explicit FakeGoogleServer(QObject* parent = nullptr);
    ~FakeGoogleServer() override;

    // Starts listening on 127.0.0.1 (port 0: one the system picks).
    bool listen(quint16 port = 0);
    quint16 port() const { return m_port; }
    QUrl baseUrl() const;  // "http://127.0.0.1:<port>"

    // --- accounts
    FakeAccount& addAccount(const QString& email, const QString& name = QString(), const QString& picture = QString());
    FakeAccount* account(const QString& email);  // exact match
    const std::vector<std::unique_ptr<FakeAccount>>& accounts() const { return m_accounts; }
    void removeAccount(const QString& email);

    // --- services
    FakeOAuth& oauth() { return *m_oauth; }
    FakeGmail& gmail() { return *m_gmail; }
    FakeGmailWrite& gmailWrite() { return *m_gmailWrite; }
    FakePeople& people() { return *m_people; }

    // The account that the request's bearer token was issued for, when the
    // token is valid and carries one of `anyOfScopes` (none given: any
    // scope). Else `error` holds Google's 401 or 403 answer.
    struct Caller
    {
        FakeAccount* account = nullptr;
        QStringList scopes;
        FakeResponse error;
        explicit operator bool() const { return account != nullptr; }
    };
    Caller authenticate(const FakeRequest& request, const QStringList& anyOfScopes = {});

    // Google refuses a JSON body above about 5 MB on a metadata URI (413);
    // a message that large goes to the /upload URI of its method.
    static constexpr qsizetype kMetadataBodyLimit = 5 * 1000 * 1000;

    // --- routing
    // `pattern` is matched against the whole decoded path; its capture
    // groups reach the handler as request.arg(1..). An empty method matches
    // any. Routes are tried in the order added.
    void addRoute(const QString& name, const QByteArray& method, const QString& pattern, Handler handler);

    // --- failure injection: the next `count` requests of the route (-1: all
    // until cleared) get `fault` instead of, or on top of, their answer.
    // Faults queue per route and are used up in order.
    void failNext(const QString& route, FakeFault fault, int count = 1);
    void clearFaults(const QString& route = QString());
    int pendingFaults(const QString& route) const;

    // --- request log
    const QList<FakeLogEntry>& requestLog() const { return m_log; }
    QList<FakeLogEntry> requestsTo(const QString& route) const;
    int requestCount(const QString& route) const;
    QList<FakeLogEntry> unmatchedRequests() const { return requestsTo(QString()); }
    void clearLog() { m_log.clear(); }

    // Current time of the fake (token lifetimes); real time unless a test sets one.
    QDateTime now() const { return m_now ? m_now() : QDateTime::currentDateTimeUtc(); }
    void setNow(std::function<QDateTime()> now) { m_now = std::move(now); }

    // Random URL-safe text (tokens, codes, ids).
    static QString randomText(int bytes);

private:
    struct Route
    {
        QString name;
        QByteArray method;
        QRegularExpression pattern;
        Handler handler;
    };
    struct PendingFault
    {
        FakeFault fault;
        int remaining;
    };
    struct Held;

    void handle(const QHttpServerRequest& raw, QHttpServerResponder&& responder);
    std::optional<FakeFault> takeFault(const QString& route);
    static void send(QHttpServerResponder& responder, const FakeResponse& response);
    static void streamOversized(QTcpSocket* socket, qint64 bytes, bool declareLength);
    static void dripAnswer(QTcpSocket* socket, const FakeResponse& response, std::chrono::milliseconds perByte);

    QHttpServer* m_server;
    quint16 m_port = 0;
    std::vector<std::unique_ptr<FakeAccount>> m_accounts;
    std::vector<Route> m_routes;
    std::map<QString, QList<PendingFault>> m_faults;
    QList<FakeLogEntry> m_log;
    std::vector<std::shared_ptr<Held>> m_held;  // answers that wait (delay or never)
    std::function<QDateTime()> m_now;
    int m_nextSubject = 1;
    std::unique_ptr<FakeOAuth> m_oauth;
    std::unique_ptr<FakeGmail> m_gmail;
    std::unique_ptr<FakeGmailWrite> m_gmailWrite;
    std::unique_ptr<FakePeople> m_people;
};
