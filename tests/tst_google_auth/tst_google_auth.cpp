#include "google/google_oauth_service.h"

#include "google/gmail_quota_budget.h"
#include "google/gmail_rate_limited_client.h"
#include "google/gmail_service.h"

#include "platform/async.h"
#include "platform/build_settings.h"
#include "platform/google_endpoints.h"
#include "platform/http_transport.h"

#include "fake_google_server.h"
#include "fake_launcher.h"
#include "fake_oauth.h"
#include "manual_clock.h"
#include "memory_secure_store.h"
#include "scripted_http_transport.h"
#include "test_async.h"

#include <QCoroAbstractSocket>
#include <QCoroNetworkReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

// The account init() registers at the fake server. Its part before the @ is also the name expected
// when the profile has none.
const QString kEmail = QStringLiteral("ada@example.com");
const QString kApiPrefix = QStringLiteral("https://www.googleapis.com/auth/");

QString queryValue(const QUrl& url, const QString& key)
{
    return QUrlQuery(url).queryItemValue(key, QUrl::FullyDecoded);
}

// Tries to listen on the port itself: that fails while the sign-in listener still holds it. Port 0
// is ruled out first, because listening on 0 asks the system for any free port and would succeed
// without proving anything. The probe gives the port back when it goes out of scope.
bool portIsFree(quint16 port)
{
    QTcpServer probe;
    return port != 0 && probe.listen(QHostAddress::LocalHost, port);
}

// Debug lines written while a test runs.
QStringList g_debugLines;
// Set while captureMessages() is installed, so that messages can be passed on and the handler put
// back afterwards.
QtMessageHandler g_previousHandler = nullptr;

// Records messages of every type, not just debug ones, and still forwards them, so the normal test
// output is not swallowed.
void captureMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    g_debugLines << message;
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

// Stands in for the system browser: fetches the authorization URL with a
// real network client and follows the redirect to the loopback listener.
// Before that it can send raw requests of its own to the listener's port.
class StandInBrowser
{
public:
    // Raw requests sent to the loopback port first; each gets its answer
    // (or nothing, for a request that never ends) in `junkAnswers`.
    std::function<QList<QByteArray>(const QUrl& authorizationUrl)> junk;
    // Changes the URL before the visit (a wrong state, a direct visit).
    std::function<QUrl(const QUrl&)> rewrite;
    // When false, run() stops after the junk requests and the redirect never arrives. That is how
    // a user who leaves the consent page open is played.
    bool visits = true;

    // One entry for each raw request, in the order `junk` listed them; tests pick the answers by
    // index.
    QList<QByteArray> junkAnswers;
    QByteArray page;
    int pageStatus = 0;
    // Set last, after the status and page are filled in. The sign-in task can finish before the
    // browser has read its page, so tests wait for this flag before looking at `page`.
    bool done = false;

    // Returns at once, as a system browser launch would, and leaves the visit running in the
    // background. The service can then go on to wait for the redirect that this visit causes.
    bool open(const QUrl& url)
    {
        fireAndForget(run(url), QStringLiteral("browser"));
        return true;
    }

    // Takes the URL by value, because the coroutine outlives the call to open() and a reference
    // could dangle after the first suspension.
    QCoro::Task<> run(QUrl url)
    {
        // The listener's port is known only from the redirect_uri inside the authorization URL, so
        // it is read from there before `rewrite` can change anything.
        const quint16 port = quint16(QUrl(queryValue(url, QStringLiteral("redirect_uri"))).port());
        if (junk) {
            for (const QByteArray& raw : junk(url))
                junkAnswers.append(co_await sendRaw(port, raw));
        }
        if (!visits)
            co_return;
        // Applied after the junk, so `junk` sees the URL as the service made it, with the true
        // state in it.
        if (rewrite)
            url = rewrite(url);
        QNetworkReply* reply = m_nam.get(QNetworkRequest(url));
        // These ten seconds are real time: moving the manual clock has no effect on them.
        co_await qCoro(reply).waitForFinished(10s);
        pageStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        page = reply->readAll();
        reply->deleteLater();
        done = true;
    }

private:
    // Sends the bytes as they are, without an HTTP client that would correct or refuse them, and
    // collects whatever comes back. If the connection is not made in time, the loop is not entered
    // and the answer is empty.
    QCoro::Task<QByteArray> sendRaw(quint16 port, QByteArray raw)
    {
        auto* socket = new QTcpSocket;
        m_sockets.emplace_back(socket);  // kept open: a request that never ends stays pending
        socket->connectToHost(QHostAddress::LocalHost, port);
        co_await qCoro(socket).waitForConnected(2s);
        socket->write(raw);
        QByteArray answer;
        // A complete answer ends with the listener closing the connection.
        while (socket->state() == QAbstractSocket::ConnectedState) {
            // Gives up after 300 ms without data. A request that the listener is still waiting to
            // see completed ends here with an empty answer, instead of holding up the sign-in.
            if (!co_await qCoro(socket).waitForReadyRead(300ms))
                break;
            answer += socket->readAll();
        }
        // Picks up bytes that were still buffered when the connection closed and the loop ended.
        answer += socket->readAll();
        co_return answer;
    }

    QNetworkAccessManager m_nam;
    // Owns the raw sockets until the browser is destroyed. An unfinished request therefore stays
    // open during the real visit, and the listener has to serve both.
    std::vector<std::unique_ptr<QTcpSocket>> m_sockets;
};

// Cuts the answer before its first line break: "HTTP/1.1 404 Not Found\r\n..." gives "HTTP/1.1 404
// Not Found".
QByteArray statusLine(const QByteArray& answer) { return answer.left(answer.indexOf("\r\n")); }

// Builds a token answer for the scripted transport. An empty refresh or identity token leaves its
// key out altogether, which is how a server that issues none answers: tokenJson("a2") holds just
// access_token, expires_in 3599 and token_type.
QByteArray tokenJson(const QString& access, const QString& refresh = QString(), int expiresIn = 3599,
                     const QString& idToken = QString())
{
    QJsonObject o{{QStringLiteral("access_token"), access}, {QStringLiteral("expires_in"), expiresIn},
                  {QStringLiteral("token_type"), QStringLiteral("Bearer")}};
    if (!refresh.isEmpty())
        o.insert(QStringLiteral("refresh_token"), refresh);
    if (!idToken.isEmpty())
        o.insert(QStringLiteral("id_token"), idToken);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

}  // namespace

