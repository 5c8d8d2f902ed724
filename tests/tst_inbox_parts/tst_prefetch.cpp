// The prefetch cache against a scripted transport and a manual clock.
#include "mail/email_prefetch_cache.h"

#include "manual_clock.h"
#include "prefetch_fixtures.h"
#include "scripted_http_transport.h"
#include "test_async.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace prefetch_fixtures;
using namespace std::chrono_literals;

namespace {

// Checks how the pictures of HTML mails are fetched ahead of time, vetted, stored as data URIs and
// dropped again. Each test scripts the transport's answers, runs a prefetch for a thread built by
// the fixtures, and then reads the result back through lookup, the requests the transport recorded
// and the cache's counters. Tests that need other name lookups replace the cache before
// prefetching. Time passes only when a test advances the clock, and drainEvents then lets woken
// coroutines run, so timing tests must keep that order.
const QByteArray kPng = QByteArray("\x89PNG\r\n\x1a\nfake", 12);

// A null type leaves the Content-Type header out altogether, whereas an empty but non-null one
// would still send the header with no value.
ScriptedReply picture(const QByteArray& type = "image/png", const QByteArray& body = kPng)
{
    ScriptedReply r;
    r.status = 200;
    r.body = body;
    if (!type.isNull())
        r.headers.append({"Content-Type", type});
    return r;
}

QString pngUri(const QByteArray& body = kPng)
{
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(body.toBase64());
}

// The lambda is a plain function and not a coroutine, so it throws at the call itself and not when
// a returned task is awaited.
EmailPrefetchCache::DownloadFunction noDownloads()
{
    return [](MailAttachment) -> QCoro::Task<DownloadedAttachment> {
        throw std::runtime_error("no attachment downloads expected");
    };
}

// The arguments are taken by value so that the coroutine frame owns them, however long the
// caller's strings live.
QCoro::Task<DownloadedAttachment> downloaded(QString mime, QByteArray bytes)
{
    co_return DownloadedAttachment{QStringLiteral("x"), mime, bytes};
}

}  // namespace

// Qt Test runs the private slots as tests and pairs each one with the slot of the same name ending
// in _data, so both names must change together.
class TstPrefetch : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test and every data row, so no entry or request carries over. The order
    // matters: the transport needs the clock, and the cache needs both.
    void init()
    {
        clock = std::make_unique<ManualClock>();
        http = std::make_unique<ScriptedHttpTransport>(clock.get());
        cache = std::make_unique<EmailPrefetchCache>(*http, *clock, isPublicAddress, tableResolver());
    }
    // The cache goes first because it refers to the transport and the clock, which the next init
    // replaces before it builds a new cache.
    void cleanup()
    {
        cache.reset();
        // A request that the transport lists as unexpected fails the test even if its own checks
        // passed. value(0) yields a default request when the list is empty, so building the
        // message is harmless then.
        QVERIFY2(http->unexpected.isEmpty(), qPrintable(http->unexpected.value(0).url.toString()));
    }

    void newestFourHtmlMessagesAreFetched();
    void remoteSources_data();
    void remoteSources();
    void remotePictureRules_data();
    void remotePictureRules();
    void requestCarriesVettedAddressAndLimits();
    void refusedAddresses_data();
    void refusedAddresses();
    void redirects_data();
    void redirects();
    void slowServerIsCutOffAndFreesItsPermit();
    void deadlineCoversEveryRedirectHop();
    void atMostSixDownloadsAtOnce();
    void inlinePartsByTheirReferences();
    void inlinePartMustBeAnImage_data();
    void inlinePartMustBeAnImage();
    void evictionAndExpiry();
    void concurrentPrefetchesShareOneBuild();
    void disposeStoresNothing();
    void scriptJsonEscapes();
    void publicAddresses_data();
    void publicAddresses();

private:
    // Prefetches a one-message thread and looks the same message up again. No value means there is
    // no entry; a value with no pictures means the message was handled but nothing could be kept.
    // Several tests rely on that difference.
    std::optional<EmailPrefetchData> prefetchOne(const QString& html)
    {
        auto message = htmlMessage(html);
        waitTask(cache->prefetchThread(QStringLiteral("a@x.org"), noDownloads(), makeThread(QStringLiteral("t1"), {message})));
        return cache->lookup(QStringLiteral("a@x.org"), QStringLiteral("t1"), *message);
    }

    // Members are destroyed in reverse order, so the cache must stay declared after the two
    // objects it refers to.
    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<ScriptedHttpTransport> http;
    std::unique_ptr<EmailPrefetchCache> cache;
};

