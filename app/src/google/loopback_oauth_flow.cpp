/*
 * Signs a user in through the system browser and turns grants into tokens. authorize() binds a
 * local listener, sends the browser to the authorization endpoint with a redirect back to that
 * listener, waits for the first outcome and passes the code to exchange(). exchange() and
 * refresh() only build a form; tokenRequest() sends it and reads the answer for both. The listener
 * and the flow share one promise: a redirect, a timeout, an accept error or the listener's end
 * settles it, and whichever comes first counts.
 */
#include "loopback_oauth_flow.h"

#include "platform/build_settings.h"
#include "platform/clock.h"
#include "platform/google_endpoints.h"
#include "platform/http_transport.h"
#include "platform/number_conversions.h"

#include <QCoroFuture>
#include <QCryptographicHash>
#include <QFuture>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QPromise>
#include <QRandomGenerator>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cmath>
#include <map>

namespace {

const QString kSignedIn = QStringLiteral("You are signed in. You can close this tab and return to Mirl Mail.");
const QString kNotFinished = QStringLiteral("Sign-in did not finish. You can close this tab and try again.");
const QString kUnexpected = QStringLiteral("Google sign-in returned an unexpected response. Try again.");

// A browser's request head is far smaller; anything larger is not one.
constexpr qsizetype kMaxRequestHead = 16 * 1024;
// Connections kept open at once; the oldest is dropped beyond this.
constexpr int kMaxConnections = 32;
// How long an answer already written may take to reach the browser after the
// listener has closed.
constexpr std::chrono::seconds kAnswerGrace{5};

// The URL-safe alphabet without padding, as PKCE wants it: a 32-byte SHA-256 hash becomes 43
// characters.
QByteArray base64Url(const QByteArray& bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Every byte outside the unreserved set is percent-encoded, so the text is
// safe both in a query and in a form body.
QByteArray encodePairs(const QList<QPair<QString, QString>>& pairs)
{
    QByteArray out;
    for (const auto& [key, value] : pairs) {
        // The separator goes before every pair but the first. The pair "scope" and "openid email"
        // gives scope=openid%20email.
        if (!out.isEmpty())
            out += '&';
        out += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
    }
    return out;
}

QString decodeComponent(QByteArray part)
{
    // Plus signs must become spaces before percent-decoding, or an encoded plus would be lost as
    // well: "a+b%2Bc" gives "a b+c".
    part.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(part));
}

// How the wait for the browser ended. Code fills only `code`, Failed fills only `message`, and
// Cancelled carries neither.
struct RedirectOutcome
{
    enum class Kind { Code, Cancelled, Failed };
    Kind kind = Kind::Cancelled;
    QString code;
    QString message;
};

// The one-shot HTTP listener on 127.0.0.1 that catches the browser's
// redirect. It answers every request it can read and hands the first
// redirect's outcome to the waiting flow; everything else (other paths,
// other methods, icons, garbage) gets a plain error answer and changes
// nothing. Requests are never echoed back.
class LoopbackListener
{
public:
    // Port 0 lets the system pick a free port, which port() then reports. When listening fails,
    // the constructor throws, so the destructor does not run and the server has to be deleted
    // here.
    explicit LoopbackListener(QString expectedState) : m_server(new QTcpServer), m_expectedState(std::move(expectedState))
    {
        m_promise.start();
        if (!m_server->listen(QHostAddress::LocalHost, 0)) {
            const QString reason = m_server->errorString();
            delete m_server;
            m_server = nullptr;
            throw AppException(QStringLiteral("Could not start the sign-in listener: ") + reason);
        }
        QObject::connect(m_server, &QTcpServer::newConnection, m_server, [this] { accept(); });
        // Without this, a listener that can no longer accept would leave the flow waiting until
        // its timeout.
        QObject::connect(m_server, &QTcpServer::acceptError, m_server, [this] {
            finish(RedirectOutcome{RedirectOutcome::Kind::Cancelled, {}, {}});
        });
    }

