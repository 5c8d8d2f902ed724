#include "fake_gmail.h"
#include "fake_google_server.h"
#include "fake_oauth.h"

#include "platform/google_endpoints.h"
#include "platform/http_transport.h"
#include "models/google_refusal.h"

#include "test_async.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>
#include <QtTest>

Q_DECLARE_METATYPE(FakeFault)

using namespace std::chrono_literals;

namespace {

const QString kEmail = QStringLiteral("ada@example.com");
const QString kVerifier = QStringLiteral("v3r1f13r-0123456789-abcdefghijklmnopqrstuvwxyz-ABCDEFGHIJ");

QString challengeOf(const QString& verifier)
{
    return QString::fromLatin1(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QByteArray form(const QList<QPair<QString, QString>>& pairs)
{
    QByteArray out;
    for (const auto& [k, v] : pairs)
        out += (out.isEmpty() ? "" : "&") + QUrl::toPercentEncoding(k) + '=' + QUrl::toPercentEncoding(v);
    return out;
}

QJsonObject jsonOf(const HttpResponse& r) { return QJsonDocument::fromJson(r.body).object(); }

}  // namespace

class TstFakeGoogle : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void pkceCodeExchange();
    void codeExchangeRefusals_data();
    void codeExchangeRefusals();
    void deniedConsentRedirectsWithError();
    void refreshGrantIssuesNewAccessToken();
    void revokedRefreshIsInvalidGrant();
    void profileNeedsValidBearer();
    void tokenInfoTakesFormField();
    void injectedTooManyRequests();
    void injectedErrorBodies_data();
    void injectedErrorBodies();
    void refusalsReadAsGoogleWritesThem_data();
    void refusalsReadAsGoogleWritesThem();
    void faultsCountDown();
    void droppedConnectionIsNetworkError();
    void slowAnswerMeetsTransferTimeout();
    void unknownPathIsLoggedAsUnmatched();
    void mangledAnswers_data();
    void mangledAnswers();
    void oversizedAnswerIsMadeUpWhileSent_data();
    void oversizedAnswerIsMadeUpWhileSent();
    void drippedAnswerArrivesByteByByte();

private:
    HttpResponse send(QByteArray method, QString path, QByteArray body = {}, HttpHeaders headers = {},
                      std::chrono::milliseconds timeout = 10s);
    // Runs the browser part of sign-in: the authorization redirect's query.
    QUrlQuery authorize(const QString& redirectUri, const QString& state, const QString& challenge);
    // A complete code grant; returns the token response.
    QJsonObject signIn();

    std::unique_ptr<FakeGoogleServer> m_server;
    std::unique_ptr<NetworkHttpTransport> m_http;
};

void TstFakeGoogle::init()
{
    m_server = std::make_unique<FakeGoogleServer>();
    QVERIFY(m_server->listen());
    m_server->addAccount(kEmail, QStringLiteral("Ada Lovelace"), QStringLiteral("https://example.com/ada.png"));
    m_http = std::make_unique<NetworkHttpTransport>();
}

void TstFakeGoogle::cleanup()
{
    m_http.reset();
    m_server.reset();
}

HttpResponse TstFakeGoogle::send(QByteArray method, QString path, QByteArray body, HttpHeaders headers,
                                 std::chrono::milliseconds timeout)
{
    HttpRequest request;
    request.method = method;
    request.url = QUrl(m_server->baseUrl().toString() + path);
    request.body = body;
    request.headers = headers;
    request.timeout = timeout;
    request.followRedirects = false;
    if (method == "POST" && request.header("Content-Type").isEmpty())
        request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    return waitTask(m_http->send(request));
}

QUrlQuery TstFakeGoogle::authorize(const QString& redirectUri, const QString& state, const QString& challenge)
{
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("client_id"), FakeOAuth::kClientId);
    q.addQueryItem(QStringLiteral("redirect_uri"), redirectUri);
    q.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    q.addQueryItem(QStringLiteral("scope"), FakeOAuth::allScopes().join(QStringLiteral("%20")));
    q.addQueryItem(QStringLiteral("code_challenge"), challenge);
    q.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    q.addQueryItem(QStringLiteral("state"), state);
    const HttpResponse r = send("GET", QStringLiteral("/o/oauth2/v2/auth?") + q.toString(QUrl::FullyEncoded));
    if (r.status != 302)
        return {};
    const QUrl location(QString::fromUtf8(r.header("Location")));
    if (!location.toString().startsWith(redirectUri))
        return {};
    return QUrlQuery(location);
}

