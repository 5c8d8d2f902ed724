/*
 * Checks the Google client stack, mostly against a scripted transport and a clock moved by hand:
 * quota pricing, the token bucket, priorities, request slots, retries, pauses, error wording,
 * request building and token renewal. A typical test starts a send, which runs until it must wait,
 * then advances the clock by exact amounts and looks at which requests reached the transport
 * before it collects the task. Other tests destroy a client or service while work is pending and
 * check that its caller still ends. The timings rest on a bucket of 1000 units that refills at 80
 * a second, and on eight slots.
 */
#include "manual_clock.h"
#include "scripted_http_transport.h"
#include "test_async.h"
#include "fake_google_fixture.h"

#include "google/gmail_quota_budget.h"
#include "google/gmail_quota_meter.h"
#include "google/gmail_rate_limited_client.h"
#include "google/gmail_service.h"
#include "google/google_oauth_exception.h"
#include "google/calendar_service.h"
#include "google/drive_app_data_records.h"
#include "google/google_oauth_service.h"
#include "fake_launcher.h"
#include "memory_secure_store.h"
#include "platform/build_settings.h"
#include "platform/google_endpoints.h"
#include "platform/file_ops.h"
#include "platform/workers.h"
#include "storage/mail_local_store.h"
#include "storage/thread_store.h"
#include "storage/triage_store.h"

#include <QTemporaryDir>

#include <QTest>

#include <cstring>
#include <map>
#include <vector>
#include <stdexcept>

// QTest passes data rows through Qt's meta-type system, so the type is declared here to serve as a
// column for addColumn and QFETCH. serverErrors and clientGoneWhileRequestRuns depend on it.
Q_DECLARE_METATYPE(ScriptedReply)

using namespace std::chrono_literals;
using F = ScriptedReply::Failure;

namespace {

const QString gmailBase = QStringLiteral("https://gmail.googleapis.com/gmail/v1/users/me/");
// Calendar requests take no quota units, so tests of slots, retry delays and time-outs use this
// base to keep bucket refills out of their timing. On Gmail, a 100-unit read after a 429 would
// wait 1.25 s for the refill alone.
const QString calendarBase = QStringLiteral("https://www.googleapis.com/calendar/v3/");

HttpRequest get(const QString& url)
{
    HttpRequest r;
    r.method = "GET";
    r.url = QUrl(url);
    return r;
}

HttpRequest post(const QString& url)
{
    HttpRequest r = get(url);
    r.method = "POST";
    r.body = "{}";
    return r;
}

// A session store whose stored tokens are always stale: only the refreshed
// one may reach the wire.
class FakeSessions final : public GoogleSessionProvider
{
public:
    QList<GoogleAuthSession> stored;
    // Emails passed to validSession, in call order. An empty list proves that no session was
    // chosen, which is how sessionLookupIsExact shows that a near match stops before validation.
    QStringList validated;

    void add(const QString& email)
    {
        GoogleAuthSession s;
        s.email = email;
        s.name = email;
        // This token must not appear in an Authorization header. validSession replaces it in the
        // copy it returns, and frameRequests compares with "Bearer ya29.token", so a client that
        // skipped validation would fail there.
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
        validated.append(session.email);
        session.accessToken = QStringLiteral("ya29.token");
        co_return session;
    }
};

// Hands out "ya29.token"; a renewal gives "ya29.renewed", or, when it
// cannot renew, the same token again.
class RenewingSessions final : public GoogleSessionProvider
{
public:
    // When false, renewedSession returns the token it was given. The client then has nothing new
    // to try and hands the 401 to its caller without a second request.
    bool canRenew = true;
    QStringList renewedFrom;  // the refused tokens

    QCoro::Task<QList<GoogleAuthSession>> loadSessions() override
    {
        GoogleAuthSession s;
        s.email = QStringLiteral("me@example.com");
        s.accessToken = QStringLiteral("stale");
        s.refreshToken = QStringLiteral("refresh");
        co_return QList<GoogleAuthSession>{s};
    }
    QCoro::Task<GoogleAuthSession> validSession(GoogleAuthSession session) override
    {
        session.accessToken = QStringLiteral("ya29.token");
        co_return session;
    }
    QCoro::Task<GoogleAuthSession> renewedSession(GoogleAuthSession session) override
    {
        // Recorded before the token is replaced, so the list holds the refused token and not its
        // successor. Its length also counts the renewals, and unauthorizedRenewsOnce expects one
        // at most.
        renewedFrom.append(session.accessToken);
        if (canRenew)
            session.accessToken = QStringLiteral("ya29.renewed");
        co_return session;
    }
};

// Opens the frame that the operations of the Gmail client are built on.
class FrameProbe final : public GmailService
{
public:
    using GmailService::ensureSuccess;
    using GmailService::GmailService;
    using GmailService::gmailUrl;
    using GmailService::headers;
    using GmailService::peopleUrl;
    using GmailService::sendRequest;
    using GmailService::sessionFor;
};

// One client over a scripted transport, a manual clock and a budget of its own.
struct Rig
{
    // Declaration order is construction order: transport and budget both take the clock, and the
    // client takes all three. Destruction runs the other way, so the client goes while the things
    // it refers to are still alive.
    ManualClock clock;
    std::shared_ptr<ScriptedHttpTransport> transport = std::make_shared<ScriptedHttpTransport>(&clock);
    GmailQuotaBudget budget{clock};
    GmailRateLimitedClient client{transport, clock, budget};

    // A fixed 0.5 makes the retry jitter exactly half a second. The first back-off is then 1 s +
    // 0.5 s = 1.5 s, and tests can probe it to the millisecond.
    Rig() { client.setRandomSource([] { return 0.5; }); }
};

int requestsTo(const ScriptedHttpTransport& t, const QString& prefix)
{
    int n = 0;
    for (const auto& r : t.requests)
        n += r.url.toString().startsWith(prefix) ? 1 : 0;
    return n;
}

}  // namespace

// QTest calls each private slot as a test. Where a slot of the same name with _data exists, that
// one runs first and the test then runs once per row. A new test must be declared here to run at
// all. Q_OBJECT in a source file is also why the .moc file is included at the end.
class TestGoogleClient : public QObject
{
    Q_OBJECT

private slots:
    void pricing_data();
    void pricing();
    void readsCostTheirPrice();
    void bigTakeWaitsForFullBucket();
    void shorterPauseKeepsLongerRefillStart();
    void foregroundTakeGoesFirst();
    void backgroundLeavesRoomForTheUser();
    void foregroundRequestOvertakesBackgroundQueue();
    void foregroundGetsNextSlot();
    void retryDelay_data();
    void retryDelay();
    void fifthRateLimitIsReturned();
    void forbidden_data();
    void forbidden();
    void resend_data();
    void resend();
    void hangingRequestTimesOut();
    void answerSizeIsCapped_data();
    void answerSizeIsCapped();
    void pauseHoldsBackItsOwnApi_data();
    void pauseHoldsBackItsOwnApi();
    void serverErrors_data();
    void serverErrors();
    void lockoutHeldUntilItsTime();
    void ninthRequestWaitsForSlot();
    void slowBodyGivesSlotUp();
    void closedClientFails();
    void clientGoneWhileRequestRuns_data();
    void clientGoneWhileRequestRuns();
    void clientGoneWhileWaitingForQuota();
    void serviceGoneWhileRequestRuns_data();
    void serviceGoneWhileRequestRuns();
    void describeGoogleError_data();
    void describeGoogleError();
    void errorWording_data();
    void errorWording();
    void sessionLookupIsExact();
    void frameRequests();
    void unauthorizedRenewsOnce_data();
    void unauthorizedRenewsOnce();
};

void TestGoogleClient::pricing_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    // Carries what format=metadata in the query would say, since the path does not show it. It
    // changes the price of the same thread read from 100 to 20 units.
    QTest::addColumn<bool>("metadata");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("units");
    const QString me = QStringLiteral("/gmail/v1/users/me/");
    QTest::newRow("thread metadata") << QByteArray("GET") << me + "threads/t1" << true
                                     << "threads.get(metadata)" << 20;
    QTest::newRow("thread full") << QByteArray("GET") << me + "threads/t1" << false << "threads.get" << 100;
    // The kind comes from the shape of the path: a GET with nothing after the resource name counts
    // as a list, so this becomes profile.list although it reads a single thing.
    QTest::newRow("profile") << QByteArray("GET") << me + "profile" << false << "profile.list" << 1;
    QTest::newRow("attachment") << QByteArray("GET") << me + "messages/m1/attachments/a1" << false
                                << "attachments.get" << 10;
    QTest::newRow("watch") << QByteArray("POST") << me + "watch" << false << "watch.create" << 100;
    QTest::newRow("filter create") << QByteArray("POST") << me + "settings/filters" << false
                                   << "settings.POST" << 5;
    QTest::newRow("modify") << QByteArray("POST") << me + "threads/t1/modify" << false << "threads.modify" << 10;
    // The piece after messages is an action here and not an id, so the kind takes its name from
    // it. drafts/send works the same way, while drafts/d1 is named by the HTTP method.
    QTest::newRow("batchModify") << QByteArray("POST") << me + "messages/batchModify" << false
                                 << "messages.batchModify" << 50;
    QTest::newRow("draft send") << QByteArray("POST") << me + "drafts/send" << false << "drafts.send" << 100;
    QTest::newRow("draft update") << QByteArray("PUT") << me + "drafts/d1" << false << "drafts.update" << 10;
    QTest::newRow("draft delete") << QByteArray("DELETE") << me + "drafts/d1" << false << "drafts.delete" << 10;
    const QString upload = QStringLiteral("/upload/gmail/v1/users/me/");
    QTest::newRow("upload draft create") << QByteArray("POST") << upload + "drafts" << false << "drafts.create" << 10;
    QTest::newRow("upload draft update") << QByteArray("PUT") << upload + "drafts/d1" << false << "drafts.update"
                                         << 10;
    QTest::newRow("upload send") << QByteArray("POST") << upload + "messages/send" << false << "messages.send"
                                 << 100;
    QTest::newRow("history") << QByteArray("GET") << me + "history" << false << "history.list" << 2;
    QTest::newRow("label") << QByteArray("GET") << me + "labels/INBOX" << false << "labels.get" << 1;
    // Too short to name a resource, but the meter must still return a kind, and unitsFor prices it
    // at 5 units. The next row has no pieces at all and falls back to the method and path as its
    // kind.
    QTest::newRow("short path") << QByteArray("GET") << QStringLiteral("/gmail/v1") << false << "gmail.get" << 5;
    QTest::newRow("no pieces") << QByteArray("GET") << QStringLiteral("/") << false << "GET /" << 5;
}

