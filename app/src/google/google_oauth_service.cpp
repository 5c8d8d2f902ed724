/*
 * Keeps the signed-in accounts as one JSON array in secure storage and hands out sessions with
 * usable tokens. Sign-in goes through m_flow, then the profile request, then the store; a refresh
 * goes through m_flow and replaces the stored entry. Saves, removals and refreshes change the list
 * through queueWrite, which chains them on m_writeTail so that one change builds on the result of
 * the last. m_refreshes joins callers that want the same account refreshed, and m_lastRefreshed
 * serves those who come just after. Coroutines that use members after a wait first check a weak
 * copy of m_alive.
 */
#include "google_oauth_service.h"

#include "storage/app_data_directory.h"

#include "platform/build_settings.h"
#include "platform/clock.h"
#include "platform/debug_log.h"
#include "platform/google_endpoints.h"
#include "platform/http_transport.h"
#include "platform/json_writer.h"
#include "platform/launcher.h"
#include "platform/secure_store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

const QString GoogleOAuthService::kSessionsKey = QStringLiteral("mirl_mail.google_sessions.v1");
const QString GoogleOAuthService::kLegacySessionsKey = QStringLiteral("vesk_mail.google_sessions.v1");

namespace {

// No sessions gives an empty JSON array, not an empty text; decodeSessions turns it back into an
// empty list.
QString encodeSessions(const QList<GoogleAuthSession>& sessions)
{
    JsonWriter w;
    w.beginArray();
    for (const GoogleAuthSession& s : sessions)
        s.writeJson(w);
    w.endArray();
    return QString::fromUtf8(w.bytes());
}

// Throws FormatException on anything but an array of valid sessions.
QList<GoogleAuthSession> decodeSessions(const QString& text)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        throw FormatException(QStringLiteral("The stored Google sessions are not a JSON array."));
    QList<GoogleAuthSession> sessions;
    for (const QJsonValue& item : doc.array()) {
        if (!item.isObject())
            throw FormatException(QStringLiteral("A stored Google session is not an object."));
        // One invalid entry throws and discards the whole list, including the entries already
        // decoded.
        sessions.append(GoogleAuthSession::fromJson(item.toObject()));
    }
    return sessions;
}

}  // namespace

// The store, transport, clock and launcher are held by reference, the launcher inside the lambda
// given to m_flow, so they must outlive the service.
GoogleOAuthService::GoogleOAuthService(SecureStore& store, HttpTransport& http, Launcher& launcher, Clock& clock,
                                       const GoogleEndpoints& endpoints, const BuildSettings& build)
    : m_store(store),
      m_http(http),
      m_clock(clock),
      m_userInfo(endpoints.userInfo),
      m_tokenInfo(endpoints.tokenInfo),
      m_flow([&launcher](QUrl url) { return launcher.openUrl(std::move(url)); }, http, clock, endpoints, build)
{
}

// Static and given the weak pointer, so a coroutine resumed after the service is gone can call it
// without touching the object. The caller must copy m_alive into a local before its first wait;
// reading the member afterwards would be too late.
void GoogleOAuthService::ensureAlive(const std::weak_ptr<const bool>& alive)
{
    if (alive.expired())
        throw GoogleOAuthException(QStringLiteral("Google sign-in was closed."));
}

// The session is returned after its write has finished, so a storage failure fails the sign-in as
// well.
QCoro::Task<GoogleAuthSession> GoogleOAuthService::signIn(std::optional<QString> loginHint)
{
    const std::weak_ptr<const bool> alive = m_alive;
    const bool hinted = loginHint && !loginHint->isEmpty();
    QList<QPair<QString, QString>> extra;
    // With a hint the account is already named, so just the consent page is asked for. Without
    // one, or with an empty one, Google is also asked to show the account chooser.
    extra.append({QStringLiteral("prompt"), hinted ? QStringLiteral("consent") : QStringLiteral("select_account consent")});
    if (hinted)
        extra.append({QStringLiteral("login_hint"), *loginHint});
    // Offline access is what makes Google issue a refresh token, which the check after authorize()
    // requires.
    extra.append({QStringLiteral("access_type"), QStringLiteral("offline")});

    LoopbackTokens tokens;
    try {
        tokens = co_await m_flow.authorize(extra);
    } catch (const LoopbackOAuthCancelled&) {
        throw GoogleOAuthCancelledException();
    } catch (const LoopbackOAuthException& e) {
        throw GoogleOAuthException(e.message());
    }
    ensureAlive(alive);
    // Without a refresh token the session could not be renewed once its access token lapses, so
    // nothing is stored and no profile is fetched.
    if (!tokens.refreshToken || tokens.refreshToken->isEmpty()) {
        throw GoogleOAuthException(
            QStringLiteral("Google did not return the credentials needed for background sync. Remove Mirl Mail "
                           "from your Google account permissions and try again."));
    }
    const Profile profile = co_await fetchProfile(tokens.accessToken);
    ensureAlive(alive);

    GoogleAuthSession session;
    session.email = profile.email;
    session.name = profile.name;
    session.accessToken = tokens.accessToken;
    session.refreshToken = *tokens.refreshToken;
    session.expiresAt = tokens.expiresAt;
    session.pictureUrl = profile.picture;
    co_await saveSession(session);
    co_return session;
}

