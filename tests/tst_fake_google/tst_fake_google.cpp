/*
 * Starts a fake Google server on this machine and checks that its sign-in, Gmail and fault answers
 * look as a client expects. Each test row gets a new server with one account and a new HTTP
 * transport, so grants, queued faults, mail and the request log don't carry over. Tests talk to
 * the server over HTTP through send, and reach into it directly to grant tokens, fill the mailbox
 * or read the log. A sign-in takes two steps, authorize for a code and then a POST to /token;
 * tests not about sign-in take a token straight from the server. A fault is queued under a route's
 * name before the request it is to spoil.
 */
#include "fake_gmail.h"
#include "fake_gmail_samples.h"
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

// The data tables keep their cells as QVariant, so a type used in addColumn and QFETCH has to be
// declared as a metatype.
Q_DECLARE_METATYPE(FakeFault)
using FakeParams = QList<QPair<QString, QString>>;
// The alias is needed because the macro takes one argument, and the comma inside QPair<QString,
// QString> would split the type in two.
Q_DECLARE_METATYPE(FakeParams)

using namespace std::chrono_literals;

namespace {

const QString kEmail = QStringLiteral("ada@example.com");
// 57 characters, within the 43 to 128 that PKCE allows. It must contain a 'v', as the "wrong
// verifier" row spoils it by replacing that letter.
const QString kVerifier = QStringLiteral("v3r1f13r-0123456789-abcdefghijklmnopqrstuvwxyz-ABCDEFGHIJ");

// The S256 challenge is the SHA-256 of the verifier in base64url without padding. The 32 hash
// bytes give 43 characters; with the trailing "=" kept, it would no longer equal what the server
// computes.
QString challengeOf(const QString& verifier)
{
    return QString::fromLatin1(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Keys and values are both percent-encoded, so a '+', '/' or '&' in a code or token arrives
// unchanged. The pairs a = "x y" and b = "1" give "a=x%20y&b=1".
QByteArray form(const QList<QPair<QString, QString>>& pairs)
{
    QByteArray out;
    for (const auto& [k, v] : pairs)
        out += (out.isEmpty() ? "" : "&") + QUrl::toPercentEncoding(k) + '=' + QUrl::toPercentEncoding(v);
    return out;
}

// A body that isn't a JSON object gives an empty object, so a check on a field then fails as a
// plain mismatch.
QJsonObject jsonOf(const HttpResponse& r) { return QJsonDocument::fromJson(r.body).object(); }

}  // namespace

class TstFakeGoogle : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void pkceCodeExchange();
    void refreshTokenNeedsOfflineAndConsent_data();
    void refreshTokenNeedsOfflineAndConsent();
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
    void messageUploads_data();
    void messageUploads();
    void mangledAnswers_data();
    void mangledAnswers();
    void oversizedAnswerIsMadeUpWhileSent_data();
    void oversizedAnswerIsMadeUpWhileSent();
    void drippedAnswerArrivesByteByByte();
    void searchOperators_data();
    void searchOperators();

private:
    // The ten seconds bound a test whose answer doesn't come; the time-out tests pass a much
    // shorter limit.
    HttpResponse send(QByteArray method, QString path, QByteArray body = {}, HttpHeaders headers = {},
                      std::chrono::milliseconds timeout = 10s);
    // Runs the browser part of sign-in: the authorization redirect's query.
    // `extra` follows the required parameters; the client asks for offline access.
    QUrlQuery authorize(const QString& redirectUri, const QString& state, const QString& challenge,
                        const QList<QPair<QString, QString>>& extra = {{"access_type", "offline"}});
    // A complete code grant; returns the token response.
    QJsonObject signIn(const QList<QPair<QString, QString>>& extra = {{"access_type", "offline"}});

    // Declared before the transport, so it would also be destroyed after it.
    std::unique_ptr<FakeGoogleServer> m_server;
    std::unique_ptr<NetworkHttpTransport> m_http;
};

// QtTest runs this before every test row, and skips the row if a check in here fails. Listening
// has to succeed first, as send builds its URLs from the server's base URL.
void TstFakeGoogle::init()
{
    m_server = std::make_unique<FakeGoogleServer>();
    QVERIFY(m_server->listen());
    m_server->addAccount(kEmail, QStringLiteral("Ada Lovelace"), QStringLiteral("https://example.com/ada.png"));
    m_http = std::make_unique<NetworkHttpTransport>();
}

// Takes things down in the reverse of init's order, so the transport is gone before the server it
// talks to.
void TstFakeGoogle::cleanup()
{
    m_http.reset();
    m_server.reset();
}

// Sends one request and waits for its answer. The path is appended to the base URL as text, so it
// must already be percent-encoded and may carry its own query. A failed transfer comes out as
// HttpTransportException, while an HTTP error status is an ordinary response.
HttpResponse TstFakeGoogle::send(QByteArray method, QString path, QByteArray body, HttpHeaders headers,
                                 std::chrono::milliseconds timeout)
{
    HttpRequest request;
    request.method = method;
    request.url = QUrl(m_server->baseUrl().toString() + path);
    request.body = body;
    request.headers = headers;
    request.timeout = timeout;
    // authorize has to see the 302 itself. Following it would call the redirect URI on port 4711,
    // where these tests run no listener.
    request.followRedirects = false;
    // A POST counts as a form unless the caller names a type; the upload tests bring their own.
    if (method == "POST" && request.header("Content-Type").isEmpty())
        request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    return waitTask(m_http->send(request));
}

// Returns an empty query when the server refuses on the page itself or redirects elsewhere. A
// denied consent does redirect, so it gives a filled query with "error" in place of "code".
QUrlQuery TstFakeGoogle::authorize(const QString& redirectUri, const QString& state, const QString& challenge,
                                   const QList<QPair<QString, QString>>& extra)
{
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("client_id"), FakeOAuth::kClientId);
    q.addQueryItem(QStringLiteral("redirect_uri"), redirectUri);
    q.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    // QUrlQuery takes values in encoded form, so the space between scopes is written as %20.
    q.addQueryItem(QStringLiteral("scope"), FakeOAuth::allScopes().join(QStringLiteral("%20")));
    q.addQueryItem(QStringLiteral("code_challenge"), challenge);
    q.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    q.addQueryItem(QStringLiteral("state"), state);
    // These values are encoded here, so a prompt of "select_account consent" travels as
    // "select_account%20consent".
    for (const auto& [key, value] : extra)
        q.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    const HttpResponse r = send("GET", QStringLiteral("/o/oauth2/v2/auth?") + q.toString(QUrl::FullyEncoded));
    if (r.status != 302)
        return {};
    const QUrl location(QString::fromUtf8(r.header("Location")));
    if (!location.toString().startsWith(redirectUri))
        return {};
    return QUrlQuery(location);
}

