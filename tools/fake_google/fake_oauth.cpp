/*
 * Answers OAuth and OpenID Connect requests from maps held in memory. A sign-in starts in
 * authorize, which stores a one-use code and redirects with it; token then checks the client and
 * hands over to codeGrant or refreshGrant, and both finish in tokenResponse, where an access token
 * is issued. grant fills the same maps directly, without a browser or a code. Access tokens are
 * looked up through accessGrant, which applies their expiry. Times are taken from the server's
 * clock, so moving that clock ages the tokens.
 */
#include "fake_oauth.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>

namespace {

// Completes the short scope names in allScopes; "openid", "email" and "profile" are used bare.
const QString kScopePrefix = QStringLiteral("https://www.googleapis.com/auth/");

// JWT parts and the S256 challenge both use the URL alphabet without "=" padding, so a 32-byte
// SHA-256 hash comes out as 43 characters. With padding, the challenge comparison in codeGrant
// would not match.
QByteArray base64Url(const QByteArray& bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Shows the error in the browser instead of redirecting. The two texts go into one arg call, which
// fills %2 and %3 in a single pass, so a "%3" inside the error text stays as it is.
FakeResponse errorPage(int status, const QString& error, const QString& detail)
{
    const QString html = QStringLiteral("<!doctype html><title>Error %1: %2</title><p>%3</p>")
                             .arg(status)
                             .arg(error.toHtmlEscaped(), detail.toHtmlEscaped());
    return FakeResponse::text(html.toUtf8(), "text/html; charset=UTF-8", status);
}

bool isLoopbackRedirect(const QUrl& url)
{
    if (!url.isValid() || url.scheme() != QLatin1String("http") || url.port() <= 0)
        return false;
    const QString host = url.host();
    return host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") || host == QLatin1String("::1");
}

// RFC 7636: 43 to 128 characters of [A-Za-z0-9-._~].
bool isWellFormedVerifier(const QString& verifier)
{
    static const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9\\-._~]{43,128}$"));
    return shape.match(verifier).hasMatch();
}

}  // namespace

// The constructor registers this pair and grant uses the id as its default client. Both are
// initialised with this source file, so a FakeOAuth must not be built as a global elsewhere, where
// it could run first.
const QString FakeOAuth::kClientId = QStringLiteral("fake-client-id.apps.googleusercontent.com");
const QString FakeOAuth::kClientSecret = QStringLiteral("fake-client-secret");

// The route handlers capture this, so the object has to stay alive and in place for as long as the
// server can call them.
FakeOAuth::FakeOAuth(FakeGoogleServer& server) : m_server(server)
{
    addClient(kClientId, kClientSecret);
    server.addRoute(QStringLiteral("oauth.authorize"), "GET", QStringLiteral("/o/oauth2/v2/auth"),
                    [this](FakeRequest& r) { return authorize(r); });
    server.addRoute(QStringLiteral("oauth.token"), "POST", QStringLiteral("/token"),
                    [this](FakeRequest& r) { return token(r); });
    // No single method is named for this route and the next, because both take GET and POST.
    server.addRoute(QStringLiteral("oauth.userinfo"), "", QStringLiteral("/v1/userinfo"),
                    [this](FakeRequest& r) { return userInfo(r); });
    server.addRoute(QStringLiteral("oauth.tokeninfo"), "", QStringLiteral("/tokeninfo"),
                    [this](FakeRequest& r) { return tokenInfo(r); });
}

// Adding a known id replaces its secret. Grants already made to that client stay, but its next
// call to the token endpoint needs the new secret.
void FakeOAuth::addClient(const QString& clientId, const QString& clientSecret) { m_clients[clientId] = clientSecret; }