QJsonObject TstFakeGoogle::signIn()
{
    const QUrlQuery answer = authorize(QStringLiteral("http://127.0.0.1:4711"), QStringLiteral("s1"), challengeOf(kVerifier));
    const HttpResponse r = send("POST", QStringLiteral("/token"),
                                form({{"grant_type", "authorization_code"},
                                      {"code", answer.queryItemValue("code", QUrl::FullyDecoded)},
                                      {"code_verifier", kVerifier},
                                      {"redirect_uri", "http://127.0.0.1:4711"},
                                      {"client_id", FakeOAuth::kClientId},
                                      {"client_secret", FakeOAuth::kClientSecret}}));
    return r.status == 200 ? jsonOf(r) : QJsonObject();
}

void TstFakeGoogle::pkceCodeExchange()
{
    const QUrlQuery answer = authorize(QStringLiteral("http://127.0.0.1:4711"), QStringLiteral("st/+ate"), challengeOf(kVerifier));
    QCOMPARE(answer.queryItemValue("state", QUrl::FullyDecoded), QStringLiteral("st/+ate"));
    const QString code = answer.queryItemValue("code", QUrl::FullyDecoded);
    QVERIFY(!code.isEmpty());

    const HttpResponse r = send("POST", QStringLiteral("/token"),
                                form({{"grant_type", "authorization_code"},
                                      {"code", code},
                                      {"code_verifier", kVerifier},
                                      {"redirect_uri", "http://127.0.0.1:4711"},
                                      {"client_id", FakeOAuth::kClientId},
                                      {"client_secret", FakeOAuth::kClientSecret}}));
    QCOMPARE(r.status, 200);
    const QJsonObject tokens = jsonOf(r);
    QVERIFY(tokens.value("access_token").toString().startsWith("ya29."));
    QVERIFY(!tokens.value("refresh_token").toString().isEmpty());
    QCOMPARE(tokens.value("expires_in").toInt(), 3599);
    QCOMPARE(tokens.value("token_type").toString(), QStringLiteral("Bearer"));
    QCOMPARE(tokens.value("id_token").toString().count(u'.'), 2);

    const HttpResponse info = send("GET", QStringLiteral("/v1/userinfo"), {},
                                   {{"Authorization", "Bearer " + tokens.value("access_token").toString().toUtf8()}});
    QCOMPARE(info.status, 200);
    QCOMPARE(jsonOf(info).value("email").toString(), kEmail);
    QCOMPARE(jsonOf(info).value("name").toString(), QStringLiteral("Ada Lovelace"));
    QCOMPARE(jsonOf(info).value("picture").toString(), QStringLiteral("https://example.com/ada.png"));

    // A code is good for one exchange only.
    const HttpResponse again = send("POST", QStringLiteral("/token"),
                                    form({{"grant_type", "authorization_code"},
                                          {"code", code},
                                          {"code_verifier", kVerifier},
                                          {"redirect_uri", "http://127.0.0.1:4711"},
                                          {"client_id", FakeOAuth::kClientId},
                                          {"client_secret", FakeOAuth::kClientSecret}}));
    QCOMPARE(again.status, 400);
    QCOMPARE(jsonOf(again).value("error").toString(), QStringLiteral("invalid_grant"));
}

void TstFakeGoogle::codeExchangeRefusals_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    QTest::newRow("wrong verifier") << "code_verifier" << QString(kVerifier).replace(u'v', u'w') << 400 << "invalid_grant";
    QTest::newRow("no verifier") << "code_verifier" << "" << 400 << "invalid_grant";
    QTest::newRow("other redirect") << "redirect_uri" << "http://127.0.0.1:4712" << 400 << "redirect_uri_mismatch";
    QTest::newRow("wrong secret") << "client_secret" << "nope" << 401 << "invalid_client";
    QTest::newRow("unknown client") << "client_id" << "other.apps" << 401 << "invalid_client";
    QTest::newRow("unknown code") << "code" << "4/unknown" << 400 << "invalid_grant";
}

