#pragma once

#include "google/google_auth_session.h"

#include <QCoroTask>
#include <QList>

// The session store as the Google API clients see it: the stored sessions,
// and a session whose access token is still good. GoogleOAuthService is the
// real one; tests give their own.
class GoogleSessionProvider
{
public:
    virtual ~GoogleSessionProvider() = default;

    // The stored sessions in stored order.
    virtual QCoro::Task<QList<GoogleAuthSession>> loadSessions() = 0;
    // `session`, refreshed first when its token lapses within 120 s.
    virtual QCoro::Task<GoogleAuthSession> validSession(GoogleAuthSession session) = 0;
    // `session` with a new access token because Google refused the one it
    // holds before its time (revoked, or expired early). A store that cannot
    // renew gives the valid session it has.
    virtual QCoro::Task<GoogleAuthSession> renewedSession(GoogleAuthSession session)
    {
        GoogleAuthSession valid = co_await validSession(std::move(session));
        co_return valid;
    }
};