// Both steps must use the same redirect URI, and the verifier must be the one behind the
// challenge, or the exchange is refused. A refused exchange gives an empty object, which callers
// notice by the absent tokens.
QJsonObject TstFakeGoogle::signIn(const QList<QPair<QString, QString>>& extra)
{
    const QUrlQuery answer =
        authorize(QStringLiteral("http://127.0.0.1:4711"), QStringLiteral("s1"), challengeOf(kVerifier), extra);
    const HttpResponse r = send("POST", QStringLiteral("/token"),
                                form({{"grant_type", "authorization_code"},
                                      {"code", answer.queryItemValue("code", QUrl::FullyDecoded)},
                                      {"code_verifier", kVerifier},
                                      {"redirect_uri", "http://127.0.0.1:4711"},
                                      {"client_id", FakeOAuth::kClientId},
                                      {"client_secret", FakeOAuth::kClientSecret}}));
    return r.status == 200 ? jsonOf(r) : QJsonObject();
}

// Follows one code through its whole life: issued by the redirect, exchanged for tokens, proved by
// a profile request, then refused when used again.
void TstFakeGoogle::pkceCodeExchange()
{
    // The state has a '/' and a '+', which come back changed if either side gets the encoding
    // wrong.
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
    // A JWT has three parts, so two dots.
    QCOMPARE(tokens.value("id_token").toString().count(u'.'), 2);

    // Shows that the access token really works and belongs to the account: the three values
    // compared are those that init registered.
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

// A refresh token comes with offline access when the account has no earlier grant or when the
// prompt includes consent. Either condition without offline access isn't enough, as the first and
// last rows show.
void TstFakeGoogle::refreshTokenNeedsOfflineAndConsent_data()
{
    using Params = FakeParams;
    QTest::addColumn<bool>("grantedBefore");
    QTest::addColumn<Params>("params");
    QTest::addColumn<bool>("refreshToken");
    const Params offline{{"access_type", "offline"}};
    QTest::newRow("online") << false << Params() << false;
    QTest::newRow("again without consent") << true << offline << false;
    QTest::newRow("first offline") << false << offline << true;
    QTest::newRow("again with consent") << true << Params{{"access_type", "offline"}, {"prompt", "consent"}} << true;
    // The prompt is a list separated by spaces, so "consent" has to be found among its words. The
    // parameter order differs from the row above as well.
    QTest::newRow("again, account chooser and consent")
        << true << Params{{"prompt", "select_account consent"}, {"access_type", "offline"}} << true;
    QTest::newRow("again, account chooser only")
        << true << Params{{"prompt", "select_account"}, {"access_type", "offline"}} << false;
    QTest::newRow("online with consent") << true << Params{{"prompt", "consent"}} << false;
}

void TstFakeGoogle::refreshTokenNeedsOfflineAndConsent()
{
    QFETCH(bool, grantedBefore);
    QFETCH(FakeParams, params);
    QFETCH(bool, refreshToken);
    // The earlier sign-in uses the default offline access. As a first grant it must bring a
    // refresh token itself, otherwise the second sign-in would prove nothing.
    if (grantedBefore)
        QVERIFY(!signIn().value("refresh_token").toString().isEmpty());
    const QJsonObject tokens = signIn(params);
    QVERIFY(tokens.value("access_token").toString().startsWith("ya29."));
    // Checks for the key, not its value: a withheld refresh token is left out, not sent empty.
    QCOMPARE(tokens.contains("refresh_token"), refreshToken);

    // A revoked grant is no grant: the next offline sign-in gets a refresh token again.
    m_server->oauth().revokeGrants(kEmail);
    QVERIFY(!signIn().value("refresh_token").toString().isEmpty());
}

// Each row names one field of an otherwise valid exchange and the value that replaces it. Wrong
// client details are answered with 401, the other mistakes with 400.
void TstFakeGoogle::codeExchangeRefusals_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    // With each 'v' turned into 'w', the verifier no longer hashes to the challenge sent with the
    // authorization.
    QTest::newRow("wrong verifier") << "code_verifier" << QString(kVerifier).replace(u'v', u'w') << 400 << "invalid_grant";
    QTest::newRow("no verifier") << "code_verifier" << "" << 400 << "invalid_grant";
    // Only the port differs, 4712 instead of 4711, and that is enough: the URI must be the one the
    // code was issued for.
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
    // A real code is fetched for each row, so the replaced field is the one thing wrong with the
    // exchange.
    const QUrlQuery answer = authorize(QStringLiteral("http://127.0.0.1:4711"), QStringLiteral("s"), challengeOf(kVerifier));
    QList<QPair<QString, QString>> fields{{"grant_type", "authorization_code"},
                                          {"code", answer.queryItemValue("code", QUrl::FullyDecoded)},
                                          {"code_verifier", kVerifier},
                                          {"redirect_uri", "http://127.0.0.1:4711"},
                                          {"client_id", FakeOAuth::kClientId},
                                          {"client_secret", FakeOAuth::kClientSecret}};
    // A row whose field name matches nothing here would send the valid form and fail on the
    // status, so a misspelt name can't pass unnoticed.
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
    // This changes only the current test's server, so it needs no undoing.
    m_server->oauth().consent.deny = true;
    const QUrlQuery answer = authorize(QStringLiteral("http://127.0.0.1:4711"), QStringLiteral("s9"), challengeOf(kVerifier));
    QCOMPARE(answer.queryItemValue("error"), QStringLiteral("access_denied"));
    QCOMPARE(answer.queryItemValue("state"), QStringLiteral("s9"));
    QVERIFY(!answer.hasQueryItem("code"));

    // A redirect URI off the loopback address is refused on the page itself.
    QVERIFY(authorize(QStringLiteral("https://evil.example/cb"), QStringLiteral("s"), challengeOf(kVerifier)).isEmpty());
    // The empty query alone doesn't tell why there was no redirect; the log shows the 400. Consent
    // is still being denied here, so the redirect URI must be checked before consent, or the
    // denial would be sent to the foreign address.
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
    // The answer doesn't repeat the refresh token, so a client has to keep the one it has.
    QVERIFY(!jsonOf(r).contains("refresh_token"));
    QVERIFY(jsonOf(r).contains("id_token"));
    // One token came from the sign-in and one from the refresh.
    QCOMPARE(m_server->oauth().issuedAccessTokens(), 2);
    QCOMPARE(m_server->oauth().accessGrant(fresh)->email, kEmail);
}

