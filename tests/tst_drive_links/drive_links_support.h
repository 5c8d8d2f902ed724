#pragma once

#include "google/google_session_provider.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// A session store holding ready sessions; validSession hands out the token
// stored for the account.
class StoredSessions final : public GoogleSessionProvider
{
public:
    void add(const QString& email, const QString& accessToken = QStringLiteral("ya29.token"))
    {
        GoogleAuthSession s;
        s.email = email;
        s.name = email;
        s.accessToken = accessToken;
        s.refreshToken = QStringLiteral("refresh");
        sessions.append(s);
    }

    QCoro::Task<QList<GoogleAuthSession>> loadSessions() override
    {
        ++loads;
        QList<GoogleAuthSession> copy = sessions;
        co_return copy;
    }

    QCoro::Task<GoogleAuthSession> validSession(GoogleAuthSession session) override
    {
        validated.append(session.email);
        co_return session;
    }

    // A token Google refused is replaced by `renewedToken` when one is set.
    QCoro::Task<GoogleAuthSession> renewedSession(GoogleAuthSession session) override
    {
        if (renewedToken)
            session.accessToken = *renewedToken;
        co_return session;
    }

    std::optional<QString> renewedToken;
    QList<GoogleAuthSession> sessions;
    QStringList validated;
    int loads = 0;
};
