#pragma once

#include "platform/app_exception.h"

struct GoogleAuthSession;

// A sign-in or token failure. `isExpired()` means the stored grant is dead
// and the user has to sign in again.
class GoogleOAuthException : public AppException
{
public:
    explicit GoogleOAuthException(QString message, bool expired = false)
        : AppException(std::move(message)), m_expired(expired) {}

    // "Google signed <email> out. Sign in again.", expired.
    static GoogleOAuthException expired(const GoogleAuthSession& session);

    bool isExpired() const { return m_expired; }

private:
    bool m_expired;
};

// The user cancelled or denied sign-in, or it timed out.
class GoogleOAuthCancelledException : public AppException
{
public:
    GoogleOAuthCancelledException() : AppException(QStringLiteral("Google sign-in was cancelled.")) {}
};