// The client still holds the same refresh token after the revocation and learns of it only here,
// by the 400 with "invalid_grant" that tells it to sign in again.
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
    // A recognisable value, to see that the profile reads this mailbox.
    m_server->gmail().mailbox(kEmail).historyId = 4242;
    const HttpHeaders auth{{"Authorization", "Bearer " + tokens.accessToken.toUtf8()}};
    const HttpResponse ok = send("GET", QStringLiteral("/gmail/v1/users/me/profile"), {}, auth);
    QCOMPARE(ok.status, 200);
    QCOMPARE(jsonOf(ok).value("emailAddress").toString(), kEmail);
    // The history id is sent as JSON text, not as a number; toString on a number would give an
    // empty string and fail here.
    QCOMPARE(jsonOf(ok).value("historyId").toString(), QStringLiteral("4242"));
    QCOMPARE(send("GET", QStringLiteral("/gmail/v1/users/ada%40example.com/profile"), {}, auth).status, 200);
    // The token is valid but belongs to another account, hence 403 and not 401.
    QCOMPARE(send("GET", QStringLiteral("/gmail/v1/users/bob%40example.com/profile"), {}, auth).status, 403);

    const HttpResponse anonymous = send("GET", QStringLiteral("/gmail/v1/users/me/profile"));
    QCOMPARE(anonymous.status, 401);
    const QJsonObject error = jsonOf(anonymous).value("error").toObject();
    QCOMPARE(error.value("code").toInt(), 401);
    QCOMPARE(error.value("status").toString(), QStringLiteral("UNAUTHENTICATED"));

    // The header that got a 200 above must now get a 401, so the difference lies in the token's
    // age alone.
    m_server->oauth().expireAccessTokens(kEmail);
    QCOMPARE(send("GET", QStringLiteral("/gmail/v1/users/me/profile"), {}, auth).status, 401);

    // A new grant is needed, as the first token has expired. It carries only the "openid" scope,
    // so the server knows the caller but refuses the mailbox: 403, not 401.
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
    // The token goes in the form body with no Authorization header, so the route has to read it
    // from there.
    const HttpResponse r = send("POST", QStringLiteral("/tokeninfo"), form({{"access_token", tokens.accessToken}}));
    QCOMPARE(r.status, 200);
    // The scopes come back as one string, separated by spaces and in the order they were granted.
    QCOMPARE(jsonOf(r).value("scope").toString(), scopes.join(u' '));
    QCOMPARE(jsonOf(r).value("email").toString(), kEmail);
    QCOMPARE(jsonOf(r).value("aud").toString(), FakeOAuth::kClientId);

    const HttpResponse bad = send("POST", QStringLiteral("/tokeninfo"), form({{"access_token", "ya29.nope"}}));
    // A bad token is the request's content here, not its credentials, so the status is 400 where
    // Gmail routes answer 401.
    QCOMPARE(bad.status, 400);
    QCOMPARE(jsonOf(bad).value("error").toString(), QStringLiteral("invalid_token"));
}