// Two of the bare names change answers here: "openid" makes tokenResponse add an identity token,
// and "email" lets userInfo and tokenInfo show the address.
QStringList FakeOAuth::allScopes()
{
    QStringList scopes{QStringLiteral("openid"), QStringLiteral("email"), QStringLiteral("profile")};
    for (const char* name : {"gmail.modify", "gmail.settings.basic", "contacts.readonly", "contacts.other.readonly",
                             "calendar.events", "calendar.calendarlist.readonly", "drive.appdata"})
        scopes << kScopePrefix + QString::fromLatin1(name);
    return scopes;
}

FakeResponse FakeOAuth::invalidCredentials()
{
    FakeResponse r = FakeResponse::googleError(
        401,
        QStringLiteral("Request had invalid authentication credentials. Expected OAuth 2 access token, login "
                       "cookie or other valid authentication credential."),
        QStringLiteral("UNAUTHENTICATED"), QStringLiteral("authError"));
    // The challenge header names invalid_token, which tells a client that the token is the problem
    // and that refreshing it may help.
    r.withHeader("WWW-Authenticate", "Bearer realm=\"https://accounts.google.com/\", error=\"invalid_token\"");
    return r;
}

// Neither the account nor the client is checked here. An unknown email still gets access and
// refresh tokens, only without an identity token, and refreshing them later fails in refreshGrant.
// Unlike tokenResponse, this adds the identity token whether or not "openid" is among the scopes.
FakeOAuth::Tokens FakeOAuth::grant(const QString& email, const QStringList& scopes, const QString& clientId)
{
    Tokens t;
    t.refreshToken = QStringLiteral("1//fake-") + FakeGoogleServer::randomText(24);
    // This counts as an earlier grant for hasRefreshGrant, so a later authorization for the same
    // account and client needs "prompt=consent" to get another refresh token.
    m_refresh[t.refreshToken] = RefreshGrant{email, clientId, scopes, false};
    t.accessToken = issueAccessToken(email, clientId, scopes);
    if (const FakeAccount* account = m_server.account(email))
        t.idToken = idToken(*account, clientId);
    t.expiresIn = accessTokenLifetime;
    return t;
}

// A token is already expired at the very moment of expiresAt: with a lifetime of 3599 it works
// until just before second 3599. The pointer leads into m_access; adding tokens leaves it valid,
// but revokeGrants erases entries and ends it.
const FakeOAuth::AccessGrant* FakeOAuth::accessGrant(const QString& accessToken) const
{
    auto it = m_access.find(accessToken);
    if (accessToken.isEmpty() || it == m_access.end() || it->second.expiresAt <= m_server.now())
        return nullptr;
    return &it->second;
}

// The entries stay in the map with a past expiry, and refresh tokens are untouched, so a client
// can recover by refreshing. Use revokeGrants to end that too.
void FakeOAuth::expireAccessTokens(const QString& email)
{
    for (auto& [token, grant] : m_access) {
        if (grant.email == email)
            grant.expiresAt = m_server.now().addSecs(-1);
    }
}

// Scopes are not compared, so an earlier grant with fewer scopes counts as well.
bool FakeOAuth::hasRefreshGrant(const QString& email, const QString& clientId) const
{
    return std::any_of(m_refresh.begin(), m_refresh.end(), [&](const auto& item) {
        return item.second.email == email && item.second.clientId == clientId && !item.second.revoked;
    });
}

// Refresh grants are kept but marked, which makes refreshGrant refuse them and hasRefreshGrant
// ignore them; the next offline authorization can then give a new refresh token without a consent
// prompt. Access grants are erased, so pointers obtained from accessGrant for this account must
// not be used afterwards.
void FakeOAuth::revokeGrants(const QString& email)
{
    for (auto& [token, grant] : m_refresh) {
        if (grant.email == email)
            grant.revoked = true;
    }
    std::erase_if(m_access, [&](const auto& item) { return item.second.email == email; });
}

// Both grant and tokenResponse get their access tokens here, so m_issued counts them all,
// including those that expired or were revoked since. The lifetime is read at this moment:
// changing accessTokenLifetime affects later tokens only.
QString FakeOAuth::issueAccessToken(const QString& email, const QString& clientId, const QStringList& scopes)
{
    const QString token = QStringLiteral("ya29.fake-") + FakeGoogleServer::randomText(32);
    m_access[token] = AccessGrant{email, clientId, scopes, m_server.now().addSecs(accessTokenLifetime)};
    ++m_issued;
    return token;
}

