/*
 * Asks a push relay which Pub/Sub topic to watch, and adds or removes a device there for a Google
 * account. Each relay call goes through send, which builds the request, and then ensureSuccess,
 * which turns a status outside 200..299 into a CloudPushException. The two device calls first get
 * an identity token from the OAuth service and carry it in their JSON body. The topic call needs
 * no token and keeps its answer in m_topicName, so later calls send nothing.
 */
#include "google/cloud_push_client.h"

#include "platform/json_writer.h"
#include "google/google_oauth_service.h"
#include "google/maker_api_base_url.h"

#include <QJsonDocument>
#include <QJsonObject>

CloudPushClient::CloudPushClient(QUrl baseUrl, GoogleOAuthService& auth, std::shared_ptr<HttpTransport> http)
    : m_baseUrl(std::move(baseUrl)), m_auth(auth), m_http(std::move(http))
{
    if (!m_http)
        m_http = std::make_shared<NetworkHttpTransport>();
}

std::unique_ptr<CloudPushClient> CloudPushClient::fromEnvironment(GoogleOAuthService& auth,
                                                                  const BuildSettings& settings,
                                                                  std::shared_ptr<HttpTransport> http)
{
    const std::optional<QUrl> base = makerApiBaseUrl(settings.apiBaseUrl);
    // A null client is an ordinary result here, so the caller has to test the pointer before using
    // it.
    if (!base)
        return nullptr;
    return std::make_unique<CloudPushClient>(*base, auth, std::move(http));
}

QCoro::Task<HttpResponse> CloudPushClient::send(QByteArray method, QString path, QByteArray body)
{
    HttpRequest request;
    request.method = method;
    // Relative resolution replaces whatever follows the last slash of the base path: a base path
    // of /api/ gives /api/v1/push/config, while /api gives /v1/push/config.
    request.url = m_baseUrl.resolved(QUrl(path));
    if (!body.isEmpty()) {
        request.setHeader("Content-Type", "application/json");
        request.body = body;
    }
    request.timeout = kRequestTimeout;
    co_return co_await m_http->send(std::move(request));
}

void CloudPushClient::ensureSuccess(const HttpResponse& response, const QString& action)
{
    if (response.status >= 200 && response.status <= 299)
        return;
    QString message = QStringLiteral("Could not ") + action + QStringLiteral(" (") + QString::number(response.status)
                      + u')';
    // A body that is not JSON parses to a null document, so the message simply ends after the
    // status. With status 503, {"message":"busy"} gives "Could not read the push setup (503):
    // busy", and an empty body gives "Could not read the push setup (503).".
    const QJsonDocument doc = QJsonDocument::fromJson(response.body);
    const QJsonValue said = doc.isObject() ? doc.object().value(QStringLiteral("message")) : QJsonValue();
    if (said.isString() && !said.toString().isEmpty())
        message += QStringLiteral(": ") + said.toString();
    else
        message += u'.';
    throw CloudPushException(message);
}

QCoro::Task<QString> CloudPushClient::topicName()
{
    // Copies: GCC 12 moves out of a member named in co_return, which left
    // the cached topic empty for every later run.
    if (m_topicName) {
        const QString cached = *m_topicName;
        co_return cached;
    }
    const HttpResponse response = co_await send("GET", QStringLiteral("v1/push/config"), QByteArray());
    ensureSuccess(response, QStringLiteral("read the push setup"));
    const QJsonDocument doc = QJsonDocument::fromJson(response.body);
    const QJsonValue topic = doc.isObject() ? doc.object().value(QStringLiteral("topicName")) : QJsonValue();
    // Throwing before m_topicName is set keeps a bad answer out of the cache, so the next call
    // asks the relay again.
    if (!topic.isString() || topic.toString().isEmpty())
        throw CloudPushException(QStringLiteral("The push Worker has no Gmail topic."));
    m_topicName = topic.toString();
    const QString read = *m_topicName;
    co_return read;
}

QCoro::Task<> CloudPushClient::registerDevice(GoogleAuthSession session, IosPushRegistration registration,
                                              QString historyId)
{
    // The token, environment and bundle id are dereferenced below without another test, so this
    // check has to stay ahead of them.
    if (!registration.counts())
        co_return;
    // Copied first because the session is moved away on the next line, and the error text still
    // needs the address.
    const QString email = session.email;
    const QString idToken = co_await m_auth.identityToken(std::move(session));
    JsonWriter w;
    w.beginObject()
        .field(u"idToken", idToken)
        .field(u"deviceToken", *registration.token)
        .field(u"environment", *registration.environment)
        .field(u"bundleId", *registration.bundleId)
        .field(u"historyId", historyId)
        .endObject();
    const HttpResponse response = co_await send("POST", QStringLiteral("v1/push/devices"), w.bytes());
    ensureSuccess(response, QStringLiteral("turn on alerts for ") + email);
}

QCoro::Task<> CloudPushClient::unregister(GoogleAuthSession session, QString deviceToken)
{
    const QString email = session.email;
    const QString idToken = co_await m_auth.identityToken(std::move(session));
    JsonWriter w;
    w.beginObject().field(u"idToken", idToken).field(u"deviceToken", deviceToken).endObject();
    const HttpResponse response = co_await send("DELETE", QStringLiteral("v1/push/devices"), w.bytes());
    ensureSuccess(response, QStringLiteral("turn off alerts for ") + email);
}
