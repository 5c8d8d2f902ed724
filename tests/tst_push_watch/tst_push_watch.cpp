/*
 * Runs a GmailPushWatcher against scripted HTTP replies, a hand-moved clock, an in-memory secure
 * store and a temporary directory, so no network or real time is involved. A typical test builds a
 * Rig, seeds the push file or changes a scripted status, waits for renew or forget, then compares
 * the requests sent, the JSON left on disk and the captured debug lines. The request list grows
 * for the life of a Rig, so counts after a second run include the first. The debug lines are
 * global to the program and have to be cleared between tests.
 */
#include "fake_launcher.h"
#include "linked_file.h"
#include "manual_clock.h"
#include "memory_secure_store.h"
#include "scripted_http_transport.h"
#include "test_async.h"

#include "platform/build_settings.h"
#include "platform/google_endpoints.h"
#include "storage/app_data_directory.h"
#include "google/cloud_push_client.h"
#include "google/gmail_push_watcher.h"
#include "google/gmail_quota_budget.h"
#include "google/gmail_rate_limited_client.h"
#include "google/gmail_service.h"
#include "google/google_oauth_service.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QLoggingCategory>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// The trailing slash matters: the script compares whole addresses made by appending paths such as
// "v1/push/config" directly to this text.
const QString kBase = QStringLiteral("https://api.example.com/base/");
const QString kAda = QStringLiteral("ada@example.com");
const QString kBob = QStringLiteral("bob@example.com");
const QByteArray kTopic = "projects/mirl/topics/gmail";
// Typed as qint64 so that age sums such as 20 * kHourMs = 72,000,000 are worked out in 64 bits.
constexpr qint64 kHourMs = 3600 * 1000;

// Debug text in order of arrival. Tests compare the whole list or expect it empty, so one extra
// debug message from any category fails them.
QStringList g_debugLines;
QtMessageHandler g_previousHandler = nullptr;

// Debug messages are kept here and not printed; other types go on to the earlier handler, so
// warnings and test failures still reach the output.
void captureMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtDebugMsg)
        g_debugLines << message;
    if (g_previousHandler && type != QtDebugMsg)
        g_previousHandler(type, context, message);
}

// Only the token varies. The other values make a complete registration, one for which counts() is
// true, as registrationFromMap confirms.
IosPushRegistration registration(const QString& token)
{
    return IosPushRegistration::fromMap({{QStringLiteral("authorized"), true},
                                         {QStringLiteral("token"), token},
                                         {QStringLiteral("environment"), QStringLiteral("production")},
                                         {QStringLiteral("bundleId"), QStringLiteral("app.mirl.mail")}});
}

// Google, Gmail and the relay answered from one script.
struct Rig
{
    // Members are built from top to bottom and destroyed in reverse, and later ones hold on to
    // earlier ones. The clock has to precede the transport, and the watcher comes last so that it
    // goes away before the services it was given.
    QTemporaryDir dir;
    ManualClock clock;
    // Shared because the Gmail client and the relay each take the pointer, while the OAuth service
    // gets a reference to the same transport. All their requests therefore land in one list.
    std::shared_ptr<ScriptedHttpTransport> http = std::make_shared<ScriptedHttpTransport>(&clock);
    MemorySecureStore store;
    FakeLauncher launcher;
    BuildSettings build{QStringLiteral("client"), QStringLiteral("secret"), QString(), QString()};
    GoogleOAuthService auth{store, *http, launcher, clock, GoogleEndpoints::production(), build};
    GmailQuotaBudget budget{clock};  // of its own, so no test waits for another's quota
    GmailService gmail{auth, std::make_unique<GmailRateLimitedClient>(http, clock, budget)};
    CloudPushClient relay{QUrl(kBase), auth, http};
    AppPaths paths = AppPaths::under(dir.path());
    GmailPushWatcher watcher{gmail, auth, relay, paths, clock};

    // Read when a request arrives, so a test can still change the reply or delay it after the Rig
    // is built, as long as it does so before calling renew.
    ScriptedReply config = ScriptedReply::json(200, "{\"topicName\":\"" + kTopic + "\"}");
    QHash<QString, int> watchStatus;  // by access token's account, default 200
    // Answers both POST and DELETE, since the script matches this address without looking at the
    // method.
    int devicesStatus = 200;
    // Counts replies from the token endpoint and numbers the id tokens: the first is "id-1", the
    // next "id-2". A request body thus shows which fetch it used.
    int idTokens = 0;

