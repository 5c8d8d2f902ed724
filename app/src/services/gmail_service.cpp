/*
 * Turns a call for a signed-in account into an authorised HTTP request and its answer. sendRequest
 * looks up the session, puts its access token into the headers and hands the request to the
 * rate-limited client. The URL helpers start from the configured endpoint and share buildUrl,
 * which does the escaping of path and query. The status is left unchecked on the way back, so a
 * caller can treat one status specially before it passes the response to ensureSuccess, which
 * turns a refusal into an exception.
 */
#include "gmail_service.h"

#include "platform/google_endpoints.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

// application/x-www-form-urlencoded: unreserved characters stay, a blank
// becomes "+", every other UTF-8 byte is percent-encoded.
QByteArray formEncode(const QString& text)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    for (const char ch : text.toUtf8()) {
        // char may be signed, and a negative value would break the table lookups below. With the
        // cast, "é" (bytes C3 A9) gives "%C3%A9".
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
            || c == '_' || c == '~') {
            out.append(char(c));
        } else if (c == ' ') {
            out.append('+');
        } else {
            out.append('%');
            out.append(hex[c >> 4]);
            out.append(hex[c & 0xF]);
        }
    }
    return out;
}

QUrl buildUrl(QUrl base, const QStringList& segments, const GoogleQuery& query)
{
    QByteArray path = base.path(QUrl::FullyEncoded).toUtf8();
    if (!path.endsWith('/'))
        path.append('/');
    for (qsizetype i = 0; i < segments.size(); ++i) {
        if (i > 0)
            path.append('/');
        // A slash inside a segment is escaped too, so {"threads", "a/b"} becomes "threads/a%2Fb"
        // and stays two segments.
        path.append(QUrl::toPercentEncoding(segments.at(i)));
    }
    // StrictMode takes the percent escapes as they are; the default mode would escape each "%"
    // again as "%25".
    base.setPath(QString::fromUtf8(path), QUrl::StrictMode);
    QByteArray encoded;
    // A key with an empty list of values adds nothing, while an empty value still sends "key=".
    for (const auto& [key, values] : query) {
        for (const QString& value : values) {
            if (!encoded.isEmpty())
                encoded.append('&');
            encoded.append(formEncode(key));
            encoded.append('=');
            encoded.append(formEncode(value));
        }
    }
    // A null string removes the query together with its "?".
    if (encoded.isEmpty())
        base.setQuery(QString());
    else
        base.setQuery(QString::fromLatin1(encoded), QUrl::StrictMode);
    return base;
}

// Google's own explanation of a refusal: {"error": {"message": "..."}}.
QString serverMessage(const QByteArray& body)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject())
        return {};
    const QJsonValue error = doc.object().value(QStringLiteral("error"));
    if (!error.isObject())
        return {};
    const QJsonValue message = error.toObject().value(QStringLiteral("message"));
    return message.isString() ? message.toString() : QString();
}

}  // namespace

// The provider is held by reference and must outlive the service; the client is owned.
GmailService::GmailService(GoogleSessionProvider& auth, std::unique_ptr<GmailRateLimitedClient> client)
    : m_auth(auth), m_client(std::move(client))
{
    if (!m_client)
        m_client = std::make_unique<GmailRateLimitedClient>(std::make_shared<NetworkHttpTransport>());
}

GmailService::~GmailService() = default;

QCoro::Task<GoogleAuthSession> GmailService::sessionFor(QString accountId)
{
    const QList<GoogleAuthSession> sessions = co_await m_auth.loadSessions();
    for (const GoogleAuthSession& session : sessions) {
        if (session.email == accountId) {
            // validSession may hand back a session with another token, so its result is returned,
            // not the stored entry.
            GoogleAuthSession valid = co_await m_auth.validSession(session);
            co_return valid;
        }
    }
    throw GmailServiceException(QStringLiteral("No saved Google session for ") + accountId + u'.');
}

HttpHeaders GmailService::headers(const QString& accessToken)
{
    return {
        {QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + accessToken.toUtf8()},
        {QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")},
    };
}

void GmailService::ensureSuccess(const HttpResponse& response, const QString& action)
{
    if (response.status >= 200 && response.status <= 299)
        return;
    // With a server text the error reads "Could not load Gmail folders: <text>", without one
    // "Could not load Gmail folders (503)."; `action` must therefore fit after "Could not". The
    // exception carries the status either way.
    const QString message = serverMessage(response.body);
    if (!message.isEmpty())
        throw GmailServiceException(QStringLiteral("Could not ") + action + QStringLiteral(": ") + message,
                                    response.status);
    throw GmailServiceException(QStringLiteral("Could not ") + action + QStringLiteral(" (")
                                    + QString::number(response.status) + QStringLiteral(")."),
                                response.status);
}

QUrl GmailService::gmailUrl(const QStringList& segments, const GoogleQuery& query)
{
    QUrl base = GoogleEndpoints::current().gmail;
    // The slash is added just when the configured path lacks one, so both spellings of the
    // endpoint give the same URL.
    base.setPath(base.path() + (base.path().endsWith(u'/') ? QString() : QStringLiteral("/"))
                 + QStringLiteral("users/me/"));
    return buildUrl(base, segments, query);
}

QUrl GmailService::peopleUrl(const QStringList& segments, const GoogleQuery& query)
{
    return buildUrl(GoogleEndpoints::current().people, segments, query);
}

QCoro::Task<HttpResponse> GmailService::sendRequest(QString accountId, QByteArray method, QUrl url,
                                                    std::optional<QByteArray> jsonBody)
{
    const GoogleAuthSession session = co_await sessionFor(accountId);
    HttpRequest request;
    request.method = method;
    request.url = std::move(url);
    request.headers = headers(session.accessToken);
    // A body that is present but empty still gets the Content-Type header.
    if (jsonBody) {
        request.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
        request.body = *jsonBody;
    }
    co_return co_await m_client->send(std::move(request));
}