void TestGoogleClient::pricing()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(bool, metadata);
    QFETCH(QString, kind);
    QFETCH(int, units);
    QCOMPARE(GmailQuotaMeter::kindOf(method, path, metadata), kind);
    QCOMPARE(GmailQuotaMeter::unitsFor(kind), units);
}

// The clock is not advanced, so nothing refills and each drop in available() is exactly the price
// of the request before it: 1000 - 20 = 980, 980 - 100 = 880, 880 - 100 = 780.
void TestGoogleClient::readsCostTheirPrice()
{
    Rig rig;
    rig.transport->on("", gmailBase, ScriptedReply::json(200, "{}"), true);
    waitTask(rig.client.send(get(gmailBase + "threads/t1?format=metadata&metadataHeaders=From")));
    QCOMPARE(rig.budget.available(), 980.0);
    waitTask(rig.client.send(get(gmailBase + "threads/t1?format=full")));
    QCOMPARE(rig.budget.available(), 880.0);
    // Gmail's upload URI costs what its method costs.
    const QString upload = QStringLiteral("https://gmail.googleapis.com/upload/gmail/v1/users/me/");
    rig.transport->on("", upload, ScriptedReply::json(200, "{}"), true);
    HttpRequest send;
    send.method = "POST";
    send.url = QUrl(upload + "messages/send?uploadType=multipart");
    waitTask(rig.client.send(send));
    QCOMPARE(rig.budget.available(), 780.0);
    // Other Google hosts take nothing from the Gmail budget.
    rig.transport->on("", calendarBase, ScriptedReply::json(200, "{}"), true);
    waitTask(rig.client.send(get(calendarBase + "calendars/primary/events")));
    QCOMPARE(rig.budget.available(), 780.0);
}

void TestGoogleClient::bigTakeWaitsForFullBucket()
{
    ManualClock clock;
    GmailQuotaBudget budget(clock);
    // Leaves 900 of 1000 units, so the oversized take below has a gap of 100 units to wait for:
    // 100 / 80 per second = 1.25 s.
    waitTask(budget.take(100));
    // Asks for more than the bucket can hold. Waiting for 1500 units would not end, so such a take
    // is granted at a full bucket and empties it, which is why available() is then 0 and not
    // negative.
    auto big = budget.take(1500);
    auto after = budget.take(1);
    clock.advance(1249ms);
    QVERIFY(!big.isReady());
    clock.advance(1ms);
    QVERIFY(big.isReady());
    QCOMPARE(budget.available(), 0.0);
    QVERIFY(!after.isReady());  // granted in the order asked
    // One unit takes 12.5 ms at 80 units a second, rounded up here to 13 ms.
    clock.advance(13ms);
    QVERIFY(after.isReady());
}

// A pause leaves the bucket empty and refilling starts at its end, so a 100-unit take after a 60 s
// pause is ready at 60 s + 1.25 s = 61.25 s. The second, shorter pause must change neither the end
// time nor the start of the refill. If the refill began after 1 s, the units would be there as
// soon as the pause ended.
void TestGoogleClient::shorterPauseKeepsLongerRefillStart()
{
    ManualClock clock;
    GmailQuotaBudget budget(clock);
    budget.pauseFor(60s);
    budget.pauseFor(1s);
    QCOMPARE(*budget.pausedUntil(), clock.now().addSecs(60));
    auto take = budget.take(100);
    clock.advance(61249ms);
    QVERIFY(!take.isReady());
    clock.advance(1ms);
    QVERIFY(take.isReady());
}

// Counted from an empty bucket, the grants fall at 1250 ms for fg1, 1500 ms for fg2, 9150 ms for
// bg1 and 10400 ms for bg2. The advances below land close to these points, so a change of refill
// rate or reserve means working them out again.
void TestGoogleClient::foregroundTakeGoesFirst()
{
    ManualClock clock;
    GmailQuotaBudget budget(clock);
    waitTask(budget.take(1000));
    auto bg1 = budget.take(100, QuotaPriority::background);
    auto bg2 = budget.take(100, QuotaPriority::background);
    // 40 units come in before the foreground takes are asked for. The background takes cannot use
    // them yet, so they stay in the bucket and count toward fg1, which needs 750 ms more and not
    // 1250.
    clock.advance(500ms);
    auto fg1 = budget.take(100);
    auto fg2 = budget.take(20);
    QCOMPARE(budget.waiting(QuotaPriority::background), 2);
    QCOMPARE(budget.waiting(QuotaPriority::foreground), 2);
    // 100 units are in at 1.25 s: the foreground take gets them, though asked later.
    clock.advance(749ms);
    QVERIFY(!fg1.isReady());
    clock.advance(1ms);
    QVERIFY(fg1.isReady());
    clock.advance(250ms);
    QVERIFY(fg2.isReady());
    // Background takes follow in their own order, each leaving the reserve:
    // 612 units from empty at 1.5 s (7.65 s), then 100 more (1.25 s).
    clock.advance(7600ms);
    // At 9100 ms the bucket holds 608 units, 4 short of the 612 that bg1 needs for its own 100 and
    // the reserve of 512.
    QVERIFY(!bg1.isReady());
    clock.advance(100ms);
    QVERIFY(bg1.isReady());
    QVERIFY(!bg2.isReady());
    clock.advance(1150ms);
    QVERIFY(!bg2.isReady());
    clock.advance(100ms);
    QVERIFY(bg2.isReady());
    QCOMPARE(budget.waiting(QuotaPriority::background), 0);
    QCOMPARE(budget.waiting(QuotaPriority::foreground), 0);
    // bg2 leaves the reserve of 512 behind, and the 50 ms since then added about 4 units. The
    // allowance of 1 absorbs rounding.
    QVERIFY(budget.available() >= GmailQuotaBudget::foregroundReserve - 1);
}

void TestGoogleClient::backgroundLeavesRoomForTheUser()
{
    ManualClock clock;
    GmailQuotaBudget budget(clock);
    std::vector<QCoro::Task<>> reloads;
    for (int i = 0; i < 5; ++i)
        reloads.push_back(budget.take(100, QuotaPriority::background));
    // Four pass at once; the fifth would leave less than a headers-only page.
    QCOMPARE(budget.waiting(QuotaPriority::background), 1);
    // Each granted background take must leave 512 units. The balance falls from 1000 to 900, 800,
    // 700 and 600, and a fifth take would leave 500.
    QCOMPARE(budget.available(), 600.0);
    // A foreground take may use the reserve and passes the older background take: 600 - 512 leaves
    // 88 units. The background take then needs 524 more, about 6.55 s of the 10 s below.
    auto page = budget.take(512);
    QVERIFY(page.isReady());
    clock.advance(10s);
    for (auto& t : reloads)
        QVERIFY(t.isReady());
    // A background take larger than the room it must leave takes a full bucket.
    ManualClock clock2;
    GmailQuotaBudget full(clock2);
    // 900 + 512 is more than the bucket holds, so the usual condition could not be met. A full
    // bucket is enough instead, and this one is still untouched, so the take passes at once.
    auto big = full.take(900, QuotaPriority::background);
    QVERIFY(big.isReady());
}