    ~LoopbackListener()
    {
        // Handlers are cut off and sockets released first; then a waiter that has no outcome yet
        // gets a cancellation. If an outcome was already given, finish() does nothing.
        close();
        finish(RedirectOutcome{RedirectOutcome::Kind::Cancelled, {}, {}});
    }

    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    quint16 port() const { return m_server ? m_server->serverPort() : 0; }
    QFuture<RedirectOutcome> outcome() { return m_promise.future(); }

    // The first outcome wins.
    void finish(const RedirectOutcome& outcome)
    {
        if (m_finished)
            return;
        // Set before the promise is resolved, so a call to finish() made while a waiter reacts
        // returns at once instead of adding a second result.
        m_finished = true;
        m_promise.addResult(outcome);
        m_promise.finish();
    }

    // Stops listening at once (the port is free afterwards) and forces every
    // connection shut, except those whose answer is still on its way out:
    // they close by themselves once it is written (or after a short grace).
    // Never called from inside one of its own signals.
    void close()
    {
        if (!m_server)
            return;
        // abort() below emits disconnected, and our handler for it would change the maps and
        // schedule a deletion while this loop works on the same sockets.
        m_context.reset();  // no handler of ours runs after this
        m_server->close();
        for (const QPointer<QTcpSocket>& socket : std::as_const(m_sockets)) {
            if (!socket)
                continue;
            if (m_answered.contains(socket.data()) && socket->state() != QAbstractSocket::UnconnectedState) {
                // Sockets from the server are its children, so deleting the server below would
                // destroy this one before its answer is out. From here on the socket owns its own
                // end: it is deleted on disconnect or after the grace time.
                socket->setParent(nullptr);
                QTcpSocket* raw = socket.data();
                QObject::connect(raw, &QTcpSocket::disconnected, raw, &QObject::deleteLater);
                // The socket is the timer's context, so the callback does not run if the socket
                // has been deleted by then.
                QTimer::singleShot(kAnswerGrace, raw, [raw] {
                    raw->abort();
                    raw->deleteLater();
                });
            } else {
                socket->abort();
                delete socket.data();
            }
        }
        m_sockets.clear();
        m_heads.clear();
        m_answered.clear();
        delete m_server;
        m_server = nullptr;
    }

private:
    void accept()
    {
        // Takes every connection that is waiting, as several may have queued up by the time the
        // signal is handled.
        while (m_server && m_server->hasPendingConnections()) {
            QTcpSocket* socket = m_server->nextPendingConnection();
            // Sockets that have deleted themselves leave null pointers behind. They are removed
            // first so that only living connections count towards the limit, and so that the
            // oldest one taken below is not null.
            m_sockets.removeIf([](const QPointer<QTcpSocket>& s) { return s.isNull(); });
            // With 32 connections open, the 33rd pushes out the first in the list, so idle
            // connections cannot keep the redirect from getting in.
            if (m_sockets.size() >= kMaxConnections) {
                QPointer<QTcpSocket> oldest = m_sockets.takeFirst();
                m_heads.erase(oldest.data());
                m_answered.remove(oldest.data());
                oldest->abort();
                oldest->deleteLater();
            }
            m_sockets.append(socket);
            // Having an entry here, even an empty one, means the request head is still awaited;
            // read() discards whatever comes on a socket without one.
            m_heads[socket] = QByteArray();
            QObject::connect(socket, &QTcpSocket::readyRead, m_context.get(), [this, socket] { read(socket); });
            QObject::connect(socket, &QTcpSocket::disconnected, m_context.get(), [this, socket] {
                m_heads.erase(socket);
                m_answered.remove(socket);
                socket->deleteLater();
            });
            // Bytes that arrived before readyRead was connected might not be signalled again, so
            // they are read now.
            if (socket->bytesAvailable() > 0)
                read(socket);
        }
    }