// Qt Test calls each private slot as a test, with init() before and cleanup() after it, once per
// row where a slot has a matching _data slot. Nothing built by init() is carried from one test or
// row to the next.
class TstGoogleAuth : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // sign-in through the loopback redirect
    void signInStoresSession();
    void signInWithLoginHint();
    void deniedConsentIsCancelled();
    void redirectTimeoutIsCancelled();
    void wrongStateFails();
    void junkOnThePortDoesNotBreakSignIn();
    void redirectErrorIsNotReflected();
    void browserThatCannotOpen();
    void unconfiguredBuild();
    void noRefreshTokenStoresNothing();
    void profileFailureStoresNothing();
    void nothingSecretInDebugLines();

    // sessions
    void concurrentValidSessionsShareOneRefresh();
    void refreshThreshold_data();
    void refreshThreshold();
    void invalidGrantSetsExpiredFlag();
    void tokenAnswers_data();
    void tokenAnswers();
    void refreshKeepsOrReplacesRefreshToken();
    void tokenRequestsHaveTimeouts();
    void removedAccountStaysRemovedAfterRefresh();
    void storedForm();
    void legacyKeyMovedOnFirstRead();
    void unreadableListIsDeleted();
    void savedSessionReplacesInPlace();
    void failedWriteFailsNextLoad();
    void identityToken();
    void missingScopes();
    void refusedTokenRenewsOnce_data();
    void refusedTokenRenewsOnce();

private:
    // Builds a new service on each call. A test that needs the same service again, with its queued
    // writes and running refreshes, goes on with m_service.
    GoogleOAuthService& service(HttpTransport* transport = nullptr);
    GoogleAuthSession seededSession(const QString& email, std::chrono::seconds validFor);
    QStringList storedEmails();

    std::unique_ptr<FakeGoogleServer> m_server;
    std::unique_ptr<ManualClock> m_clock;
    // Stays the same when service() builds another service, so sessions saved through one service
    // are found by the next.
    std::unique_ptr<MemorySecureStore> m_store;
    std::unique_ptr<NetworkHttpTransport> m_http;
    std::unique_ptr<FakeLauncher> m_launcher;
    std::unique_ptr<StandInBrowser> m_browser;
    // Holds references to the store, transport, launcher and clock above, so it has to be
    // destroyed before them.
    std::unique_ptr<GoogleOAuthService> m_service;
    // Handed over when service() is called, so a test that changes the build settings does so
    // before that.
    BuildSettings m_build;
    GoogleEndpoints m_endpoints;
};

// Runs before every test. The fake server has to be listening before the endpoints are derived
// from its address.
void TstGoogleAuth::init()
{
    m_server = std::make_unique<FakeGoogleServer>();
    QVERIFY(m_server->listen());
    m_server->addAccount(kEmail, QStringLiteral("Ada Lovelace"), QStringLiteral("https://example.com/ada.png"));
    m_clock = std::make_unique<ManualClock>();
    m_store = std::make_unique<MemorySecureStore>();
    m_http = std::make_unique<NetworkHttpTransport>();
    m_browser = std::make_unique<StandInBrowser>();
    m_launcher = std::make_unique<FakeLauncher>();
    // Looks up m_browser when a URL is opened, not now, so settings a test makes on the browser
    // later still count.
    m_launcher->handler = [this](const QUrl& url) { return m_browser->open(url); };
    m_build = BuildSettings{FakeOAuth::kClientId, FakeOAuth::kClientSecret, QString(), QString()};
    m_endpoints = GoogleEndpoints::local(m_server->baseUrl());
    g_debugLines.clear();
}

// Destroys the users before what they use: the service goes first, since it refers to the
// launcher, transport, store and clock, and the server goes last.
void TstGoogleAuth::cleanup()
{
    m_service.reset();
    m_browser.reset();
    m_launcher.reset();
    m_http.reset();
    m_store.reset();
    m_clock.reset();
    m_server.reset();
}

// Uses the real network transport unless one is passed in. The earlier service is destroyed by the
// assignment, so a reference kept from a previous call must not be used any more.
GoogleOAuthService& TstGoogleAuth::service(HttpTransport* transport)
{
    m_service = std::make_unique<GoogleOAuthService>(*m_store, transport ? *transport : *m_http, *m_launcher,
                                                     *m_clock, m_endpoints, m_build);
    return *m_service;
}

// Gets real tokens from the fake server but sets the local expiry freely. With 10 seconds the
// service sees a token about to lapse, while the server itself would still accept it; a negative
// value gives one already lapsed. The grant is made directly and so does not count as a token
// request, and nothing is saved to the store.
GoogleAuthSession TstGoogleAuth::seededSession(const QString& email, std::chrono::seconds validFor)
{
    const FakeOAuth::Tokens tokens = m_server->oauth().grant(email);
    GoogleAuthSession s;
    s.email = email;
    s.name = QStringLiteral("Ada");
    s.accessToken = tokens.accessToken;
    s.refreshToken = tokens.refreshToken;
    s.expiresAt = m_clock->now().addSecs(validFor.count());
    return s;
}

// Reads the raw stored text instead of asking the service, so that looking does not queue a load
// or trigger any clean-up. A missing key or unreadable text gives an empty list.
QStringList TstGoogleAuth::storedEmails()
{
    QStringList emails;
    const QJsonArray list = QJsonDocument::fromJson(m_store->values.value(GoogleOAuthService::kSessionsKey).toUtf8()).array();
    for (const QJsonValue& v : list)
        emails << v.toObject().value(QStringLiteral("email")).toString();
    return emails;
}

// ------------------------------------------------------------------ sign-in