void TstFakeGoogle::codeExchangeRefusals()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(int, status);
    QFETCH(QString, error);
    const QUrlQuery answer = authorize(QStringLiteral("http://127.0.0.1:4711"), QStringLiteral("s"), challengeOf(kVerifier));
    QList<QPair<QString, QString>> fields{{"grant_type", "authorization_code"},
                                          {"code", answer.queryItemValue("code", QUrl::FullyDecoded)},
                                          {"code_verifier", kVerifier},
                                          {"redirect_uri", "http://127.0.0.1:4711"},
                                          {"client_id", FakeOAuth::kClientId},
                                          {"client_secret", FakeOAuth::kClientSecret}};
    for (auto& f : fields) {
        if (f.first == field)
            f.second = value;
    }
    const HttpResponse r = send("POST", QStringLiteral("/token"), form(fields));
    QCOMPARE(r.status, status);
    QCOMPARE(jsonOf(r).value("error").toString(), error);
    QVERIFY(jsonOf(r).contains("error_description"));
}

void TstFakeGoogle::deniedConsentRedirectsWithError()
{
    m_server->oauth().consent.deny = true;
    const QUrlQuery answer = authorize(QStringLiteral("http://127.0.0.1:4711"), QStringLiteral("s9"), challengeOf(kVerifier));
    QCOMPARE(answer.queryItemValue("error"), QStringLiteral("access_denied"));
    QCOMPARE(answer.queryItemValue("state"), QStringLiteral("s9"));
    QVERIFY(!answer.hasQueryItem("code"));

    // A redirect URI off the loopback address is refused on the page itself.
    QVERIFY(authorize(QStringLiteral("https://evil.example/cb"), QStringLiteral("s"), challengeOf(kVerifier)).isEmpty());
    QCOMPARE(m_server->requestLog().last().status, 400);
}

void TstFakeGoogle::refreshGrantIssuesNewAccessToken()
{
    const QJsonObject tokens = signIn();
    const HttpResponse r = send("POST", QStringLiteral("/token"),
                                form({{"grant_type", "refresh_token"},
                                      {"refresh_token", tokens.value("refresh_token").toString()},
                                      {"client_id", FakeOAuth::kClientId},
                                      {"client_secret", FakeOAuth::kClientSecret}}));
    QCOMPARE(r.status, 200);
    const QString fresh = jsonOf(r).value("access_token").toString();
    QVERIFY(!fresh.isEmpty());
    QVERIFY(fresh != tokens.value("access_token").toString());
    QVERIFY(!jsonOf(r).contains("refresh_token"));
    QVERIFY(jsonOf(r).contains("id_token"));
    QCOMPARE(m_server->oauth().issuedAccessTokens(), 2);
    QCOMPARE(m_server->oauth().accessGrant(fresh)->email, kEmail);
}

void TstFakeGoogle::revokedRefreshIsInvalidGrant()
{
    const QJsonObject tokens = signIn();
    m_server->oauth().revokeGrants(kEmail);
    const HttpResponse r = send("POST", QStringLiteral("/token"),
                                form({{"grant_type", "refresh_token"},
                                      {"refresh_token", tokens.value("refresh_token").toString()},
                                      {"client_id", FakeOAuth::kClientId},
                                      {"client_secret", FakeOAuth::kClientSecret}}));
    QCOMPARE(r.status, 400);
    QCOMPARE(jsonOf(r).value("error").toString(), QStringLiteral("invalid_grant"));
}