void TstFakeGoogle::injectedTooManyRequests()
{
    const FakeOAuth::Tokens tokens = m_server->oauth().grant(kEmail);
    const HttpHeaders auth{{"Authorization", "Bearer " + tokens.accessToken.toUtf8()}};
    // The 7 is the wait in seconds and must come back as the Retry-After header.
    m_server->failNext(QStringLiteral("gmail.users.getProfile"), FakeFault::tooManyRequests(7));

    const HttpResponse limited = send("GET", QStringLiteral("/gmail/v1/users/me/profile"), {}, auth);
    QCOMPARE(limited.status, 429);
    QCOMPARE(limited.header("Retry-After"), QByteArray("7"));
    const QJsonObject error = jsonOf(limited).value("error").toObject();
    QCOMPARE(error.value("code").toInt(), 429);
    QCOMPARE(error.value("status").toString(), QStringLiteral("RESOURCE_EXHAUSTED"));
    QCOMPARE(error.value("errors").toArray().at(0).toObject().value("reason").toString(), QStringLiteral("rateLimitExceeded"));

    // The fault was queued for one request, so the same call now reaches the route.
    QCOMPARE(send("GET", QStringLiteral("/gmail/v1/users/me/profile"), {}, auth).status, 200);
    // The log keeps faulted requests too and marks them, so a test can count a client's attempts
    // and tell which were spoiled.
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
    // Written in lower case, since the test lowers the body before it searches.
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
    // No token is sent. The fault answers in place of the route, so the access check doesn't come
    // into it; otherwise these rows would get 401.
    const HttpResponse r = send("GET", QStringLiteral("/gmail/v1/users/me/profile"));
    QCOMPARE(r.status, status);
    const QString lower = QString::fromUtf8(r.body).toLower();
    QVERIFY2(lower.contains(marker), r.body.constData());
    // Only one of the four rate markers is in each quota body.
    int markers = 0;
    for (const char* m : {"ratelimitexceeded", "quota exceeded", "quotaexceeded", "resource_exhausted"})
        markers += lower.contains(QLatin1String(m)) ? 1 : 0;
    // These two rows must match exactly one marker, so that a test using such a body shows which
    // text the reader recognised.
    if (marker == QLatin1String("ratelimitexceeded") || marker == QLatin1String("resource_exhausted"))
        QCOMPARE(markers, 1);
    // A plain refusal must hold none of the markers, or a reader searching for them would take it
    // for a rate limit and retry.
    if (status == 403 && marker == QLatin1String("permission_denied"))
        QCOMPARE(markers, 0);
}

void TstFakeGoogle::refusalsReadAsGoogleWritesThem_data()
{
    QTest::addColumn<FakeFault>("fault");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("kind");  // how the client reads the refusal
    // Given in UTC so that the text expected in the lock-out row doesn't depend on the machine's
    // time zone.
    const QDateTime until(QDate(2026, 3, 2), QTime(10, 15), Qt::UTC);
    QTest::newRow("rate limit") << FakeFault::rateLimitExceeded() << 403 << "rate limit";
    QTest::newRow("quota") << FakeFault::quotaExceeded() << 403 << "rate limit";
    QTest::newRow("exhausted") << FakeFault::resourceExhausted() << 403 << "rate limit";
    // The five seconds don't show up in the expected text: the refusal is read from status and
    // body alone, without the Retry-After header.
    QTest::newRow("429") << FakeFault::tooManyRequests(5) << 429 << "rate limit";
    QTest::newRow("calendar usage limits") << FakeFault::calendarUsageLimits() << 403 << "rate limit";
    QTest::newRow("lock-out") << FakeFault::lockedOut(until) << 429 << "lock-out until 2026-03-02T10:15:00.000Z";
    // Also a 403 about a quota, but it must be told apart from the rate limits above, as waiting
    // doesn't free any space.
    QTest::newRow("drive full") << FakeFault::storageQuotaExceeded() << 403 << "storage full";
    QTest::newRow("forbidden") << FakeFault::forbidden() << 403 << "permanent";
    QTest::newRow("503") << FakeFault::serverError(503) << 503 << "server";
    QTest::newRow("500") << FakeFault::serverError(500) << 500 << "server";
    // A page of HTML sent with 200 isn't a refusal of any kind, so it reads as "none".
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
    // Stays "none" if no question below is answered with yes.
    QString read = QStringLiteral("none");
    // A lock-out is a rate limit that also carries an end time, so the two are told apart inside
    // this branch.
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
    // The chain above stops at its first match and would hide an overlap. This makes sure that a
    // full storage isn't also reported as permanent or as a rate limit.
    QVERIFY(!refusal.isStorageFull() || (!refusal.isPermanent() && !refusal.isRateLimit()));
}