    // The sessions are saved before the constructor returns, so a test body can call the watcher
    // right away.
    explicit Rig(const QStringList& accounts = {kAda})
    {
        // The handler captures this and reads the members on each request. Changes to the statuses
        // take effect at once, and the Rig has to stay at its address while the transport may call
        // it.
        http->handler = [this](const HttpRequest& r) -> std::optional<ScriptedReply> {
            const QString url = r.url.toString();
            if (url.endsWith(u"/token")) {
                ++idTokens;
                return ScriptedReply::json(
                    200, "{\"access_token\":\"fresh\",\"expires_in\":3599,\"id_token\":\"id-" + QByteArray::number(idTokens)
                             + "\"}");
            }
            if (url.endsWith(u"/users/me/watch")) {
                const QString account = QString::fromUtf8(r.header("Authorization")).section(u'-', 1);
                return ScriptedReply::json(watchStatus.value(account, 200),
                                           "{\"historyId\":\"4711\",\"expiration\":\"1772500000000\"}");
            }
            if (url == kBase + QStringLiteral("v1/push/config"))
                return config;
            if (url == kBase + QStringLiteral("v1/push/devices"))
                return ScriptedReply::json(devicesStatus, "{}");
            // Other addresses are not claimed here, among them those that baseUrlFromEnvironment
            // scripts through http->on.
            return std::nullopt;
        };
        for (const QString& email : accounts) {
            GoogleAuthSession s;
            s.email = email;
            s.name = email;
            // The account rides in the token so the script can fail one account's watch.
            s.accessToken = QStringLiteral("token-") + email;
            s.refreshToken = QStringLiteral("refresh");
            // Far beyond the longest clock jump in these tests, 20 hours, so the access token does
            // not expire midway and the token endpoint is asked for id tokens only.
            s.expiresAt = clock.now().addSecs(100 * 3600);
            waitTask(auth.saveSession(s));
        }
    }

    // Gives a default session with no e-mail address when the account is not stored.
    GoogleAuthSession session(const QString& email)
    {
        for (const GoogleAuthSession& s : waitTask(auth.loadSessions()))
            if (s.email == email)
                return s;
        return {};
    }