    // Collects the request head piece by piece until the blank line that ends it, then passes it
    // to handle() once. A body or a further request on the same connection is thrown away.
    void read(QTcpSocket* socket)
    {
        auto it = m_heads.find(socket);
        if (it == m_heads.end()) {
            socket->readAll();  // already answered: the rest is ignored
            return;
        }
        QByteArray& head = it->second;
        // The 4 extra bytes leave room for the terminator, so a head of exactly 16384 bytes still
        // passes. A read that fills the limit of 16388 bytes has either found the terminator or is
        // answered with 431, so a partial head cannot grow further.
        head += socket->read(kMaxRequestHead + 4 - head.size());
        const qsizetype end = head.indexOf("\r\n\r\n");
        if (end < 0) {
            if (head.size() > kMaxRequestHead) {
                m_heads.erase(it);
                answer(socket, 431, "Request Header Fields Too Large", QByteArray());
            }
            return;  // a request still arriving
        }
        const QByteArray request = head.left(end);
        // Erased before handling, which marks the request as taken: later data on this socket goes
        // to the discarding branch above.
        m_heads.erase(it);
        handle(socket, request);
    }

    void handle(QTcpSocket* socket, const QByteArray& head)
    {
        const qsizetype lineEnd = head.indexOf("\r\n");
        // The request line must be method, target and version, as in "GET /?state=x&code=y
        // HTTP/1.1". An absolute target, or an extra space that makes a fourth part, gets a 400.
        const QList<QByteArray> parts = (lineEnd < 0 ? head : head.left(lineEnd)).split(' ');
        if (parts.size() != 3 || !parts[2].startsWith("HTTP/1.") || !parts[1].startsWith('/')) {
            answer(socket, 400, "Bad Request", QByteArray());
            return;
        }
        QByteArray target = parts[1];
        // The fragment is cut before the query is looked for, so a question mark behind "#" is not
        // taken as the start of a query.
        const qsizetype hash = target.indexOf('#');
        if (hash >= 0)
            target.truncate(hash);
        const qsizetype question = target.indexOf('?');
        const QByteArray path = question < 0 ? target : target.left(question);
        const QByteArray query = question < 0 ? QByteArray() : target.mid(question + 1);

        // The redirect URI has no path: only a GET of "/" can be the redirect.
        if (m_finished || parts[0] != "GET" || path != "/") {
            // A second redirect, such as a reloaded tab, also ends here once an outcome is
            // settled. The listener goes on waiting if there is none yet.
            answer(socket, 404, "Not Found", QByteArray());
            return;
        }
        std::map<QString, QString> params;
        for (const QByteArray& piece : query.split('&')) {
            if (piece.isEmpty())
                continue;
            const qsizetype eq = piece.indexOf('=');
            const QString key = decodeComponent(eq < 0 ? piece : piece.left(eq));
            // A key without "=" counts as present with an empty value, which differs from a
            // missing key in the checks below.
            const QString value = eq < 0 ? QString() : decodeComponent(piece.mid(eq + 1));
            params.emplace(key, value);  // the first occurrence counts
        }
        const auto param = [&](const QString& key) -> std::optional<QString> {
            auto p = params.find(key);
            return p == params.end() ? std::nullopt : std::optional<QString>(p->second);
        };
        const std::optional<QString> state = param(QStringLiteral("state"));
        const std::optional<QString> error = param(QStringLiteral("error"));
        const std::optional<QString> code = param(QStringLiteral("code"));
        // A bare visit to "/" is not a redirect, so it must not use up the single outcome.
        if (!state && !error) {
            answer(socket, 404, "Not Found", QByteArray());
            return;
        }

        // The state ties the redirect to this sign-in attempt. It is checked before the error is
        // believed: "access_denied" without the right state ends as Failed with the general
        // message, not as Cancelled.
        const bool stateMatches = state && *state == m_expectedState;
        const bool success = stateMatches && !error && code && !code->isEmpty();
        // Answered before the outcome is handed on. The flow may close the listener as soon as it
        // has the outcome, and close() spares only sockets already marked as answered.
        answer(socket, 200, "OK", page(success ? kSignedIn : kNotFinished));

        if (!stateMatches)
            finish(RedirectOutcome{RedirectOutcome::Kind::Failed, {}, kUnexpected});
        else if (error && *error == QLatin1String("access_denied"))
            finish(RedirectOutcome{RedirectOutcome::Kind::Cancelled, {}, {}});
        else if (!success)
            finish(RedirectOutcome{RedirectOutcome::Kind::Failed, {},
                                   QStringLiteral("Google sign-in failed (") + error.value_or(QString())
                                       + QStringLiteral(").")});
        else
            finish(RedirectOutcome{RedirectOutcome::Kind::Code, *code, {}});
    }