void TestGoogleClient::foregroundRequestOvertakesBackgroundQueue()
{
    Rig rig;
    rig.transport->on("GET", gmailBase, ScriptedReply::json(200, "{}"), true);
    // Emptying the bucket first makes the five background reads queue for units. With a full one,
    // four of them would go out at once.
    waitTask(rig.budget.take(1000));
    std::vector<QCoro::Task<HttpResponse>> background;
    for (int i = 0; i < 5; ++i)
        background.push_back(rig.client.send(get(gmailBase + "threads/b" + QString::number(i) + "?format=full"),
                                             QuotaPriority::background));
    // 7.7 s bring 616 units. The first background read goes at 612, after 7.65 s, and leaves about
    // 516, which is short of the 612 that the second one needs.
    rig.clock.advance(7700ms);  // 100 units and the reserve
    QCOMPARE(rig.transport->requests.size(), 1);
    // The user opens a folder: its listing and metadata reads go before the four reloads still waiting.
    auto list = rig.client.send(get(gmailBase + "threads?maxResults=25&labelIds=SENT"));
    std::vector<QCoro::Task<HttpResponse>> page;
    for (int i = 0; i < 3; ++i)
        page.push_back(rig.client.send(get(gmailBase + "threads/f" + QString::number(i) + "?format=metadata")));
    // Up to 70 units are spent and 70 come back in this time, so the bucket stays near 516 and the
    // background reads remain held. The five requests are the first background read and the four
    // for the folder.
    rig.clock.advance(875ms);  // at most 10 + 3 x 20 units
    QCOMPARE(rig.transport->requests.size(), 5);
    for (int i = 1; i < 5; ++i)
        QVERIFY(!rig.transport->requests.at(i).url.path().contains(u"/b"));
    QCOMPARE(waitTask(std::move(list)).status, 200);
    for (auto& t : page)
        QCOMPARE(waitTask(std::move(t)).status, 200);
    // The background reads all still complete, in their order.
    rig.clock.advance(12s);
    // The first of the four left needs about 96 more units (1.2 s) and the other three 100 each
    // (1.25 s), so they are through after roughly 5 of the 12 s.
    for (auto& t : background)
        QCOMPARE(waitTask(std::move(t)).status, 200);
    QCOMPARE(rig.transport->requests.size(), 9);
    for (int i = 1; i < 5; ++i)
        QCOMPARE(rig.transport->requests.at(4 + i).url.path(), QStringLiteral("/gmail/v1/users/me/threads/b%1").arg(i));
}

void TestGoogleClient::foregroundGetsNextSlot()
{
    Rig rig;
    rig.transport->on("GET", calendarBase, ScriptedReply::json(200, "{}").after(1s), true);
    std::vector<QCoro::Task<HttpResponse>> tasks;
    for (int i = 0; i < 8; ++i)
        tasks.push_back(rig.client.send(get(calendarBase + "e" + QString::number(i))));
    tasks.push_back(rig.client.send(get(calendarBase + "background"), QuotaPriority::background));
    tasks.push_back(rig.client.send(get(calendarBase + "foreground")));
    QCOMPARE(rig.client.waiting(), 2);
    rig.clock.advance(1s);
    QCOMPARE(rig.transport->requests.size(), 10);
    // Index 8 is the ninth request, the first to go once slots are free. The foreground request
    // was sent last but takes this place ahead of the background one.
    QCOMPARE(rig.transport->requests.at(8).url.toString(), calendarBase + "foreground");
    rig.clock.advance(1s);
    for (auto& t : tasks)
        QCOMPARE(waitTask(std::move(t)).status, 200);
}

void TestGoogleClient::retryDelay_data()
{
    QTest::addColumn<QByteArray>("retryAfter");
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("delayMs");
    QTest::newRow("120 is capped at 60 s") << QByteArray("120") << calendarBase + "x" << 60000;
    QTest::newRow("7 s") << QByteArray("7") << calendarBase + "x" << 7000;
    QTest::newRow("10^12 s is capped") << QByteArray("1000000000000") << calendarBase + "x" << 60000;
    QTest::newRow("10^15 s is capped") << QByteArray("1000000000000000") << calendarBase + "x" << 60000;
    // Forty nines do not fit a 64-bit integer. The value must still count as a very long wait and
    // be capped, and not be treated like a missing header, which would give 1.5 s.
    QTest::newRow("too long for a number") << QByteArray(40, '9') << calendarBase + "x" << 60000;
    // Jitter fixed at 0.5: 2^0 s + 0.5 s.
    QTest::newRow("http date falls back") << QByteArray("Wed, 21 Oct 2015 07:28:00 GMT") << calendarBase + "x"
                                          << 1500;
    // A null QByteArray, not just an empty one: retryDelay adds the header unless the value is
    // null.
    QTest::newRow("no header") << QByteArray() << calendarBase + "x" << 1500;
    // The retried Gmail request waits for 100 units to refill into the emptied bucket.
    QTest::newRow("0 on gmail") << QByteArray("0") << gmailBase + "threads/t1" << 1250;
}

void TestGoogleClient::retryDelay()
{
    QFETCH(QByteArray, retryAfter);
    QFETCH(QString, url);
    QFETCH(int, delayMs);
    Rig rig;
    ScriptedReply limited = ScriptedReply::json(429, R"({"error":{"code":429}})");
    if (!retryAfter.isNull())
        limited.withHeader("Retry-After", retryAfter);
    rig.transport->enqueue(limited);
    rig.transport->enqueue(ScriptedReply::json(200, "{}"));
    auto task = rig.client.send(get(url));
    QCOMPARE(rig.transport->requests.size(), 1);
    // Looking one millisecond before the delay and again at the delay pins it from both sides, so
    // a retry that comes early or late fails the test.
    rig.clock.advance(std::chrono::milliseconds(delayMs - 1));
    QCOMPARE(rig.transport->requests.size(), 1);
    rig.clock.advance(1ms);
    QCOMPARE(rig.transport->requests.size(), 2);
    QCOMPARE(waitTask(std::move(task)).status, 200);
}

void TestGoogleClient::fifthRateLimitIsReturned()
{
    Rig rig;
    for (int i = 0; i < 5; ++i)
        rig.transport->enqueue(ScriptedReply::json(429, R"({"n":)" + QByteArray::number(i) + "}"));
    // Without jitter the delays are exactly 1, 2, 4 and 8 s. The steps begin with 0 ms because the
    // first request goes out at once.
    rig.client.setRandomSource([] { return 0.0; });
    auto task = rig.client.send(get(calendarBase + "x"));
    // Back-off 1, 2, 4 and 8 s.
    const int expected[] = {1, 2, 3, 4, 5};
    const std::chrono::milliseconds steps[] = {0ms, 1000ms, 2000ms, 4000ms, 8000ms};
    for (int i = 0; i < 5; ++i) {
        rig.clock.advance(steps[i]);
        QCOMPARE(rig.transport->requests.size(), expected[i]);
    }
    // The fifth 429 is handed over as a response and not thrown. Its body is the last one sent,
    // with n = 4, so the caller sees the newest answer and not the first.
    const HttpResponse response = waitTask(std::move(task));
    QCOMPARE(response.status, 429);
    QCOMPARE(response.body, QByteArray(R"({"n":4})"));
    QCOMPARE(rig.transport->pendingScript(), 0);
}

void TestGoogleClient::forbidden_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("retried");
    // Told apart by Google's reasons and status, never by words in the message.
    QTest::newRow("rateLimitExceeded")
        << QByteArray(R"({"error":{"errors":[{"reason":"rateLimitExceeded"}],"message":"Rate Limit Exceeded"}})")
        << true;
    QTest::newRow("userRateLimitExceeded")
        << QByteArray(R"({"error":{"errors":[{"domain":"usageLimits","reason":"userRateLimitExceeded"}]}})") << true;
    QTest::newRow("quotaExceeded")
        << QByteArray(R"({"error":{"errors":[{"reason":"quotaExceeded"}],"message":"Quota exceeded for quota metric"}})")
        << true;
    QTest::newRow("resource exhausted") << QByteArray(R"({"error":{"status":"RESOURCE_EXHAUSTED"}})") << true;
    QTest::newRow("reason in details") << QByteArray(R"({"error":{"details":[{"reason":"RATE_LIMIT_EXCEEDED"}]}})")
                                       << true;
    QTest::newRow("permission") << QByteArray(R"({"error":{"message":"Insufficient Permission"}})") << false;
    // The domain is usageLimits, as on the userRateLimitExceeded row, and the message speaks of a
    // quota, so neither may decide. The reason does: waiting a few seconds frees no storage, so a
    // retry would fail again.
    QTest::newRow("storage full, though it says quotaExceeded")
        << QByteArray(R"({"error":{"errors":[{"domain":"usageLimits","reason":"storageQuotaExceeded",)"
                      R"("message":"The user's Drive storage quota has been exceeded."}],"code":403,)"
                      R"("message":"The user's Drive storage quota has been exceeded."}})")
        << false;
    QTest::newRow("the words only") << QByteArray(R"({"error":{"errors":[{"reason":"forbidden"}],)"
                                                  R"("message":"rateLimitExceeded quotaExceeded"}})")
                                    << false;
    QTest::newRow("not JSON") << QByteArray("Quota Exceeded for quota metric") << false;
}

void TestGoogleClient::forbidden()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, retried);
    Rig rig;
    // Retry-After is sent on the permission rows too. The test thereby shows that a 403 is retried
    // for what its body says and not because this header is present.
    rig.transport->enqueue(ScriptedReply::json(403, body).withHeader("Retry-After", "2"));
    // On the rows without a retry this answer stays unused. A needless retry would take it and
    // turn the status into 200.
    rig.transport->enqueue(ScriptedReply::json(200, "{}"));
    auto task = rig.client.send(get(calendarBase + "x"));
    // Calendar is held back, Gmail is not.
    QCOMPARE(rig.client.pausedUntil(QUrl(calendarBase)).has_value(), retried);
    QVERIFY(!rig.budget.pausedUntil().has_value());
    rig.clock.advance(2s);
    const HttpResponse response = waitTask(std::move(task));
    if (retried) {
        QCOMPARE(response.status, 200);
        QCOMPARE(rig.transport->requests.size(), 2);
    } else {
        QCOMPARE(response.status, 403);
        QCOMPARE(response.body, body);  // still readable by the caller
        QCOMPARE(rig.transport->requests.size(), 1);
        QVERIFY(!rig.budget.pausedUntil().has_value());
    }
}