void TstFakeGoogle::faultsCountDown()
{
    const QString route = QStringLiteral("oauth.tokeninfo");
    // The last argument is how many requests the fault spoils; left out, it is one. Faults queue
    // up in order, so the 2 + 1 pending ones answer 500, 500 and then 404.
    m_server->failNext(route, FakeFault::serverError(), 2);
    m_server->failNext(route, FakeFault::notFound());
    QCOMPARE(m_server->pendingFaults(route), 3);
    QCOMPARE(send("POST", QStringLiteral("/tokeninfo")).status, 500);
    QCOMPARE(send("POST", QStringLiteral("/tokeninfo")).status, 500);
    QCOMPARE(send("POST", QStringLiteral("/tokeninfo")).status, 404);
    QCOMPARE(send("POST", QStringLiteral("/tokeninfo")).status, 400);  // the route's own answer again

    // A count of -1 doesn't run out: the fault stays until clearFaults removes it.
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
        // Must throw. If it returned, QFAIL would record the failure and leave the test.
        send("POST", QStringLiteral("/token"), "grant_type=refresh_token");
        QFAIL("a dropped connection must not give a response");
    } catch (const HttpTransportException& e) {
        QCOMPARE(e.kind(), HttpTransportException::Kind::ConnectionReset);
    }
    // The request is logged although nothing was sent back; its status is 0.
    QCOMPARE(m_server->requestsTo(QStringLiteral("oauth.token")).value(0).status, 0);
    // The fault is used up, so the route answers itself. The body names no client, which gives the
    // 401.
    QCOMPARE(send("POST", QStringLiteral("/token"), "grant_type=refresh_token").status, 401);
}

void TstFakeGoogle::slowAnswerMeetsTransferTimeout()
{
    m_server->failNext(QStringLiteral("oauth.tokeninfo"), FakeFault::neverAnswer());
    try {
        // The 200 ms replace the ten-second default, so the wait for the missing answer stays
        // short.
        send("POST", QStringLiteral("/tokeninfo"), {}, {}, 200ms);
        QFAIL("an answer that never comes must time out");
    } catch (const HttpTransportException& e) {
        QCOMPARE(e.kind(), HttpTransportException::Kind::Timeout);
    }
    // A delay below the time-out changes nothing but the timing: the route's own 400 for the
    // missing token still arrives.
    m_server->failNext(QStringLiteral("oauth.tokeninfo"), FakeFault::slow(50ms));
    QCOMPARE(send("POST", QStringLiteral("/tokeninfo")).status, 400);
}

void TstFakeGoogle::unknownPathIsLoggedAsUnmatched()
{
    const HttpResponse r = send("GET", QStringLiteral("/nothing/here?x=1"));
    QCOMPARE(r.status, 404);
    QCOMPARE(jsonOf(r).value("error").toObject().value("status").toString(), QStringLiteral("NOT_FOUND"));
    QCOMPARE(m_server->unmatchedRequests().size(), 1);
    // The logged path leaves out the query, whose values are looked up by name.
    QCOMPARE(m_server->unmatchedRequests().first().request.path, QStringLiteral("/nothing/here"));
    QCOMPARE(m_server->unmatchedRequests().first().request.queryValue("x"), QStringLiteral("1"));

    // GoogleEndpoints::local puts every service on this server.
    const GoogleEndpoints endpoints = GoogleEndpoints::local(m_server->baseUrl());
    QCOMPARE(endpoints.oauthToken.toString(), m_server->baseUrl().toString() + QStringLiteral("/token"));
}

// Send and drafts take the message on the metadata URI as base64url "raw"
// (a body over about 5 MB refused with 413) or on the upload URI as
// Google's multipart or simple upload.
void TstFakeGoogle::messageUploads_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("mime");  // what the mailbox must hold; empty: refused
    QTest::addColumn<int>("status");
    const QByteArray mime = "From: ada@example.com\r\nTo: bo@example.com\r\nSubject: Hi\r\n\r\nHello\r\n";
    // Just over 4 million bytes, so the message itself is below 5 MB. As base64 it grows by a
    // third to about 5.33 million and crosses the limit, while the upload URI takes it unencoded.
    const QByteArray big = mime + QByteArray(4 * 1000 * 1000, 'x');
    auto raw = [](const QByteArray& m) {
        return m.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    // Builds the two-part body of a multipart upload: JSON metadata first, then the message under
    // the given type.
    auto related = [](const QByteArray& metadata, const QByteArray& type, const QByteArray& media) {
        return "--b 1\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" + metadata
               + "\r\n\r\n--b 1\r\nContent-Type: " + type + "\r\n\r\n" + media + "\r\n--b 1--\r\n";
    };
    const QByteArray json = "application/json";
    // The boundary contains a space and so has to be quoted in the header; a parser that splits
    // there or keeps the quotes finds no parts.
    const QByteArray multipart = "multipart/related; boundary=\"b 1\"";
    const QString send = QStringLiteral("/gmail/v1/users/me/messages/send");
    const QString upload = QStringLiteral("/upload/gmail/v1/users/me/");
    QTest::newRow("raw") << send << json << "{\"raw\":\"" + raw(mime) + "\"}" << mime << 200;
    QTest::newRow("raw over 5 MB") << send << json << "{\"raw\":\"" + raw(big) + "\"}" << QByteArray() << 413;
    // The same large message that gets 413 as "raw" is accepted here.
    QTest::newRow("multipart send") << upload + "messages/send?uploadType=multipart" << multipart
                                    << related("{}", "message/rfc822", big) << big << 200;
    QTest::newRow("multipart draft") << upload + "drafts?uploadType=multipart" << multipart
                                     << related(R"({"message":{}})", "message/rfc822", mime) << mime << 200;
    QTest::newRow("media send") << upload + "messages/send?uploadType=media" << QByteArray("message/rfc822") << mime
                                << mime << 200;
    QTest::newRow("media not a message") << upload + "messages/send?uploadType=media" << QByteArray("text/plain")
                                         << mime << QByteArray() << 400;
    QTest::newRow("multipart not a message") << upload + "messages/send?uploadType=multipart" << multipart
                                             << related("{}", "text/plain", mime) << QByteArray() << 400;
    // The closing boundary follows the JSON part directly, so there is no message to take.
    QTest::newRow("multipart without media") << upload + "messages/send?uploadType=multipart" << multipart
                                             << QByteArray("--b 1\r\nContent-Type: application/json\r\n\r\n{}\r\n--b 1--")
                                             << QByteArray() << 400;
    // Of the upload types, only multipart and media are accepted in this table; a resumable one
    // gets 400.
    QTest::newRow("resumable") << upload + "messages/send?uploadType=resumable" << json << QByteArray("{}")
                               << QByteArray() << 400;
}

