/*
 * Keeps a map from access token to session, because a request carries only its token and send()
 * must find the session to renew from that alone. validSession() fills the map, sessionFor() goes
 * through validSession(), and send() looks up the token of a refused request. The coroutines take
 * a weak pointer to m_alive before their first wait and test it before they use a member again.
 */
#include "google/session_renewal.h"

#include "google/google_oauth_exception.h"
#include "google/google_session_provider.h"
#include "models/gmail_service_exception.h"

namespace {

constexpr int kUnauthorized = 401;
// Tokens live about an hour; a few dozen cover every account and the
// requests still on the wire with an older token.
constexpr qsizetype kRememberedTokens = 64;

// Gives an empty string for a missing header or another scheme; 7 is the length of "Bearer ".
QString bearerToken(const HttpRequest& request)
{
    const QByteArray value = request.header("Authorization");
    if (!value.startsWith("Bearer "))
        return {};
    return QString::fromUtf8(value.mid(7));
}

}  // namespace

SessionRenewal::SessionRenewal(GoogleSessionProvider& auth) : m_auth(auth) {}

void SessionRenewal::remember(const GoogleAuthSession& session)
{
    // An empty key would match the empty result of bearerToken(), so a request without a bearer
    // token would be renewed as this session.
    if (session.accessToken.isEmpty())
        return;
    // Replacing a known token does not grow the map, so only a new one can trigger the clearing.
    // With 64 tokens held, the 65th empties the map and becomes its single entry; a 401 for a
    // dropped token then goes back to the caller.
    if (m_byToken.size() >= kRememberedTokens && !m_byToken.contains(session.accessToken))
        m_byToken.clear();
    m_byToken.insert(session.accessToken, session);
}

QCoro::Task<GoogleAuthSession> SessionRenewal::validSession(GoogleAuthSession session)
{
    const std::weak_ptr<const bool> alive = m_alive;
    GoogleAuthSession valid = co_await m_auth.validSession(std::move(session));
    // With the owner gone the map is gone too, but the caller still gets its session.
    if (!alive.expired())
        remember(valid);
    co_return valid;
}

QCoro::Task<GoogleAuthSession> SessionRenewal::sessionFor(QString accountId)
{
    const std::weak_ptr<const bool> alive = m_alive;
    const QList<GoogleAuthSession> sessions = co_await m_auth.loadSessions();
    if (alive.expired())
        throw GmailServiceException(QStringLiteral("The Google client was closed."));
    for (const GoogleAuthSession& session : sessions) {
        if (session.email == accountId) {
            GoogleAuthSession valid = co_await validSession(session);
            // validSession() returns normally even when the owner went during its wait, so the
            // test is repeated here.
            if (alive.expired())
                throw GmailServiceException(QStringLiteral("The Google client was closed."));
            co_return valid;
        }
    }
    throw GmailServiceException(QStringLiteral("No saved Google session for ") + accountId + u'.');
}

QCoro::Task<HttpResponse> SessionRenewal::send(HttpTransport& client, HttpRequest request)
{
    const std::weak_ptr<const bool> alive = m_alive;
    // The first send uses a copy; the original is still needed for the token lookup and the second
    // send.
    const HttpRequest first = request;
    HttpResponse response = co_await client.send(first);
    if (response.status != kUnauthorized || alive.expired())
        co_return response;
    const auto owner = m_byToken.constFind(bearerToken(request));
    if (owner == m_byToken.constEnd())
        co_return response;

    // Copied out before the wait, since a remember() meanwhile may clear or rehash the map and
    // leave `owner` dangling. The refused token is likewise saved before `stale` is moved away.
    GoogleAuthSession stale = *owner;
    const QString refused = stale.accessToken;
    const GoogleAuthSession renewed = co_await m_auth.renewedSession(std::move(stale));
    // A store that cannot renew gives the same token back: the answer stands.
    if (renewed.accessToken == refused || alive.expired())
        co_return response;
    // The old token's entry stays, so other requests still out with it can be matched as well. No
    // member is used after this line, so the second send needs no further test of `alive`.
    remember(renewed);
    request.setHeader("Authorization", "Bearer " + renewed.accessToken.toUtf8());
    response = co_await client.send(std::move(request));
    // Google has just renewed the grant, so it still works: a refusal now is
    // one of a passing run of them, not a sign-out.
    if (response.status == kUnauthorized)
        throw GoogleOAuthException(QStringLiteral("Google did not accept the sign-in of ") + renewed.email
                                   + QStringLiteral(" just now. Try again in a moment."));
    co_return response;
}

// send() reads the token back out of this header through bearerToken(), so the "Bearer " form must
// stay the same in both.
HttpHeaders googleApiHeaders(const QString& accessToken)
{
    return {
        {QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + accessToken.toUtf8()},
        {QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")},
    };
}