void TestGoogleClient::resend_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QList<int>>("failures");  // ScriptedReply::Failure per answer, then one 200
    QTest::addColumn<int>("sent");
    QTest::addColumn<bool>("succeeds");
    const int reset = int(F::ConnectionReset);
    const int timeout = int(F::Timeout);
    const int refused = int(F::ConnectionRefused);
    QTest::newRow("GET reset resent once") << QByteArray("GET") << QList<int>{reset} << 2 << true;
    QTest::newRow("HEAD time-out resent") << QByteArray("HEAD") << QList<int>{timeout} << 2 << true;
    // The first reset uses up the single resend, so the second one reaches the caller although a
    // 200 is next in the script.
    QTest::newRow("GET second reset fails") << QByteArray("GET") << QList<int>{reset, reset} << 2 << false;
    // A reset does not tell whether the server already acted on the POST, so sending it again
    // could do the work twice.
    QTest::newRow("POST reset never resent") << QByteArray("POST") << QList<int>{reset} << 1 << false;
    QTest::newRow("GET refused not resent") << QByteArray("GET") << QList<int>{refused} << 1 << false;
}

void TestGoogleClient::resend()
{
    QFETCH(QByteArray, method);
    QFETCH(QList<int>, failures);
    QFETCH(int, sent);
    QFETCH(bool, succeeds);
    Rig rig;
    for (int f : failures)
        rig.transport->enqueue(ScriptedReply::fail(F(f)));
    rig.transport->enqueue(ScriptedReply::json(200, "{}"));
    HttpRequest request = get(calendarBase + "x");
    request.method = method;
    try {
        const HttpResponse response = waitTask(rig.client.send(request));
        QVERIFY(succeeds);
        QCOMPARE(response.status, 200);
    } catch (const HttpTransportException&) {
        QVERIFY(!succeeds);
    }
    QCOMPARE(rig.transport->requests.size(), sent);
    // The slot has to come back on the failure path as well. A leaked one would lower the limit of
    // eight for the rest of the client's life.
    QCOMPARE(rig.client.inFlight(), 0);
}

void TestGoogleClient::hangingRequestTimesOut()
{
    Rig rig;
    // A transport that never gives up on its own: the client's time-out ends the wait.
    rig.transport->enqueue(ScriptedReply::json(200, "late").after(3600s));
    rig.transport->enqueue(ScriptedReply::json(200, "{}"));
    auto getTask = rig.client.send(get(calendarBase + "x"));
    rig.clock.advance(59999ms);
    QCOMPARE(rig.transport->requests.size(), 1);
    rig.clock.advance(1ms);
    QCOMPARE(rig.transport->requests.size(), 2);  // a timed-out GET is resent once
    const HttpResponse response = waitTask(std::move(getTask));
    QCOMPARE(response.body, QByteArray("{}"));
    QCOMPARE(rig.client.inFlight(), 0);

    rig.transport->enqueue(ScriptedReply::json(200, "late").after(3600s));
    HttpRequest request = post(calendarBase + "x");
    request.timeout = 0ms;  // none given: the default applies
    auto postTask = rig.client.send(request);
    // This reaches the default time-out of 60 s, since a time-out of 0 counts as unset: it neither
    // fires at once nor waits forever. The POST fails without a resend, so the total is 2 + 1 = 3
    // requests.
    rig.clock.advance(60s);
    try {
        waitTask(std::move(postTask));
        QFAIL("no exception");
    } catch (const HttpTransportException& e) {
        QCOMPARE(e.kind(), HttpTransportException::Kind::Timeout);
    }
    QCOMPARE(rig.transport->requests.size(), 3);
    QCOMPARE(rig.client.inFlight(), 0);
    rig.clock.advance(3600s);  // the abandoned transfers end without effect
}

// The rows cover both ways the size can show. A declared length can be refused before the body is
// read, while a body that runs until the connection closes can only be counted as it arrives.
void TestGoogleClient::answerSizeIsCapped_data()
{
    QTest::addColumn<bool>("declared");
    QTest::newRow("declared length") << true;
    QTest::newRow("until closed") << false;
}

void TestGoogleClient::answerSizeIsCapped()
{
    QFETCH(bool, declared);
    // Every request gets the cap unless it brings a limit of its own.
    Rig rig;
    rig.transport->enqueue(ScriptedReply::json(200, "{}"));
    rig.transport->enqueue(ScriptedReply::json(200, "{}"));
    waitTask(rig.client.send(get(calendarBase + "x")));
    HttpRequest own = get(calendarBase + "y");
    own.maxBodyBytes = 40 * 1024 * 1024;
    waitTask(rig.client.send(own));
    QCOMPARE(rig.transport->requests.at(0).maxBodyBytes, GmailRateLimitedClient::maxAnswerBytes);
    QCOMPARE(rig.transport->requests.at(1).maxBodyBytes, qint64(40 * 1024 * 1024));

    // A 50 MB answer over the wire fails as unreadable, once, without a resend.
    FakeGoogleFixture google;
    const QString route = QStringLiteral("gmail.users.getProfile");
    google.server.failNext(route, FakeFault::oversized(50 * 1024 * 1024, declared), 2);
    auto client = google.client();
    QUrl url = GoogleEndpoints::current().gmail;
    url.setPath(url.path() + QStringLiteral("users/me/profile"));
    try {
        waitTask(client->get(url), 20s);
        QFAIL("an answer over the cap must fail");
    } catch (const GoogleAnswerTooLargeException& e) {
        // The leading :: is needed because the test class has a member of the same name, which
        // would hide the free function.
        QCOMPARE(::describeGoogleError(e), QStringLiteral("Google sent an answer too large to read."));
    }
    // A repeat would only fetch the same oversized answer again, so this failure is final even for
    // a GET.
    QCOMPARE(google.server.requestCount(route), 1);
}

void TestGoogleClient::pauseHoldsBackItsOwnApi_data()
{
    QTest::addColumn<QString>("limited");  // the API that is rate-limited
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("gmailHeld");   // a Gmail request of another client waits
    QTest::addColumn<bool>("calendarHeld");  // a second Calendar request of the same client waits
    QTest::newRow("calendar usage limits") << calendarBase << QByteArray(R"({"error":{"code":403,"errors":[{)"
                                                                       R"("domain":"usageLimits","reason":)"
                                                                       R"("quotaExceeded"}]}})")
                                           << false << true;
    QTest::newRow("calendar 429") << calendarBase << QByteArray(R"({"error":{"code":429}})") << false << true;
    QTest::newRow("gmail 429") << gmailBase << QByteArray(R"({"error":{"code":429}})") << true << false;
}

// A pause applies to the API that asked for it: Gmail's holds back every Gmail
// client through the shared budget, any other only that API in its client.
void TestGoogleClient::pauseHoldsBackItsOwnApi()
{
    QFETCH(QString, limited);
    QFETCH(QByteArray, body);
    QFETCH(bool, gmailHeld);
    QFETCH(bool, calendarHeld);
    ManualClock clock;
    auto transport = std::make_shared<ScriptedHttpTransport>(&clock);
    GmailQuotaBudget budget(clock);
    // The first client gets the rate limit and also sends the later Calendar request. The second
    // shares just the transport and the budget with it, so a delay seen there must have come
    // through the budget.
    GmailRateLimitedClient first(transport, clock, budget);
    GmailRateLimitedClient gmail(transport, clock, budget);
    const int status = body.contains("429") ? 429 : 403;
    // Without the final true, this rule answers one request and is then used up, so the retry
    // falls through to the repeating rules below. It has to be added before them, because
    // otherwise the repeating rule for the same base would answer first.
    transport->on("GET", limited, ScriptedReply::json(status, body).withHeader("retry-after", "5"));
    transport->on("GET", calendarBase, ScriptedReply::json(200, "{}"), true);
    transport->on("GET", gmailBase, ScriptedReply::json(200, "{}"), true);

    auto limitedTask = first.send(get(limited + "calendars/primary/events"));
    QCOMPARE(transport->requests.size(), 1);
    auto gmailTask = gmail.send(get(gmailBase + "profile"));
    auto calendarTask = first.send(get(calendarBase + "users/me/calendarList"));
    // The limited request matches its own base as well, so it is taken off the count. What is left
    // is 1 if the later request went out and 0 if it is held.
    QCOMPARE(requestsTo(*transport, gmailBase) - (limited == gmailBase ? 1 : 0), gmailHeld ? 0 : 1);
    QCOMPARE(requestsTo(*transport, calendarBase) - (limited == calendarBase ? 1 : 0), calendarHeld ? 0 : 1);
    QVERIFY(budget.pausedUntil().has_value() == gmailHeld);
    clock.advance(5s);
    clock.advance(1s);  // Gmail requests refill their units from empty
    QCOMPARE(waitTask(std::move(limitedTask)).status, 200);
    QCOMPARE(waitTask(std::move(gmailTask)).status, 200);
    QCOMPARE(waitTask(std::move(calendarTask)).status, 200);
}