    static QByteArray page(const QString& message)
    {
        return QByteArrayLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Mirl Mail</title></head>"
                                 "<body style=\"font:16px system-ui;padding:48px;color:#222\">")
               + message.toHtmlEscaped().toUtf8() + QByteArrayLiteral("</body></html>");
    }

    // Marks the socket, then queues the response and a graceful disconnect. Content-Length is the
    // byte count of the encoded body, and an empty body gets no Content-Type.
    void answer(QTcpSocket* socket, int status, const QByteArray& reason, const QByteArray& body)
    {
        m_answered.insert(socket);
        QByteArray response = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
        if (!body.isEmpty())
            response += "Content-Type: text/html; charset=utf-8\r\n";
        response += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        response += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
        response += body;
        socket->write(response);
        socket->disconnectFromHost();  // after the answer is written
    }

    QTcpServer* m_server;
    QString m_expectedState;
    QList<QPointer<QTcpSocket>> m_sockets;
    std::map<QTcpSocket*, QByteArray> m_heads;  // connections whose request head is still arriving
    QSet<QTcpSocket*> m_answered;                // connections whose answer is written
    std::unique_ptr<QObject> m_context = std::make_unique<QObject>();  // receiver of our socket handlers
    QPromise<RedirectOutcome> m_promise;
    bool m_finished = false;
};

}  // namespace

// Id and secret are trimmed here so that a value of blanks alone counts as missing in
// requireConfigured(), just as it does in notConfiguredProblem().
LoopbackOAuthFlow::LoopbackOAuthFlow(BrowserOpener opener, HttpTransport& http, Clock& clock,
                                     const GoogleEndpoints& endpoints, const BuildSettings& build)
    : m_opener(std::move(opener)),
      m_http(http),
      m_clock(clock),
      m_clientId(build.oauthClientId.trimmed()),
      m_clientSecret(build.oauthClientSecret.trimmed()),
      m_authorizationEndpoint(endpoints.oauthAuthorize),
      m_tokenEndpoint(endpoints.oauthToken)
{
}

// authorize() joins these with spaces into one parameter. The short names in the loop get the
// common API prefix; the three before it are sent as they are.
QStringList LoopbackOAuthFlow::requestedScopes()
{
    QStringList scopes{QStringLiteral("openid"), QStringLiteral("email"), QStringLiteral("profile")};
    for (const char* name : {"gmail.modify", "gmail.settings.basic", "contacts.readonly", "contacts.other.readonly",
                             "calendar.events", "calendar.calendarlist.readonly", "drive.appdata"})
        scopes << QStringLiteral("https://www.googleapis.com/auth/") + QString::fromLatin1(name);
    return scopes;
}

// Uses the system's secure generator, since the results serve as secrets. Length grows by a third:
// 64 bytes give an 86-character verifier, within PKCE's 43 to 128, and 24 bytes give a
// 32-character state.
QString LoopbackOAuthFlow::randomToken(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator* random = QRandomGenerator::system();
    for (char& c : raw)
        c = char(random->bounded(256));
    return QString::fromLatin1(base64Url(raw));
}

std::optional<QString> LoopbackOAuthFlow::notConfiguredProblem(const BuildSettings& build)
{
    if (!build.oauthClientId.trimmed().isEmpty() && !build.oauthClientSecret.trimmed().isEmpty())
        return std::nullopt;
    return QStringLiteral("Google sign-in is not configured for this build. Copy "
                          "\"config/google_desktop_oauth.example.json\" to \"config/google_desktop_oauth.json\", "
                          "fill in your OAuth client's id and secret, and build again.");
}

// The first step of both grants, so a build without id or secret fails before a port is opened or
// a request is sent.
void LoopbackOAuthFlow::requireConfigured() const
{
    if (m_clientId.isEmpty() || m_clientSecret.isEmpty())
        throw LoopbackOAuthException(*notConfiguredProblem(BuildSettings{}));
}