void TstGoogleAuth::signInStoresSession()
{
    // Signs in without a hint, then checks every station in turn: the returned session, the stored
    // list, the authorization request, the code exchange, the page shown and the closed listener.
    const GoogleAuthSession session = waitTask(service().signIn());
    QCOMPARE(session.email, kEmail);
    QCOMPARE(session.name, QStringLiteral("Ada Lovelace"));
    QCOMPARE(session.pictureUrl, std::optional<QString>(QStringLiteral("https://example.com/ada.png")));
    // The token must be one the fake server knows, not just any text.
    QVERIFY(m_server->oauth().accessGrant(session.accessToken));
    QVERIFY(!session.refreshToken.isEmpty());
    // An exact comparison works because the manual clock stands still during the sign-in.
    QCOMPARE(session.expiresAt, m_clock->now().addSecs(3599));
    QVERIFY(!session.clientId);
    QCOMPARE(storedEmails(), QStringList{kEmail});
    QCOMPARE(waitTask(m_service->loadSessions()).first().accessToken, session.accessToken);

    // The authorization request, key by key in order.
    QCOMPARE(m_launcher->opened.size(), 1);
    const QUrl url = m_launcher->opened.first();
    QCOMPARE(url.adjusted(QUrl::RemoveQuery), m_endpoints.oauthAuthorize);
    QStringList keys;
    for (const auto& item : QUrlQuery(url).queryItems())
        keys << item.first;
    QCOMPARE(keys, (QStringList{"client_id", "redirect_uri", "response_type", "scope", "code_challenge",
                                "code_challenge_method", "state", "prompt", "access_type"}));
    QCOMPARE(queryValue(url, "client_id"), FakeOAuth::kClientId);
    const QString redirectUri = queryValue(url, "redirect_uri");
    // The redirect must name the loopback address by number, with a real port that does not begin
    // with 0, and have no path or slash after it.
    QVERIFY2(QRegularExpression("^http://127\\.0\\.0\\.1:[1-9][0-9]*$").match(redirectUri).hasMatch(), qPrintable(redirectUri));
    QCOMPARE(queryValue(url, "scope"), LoopbackOAuthFlow::requestedScopes().join(u' '));
    // Ten agrees with missingScopes(), where a grant of three sign-in scopes leaves seven missing.
    QCOMPARE(LoopbackOAuthFlow::requestedScopes().size(), 10);
    // An S256 challenge is a SHA-256 hash in unpadded base64url: 32 bytes are 256 bits, and at 6
    // bits a character that takes 43 characters.
    QCOMPARE(queryValue(url, "code_challenge").size(), 43);
    QCOMPARE(queryValue(url, "code_challenge_method"), QStringLiteral("S256"));
    QCOMPARE(queryValue(url, "state").size(), 32);
    QVERIFY(QRegularExpression("^[A-Za-z0-9_-]{32}$").match(queryValue(url, "state")).hasMatch());
    // Without a hint the user gets to choose an account; signInWithLoginHint() covers the shorter
    // prompt.
    QCOMPARE(queryValue(url, "prompt"), QStringLiteral("select_account consent"));
    QCOMPARE(queryValue(url, "access_type"), QStringLiteral("offline"));

    // The code exchange: the verifier that the fake checked against the challenge.
    const QList<FakeLogEntry> tokenCalls = m_server->requestsTo(QStringLiteral("oauth.token"));
    QCOMPARE(tokenCalls.size(), 1);
    const FakeRequest& exchange = tokenCalls.first().request;
    QStringList fields;
    for (const auto& field : exchange.form())
        fields << field.first;
    QCOMPARE(fields, (QStringList{"grant_type", "code", "code_verifier", "redirect_uri", "client_id", "client_secret"}));
    // PKCE allows verifiers of 43 to 128 characters, so 86 is within the range.
    QCOMPARE(exchange.formValue("code_verifier").size(), 86);
    // OAuth wants the exchange to repeat the redirect address of the authorization request
    // exactly, port included.
    QCOMPARE(exchange.formValue("redirect_uri"), redirectUri);
    QVERIFY(exchange.header("Content-Type").startsWith("application/x-www-form-urlencoded"));

    // The page travels back on its own connection, so it may arrive after signIn() has returned.
    QTRY_VERIFY(m_browser->done);
    QCOMPARE(m_browser->pageStatus, 200);
    QVERIFY(m_browser->page.contains("You are signed in. You can close this tab and return to Mirl Mail."));
    QVERIFY(m_browser->page.contains("<title>Mirl Mail</title>"));
    // The listener must be gone once the sign-in is over, or each sign-in would leave a port open.
    QVERIFY(portIsFree(quint16(QUrl(redirectUri).port())));
}

// With a hint the account is already chosen, so the prompt drops select_account and keeps consent,
// and the address goes along as login_hint.
void TstGoogleAuth::signInWithLoginHint()
{
    m_server->addAccount(QStringLiteral("bob@example.com"), QStringLiteral("Bob"));
    const GoogleAuthSession session = waitTask(service().signIn(QStringLiteral("bob@example.com")));
    QCOMPARE(session.email, QStringLiteral("bob@example.com"));
    const QUrl url = m_launcher->opened.first();
    QCOMPARE(queryValue(url, "prompt"), QStringLiteral("consent"));
    QCOMPARE(queryValue(url, "login_hint"), QStringLiteral("bob@example.com"));

    // Signing in an account already stored replaces it in its place.
    waitTask(m_service->signIn());
    waitTask(m_service->signIn(QStringLiteral("bob@example.com")));
    // Bob was stored first, then Ada, then Bob again. Removing and appending would give Ada, Bob;
    // the expected order shows that Bob kept his place.
    QCOMPARE(storedEmails(), (QStringList{"bob@example.com", kEmail}));
}

// A refusal on the consent page counts as the user cancelling, with an exception type of its own,
// so a caller can tell it from a failure. There is no code to exchange, hence no token request.
void TstGoogleAuth::deniedConsentIsCancelled()
{
    m_server->oauth().consent.deny = true;
    QVERIFY_THROWS_EXCEPTION(GoogleOAuthCancelledException, waitTask(service().signIn()));
    QTRY_VERIFY(m_browser->done);
    QVERIFY(m_browser->page.contains("Sign-in did not finish. You can close this tab and try again."));
    QCOMPARE(m_server->requestCount(QStringLiteral("oauth.token")), 0);
    QVERIFY(!m_store->values.contains(GoogleOAuthService::kSessionsKey));
}

void TstGoogleAuth::redirectTimeoutIsCancelled()
{
    m_browser->visits = false;
    // The task is kept rather than waited for, because the test has to move the clock while the
    // sign-in is still pending.
    auto signIn = service().signIn();
    // The port can be read only once the service has opened the browser.
    QTRY_COMPARE(m_launcher->opened.size(), 1);
    const QUrl url = m_launcher->opened.first();
    const quint16 port = quint16(QUrl(queryValue(url, "redirect_uri")).port());

    // The limit is 300 seconds from here: after 299 the listener must still hold its port, and one
    // more second ends the wait. Draining the events lets a timer that fired too early show itself
    // before the check.
    m_clock->advance(299s);
    drainEvents();
    QVERIFY(!portIsFree(port));  // still waiting
    m_clock->advance(1s);
    // Running out of time is reported in the same way as a refusal by the user.
    QVERIFY_THROWS_EXCEPTION(GoogleOAuthCancelledException, waitTask(std::move(signIn)));
    QVERIFY(portIsFree(port));
    QVERIFY(!m_store->values.contains(GoogleOAuthService::kSessionsKey));
}

// Changes the state on its way to the fake server, which then sends "forged" back in the redirect.
// The service must compare it with the state it made and stop before it exchanges the code.
void TstGoogleAuth::wrongStateFails()
{
    m_browser->rewrite = [](const QUrl& url) {
        QUrlQuery q(url);
        q.removeQueryItem(QStringLiteral("state"));
        q.addQueryItem(QStringLiteral("state"), QStringLiteral("forged"));
        QUrl changed = url;
        changed.setQuery(q);
        return changed;
    };
    try {
        waitTask(service().signIn());
        QFAIL("a redirect with another state must fail");
    } catch (const GoogleOAuthException& e) {
        QCOMPARE(e.message(), QStringLiteral("Google sign-in returned an unexpected response. Try again."));
        // The flag means that a stored sign-in has ended, which is not the case here.
        QVERIFY(!e.isExpired());
    }
    QTRY_VERIFY(m_browser->done);
    QVERIFY(m_browser->page.contains("Sign-in did not finish."));
    QCOMPARE(m_server->requestCount(QStringLiteral("oauth.token")), 0);
}

