#pragma once

#include "fake_google_server.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>

// Google OAuth 2.0 for installed applications: the browser's authorization
// page (answered by redirecting to the loopback redirect URI), the token
// endpoint (authorization_code with PKCE, refresh_token), OpenID Connect
// user information and token information.
//
// A code exchange returns a refresh token only when the authorization asked
// for access_type=offline, and, when the user already granted the client
// (an unrevoked refresh token), only when "prompt" included "consent".
//
// Routes: "oauth.authorize" GET /o/oauth2/v2/auth, "oauth.token" POST /token,
// "oauth.userinfo" GET|POST /v1/userinfo, "oauth.tokeninfo" GET|POST /tokeninfo.
class FakeOAuth
{
public:
    static const QString kClientId;
    static const QString kClientSecret;

    explicit FakeOAuth(FakeGoogleServer& server);

    // Registered clients; kClientId / kClientSecret is there from the start.
    void addClient(const QString& clientId, const QString& clientSecret);

    // What the stand-in user does on the authorization page, used for every
    // authorization request until changed.
    struct Consent
    {
        bool deny = false;                  // redirect with error=access_denied
        QString email;                      // who signs in; empty: the login_hint's account, else the first
        std::optional<QStringList> scopes;  // what is granted; none: everything requested
        bool issueRefreshToken = true;
    };
    Consent consent;

    int accessTokenLifetime = 3599;  // seconds ("expires_in")

    struct AccessGrant
    {
        QString email;
        QString clientId;
        QStringList scopes;
        QDateTime expiresAt;
    };
    struct Tokens
    {
        QString accessToken;
        QString refreshToken;
        QString idToken;
        int expiresIn = 0;
    };

    // Tokens for an account without going through the browser (tests that
    // start signed in).
    Tokens grant(const QString& email, const QStringList& scopes = allScopes(), const QString& clientId = kClientId);
    // The grant of a valid, unexpired access token, or null.
    const AccessGrant* accessGrant(const QString& accessToken) const;
    void expireAccessTokens(const QString& email);
    // Refresh and access tokens of the account stop working (invalid_grant / 401).
    void revokeGrants(const QString& email);
    int issuedAccessTokens() const { return m_issued; }

    // Every scope the program asks for.
    static QStringList allScopes();
    // Google's 401 for a missing, unknown or expired bearer token.
    static FakeResponse invalidCredentials();

private:
    struct Code
    {
        QString email;
        QString clientId;
        QString redirectUri;
        QString challenge;
        QString challengeMethod;
        QStringList scopes;
        bool issueRefreshToken = true;
        bool used = false;
    };
    struct RefreshGrant
    {
        QString email;
        QString clientId;
        QStringList scopes;
        bool revoked = false;
    };

    bool hasRefreshGrant(const QString& email, const QString& clientId) const;
    FakeResponse authorize(FakeRequest& request);
    FakeResponse token(FakeRequest& request);
    FakeResponse userInfo(FakeRequest& request);
    FakeResponse tokenInfo(FakeRequest& request);
    FakeResponse codeGrant(const FakeRequest& request, const QString& clientId);
    FakeResponse refreshGrant(const FakeRequest& request, const QString& clientId);
    FakeResponse tokenResponse(const QString& email, const QString& clientId, const QStringList& scopes,
                               const QString& refreshToken);
    QString issueAccessToken(const QString& email, const QString& clientId, const QStringList& scopes);
    QString idToken(const FakeAccount& account, const QString& clientId) const;

    FakeGoogleServer& m_server;
    std::map<QString, QString> m_clients;  // id -> secret
    std::map<QString, Code> m_codes;
    std::map<QString, AccessGrant> m_access;
    std::map<QString, RefreshGrant> m_refresh;
    int m_issued = 0;
};