// Runs one whole sign-in. Everything it needs across the waits lives in the coroutine itself;
// members are touched after a wait only once `alive` has shown that the flow still exists.
QCoro::Task<LoopbackTokens> LoopbackOAuthFlow::authorize(QList<QPair<QString, QString>> extraParameters)
{
    requireConfigured();
    // Only the hash of the verifier goes through the browser. The verifier itself is sent with the
    // code in exchange(), so a code caught on the way is useless without it.
    const QString verifier = randomToken(64);
    const QString challenge = QString::fromLatin1(
        base64Url(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)));
    const QString state = randomToken(24);

    // Bound before the browser is asked, so that the redirect finds it.
    auto listener = std::make_unique<LoopbackListener>(state);
    // The port is known only after binding. The same text is used again in exchange(), because the
    // token endpoint compares it with the one in the authorization request.
    const QString redirectUri = QStringLiteral("http://127.0.0.1:") + QString::number(listener->port());

    QList<QPair<QString, QString>> query{
        {QStringLiteral("client_id"), m_clientId},
        {QStringLiteral("redirect_uri"), redirectUri},
        {QStringLiteral("response_type"), QStringLiteral("code")},
        {QStringLiteral("scope"), requestedScopes().join(u' ')},
        {QStringLiteral("code_challenge"), challenge},
        {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
        {QStringLiteral("state"), state},
    };
    // A known key is replaced in place and keeps its position, a new one goes to the end. If an
    // extra key comes twice, the last value wins.
    for (const auto& [key, value] : extraParameters) {
        auto it = std::find_if(query.begin(), query.end(), [&](const auto& p) { return p.first == key; });
        if (it != query.end())
            it->second = value;
        else
            query.append({key, value});
    }
    QUrl url = m_authorizationEndpoint;
    // The pairs are already percent-encoded, so strict parsing is used rather than the tolerant
    // mode that repairs input.
    url.setQuery(QString::fromLatin1(encodePairs(query)), QUrl::StrictMode);

    // Taken before the browser is opened. A redirect that arrives while the opener is still being
    // awaited is kept in the future, and the later wait then ends at once.
    QFuture<RedirectOutcome> redirect = listener->outcome();
    const std::weak_ptr<const bool> alive = m_alive;
    const bool opened = co_await m_opener(url);
    if (alive.expired())
        throw LoopbackOAuthCancelled();
    if (!opened)
        throw LoopbackOAuthException(QStringLiteral("Could not open the browser for Google sign-in."));

    LoopbackListener* rawListener = listener.get();
    // The raw pointer stays valid because the listener outlives the timer: the timer is reset
    // after the wait, and on an exception it is destroyed first, being declared later. A timeout
    // counts as a cancellation, not a failure.
    std::unique_ptr<ClockTimer> timeout = m_clock.startTimer(
        kRedirectTimeout, [rawListener] { rawListener->finish(RedirectOutcome{RedirectOutcome::Kind::Cancelled, {}, {}}); });
    const RedirectOutcome outcome = co_await redirect;
    timeout.reset();
    if (alive.expired())
        throw LoopbackOAuthCancelled();

    // Turns the listener's outcome into the failures authorize() promises; only a code goes on to
    // the exchange.
    switch (outcome.kind) {
    case RedirectOutcome::Kind::Cancelled:
        throw LoopbackOAuthCancelled();
    case RedirectOutcome::Kind::Failed:
        throw LoopbackOAuthException(outcome.message);
    case RedirectOutcome::Kind::Code:
        break;
    }
    // The listener stays open until the exchange is over; it closes when it
    // goes out of scope, on every path.
    co_return co_await exchange(outcome.code, redirectUri, verifier);
}

// Trades a stored refresh token for a new access token without browser or listener, which is why
// it cannot end in a cancellation.
QCoro::Task<LoopbackTokens> LoopbackOAuthFlow::refresh(QString refreshToken)
{
    requireConfigured();
    QList<QPair<QString, QString>> form;
    form.append({QString::fromLatin1("grant_type"), QString::fromLatin1("refresh_token")});
    form.append({QString::fromLatin1("refresh_token"), refreshToken});
    form.append({QString::fromLatin1("client_id"), m_clientId});
    form.append({QString::fromLatin1("client_secret"), m_clientSecret});
    co_return co_await tokenRequest(std::move(form));
}