    QString filePath() { return waitTask(appDataDirectory(paths.applicationSupport)) + QStringLiteral("/gmail_push.json"); }
    // Opening with WriteOnly truncates, so the bytes become the whole file. They are flushed when
    // f is destroyed on return, before the watcher reads them.
    void writeFile(const QByteArray& bytes)
    {
        QFile f(filePath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // A file that cannot be opened reads as empty, the same as one with no content;
    // relayTopicFailure uses QFile::exists to tell them apart.
    QByteArray file()
    {
        QFile f(filePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // A missing file, broken JSON and an unknown account all give an empty object, whose watchedAt
    // then converts to 0.
    QJsonObject entry(const QString& email)
    {
        return QJsonDocument::fromJson(file()).object().value(email).toObject();
    }
    // Matches by ending, so "/users/me/watch" collects the watches of all accounts. The order of
    // sending is kept, which makes last() the newest request.
    QList<HttpRequest> sent(const QString& suffix) const
    {
        QList<HttpRequest> out;
        for (const HttpRequest& r : http->requests)
            if (r.url.toString().endsWith(suffix))
                out.append(r);
        return out;
    }
    qint64 nowMs() const { return clock.now().millisSinceEpoch(); }
};

}  // namespace

// QTest calls initTestCase once and init before each test function and each data row. A slot
// ending in _data supplies the rows for the slot of the same name.
class TstPushWatch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void renewalByAge_data();
    void renewalByAge();
    void fileRoundTrip();
    void linkedFileIsReplaced();
    void damagedFile_data();
    void damagedFile();
    void topicFromRelay();
    void relayTopicFailure_data();
    void relayTopicFailure();
    void gmailFailureKeepsOldState();
    void deviceRegistration_data();
    void deviceRegistration();
    void registerFailureSwallowed();
    void disablingUnregisters();
    void forgetRemovesEntry();
    void busyRunTakesLatestRequest();
    void sessionFailureEndsRun();
    void baseUrlFromEnvironment_data();
    void baseUrlFromEnvironment();
    void registrationFromMap();
};

void TstPushWatch::initTestCase()
{
    // The program's debug lines are off unless asked for.
    QLoggingCategory::setFilterRules(QStringLiteral("mirl.debug=true"));
    g_previousHandler = qInstallMessageHandler(captureMessages);
}

// Without this, a line logged by one row would fail the next row that expects silence.
void TstPushWatch::init() { g_debugLines.clear(); }

void TstPushWatch::renewalByAge_data()
{
    QTest::addColumn<QByteArray>("entry");  // "" for no entry; "AGE" replaced by the stored time
    QTest::addColumn<qint64>("ageMs");
    QTest::addColumn<bool>("renewed");
    QTest::newRow("no entry") << QByteArray() << qint64(0) << true;
    // One minute short of the limit: 72,000,000 - 60,000 = 71,940,000 ms, and the watch is kept.
    QTest::newRow("19h59m") << QByteArray("{\"watchedAt\":AGE,\"deviceToken\":null}") << 20 * kHourMs - 60000
                            << false;
    // The limit itself counts as due, so the comparison includes equality.
    QTest::newRow("exactly 20h") << QByteArray("{\"watchedAt\":AGE,\"deviceToken\":null}") << 20 * kHourMs << true;
    // A missing deviceToken is no reason to renew; only the age decides here.
    QTest::newRow("just now") << QByteArray("{\"watchedAt\":AGE}") << qint64(0) << false;
    QTest::newRow("no watchedAt") << QByteArray("{\"deviceToken\":null}") << qint64(0) << true;
    // No 64-bit integer holds 1e300. Such a time has to be treated as unusable and lead to a new
    // watch, not to a converted number.
    QTest::newRow("watchedAt out of range") << QByteArray("{\"watchedAt\":1e300}") << qint64(0) << true;
}

void TstPushWatch::renewalByAge()
{
    QFETCH(QByteArray, entry);
    QFETCH(qint64, ageMs);
    QFETCH(bool, renewed);
    Rig rig;
    // The clock stands still during the run, so both the stored age and the time written by a
    // renewal can be compared exactly.
    const qint64 storedAt = rig.nowMs() - ageMs;
    if (!entry.isEmpty())
        rig.writeFile("{\"ada@example.com\":" + QByteArray(entry).replace("AGE", QByteArray::number(storedAt)) + "}");

    waitTask(rig.watcher.renew(true, std::nullopt));

    QCOMPARE(rig.sent(QStringLiteral("/users/me/watch")).size(), renewed ? 1 : 0);
    // A kept watch must keep its old time as well. Writing the current time without a request
    // would put off the next renewal. Milliseconds since the epoch fit a double exactly.
    QCOMPARE(qint64(rig.entry(kAda).value(u"watchedAt").toDouble()), renewed ? rig.nowMs() : storedAt);
    QVERIFY(g_debugLines.isEmpty());
}

void TstPushWatch::fileRoundTrip()
{
    Rig rig({kAda, kBob});
    // Ada has no entry and Bob's time is ancient, so both are due. Bob's token has to survive a
    // renewal that brings no registration.
    rig.writeFile("{\"bob@example.com\":{\"watchedAt\":1,\"deviceToken\":\"tok-b\"}}");
    waitTask(rig.watcher.renew(true, std::nullopt));
    const QByteArray now = QByteArray::number(rig.nowMs());
    // Compared as bytes, which fixes the order of the keys and the absence of spaces. A comparison
    // through QJsonObject would not notice a changed order.
    QCOMPARE(rig.file(), "{\"ada@example.com\":{\"watchedAt\":" + now
                             + ",\"deviceToken\":null},\"bob@example.com\":{\"watchedAt\":" + now
                             + ",\"deviceToken\":\"tok-b\"}}");

    // Read back an hour later: nothing is due.
    rig.clock.advance(1h);
    waitTask(rig.watcher.renew(true, std::nullopt));
    // Still the two requests of the first run: an hour is well under the 20-hour limit.
    QCOMPARE(rig.sent(QStringLiteral("/users/me/watch")).size(), 2);
}

// A link in the file's place is replaced by the new file; its target keeps
// its content.
void TstPushWatch::linkedFileIsReplaced()
{
    Rig rig;
    // The link has to be in place before the watcher writes, or the run would only show an
    // ordinary first save.
    const LinkedFile linked(rig.filePath());
    QVERIFY(linked.planted());
    waitTask(rig.watcher.renew(true, std::nullopt));
    QCOMPARE(linked.replaceFault(), QString());
    QCOMPARE(qint64(rig.entry(kAda).value(u"watchedAt").toDouble()), rig.nowMs());
}

void TstPushWatch::damagedFile_data()
{
    // The damage goes from the outside in: text that does not parse, a root that is no object, an
    // entry that is no object, and a time that is no number.
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("not json") << QByteArray("{\"ada@example.com\":{\"watchedAt\":");
    QTest::newRow("a list") << QByteArray("[1,2]");
    QTest::newRow("entry not an object") << QByteArray("{\"ada@example.com\":5}");
    QTest::newRow("time of the wrong kind") << QByteArray("{\"ada@example.com\":{\"watchedAt\":\"soon\"}}");
}

// Damaged state counts as no state: the account is watched again, the file is overwritten with a
// good entry, and nothing is logged.
void TstPushWatch::damagedFile()
{
    QFETCH(QByteArray, content);
    Rig rig;
    rig.writeFile(content);
    waitTask(rig.watcher.renew(true, std::nullopt));
    QCOMPARE(rig.sent(QStringLiteral("/users/me/watch")).size(), 1);
    QCOMPARE(qint64(rig.entry(kAda).value(u"watchedAt").toDouble()), rig.nowMs());
    QVERIFY(g_debugLines.isEmpty());
}

void TstPushWatch::topicFromRelay()
{
    Rig rig;
    waitTask(rig.watcher.renew(true, std::nullopt));
    const QList<HttpRequest> config = rig.sent(QStringLiteral("v1/push/config"));
    QCOMPARE(config.size(), 1);
    QCOMPARE(config.first().method, QByteArray("GET"));
    // A request without a time limit could keep a run open, and later requests wait for the run in
    // progress.
    QVERIFY(config.first().timeout > 0ms);
    const QList<HttpRequest> watch = rig.sent(QStringLiteral("/users/me/watch"));
    QCOMPARE(watch.size(), 1);
    QCOMPARE(QJsonDocument::fromJson(watch.first().body).object().value(u"topicName").toString(),
             QString::fromUtf8(kTopic));

    // The topic is read once per client.
    rig.clock.advance(std::chrono::milliseconds(20 * kHourMs));
    waitTask(rig.watcher.renew(true, std::nullopt));
    QCOMPARE(rig.sent(QStringLiteral("/users/me/watch")).size(), 2);
    QCOMPARE(rig.sent(QStringLiteral("v1/push/config")).size(), 1);
    // The kept topic is the one the later watches ask for.
    QCOMPARE(QJsonDocument::fromJson(rig.sent(QStringLiteral("/users/me/watch")).last().body)
                 .object()
                 .value(u"topicName")
                 .toString(),
             QString::fromUtf8(kTopic));
}

void TstPushWatch::relayTopicFailure_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("line");
    // The relay's own message is added after a colon when the body has one; otherwise, as in the
    // next row, the line ends after the status.
    QTest::newRow("503 with message")
        << 503 << QByteArray("{\"message\":\"Worker asleep\"}")
        << QStringLiteral("Gmail push is not available: Could not read the push setup (503): Worker asleep");
    QTest::newRow("500 without json") << 500 << QByteArray("oops")
                                      << QStringLiteral("Gmail push is not available: Could not read the push setup (500).");
    // Success with an empty topic is a failure too, since Gmail would have nothing to publish to.
    QTest::newRow("no topic") << 200 << QByteArray("{\"topicName\":\"\"}")
                              << QStringLiteral("Gmail push is not available: The push Worker has no Gmail topic.");
}

// The failure is logged once and does not reach the caller. It comes before any watch, and no file
// is written, so the account stays due for the next run.
void TstPushWatch::relayTopicFailure()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, line);
    Rig rig;
    rig.config = ScriptedReply::json(status, body);
    waitTask(rig.watcher.renew(true, std::nullopt));
    QCOMPARE(g_debugLines, QStringList{line});
    QVERIFY(rig.sent(QStringLiteral("/users/me/watch")).isEmpty());
    QVERIFY(!QFile::exists(rig.filePath()));
}

