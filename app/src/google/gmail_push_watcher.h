#pragma once

#include "platform/app_paths.h"
#include "platform/clock.h"
#include "platform/shared_result.h"
#include "platform/timestamp.h"
#include "google/google_auth_session.h"
#include "google/ios_push_registration.h"

#include <QCoroTask>
#include <QString>

#include <map>
#include <optional>

class CloudPushClient;
class GmailService;
class GoogleSessionProvider;

// Keeps a Gmail push watch alive for every signed-in account and, when a
// mobile host gives a push token, registers the device with the push relay.
// When each account was last watched is kept in "gmail_push.json". Nothing
// here reaches the user: failures become one debug line and the old state
// stays, so the next run tries again. Owned by the shell for the life of the
// process.
class GmailPushWatcher
{
public:
    static const QString kFileName;  // "gmail_push.json"
    static constexpr qint64 kRenewAfterMs = 20LL * 60 * 60 * 1000;

    GmailPushWatcher(GmailService& gmail, GoogleSessionProvider& sessions, CloudPushClient& relay,
                     AppPaths paths = AppPaths::standard(), Clock& clock = Clock::system());
    GmailPushWatcher(const GmailPushWatcher&) = delete;
    GmailPushWatcher& operator=(const GmailPushWatcher&) = delete;

    // Asks for a renewal run. `enabled` is the mail-notification switch: it
    // governs only the device registration, never the Gmail watches. Requests
    // made while a run is busy collapse into the latest one, carried out in
    // that same run; the result completes when that run ends. Fails only when
    // the sessions cannot be loaded.
    QCoro::Task<> renew(bool enabled, std::optional<IosPushRegistration> registration);
    // Drops the account's entry and unregisters its device token, if any.
    QCoro::Task<> forget(GoogleAuthSession session);

private:
    struct Watched
    {
        Timestamp watchedAt;
        std::optional<QString> deviceToken;
    };
    using State = std::map<QString, Watched>;
    struct Request
    {
        bool enabled = false;
        std::optional<IosPushRegistration> registration;
    };

    QCoro::Task<> runPending();
    QCoro::Task<> renewOnce(std::optional<IosPushRegistration> registration, bool enabled);
    QCoro::Task<QString> filePath() const;
    static State readState(const QString& path);
    static void writeState(const QString& path, const State& state);

    GmailService& m_gmail;
    GoogleSessionProvider& m_sessions;
    CloudPushClient& m_relay;
    AppPaths m_paths;
    Clock& m_clock;
    bool m_running = false;
    SharedResult<> m_run = SharedResult<>::ready();
    std::optional<Request> m_pending;
};
