// The guarded fetch against a scripted transport, a table resolver and a manual clock.
#include "platform/guarded_fetch.h"

#include "manual_clock.h"
#include "scripted_http_transport.h"
#include "test_async.h"

#include <QHash>
#include <QtTest>

using namespace std::chrono_literals;
using Status = GuardedFetchResult::Status;

namespace {

// Both parameters are taken by value, so the coroutine frame owns its copies and does not depend
// on the caller's objects. A name missing from the table gives an empty list, which the fetch
// reports as NotResolved.
QCoro::Task<QList<QHostAddress>> lookUp(QHash<QString, QList<QHostAddress>> table, QString host)
{
    if (table.contains(host))
        co_return table.value(host);
    co_return QList<QHostAddress>{};
}

ScriptedReply ok(const QByteArray& body = "logo")
{
    ScriptedReply r;
    r.status = 200;
    r.body = body;
    return r;
}

// The location goes into the header untouched, so a test can pass a relative one such as "/b.svg"
// as well as a full URL.
ScriptedReply movedTo(const QByteArray& location)
{
    ScriptedReply r;
    r.status = 302;
    r.headers.append({"Location", location});
    return r;
}

}  // namespace

class TstGuardedFetch : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function and again before each data row, so no scripted
    // reply, clock time or logged lookup carries over. The clock has to exist before the
    // transport, which is given its raw pointer.
    void init()
    {
        clock = std::make_unique<ManualClock>();
        http = std::make_unique<ScriptedHttpTransport>(clock.get());
        lookups.clear();
        table = {
            {QStringLiteral("logo.example"), {QHostAddress(QStringLiteral("198.51.100.7"))}},
            {QStringLiteral("cdn.example"), {QHostAddress(QStringLiteral("203.0.113.9"))}},
            {QStringLiteral("home.example"), {QHostAddress(QHostAddress::LocalHost)}},
            {QStringLiteral("lan.example"), {QHostAddress(QStringLiteral("192.168.1.20"))}},
            {QStringLiteral("mixed.example"),
             {QHostAddress(QStringLiteral("198.51.100.1")), QHostAddress(QStringLiteral("10.0.0.1"))}},
        };
    }
    // Runs after each test or row and fails it if the transport met a request it had no script
    // for. value(0) gives a default request when the list is empty, so the message can be built
    // either way.
    void cleanup() { QVERIFY2(http->unexpected.isEmpty(), qPrintable(http->unexpected.value(0).url.toString())); }

    void fetchesFromTheVettedAddress();
    void refusedBeforeAnyRequest_data();
    void refusedBeforeAnyRequest();
    void plainHttpWhenAllowed();
    void redirects_data();
    void redirects();
    void tooManyRedirects();
    void sizeCap_data();
    void sizeCap();
    void deadlineCoversEveryHop();
    void slowLookupCountsAgainstTheDeadline();
    void failuresAreResults();

private:
    // The resolver works on a copy of the table taken here, so later changes to the member reach
    // only fetchers built afterwards. The log is shared by pointer and belongs to the test object.
    // The lambda is no coroutine itself: it logs the name at once and hands copies to lookUp, so
    // the task does not refer back to its captures.
    GuardedFetch fetcher()
    {
        auto t = table;
        auto* log = &lookups;
        return GuardedFetch(*http, *clock, isPublicAddress, [t, log](QString host) {
            log->append(host);
            return lookUp(t, host);
        });
    }
    // The temporary fetcher lives to the end of the full expression, so it outlasts the wait for
    // its task.
    GuardedFetchResult get(const QString& url, GuardedFetchOptions options = {})
    {
        return waitTask(fetcher().fetch(QUrl(url), options));
    }

    // Members are destroyed in reverse order, so with the clock declared first the transport goes
    // before the clock it points to.
    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<ScriptedHttpTransport> http;
    QHash<QString, QList<QHostAddress>> table;
    QStringList lookups;
};