void TstPushWatch::gmailFailureKeepsOldState()
{
    // Two accounts show that one failure does not stop the other: Ada's watch gets 404 while Bob's
    // goes through in the same run.
    Rig rig({kAda, kBob});
    rig.writeFile("{\"ada@example.com\":{\"watchedAt\":5,\"deviceToken\":null}}");
    rig.watchStatus[kAda] = 404;
    waitTask(rig.watcher.renew(true, std::nullopt));
    QCOMPARE(g_debugLines.size(), 1);
    QVERIFY2(g_debugLines.first().startsWith(u"Gmail push for ada@example.com: "), qPrintable(g_debugLines.first()));
    // The old time 5 stays, so Ada is still overdue and the next run tries her again.
    QCOMPARE(qint64(rig.entry(kAda).value(u"watchedAt").toDouble()), qint64(5));
    QCOMPARE(qint64(rig.entry(kBob).value(u"watchedAt").toDouble()), rig.nowMs());
}

void TstPushWatch::deviceRegistration_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QVariantMap>("map");  // empty: no registration at all
    QTest::addColumn<bool>("registers");
    const QVariantMap full{{QStringLiteral("authorized"), true},
                           {QStringLiteral("token"), QStringLiteral("dev-1")},
                           {QStringLiteral("environment"), QStringLiteral("production")},
                           {QStringLiteral("bundleId"), QStringLiteral("app.mirl.mail")}};
    QVariantMap notAuthorized = full;
    // The text "true" is not the boolean true and must not pass as permission.
    notAuthorized[QStringLiteral("authorized")] = QStringLiteral("true");
    QVariantMap noBundle = full;
    noBundle.remove(QStringLiteral("bundleId"));
    QTest::newRow("no registration") << true << QVariantMap() << false;
    QTest::newRow("not authorized") << true << notAuthorized << false;
    QTest::newRow("missing bundle id") << true << noBundle << false;
    // A complete registration is ignored while alerts are off. No removal is sent either, because
    // no token was stored before.
    QTest::newRow("alerts off") << false << full << false;
    QTest::newRow("counts") << true << full << true;
}