void TestGoogleClient::serverErrors_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("url");
    QTest::addColumn<ScriptedReply>("fault");
    QTest::addColumn<int>("faults");  // how many answers are the fault, then one 200
    QTest::addColumn<int>("sent");
    QTest::addColumn<int>("status");  // what the caller gets
    const ScriptedReply unavailable = ScriptedReply::json(503, R"({"error":{"code":503,"status":"UNAVAILABLE"}})");
    // The status is left at its default of 200, so the content type and body are what show that
    // this is no answer from the API.
    ScriptedReply page;  // a captive portal's page
    page.body = "<html><body>Sign in to the network</body></html>";
    page.headers.append({QByteArray("Content-Type"), QByteArray("text/html; charset=UTF-8")});
    const QString thread = gmailBase + "threads/t1";
    QTest::newRow("GET 503 burst") << QByteArray("GET") << thread << unavailable << 3 << 4 << 200;
    QTest::newRow("GET 500") << QByteArray("GET") << thread << ScriptedReply::json(500, "{}") << 1 << 2 << 200;
    QTest::newRow("GET 502") << QByteArray("GET") << calendarBase + "x" << ScriptedReply::json(502, "") << 1 << 2
                             << 200;
    QTest::newRow("PUT 504") << QByteArray("PUT") << gmailBase + "drafts/d1" << ScriptedReply::json(504, "{}") << 1
                             << 2 << 200;
    // Six faults are queued, but one try and four repeats use five of them. The caller gets the
    // last 503, and the 200 is not reached.
    QTest::newRow("at most four tries more") << QByteArray("GET") << thread << unavailable << 6 << 5 << 503;
    // A 503 does not prove that the draft was not sent, so the POST goes back to its caller at
    // once.
    QTest::newRow("POST 503 is not repeated") << QByteArray("POST") << gmailBase + "drafts/send" << unavailable << 1
                                              << 1 << 503;
    QTest::newRow("GET 501 is not a passing fault") << QByteArray("GET") << thread << ScriptedReply::json(501, "{}")
                                                    << 1 << 1 << 501;
    QTest::newRow("GET HTML with 200") << QByteArray("GET") << thread << page << 2 << 3 << 200;
    QTest::newRow("POST HTML with 200 is the caller's") << QByteArray("POST") << thread + "/modify" << page << 1 << 1
                                                        << 200;
    QTest::newRow("GET 400") << QByteArray("GET") << thread << ScriptedReply::json(400, "{}") << 1 << 1 << 400;
}

// Transient server faults are retried for idempotent requests with the
// back-off of rate limits (1, 2, 4, 8 s with jitter), four times at most.
void TestGoogleClient::serverErrors()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, url);
    QFETCH(ScriptedReply, fault);
    QFETCH(int, faults);
    QFETCH(int, sent);
    QFETCH(int, status);
    Rig rig;
    for (int i = 0; i < faults; ++i)
        rig.transport->enqueue(fault);
    rig.transport->enqueue(ScriptedReply::json(200, "{}"));
    HttpRequest request = get(url);
    request.method = method;
    auto task = rig.client.send(request);
    // The steps of 1.5, 3, 6, 12 and 24 s each cover the next back-off, which is 1.5, 2.5, 4.5 or
    // 8.5 s with the fixed jitter. The exact delays are checked elsewhere; here the number of
    // tries and the final status count.
    for (int i = 0; i < 5; ++i)
        rig.clock.advance(std::chrono::milliseconds(1500 << i));
    QCOMPARE(waitTask(std::move(task)).status, status);
    QCOMPARE(rig.transport->requests.size(), sent);
    QVERIFY(!rig.budget.pausedUntil().has_value());  // a fault is no reason to hold Gmail back
}

// "Retry after <time>" in a rate limit's message: the account's requests to
// that API get Google's answer from memory until then, and go out after.
void TestGoogleClient::lockoutHeldUntilItsTime()
{
    Rig rig;
    // 600 s is far past the 60 s at which retryDelay shows a Retry-After to be capped, so the
    // client returns the 429 in place of keeping the caller waiting.
    const Timestamp until = rig.clock.nowUtc().addSecs(600);
    const QByteArray body = R"({"error":{"code":429,"message":"User-rate limit exceeded.  Retry after )"
                            + until.toIso8601().toUtf8()
                            + R"(","errors":[{"domain":"usageLimits","reason":"rateLimitExceeded"}],)"
                              R"("status":"RESOURCE_EXHAUSTED"}})";
    // This rule answers once and the next one from then on, so a request that reached Gmail again
    // would get a 200. A second 429 with the same body and no new request can therefore come only
    // from memory.
    rig.transport->on("GET", gmailBase, ScriptedReply::json(429, body));
    rig.transport->on("GET", gmailBase, ScriptedReply::json(200, "{}"), true);
    rig.transport->on("GET", calendarBase, ScriptedReply::json(200, "{}"), true);
    HttpRequest mine = get(gmailBase + "threads/t1");
    // The Authorization value is the one difference between mine and other, so the held answer has
    // to be kept apart by this header.
    mine.setHeader("Authorization", "Bearer one");
    HttpRequest other = get(gmailBase + "threads/t1");
    other.setHeader("Authorization", "Bearer two");
    HttpRequest calendar = get(calendarBase + "users/me/calendarList");
    calendar.setHeader("Authorization", "Bearer one");

    QCOMPARE(waitTask(rig.client.send(mine)).status, 429);  // not knocked again after 1-8 s
    QCOMPARE(rig.transport->requests.size(), 1);
    // Half of the 600 s. The second half further down ends exactly at the given time, when the
    // lockout must no longer apply.
    rig.clock.advance(300s);
    const HttpResponse held = waitTask(rig.client.send(mine));
    QCOMPARE(held.status, 429);
    QCOMPARE(held.body, body);
    QCOMPARE(rig.transport->requests.size(), 1);
    // Another account, another API: not held.
    QCOMPARE(waitTask(rig.client.send(other)).status, 200);
    QCOMPARE(waitTask(rig.client.send(calendar)).status, 200);
    QCOMPARE(rig.transport->requests.size(), 3);
    rig.clock.advance(300s);
    QCOMPARE(waitTask(rig.client.send(mine)).status, 200);
    QCOMPARE(rig.transport->requests.size(), 4);
}

void TestGoogleClient::ninthRequestWaitsForSlot()
{
    Rig rig;
    rig.transport->on("GET", calendarBase, ScriptedReply::json(200, "{}").after(1s), true);
    std::vector<QCoro::Task<HttpResponse>> tasks;
    for (int i = 0; i < 9; ++i)
        tasks.push_back(rig.client.send(get(calendarBase + "e" + QString::number(i))));
    QCOMPARE(rig.transport->requests.size(), 8);
    QCOMPARE(rig.client.waiting(), 1);
    rig.clock.advance(1s);
    QCOMPARE(rig.transport->requests.size(), 9);
    QCOMPARE(rig.transport->requests.last().url.toString(), calendarBase + "e8");
    rig.clock.advance(1s);
    for (auto& t : tasks)
        QCOMPARE(waitTask(std::move(t)).status, 200);
    QCOMPARE(rig.transport->maxInFlight, 8);
    QCOMPARE(rig.client.inFlight(), 0);
}

// A slot covers the time until the head of an answer arrives, not its body. The first eight heads
// come at 1 s and the ninth request is sent then; its head follows at 2 s and its body at 12 s,
// which is where the advances below add up.
void TestGoogleClient::slowBodyGivesSlotUp()
{
    Rig rig;
    // Heads come after 1 s, the bodies 10 s later.
    rig.transport->on("GET", calendarBase, ScriptedReply::json(200, "{}").after(1s).bodyAfter(10s), true);
    std::vector<QCoro::Task<HttpResponse>> tasks;
    for (int i = 0; i < 9; ++i)
        tasks.push_back(rig.client.send(get(calendarBase + "e" + QString::number(i))));
    QCOMPARE(rig.transport->requests.size(), 8);
    rig.clock.advance(999ms);
    QCOMPARE(rig.transport->requests.size(), 8);
    // The eight heads are in: the ninth goes while the bodies are still coming.
    rig.clock.advance(1ms);
    QCOMPARE(rig.transport->requests.size(), 9);
    // Eight bodies are still open, yet just the ninth request counts, as it has no head yet.
    QCOMPARE(rig.client.inFlight(), 1);
    QCOMPARE(rig.client.waiting(), 0);
    rig.clock.advance(11s);
    for (auto& t : tasks)
        QCOMPARE(waitTask(std::move(t)).status, 200);
    QCOMPARE(rig.client.inFlight(), 0);
}

// A closed client refuses by failing the task, so a caller that awaits it does not hang, and
// nothing reaches the transport.
void TestGoogleClient::closedClientFails()
{
    Rig rig;
    rig.client.close();
    QVERIFY_THROWS_EXCEPTION(HttpTransportException, waitTask(rig.client.send(get(calendarBase + "x"))));
    QCOMPARE(rig.transport->requests.size(), 0);
}