void TstFakeGoogle::profileNeedsValidBearer()
{
    const FakeOAuth::Tokens tokens = m_server->oauth().grant(kEmail);
    m_server->gmail().mailbox(kEmail).historyId = 4242;
    const HttpHeaders auth{{"Authorization", "Bearer " + tokens.accessToken.toUtf8()}};
    const HttpResponse ok = send("GET", QStringLiteral("/gmail/v1/users/me/profile"), {}, auth);
    QCOMPARE(ok.status, 200);
    QCOMPARE(jsonOf(ok).value("emailAddress").toString(), kEmail);
    QCOMPARE(jsonOf(ok).value("historyId").toString(), QStringLiteral("4242"));
    QCOMPARE(send("GET", QStringLiteral("/gmail/v1/users/ada%40example.com/profile"), {}, auth).status, 200);
    QCOMPARE(send("GET", QStringLiteral("/gmail/v1/users/bob%40example.com/profile"), {}, auth).status, 403);

    const HttpResponse anonymous = send("GET", QStringLiteral("/gmail/v1/users/me/profile"));
    QCOMPARE(anonymous.status, 401);
    const QJsonObject error = jsonOf(anonymous).value("error").toObject();
    QCOMPARE(error.value("code").toInt(), 401);
    QCOMPARE(error.value("status").toString(), QStringLiteral("UNAUTHENTICATED"));

    m_server->oauth().expireAccessTokens(kEmail);
    QCOMPARE(send("GET", QStringLiteral("/gmail/v1/users/me/profile"), {}, auth).status, 401);

    const FakeOAuth::Tokens narrow = m_server->oauth().grant(kEmail, {QStringLiteral("openid")});
    const HttpResponse forbidden = send("GET", QStringLiteral("/gmail/v1/users/me/profile"), {},
                                        {{"Authorization", "Bearer " + narrow.accessToken.toUtf8()}});
    QCOMPARE(forbidden.status, 403);
    QCOMPARE(jsonOf(forbidden).value("error").toObject().value("errors").toArray().at(0).toObject().value("reason").toString(),
             QStringLiteral("insufficientPermissions"));
}

void TstFakeGoogle::tokenInfoTakesFormField()
{
    const QStringList scopes{QStringLiteral("openid"), QStringLiteral("email"),
                             QStringLiteral("https://www.googleapis.com/auth/gmail.modify")};
    const FakeOAuth::Tokens tokens = m_server->oauth().grant(kEmail, scopes);
    const HttpResponse r = send("POST", QStringLiteral("/tokeninfo"), form({{"access_token", tokens.accessToken}}));
    QCOMPARE(r.status, 200);
    QCOMPARE(jsonOf(r).value("scope").toString(), scopes.join(u' '));
    QCOMPARE(jsonOf(r).value("email").toString(), kEmail);
    QCOMPARE(jsonOf(r).value("aud").toString(), FakeOAuth::kClientId);

    const HttpResponse bad = send("POST", QStringLiteral("/tokeninfo"), form({{"access_token", "ya29.nope"}}));
    QCOMPARE(bad.status, 400);
    QCOMPARE(jsonOf(bad).value("error").toString(), QStringLiteral("invalid_token"));
}

void TstFakeGoogle::injectedTooManyRequests()
{
    const FakeOAuth::Tokens tokens = m_server->oauth().grant(kEmail);
    const HttpHeaders auth{{"Authorization", "Bearer " + tokens.accessToken.toUtf8()}};
    m_server->failNext(QStringLiteral("gmail.users.getProfile"), FakeFault::tooManyRequests(7));

    const HttpResponse limited = send("GET", QStringLiteral("/gmail/v1/users/me/profile"), {}, auth);
    QCOMPARE(limited.status, 429);
    QCOMPARE(limited.header("Retry-After"), QByteArray("7"));
    const QJsonObject error = jsonOf(limited).value("error").toObject();
    QCOMPARE(error.value("code").toInt(), 429);
    QCOMPARE(error.value("status").toString(), QStringLiteral("RESOURCE_EXHAUSTED"));
    QCOMPARE(error.value("errors").toArray().at(0).toObject().value("reason").toString(), QStringLiteral("rateLimitExceeded"));

    QCOMPARE(send("GET", QStringLiteral("/gmail/v1/users/me/profile"), {}, auth).status, 200);
    const QList<FakeLogEntry> log = m_server->requestsTo(QStringLiteral("gmail.users.getProfile"));
    QCOMPARE(log.size(), 2);
    QVERIFY(log[0].faulted);
    QCOMPARE(log[0].status, 429);
    QVERIFY(!log[1].faulted);
}

