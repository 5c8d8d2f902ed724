/*
 * Keeps account sessions in memory and answers the provider's calls from that list and a
 * replaceable token function. Validation changes the session passed in, not the stored one, so a
 * later load still returns the old token.
 */
#pragma once

#include "google/google_session_provider.h"

#include <QCoroTask>

#include <functional>

// Stored sessions whose validation hands out a token of the test's choice
// (`token` unless `tokenFor` is replaced), counting the validations.
class FakeSessions : public GoogleSessionProvider
{
public:
    explicit FakeSessions(QString token = QStringLiteral("ya29.token"))
        : tokenFor([token](const QString&) { return token; })
    {
    }

    QList<GoogleAuthSession> stored;
    std::function<QString(const QString& email)> tokenFor;
    int validations = 0;

    void add(const QString& email)
    {
        GoogleAuthSession s;
        s.email = email;
        s.name = email;
        // Differs from the default token, so a test can tell a validated session from a merely
        // loaded one.
        s.accessToken = QStringLiteral("stale");
        s.refreshToken = QStringLiteral("refresh");
        stored.append(s);
    }

    QCoro::Task<QList<GoogleAuthSession>> loadSessions() override
    {
        QList<GoogleAuthSession> copy = stored;
        co_return copy;
    }

    QCoro::Task<GoogleAuthSession> validSession(GoogleAuthSession session) override
    {
        ++validations;
        session.accessToken = tokenFor(session.email);
        co_return session;
    }
};