void TstPushWatch::deviceRegistration()
{
    QFETCH(bool, enabled);
    QFETCH(QVariantMap, map);
    QFETCH(bool, registers);
    Rig rig;
    // Stays empty for an empty map, so that row passes no registration at all instead of one
    // without values.
    std::optional<IosPushRegistration> reg;
    if (!map.isEmpty())
        reg = IosPushRegistration::fromMap(map);
    waitTask(rig.watcher.renew(enabled, reg));

    // The Gmail watch does not depend on the device: it is sent in every row, even with alerts
    // off.
    QCOMPARE(rig.sent(QStringLiteral("/users/me/watch")).size(), 1);
    const QList<HttpRequest> devices = rig.sent(QStringLiteral("v1/push/devices"));
    QCOMPARE(devices.size(), registers ? 1 : 0);
    QCOMPARE(rig.idTokens, registers ? 1 : 0);
    if (registers) {
        QCOMPARE(devices.first().method, QByteArray("POST"));
        QCOMPARE(devices.first().header("Content-Type"), QByteArray("application/json"));
        // The historyId 4711 comes from the watch reply, so the watch has to finish before the
        // device is registered.
        QCOMPARE(devices.first().body, QByteArray("{\"idToken\":\"id-1\",\"deviceToken\":\"dev-1\",\"environment\":"
                                                  "\"production\",\"bundleId\":\"app.mirl.mail\",\"historyId\":\"4711\"}"));
        QCOMPARE(rig.entry(kAda).value(u"deviceToken").toString(), QStringLiteral("dev-1"));

        // A new token renews at once, whatever the age of the watch.
        waitTask(rig.watcher.renew(true, registration(QStringLiteral("dev-2"))));
        QCOMPARE(rig.sent(QStringLiteral("/users/me/watch")).size(), 2);
        QCOMPARE(rig.entry(kAda).value(u"deviceToken").toString(), QStringLiteral("dev-2"));
    } else {
        // isNull is false for a missing key, so the file has to hold an explicit null.
        QVERIFY(rig.entry(kAda).value(u"deviceToken").isNull());
    }
    QVERIFY(g_debugLines.isEmpty());
}