// Other programs can reach the loopback port too. Eight bad requests arrive before the true
// redirect, and none may end the sign-in, deliver a code or learn how it went.
void TstGoogleAuth::junkOnThePortDoesNotBreakSignIn()
{
    m_browser->junk = [](const QUrl& url) {
        // The junk carries the correct state, so the requests with a code must be turned down for
        // their path or method and not because the state is wrong.
        const QByteArray state = QUrl::toPercentEncoding(queryValue(url, "state"));
        // The answers are checked by position, so a new entry in the middle shifts the indexes
        // below. The second entry gives its length explicitly, since it starts with a zero byte
        // that would otherwise end the string.
        return QList<QByteArray>{
            "garbage\r\n\r\n",
            QByteArray("\x00\xff\xfe\x01 / HTTP/9\r\n\r\n", 18),
            "GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
            "GET /callback?state=" + state + "&code=stolen HTTP/1.1\r\n\r\n",
            "POST /?state=" + state + "&code=stolen HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
            "GET / HTTP/1.1\r\n\r\n",
            "GET /?state=" + state + "&co",  // never finished
            QByteArray(20000, 'A'),
        };
    };
    const GoogleAuthSession session = waitTask(service().signIn());
    QCOMPARE(session.email, kEmail);
    QCOMPARE(storedEmails(), QStringList{kEmail});

    const QList<QByteArray>& answers = m_browser->junkAnswers;
    QCOMPARE(answers.size(), 8);
    // The first two are not HTTP requests the listener can parse, so they get a 400.
    QCOMPARE(statusLine(answers[0]), QByteArray("HTTP/1.1 400 Bad Request"));
    QCOMPARE(statusLine(answers[1]), QByteArray("HTTP/1.1 400 Bad Request"));
    // The next four parse but are not the redirect: another path, a callback path with a code, a
    // POST, and the right path without parameters.
    QCOMPARE(statusLine(answers[2]), QByteArray("HTTP/1.1 404 Not Found"));
    QCOMPARE(statusLine(answers[3]), QByteArray("HTTP/1.1 404 Not Found"));
    QCOMPARE(statusLine(answers[4]), QByteArray("HTTP/1.1 404 Not Found"));
    QCOMPARE(statusLine(answers[5]), QByteArray("HTTP/1.1 404 Not Found"));
    // No end of the header was sent, so no answer may come; sendRaw() stopped listening after its
    // 300 ms.
    QCOMPARE(answers[6], QByteArray());
    // These 20000 bytes have no line end either, but they pass the size limit for a header, so the
    // listener answers instead of collecting more.
    QCOMPARE(statusLine(answers[7]), QByteArray("HTTP/1.1 431 Request Header Fields Too Large"));
    for (const QByteArray& a : answers)
        QVERIFY(!a.contains("stolen") && !a.contains("signed in"));
    QTRY_VERIFY(m_browser->done);
    QVERIFY(m_browser->page.contains("You are signed in."));
}

// Goes straight to the listener with the right state and an error value that holds markup. The
// state is right, so the error is taken as the real outcome of the sign-in, and its text must not
// show up on the page.
void TstGoogleAuth::redirectErrorIsNotReflected()
{
    m_browser->rewrite = [](const QUrl& url) {
        const QUrl redirect(queryValue(url, "redirect_uri"));
        return QUrl(redirect.toString() + "/?state=" + QUrl::toPercentEncoding(queryValue(url, "state"))
                    + "&error=%3Cscript%3Ealert(1)%3C%2Fscript%3E");
    };
    try {
        waitTask(service().signIn());
        QFAIL("a redirect with an error must fail");
    } catch (const GoogleOAuthException& e) {
        // The exception message does carry the decoded error text; whoever shows it as rich text
        // has to escape it.
        QCOMPARE(e.message(), QStringLiteral("Google sign-in failed (<script>alert(1)</script>)."));
    }
    QTRY_VERIFY(m_browser->done);
    QVERIFY(m_browser->page.contains("Sign-in did not finish."));
    // Looks for the bare words, so even an escaped copy of the error on the page would fail the
    // test.
    QVERIFY(!m_browser->page.contains("script"));
    QVERIFY(!m_browser->page.contains("alert"));
}

// Without a handler the launcher reports its `result`, here a failure. The listener is already
// open by then, as the redirect_uri in the recorded URL shows, so the service has to close it on
// this path too.
void TstGoogleAuth::browserThatCannotOpen()
{
    m_launcher->handler = nullptr;
    m_launcher->result = false;
    try {
        waitTask(service().signIn());
        QFAIL("sign-in without a browser must fail");
    } catch (const GoogleOAuthException& e) {
        QCOMPARE(e.message(), QStringLiteral("Could not open the browser for Google sign-in."));
    }
    QVERIFY(portIsFree(quint16(QUrl(queryValue(m_launcher->opened.first(), "redirect_uri")).port())));
}

// Clears just the client secret: a client id alone does not make a configured build. The check
// must come before the browser opens and before any token request.
void TstGoogleAuth::unconfiguredBuild()
{
    m_build.oauthClientSecret.clear();
    try {
        waitTask(service().signIn());
        QFAIL("an unconfigured build cannot sign in");
    } catch (const GoogleOAuthException& e) {
        QVERIFY(e.message().startsWith(QStringLiteral("Google sign-in is not configured for this build. ")));
        QVERIFY(e.message().contains(QStringLiteral("\"config/google_desktop_oauth.json\"")));
        QVERIFY(e.message().contains(QStringLiteral("\"config/google_desktop_oauth.example.json\"")));
    }
    QVERIFY(m_launcher->opened.isEmpty());
    // A session with 10 seconds left needs a refresh, which needs the same client settings, so it
    // fails as well.
    QVERIFY_THROWS_EXCEPTION(GoogleOAuthException,
                             waitTask(m_service->validSession(seededSession(kEmail, 10s))));
    QCOMPARE(m_server->requestCount(QStringLiteral("oauth.token")), 0);
}

// Access tokens lapse within the hour, so a grant without a refresh token could not be kept alive.
// The sign-in fails as a whole instead of storing such a session.
void TstGoogleAuth::noRefreshTokenStoresNothing()
{
    m_server->oauth().consent.issueRefreshToken = false;
    try {
        waitTask(service().signIn());
        QFAIL("a grant without a refresh token must fail");
    } catch (const GoogleOAuthException& e) {
        QCOMPARE(e.message(), QStringLiteral("Google did not return the credentials needed for background sync. Remove "
                                             "Mirl Mail from your Google account permissions and try again."));
    }
    QVERIFY(!m_store->values.contains(GoogleOAuthService::kSessionsKey));
}

// The profile is fetched after the tokens have been issued. A failure at this late step must still
// leave nothing in the store.
void TstGoogleAuth::profileFailureStoresNothing()
{
    m_server->failNext(QStringLiteral("oauth.userinfo"), FakeFault::serverError());
    try {
        waitTask(service().signIn());
        QFAIL("a failed profile must fail sign-in");
    } catch (const GoogleOAuthException& e) {
        QCOMPARE(e.message(), QStringLiteral("Google profile request failed (500)."));
    }
    // A successful answer with a name but no address: the address identifies the stored session,
    // so it cannot be left out.
    m_server->failNext(QStringLiteral("oauth.userinfo"), FakeFault::withResponse(FakeResponse::json(QByteArray("{\"name\":\"X\"}"))));
    try {
        waitTask(m_service->signIn());
        QFAIL("a profile without an address must fail sign-in");
    } catch (const GoogleOAuthException& e) {
        QCOMPARE(e.message(), QStringLiteral("Google did not return an email address for this account."));
    }
    QVERIFY(!m_store->values.contains(GoogleOAuthService::kSessionsKey));

    // A profile without a name names the account after its address.
    m_server->account(kEmail)->name.clear();
    // Takes the part before the @, whereas a stored session without a name gets the whole address;
    // see storedForm().
    QCOMPARE(waitTask(m_service->signIn()).name, QStringLiteral("ada"));
}