void TstFakeGoogle::injectedErrorBodies_data()
{
    QTest::addColumn<FakeFault>("fault");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("marker");
    QTest::newRow("rate limit") << FakeFault::rateLimitExceeded() << 403 << "ratelimitexceeded";
    QTest::newRow("quota") << FakeFault::quotaExceeded() << 403 << "quotaexceeded";
    QTest::newRow("exhausted") << FakeFault::resourceExhausted() << 403 << "resource_exhausted";
    QTest::newRow("plain forbidden") << FakeFault::forbidden() << 403 << "permission_denied";
    QTest::newRow("unauthorized") << FakeFault::unauthorized() << 401 << "unauthenticated";
    QTest::newRow("not found") << FakeFault::notFound() << 404 << "not_found";
    QTest::newRow("unavailable") << FakeFault::serverError(503) << 503 << "unavailable";
    QTest::newRow("raw status") << FakeFault::status(502, "<html>bad gateway</html>", "text/html") << 502 << "bad gateway";
}

void TstFakeGoogle::injectedErrorBodies()
{
    QFETCH(FakeFault, fault);
    QFETCH(int, status);
    QFETCH(QString, marker);
    m_server->failNext(QStringLiteral("gmail.users.getProfile"), fault);
    const HttpResponse r = send("GET", QStringLiteral("/gmail/v1/users/me/profile"));
    QCOMPARE(r.status, status);
    const QString lower = QString::fromUtf8(r.body).toLower();
    QVERIFY2(lower.contains(marker), r.body.constData());
    // Only one of the four rate markers is in each quota body.
    int markers = 0;
    for (const char* m : {"ratelimitexceeded", "quota exceeded", "quotaexceeded", "resource_exhausted"})
        markers += lower.contains(QLatin1String(m)) ? 1 : 0;
    if (marker == QLatin1String("ratelimitexceeded") || marker == QLatin1String("resource_exhausted"))
        QCOMPARE(markers, 1);
    if (status == 403 && marker == QLatin1String("permission_denied"))
        QCOMPARE(markers, 0);
}

void TstFakeGoogle::refusalsReadAsGoogleWritesThem_data()
{
    QTest::addColumn<FakeFault>("fault");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("kind");  // how the client reads the refusal
    const QDateTime until(QDate(2026, 3, 2), QTime(10, 15), Qt::UTC);
    QTest::newRow("rate limit") << FakeFault::rateLimitExceeded() << 403 << "rate limit";
    QTest::newRow("quota") << FakeFault::quotaExceeded() << 403 << "rate limit";
    QTest::newRow("exhausted") << FakeFault::resourceExhausted() << 403 << "rate limit";
    QTest::newRow("429") << FakeFault::tooManyRequests(5) << 429 << "rate limit";
    QTest::newRow("calendar usage limits") << FakeFault::calendarUsageLimits() << 403 << "rate limit";
    QTest::newRow("lock-out") << FakeFault::lockedOut(until) << 429 << "lock-out until 2026-03-02T10:15:00.000Z";
    QTest::newRow("drive full") << FakeFault::storageQuotaExceeded() << 403 << "storage full";
    QTest::newRow("forbidden") << FakeFault::forbidden() << 403 << "permanent";
    QTest::newRow("503") << FakeFault::serverError(503) << 503 << "server";
    QTest::newRow("500") << FakeFault::serverError(500) << 500 << "server";
    QTest::newRow("html 200") << FakeFault::htmlPage(200) << 200 << "none";
}

// The stand-in's refusals carry what Google's do (status, reasons, the
// lock-out's end in the message), so the client can read them as it reads Google's.
void TstFakeGoogle::refusalsReadAsGoogleWritesThem()
{
    QFETCH(FakeFault, fault);
    QFETCH(int, status);
    QFETCH(QString, kind);
    m_server->failNext(QStringLiteral("gmail.users.getProfile"), fault);
    const HttpResponse r = send("GET", QStringLiteral("/gmail/v1/users/me/profile"));
    QCOMPARE(r.status, status);
    const GoogleRefusal refusal = GoogleRefusal::read(r.status, r.body);
    QString read = QStringLiteral("none");
    if (refusal.isRateLimit())
        read = refusal.retryAfter() ? QStringLiteral("lock-out until ") + refusal.retryAfter()->toIso8601()
                                    : QStringLiteral("rate limit");
    else if (refusal.isStorageFull())
        read = QStringLiteral("storage full");
    else if (refusal.isPermanent())
        read = QStringLiteral("permanent");
    else if (refusal.isServerError())
        read = QStringLiteral("server");
    QCOMPARE(read, kind);
    QVERIFY(!refusal.isStorageFull() || (!refusal.isPermanent() && !refusal.isRateLimit()));
}

