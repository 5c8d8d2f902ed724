#pragma once

#include "platform/app_exception.h"
#include "platform/build_settings.h"
#include "platform/http_transport.h"
#include "google/google_auth_session.h"
#include "google/ios_push_registration.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

class GoogleOAuthService;

// A failed request to the push relay. It never leaves the push watcher.
class CloudPushException : public AppException
{
public:
    using AppException::AppException;
};

// The client of the maker's push relay: the Gmail Pub/Sub topic to watch
// with, and the devices that the relay wakes for an account. Uses a plain
// HTTP client, not Gmail's quota-limited one.
class CloudPushClient
{
public:
    static constexpr std::chrono::seconds kRequestTimeout{30};

    // `baseUrl` is the maker's API base (see makerApiBaseUrl); `auth` gives
    // the identity tokens that tell the relay whose device it is.
    CloudPushClient(QUrl baseUrl, GoogleOAuthService& auth, std::shared_ptr<HttpTransport> http = nullptr);
    CloudPushClient(const CloudPushClient&) = delete;
    CloudPushClient& operator=(const CloudPushClient&) = delete;

    // The client, or none when the build's maker API base URL switches push
    // off. Without a transport the network one is used.
    static std::unique_ptr<CloudPushClient> fromEnvironment(GoogleOAuthService& auth,
                                                            const BuildSettings& settings = BuildSettings::current(),
                                                            std::shared_ptr<HttpTransport> http = nullptr);

    const QUrl& baseUrl() const { return m_baseUrl; }

    // The Pub/Sub topic name, read once and then kept.
    QCoro::Task<QString> topicName();
    // Sends nothing when the registration does not count.
    QCoro::Task<> registerDevice(GoogleAuthSession session, IosPushRegistration registration, QString historyId);
    QCoro::Task<> unregister(GoogleAuthSession session, QString deviceToken);

private:
    QCoro::Task<HttpResponse> send(QByteArray method, QString path, QByteArray body);
    static void ensureSuccess(const HttpResponse& response, const QString& action);

    QUrl m_baseUrl;
    GoogleOAuthService& m_auth;
    std::shared_ptr<HttpTransport> m_http;
    std::optional<QString> m_topicName;
};