void TstFakeGoogle::messageUploads()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, mime);
    QFETCH(int, status);
    const FakeOAuth::Tokens tokens = m_server->oauth().grant(kEmail);
    const HttpHeaders headers{{"Authorization", "Bearer " + tokens.accessToken.toUtf8()}, {"Content-Type", contentType}};
    const HttpResponse r = send("POST", path, body, headers);
    QCOMPARE(r.status, status);
    // Empty for a successful answer, which has no "error" member.
    const QJsonObject error = jsonOf(r).value("error").toObject();
    if (status == 413) {
        QCOMPARE(error.value("code").toInt(), 413);
        QCOMPARE(error.value("message").toString(), QStringLiteral("Request Entity Too Large"));
    }
    // A refusal must also leave the mailbox untouched, so that a failed send doesn't show up as a
    // stored message. The 413 row passes through here as well.
    if (status != 200) {
        QCOMPARE(error.value("code").toInt(), status);
        QVERIFY(m_server->gmail().mailbox(kEmail).messages.empty());
        return;
    }
    QCOMPARE(m_server->gmail().mailbox(kEmail).messages.size(), size_t(1));
    // The stored message must equal the original byte for byte, whichever of the encodings brought
    // it.
    QVERIFY(m_server->gmail().mailbox(kEmail).messages.begin()->second.raw == mime);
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
    // Fetched before the fault is queued, as the undamaged answer that the mangled ones are
    // compared with.
    const HttpResponse plain = send("GET", path, {}, auth);
    QJsonObject expected = jsonOf(plain);
    QCOMPARE(expected.value("threads").toArray().size(), 1);
    // One thread is listed but the estimate says two, so a client can't use it as a count.
    QCOMPARE(expected.value("resultSizeEstimate").toInt(), 2);  // an estimate

    m_server->failNext(QStringLiteral("gmail.users.threads.list"), fault);
    const HttpResponse r = send("GET", path, {}, auth);
    // The status stays 200: the damage is in the body, and a client that looks at the status alone
    // would miss it.
    QCOMPARE(r.status, 200);
    QVERIFY(r.header("Content-Type").startsWith(type));
    const QByteArray tag = QTest::currentDataTag();
    if (tag == "numbers as text") {
        // The number 2 has to become the text "2" while the rest of the object stays as it was.
        expected.insert("resultSizeEstimate", "2");
        QCOMPARE(jsonOf(r), expected);
    } else if (tag == "threads left out") {
        expected.remove("threads");
        QCOMPARE(jsonOf(r), expected);
    } else if (tag == "cut in half") {
        QCOMPARE(r.body, plain.body.left(plain.body.size() / 2));
        // The declared length is that of the shortened body, so the transfer looks complete and
        // only parsing the JSON reveals the cut.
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
    // Whether the answer states its length in Content-Length; without it, the end of the body is
    // marked by closing the connection.
    QTest::addColumn<bool>("declared");
    QTest::newRow("with length") << true;
    QTest::newRow("until closed") << false;
}

void TstFakeGoogle::oversizedAnswerIsMadeUpWhileSent()
{
    QFETCH(bool, declared);
    const QString route = QStringLiteral("oauth.tokeninfo");
    // 3,145,735 bytes. The extra 7 keep the size off a round block, so rounding to whole chunks
    // would be noticed.
    const qint64 size = 3 * 1024 * 1024 + 7;
    m_server->failNext(route, FakeFault::oversized(size, declared));
    const HttpResponse whole = send("POST", QStringLiteral("/tokeninfo"));
    QCOMPARE(whole.status, 200);
    QCOMPARE(whole.body.size(), size);
    QCOMPARE(whole.header("Content-Length").isEmpty(), !declared);
    // The filler must keep the body a well-formed JSON object, so it is the size and not the
    // syntax that a client has to cope with.
    QVERIFY(QJsonDocument::fromJson(whole.body).isObject());

    // A reader with a limit gives up as soon as it passes it.
    m_server->failNext(route, FakeFault::oversized(50 * 1024 * 1024, declared));
    // Built by hand because send has no parameter for the size limit.
    HttpRequest request;
    request.method = "POST";
    request.url = QUrl(m_server->baseUrl().toString() + QStringLiteral("/tokeninfo"));
    // 1 MiB against the 50 MiB on offer. The limit has to work both with a declared length and
    // without one, where it can only be noticed while reading.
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
    // The route's own answer, taken first to know the body and its length; without a token it is
    // the 400.
    const HttpResponse plain = send("POST", QStringLiteral("/tokeninfo"));
    m_server->failNext(route, FakeFault::dripFeed(2ms));
    QElapsedTimer timer;
    timer.start();
    const HttpResponse dripped = send("POST", QStringLiteral("/tokeninfo"));
    QCOMPARE(dripped.status, plain.status);
    QCOMPARE(dripped.body, plain.body);
    // At 2 ms a byte a body of 60 bytes needs about 120 ms, and 10 ms of slack make the bound 110.
    // There is only a lower bound, so a slow machine doesn't fail the test.
    QVERIFY(timer.elapsed() >= plain.body.size() * 2 - 10);

    // With a second between bytes, a single pause is already longer than the 300 ms allowed.
    m_server->failNext(route, FakeFault::dripFeed(1s));
    try {
        send("POST", QStringLiteral("/tokeninfo"), {}, {}, 300ms);
        QFAIL("a dripped answer must meet the transfer time-out");
    } catch (const HttpTransportException& e) {
        QCOMPARE(e.kind(), HttpTransportException::Kind::Timeout);
    }
}

