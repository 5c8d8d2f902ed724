/*
 * Builds the expired error from the session's e-mail, setting the flag that isExpired() reports.
 */
#include "google_oauth_exception.h"

#include "google_auth_session.h"

GoogleOAuthException GoogleOAuthException::expired(const GoogleAuthSession& session)
{
    return GoogleOAuthException(QStringLiteral("Google signed ") + session.email + QStringLiteral(" out. Sign in again."),
                                true);
}