// Messages 0 to 4 have HTML and 5 to 9 have none. The limit of four counts only those with HTML,
// taken from the end of the list, so 4, 3, 2 and 1 are fetched and 0 is left out.
void TstPrefetch::newestFourHtmlMessagesAreFetched()
{
    QList<MailMessagePtr> messages;
    for (int i = 0; i < 10; ++i) {
        const QString url = QStringLiteral("https://img.example.com/%1.png").arg(i);
        messages.append(i < 5 ? htmlMessage(img(url)) : htmlMessage(QString()));
        http->on("GET", url, picture());
    }
    waitTask(cache->prefetchThread(QStringLiteral("a@x.org"), noDownloads(), makeThread(QStringLiteral("t1"), messages)));
    QCOMPARE(http->requests.size(), 4);
    QStringList fetched;
    for (const auto& r : http->requests)
        fetched << r.url.path();
    QCOMPARE(fetched, (QStringList{"/4.png", "/3.png", "/2.png", "/1.png"}));
    // The messages without HTML leave no entry either, or the count would be above four.
    QCOMPARE(cache->entryCount(), 4);
    QVERIFY(!cache->lookup(QStringLiteral("a@x.org"), QStringLiteral("t1"), *messages[0]));
    const auto data = cache->lookup(QStringLiteral("a@x.org"), QStringLiteral("t1"), *messages[4]);
    QVERIFY(data);
    QCOMPARE(data->value(QStringLiteral("https://img.example.com/4.png")), pngUri());
}

void TstPrefetch::remoteSources_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QStringList>("expected");
    // An inline placeholder in src does not count as a source, so the search goes on to data-src,
    // whose surrounding blanks are trimmed.
    QTest::newRow("placeholder then data-src")
        << R"(<img src="data:image/gif;base64,R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==" data-src=" https://a.com/x.png ">)"
        << QStringList{"https://a.com/x.png"};
    QTest::newRow("protocol relative") << R"(<img src="//cdn.com/a.gif">)" << QStringList{"https://cdn.com/a.gif"};
    // Only http and https sources survive, and the scheme is matched without regard to case and
    // written back in lower case.
    QTest::newRow("relative and cid skipped")
        << R"(<img src="/a.png"><img src="cid:abc"><img src="ftp://x.com/a.png"><img src="HTTP://b.com/b.png">)"
        << QStringList{"http://b.com/b.png"};
    // The candidate ends at its descriptor, so "1x" is dropped along with the whole second
    // candidate.
    QTest::newRow("srcset first candidate")
        << R"(<img srcset=" https://c.com/1x.png 1x, https://c.com/2x.png 2x">)" << QStringList{"https://c.com/1x.png"};
    // With about:blank passed over, data-original wins over data-lazy-src; only one source is
    // taken per picture.
    QTest::newRow("blank then data-original")
        << R"(<img src="about:blank" data-original="https://d.com/o.png" data-lazy-src="https://d.com/l.png">)"
        << QStringList{"https://d.com/o.png"};
    // The two sources differ only by a leading blank, so duplicates have to be detected after
    // trimming.
    QTest::newRow("repeat skipped") << R"(<img src="https://e.com/a.png"><img src=" https://e.com/a.png">)"
                                    << QStringList{"https://e.com/a.png"};
}

void TstPrefetch::remoteSources()
{
    QFETCH(QString, html);
    QFETCH(QStringList, expected);
    QCOMPARE(EmailPrefetchCache::remoteImageSources(html), expected);
    // Forty distinct pictures yield 30 sources, which caps the number of downloads one message can
    // cause.
    QString many;
    for (int i = 0; i < 40; ++i)
        many += img(QStringLiteral("https://f.com/%1.png").arg(i));
    QCOMPARE(EmailPrefetchCache::remoteImageSources(many).size(), 30);
}