void TstGuardedFetch::fetchesFromTheVettedAddress()
{
    http->enqueue(ok("<svg/>"));
    GuardedFetchOptions options;
    options.headers = {{"Accept", "image/svg+xml"}};
    options.maxBytes = 1000;
    const auto result = get(QStringLiteral("https://logo.example/a.svg"), options);
    QCOMPARE(result.status, Status::Ok);
    QCOMPARE(result.response.body, QByteArray("<svg/>"));
    QCOMPARE(result.finalUrl, QUrl(QStringLiteral("https://logo.example/a.svg")));
    QCOMPARE(http->requests.size(), 1);
    const HttpRequest& r = http->requests[0];
    QCOMPARE(r.method, QByteArray("GET"));
    // The request must carry the address that the resolver gave and the policy passed, not just
    // the host name.
    QCOMPARE(r.connectAddress, QHostAddress(QStringLiteral("198.51.100.7")));
    // The transport must not follow redirects itself, or the next hop would skip the URL and
    // address checks.
    QVERIFY(!r.followRedirects);
    QCOMPARE(r.maxBodyBytes, qint64(1000));
    // The options above set no timeout, so this checks the default one.
    QCOMPARE(r.timeout, 4000ms);
    QCOMPARE(r.header("Accept"), QByteArray("image/svg+xml"));
}

void TstGuardedFetch::refusedBeforeAnyRequest_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("status");
    // False where the URL alone decides the refusal, so that the resolver is never asked; true
    // where the answer depends on the looked-up addresses.
    QTest::addColumn<bool>("looksUp");
    QTest::newRow("plain http") << "http://logo.example/a.svg" << int(Status::RefusedUrl) << false;
    QTest::newRow("file") << "file:///etc/passwd" << int(Status::RefusedUrl) << false;
    QTest::newRow("no host") << "https:///a.svg" << int(Status::RefusedUrl) << false;
    // This is the very address that logo.example resolves to and that is accepted there, so the
    // refusal comes from the literal form and not from the address.
    QTest::newRow("public v4 literal") << "https://198.51.100.7/a.svg" << int(Status::RefusedUrl) << false;
    QTest::newRow("loopback literal") << "https://127.0.0.1/a.svg" << int(Status::RefusedUrl) << false;
    QTest::newRow("v6 literal") << "https://[2001:db8::1]/a.svg" << int(Status::RefusedUrl) << false;
    QTest::newRow("mapped literal") << "https://[::ffff:127.0.0.1]/a.svg" << int(Status::RefusedUrl) << false;
    QTest::newRow("localhost") << "https://localhost/a.svg" << int(Status::RefusedUrl) << false;
    // Capital letters and a trailing dot must not hide a name under localhost.
    QTest::newRow("under localhost") << "https://a.LocalHost./a.svg" << int(Status::RefusedUrl) << false;
    QTest::newRow("name on loopback") << "https://home.example/a.svg" << int(Status::RefusedAddress) << true;
    QTest::newRow("name on private net") << "https://lan.example/a.svg" << int(Status::RefusedAddress) << true;
    // The first address is public and the second is private. One bad address refuses the whole
    // name, and the fetch may not simply pick the good one.
    QTest::newRow("one private address") << "https://mixed.example/a.svg" << int(Status::RefusedAddress) << true;
    QTest::newRow("unknown name") << "https://nowhere.example/a.svg" << int(Status::NotResolved) << true;
}

void TstGuardedFetch::refusedBeforeAnyRequest()
{
    QFETCH(QString, url);
    QFETCH(int, status);
    QFETCH(bool, looksUp);
    const auto result = get(url);
    QCOMPARE(int(result.status), status);
    QVERIFY(!result.ok());
    QCOMPARE(http->requests.size(), 0);
    QCOMPARE(!lookups.isEmpty(), looksUp);
}

void TstGuardedFetch::plainHttpWhenAllowed()
{
    GuardedFetchOptions options;
    options.httpsOnly = false;
    options.refuseLiteralHosts = false;
    http->enqueue(ok());
    QCOMPARE(get(QStringLiteral("http://logo.example/a.png"), options).status, Status::Ok);
    // A literal address is then judged by the policy alone.
    table.insert(QStringLiteral("127.0.0.1"), {QHostAddress(QHostAddress::LocalHost)});
    // get() builds a new fetcher, so the entry just inserted is in its copy of the table. The
    // status is RefusedAddress and not RefusedUrl, because the literal check is off.
    QCOMPARE(get(QStringLiteral("http://127.0.0.1/a.png"), options).status, Status::RefusedAddress);
    QCOMPARE(http->requests.size(), 1);
}

