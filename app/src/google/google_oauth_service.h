#pragma once

#include "google/google_auth_session.h"
#include "google/google_oauth_exception.h"
#include "google/google_session_provider.h"
#include "google/loopback_oauth_flow.h"

#include "platform/shared_result.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>
#include <utility>

class Clock;
class HttpTransport;
class Launcher;
class SecureStore;
struct BuildSettings;
struct GoogleEndpoints;

// The signed-in Google accounts of the device: browser sign-in, the session
// list in secure storage, sessions with a good access token (one shared
// refresh per account), identity tokens and the permissions not granted.
// Created once by the shell; outlives every operation it starts.
class GoogleOAuthService final : public GoogleSessionProvider
{
public:
    static const QString kSessionsKey;        // "mirl_mail.google_sessions.v1"
    static const QString kLegacySessionsKey;  // "vesk_mail.google_sessions.v1"
    // Profile and token-information requests never wait longer than this.
    static constexpr std::chrono::seconds kRequestTimeout{30};

    GoogleOAuthService(SecureStore& store, HttpTransport& http, Launcher& launcher, Clock& clock,
                       const GoogleEndpoints& endpoints, const BuildSettings& build);

    // The new session, already stored. Fails with GoogleOAuthCancelledException,
    // GoogleOAuthException (not expired) or a network failure unchanged.
    QCoro::Task<GoogleAuthSession> signIn(std::optional<QString> loginHint = std::nullopt);
    // The stored sessions in stored order; unreadable stored data is deleted
    // and reads as none. Fails with the storage's failure, or with the last
    // queued write's failure.
    QCoro::Task<QList<GoogleAuthSession>> loadSessions() override;
    // A session whose token is good for at least 120 s more.
    QCoro::Task<GoogleAuthSession> validSession(GoogleAuthSession session) override;
    // Refreshes now, whatever the expiry time says (one refresh per account
    // however many callers ask); a stored session whose token was renewed
    // since `session` was handed out is given without a new refresh.
    QCoro::Task<GoogleAuthSession> renewedSession(GoogleAuthSession session) override;
    // Replaces the session with the same e-mail in its place, or appends it.
    QCoro::Task<> saveSession(GoogleAuthSession session);
    QCoro::Task<> removeSession(QString email);
    // A fresh OpenID Connect identity token (always a refresh of its own).
    QCoro::Task<QString> identityToken(GoogleAuthSession session);
    // The requested API scopes that the account has not granted; empty when
    // all are granted or anything fails.
    QCoro::Task<QStringList> missingScopes(GoogleAuthSession session);

private:
    struct Profile
    {
        QString email;
        QString name;
        std::optional<QString> picture;
    };
    using Change = std::function<std::optional<QList<GoogleAuthSession>>(QList<GoogleAuthSession>)>;

    QCoro::Task<Profile> fetchProfile(QString accessToken);
    QCoro::Task<QList<GoogleAuthSession>> readSessions();
    QCoro::Task<> queueWrite(Change change);
    QCoro::Task<> writeAfter(SharedResult<> previous, Change change);
    QCoro::Task<GoogleAuthSession> refreshSession(GoogleAuthSession session, quint64 generation);
    // Joins the account's refresh in flight, else starts one.
    SharedResult<GoogleAuthSession> sharedRefresh(GoogleAuthSession session);
    QCoro::Task<std::pair<std::optional<QString>, GoogleAuthSession>> refreshTokens(GoogleAuthSession session);
    QCoro::Task<QStringList> grantedScopes(GoogleAuthSession session);
    static void ensureAlive(const std::weak_ptr<const bool>& alive);

    SecureStore& m_store;
    HttpTransport& m_http;
    Clock& m_clock;
    QUrl m_userInfo;
    QUrl m_tokenInfo;
    LoopbackOAuthFlow m_flow;
    struct Refresh
    {
        quint64 generation;
        SharedResult<GoogleAuthSession> result;
    };
    QHash<QString, Refresh> m_refreshes;  // by e-mail
    QHash<QString, GoogleAuthSession> m_lastRefreshed;  // by e-mail
    quint64 m_nextGeneration = 1;
    SharedResult<> m_writeTail = SharedResult<>::ready();
    // Gone with the service: a late answer finds it expired and touches nothing.
    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
};