void TestGoogleClient::clientGoneWhileRequestRuns_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<ScriptedReply>("reply");
    QTest::addColumn<int>("status");  // 0: the caller gets the transport's failure

    QTest::newRow("answer") << QByteArray("GET") << ScriptedReply::json(200, "{}").after(1s) << 200;
    // The head comes at 1 s and the body at 2 s, so the coroutine has to get through two waits
    // with the client gone. The 2 s advance in the test completes both.
    QTest::newRow("body after head") << QByteArray("GET") << ScriptedReply::json(200, "{}").after(1s).bodyAfter(1s)
                                     << 200;
    QTest::newRow("dropped post") << QByteArray("POST")
                                  << ScriptedReply::fail(F::ConnectionReset).after(1s) << 0;
    // Answers that would be tried again: the caller gets them as they are.
    QTest::newRow("rate limited") << QByteArray("GET") << ScriptedReply::json(429, "{}").after(1s) << 429;
    QTest::newRow("dropped get") << QByteArray("GET") << ScriptedReply::fail(F::ConnectionReset).after(1s) << 0;
}

// The send coroutine outlives its client here. When it resumes it must notice that, touch none of
// the client's members and pass on the transport's result. It makes no second attempt, even for
// the 429 and the dropped GET that a living client would retry.
void TestGoogleClient::clientGoneWhileRequestRuns()
{
    QFETCH(QByteArray, method);
    QFETCH(ScriptedReply, reply);
    QFETCH(int, status);

    ManualClock clock;
    auto transport = std::make_shared<ScriptedHttpTransport>(&clock);
    GmailQuotaBudget budget(clock);
    transport->enqueue(reply);
    // The client lives in bytes of ours, overwritten once it is gone, so that
    // any later touch of it shows.
    alignas(GmailRateLimitedClient) unsigned char storage[sizeof(GmailRateLimitedClient)];
    // Placement new in a local buffer keeps the bytes valid to look at after the destructor has
    // run, which a deleted heap object would not allow. The explicit destructor call below is its
    // counterpart, since nothing else would run it.
    auto* client = new (storage) GmailRateLimitedClient(transport, clock, budget);
    HttpRequest request = get(calendarBase + "x");
    request.method = method;
    auto task = client->send(request);
    QCOMPARE(client->inFlight(), 1);
    client->~GmailRateLimitedClient();
    // With 0x5A in each byte, a pointer or counter read from here later makes no sense, so a late
    // read tends to fail visibly. A late write shows in the comparison at the end.
    std::memset(storage, 0x5A, sizeof storage);
    const QByteArray gone(reinterpret_cast<const char*>(storage), sizeof storage);

    clock.advance(2s);  // the held answer comes
    if (status) {
        QCOMPARE(waitTask(std::move(task)).status, status);
    } else {
        QVERIFY_THROWS_EXCEPTION(HttpTransportException, waitTask(std::move(task)));
    }
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(storage), sizeof storage), gone);
    QCOMPARE(transport->requests.size(), 1);
}

// The request has not been sent yet: it waits inside the budget, which outlives the client. When
// the units arrive, the coroutine must notice that its client is gone and fail in place of
// sending.
void TestGoogleClient::clientGoneWhileWaitingForQuota()
{
    ManualClock clock;
    auto transport = std::make_shared<ScriptedHttpTransport>(&clock);
    GmailQuotaBudget budget(clock);
    transport->on("GET", gmailBase, ScriptedReply::json(200, "{}"), true);
    // The read needs 100 units from an emptied bucket, so it is released at 5 s + 1.25 s = 6.25 s,
    // within the 7 s advanced below.
    budget.pauseFor(5s);
    alignas(GmailRateLimitedClient) unsigned char storage[sizeof(GmailRateLimitedClient)];
    auto* client = new (storage) GmailRateLimitedClient(transport, clock, budget);
    auto task = client->send(get(gmailBase + "threads/t1?format=full"));
    client->~GmailRateLimitedClient();
    std::memset(storage, 0x5A, sizeof storage);

    // The pause ends, then the bucket refills: the budget lets the request
    // go, to a client that is gone.
    clock.advance(6s);
    clock.advance(1s);
    QVERIFY_THROWS_EXCEPTION(HttpTransportException, waitTask(std::move(task)));
    QVERIFY(transport->requests.isEmpty());
}

namespace {

// One object whose bytes nobody may touch once it is gone: freed under
// AddressSanitizer (which reports any later touch), else overwritten so a
// later touch reads nonsense and fails loudly.
template<typename T>
class Doomed
{
public:
    template<typename... Args>
    explicit Doomed(Args&&... args)
    {
#if defined(__SANITIZE_ADDRESS__)
        // GCC and MSVC define this macro in AddressSanitizer builds. A plain new pairs with the
        // delete in kill(), which the sanitizer tracks, and m_storage stays null.
        m_object = new T(std::forward<Args>(args)...);
#else
        m_storage = std::make_unique<unsigned char[]>(sizeof(T));
        m_object = new (m_storage.get()) T(std::forward<Args>(args)...);
#endif
    }
    // Does nothing after kill(), which leaves m_object null. This destructor and the unique_ptr
    // member also mean that a Doomed can be neither copied nor moved, so the object has a single
    // owner.
    ~Doomed() { kill(); }
    T* operator->() const { return m_object; }
    T& operator*() const { return *m_object; }
    void kill()
    {
        if (!m_object)
            return;
#if defined(__SANITIZE_ADDRESS__)
        delete m_object;
#else
        m_object->~T();
        // The bytes stay allocated until the Doomed itself goes, so a late read meets this pattern
        // and not memory that was handed to someone else.
        std::memset(m_storage.get(), 0x5A, sizeof(T));
#endif
        m_object = nullptr;
    }

private:
    T* m_object = nullptr;
    // Owns just the raw bytes and not the T in them, which kill() has to end by hand. It is unused
    // in sanitizer builds.
    std::unique_ptr<unsigned char[]> m_storage;
};

// Every request is answered a second later, so each is still on the wire
// when its service goes.
struct LateAnswers
{
    // The test declares this rig before its service, so the clock, transport, budget and sessions
    // outlive the service.
    ManualClock clock;
    std::shared_ptr<ScriptedHttpTransport> transport = std::make_shared<ScriptedHttpTransport>(&clock);
    GmailQuotaBudget budget{clock};
    FakeSessions sessions;

    LateAnswers()
    {
        sessions.add(QStringLiteral("me@example.com"));
        // One body for every call, read far enough that each caller goes on
        // past its answer: a list of threads, messages or files, an id.
        transport->handler = [](const HttpRequest&) {
            return std::optional(
                ScriptedReply::json(200, R"({"id":"x","threadId":"x","threads":[{"id":"t1","historyId":"7"}],)"
                                         R"("messages":[{"id":"m1","threadId":"t1"}],"files":[{"id":"f1","name":"p1"}],"items":[]})")
                    .after(1s));
        };
    }
    // Makes a new client for each service and passes it over in a unique_ptr. Transport and budget
    // stay with the rig, so a late answer still finds them after the service and its client are
    // gone.
    std::unique_ptr<GmailRateLimitedClient> client()
    {
        return std::make_unique<GmailRateLimitedClient>(transport, clock, budget);
    }
    // Lets the answers come; the caller ends, with a failure or not.
    // Gives false when it never ends.
    bool answerAfterwards(QCoro::Task<> task)
    {
        clock.advance(2s);
        try {
            waitTask(std::move(task));
        } catch (const WaitTimeout&) {
            // A wait that ran out means the caller was left hanging. It has a clause of its own so
            // that it is not counted among the ordinary failures below.
            return false;
        } catch (const std::exception&) {
            // A failure is a fine end for a caller whose service is gone.
        }
        return true;
    }
};

}  // namespace

void TestGoogleClient::serviceGoneWhileRequestRuns_data()
{
    QTest::addColumn<QString>("call");
    // The test picks its branch by the start of the name, or by the ending for stores, and
    // compares the full name inside. A new row must follow that pattern; a name that matches no
    // branch is treated as a sign-in call.
    for (const char* call : {"gmail thread", "gmail search", "gmail archive", "gmail filter", "gmail draft",
                             "people contacts", "calendar list", "calendar events", "drive list", "drive put",
                             "sign-in refresh", "sign-in scopes", "mail store", "thread store", "triage store"})
        QTest::newRow(call) << QString::fromLatin1(call);
}