void TstGuardedFetch::redirects_data()
{
    QTest::addColumn<QByteArray>("location");
    QTest::addColumn<int>("status");
    // Counts the first hop too: 2 means the redirect was followed, 1 means its target was refused
    // before anything was sent there.
    QTest::addColumn<int>("requests");
    QTest::newRow("public name") << QByteArray("https://cdn.example/b.svg") << int(Status::Ok) << 2;
    QTest::newRow("relative") << QByteArray("/b.svg") << int(Status::Ok) << 2;
    QTest::newRow("name on loopback") << QByteArray("https://home.example/b.svg") << int(Status::RefusedAddress) << 1;
    QTest::newRow("name on private net") << QByteArray("https://lan.example/b.svg") << int(Status::RefusedAddress) << 1;
    QTest::newRow("private literal") << QByteArray("https://10.0.0.7/b.svg") << int(Status::RefusedUrl) << 1;
    QTest::newRow("localhost") << QByteArray("https://localhost:8443/b.svg") << int(Status::RefusedUrl) << 1;
    // The same host passes over https in the first row, so only the change of scheme is refused.
    QTest::newRow("down to http") << QByteArray("http://cdn.example/b.svg") << int(Status::RefusedUrl) << 1;
    QTest::newRow("other scheme") << QByteArray("file:///etc/passwd") << int(Status::RefusedUrl) << 1;
}

void TstGuardedFetch::redirects()
{
    QFETCH(QByteArray, location);
    QFETCH(int, status);
    QFETCH(int, requests);
    // The first hop is answered by its URL and the second by the queued reply. Rows that expect a
    // refusal queue nothing, so a request that slipped through would have no reply waiting.
    http->on("GET", QStringLiteral("https://logo.example/a.svg"), movedTo(location));
    if (status == int(Status::Ok))
        http->enqueue(ok());
    const auto result = get(QStringLiteral("https://logo.example/a.svg"));
    QCOMPARE(int(result.status), status);
    QCOMPARE(http->requests.size(), requests);
    if (requests == 2) {
        const QUrl expected = QUrl(QStringLiteral("https://logo.example/a.svg")).resolved(QUrl(QString::fromUtf8(location)));
        QCOMPARE(result.finalUrl, expected);
        QCOMPARE(http->requests[1].url, expected);
        QCOMPARE(http->requests[1].connectAddress, table.value(expected.host()).first());
    }
}

void TstGuardedFetch::tooManyRedirects()
{
    http->on("GET", QStringLiteral("https://logo.example/a.svg"), movedTo("/a.svg"), true);
    GuardedFetchOptions options;
    options.redirectLimit = 2;
    QCOMPARE(get(QStringLiteral("https://logo.example/a.svg"), options).status, Status::TooManyRedirects);
    // The page redirects to itself. With a limit of 2 there is the first request plus two followed
    // redirects, and the third redirect answer ends the fetch.
    QCOMPARE(http->requests.size(), 3);
}

void TstGuardedFetch::sizeCap_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("declared");
    QTest::addColumn<int>("status");
    QTest::newRow("at the cap") << QByteArray(100, 'x') << QByteArray() << int(Status::Ok);
    QTest::newRow("one over") << QByteArray(101, 'x') << QByteArray() << int(Status::TooLarge);
    // The ten bytes would fit under the cap of 100; the declared length of 5000 is enough to
    // refuse the reply.
    QTest::newRow("declared over") << QByteArray(10, 'x') << QByteArray("5000") << int(Status::TooLarge);
}

void TstGuardedFetch::sizeCap()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, declared);
    QFETCH(int, status);
    ScriptedReply reply = ok(body);
    // A null array means that the row declares no length, so no header is added.
    if (!declared.isNull())
        reply.withHeader("Content-Length", declared);
    http->enqueue(reply);
    GuardedFetchOptions options;
    options.maxBytes = 100;
    const auto result = get(QStringLiteral("https://logo.example/a.svg"), options);
    QCOMPARE(int(result.status), status);
    QCOMPARE(http->requests[0].maxBodyBytes, qint64(100));
    // A refused reply must not hand over the part of the body that did fit.
    if (status != int(Status::Ok))
        QVERIFY(result.response.body.isEmpty());
}