// Collects the log lines of a sign-in, a refresh and a scope check, then searches them for the
// tokens that were in use.
void TstGoogleAuth::nothingSecretInDebugLines()
{
    // The program's debug lines are off unless asked for.
    QLoggingCategory::setFilterRules(QStringLiteral("mirl.debug=true"));
    g_previousHandler = qInstallMessageHandler(captureMessages);
    const GoogleAuthSession session = waitTask(service().signIn());
    GoogleAuthSession lapsing = session;
    // Ten seconds is under the two-minute threshold, so validSession() has to refresh and the
    // refresh path is covered too.
    lapsing.expiresAt = m_clock->now().addSecs(10);
    const GoogleAuthSession refreshed = waitTask(m_service->validSession(lapsing));
    waitTask(m_service->missingScopes(refreshed));
    qInstallMessageHandler(g_previousHandler);
    QLoggingCategory::setFilterRules(QString());

    // Without any captured line the loop below would pass without having checked anything.
    QVERIFY(!g_debugLines.isEmpty());  // the permissions line
    for (const QString& line : std::as_const(g_debugLines)) {
        QVERIFY2(!line.contains(session.accessToken) && !line.contains(session.refreshToken)
                     && !line.contains(refreshed.accessToken) && !line.contains(QStringLiteral("ya29."))
                     && !line.contains(QStringLiteral("4/fake-")),
                 qPrintable(line));
    }
}

// ----------------------------------------------------------------- sessions

void TstGoogleAuth::concurrentValidSessionsShareOneRefresh()
{
    // With 100 seconds left the session is under the 120-second threshold, so each of the five
    // calls wants a refresh.
    const GoogleAuthSession lapsing = seededSession(kEmail, 100s);
    waitTask(service().saveSession(lapsing));

    // QCoro tasks start running when they are called, so all five are under way before the first
    // is waited for. They must join one refresh and get the same token.
    std::vector<QCoro::Task<GoogleAuthSession>> calls;
    for (int i = 0; i < 5; ++i)
        calls.push_back(m_service->validSession(lapsing));
    QList<GoogleAuthSession> results;
    for (auto& call : calls)
        results << waitTask(std::move(call));

    QCOMPARE(m_server->requestCount(QStringLiteral("oauth.token")), 1);
    for (const GoogleAuthSession& s : results) {
        QCOMPARE(s.accessToken, results.first().accessToken);
        QCOMPARE(s.expiresAt, m_clock->now().addSecs(3599));
    }
    QVERIFY(results.first().accessToken != lapsing.accessToken);
    // The answer brought no new refresh token, so the old one has to be carried over; losing it
    // would end the session at the next lapse.
    QCOMPARE(results.first().refreshToken, lapsing.refreshToken);
    QCOMPARE(waitTask(m_service->loadSessions()).first().accessToken, results.first().accessToken);

    // A good session is handed back as it is; a later lapse refreshes again.
    QCOMPARE(waitTask(m_service->validSession(results.first())).accessToken, results.first().accessToken);
    QCOMPARE(m_server->requestCount(QStringLiteral("oauth.token")), 1);
    // Passes the old session again although the stored one is still good. The decision rests on
    // the session passed in, and a finished refresh is not reused, hence the second request.
    waitTask(m_service->validSession(lapsing));
    QCOMPARE(m_server->requestCount(QStringLiteral("oauth.token")), 2);
}

// Pins the limit from both sides: a refresh happens when fewer than 120 seconds are left, so 119
// refreshes and 120 does not.
void TstGoogleAuth::refreshThreshold_data()
{
    QTest::addColumn<int>("validFor");
    QTest::addColumn<bool>("refreshed");
    QTest::newRow("119 s") << 119 << true;
    QTest::newRow("120 s") << 120 << false;
    QTest::newRow("lapsed") << -5 << true;
    QTest::newRow("an hour") << 3600 << false;
}

void TstGoogleAuth::refreshThreshold()
{
    QFETCH(int, validFor);
    QFETCH(bool, refreshed);
    const GoogleAuthSession s = seededSession(kEmail, std::chrono::seconds(validFor));
    const GoogleAuthSession result = waitTask(service().validSession(s));
    // The comparison gives a bool, so one line covers both cases: a new token where a refresh is
    // expected, the same token where it is not.
    QCOMPARE(result.accessToken != s.accessToken, refreshed);
    QCOMPARE(m_server->requestCount(QStringLiteral("oauth.token")), refreshed ? 1 : 0);
}

// The grant is revoked at the server while the local session looks intact. Just this kind of
// refusal sets isExpired(), which tells a caller that a new sign-in is needed and a retry will not
// help.
void TstGoogleAuth::invalidGrantSetsExpiredFlag()
{
    const GoogleAuthSession s = seededSession(kEmail, 10s);
    waitTask(service().saveSession(s));
    m_server->oauth().revokeGrants(kEmail);
    try {
        waitTask(m_service->validSession(s));
        QFAIL("a revoked grant must fail");
    } catch (const GoogleOAuthException& e) {
        QVERIFY(e.isExpired());
        QCOMPARE(e.message(), QStringLiteral("Google signed ada@example.com out. Sign in again."));
    }
    // The stored session stays as it was.
    QCOMPARE(waitTask(m_service->loadSessions()).first().accessToken, s.accessToken);
    // A refused refresh is not remembered: the next call asks again.
    QVERIFY_THROWS_EXCEPTION(GoogleOAuthException, waitTask(m_service->validSession(s)));
    QCOMPARE(m_server->requestCount(QStringLiteral("oauth.token")), 2);
}

// Each row is one answer to a refresh request. For failures `message` holds the exact text
// expected and `lifetime` is not looked at.
void TstGoogleAuth::tokenAnswers_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");  // empty: success
    QTest::addColumn<int>("lifetime");
    // Without expires_in the token is taken to last 3000 seconds.
    QTest::newRow("no expires_in") << 200 << QByteArray("{\"access_token\":\"a2\"}") << "" << 3000;
    // Fractions are cut off, not rounded, so the token is never thought to last longer than
    // stated: 59.9 becomes 59.
    QTest::newRow("fractional expires_in") << 200 << QByteArray("{\"access_token\":\"a2\",\"expires_in\":59.9}") << "" << 59;
    // A number too large for a time span is treated as if it were missing, which gives the 3000
    // seconds again.
    QTest::newRow("expires_in out of range") << 200 << QByteArray("{\"access_token\":\"a2\",\"expires_in\":1e300}") << "" << 3000;
    QTest::newRow("not json") << 200 << QByteArray("<html>") << "Google token request failed (200)." << 0;
    QTest::newRow("no access token") << 200 << QByteArray("{\"expires_in\":10}") << "Google did not return an access token." << 0;
    QTest::newRow("empty access token") << 200 << QByteArray("{\"access_token\":\"\"}") << "Google did not return an access token." << 0;
    // An error given as text is named in the message. Where it is missing or, as in the last row,
    // not text, the HTTP status takes its place.
    QTest::newRow("other error") << 401 << QByteArray("{\"error\":\"invalid_client\"}") << "Google token request failed (invalid_client)." << 0;
    QTest::newRow("no error") << 500 << QByteArray("{}") << "Google token request failed (500)." << 0;
    QTest::newRow("error object") << 503 << QByteArray("{\"error\":{\"code\":503}}") << "Google token request failed (503)." << 0;
}