void TstPrefetch::remotePictureRules_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("declaredLength");
    QTest::addColumn<QString>("expected");  // empty: left out

    const QByteArray png = kPng;
    const QString uri = pngUri();
    QTest::newRow("png") << "https://a.com/x" << 200 << QByteArray("image/png") << png << QByteArray() << uri;
    QTest::newRow("parameters dropped") << "https://a.com/x" << 200 << QByteArray("image/png; q=1") << png << QByteArray() << uri;
    // The declared type outranks both the .png path and the PNG bytes.
    QTest::newRow("html") << "https://a.com/x.png" << 200 << QByteArray("text/html") << png << QByteArray() << QString();
    // Only the status decides here: the type and body are the same as in rows that are accepted.
    QTest::newRow("304") << "https://a.com/x.png" << 304 << QByteArray("image/png") << png << QByteArray() << QString();
    QTest::newRow("404") << "https://a.com/x.png" << 404 << QByteArray("image/png") << png << QByteArray() << QString();
    // Without a type the path's extension decides, in either case; the next row shows that an
    // unknown extension falls back to image/jpeg.
    QTest::newRow("no type, .PNG path") << "https://a.com/X.PNG" << 200 << QByteArray() << png << QByteArray() << uri;
    QTest::newRow("no type, other path") << "https://a.com/x.bin" << 200 << QByteArray() << png << QByteArray()
                                         << QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(png.toBase64());
    QTest::newRow("svg") << "https://a.com/x" << 200 << QByteArray("image/svg+xml") << png << QByteArray()
                         << QStringLiteral("data:image/svg+xml;base64,") + QString::fromLatin1(png.toBase64());
    // The type check is case-sensitive, so this reply is left out although its body is the usual
    // one.
    QTest::newRow("upper-case type") << "https://a.com/x" << 200 << QByteArray("Image/PNG") << png << QByteArray() << QString();
    // The type becomes part of the data URI, so a character that could end an HTML attribute rules
    // the picture out.
    QTest::newRow("quote in type") << "https://a.com/x" << 200 << QByteArray("image/png\"onerror=x") << png << QByteArray() << QString();
    QTest::newRow("bare image/") << "https://a.com/x" << 200 << QByteArray("image/") << png << QByteArray() << QString();
    QTest::newRow("empty body") << "https://a.com/x" << 200 << QByteArray("image/png") << QByteArray() << QByteArray() << QString();
    // The limit is 3 * 1024 * 1024 = 3145728 bytes, and this body is one byte over it.
    const QByteArray big(3145729, 'x');
    // No Content-Length is sent, so the size can only be noticed from the body itself.
    QTest::newRow("too big, undeclared") << "https://a.com/x" << 200 << QByteArray("image/png") << big << QByteArray() << QString();
    // The body has just 12 bytes; the declared length alone is enough to refuse it.
    QTest::newRow("declared too big") << "https://a.com/x" << 200 << QByteArray("image/png") << png << QByteArray("3145729") << QString();
    // The limit is inclusive: a body of exactly 3145728 bytes with a matching declared length is
    // kept.
    const QByteArray limit(3145728, 'x');
    QTest::newRow("exactly the limit") << "https://a.com/x" << 200 << QByteArray("image/png") << limit << QByteArray("3145728")
                                       << pngUri(limit);
}

// Each row fetches one picture and expects its data URI, or an entry without it when the expected
// text is empty. A refused picture must not cost the message its entry.
void TstPrefetch::remotePictureRules()
{
    QFETCH(QString, url);
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, declaredLength);
    QFETCH(QString, expected);
    // An empty column is turned into a null type so that picture() omits the header.
    ScriptedReply reply = picture(contentType.isEmpty() ? QByteArray() : contentType, body);
    reply.status = status;
    if (!declaredLength.isEmpty())
        reply.withHeader("Content-Length", declaredLength);
    http->enqueue(reply);
    const auto data = prefetchOne(img(url));
    QVERIFY(data);
    // A picture that was left out has no value, which value_or maps to the empty text used in the
    // table.
    QCOMPARE(data->value(url).value_or(QString()), expected);
    if (!expected.isEmpty()) {
        QCOMPARE(data->size(), 1);  // written and parsed forms are the same text here
        // The total counts the characters of the stored URIs and not their keys. For kPng that is
        // 22 for the prefix plus 16 for the base64 of 12 bytes, so 38.
        QCOMPARE(cache->totalCharacters(), qint64(expected.size()));
    }
}