// Each hop takes 6s and the default deadline is 10s in total. The redirect arrives at 6s and the
// second reply would come at 12s, so the fetch must end at 10s although neither hop alone takes
// that long.
void TstGuardedFetch::deadlineCoversEveryHop()
{
    ScriptedReply moved = movedTo("https://cdn.example/b.svg");
    moved.delay = 6s;
    http->on("GET", QStringLiteral("https://logo.example/a.svg"), moved);
    http->on("GET", QStringLiteral("https://cdn.example/b.svg"), ok().after(6s));
    bool done = false;
    GuardedFetchResult result;
    // The lambda captures nothing and gets all it needs as parameters. The fetcher, URL and
    // options thus live in the coroutine frame for as long as the fetch is suspended.
    const auto run = [](GuardedFetch f, GuardedFetchResult* out, bool* flag) -> QCoro::Task<> {
        const QUrl url(QStringLiteral("https://logo.example/a.svg"));
        const GuardedFetchOptions options;
        auto fetch = f.fetch(url, options);
        *out = co_await std::move(fetch);
        *flag = true;
    };
    auto task = run(fetcher(), &result, &done);
    // Small steps with the events drained in between let the redirect be handled at 6s. In a
    // single jump of 9s the second request would start only at the end of it.
    for (int i = 0; i < 9; ++i) {
        clock->advance(1s);
        drainEvents();
    }
    QVERIFY(!done);
    QCOMPARE(http->requests.size(), 2);
    // Brings the clock to 9.999s, the last moment before the deadline; the next millisecond must
    // end the fetch.
    clock->advance(999ms);
    drainEvents();
    QVERIFY(!done);
    clock->advance(1ms);
    drainEvents();
    QVERIFY(done);
    QCOMPARE(result.status, Status::TimedOut);
    clock->advance(10s);  // the late answer changes nothing
    drainEvents();
    QCOMPARE(result.status, Status::TimedOut);
}

void TstGuardedFetch::slowLookupCountsAgainstTheDeadline()
{
    Clock* c = clock.get();
    // The inner coroutine gets the clock as a parameter, so its frame holds its own copy of the
    // pointer instead of reaching into the outer lambda's capture.
    GuardedFetch slow(*http, *clock, isPublicAddress, [c](QString) -> QCoro::Task<QList<QHostAddress>> {
        return [](Clock* clk) -> QCoro::Task<QList<QHostAddress>> {
            co_await clk->delay(30s);
            co_return QList<QHostAddress>{QHostAddress(QStringLiteral("198.51.100.7"))};
        }(c);
    });
    GuardedFetchOptions options;
    options.deadline = 2s;
    auto task = slow.fetch(QUrl(QStringLiteral("https://logo.example/a.svg")), options);
    drainEvents();
    clock->advance(2s);
    QCOMPARE(waitTask(std::move(task)).status, Status::TimedOut);
    // The lookup had given no address by the deadline, so there was nothing to connect to.
    QCOMPARE(http->requests.size(), 0);
    // Lets the abandoned 30s lookup finish while the fetcher and clock still exist. Its late
    // address must not start a request.
    clock->advance(30s);
    drainEvents();
}

// A refused connection and an HTTP error both come back as a status. They stay distinct: Failed
// has no usable answer, while HttpError keeps the response with its 404.
void TstGuardedFetch::failuresAreResults()
{
    http->enqueue(ScriptedReply::fail(ScriptedReply::Failure::ConnectionRefused));
    QCOMPARE(get(QStringLiteral("https://logo.example/a.svg")).status, Status::Failed);
    ScriptedReply missing = ok("gone");
    missing.status = 404;
    http->enqueue(missing);
    const auto result = get(QStringLiteral("https://logo.example/a.svg"));
    QCOMPARE(result.status, Status::HttpError);
    QCOMPARE(result.response.status, 404);
}

QTEST_GUILESS_MAIN(TstGuardedFetch)
#include "tst_guarded_fetch.moc"