// Builds header.payload.third part in the JWT layout. The third part is random text where a
// signature would stand, so the claims can be read but the signature cannot be verified. The
// expiry is a fixed 3600 seconds and does not follow accessTokenLifetime.
QString FakeOAuth::idToken(const FakeAccount& account, const QString& clientId) const
{
    const qint64 now = m_server.now().toSecsSinceEpoch();
    const QJsonObject header{{QStringLiteral("alg"), QStringLiteral("RS256")},
                             {QStringLiteral("kid"), QStringLiteral("fake")},
                             {QStringLiteral("typ"), QStringLiteral("JWT")}};
    QJsonObject payload{{QStringLiteral("iss"), QStringLiteral("https://accounts.google.com")},
                        {QStringLiteral("azp"), clientId},
                        {QStringLiteral("aud"), clientId},
                        {QStringLiteral("sub"), account.subject},
                        {QStringLiteral("email"), account.email},
                        {QStringLiteral("email_verified"), true},
                        {QStringLiteral("iat"), now},
                        {QStringLiteral("exp"), now + 3600}};
    if (!account.name.isEmpty())
        payload.insert(QStringLiteral("name"), account.name);
    return QString::fromLatin1(base64Url(QJsonDocument(header).toJson(QJsonDocument::Compact)) + '.'
                               + base64Url(QJsonDocument(payload).toJson(QJsonDocument::Compact)) + '.'
                               + FakeGoogleServer::randomText(32).toLatin1());
}