void TstFakeGoogle::faultsCountDown()
{
    const QString route = QStringLiteral("oauth.tokeninfo");
    m_server->failNext(route, FakeFault::serverError(), 2);
    m_server->failNext(route, FakeFault::notFound());
    QCOMPARE(m_server->pendingFaults(route), 3);
    QCOMPARE(send("POST", QStringLiteral("/tokeninfo")).status, 500);
    QCOMPARE(send("POST", QStringLiteral("/tokeninfo")).status, 500);
    QCOMPARE(send("POST", QStringLiteral("/tokeninfo")).status, 404);
    QCOMPARE(send("POST", QStringLiteral("/tokeninfo")).status, 400);  // the route's own answer again

    m_server->failNext(route, FakeFault::serverError(503), -1);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(send("POST", QStringLiteral("/tokeninfo")).status, 503);
    m_server->clearFaults(route);
    QCOMPARE(send("POST", QStringLiteral("/tokeninfo")).status, 400);
}

void TstFakeGoogle::droppedConnectionIsNetworkError()
{
    m_server->failNext(QStringLiteral("oauth.token"), FakeFault::dropConnection());
    try {
        send("POST", QStringLiteral("/token"), "grant_type=refresh_token");
        QFAIL("a dropped connection must not give a response");
    } catch (const HttpTransportException& e) {
        QCOMPARE(e.kind(), HttpTransportException::Kind::ConnectionReset);
    }
    QCOMPARE(m_server->requestsTo(QStringLiteral("oauth.token")).value(0).status, 0);
    QCOMPARE(send("POST", QStringLiteral("/token"), "grant_type=refresh_token").status, 401);
}

void TstFakeGoogle::slowAnswerMeetsTransferTimeout()
{
    m_server->failNext(QStringLiteral("oauth.tokeninfo"), FakeFault::neverAnswer());
    try {
        send("POST", QStringLiteral("/tokeninfo"), {}, {}, 200ms);
        QFAIL("an answer that never comes must time out");
    } catch (const HttpTransportException& e) {
        QCOMPARE(e.kind(), HttpTransportException::Kind::Timeout);
    }
    m_server->failNext(QStringLiteral("oauth.tokeninfo"), FakeFault::slow(50ms));
    QCOMPARE(send("POST", QStringLiteral("/tokeninfo")).status, 400);
}

void TstFakeGoogle::unknownPathIsLoggedAsUnmatched()
{
    const HttpResponse r = send("GET", QStringLiteral("/nothing/here?x=1"));
    QCOMPARE(r.status, 404);
    QCOMPARE(jsonOf(r).value("error").toObject().value("status").toString(), QStringLiteral("NOT_FOUND"));
    QCOMPARE(m_server->unmatchedRequests().size(), 1);
    QCOMPARE(m_server->unmatchedRequests().first().request.path, QStringLiteral("/nothing/here"));
    QCOMPARE(m_server->unmatchedRequests().first().request.queryValue("x"), QStringLiteral("1"));

    // GoogleEndpoints::local puts every service on this server.
    const GoogleEndpoints endpoints = GoogleEndpoints::local(m_server->baseUrl());
    QCOMPARE(endpoints.oauthToken.toString(), m_server->baseUrl().toString() + QStringLiteral("/token"));
}

void TstFakeGoogle::mangledAnswers_data()
{
    QTest::addColumn<FakeFault>("fault");
    QTest::addColumn<QByteArray>("type");

    QTest::newRow("numbers as text") << FakeFault::numbersAsText() << QByteArray("application/json");
    QTest::newRow("threads left out") << FakeFault::withoutFields({QStringLiteral("threads")})
                                      << QByteArray("application/json");
    QTest::newRow("cut in half") << FakeFault::truncatedBody() << QByteArray("application/json");
    QTest::newRow("html page") << FakeFault::htmlPage() << QByteArray("text/html");
}