// Runs the tests with a QCoreApplication, so no display is needed. It may stand before the last
// two definitions because the class is already declared in full.
QTEST_GUILESS_MAIN(TstFakeGoogle)
void TstFakeGoogle::searchOperators_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QByteArray>("zone");  // the account's search zone; empty: Gmail's own
    QTest::addColumn<QStringList>("found");  // newest first

    using L = QStringList;
    // Left empty, so the mailbox's own search zone is kept.
    const QByteArray pacific;
    QTest::newRow("from") << "from:amy" << pacific << L{"dinner", "old"};
    // Both words must be in the subject: "Old dinner" lacks one and "Movie night" the other.
    QTest::newRow("subject, several words") << "subject:(dinner movie)" << pacific << L{"dinner"};
    QTest::newRow("subject, one word") << "subject:movie" << pacific << L{"night", "dinner"};
    QTest::newRow("subject, phrase") << "subject:\"a movie\"" << pacific << L{"dinner"};
    // The query has two spaces and the mail breaks the line after "a", so runs of white space have
    // to count as one space on both sides.
    QTest::newRow("phrase") << "\"see  a film\"" << pacific << L{"dinner"};
    // Words may stand anywhere in the message and must all be there; "night" has both in its body,
    // not in its subject.
    QTest::newRow("words") << "dinner popcorn" << pacific << L{"night"};
    QTest::newRow("minus") << "dinner -from:david" << pacific << L{"dinner", "old"};
    QTest::newRow("or") << "from:amy OR from:rose" << pacific << L{"report", "dinner", "old"};
    QTest::newRow("braces") << "{from:david from:rose}" << pacific << L{"report", "night"};
    QTest::newRow("or in a group") << "from:(david OR rose)" << pacific << L{"report", "night"};
    QTest::newRow("or binds closer") << "subject:movie from:amy OR from:david" << pacific << L{"night", "dinner"};
    QTest::newRow("brackets") << "-(from:amy OR from:david)" << pacific << L{"report"};
    // Braces mean "or", so the minus removes a message that is starred or important, not just one
    // that is both.
    QTest::newRow("minus braces") << "-{is:starred is:important}" << pacific << L{"report", "old"};
    QTest::newRow("in") << "in:inbox" << pacific << L{"night", "dinner"};
    QTest::newRow("not in") << "-in:inbox" << pacific << L{"report", "old"};
    QTest::newRow("is unread") << "is:unread" << pacific << L{"dinner"};
    QTest::newRow("is read") << "is:read" << pacific << L{"report", "night", "old"};
    QTest::newRow("is starred") << "is:starred" << pacific << L{"dinner"};
    QTest::newRow("is important") << "is:important" << pacific << L{"night"};
    // The label is named "Work/Projects"; a search ignores the case and writes the slash as a
    // dash.
    QTest::newRow("label as written") << "label:work-projects" << pacific << L{"night"};
    QTest::newRow("category") << "category:updates" << pacific << L{"report"};
    // "primary" is the search word for the CATEGORY_PERSONAL label.
    QTest::newRow("category primary") << "category:primary" << pacific << L{"dinner"};
    QTest::newRow("has attachment") << "has:attachment" << pacific << L{"dinner"};
    QTest::newRow("filename") << "filename:pdf" << pacific << L{"dinner"};
    // Rose is only on the Cc line of "night"; her own report is sent by her, not to her.
    QTest::newRow("to takes cc") << "to:rose" << pacific << L{"night"};
    // Dates are midnight Pacific time: 2026-03-02 08:00 UTC.
    QTest::newRow("before") << "before:2026/03/02" << pacific << L{"night", "dinner", "old"};
    // "night" came at 07:30 UTC, still 23:30 on 1 March in Pacific time, and so falls before the
    // date. "report" came at 09:00 UTC, which is 01:00 on the 2nd.
    QTest::newRow("after") << "after:2026/03/02" << pacific << L{"report"};
    QTest::newRow("after, dashes") << "after:2026-03-02" << pacific << L{"report"};
    QTest::newRow("after, short") << "after:2026/3/2" << pacific << L{"report"};
    QTest::newRow("before, m/d/y") << "before:03/02/2026" << pacific << L{"night", "dinner", "old"};
    QTest::newRow("older") << "older:2026/3/2" << pacific << L{"night", "dinner", "old"};
    QTest::newRow("newer") << "newer:2026/3/2" << pacific << L{"report"};
    QTest::newRow("between") << "after:2026/03/01 before:2026/03/02" << pacific << L{"night", "dinner"};
    // A plain number is a moment in Unix seconds, here 07:00 UTC on 2 March. That is half an hour
    // before "night", so no time zone plays a part.
    QTest::newRow("after seconds") << "after:1772434800" << pacific << L{"report", "night"};
    // Midnight in Berlin is 23:00 UTC on 1 March, so "night" at 07:30 UTC now lies after it and
    // drops out of the result.
    QTest::newRow("before, own zone") << "before:2026/03/02" << QByteArray("Europe/Berlin") << L{"dinner", "old"};
    // A date that can't be read doesn't cause an error; the term is searched as text, which is in
    // none of the messages.
    QTest::newRow("an unread date is text") << "before:someday" << pacific << L{};
    // Counted back from the fixed clock, 2 March 20:00 UTC: the limit is 1 March 20:00, and
    // "dinner" at 10:00 that day is 34 hours old.
    QTest::newRow("newer than days") << "newer_than:1d" << pacific << L{"report", "night"};
    QTest::newRow("older than days") << "older_than:1d" << pacific << L{"dinner", "old"};
    // Two months back is 2 January 2026, which leaves out only the message from January 2025.
    QTest::newRow("newer than months") << "newer_than:2m" << pacific << L{"report", "night", "dinner"};
    QTest::newRow("older than years") << "older_than:1y" << pacific << L{"old"};
    QTest::newRow("larger") << "larger:1M" << pacific << L{};
    QTest::newRow("smaller") << "smaller:1M" << pacific << L{"report", "night", "dinner", "old"};
}