// Client and redirect URI are checked first, since until both hold there is no address to answer
// to. The other request errors are shown as pages too; a denial and a success are what redirect.
FakeResponse FakeOAuth::authorize(FakeRequest& request)
{
    const QString clientId = request.queryValue(QStringLiteral("client_id"));
    if (!m_clients.count(clientId))
        return errorPage(401, QStringLiteral("invalid_client"), QStringLiteral("The OAuth client was not found."));
    // Strict parsing makes a malformed URI invalid, so the loopback check refuses it instead of
    // seeing a repaired form.
    const QUrl redirectUri(request.queryValue(QStringLiteral("redirect_uri")), QUrl::StrictMode);
    if (!isLoopbackRedirect(redirectUri))
        return errorPage(400, QStringLiteral("redirect_uri_mismatch"),
                         QStringLiteral("The redirect URI is not a loopback address of this client."));
    if (request.queryValue(QStringLiteral("response_type")) != QLatin1String("code"))
        return errorPage(400, QStringLiteral("invalid_request"), QStringLiteral("Unsupported response_type."));
    // PKCE is optional: without a challenge the method is not looked at, and codeGrant later asks
    // for no verifier.
    const QString challenge = request.queryValue(QStringLiteral("code_challenge"));
    const QString method = request.queryValue(QStringLiteral("code_challenge_method"));
    if (!challenge.isEmpty() && method != QLatin1String("S256") && method != QLatin1String("plain"))
        return errorPage(400, QStringLiteral("invalid_request"), QStringLiteral("Unsupported code_challenge_method."));
    const QStringList requested =
        request.queryValue(QStringLiteral("scope")).split(u' ', Qt::SkipEmptyParts);
    if (requested.isEmpty())
        return errorPage(400, QStringLiteral("invalid_request"), QStringLiteral("Missing required parameter: scope"));

    QUrl target = redirectUri;
    // Starts from the redirect URI's own query, so a parameter such as "x=1" in it survives next
    // to the answer's parameters.
    QUrlQuery answer(redirectUri);
    // Presence is kept apart from the value, so an empty state is sent back as empty and a missing
    // one is not added.
    const bool hasState = request.hasQueryItem(QStringLiteral("state"));
    const QString state = request.queryValue(QStringLiteral("state"));

    if (consent.deny) {
        answer.addQueryItem(QStringLiteral("error"), QStringLiteral("access_denied"));
        // QUrlQuery takes values as already encoded text, so they are encoded first. A state of
        // "a+b" goes out as "a%2Bb"; a bare plus could be read back as a space.
        if (hasState)
            answer.addQueryItem(QStringLiteral("state"), QString::fromLatin1(QUrl::toPercentEncoding(state)));
        target.setQuery(answer);
        return FakeResponse::redirect(target);
    }

    // The configured email wins, then a login_hint that names an account, then the first account.
    // An unknown hint falls through to the first account, while an unknown consent.email ends in
    // the error page below.
    QString email = consent.email;
    if (email.isEmpty()) {
        const QString hint = request.queryValue(QStringLiteral("login_hint"));
        if (!hint.isEmpty() && m_server.account(hint))
            email = hint;
        else if (!m_server.accounts().empty())
            email = m_server.accounts().front()->email;
    }
    if (!m_server.account(email))
        return errorPage(400, QStringLiteral("access_denied"), QStringLiteral("No account to sign in."));

    Code code;
    code.email = email;
    code.clientId = clientId;
    // Keeps the text as it was sent, not the parsed URL, because codeGrant compares it character
    // by character: a trailing slash on one side only is a mismatch.
    code.redirectUri = request.queryValue(QStringLiteral("redirect_uri"));
    code.challenge = challenge;
    code.challengeMethod = method.isEmpty() && !challenge.isEmpty() ? QStringLiteral("plain") : method;
    // A configured list replaces the requested scopes and is not intersected with them.
    code.scopes = consent.scopes ? *consent.scopes : requested;
    // Google gives a refresh token only for offline access, and to a user who
    // already granted this client only when the consent page was shown again.
    const bool offline = request.queryValue(QStringLiteral("access_type")) == QLatin1String("offline");
    // The prompt is a list separated by spaces, so "select_account consent" counts too.
    const bool consentShown =
        request.queryValue(QStringLiteral("prompt")).split(u' ', Qt::SkipEmptyParts).contains(QStringLiteral("consent"));
    // Decided now and stored with the code, so grants made or revoked before the exchange do not
    // change it.
    code.issueRefreshToken = consent.issueRefreshToken && offline && (consentShown || !hasRefreshGrant(email, clientId));
    const QString codeText = QStringLiteral("4/fake-") + FakeGoogleServer::randomText(24);
    m_codes[codeText] = code;

    if (hasState)
        answer.addQueryItem(QStringLiteral("state"), QString::fromLatin1(QUrl::toPercentEncoding(state)));
    answer.addQueryItem(QStringLiteral("code"), QString::fromLatin1(QUrl::toPercentEncoding(codeText)));
    // Reports the granted scopes, not the requested ones, so the client can notice a narrower
    // grant.
    answer.addQueryItem(QStringLiteral("scope"),
                        QString::fromLatin1(QUrl::toPercentEncoding(code.scopes.join(u' '))));
    target.setQuery(answer);
    return FakeResponse::redirect(target);
}

// The client is authenticated from the form fields before the grant type is looked at, so both
// helpers can rely on a registered client id.
FakeResponse FakeOAuth::token(FakeRequest& request)
{
    const QString clientId = request.formValue(QStringLiteral("client_id"));
    auto client = m_clients.find(clientId);
    if (client == m_clients.end())
        return FakeResponse::oauthError(401, QStringLiteral("invalid_client"), QStringLiteral("The OAuth client was not found."));
    if (client->second != request.formValue(QStringLiteral("client_secret")))
        return FakeResponse::oauthError(401, QStringLiteral("invalid_client"), QStringLiteral("Unauthorized"));
    const QString grantType = request.formValue(QStringLiteral("grant_type"));
    if (grantType == QLatin1String("authorization_code"))
        return codeGrant(request, clientId);
    if (grantType == QLatin1String("refresh_token"))
        return refreshGrant(request, clientId);
    return FakeResponse::oauthError(400, QStringLiteral("unsupported_grant_type"),
                                    QStringLiteral("Invalid grant_type: ") + grantType);
}