void TestGoogleClient::serviceGoneWhileRequestRuns()
{
    QFETCH(QString, call);
    LateAnswers rig;
    const QString me = QStringLiteral("me@example.com");
    const auto onTheWire = [&] { return rig.transport->inFlight == 1; };

    if (call.startsWith(u"gmail") || call.startsWith(u"people")) {
        Doomed<GmailService> gmail(rig.sessions, rig.client());
        MailFilter filter;
        filter.subject = QStringLiteral("Quarterly report");
        filter.archive = true;
        // This outer lambda is not a coroutine: it starts a task and returns it, so its captures
        // are used up before it ends. A co_await added to it would resume with the captures of a
        // lambda that has already been destroyed.
        QCoro::Task<> task = [&]() -> QCoro::Task<> {
            // The inner lambdas turn tasks with different results into a plain Task<>. They
            // capture nothing and take the task as a parameter, which is kept in the coroutine
            // frame and so lives on after the lambda itself is gone.
            if (call == u"gmail thread")
                return [](QCoro::Task<MailThreadPtr> t) -> QCoro::Task<> { co_await t; }(gmail->loadThread(me, QStringLiteral("t1")));
            if (call == u"gmail search")
                return [](QCoro::Task<MailPage> t) -> QCoro::Task<> { co_await t; }(gmail->searchThreads(me, QStringLiteral("from:x")));
            if (call == u"gmail archive")
                return gmail->archive(me, QStringLiteral("t1"));
            if (call == u"gmail filter")
                return [](QCoro::Task<QSet<QString>> t) -> QCoro::Task<> { co_await t; }(gmail->applyFilter(me, filter));
            if (call == u"gmail draft")
                return gmail->deleteDraft(me, QStringLiteral("d1"));
            return [](QCoro::Task<QList<MailContact>> t) -> QCoro::Task<> { co_await t; }(gmail->loadContacts(me));
        }();
        // The request may go out only after some turns of the event loop, for instance after the
        // session lookup, so the check is repeated until it holds or time runs out.
        QTRY_VERIFY(onTheWire());
        gmail.kill();
        QVERIFY(rig.answerAfterwards(std::move(task)));
    } else if (call.startsWith(u"calendar")) {
        Doomed<CalendarService> calendar(rig.sessions, rig.client());
        MailCalendar primary;
        primary.id = QStringLiteral("primary");
        primary.accountEmail = me;
        QCoro::Task<> task = call == u"calendar list"
            ? [](QCoro::Task<QList<MailCalendar>> t) -> QCoro::Task<> { co_await t; }(calendar->listCalendars(me))
            : [](QCoro::Task<QList<CalendarEvent>> t) -> QCoro::Task<> { co_await t; }(
                  calendar->listEvents(primary, Timestamp::local(2026, 3, 1, 0, 0), Timestamp::local(2026, 3, 8, 0, 0)));
        QTRY_VERIFY(onTheWire());
        calendar.kill();
        QVERIFY(rig.answerAfterwards(std::move(task)));
    } else if (call.startsWith(u"drive")) {
        Doomed<DriveAppDataRecords> drive(rig.sessions, rig.client());
        QCoro::Task<> task = call == u"drive list"
            ? [](QCoro::Task<QList<SharedRecord>> t) -> QCoro::Task<> { co_await t; }(drive->list(me, QStringLiteral("p")))
            : drive->put(me, QStringLiteral("n"), QByteArray("{}"));
        QTRY_VERIFY(onTheWire());
        drive.kill();
        QVERIFY(rig.answerAfterwards(std::move(task)));
    } else if (call.endsWith(u"store")) {
        // Stores await their file work on other threads.
        QTemporaryDir dir;
        Workers workers;
        // The task is an argument, so it has been started before kill() runs in the body. A
        // failing QVERIFY returns from this lambda alone, and the test goes on to the waiting
        // below.
        const auto gone = [&](auto& store, QCoro::Task<> task) {
            store.kill();
            QVERIFY(rig.answerAfterwards(std::move(task)));
        };
        if (call == u"mail store") {
            Doomed<MailLocalStore> store(dir.path(), rig.clock, FileOps::system(), workers);
            PendingMailOperation change;
            gone(store, store->saveOperations({change}));
        } else if (call == u"thread store") {
            Doomed<ThreadStore> store(dir.path(), rig.clock, workers);
            gone(store, store->ready(me));
        } else {
            Doomed<TriageStore> store(dir.path(), workers);
            gone(store, [](QCoro::Task<TriageState> t) -> QCoro::Task<> { co_await t; }(store->loadState(me)));
        }
        // File work may still be running on the pool. It is waited for, and posted events are
        // handled, while dir and workers still exist.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    } else {
        MemorySecureStore store;
        FakeLauncher launcher;
        const GoogleEndpoints endpoints = GoogleEndpoints::production();
        const BuildSettings build{QStringLiteral("client"), QStringLiteral("secret"), QString(), QString()};
        Doomed<GoogleOAuthService> auth(store, *rig.transport, launcher, rig.clock, endpoints, build);
        GoogleAuthSession session;
        session.email = me;
        session.accessToken = QStringLiteral("old");
        session.refreshToken = QStringLiteral("refresh");
        // A token that expired a minute ago forces validSession to refresh over the network. For
        // the scopes row it is good for another hour, so no refresh is due before the scopes are
        // asked for.
        session.expiresAt = rig.clock.now().addSecs(call == u"sign-in refresh" ? -60 : 3600);
        waitTask(auth->saveSession(session));
        QCoro::Task<> task = call == u"sign-in refresh"
            ? [](QCoro::Task<GoogleAuthSession> t) -> QCoro::Task<> { co_await t; }(auth->validSession(session))
            : [](QCoro::Task<QStringList> t) -> QCoro::Task<> { co_await t; }(auth->missingScopes(session));
        QTRY_VERIFY(onTheWire());
        auth.kill();
        QVERIFY(rig.answerAfterwards(std::move(task)));
    }
    QCOMPARE(rig.transport->inFlight, 0);
}

void TestGoogleClient::describeGoogleError_data()
{
    QTest::addColumn<int>("which");
    QTest::addColumn<QString>("text");
    const QString offline = QStringLiteral("Couldn't reach Google. Check your connection and try again.");
    // The texts inside the transport failures, such as "Connection refused", must not show: a
    // time-out and a refused connection get the same sentence. The last two rows keep the text of
    // their exception.
    QTest::newRow("time-out") << 0 << offline;
    QTest::newRow("socket") << 1 << offline;
    QTest::newRow("gmail") << 2 << QStringLiteral("Could not send email (500).");
    QTest::newRow("other") << 3 << QStringLiteral("boom");
}

void TestGoogleClient::describeGoogleError()
{
    QFETCH(int, which);
    QFETCH(QString, text);
    std::exception_ptr error;
    switch (which) {
    case 0:
        error = std::make_exception_ptr(HttpTransportException(HttpTransportException::Kind::Timeout, "t"));
        break;
    case 1:
        error = std::make_exception_ptr(
            HttpTransportException(HttpTransportException::Kind::ConnectionRefused, "Connection refused"));
        break;
    case 2:
        error = std::make_exception_ptr(GmailServiceException("Could not send email (500).", 500));
        break;
    default:
        error = std::make_exception_ptr(std::runtime_error("boom"));
    }
    // Passed as an exception_ptr, so the function has to rethrow it to learn the type.
    // answerSizeIsCapped hands over the caught exception itself, so both forms must work.
    QCOMPARE(::describeGoogleError(error), text);
}

void TestGoogleClient::errorWording_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");
    QTest::newRow("401 with message")
        << 401 << QByteArray(R"({"error":{"code":401,"message":"Invalid Credentials","status":"UNAUTHENTICATED"}})")
        << QStringLiteral("Could not load Gmail profile: Invalid Credentials");
    // With no usable message, the status takes its place. The rows below reach the same fallback
    // through HTML, a message that is a number, an empty one, and an error that is a string and
    // not an object.
    QTest::newRow("404 empty body") << 404 << QByteArray() << QStringLiteral("Could not load Gmail profile (404).");
    QTest::newRow("503 html") << 503 << QByteArray("<html><body>Service Unavailable</body></html>")
                              << QStringLiteral("Could not load Gmail profile (503).");
    QTest::newRow("message not text") << 400 << QByteArray(R"({"error":{"message":42}})")
                                      << QStringLiteral("Could not load Gmail profile (400).");
    QTest::newRow("empty message") << 500 << QByteArray(R"({"error":{"message":""}})")
                                   << QStringLiteral("Could not load Gmail profile (500).");
    QTest::newRow("error is text") << 400 << QByteArray(R"({"error":"invalid_request"})")
                                   << QStringLiteral("Could not load Gmail profile (400).");
}

void TestGoogleClient::errorWording()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    ManualClock clock;
    auto transport = std::make_shared<ScriptedHttpTransport>(&clock);
    GmailQuotaBudget budget(clock);
    FakeSessions sessions;
    sessions.add(QStringLiteral("me@example.com"));
    FrameProbe gmail(sessions, std::make_unique<GmailRateLimitedClient>(transport, clock, budget));
    // A server fault is a read's only after its four retries.
    for (int i = 0; i < (status >= 500 ? 5 : 1); ++i)
        transport->enqueue(ScriptedReply::json(status, body));
    auto sent = gmail.sendRequest(QStringLiteral("me@example.com"), "GET", FrameProbe::gmailUrl({QStringLiteral("profile")}));
    // Each step is one second longer than the back-off of 1, 2, 4 or 8 s. The random source is not
    // fixed here, so the jitter needs that room.
    for (int seconds : {2, 3, 5, 9})
        clock.advance(std::chrono::seconds(seconds));
    const HttpResponse response = waitTask(std::move(sent));
    try {
        FrameProbe::ensureSuccess(response, QStringLiteral("load Gmail profile"));
        QFAIL("no exception");
    } catch (const GmailServiceException& e) {
        QCOMPARE(e.message(), message);
        QCOMPARE(QString::fromUtf8(e.what()), message);
        // The status is kept apart from the text, so a caller can still tell a 401 from a 404
        // where Google's message has replaced the number.
        QCOMPARE(e.statusCode(), std::optional<int>(status));
    }
}