// The watch itself succeeds here and only the device call fails, yet the watch time is held back
// along with the token.
void TstPushWatch::registerFailureSwallowed()
{
    Rig rig;
    rig.devicesStatus = 500;
    waitTask(rig.watcher.renew(true, registration(QStringLiteral("dev-1"))));
    QCOMPARE(g_debugLines,
             QStringList{QStringLiteral("Gmail push for ada@example.com: Could not turn on alerts for ada@example.com (500).")});
    // Not recorded, so the next run tries again.
    QVERIFY(rig.entry(kAda).isEmpty());
}

void TstPushWatch::disablingUnregisters()
{
    Rig rig;
    // One hour old and so not due, which leaves the removal of the device as the only work.
    const qint64 recent = rig.nowMs() - kHourMs;
    rig.writeFile("{\"ada@example.com\":{\"watchedAt\":" + QByteArray::number(recent) + ",\"deviceToken\":\"dev-1\"}}");

    rig.devicesStatus = 502;
    waitTask(rig.watcher.renew(false, registration(QStringLiteral("dev-1"))));
    QCOMPARE(g_debugLines, QStringList{QStringLiteral("Could not stop alerts for ada@example.com: Could not turn off "
                                                      "alerts for ada@example.com (502).")});
    // The token is kept after a failed removal; without it the next run would not know what to
    // unregister.
    QCOMPARE(rig.entry(kAda).value(u"deviceToken").toString(), QStringLiteral("dev-1"));

    rig.devicesStatus = 200;
    waitTask(rig.watcher.renew(false, registration(QStringLiteral("dev-1"))));
    const QList<HttpRequest> devices = rig.sent(QStringLiteral("v1/push/devices"));
    QCOMPARE(devices.size(), 2);
    QCOMPARE(devices.last().method, QByteArray("DELETE"));
    // "id-2" shows that the second attempt fetched a fresh id token instead of reusing the one
    // from the failed attempt.
    QCOMPARE(devices.last().body, QByteArray("{\"idToken\":\"id-2\",\"deviceToken\":\"dev-1\"}"));
    QVERIFY(rig.entry(kAda).value(u"deviceToken").isNull());
    QCOMPARE(qint64(rig.entry(kAda).value(u"watchedAt").toDouble()), recent);
    QVERIFY(rig.sent(QStringLiteral("/users/me/watch")).isEmpty());
}

void TstPushWatch::forgetRemovesEntry()
{
    Rig rig({kAda, kBob});
    rig.writeFile("{\"ada@example.com\":{\"watchedAt\":5,\"deviceToken\":\"dev-1\"},"
                  "\"bob@example.com\":{\"watchedAt\":6,\"deviceToken\":null}}");
    // Removal from the relay and from the file go together, and Bob's entry has to come through
    // unchanged.
    waitTask(rig.watcher.forget(rig.session(kAda)));
    QCOMPARE(rig.file(), QByteArray("{\"bob@example.com\":{\"watchedAt\":6,\"deviceToken\":null}}"));
    const QList<HttpRequest> devices = rig.sent(QStringLiteral("v1/push/devices"));
    QCOMPARE(devices.size(), 1);
    QCOMPARE(devices.first().method, QByteArray("DELETE"));

    waitTask(rig.watcher.forget(rig.session(kBob)));
    // Bob had no device token, so no further DELETE is sent. The file stays, as an empty object.
    QCOMPARE(rig.file(), QByteArray("{}"));
    QCOMPARE(rig.sent(QStringLiteral("v1/push/devices")).size(), 1);
}