// The checks come before the code is marked as used, so a failed attempt, such as one with a wrong
// verifier, leaves it usable. Used codes stay in the map, and a second exchange gets "Bad Request"
// instead of "Malformed auth code".
FakeResponse FakeOAuth::codeGrant(const FakeRequest& request, const QString& clientId)
{
    auto it = m_codes.find(request.formValue(QStringLiteral("code")));
    if (it == m_codes.end())
        return FakeResponse::oauthError(400, QStringLiteral("invalid_grant"), QStringLiteral("Malformed auth code."));
    // A reference, not a copy: setting used below has to reach the stored entry.
    Code& code = it->second;
    if (code.used || code.clientId != clientId)
        return FakeResponse::oauthError(400, QStringLiteral("invalid_grant"), QStringLiteral("Bad Request"));
    if (code.redirectUri != request.formValue(QStringLiteral("redirect_uri")))
        return FakeResponse::oauthError(400, QStringLiteral("redirect_uri_mismatch"), QStringLiteral("Bad Request"));
    if (!code.challenge.isEmpty()) {
        const QString verifier = request.formValue(QStringLiteral("code_verifier"));
        if (verifier.isEmpty())
            return FakeResponse::oauthError(400, QStringLiteral("invalid_grant"), QStringLiteral("Missing code verifier."));
        // For S256 the verifier is hashed and encoded the way the client made its challenge; for
        // plain it is compared directly. The shape test applies to both, so a verifier of 42
        // characters fails even when it equals the challenge.
        const QString expected =
            code.challengeMethod == QLatin1String("S256")
                ? QString::fromLatin1(base64Url(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)))
                : verifier;
        if (!isWellFormedVerifier(verifier) || expected != code.challenge)
            return FakeResponse::oauthError(400, QStringLiteral("invalid_grant"), QStringLiteral("Invalid code verifier."));
    }
    // The account may have gone since the authorization. tokenResponse also dereferences the
    // account for the identity token, so this check must come before it.
    if (!m_server.account(code.email))
        return FakeResponse::oauthError(400, QStringLiteral("invalid_grant"), QStringLiteral("Account has been deleted"));
    code.used = true;
    QString refreshToken;
    if (code.issueRefreshToken) {
        refreshToken = QStringLiteral("1//fake-") + FakeGoogleServer::randomText(24);
        m_refresh[refreshToken] = RefreshGrant{code.email, clientId, code.scopes, false};
    }
    return tokenResponse(code.email, clientId, code.scopes, refreshToken);
}

// The four reasons for refusal give the same answer. The refresh token can be used again and
// again, each time with the scopes first granted; access tokens issued earlier run on to their own
// expiry.
FakeResponse FakeOAuth::refreshGrant(const FakeRequest& request, const QString& clientId)
{
    auto it = m_refresh.find(request.formValue(QStringLiteral("refresh_token")));
    if (it == m_refresh.end() || it->second.revoked || it->second.clientId != clientId
        || !m_server.account(it->second.email))
        return FakeResponse::oauthError(400, QStringLiteral("invalid_grant"),
                                        QStringLiteral("Token has been expired or revoked."));
    // Google keeps the refresh token: the answer carries none.
    return tokenResponse(it->second.email, clientId, it->second.scopes, QString());
}

