/*
 * Runs one renewal at a time: renew() parks the newest request in m_pending and joins the shared
 * run, and runPending() drains it through renewOnce(). A pass loads the sessions and the JSON
 * state, withdraws device tokens when alerts are off, then watches the inbox of each due account
 * and writes the state back. forget() works on the file by itself, outside that loop. Failures of
 * a single account are caught inside the loops, so the others still get their turn.
 */
#include "google/gmail_push_watcher.h"

#include "platform/async.h"
#include "platform/debug_log.h"
#include "platform/file_ops.h"
#include "platform/json_writer.h"
#include "storage/app_data_directory.h"
#include "storage/crash_safe_file.h"
#include "google/cloud_push_client.h"
#include "google/gmail_service.h"
#include "google/google_session_provider.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

void debugLine(const QString& text) { qCDebug(mirlDebug).noquote() << text; }

}  // namespace

const QString GmailPushWatcher::kFileName = QStringLiteral("gmail_push.json");

GmailPushWatcher::GmailPushWatcher(GmailService& gmail, GoogleSessionProvider& sessions, CloudPushClient& relay,
                                   AppPaths paths, Clock& clock)
    : m_gmail(gmail), m_sessions(sessions), m_relay(relay), m_paths(std::move(paths)), m_clock(clock)
{
}

QCoro::Task<> GmailPushWatcher::renew(bool enabled, std::optional<IosPushRegistration> registration)
{
    // A request still waiting here is overwritten. With A running, B then C leave only C for the
    // next pass.
    m_pending = Request{enabled, std::move(registration)};
    if (!m_running) {
        // Set before the call because a QCoro task starts running at once and may reach its end,
        // clearing the flag, before start() returns.
        m_running = true;
        m_run = SharedResult<>::start(runPending());
    }
    const SharedResult<> run = m_run;
    co_await run;
}

QCoro::Task<> GmailPushWatcher::runPending()
{
    try {
        while (m_pending) {
            // Copied and cleared before the await, so a request that arrives during the pass is
            // seen by the loop instead of being wiped afterwards.
            const Request request = *m_pending;
            m_pending.reset();
            co_await renewOnce(request.registration, request.enabled);
        }
    } catch (...) {
        // The callers waiting on this run get the failure; a new call starts afresh.
        m_pending.reset();
        m_running = false;
        throw;
    }
    m_running = false;
}

QCoro::Task<QString> GmailPushWatcher::filePath() const
{
    const QString base = m_paths.applicationSupport;
    const QString dir = co_await appDataDirectory(base);
    co_return dir + u'/' + kFileName;
}

// A missing or unreadable file, or a root that is no object, gives an empty state, which makes
// every account due. An entry that is not an object is skipped alone, while a field of the wrong
// kind discards the whole map.
GmailPushWatcher::State GmailPushWatcher::readState(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (!doc.isObject())
        return {};
    State state;
    const QJsonObject root = doc.object();
    for (auto it = root.begin(); it != root.end(); ++it) {
        if (!it.value().isObject())
            continue;
        const QJsonObject entry = it.value().toObject();
        const QJsonValue at = entry.value(QStringLiteral("watchedAt"));
        const QJsonValue token = entry.value(QStringLiteral("deviceToken"));
        // A value of the wrong kind means the file is not ours to trust.
        if ((!at.isUndefined() && !at.isDouble()) || (!token.isUndefined() && !token.isNull() && !token.isString()))
            return {};
        // An absent time becomes the epoch, so {"deviceToken":"x"} keeps its token but counts as
        // long overdue.
        const std::optional<Timestamp> watchedAt =
            at.isDouble() ? Timestamp::fromMillisNumber(at.toDouble()) : Timestamp::fromMillis(0);
        if (!watchedAt)
            return {};
        Watched w;
        w.watchedAt = *watchedAt;
        if (token.isString())
            w.deviceToken = token.toString();
        state[it.key()] = w;
    }
    return state;
}