void TstGoogleAuth::tokenAnswers()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    QFETCH(int, lifetime);
    ScriptedHttpTransport http(m_clock.get());
    http.enqueue(ScriptedReply::json(status, body));
    // Ten seconds left forces the refresh that uses up the scripted answer.
    GoogleAuthSession s = seededSession(kEmail, 10s);
    try {
        const GoogleAuthSession result = waitTask(service(&http).validSession(s));
        // Reached when validSession() succeeded; a row that expects a message must not get this
        // far.
        QVERIFY2(message.isEmpty(), "expected a failure");
        QCOMPARE(result.accessToken, QStringLiteral("a2"));
        QCOMPARE(result.expiresAt, m_clock->now().addSecs(lifetime));
    } catch (const GoogleOAuthException& e) {
        QCOMPARE(e.message(), message);
        // None of these answers means that the grant has ended, so none may send the user to a new
        // sign-in.
        QVERIFY(!e.isExpired());
    }
}

// The scripted answers are used in order: the first has no refresh token, the second brings a new
// one. Both calls pass the same old session, so both refresh.
void TstGoogleAuth::refreshKeepsOrReplacesRefreshToken()
{
    ScriptedHttpTransport http(m_clock.get());
    http.enqueue(ScriptedReply::json(200, tokenJson("a2")));
    http.enqueue(ScriptedReply::json(200, tokenJson("a3", "r-new")));
    GoogleAuthSession s = seededSession(kEmail, 10s);
    waitTask(service(&http).saveSession(s));

    const GoogleAuthSession kept = waitTask(m_service->validSession(s));
    QCOMPARE(kept.refreshToken, s.refreshToken);
    QCOMPARE(waitTask(m_service->loadSessions()).first().refreshToken, s.refreshToken);

    const GoogleAuthSession replaced = waitTask(m_service->validSession(s));
    // A new refresh token must reach the store as well as the caller, since the server may stop
    // accepting the old one.
    QCOMPARE(replaced.refreshToken, QStringLiteral("r-new"));
    QCOMPARE(waitTask(m_service->loadSessions()).first().refreshToken, QStringLiteral("r-new"));
    QCOMPARE(waitTask(m_service->loadSessions()).first().accessToken, QStringLiteral("a3"));

    const HttpRequest& request = http.requests.first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.url, m_endpoints.oauthToken);
    // Compares the whole body, so the order of the fields and the percent-encoding of their values
    // are fixed too.
    QCOMPARE(request.body, "grant_type=refresh_token&refresh_token=" + QUrl::toPercentEncoding(s.refreshToken)
                               + "&client_id=" + QUrl::toPercentEncoding(FakeOAuth::kClientId)
                               + "&client_secret=fake-client-secret");
}

void TstGoogleAuth::tokenRequestsHaveTimeouts()
{
    ScriptedHttpTransport http(m_clock.get());
    http.enqueue(ScriptedReply::fail(ScriptedReply::Failure::Timeout));
    GoogleAuthSession s = seededSession(kEmail, 10s);
    waitTask(service(&http).saveSession(s));
    try {
        waitTask(m_service->validSession(s));
        QFAIL("a refresh that times out must fail");
    } catch (const HttpTransportException& e) {
        // A transport failure comes through with its own type and kind. A caller can thus tell a
        // slow network from a refusal by Google.
        QCOMPARE(e.kind(), HttpTransportException::Kind::Timeout);
    }
    QCOMPARE(waitTask(m_service->loadSessions()).first().accessToken, s.accessToken);

    // The session still has 10 seconds left, so missingScopes() refreshes first and then asks for
    // the scopes. Together with the refresh that timed out this makes three requests.
    http.enqueue(ScriptedReply::json(200, tokenJson("a2")));
    http.enqueue(ScriptedReply::json(200, "{\"scope\":\"openid\"}"));
    waitTask(m_service->missingScopes(s));
    QCOMPARE(http.requests.size(), 3);
    for (const HttpRequest& r : std::as_const(http.requests)) {
        // A timeout of zero or less would mean that none was set; the upper bound keeps a dead
        // connection from blocking its callers for long.
        QVERIFY(r.timeout.count() > 0);
        QVERIFY(r.timeout <= 30s);
    }
}

// Removes an account while its refresh is waiting for an answer. The refresh may update an entry
// that is still stored but must not add one back.
void TstGoogleAuth::removedAccountStaysRemovedAfterRefresh()
{
    ScriptedHttpTransport http(m_clock.get());
    // The answer is held until the manual clock has moved one second, which leaves time for the
    // removal in between.
    http.enqueue(ScriptedReply::json(200, tokenJson("a2")).after(1s));
    GoogleAuthSession s = seededSession(kEmail, 10s);
    const GoogleAuthSession other = seededSession(QStringLiteral("bob@example.com"), 3600s);
    waitTask(service(&http).saveSession(s));
    waitTask(m_service->saveSession(other));

    auto refresh = m_service->validSession(s);
    QCOMPARE(http.requests.size(), 1);  // in flight
    waitTask(m_service->removeSession(kEmail));
    QCOMPARE(storedEmails(), QStringList{"bob@example.com"});

    m_clock->advance(1s);
    // The caller that asked for the refresh still gets its token; just the write to the store is
    // dropped.
    QCOMPARE(waitTask(std::move(refresh)).accessToken, QStringLiteral("a2"));
    QCOMPARE(storedEmails(), QStringList{"bob@example.com"});
}