// The request must carry the very address that the resolver returned and the check accepted.
// Connecting by name instead would allow a second lookup with a different answer.
void TstPrefetch::requestCarriesVettedAddressAndLimits()
{
    cache = std::make_unique<EmailPrefetchCache>(
        *http, *clock, isPublicAddress,
        tableResolver({{QStringLiteral("img.example.com"), {QHostAddress(QStringLiteral("203.0.113.9"))}}}));
    http->enqueue(picture());
    const auto data = prefetchOne(img(QStringLiteral("//img.example.com/a.png")));
    QCOMPARE(http->requests.size(), 1);
    const HttpRequest& r = http->requests[0];
    QCOMPARE(r.method, QByteArray("GET"));
    QCOMPARE(r.url, QUrl(QStringLiteral("https://img.example.com/a.png")));
    QCOMPARE(r.connectAddress, QHostAddress(QStringLiteral("203.0.113.9")));
    QCOMPARE(r.header("Accept"), QByteArray("image/avif,image/webp,image/apng,image/*,*/*;q=0.8"));
    QCOMPARE(r.header("User-Agent"), QByteArray("Mozilla/5.0 MirlMail/1.0"));
    QCOMPARE(r.maxBodyBytes, qint64(3145728));
    QCOMPARE(r.timeout, 4000ms);
    // Redirects are left to the cache, which has to check the address of each new target before
    // connecting to it.
    QVERIFY(!r.followRedirects);
    // Stored under the written form and the form with "https:" in front.
    QCOMPARE(data->value(QStringLiteral("//img.example.com/a.png")), pngUri());
    QCOMPARE(data->value(QStringLiteral("https://img.example.com/a.png")), pngUri());
}

void TstPrefetch::refusedAddresses_data()
{
    QTest::addColumn<QString>("url");
    QTest::newRow("loopback") << "http://127.0.0.1/a.png";
    QTest::newRow("loopback v6") << "http://[::1]/a.png";
    // An IPv4 address wrapped in IPv6 must be judged by the IPv4 address inside it.
    QTest::newRow("mapped loopback") << "http://[::ffff:127.0.0.1]/a.png";
    QTest::newRow("unspecified") << "http://0.0.0.0/a.png";
    QTest::newRow("private") << "http://10.1.2.3/a.png";
    QTest::newRow("private 192") << "http://192.168.0.10/a.png";
    QTest::newRow("link-local") << "http://169.254.169.254/latest/meta-data";
    QTest::newRow("multicast") << "http://224.0.0.251/a.png";
    QTest::newRow("unique local") << "http://[fd00::1]/a.png";
    QTest::newRow("name on loopback") << "http://localhost.example/a.png";
    // One private address is enough to refuse the name, even though its other address would be
    // accepted.
    QTest::newRow("name with one private address") << "http://mixed.example/a.png";
    QTest::newRow("name that does not resolve") << "http://nowhere.example/a.png";
}

// Nothing may be sent to a refused address, so the request count is checked as well as the result.
// The message still gets an entry, only an empty one.
void TstPrefetch::refusedAddresses()
{
    QFETCH(QString, url);
    cache = std::make_unique<EmailPrefetchCache>(
        *http, *clock, isPublicAddress,
        tableResolver({{QStringLiteral("localhost.example"), {QHostAddress(QHostAddress::LocalHost)}},
                       {QStringLiteral("mixed.example"),
                        {QHostAddress(QStringLiteral("198.51.100.1")), QHostAddress(QStringLiteral("192.168.1.1"))}},
                       {QStringLiteral("nowhere.example"), {}}}));
    const auto data = prefetchOne(img(url));
    QVERIFY(data);
    QVERIFY(data->isEmpty());
    QCOMPARE(http->requests.size(), 0);
}