// The account must exist when the scopes include "openid", because it is dereferenced without a
// test; both callers check that first. An empty refreshToken leaves the field out of the answer.
FakeResponse FakeOAuth::tokenResponse(const QString& email, const QString& clientId, const QStringList& scopes,
                                      const QString& refreshToken)
{
    QJsonObject body{{QStringLiteral("access_token"), issueAccessToken(email, clientId, scopes)},
                     {QStringLiteral("expires_in"), accessTokenLifetime}};
    if (!refreshToken.isEmpty())
        body.insert(QStringLiteral("refresh_token"), refreshToken);
    body.insert(QStringLiteral("scope"), scopes.join(u' '));
    body.insert(QStringLiteral("token_type"), QStringLiteral("Bearer"));
    if (scopes.contains(QStringLiteral("openid")))
        body.insert(QStringLiteral("id_token"), idToken(*m_server.account(email), clientId));
    FakeResponse r = FakeResponse::json(body);
    r.withHeader("Cache-Control", "no-cache, no-store, max-age=0, must-revalidate");
    return r;
}

FakeResponse FakeOAuth::userInfo(FakeRequest& request)
{
    // No scopes are passed here; the "email" scope is tested further down and only decides whether
    // the address is shown.
    const FakeGoogleServer::Caller caller = m_server.authenticate(request);
    if (!caller) {
        FakeResponse r = FakeResponse::oauthError(401, QStringLiteral("invalid_request"), QStringLiteral("Invalid Credentials"));
        r.withHeader("WWW-Authenticate", "Bearer realm=\"https://accounts.google.com/\", error=\"invalid_token\"");
        return r;
    }
    const FakeAccount& a = *caller.account;
    QJsonObject body{{QStringLiteral("sub"), a.subject}};
    if (!a.name.isEmpty()) {
        body.insert(QStringLiteral("name"), a.name);
        // The first word becomes the given name and the rest the family name: "One Two Three"
        // gives "One" and "Two Three". A single word gives no family name.
        const QStringList parts = a.name.split(u' ', Qt::SkipEmptyParts);
        body.insert(QStringLiteral("given_name"), parts.value(0));
        if (parts.size() > 1)
            body.insert(QStringLiteral("family_name"), parts.mid(1).join(u' '));
    }
    if (!a.picture.isEmpty())
        body.insert(QStringLiteral("picture"), a.picture);
    if (caller.scopes.contains(QStringLiteral("email"))) {
        body.insert(QStringLiteral("email"), a.email);
        body.insert(QStringLiteral("email_verified"), true);
    }
    return FakeResponse::json(body);
}

FakeResponse FakeOAuth::tokenInfo(FakeRequest& request)
{
    // The form field wins by being present, even when empty; accessGrant then refuses the empty
    // token and the query is not tried.
    const QString token = request.hasFormField(QStringLiteral("access_token"))
                              ? request.formValue(QStringLiteral("access_token"))
                              : request.queryValue(QStringLiteral("access_token"));
    const AccessGrant* grant = accessGrant(token);
    if (!grant)
        return FakeResponse::oauthError(400, QStringLiteral("invalid_token"), QStringLiteral("Invalid Value"));
    // An access token can outlive its account, so the subject falls back to an empty string.
    const FakeAccount* account = m_server.account(grant->email);
    const qint64 now = m_server.now().toSecsSinceEpoch();
    const qint64 exp = grant->expiresAt.toSecsSinceEpoch();
    // Times are sent as strings here, unlike the numbers in the identity token. Both are cut to
    // whole seconds, so a token ending at 100.5 and asked about at 100.2 reports "0" although it
    // is still valid.
    QJsonObject body{{QStringLiteral("azp"), grant->clientId},
                     {QStringLiteral("aud"), grant->clientId},
                     {QStringLiteral("sub"), account ? account->subject : QString()},
                     {QStringLiteral("scope"), grant->scopes.join(u' ')},
                     {QStringLiteral("exp"), QString::number(exp)},
                     {QStringLiteral("expires_in"), QString::number(std::max<qint64>(0, exp - now))},
                     {QStringLiteral("access_type"), QStringLiteral("offline")}};
    if (grant->scopes.contains(QStringLiteral("email"))) {
        body.insert(QStringLiteral("email"), grant->email);
        // A string here, but a boolean in userInfo, so clients have to parse the two differently.
        body.insert(QStringLiteral("email_verified"), QStringLiteral("true"));
    }
    return FakeResponse::json(body);
}