// Fixes the stored text character by character, because sessions written by one build have to be
// readable by the next. A change to this text needs a way to read the old form.
void TstGoogleAuth::storedForm()
{
    GoogleAuthSession a;
    a.email = QStringLiteral("a@example.com");
    a.name = QStringLiteral("A \"Q\"");
    a.accessToken = QStringLiteral("at");
    a.refreshToken = QStringLiteral("rt");
    // Five seconds and 12 milliseconds, written as 05.012: milliseconds are padded to three
    // digits, and local time is stored without a zone.
    a.expiresAt = Timestamp::local(2026, 3, 2, 10, 0, 5, 12);
    GoogleAuthSession b = a;
    b.email = QStringLiteral("b@example.com");
    b.pictureUrl = QStringLiteral("https://p/b.png");
    b.clientId = QStringLiteral("cid");
    waitTask(service().saveSession(a));
    waitTask(m_service->saveSession(b));
    // The two optional fields differ when unset: pictureUrl is written as null, clientId is left
    // out.
    QCOMPARE(m_store->values.value(GoogleOAuthService::kSessionsKey),
             QStringLiteral("[{\"email\":\"a@example.com\",\"name\":\"A \\\"Q\\\"\",\"accessToken\":\"at\",\"refreshToken\":\"rt\","
                            "\"expiresAt\":\"2026-03-02T10:00:05.012\",\"pictureUrl\":null},"
                            "{\"email\":\"b@example.com\",\"name\":\"A \\\"Q\\\"\",\"accessToken\":\"at\",\"refreshToken\":\"rt\","
                            "\"expiresAt\":\"2026-03-02T10:00:05.012\",\"pictureUrl\":\"https://p/b.png\",\"clientId\":\"cid\"}]"));
    const QList<GoogleAuthSession> loaded = waitTask(m_service->loadSessions());
    QCOMPARE(loaded.size(), 2);
    QCOMPARE(loaded[0].expiresAt, a.expiresAt);
    QVERIFY(!loaded[0].pictureUrl);
    QCOMPARE(loaded[1].clientId, std::optional<QString>(QStringLiteral("cid")));

    // A stored session without a name is named by its address.
    m_store->values.insert(GoogleOAuthService::kSessionsKey,
                           "[{\"email\":\"c@example.com\",\"accessToken\":\"x\",\"refreshToken\":\"y\",\"expiresAt\":\"2026-03-02T10:00:00.000\"}]");
    // The entry has no pictureUrl key either, so both fields may be missing without making the
    // list unreadable.
    QCOMPARE(waitTask(m_service->loadSessions()).first().name, QStringLiteral("c@example.com"));
}

// A list under the old key is moved by the first load: the text appears unchanged under the
// current key and the old entry is gone, so the move happens once.
void TstGoogleAuth::legacyKeyMovedOnFirstRead()
{
    const QString legacy =
        "[{\"email\":\"ada@example.com\",\"name\":\"Ada\",\"accessToken\":\"x\",\"refreshToken\":\"y\",\"expiresAt\":\"2026-03-02T10:00:00.000\",\"pictureUrl\":null}]";
    m_store->values.insert(GoogleOAuthService::kLegacySessionsKey, legacy);
    const QList<GoogleAuthSession> sessions = waitTask(service().loadSessions());
    QCOMPARE(sessions.size(), 1);
    QCOMPARE(sessions.first().email, kEmail);
    QCOMPARE(m_store->values.value(GoogleOAuthService::kSessionsKey), legacy);
    QVERIFY(!m_store->values.contains(GoogleOAuthService::kLegacySessionsKey));
}

// The five samples fail at different depths: no JSON, not an array, an entry that is no object, a
// time that cannot be parsed, and a token of the wrong type. Loading reports no error for them but
// gives an empty list and deletes the entry.
void TstGoogleAuth::unreadableListIsDeleted()
{
    for (const QString& damaged : {QStringLiteral("not json"), QStringLiteral("{}"), QStringLiteral("[1]"),
                                   QStringLiteral("[{\"email\":\"a\",\"accessToken\":\"x\",\"refreshToken\":\"y\",\"expiresAt\":\"soon\"}]"),
                                   QStringLiteral("[{\"email\":\"a\",\"accessToken\":7,\"refreshToken\":\"y\",\"expiresAt\":\"2026-03-02T10:00:00.000\"}]")}) {
        m_store->values.insert(GoogleOAuthService::kSessionsKey, damaged);
        QVERIFY(waitTask(service().loadSessions()).isEmpty());
        QVERIFY2(!m_store->values.contains(GoogleOAuthService::kSessionsKey), qPrintable(damaged));
    }
    m_store->values.insert(GoogleOAuthService::kSessionsKey, QString());
    QVERIFY(waitTask(m_service->loadSessions()).isEmpty());
}

void TstGoogleAuth::savedSessionReplacesInPlace()
{
    QStringList emails{"a@x", "b@x", "c@x"};
    // Each round builds a new service on the same store, so every save has to read the existing
    // list and add to it.
    for (const QString& e : emails) {
        GoogleAuthSession s = seededSession(kEmail, 3600s);
        s.email = e;
        waitTask(service().saveSession(s));
    }
    // Index 1 is b@x, the middle entry, so a wrong position after the save would show.
    GoogleAuthSession changed = waitTask(m_service->loadSessions()).at(1);
    changed.name = QStringLiteral("B");
    // Writes queue behind each other: none of these is lost.
    auto save = m_service->saveSession(changed);
    // All three tasks are started before any is waited for. From a, b, c the save changes b in
    // place, the removal drops a, and the load, queued last, sees both: B, then c.
    auto remove = m_service->removeSession(QStringLiteral("a@x"));
    auto load = m_service->loadSessions();
    waitTask(std::move(save));
    waitTask(std::move(remove));
    const QList<GoogleAuthSession> loaded = waitTask(std::move(load));
    QCOMPARE(loaded.size(), 2);
    QCOMPARE(loaded[0].email, QStringLiteral("b@x"));
    QCOMPARE(loaded[0].name, QStringLiteral("B"));
    QCOMPARE(loaded[1].email, QStringLiteral("c@x"));
}

// The store refuses one write. The save reports this, and so does the load after it, so a caller
// cannot take a list that lacks the change for the current one. The error is then spent and the
// queue goes on.
void TstGoogleAuth::failedWriteFailsNextLoad()
{
    m_store->failWrites = 1;
    QVERIFY_THROWS_EXCEPTION(SecureStoreException, waitTask(service().saveSession(seededSession(kEmail, 3600s))));
    QVERIFY_THROWS_EXCEPTION(SecureStoreException, waitTask(m_service->loadSessions()));
    // Later writes still run.
    waitTask(m_service->saveSession(seededSession(kEmail, 3600s)));
    QCOMPARE(waitTask(m_service->loadSessions()).size(), 1);
}

void TstGoogleAuth::identityToken()
{
    const GoogleAuthSession s = seededSession(kEmail, 3600s);
    waitTask(service().saveSession(s));
    const QString token = waitTask(m_service->identityToken(s));
    QCOMPARE(token.count(u'.'), 2);
    // An identity token is a JWT, three base64url parts joined by dots; the claims are the middle
    // one, hence the two dots checked above.
    const QJsonObject claims = QJsonDocument::fromJson(QByteArray::fromBase64(token.section(u'.', 1, 1).toLatin1(),
                                                                              QByteArray::Base64UrlEncoding)).object();
    QCOMPARE(claims.value("email").toString(), kEmail);
    // Always a grant of its own, even with a good token, and the new token is stored.
    QCOMPARE(m_server->requestCount(QStringLiteral("oauth.token")), 1);
    QVERIFY(waitTask(m_service->loadSessions()).first().accessToken != s.accessToken);

    // The scripted answer is a good refresh without an id_token. The access token alone does not
    // confirm who the user is, so the call must fail, though not as a sign-out.
    ScriptedHttpTransport http(m_clock.get());
    http.enqueue(ScriptedReply::json(200, tokenJson("a2")));
    try {
        waitTask(service(&http).identityToken(s));
        QFAIL("a refresh without an identity token must fail");
    } catch (const GoogleOAuthException& e) {
        QCOMPARE(e.message(), QStringLiteral("Google did not confirm ada@example.com. Sign in again."));
        QVERIFY(!e.isExpired());
    }
}