// The request count includes the first one, so 1 means the redirect target was never contacted and
// 2 means it was followed.
void TstPrefetch::redirects_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<int>("requests");
    QTest::addColumn<bool>("stored");
    QTest::newRow("public target") << "https://cdn.example.com/b.png" << 2 << true;
    QTest::newRow("relative target") << "/b.png" << 2 << true;
    QTest::newRow("private target") << "https://10.0.0.7/b.png" << 1 << false;
    QTest::newRow("loopback target") << "http://127.0.0.1:8080/b.png" << 1 << false;
    QTest::newRow("name on link-local") << "https://meta.example/b.png" << 1 << false;
    // The target's host is the one accepted in the first row; only the step from https down to
    // http makes it fail.
    QTest::newRow("downgrade to http") << "http://cdn.example.com/b.png" << 1 << false;
    QTest::newRow("other scheme") << "file:///etc/passwd" << 1 << false;
}

// The picture is stored under the URL written in the mail and not under the redirect target, since
// the mail's HTML knows only the former.
void TstPrefetch::redirects()
{
    QFETCH(QString, location);
    QFETCH(int, requests);
    QFETCH(bool, stored);
    cache = std::make_unique<EmailPrefetchCache>(
        *http, *clock, isPublicAddress,
        tableResolver({{QStringLiteral("meta.example"), {QHostAddress(QStringLiteral("169.254.169.254"))}}}));
    ScriptedReply moved;
    moved.status = 302;
    moved.headers.append({"Location", location.toUtf8()});
    http->on("GET", QStringLiteral("https://img.example.com/a.png"), moved);
    // The second reply is scripted only for rows that should follow the redirect.
    if (stored)
        http->enqueue(picture());
    const auto data = prefetchOne(img(QStringLiteral("https://img.example.com/a.png")));
    QCOMPARE(http->requests.size(), requests);
    QCOMPARE(data->value(QStringLiteral("https://img.example.com/a.png")).has_value(), stored);
    // This is the address the table resolver gives for names it has no entry for, so it shows that
    // the second hop was resolved and pinned too.
    if (stored)
        QCOMPARE(http->requests[1].connectAddress, QHostAddress(QStringLiteral("198.51.100.7")));
}

// A download that takes 60 s is given up after 10 s. The prefetch then finishes with an empty
// entry, and the permit counted by activeDownloads is returned.
void TstPrefetch::slowServerIsCutOffAndFreesItsPermit()
{
    http->on("GET", QStringLiteral("https://slow.example.com/"), picture().after(60s));
    auto message = htmlMessage(img(QStringLiteral("https://slow.example.com/a.png")));
    bool done = false;
    // The cache, thread and flag are parameters and not captures, because a coroutine copies its
    // parameters into its frame while captures stay in the lambda object.
    const auto run = [](EmailPrefetchCache* c, MailThreadPtr t, bool* flag) -> QCoro::Task<> {
        co_await c->prefetchThread(QStringLiteral("a@x.org"), noDownloads(), t);
        *flag = true;
    };
    auto task = run(cache.get(), makeThread(QStringLiteral("t1"), {message}), &done);
    drainEvents();
    QCOMPARE(cache->activeDownloads(), 1);
    // One millisecond short of the limit nothing may have ended; the next advance reaches exactly
    // 10 s.
    clock->advance(9999ms);
    drainEvents();
    QVERIFY(!done);
    clock->advance(1ms);
    drainEvents();
    QVERIFY(done);
    QCOMPARE(cache->activeDownloads(), 0);
    const auto data = cache->lookup(QStringLiteral("a@x.org"), QStringLiteral("t1"), *message);
    QVERIFY(data && data->isEmpty());
    clock->advance(60s);  // the late answer changes nothing
    drainEvents();
    QVERIFY(cache->lookup(QStringLiteral("a@x.org"), QStringLiteral("t1"), *message)->isEmpty());
}

// Each hop takes 6 s and would fit the 10 s limit alone, but together they need 12 s. The second
// request goes out at 6 s and is cut off at 10 s, so no picture is stored.
void TstPrefetch::deadlineCoversEveryRedirectHop()
{
    ScriptedReply moved;
    moved.status = 302;
    moved.headers.append({QByteArray("Location"), QByteArray("https://img.example.com/b.png")});
    moved.delay = 6s;
    http->on("GET", QStringLiteral("https://img.example.com/a.png"), moved);
    http->on("GET", QStringLiteral("https://img.example.com/b.png"), picture().after(6s));
    auto message = htmlMessage(img(QStringLiteral("https://img.example.com/a.png")));
    auto task = cache->prefetchThread(QStringLiteral("a@x.org"), noDownloads(), makeThread(QStringLiteral("t1"), {message}));
    // The clock moves in small steps with events drained after each, so that the second request
    // starts at 6 s. A single jump of 12 s would start its delay only after the jump.
    for (int i = 0; i < 12; ++i) {
        clock->advance(1s);
        drainEvents();
    }
    waitTask(std::move(task));
    QCOMPARE(http->requests.size(), 2);
    QVERIFY(cache->lookup(QStringLiteral("a@x.org"), QStringLiteral("t1"), *message)->isEmpty());
}

