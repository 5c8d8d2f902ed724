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
};
