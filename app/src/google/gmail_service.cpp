/*
 * Provides the steps that calls to Google share: finding an account's session, building URLs,
 * sending, and judging answers. A request takes its access token from the session, then goes
 * through the renewal object, which sends it on the rate-limited client or its background lane.
 * Answers come back unjudged, so callers pass them to the success or JSON check, which turns
 * refusals into worded exceptions. Coroutines hold a weak reference to the service's life flag and
 * test it after waiting, before they touch a member again.
 */
#include "gmail_service.h"

#include "platform/google_endpoints.h"

#include <QJsonDocument>
#include <QJsonObject>

GmailService::GmailService(GoogleSessionProvider& auth, std::unique_ptr<GmailRateLimitedClient> client)
    : m_auth(auth), m_client(std::move(client)), m_renewal(auth)
{
    if (!m_client)
        m_client = std::make_unique<GmailRateLimitedClient>(std::make_shared<NetworkHttpTransport>());
}

GmailService::~GmailService() = default;

QCoro::Task<GoogleAuthSession> GmailService::sessionFor(QString accountId)
{
    // Taken before the wait: reading m_alive afterwards would itself touch a service that may be
    // gone.
    const std::weak_ptr<const bool> alive = m_alive;
    GoogleAuthSession valid = co_await m_renewal.sessionFor(std::move(accountId));
    ensureAlive(alive);
    co_return valid;
}

void GmailService::ensureAlive(const std::weak_ptr<const bool>& alive)
{
    if (alive.expired())
        throw GmailServiceException(QStringLiteral("The Gmail service was closed."));
}

HttpHeaders GmailService::headers(const QString& accessToken) { return googleApiHeaders(accessToken); }

void GmailService::ensureSuccess(const HttpResponse& response, const QString& action)
{
    if (response.status >= 200 && response.status <= 299)
        return;
    GoogleRefusal refusal = GoogleRefusal::read(response.status, response.body);
    if (!refusal.message.isEmpty()) {
        // Built before the refusal is moved into the exception, because it reads the refusal's
        // message. The action "update email" with the message "Not found" gives "Could not update
        // email: Not found"; with no message, status 404 gives "Could not update email (404)."
        const QString text = QStringLiteral("Could not ") + action + QStringLiteral(": ") + refusal.message;
        throw GmailServiceException(text, std::move(refusal));
    }
    throw GmailServiceException(QStringLiteral("Could not ") + action + QStringLiteral(" (")
                                    + QString::number(response.status) + QStringLiteral(")."),
                                std::move(refusal));
}

QJsonObject GmailService::ensureJsonAnswer(const HttpResponse& response, const QString& action)
{
    ensureSuccess(response, action);
    const QJsonDocument doc = QJsonDocument::fromJson(response.body);
    // A body that does not parse gives a null document, so this one test refuses broken JSON as
    // well as a bare array.
    if (!doc.isObject())
        throw GmailServiceException(QStringLiteral("Could not ") + action
                                    + QStringLiteral(": Gmail's answer could not be read."));
    return doc.object();
}

namespace {

QUrl usersMe(QUrl base)
{
    // A base path of "/gmail/v1" and one of "/gmail/v1/" both become "/gmail/v1/users/me/".
    base.setPath(base.path() + (base.path().endsWith(u'/') ? QString() : QStringLiteral("/"))
                 + QStringLiteral("users/me/"));
    return base;
}

}  // namespace

QUrl GmailService::gmailUrl(const QStringList& segments, const GoogleQuery& query)
{
    return googleApiUrl(usersMe(GoogleEndpoints::current().gmail), segments, query);
}

QUrl GmailService::gmailUploadUrl(const QStringList& segments)
{
    const GoogleQuery query{{QStringLiteral("uploadType"), {QStringLiteral("multipart")}}};
    return googleApiUrl(usersMe(GoogleEndpoints::current().gmailUpload), segments, query);
}

QUrl GmailService::peopleUrl(const QStringList& segments, const GoogleQuery& query)
{
    return googleApiUrl(GoogleEndpoints::current().people, segments, query);
}

QCoro::Task<HttpResponse> GmailService::sendRequest(QString accountId, QByteArray method, QUrl url,
                                                    std::optional<QByteArray> jsonBody, QuotaPriority priority)
{
    const std::weak_ptr<const bool> alive = m_alive;
    const GoogleAuthSession session = co_await sessionFor(accountId);
    ensureAlive(alive);
    HttpRequest request;
    request.method = method;
    request.url = std::move(url);
    request.headers = headers(session.accessToken);
    if (jsonBody) {
        request.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
        request.body = *jsonBody;
    }
    // Both lanes end in the same client and share its places on the wire; the choice only sets the
    // priority.
    HttpTransport& lane = priority == QuotaPriority::background ? m_client->backgroundLane() : *m_client;
    HttpResponse response = co_await m_renewal.send(lane, std::move(request));
    ensureAlive(alive);
    co_return response;
}