void TstFakeGoogle::mangledAnswers()
{
    QFETCH(FakeFault, fault);
    QFETCH(QByteArray, type);
    const FakeOAuth::Tokens tokens = m_server->oauth().grant(kEmail);
    m_server->gmail().addMessage(kEmail, "From: Bo <bo@example.com>\r\nSubject: Hi\r\n\r\nHello\r\n");
    const HttpHeaders auth{{"Authorization", "Bearer " + tokens.accessToken.toUtf8()}};
    const QString path = QStringLiteral("/gmail/v1/users/me/threads");
    const HttpResponse plain = send("GET", path, {}, auth);
    QJsonObject expected = jsonOf(plain);
    QCOMPARE(expected.value("resultSizeEstimate").toInt(), 1);

    m_server->failNext(QStringLiteral("gmail.users.threads.list"), fault);
    const HttpResponse r = send("GET", path, {}, auth);
    QCOMPARE(r.status, 200);
    QVERIFY(r.header("Content-Type").startsWith(type));
    const QByteArray tag = QTest::currentDataTag();
    if (tag == "numbers as text") {
        expected.insert("resultSizeEstimate", "1");
        QCOMPARE(jsonOf(r), expected);
    } else if (tag == "threads left out") {
        expected.remove("threads");
        QCOMPARE(jsonOf(r), expected);
    } else if (tag == "cut in half") {
        QCOMPARE(r.body, plain.body.left(plain.body.size() / 2));
        QCOMPARE(r.header("Content-Length").toLongLong(), plain.body.size() / 2);
    } else {
        QVERIFY(r.body.startsWith("<!DOCTYPE html>"));
    }
    QVERIFY(m_server->requestsTo(QStringLiteral("gmail.users.threads.list")).last().faulted);
    // Used up: the next answer is the route's own again.
    QCOMPARE(send("GET", path, {}, auth).body, plain.body);
}

void TstFakeGoogle::oversizedAnswerIsMadeUpWhileSent_data()
{
    QTest::addColumn<bool>("declared");
    QTest::newRow("with length") << true;
    QTest::newRow("until closed") << false;
}

void TstFakeGoogle::oversizedAnswerIsMadeUpWhileSent()
{
    QFETCH(bool, declared);
    const QString route = QStringLiteral("oauth.tokeninfo");
    const qint64 size = 3 * 1024 * 1024 + 7;
    m_server->failNext(route, FakeFault::oversized(size, declared));
    const HttpResponse whole = send("POST", QStringLiteral("/tokeninfo"));
    QCOMPARE(whole.status, 200);
    QCOMPARE(whole.body.size(), size);
    QCOMPARE(whole.header("Content-Length").isEmpty(), !declared);
    QVERIFY(QJsonDocument::fromJson(whole.body).isObject());

    // A reader with a limit gives up as soon as it passes it.
    m_server->failNext(route, FakeFault::oversized(50 * 1024 * 1024, declared));
    HttpRequest request;
    request.method = "POST";
    request.url = QUrl(m_server->baseUrl().toString() + QStringLiteral("/tokeninfo"));
    request.maxBodyBytes = 1024 * 1024;
    try {
        waitTask(m_http->send(request));
        QFAIL("an answer over the limit must fail");
    } catch (const HttpTransportException& e) {
        QCOMPARE(e.kind(), HttpTransportException::Kind::TooLarge);
    }
}

void TstFakeGoogle::drippedAnswerArrivesByteByByte()
{
    const QString route = QStringLiteral("oauth.tokeninfo");
    const HttpResponse plain = send("POST", QStringLiteral("/tokeninfo"));
    m_server->failNext(route, FakeFault::dripFeed(2ms));
    QElapsedTimer timer;
    timer.start();
    const HttpResponse dripped = send("POST", QStringLiteral("/tokeninfo"));
    QCOMPARE(dripped.status, plain.status);
    QCOMPARE(dripped.body, plain.body);
    QVERIFY(timer.elapsed() >= plain.body.size() * 2 - 10);

    m_server->failNext(route, FakeFault::dripFeed(1s));
    try {
        send("POST", QStringLiteral("/tokeninfo"), {}, {}, 300ms);
        QFAIL("a dripped answer must meet the transfer time-out");
    } catch (const HttpTransportException& e) {
        QCOMPARE(e.kind(), HttpTransportException::Kind::Timeout);
    }
}

QTEST_GUILESS_MAIN(TstFakeGoogle)
#include "tst_fake_google.moc"