// Ten downloads of 1 s each run as six and then four, so two seconds are needed in all.
void TstPrefetch::atMostSixDownloadsAtOnce()
{
    QString html;
    for (int i = 0; i < 10; ++i)
        html += img(QStringLiteral("https://a.com/%1.png").arg(i));
    http->handler = [](const HttpRequest&) -> std::optional<ScriptedReply> { return picture().after(1s); };
    auto message = htmlMessage(html);
    auto task = cache->prefetchThread(QStringLiteral("a@x.org"), noDownloads(), makeThread(QStringLiteral("t1"), {message}));
    drainEvents();
    QCOMPARE(http->inFlight, 6);
    QCOMPARE(cache->activeDownloads(), 6);
    // The events must be drained before the clock moves again, as the last four requests start
    // only once the first six have returned their permits.
    clock->advance(1s);
    drainEvents();
    clock->advance(1s);
    drainEvents();
    waitTask(std::move(task));
    QCOMPARE(http->maxInFlight, 6);
    QCOMPARE(http->requests.size(), 10);
    QCOMPARE(cache->activeDownloads(), 0);
    QCOMPARE(cache->lookup(QStringLiteral("a@x.org"), QStringLiteral("t1"), *message)->size(), 10);
}

// A part is stored once for each way the HTML may refer to it: the content id trimmed and in lower
// case, the same with "cid:" in front, and the trimmed content location.
void TstPrefetch::inlinePartsByTheirReferences()
{
    MailAttachment part;
    part.id = QStringLiteral("att1");
    part.messageId = QStringLiteral("m1");
    part.filename = QStringLiteral("logo.png");
    part.mimeType = QStringLiteral("image/png");
    part.size = 12;
    part.contentId = QStringLiteral(" Logo@Mail ");
    part.contentLocation = QStringLiteral(" logo.png ");
    // This copy has neither a content id nor a location, so no HTML could refer to it and it must
    // not be downloaded.
    MailAttachment file = part;
    file.id = QStringLiteral("att2");
    file.contentId.reset();
    file.contentLocation.reset();
    auto message = htmlMessage(QStringLiteral("<img src=\"cid:Logo@Mail\">"), {part, file});
    int downloads = 0;
    auto download = [&downloads](MailAttachment a) {
        ++downloads;
        // The part's id serves as its content, so the stored URI shows which part was downloaded.
        return downloaded(QStringLiteral("image/png"), a.id.toUtf8());
    };
    waitTask(cache->prefetchThread(QStringLiteral("a@x.org"), download, makeThread(QStringLiteral("t1"), {message})));
    QCOMPARE(downloads, 1);
    const auto data = cache->lookup(QStringLiteral("a@x.org"), QStringLiteral("t1"), *message);
    const QString uri = pngUri("att1");
    QCOMPARE(data->images(), (QList<std::pair<QString, QString>>{
                                 {"logo@mail", uri}, {"cid:logo@mail", uri}, {"logo.png", uri}}));
    // The shared URI is counted once per key: "att1" gives 22 + 8 = 30 characters, so the total is
    // 90.
    QCOMPARE(cache->totalCharacters(), qint64(3 * uri.size()));
}

void TstPrefetch::inlinePartMustBeAnImage_data()
{
    QTest::addColumn<QString>("mime");
    QTest::addColumn<bool>("stored");
    QTest::newRow("png") << "image/png" << true;
    QTest::newRow("html") << "text/html" << false;
    QTest::newRow("script in type") << "image/png;base64,PHNjcmlwdD4=" << true;  // parameters are dropped
    // The first comma in a data URI separates the type from the data, so a comma within the type
    // would shift that boundary.
    QTest::newRow("comma in type") << "image/x,y" << false;
    QTest::newRow("empty") << "" << false;
}