// Asks the token information endpoint what a token was granted and compares that with the scopes
// the program needs.
void TstGoogleAuth::missingScopes()
{
    const QString calendarList = kApiPrefix + QStringLiteral("calendar.calendarlist.readonly");
    QStringList granted = FakeOAuth::allScopes();
    granted.removeAll(calendarList);
    const FakeOAuth::Tokens tokens = m_server->oauth().grant(kEmail, granted);
    // Only the access token is swapped for the one with fewer scopes. The hour left on the session
    // matters: a refresh would replace that token before it is examined.
    GoogleAuthSession s = seededSession(kEmail, 3600s);
    s.accessToken = tokens.accessToken;

    QCOMPARE(waitTask(service().missingScopes(s)), QStringList{calendarList});
    const QList<FakeLogEntry> calls = m_server->requestsTo(QStringLiteral("oauth.tokeninfo"));
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.first().request.method, QByteArray("POST"));
    // The token travels in the body of the POST and not in the URL, where proxies and logs could
    // record it.
    QVERIFY(calls.first().request.url.query().isEmpty());
    QCOMPARE(calls.first().request.formValue("access_token"), tokens.accessToken);

    // Nothing granted but the sign-in scopes: all seven API scopes are missing.
    s.accessToken = m_server->oauth().grant(kEmail, {"openid", "email", "profile"}).accessToken;
    QCOMPARE(waitTask(m_service->missingScopes(s)).size(), 7);

    // Any failure gives an empty list.
    m_server->failNext(QStringLiteral("oauth.tokeninfo"), FakeFault::serverError());
    QVERIFY(waitTask(m_service->missingScopes(s)).isEmpty());
    m_server->failNext(QStringLiteral("oauth.tokeninfo"), FakeFault::dropConnection());
    QVERIFY(waitTask(m_service->missingScopes(s)).isEmpty());
    m_server->oauth().revokeGrants(kEmail);
    // An expiry of now forces a refresh, which the revoked grant refuses. Even that error is
    // swallowed, so an empty list means that nothing is known to be missing, not that everything
    // was granted.
    s.expiresAt = m_clock->now();
    QVERIFY(waitTask(m_service->missingScopes(s)).isEmpty());
}

// Runs the tests with a core application, without a GUI. The slots defined below still belong to
// the run, since the class above declares them.
QTEST_GUILESS_MAIN(TstGoogleAuth)
// ------------------------------------------------- refused tokens in API calls

void TstGoogleAuth::refusedTokenRenewsOnce_data()
{
    // Every row expects one token request: a 401 leads to one renewal, whatever comes of it.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("works");
    QTest::addColumn<int>("tokenRequests");
    QTest::addColumn<bool>("signedOut");  // when it fails: as a sign-out, or as a passing refusal
    // The token lapses on Google's side while its stored time says an hour.
    QTest::newRow("expired early") << "expire" << true << 1 << false;
    QTest::newRow("revoked") << "revoke" << false << 1 << true;
    // A run of 401s that outlasts the renewal: the grant still renews, so
    // nobody is signed out and the session works once the run is over.
    QTest::newRow("refused after renewal") << "refuse twice" << false << 1 << false;
}

void TstGoogleAuth::refusedTokenRenewsOnce()
{
    QFETCH(QString, fault);
    QFETCH(bool, works);
    QFETCH(int, tokenRequests);
    QFETCH(bool, signedOut);
    const GoogleAuthSession s = seededSession(kEmail, 3600s);
    waitTask(service().saveSession(s));
    // The Gmail service is given no endpoints, so the current ones are switched for the whole
    // process. The guard puts them back even when a failed check leaves the test early.
    GoogleEndpoints::setCurrent(m_endpoints);
    const auto restore = qScopeGuard([] { GoogleEndpoints::setCurrent(GoogleEndpoints::production()); });
    // The client keeps using the budget, so it is declared first and destroyed last.
    GmailQuotaBudget budget(*m_clock);
    GmailService gmail(*m_service, std::make_unique<GmailRateLimitedClient>(std::make_shared<NetworkHttpTransport>(),
                                                                            *m_clock, budget));
    const QString profile = QStringLiteral("gmail.users.getProfile");
    // Proves that the session works before the fault is set; the log is then cleared so that the
    // counts below start from the fault.
    QVERIFY(waitTask(gmail.historyIdOf(s)));
    m_server->clearLog();

    if (fault == u"expire")
        m_server->oauth().expireAccessTokens(kEmail);
    else if (fault == u"revoke")
        m_server->oauth().revokeGrants(kEmail);
    else
        m_server->failNext(profile, FakeFault::unauthorized(), 2);

    if (works) {
        // Two calls refused at once renew the session once.
        auto first = gmail.historyIdOf(s);
        // Started before the first call is waited for, so both go out with the old token and are
        // refused together.
        auto second = gmail.historyIdOf(s);
        QVERIFY(waitTask(std::move(first)));
        QVERIFY(waitTask(std::move(second)));
    } else {
        try {
            waitTask(gmail.historyIdOf(s));
            QFAIL("a refused session must fail");
        } catch (const GoogleOAuthException& e) {
            QCOMPARE(e.isExpired(), signedOut);
            QCOMPARE(e.message(), signedOut ? QStringLiteral("Google signed ada@example.com out. Sign in again.")
                                            : QStringLiteral("Google did not accept the sign-in of ada@example.com "
                                                             "just now. Try again in a moment."));
        }
    }
    QCOMPARE(m_server->requestCount(QStringLiteral("oauth.token")), tokenRequests);
    const QList<FakeLogEntry> asked = m_server->requestsTo(profile);
    if (fault == u"revoke") {
        // Returns here because no renewed session was stored, and the checks below rely on one.
        QCOMPARE(asked.size(), 1);  // the refresh was refused: nothing is sent again
        return;
    }
    // Each call is sent twice, once with the old token and once with the new: two calls make four
    // requests, one call makes two.
    const int calls = works ? 2 : 1;
    QCOMPARE(asked.size(), 2 * calls);
    const GoogleAuthSession stored = waitTask(m_service->loadSessions()).first();
    QVERIFY(stored.accessToken != s.accessToken);
    for (int i = 0; i < 2 * calls; ++i) {
        // The refusals of the old token come first in the log. With two calls, entries 0 and 1 are
        // 401 and entries 2 and 3 are 200; with one call that is refused twice, both entries are
        // 401 and the second already carries the new token.
        QCOMPARE(asked[i].status, i < calls ? 401 : (works ? 200 : 401));
        QCOMPARE(asked[i].request.bearerToken(), i < calls ? s.accessToken : stored.accessToken);
    }
    // Later calls use the renewed session without asking again, once a run
    // of refusals is over too: no new sign-in is needed.
    QVERIFY(waitTask(gmail.historyIdOf(stored)));
    // Still the one renewal from before: the stored session is used as it is.
    QCOMPARE(m_server->requestCount(QStringLiteral("oauth.token")), 1);
}

#include "tst_google_auth.moc"