// The address differs from the stored one by the case of one letter and must not match. The
// failure comes before a session is validated or a request sent, and it has no status code because
// there was no answer.
void TestGoogleClient::sessionLookupIsExact()
{
    ManualClock clock;
    auto transport = std::make_shared<ScriptedHttpTransport>(&clock);
    GmailQuotaBudget budget(clock);
    FakeSessions sessions;
    sessions.add(QStringLiteral("me@example.com"));
    FrameProbe gmail(sessions, std::make_unique<GmailRateLimitedClient>(transport, clock, budget));
    try {
        waitTask(gmail.sendRequest(QStringLiteral("Me@example.com"), "GET",
                                   FrameProbe::gmailUrl({QStringLiteral("profile")})));
        QFAIL("no exception");
    } catch (const GmailServiceException& e) {
        QCOMPARE(e.message(), QStringLiteral("No saved Google session for Me@example.com."));
        QVERIFY(!e.statusCode().has_value());
    }
    QVERIFY(sessions.validated.isEmpty());
    QVERIFY(transport->requests.isEmpty());
    const GoogleAuthSession session = waitTask(gmail.sessionFor(QStringLiteral("me@example.com")));
    QCOMPARE(session.email, QStringLiteral("me@example.com"));
    QCOMPARE(session.accessToken, QStringLiteral("ya29.token"));
}

void TestGoogleClient::frameRequests()
{
    ManualClock clock;
    auto transport = std::make_shared<ScriptedHttpTransport>(&clock);
    GmailQuotaBudget budget(clock);
    FakeSessions sessions;
    sessions.add(QStringLiteral("other@example.com"));
    sessions.add(QStringLiteral("me@example.com"));
    FrameProbe gmail(sessions, std::make_unique<GmailRateLimitedClient>(transport, clock, budget));
    transport->handler = [](const HttpRequest&) { return std::optional(ScriptedReply::json(200, "{}")); };
    const QString me = QStringLiteral("me@example.com");

    waitTask(gmail.sendRequest(me, "GET", FrameProbe::gmailUrl({QStringLiteral("profile")})));
    // Two values for labelIds must become two parameters of that name. The value of q holds
    // characters with a meaning in a query, to check that they are encoded.
    waitTask(gmail.sendRequest(
        me, "GET",
        FrameProbe::gmailUrl({QStringLiteral("threads")},
                             {{QStringLiteral("maxResults"), {QStringLiteral("50")}},
                              {QStringLiteral("labelIds"), {QStringLiteral("INBOX"), QStringLiteral("Label_7")}},
                              {QStringLiteral("q"), {QStringLiteral("from:a@b.com is:unread ü&x=1+2")}}})));
    // The slash in 18c/2 belongs to the id. It must be sent as %2F, or the path would gain a
    // piece.
    waitTask(gmail.sendRequest(me, "POST",
                               FrameProbe::gmailUrl({QStringLiteral("threads"), QStringLiteral("18c/2"),
                                                     QStringLiteral("modify")}),
                               QByteArray(R"({"addLabelIds":[],"removeLabelIds":["UNREAD"]})")));
    waitTask(gmail.sendRequest(me, "DELETE", FrameProbe::gmailUrl({QStringLiteral("drafts"), QStringLiteral("r-1")})));
    waitTask(gmail.sendRequest(
        me, "GET",
        FrameProbe::peopleUrl({QStringLiteral("people"), QStringLiteral("me"), QStringLiteral("connections")},
                              {{QStringLiteral("personFields"), {QStringLiteral("names,emailAddresses")}}})));

    const auto& sent = transport->requests;
    QCOMPARE(sent.size(), 5);
    const HttpHeaders plain{{"Authorization", "Bearer ya29.token"}, {"Accept", "application/json"}};
    // Content-Type goes with a body only and comes last. The lists are compared whole, so order
    // counts and an extra header fails.
    HttpHeaders withBody = plain;
    withBody.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));

    QCOMPARE(sent[0].method, QByteArray("GET"));
    QCOMPARE(sent[0].url.toEncoded(), QByteArray("https://gmail.googleapis.com/gmail/v1/users/me/profile"));
    QCOMPARE(sent[0].headers, plain);
    QVERIFY(sent[0].body.isEmpty());

    // A space becomes + and a literal + becomes %2B, so 1+2 is sent as 1%2B2 and cannot be read
    // back as "1 2". The letter ü goes out as its two UTF-8 bytes, %C3%BC.
    QCOMPARE(sent[1].url.toEncoded(),
             QByteArray("https://gmail.googleapis.com/gmail/v1/users/me/threads?maxResults=50&labelIds=INBOX"
                        "&labelIds=Label_7&q=from%3Aa%40b.com+is%3Aunread+%C3%BC%26x%3D1%2B2"));
    QCOMPARE(sent[1].headers, plain);

    QCOMPARE(sent[2].method, QByteArray("POST"));
    QCOMPARE(sent[2].url.toEncoded(),
             QByteArray("https://gmail.googleapis.com/gmail/v1/users/me/threads/18c%2F2/modify"));
    QCOMPARE(sent[2].headers, withBody);
    QCOMPARE(sent[2].body, QByteArray(R"({"addLabelIds":[],"removeLabelIds":["UNREAD"]})"));

    QCOMPARE(sent[3].method, QByteArray("DELETE"));
    QCOMPARE(sent[3].url.toEncoded(), QByteArray("https://gmail.googleapis.com/gmail/v1/users/me/drafts/r-1"));
    QCOMPARE(sent[3].headers, plain);

    QCOMPARE(sent[4].url.toEncoded(),
             QByteArray("https://people.googleapis.com/v1/people/me/connections?personFields=names%2CemailAddresses"));
    QCOMPARE(sent[4].headers, plain);
}

// Runs the slots under a QCoreApplication, without a GUI. It needs the class declaration above and
// not the bodies, so tests can be defined after it.
QTEST_GUILESS_MAIN(TestGoogleClient)
void TestGoogleClient::unauthorizedRenewsOnce_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QList<int>>("answers");
    QTest::addColumn<bool>("canRenew");
    QTest::addColumn<int>("status");  // 0: fails as a passing refusal, the session kept
    QTest::addColumn<int>("requests");
    QTest::newRow("renewed token taken") << QByteArray("GET") << QList<int>{401, 200} << true << 200 << 2;
    // A 401 is a refusal of the sign-in, so the POST may be sent again, unlike after a dropped
    // connection, where the outcome is unknown.
    QTest::newRow("post sent again") << QByteArray("POST") << QList<int>{401, 204} << true << 204 << 2;
    // The renewed token is refused too. The client does not go round again but ends after two
    // requests with an exception, which the status of 0 marks.
    QTest::newRow("refused again") << QByteArray("GET") << QList<int>{401, 401} << true << 0 << 2;
    // The store gives back the same token, and sending that again would gain nothing, so the
    // caller gets the 401 itself after one request.
    QTest::newRow("store cannot renew") << QByteArray("GET") << QList<int>{401} << false << 401 << 1;
    QTest::newRow("forbidden is no renewal") << QByteArray("GET") << QList<int>{403} << true << 403 << 1;
}

void TestGoogleClient::unauthorizedRenewsOnce()
{
    QFETCH(QByteArray, method);
    QFETCH(QList<int>, answers);
    QFETCH(bool, canRenew);
    QFETCH(int, status);
    QFETCH(int, requests);
    ManualClock clock;
    auto transport = std::make_shared<ScriptedHttpTransport>(&clock);
    GmailQuotaBudget budget(clock);
    RenewingSessions sessions;
    sessions.canRenew = canRenew;
    FrameProbe gmail(sessions, std::make_unique<GmailRateLimitedClient>(transport, clock, budget));
    for (int answer : answers)
        transport->enqueue(ScriptedReply::json(answer, R"({"error":{"code":401,"message":"Invalid Credentials"}})"));
    const QString me = QStringLiteral("me@example.com");
    const std::optional<QByteArray> body =
        method == "POST" ? std::optional(QByteArray(R"({"id":"r1"})")) : std::nullopt;
    auto sending = gmail.sendRequest(me, method, FrameProbe::gmailUrl({QStringLiteral("drafts")}), body);
    if (status == 0) {
        try {
            waitTask(std::move(sending));
            QFAIL("a second refusal must fail");
        } catch (const GoogleOAuthException& e) {
            // The renewal worked: nobody is told they were signed out.
            QVERIFY(!e.isExpired());
            QCOMPARE(e.message(),
                     QStringLiteral("Google did not accept the sign-in of me@example.com just now. Try again in a moment."));
        }
    } else {
        QCOMPARE(waitTask(std::move(sending)).status, status);
    }
    const auto& sent = transport->requests;
    QCOMPARE(sent.size(), requests);
    QCOMPARE(sent[0].header("Authorization"), QByteArray("Bearer ya29.token"));
    if (requests == 2) {
        // The same request once more, with the renewed token only.
        QCOMPARE(sent[1].header("Authorization"), QByteArray("Bearer ya29.renewed"));
        QCOMPARE(sent[1].method, sent[0].method);
        QCOMPARE(sent[1].url, sent[0].url);
        QCOMPARE(sent[1].body, sent[0].body);
        QCOMPARE(sent[1].headers.size(), sent[0].headers.size());
    }
    // Holds the first token once, even on the row where the renewed one is refused as well, which
    // shows that no second renewal is tried.
    QCOMPARE(sessions.renewedFrom, answers.first() == 401 ? QStringList{"ya29.token"} : QStringList());
    QVERIFY(transport->unexpected.isEmpty());
}

#include "tst_google_client.moc"