// The part itself states no type, so the type reported by the download decides. The HTML does not
// mention the part, which shows that parts with a content id are fetched regardless.
void TstPrefetch::inlinePartMustBeAnImage()
{
    QFETCH(QString, mime);
    QFETCH(bool, stored);
    MailAttachment part;
    part.messageId = QStringLiteral("m1");
    part.contentId = QStringLiteral("a");
    auto message = htmlMessage(QStringLiteral("<p>x</p>"), {part});
    auto download = [mime](MailAttachment) { return downloaded(mime, "bytes"); };
    waitTask(cache->prefetchThread(QStringLiteral("a@x.org"), download, makeThread(QStringLiteral("t1"), {message})));
    const auto data = cache->lookup(QStringLiteral("a@x.org"), QStringLiteral("t1"), *message);
    QCOMPARE(data->value(QStringLiteral("cid:a")).has_value(), stored);
    if (stored)
        QVERIFY(data->value(QStringLiteral("cid:a"))->startsWith(QStringLiteral("data:image/png;base64,")));
}

// The cache holds 120 entries and drops the least recently used one. The lookup of t0 once 120 are
// stored makes t1 the oldest, so storing t120 evicts t1.
void TstPrefetch::evictionAndExpiry()
{
    QList<MailMessagePtr> messages;
    for (int i = 0; i < 121; ++i) {
        auto m = htmlMessage(QStringLiteral("<p>%1</p>").arg(i));
        messages.append(m);
        waitTask(cache->prefetchThread(QStringLiteral("a@x.org"), noDownloads(), makeThread(QStringLiteral("t%1").arg(i), {m})));
        if (i == 119)  // a hit protects the oldest entry from the next eviction
            QVERIFY(cache->lookup(QStringLiteral("a@x.org"), QStringLiteral("t0"), *messages[0]));
    }
    QCOMPARE(cache->entryCount(), 120);
    QVERIFY(cache->lookup(QStringLiteral("a@x.org"), QStringLiteral("t0"), *messages[0]));
    QVERIFY(!cache->lookup(QStringLiteral("a@x.org"), QStringLiteral("t1"), *messages[1]));
    // All entries were stored at the same instant. They last until just before 30 minutes, and the
    // hit here does not prolong t0, which is gone one millisecond later.
    clock->advance(std::chrono::minutes(30) - 1ms);
    QVERIFY(cache->lookup(QStringLiteral("a@x.org"), QStringLiteral("t0"), *messages[0]));
    clock->advance(1ms);
    QVERIFY(!cache->lookup(QStringLiteral("a@x.org"), QStringLiteral("t0"), *messages[0]));
    // Only t0 was looked up after the limit passed, yet the other expired entries have been
    // removed with it.
    QCOMPARE(cache->entryCount(), 0);
    // A changed body is another entry.
    auto changed = htmlMessage(QStringLiteral("<p>1</p>"));
    waitTask(cache->prefetchThread(QStringLiteral("a@x.org"), noDownloads(), makeThread(QStringLiteral("t1"), {changed})));
    // Thread and message stay the same and only the body differs, so the body must be part of what
    // identifies an entry.
    changed->setHtmlBody(QStringLiteral("<p>1!</p>"));
    QVERIFY(!cache->lookup(QStringLiteral("a@x.org"), QStringLiteral("t1"), *changed));
}

// The second call comes while the first is still waiting for its picture. It has to join that
// build, and both tasks must finish after a single request.
void TstPrefetch::concurrentPrefetchesShareOneBuild()
{
    http->enqueue(picture().after(1s));
    auto message = htmlMessage(img(QStringLiteral("https://a.com/x.png")));
    auto t = makeThread(QStringLiteral("t1"), {message});
    auto first = cache->prefetchThread(QStringLiteral("a@x.org"), noDownloads(), t);
    auto second = cache->prefetchThread(QStringLiteral("a@x.org"), noDownloads(), t);
    clock->advance(1s);
    waitTask(std::move(first));
    waitTask(std::move(second));
    QCOMPARE(http->requests.size(), 1);
    QCOMPARE(cache->lookup(QStringLiteral("a@x.org"), QStringLiteral("t1"), *message)->size(), 1);
    // A stored entry is not built again.
    waitTask(cache->prefetchThread(QStringLiteral("a@x.org"), noDownloads(), t));
    QCOMPARE(http->requests.size(), 1);
}