void TstFakeGoogle::searchOperators()
{
    QFETCH(QString, query);
    QFETCH(QByteArray, zone);
    QFETCH(QStringList, found);

    const QDateTime now(QDate(2026, 3, 2), QTime(20, 0), Qt::UTC);
    // The clock is fixed so that the newer_than and older_than rows give the same result on
    // whatever day the test runs.
    m_server->setNow([now] { return now; });
    FakeGmail& gmail = m_server->gmail();
    FakeGmail::Label& work = gmail.addLabel(kEmail, QStringLiteral("Work/Projects"));
    // Message ids are handed out by the mailbox, so results are turned back into row names through
    // this map.
    std::map<QString, QString> names;  // message id -> row name
    const auto add = [&](const char* name, const QByteArray& headers, const QByteArray& body, QStringList labels) {
        FakeGmail::NewMessage options;
        options.labelIds = std::move(labels);
        QByteArray mail = "To: " + kEmail.toUtf8() + "\r\n" + headers + "MIME-Version: 1.0\r\n" + body;
        // First to bare line feeds, then all to CRLF. The lines mix both endings, and the second
        // step alone would turn "\r\n" into "\r\r\n".
        mail.replace("\r\n", "\n").replace("\n", "\r\n");
        names[gmail.addMessage(kEmail, mail, options)] = QString::fromLatin1(name);
    };
    add("dinner",
        "From: Amy Pond <amy@tardis.example>\nSubject: Dinner and a movie\nDate: Sun, 01 Mar 2026 10:00:00 +0000\n",
        FakeGmailSamples::multipart(
            "mixed", "b1",
            {FakeGmailSamples::leaf("text/plain; charset=UTF-8", "Shall we see a\nfilm on Friday?\n"),
             FakeGmailSamples::leaf("application/pdf; name=\"tickets.pdf\"", FakeGmailSamples::base64Lines("%PDF-1.4"),
                                    "base64", {"Content-Disposition: attachment; filename=\"tickets.pdf\""})}),
        {"INBOX", "UNREAD", "STARRED", "CATEGORY_PERSONAL"});
    // Sent between midnight in Berlin and midnight in Pacific time, which makes this the message
    // that the zone rows turn on. "dinner" is in the body but not in the subject.
    add("night",
        "From: David <david@tardis.example>\nCc: Rose <rose@tardis.example>\nSubject: Movie night\n"
        "Date: Mon, 02 Mar 2026 07:30:00 +0000\n",
        "Content-Type: text/plain\n\nPopcorn, and dinner after.\n", {"INBOX", "IMPORTANT", work.id});
    add("report",
        "From: Rose <rose@tardis.example>\nSubject: Quarterly report\nDate: Mon, 02 Mar 2026 09:00:00 +0000\n",
        "Content-Type: text/plain\n\nThe numbers are in.\n", {"CATEGORY_UPDATES"});
    // Has no labels at all, so it is outside the inbox and counts as read.
    add("old", "From: Amy Pond <amy@tardis.example>\nSubject: Old dinner\nDate: Wed, 01 Jan 2025 12:00:00 +0000\n",
        "Content-Type: text/plain\n\nLong ago.\n", {});
    FakeGmail::Mailbox& box = gmail.mailbox(kEmail);
    if (!zone.isEmpty())
        box.searchTimeZone = zone;

    QStringList got;
    // The order is kept, so the comparison also checks that the newest message comes first. An id
    // that wasn't added above makes at() throw.
    for (const QString& id : gmail.findMessages(box, query, {}, false))
        got.append(names.at(id));
    QCOMPARE(got, found);
    // Threads answer the same (each message is a thread of its own here).
    QCOMPARE(gmail.findThreads(box, query, {}, false).size(), found.size());
}

#include "tst_fake_google.moc"