// Trades the one-time code for tokens. The verifier must be the one whose hash was sent as the
// challenge, or the token endpoint refuses the code.
QCoro::Task<LoopbackTokens> LoopbackOAuthFlow::exchange(QString code, QString redirectUri, QString verifier)
{
    QList<QPair<QString, QString>> form;
    form.append({QString::fromLatin1("grant_type"), QString::fromLatin1("authorization_code")});
    form.append({QString::fromLatin1("code"), code});
    form.append({QString::fromLatin1("code_verifier"), verifier});
    form.append({QString::fromLatin1("redirect_uri"), redirectUri});
    form.append({QString::fromLatin1("client_id"), m_clientId});
    form.append({QString::fromLatin1("client_secret"), m_clientSecret});
    co_return co_await tokenRequest(std::move(form));
}

// Both grants end here. The form is taken by value so that it belongs to the coroutine, and a
// failure of the transport passes through unchanged.
QCoro::Task<LoopbackTokens> LoopbackOAuthFlow::tokenRequest(QList<QPair<QString, QString>> form)
{
    HttpRequest request;
    request.method = "POST";
    request.url = m_tokenEndpoint;
    request.setHeader("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
    request.body = encodePairs(form);
    request.timeout = kRequestTimeout;
    // Taken now: the flow may be gone when the answer comes; the clock is not.
    Clock& clock = m_clock;
    const HttpResponse response = co_await m_http.send(std::move(request));

    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(response.body, &parseError);
    // Checked before the status, so an error page that is not JSON is reported by its number: an
    // HTML answer with 502 gives "Google token request failed (502)."
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        throw LoopbackOAuthException(QStringLiteral("Google token request failed (") + QString::number(response.status)
                                     + QStringLiteral(")."));
    }
    const QJsonObject json = doc.object();
    if (response.status != 200) {
        const QJsonValue error = json.value(QStringLiteral("error"));
        // The one error marked as expired, telling the caller that asking again with the same
        // grant is pointless and the user has to sign in.
        if (error.isString() && error.toString() == QLatin1String("invalid_grant"))
            throw LoopbackOAuthException(QStringLiteral("Google access expired. Sign in again."), true);
        const QString detail = error.isString() ? error.toString() : QString::number(response.status);
        throw LoopbackOAuthException(QStringLiteral("Google token request failed (") + detail + QStringLiteral(")."));
    }
    const QJsonValue access = json.value(QStringLiteral("access_token"));
    // Keeps the rule that LoopbackTokens never holds an empty access token, even when the status
    // was 200.
    if (!access.isString() || access.toString().isEmpty())
        throw LoopbackOAuthException(QStringLiteral("Google did not return an access token."));
    const QJsonValue expiresIn = json.value(QStringLiteral("expires_in"));
    // A lifetime beyond what a time can hold counts as none given.
    std::optional<qint64> given = expiresIn.isDouble() ? truncatedInteger(expiresIn.toDouble()) : std::nullopt;
    if (given && (*given > Timestamp::maxMillis / 1000 || *given < -Timestamp::maxMillis / 1000))
        given.reset();
    // A lifetime of 3599 is used as it is, while a missing one, the text "3599" or one out of
    // range gives 3000 seconds.
    const qint64 seconds = given.value_or(3000);
    // A missing or non-text value stays none, so callers can tell that no new refresh token was
    // given, as is usual in a refresh answer.
    const auto optionalText = [&](const QString& key) -> std::optional<QString> {
        const QJsonValue v = json.value(key);
        return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
    };

    LoopbackTokens tokens;
    tokens.accessToken = access.toString();
    tokens.refreshToken = optionalText(QStringLiteral("refresh_token"));
    tokens.idToken = optionalText(QStringLiteral("id_token"));
    tokens.expiresAt = clock.now().toLocal().addSecs(seconds);
    co_return tokens;
}