// Disposing in the middle of a download must still let the waiting task finish, but its result is
// thrown away.
void TstPrefetch::disposeStoresNothing()
{
    http->enqueue(picture().after(1s));
    auto message = htmlMessage(img(QStringLiteral("https://a.com/x.png")));
    auto task = cache->prefetchThread(QStringLiteral("a@x.org"), noDownloads(), makeThread(QStringLiteral("t1"), {message}));
    cache->dispose();
    clock->advance(1s);
    waitTask(std::move(task));
    QCOMPARE(cache->entryCount(), 0);
    QCOMPARE(cache->totalCharacters(), 0);
    // A prefetch after dispose returns without sending anything, so the count stays at the one
    // earlier request.
    waitTask(cache->prefetchThread(QStringLiteral("a@x.org"), noDownloads(), makeThread(QStringLiteral("t1"), {message})));
    QCOMPARE(http->requests.size(), 1);
}

// The JSON is meant to sit inside a script element, so markup characters in keys and values must
// be escaped, or "</script>" in a picture's URL would end the element early.
void TstPrefetch::scriptJsonEscapes()
{
    const QString key = QStringLiteral("https://a.com/</script><script>alert(1)</script>?a=1&b=\"2\"\\");
    const QString value = QStringLiteral("data:image/png;base64,AA") + QChar(0x2028) + QChar(0x2029) + QChar(u'\n')
                          + QChar(0xD800);
    const EmailPrefetchData data({{key, value}, {QStringLiteral("cid:x"), QStringLiteral("data:image/gif;base64,R0")}});
    const QString json = data.toScriptJson();
    // The pairs appear in the order they were given, since the text is compared as a whole.
    QCOMPARE(json, QStringLiteral(R"({"https://a.com/\u003c/script\u003e\u003cscript\u003ealert(1)\u003c/script\u003e?a=1\u0026b=\"2\"\\":)"
                                  R"("data:image/png;base64,AA\u2028\u2029\u000a\ud800","cid:x":"data:image/gif;base64,R0"})"));
    for (const QChar c : json) {
        QVERIFY(c != u'<' && c != u'>' && c != u'&');
        QVERIFY(c.unicode() != 0x2028 && c.unicode() != 0x2029);
    }
    const QJsonObject parsed = QJsonDocument::fromJson(json.toUtf8()).object();
    // The first 26 characters are the 24 up to "AA" plus the two separators. The comparison stops
    // there so as not to depend on what the parser makes of the lone surrogate.
    QCOMPARE(parsed.value(key).toString().left(26), value.left(26));
    QCOMPARE(parsed.size(), 2);
    QCOMPARE(EmailPrefetchData().toScriptJson(), QStringLiteral("{}"));
}

void TstPrefetch::publicAddresses_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("allowed");
    for (const char* a : {"93.184.216.34", "8.8.8.8", "172.32.0.1", "100.128.0.1", "2001:4860:4860::8888",
                          "::ffff:93.184.216.34"})
        QTest::newRow(a) << a << true;
    for (const char* a : {"0.0.0.0", "127.0.0.1", "127.9.9.9", "10.0.0.1", "100.64.0.1", "172.16.0.1", "172.31.255.255",
                          "192.168.1.1", "169.254.1.1", "224.0.0.1", "239.255.255.250", "255.255.255.255", "::", "::1",
                          "fe80::1", "fc00::1", "fd12:3456::1", "ff02::1", "::ffff:10.0.0.1", "::ffff:127.0.0.1"})
        QTest::newRow(a) << a << false;
}

void TstPrefetch::publicAddresses()
{
    QFETCH(QString, address);
    QFETCH(bool, allowed);
    const QHostAddress parsed(address);
    // A mistyped address would parse to null, and a row expecting refusal could then pass for the
    // wrong reason.
    QVERIFY(!parsed.isNull());
    QCOMPARE(isPublicAddress(parsed), allowed);
}

// Lets a runner create the tests without seeing the class, which is defined only in this source
// file. The object has no parent, so the caller must delete it.
QObject* newPrefetchTests()
{
    return new TstPrefetch;
}

#include "tst_prefetch.moc"