void TstPushWatch::busyRunTakesLatestRequest()
{
    Rig rig;
    rig.writeFile("{\"ada@example.com\":{\"watchedAt\":1,\"deviceToken\":\"dev-0\"}}");
    // The delayed topic reply holds the first run open until the clock moves, so the next three
    // requests arrive while it is busy.
    rig.config.after(1s);
    auto first = rig.watcher.renew(true, std::nullopt);
    auto a = rig.watcher.renew(true, registration(QStringLiteral("dev-2")));
    auto b = rig.watcher.renew(true, registration(QStringLiteral("dev-3")));
    // Replaces the two waiting requests before it. With alerts off, it has to unregister "dev-0",
    // the token already in the file.
    auto c = rig.watcher.renew(false, std::nullopt);
    // Callers whose requests were replaced also wait, and each of their tasks still has to finish
    // below.
    QVERIFY(!first.isReady() && !a.isReady() && !b.isReady() && !c.isReady());
    rig.clock.advance(1s);
    waitTask(std::move(first));
    waitTask(std::move(a));
    waitTask(std::move(b));
    waitTask(std::move(c));

    // The first request watched the account; only the last of the others ran.
    QCOMPARE(rig.sent(QStringLiteral("/users/me/watch")).size(), 1);
    const QList<HttpRequest> devices = rig.sent(QStringLiteral("v1/push/devices"));
    QCOMPARE(devices.size(), 1);
    // A POST here would mean that "dev-2" or "dev-3" had been registered on the way.
    QCOMPARE(devices.first().method, QByteArray("DELETE"));
    QCOMPARE(rig.sent(QStringLiteral("v1/push/config")).size(), 1);
    QVERIFY(rig.entry(kAda).value(u"deviceToken").isNull());
}

void TstPushWatch::sessionFailureEndsRun()
{
    Rig rig;
    // Makes one read of the store fail; the second renew below reads it successfully.
    rig.store.failReads = 1;
    // The session list is cached after the first read; a new service reads the store again.
    GoogleOAuthService auth(rig.store, *rig.http, rig.launcher, rig.clock, GoogleEndpoints::production(), rig.build);
    GmailPushWatcher watcher(rig.gmail, auth, rig.relay, rig.paths, rig.clock);
    // A failure to load the sessions reaches the caller, unlike the relay and Gmail failures
    // above, which are only logged.
    QVERIFY_THROWS_EXCEPTION(SecureStoreException, waitTask(watcher.renew(true, std::nullopt)));
    // The failed run is over: the next request starts a new one.
    waitTask(watcher.renew(true, std::nullopt));
    QCOMPARE(rig.sent(QStringLiteral("/users/me/watch")).size(), 1);
}

void TstPushWatch::baseUrlFromEnvironment_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("config");  // empty: no client
    // The spaces around the setting are dropped, and a slash is put between the folder "mirl" and
    // "v1" although the setting has none.
    QTest::newRow("https with folder") << QStringLiteral(" https://api.example.com/mirl ")
                                       << QStringLiteral("https://api.example.com/mirl/v1/push/config");
    QTest::newRow("localhost over http") << QStringLiteral("http://localhost:8787")
                                         << QStringLiteral("http://localhost:8787/v1/push/config");
    // Plain http is accepted for localhost only; for another host no client is made, the same as
    // for an empty setting.
    QTest::newRow("http elsewhere") << QStringLiteral("http://api.example.com/") << QString();
    QTest::newRow("empty") << QString() << QString();
}

void TstPushWatch::baseUrlFromEnvironment()
{
    QFETCH(QString, setting);
    QFETCH(QString, config);
    Rig rig;
    BuildSettings build;
    build.apiBaseUrl = setting;
    const std::unique_ptr<CloudPushClient> client = CloudPushClient::fromEnvironment(rig.auth, build, rig.http);
    QCOMPARE(client != nullptr, !config.isEmpty());
    // Rows that expect no client end here, after the comparison above has confirmed it.
    if (!client)
        return;
    rig.http->on("GET", config, ScriptedReply::json(200, "{\"topicName\":\"t\"}"));
    QCOMPARE(waitTask(client->topicName()), QStringLiteral("t"));
    QCOMPARE(rig.http->requests.last().url.toString(), config);
}

void TstPushWatch::registrationFromMap()
{
    // The number 1 does not count as true, and the number 5 is not turned into text: values of the
    // wrong kind are treated as absent.
    const IosPushRegistration none = IosPushRegistration::fromMap({{QStringLiteral("authorized"), 1},
                                                                   {QStringLiteral("token"), 5}});
    QVERIFY(!none.authorized);
    QVERIFY(!none.token);
    QVERIFY(!none.counts());
    QVERIFY(registration(QStringLiteral("t")).counts());
}

// Creates a QCoreApplication, so the tests have an event loop but need no display.
QTEST_GUILESS_MAIN(TstPushWatch)
#include "tst_push_watch.moc"