QCoro::Task<GoogleOAuthService::Profile> GoogleOAuthService::fetchProfile(QString accessToken)
{
    HttpRequest request;
    request.url = m_userInfo;
    request.setHeader("Authorization", "Bearer " + accessToken.toUtf8());
    request.timeout = kRequestTimeout;
    const HttpResponse response = co_await m_http.send(std::move(request));
    if (response.status != 200) {
        throw GoogleOAuthException(QStringLiteral("Google profile request failed (") + QString::number(response.status)
                                   + QStringLiteral(")."));
    }
    // A body that is not a JSON object becomes an empty object, so it ends in the missing e-mail
    // error below.
    const QJsonObject json = QJsonDocument::fromJson(response.body).object();
    const QJsonValue email = json.value(QStringLiteral("email"));
    if (!email.isString() || email.toString().isEmpty())
        throw GoogleOAuthException(QStringLiteral("Google did not return an email address for this account."));
    Profile profile;
    profile.email = email.toString();
    const QJsonValue name = json.value(QStringLiteral("name"));
    profile.name = name.isString() ? name.toString() : profile.email.section(u'@', 0, 0);
    const QJsonValue picture = json.value(QStringLiteral("picture"));
    if (picture.isString())
        profile.picture = picture.toString();
    co_return profile;
}

QCoro::Task<QList<GoogleAuthSession>> GoogleOAuthService::loadSessions()
{
    // A load sees every write queued before it, and fails with the last one's failure.
    const std::weak_ptr<const bool> alive = m_alive;
    // Copied because a write queued during the wait replaces m_writeTail; this load waits for the
    // write that was last when it began.
    const SharedResult<> tail = m_writeTail;
    co_await tail;
    ensureAlive(alive);
    co_return co_await readSessions();
}

// Reads storage without waiting for queued writes. writeAfter calls it from inside the queue,
// where waiting on m_writeTail could mean waiting for itself, so outside callers go through
// loadSessions.
QCoro::Task<QList<GoogleAuthSession>> GoogleOAuthService::readSessions()
{
    const std::weak_ptr<const bool> alive = m_alive;
    const std::optional<QString> stored = co_await readMigrating(m_store, kSessionsKey, kLegacySessionsKey);
    ensureAlive(alive);
    // Nothing stored and an empty text both mean no accounts, and neither causes a removal.
    if (!stored || stored->isEmpty())
        co_return QList<GoogleAuthSession>();
    QList<GoogleAuthSession> sessions;
    // The flag carries the failure out of the handler, since C++ does not allow co_await inside a
    // catch block.
    bool readable = true;
    try {
        sessions = decodeSessions(*stored);
    } catch (const FormatException&) {
        readable = false;
    }
    if (!readable) {
        // Unreadable data is not kept: the device then has no stored accounts.
        co_await m_store.remove(kSessionsKey);
        co_return QList<GoogleAuthSession>();
    }
    co_return sessions;
}

// The new write receives the old tail and becomes the tail itself with no wait in between, so
// changes run in the order they were queued. The caller resumes once its own change is done and
// gets that change's failure.
QCoro::Task<> GoogleOAuthService::queueWrite(Change change)
{
    SharedResult<> write = SharedResult<>::start(writeAfter(m_writeTail, std::move(change)));
    m_writeTail = write;
    co_await write;
}

// Reads the list after the previous write has settled, not when the change was queued. If a save
// of A and a save of B are queued together, B's change is given a list that already holds A;
// reading earlier would let B's write erase it.
QCoro::Task<> GoogleOAuthService::writeAfter(SharedResult<> previous, Change change)
{
    const std::weak_ptr<const bool> alive = m_alive;
    co_await previous.settled();
    ensureAlive(alive);
    const std::optional<QList<GoogleAuthSession>> changed = change(co_await readSessions());
    ensureAlive(alive);
    // No value from the change means the stored text is left alone; an empty list is a value and
    // is written.
    if (changed) {
        const QString text = encodeSessions(*changed);
        co_await m_store.write(kSessionsKey, text);
    }
}

