#pragma once

#include "platform/app_exception.h"
#include "platform/timestamp.h"

#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class Clock;
class HttpTransport;
struct BuildSettings;
struct GoogleEndpoints;

// What both grants give.
struct LoopbackTokens
{
    QString accessToken;  // never empty
    std::optional<QString> refreshToken;
    Timestamp expiresAt;  // local time of the answer plus "expires_in"
    std::optional<QString> idToken;
};

// A failure of the browser flow or of the token endpoint. `isExpired()` is
// true only for "invalid_grant". It does not leave GoogleOAuthService.
class LoopbackOAuthException : public AppException
{
public:
    explicit LoopbackOAuthException(QString message, bool expired = false)
        : AppException(std::move(message)), m_expired(expired) {}
    bool isExpired() const { return m_expired; }

private:
    bool m_expired;
};

// The user denied sign-in, it timed out, or the listener closed first.
class LoopbackOAuthCancelled : public AppException
{
public:
    LoopbackOAuthCancelled() : AppException(QStringLiteral("Google sign-in was cancelled.")) {}
};

// Google's OAuth 2.0 flow for installed applications: the authorization-code
// grant with PKCE (S256) through the system browser, the redirect caught by
// a one-shot listener on 127.0.0.1, then the code exchange; and the
// refresh-token grant. No state survives between calls.
class LoopbackOAuthFlow
{
public:
    // Asks the system to open the URL in a browser; yields whether it could.
    using BrowserOpener = std::function<QCoro::Task<bool>(QUrl)>;

    static constexpr std::chrono::seconds kRedirectTimeout{300};
    // Token requests never wait longer than this.
    static constexpr std::chrono::seconds kRequestTimeout{30};

    // Reads the client id and secret from `build` and the endpoints from
    // `endpoints` once, here.
    LoopbackOAuthFlow(BrowserOpener opener, HttpTransport& http, Clock& clock, const GoogleEndpoints& endpoints,
                      const BuildSettings& build);

    // What signing in says when the build has no OAuth client; none when it has one.
    static std::optional<QString> notConfiguredProblem(const BuildSettings& build);

    // The scopes asked for, in order; the https ones are the API scopes.
    static QStringList requestedScopes();

    // `extraParameters` follow the standard query keys of the authorization
    // request (one with the name of a standard key replaces it). Fails with
    // LoopbackOAuthException, LoopbackOAuthCancelled, or the transport's
    // failure unchanged.
    QCoro::Task<LoopbackTokens> authorize(QList<QPair<QString, QString>> extraParameters);
    // Same failures, never a cancellation.
    QCoro::Task<LoopbackTokens> refresh(QString refreshToken);

private:
    static QString randomToken(int bytes);
    void requireConfigured() const;
    QCoro::Task<LoopbackTokens> exchange(QString code, QString redirectUri, QString verifier);
    QCoro::Task<LoopbackTokens> tokenRequest(QList<QPair<QString, QString>> form);

    BrowserOpener m_opener;
    HttpTransport& m_http;
    Clock& m_clock;
    QString m_clientId;
    QString m_clientSecret;
    QUrl m_authorizationEndpoint;
    QUrl m_tokenEndpoint;
    // Gone with the flow: a sign-in or token answer that comes later touches nothing of it.
    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
};