// The whole file is replaced, so an account left out of `state` is gone from disk.
void GmailPushWatcher::writeState(const QString& path, const State& state)
{
    JsonWriter w;
    w.beginObject();
    for (const auto& [email, watched] : state) {
        w.key(email).beginObject().field(u"watchedAt", watched.watchedAt.millisSinceEpoch());
        if (watched.deviceToken)
            w.field(u"deviceToken", *watched.deviceToken);
        else
            w.nullField(u"deviceToken");
        w.endObject();
    }
    w.endObject();
    QDir().mkpath(QFileInfo(path).absolutePath());
    try {
        CrashSafeFile::replaceFile(FileOps::system(), path, w.bytes());
    } catch (const FileStoreException&) {
        // The next renewal writes again.
    }
}

QCoro::Task<> GmailPushWatcher::renewOnce(std::optional<IosPushRegistration> registration, bool enabled)
{
    const QList<GoogleAuthSession> sessions = co_await m_sessions.loadSessions();
    if (sessions.isEmpty())
        co_return;
    QString path;
    State state;
    try {
        path = co_await filePath();
        state = readState(path);
    } catch (...) {
        // Without the folder every account is simply watched again.
    }

    const bool registering = enabled && registration && registration->counts();

    if (!enabled) {
        for (const GoogleAuthSession& session : sessions) {
            const auto it = state.find(session.email);
            if (it == state.end() || !it->second.deviceToken)
                continue;
            try {
                co_await m_relay.unregister(session, *it->second.deviceToken);
                // Cleared only after the relay call has succeeded; on failure the token stays in
                // the map for another try.
                it->second.deviceToken.reset();
            } catch (...) {
                debugLine(QStringLiteral("Could not stop alerts for ") + session.email + QStringLiteral(": ")
                          + currentExceptionText());
            }
        }
    }

    QString topic;
    try {
        topic = co_await m_relay.topicName();
    } catch (...) {
        debugLine(QStringLiteral("Gmail push is not available: ") + currentExceptionText());
        co_return;
    }

    for (const GoogleAuthSession& session : sessions) {
        const auto it = state.find(session.email);
        const Timestamp now = m_clock.now();
        // Watched 19 hours ago with the same token, an account is skipped; at 20 hours (72,000,000
        // ms) or with a new token it is due. When nothing is being registered, the token is not
        // compared.
        const bool due = it == state.end() || it->second.watchedAt.millisTo(now) >= kRenewAfterMs
                         || (registering && it->second.deviceToken != registration->token);
        if (!due)
            continue;
        // Registration needs the history id from the watch, so the order is fixed. If either call
        // throws, the entry keeps its old time and token.
        try {
            const GmailService::InboxWatch watch = co_await m_gmail.watchInbox(session.email, topic);
            if (registering)
                co_await m_relay.registerDevice(session, *registration, watch.historyId);
            Watched updated;
            updated.watchedAt = m_clock.now();
            // A run that registers nothing carries the old token over, because unregister() needs
            // it later.
            if (registering)
                updated.deviceToken = registration->token;
            else if (it != state.end())
                updated.deviceToken = it->second.deviceToken;
            state[session.email] = updated;
        } catch (...) {
            debugLine(QStringLiteral("Gmail push for ") + session.email + QStringLiteral(": ")
                      + currentExceptionText());
        }
    }

    if (!path.isEmpty())
        writeState(path, state);
}

// Takes the session by value, as the coroutine may outlive the caller's object. The token is
// copied out before its entry is erased, and the relay is told last, so a relay failure does not
// bring the entry back.
QCoro::Task<> GmailPushWatcher::forget(GoogleAuthSession session)
{
    std::optional<QString> token;
    try {
        const QString path = co_await filePath();
        State state = readState(path);
        const auto it = state.find(session.email);
        if (it != state.end()) {
            token = it->second.deviceToken;
            state.erase(it);
        }
        writeState(path, state);
    } catch (...) {
        // File errors are ignored here as everywhere in this watcher.
    }
    if (!token)
        co_return;
    try {
        co_await m_relay.unregister(session, *token);
    } catch (...) {
        debugLine(QStringLiteral("Could not stop alerts for ") + session.email + QStringLiteral(": ")
                  + currentExceptionText());
    }
}