// The position in the list is kept: saving b into [a, b, c] gives [a, new b, c], while an unknown
// d goes to the end.
QCoro::Task<> GoogleOAuthService::saveSession(GoogleAuthSession session)
{
    // Named first: GCC 12 destroys a temporary converted inside a co_await
    // expression twice.
    Change change = [session](QList<GoogleAuthSession> list) -> std::optional<QList<GoogleAuthSession>> {
        for (GoogleAuthSession& s : list) {
            if (s.email == session.email) {
                s = session;
                return list;
            }
        }
        list.append(session);
        return list;
    };
    co_await queueWrite(std::move(change));
}

QCoro::Task<> GoogleOAuthService::removeSession(QString email)
{
    // Dropped before the write is queued, so renewedSession cannot hand out the result of a
    // refresh that finished earlier while the removal waits its turn.
    m_lastRefreshed.remove(email);
    Change change = [email](QList<GoogleAuthSession> list) -> std::optional<QList<GoogleAuthSession>> {
        // An e-mail that is not in the list leaves it unchanged, and the list is still written
        // back.
        list.removeIf([&](const GoogleAuthSession& s) { return s.email == email; });
        return list;
    };
    co_await queueWrite(std::move(change));
}

// A session that is not yet due comes back as given, with no network or storage access. Otherwise
// the caller shares the account's refresh and its failure.
QCoro::Task<GoogleAuthSession> GoogleOAuthService::validSession(GoogleAuthSession session)
{
    if (!session.needsRefresh(m_clock.now()))
        co_return session;
    const SharedResult<GoogleAuthSession> refresh = sharedRefresh(std::move(session));
    co_return co_await refresh;
}

QCoro::Task<GoogleAuthSession> GoogleOAuthService::renewedSession(GoogleAuthSession session)
{
    // Requests refused together renew once: a later one finds the session
    // that an earlier one's refresh made.
    const auto last = m_lastRefreshed.constFind(session.email);
    // Suppose two requests are refused with token T1. The first refreshes and gets T2; the second
    // still holds T1, sees that T2 differs and takes it. A caller refused with T2 itself holds the
    // same token, so it goes on to a real refresh, as it does when T2 is about to lapse.
    if (last != m_lastRefreshed.constEnd() && last->accessToken != session.accessToken
        && !last->needsRefresh(m_clock.now())) {
        const GoogleAuthSession renewed = *last;
        co_return renewed;
    }
    const SharedResult<GoogleAuthSession> refresh = sharedRefresh(std::move(session));
    co_return co_await refresh;
}

// There is no wait between the lookup and the insert, so on one thread two callers cannot both
// find the account free. A joining caller's own session is ignored; it gets the result of the
// refresh already running.
SharedResult<GoogleAuthSession> GoogleOAuthService::sharedRefresh(GoogleAuthSession session)
{
    const auto running = m_refreshes.constFind(session.email);
    if (running != m_refreshes.constEnd())
        return running->result;
    const quint64 generation = m_nextGeneration++;
    // Copied before the session is moved into the coroutine, because the insert below needs the
    // key.
    const QString email = session.email;
    const auto result = SharedResult<GoogleAuthSession>::start(refreshSession(std::move(session), generation));
    // A refresh that finishes without suspending has already run its unregister step, before there
    // was an entry to erase. Inserting it now would leave a finished result that later callers
    // would join instead of refreshing.
    if (!result.isFinished())
        m_refreshes.insert(email, Refresh{generation, result});
    return result;
}

// The entry in m_refreshes stays until the tokens are fetched and the list write is done, so
// callers arriving during the write still join.
QCoro::Task<GoogleAuthSession> GoogleOAuthService::refreshSession(GoogleAuthSession session, quint64 generation)
{
    const QString email = session.email;
    const std::weak_ptr<const bool> alive = m_alive;
    // Checks m_alive before touching the map, as it may run after the service is gone. The
    // generation limits the erase to the entry of this very refresh, so one registered later under
    // the same e-mail stays.
    const auto unregister = [this, email, generation, alive] {
        if (alive.expired())
            return;
        auto it = m_refreshes.find(email);
        if (it != m_refreshes.end() && it->generation == generation)
            m_refreshes.erase(it);
    };
    try {
        auto refreshed = co_await refreshTokens(std::move(session));
        unregister();
        ensureAlive(alive);
        // Recorded on success alone; after a failure an earlier result for the account remains.
        m_lastRefreshed.insert(email, refreshed.second);
        co_return refreshed.second;
    } catch (...) {
        // A failed refresh has to leave the map too, or later callers would keep joining the
        // failure. If the try block had already unregistered, this second call finds nothing of
        // its own.
        unregister();
        throw;
    }
}

