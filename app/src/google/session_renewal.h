#pragma once

#include "google/google_auth_session.h"
#include "platform/http_transport.h"

#include <QCoroTask>
#include <QHash>
#include <QString>

#include <memory>

class GoogleSessionProvider;

// Sends Google API requests with a session's access token and acts on
// Google's 401, which comes when a token was revoked or expired early (a
// clock off by minutes): the session is renewed once and the request sent
// once more. A grant that no longer renews fails as an expired sign-in, so
// the user is asked to sign in again; a second 401 after a renewal that
// worked fails as a passing refusal, the session kept.
//
// Only tokens handed out through validSession() are renewed, and a store
// that gives the same token back leaves the 401 to the caller. Its owner may
// go (the program quits) while a request is on the wire: a resumed request
// then touches nothing of it.
class SessionRenewal
{
public:
    explicit SessionRenewal(GoogleSessionProvider& auth);

    // The provider's valid session, remembered by its access token.
    QCoro::Task<GoogleAuthSession> validSession(GoogleAuthSession session);
    // The first stored session whose e-mail is exactly `accountId` (letter
    // case matters), made valid; fails with "No saved Google session for
    // <id>." when there is none.
    QCoro::Task<GoogleAuthSession> sessionFor(QString accountId);
    // `request` carries "Authorization: Bearer <token>"; any answer other
    // than a second 401 is returned as it is.
    QCoro::Task<HttpResponse> send(HttpTransport& client, HttpRequest request);

private:
    void remember(const GoogleAuthSession& session);

    GoogleSessionProvider& m_auth;
    QHash<QString, GoogleAuthSession> m_byToken;
    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
};

// "Authorization" with the bearer token and "Accept: application/json": the
// headers of every Google API request.
HttpHeaders googleApiHeaders(const QString& accessToken);