QCoro::Task<std::pair<std::optional<QString>, GoogleAuthSession>>
GoogleOAuthService::refreshTokens(GoogleAuthSession session)
{
    const std::weak_ptr<const bool> alive = m_alive;
    LoopbackTokens tokens;
    try {
        tokens = co_await m_flow.refresh(session.refreshToken);
    } catch (const LoopbackOAuthException& e) {
        // Only a dead grant becomes the expired error that asks for a new sign-in; other flow
        // failures keep their message and are not marked expired.
        if (e.isExpired())
            throw GoogleOAuthException::expired(session);
        throw GoogleOAuthException(e.message());
    }
    ensureAlive(alive);
    // A refresh reply may come without a new refresh token. The old one is then carried over,
    // since storing an empty one would make the next refresh impossible.
    const QString refreshToken =
        tokens.refreshToken && !tokens.refreshToken->isEmpty() ? *tokens.refreshToken : session.refreshToken;
    const GoogleAuthSession next = session.copyWith(tokens.accessToken, tokens.expiresAt, refreshToken);
    // Only an entry still in the list is replaced: an account removed while
    // its refresh ran stays removed.
    Change change = [next](QList<GoogleAuthSession> list) -> std::optional<QList<GoogleAuthSession>> {
        for (GoogleAuthSession& s : list) {
            if (s.email == next.email) {
                s = next;
                return list;
            }
        }
        return std::nullopt;
    };
    // The new tokens are handed out after the write, so a failed write fails the refresh even
    // though Google has answered.
    co_await queueWrite(std::move(change));
    co_return std::make_pair(tokens.idToken, next);
}

// Calls refreshTokens directly because sharedRefresh passes on just the session and drops the
// identity token. The new access token is stored if the account is still listed, but
// m_lastRefreshed is not updated.
QCoro::Task<QString> GoogleOAuthService::identityToken(GoogleAuthSession session)
{
    const QString email = session.email;
    const auto refreshed = co_await refreshTokens(std::move(session));
    if (!refreshed.first || refreshed.first->isEmpty())
        throw GoogleOAuthException(QStringLiteral("Google did not confirm ") + email + QStringLiteral(". Sign in again."));
    co_return *refreshed.first;
}

QCoro::Task<QStringList> GoogleOAuthService::grantedScopes(GoogleAuthSession session)
{
    const std::weak_ptr<const bool> alive = m_alive;
    const GoogleAuthSession valid = co_await validSession(std::move(session));
    ensureAlive(alive);
    // The token goes in the form body, never in the URL.
    HttpRequest request;
    request.method = "POST";
    request.url = m_tokenInfo;
    request.setHeader("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
    // The escaping keeps the token one form value: a "+" is sent as "%2B", where a bare one would
    // be read as a blank.
    request.body = "access_token=" + QUrl::toPercentEncoding(valid.accessToken);
    request.timeout = kRequestTimeout;
    const HttpResponse response = co_await m_http.send(std::move(request));
    if (response.status != 200)
        throw AppException(QStringLiteral("Token information unavailable."));
    const QJsonDocument doc = QJsonDocument::fromJson(response.body);
    if (!doc.isObject())
        throw AppException(QStringLiteral("Token information unreadable."));
    // The scopes arrive as one blank-separated string. A reply without that field gives an empty
    // list, which missingScopes then reports as none granted.
    const QStringList granted =
        doc.object().value(QStringLiteral("scope")).toString().split(u' ', Qt::SkipEmptyParts);
    qCDebug(mirlDebug).noquote() << QStringLiteral("Google permissions for ") + valid.email + QStringLiteral(": ")
                                        + granted.join(u' ');
    co_return granted;
}

QCoro::Task<QStringList> GoogleOAuthService::missingScopes(GoogleAuthSession session)
{
    QStringList granted;
    try {
        granted = co_await grantedScopes(std::move(session));
    } catch (...) {
        // A failed check looks the same as nothing missing, so an empty result does not prove that
        // the permissions are there.
        co_return QStringList();
    }
    QStringList missing;
    for (const QString& scope : LoopbackOAuthFlow::requestedScopes()) {
        // Names that are not URLs, such as "openid", are passed over, and the comparison with the
        // granted scopes is exact.
        if (scope.startsWith(QLatin1String("https://")) && !granted.contains(scope))
            missing.append(scope);
    }
    co_return missing;
}
