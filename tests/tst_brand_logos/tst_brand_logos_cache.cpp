// The sender-logo cache: slots, freshness, failures, its files, and the
// avatar drawing a logo found end to end.
#include "content/brand_logo_lookup.h"
#include "content/brand_logos.h"

#include "linked_file.h"
#include "manual_clock.h"
#include "scripted_http_transport.h"
#include "test_async.h"
#include "test_mark_ca.h"

#include "platform/workers.h"
#include "widgets/sender_avatar.h"
#include "widgets/sender_images.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

using namespace std::chrono_literals;
using namespace test_mark_ca;

namespace {

// The red square fills the whole 10 by 10 viewBox, so the tests can expect a logo size of 10 by 10
// and a red pixel at the middle of the avatar.
const QByteArray kRedSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\">"
                           "<rect width=\"10\" height=\"10\" fill=\"#ff0000\"/></svg>";

// Answers lookups from a table after one second of the manual clock.
struct ScriptedLookups
{
    // A domain that is missing here, or is stored with an empty optional, stands for a lookup that
    // ended normally without a logo.
    QHash<QString, std::optional<BrandLogoLookupResult>> results;
    // These domains end in an exception, which the cache must treat differently from an answer
    // without a logo.
    QSet<QString> failing;
    // Holds domains in the order their lookups started, including lookups that are still waiting
    // on the clock.
    QStringList calls;
    // Skips the wait, so that a prefetch can finish without any advance of the clock.
    bool immediate = false;
};

// The script and the domain are taken by value because the coroutine is suspended across the
// delay, when the caller's copies may be gone. The clock is a plain pointer and has to outlive the
// wait.
QCoro::Task<std::optional<BrandLogoLookupResult>> answer(std::shared_ptr<ScriptedLookups> script, Clock* clock,
                                                         QString domain)
{
    // Recorded before the wait, so tests can count running lookups as well as finished ones.
    script->calls.append(domain);
    if (!script->immediate)
        co_await clock->delay(1s);
    // The tables are read after the wait, so a change made while a lookup is pending still decides
    // how it ends.
    if (script->failing.contains(domain))
        throw BrandLogoLookupException(QStringLiteral("DNS"));
    co_return script->results.value(domain);
}

// Stands in for host name resolution. A host that is not in the table resolves to an empty list.
QCoro::Task<QList<QHostAddress>> fromTable(QHash<QString, QList<QHostAddress>> table, QString host)
{
    co_return table.value(host);
}

}  // namespace

// Runs the cache on a manual clock, a temporary folder and scripted lookups, so that hours and
// days pass without real waiting. A typical test calls makeLogos(), fills the script, starts a
// prefetch() and then moves time with advance(), since a scripted lookup ends one second after it
// began. Results are checked through logoFor(), the list of calls, the changed signal and the
// files on disk. The last test replaces the script with the real lookup over a scripted transport.
class TstBrandLogosCache : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this before each test function, so no files, time or lookup results carry over
    // from one test to the next.
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        clock = std::make_unique<ManualClock>(Timestamp::local(2026, 6, 1, 12, 0));
        script = std::make_shared<ScriptedLookups>();
        // The compiled form of the red logo. The scripted lookups return these bytes, and the
        // first test expects to find the same bytes in the logo file.
        vector = *compileLogoSvg(QString::fromUtf8(kRedSvg));
    }
    void cleanup()
    {
        // The global pointer is cleared before the cache is destroyed, otherwise it would point to
        // a dead object. The cache in turn goes before the next init() replaces the clock it
        // points to.
        setBrandLogos(nullptr);
        logos.reset();
    }

    void prefetchFindsALogoAndNotifiesOnce();
    void nothingBeforeStartOrWithoutDomains();
    void oneLookupPerDomainAtATime();
    void threeLookupsAtOnceInQueueOrder();
    void failureBlocksTheDomainForAnHour();
    void freshnessAndRestartFromTheIndex();
    void lookupWithoutLogoRemovesIt();
    void indexWritesAreDebounced();
    void linkedFilesAreReplacedNotWrittenThrough();
    void theOldestShownLogoIsEvicted();
    void endToEndLogoIsDrawnInTheAvatar();

private:
    // Builds and starts a cache on the test's folder and clock. Workers set by the caller are
    // kept. Calling it again on the same folder acts as a restart of the program.
    void makeLogos(BrandLogosEnvironment env = {}, bool scriptedLookups = true)
    {
        env.applicationSupport = dir->path();
        env.clock = clock.get();
        if (!env.workers)
            env.workers = &inlineWorkers;
        // With false, the lookup function stays as the caller left it in env, which the end-to-end
        // test uses to run the real lookup.
        if (scriptedLookups) {
            auto s = script;
            Clock* c = clock.get();
            env.lookUp = [s, c](QString domain) { return answer(s, c, std::move(domain)); };
        }
        logos = std::make_unique<BrandLogos>(std::move(env));
        logos->start();
        // Lets the work that start() queued run before the test goes on.
        drainEvents();
    }
    // Starts a prefetch and reports when it ends.
    std::shared_ptr<bool> prefetch(QStringList addresses)
    {
        // Shared between the test and the coroutine, as either of them may be the last to use it.
        auto done = std::make_shared<bool>(false);
        // The lambda captures nothing and takes all it needs as parameters. Parameters are kept in
        // the coroutine's frame, while captures would be lost with the lambda object when this
        // method returns.
        const auto run = [](BrandLogos* l, QStringList a, std::shared_ptr<bool> flag) -> QCoro::Task<> {
            co_await l->prefetch(std::move(a));
            *flag = true;
        };
        // Dropping the task does not stop the coroutine: QCoro lets it run to its end, and the
        // flag tells when that happens.
        auto task = run(logos.get(), std::move(addresses), done);
        Q_UNUSED(task);
        // After this, a prefetch that has nothing to wait for has already set its flag, which is
        // why tests can check *prefetch(...) directly.
        drainEvents();
        return done;
    }
    // Moving the clock releases waits that have come due; draining the events then lets their
    // continuations run before the test looks at the result.
    void advance(std::chrono::milliseconds by)
    {
        clock->advance(by);
        drainEvents();
    }
    QString folder() const { return dir->path() + QStringLiteral("/mirl_mail/brand_logos"); }
    // Gives an empty object when the file can't be opened. An entry is an array: the time in
    // milliseconds, then 0 for no logo, 1 for an unverified logo or 2 for a verified one.
    QJsonObject index() const
    {
        QFile f(folder() + QStringLiteral("/index-2.json"));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(f.readAll()).object();
    }
    BrandLogoLookupResult found(bool verified = true) const { return BrandLogoLookupResult{vector, verified}; }

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<ManualClock> clock;
    std::shared_ptr<ScriptedLookups> script;
    std::unique_ptr<BrandLogos> logos;
    QByteArray vector;
    // Lives as long as the test object, while init() renews the folder, clock, script and vector.
    // It is declared after logos and so is destroyed first, which is fine as cleanup() has reset
    // logos by then.
    Workers inlineWorkers{true};
};

// Two addresses that differ in name and in the case of the domain must share one lookup, one
// signal and one file.
void TstBrandLogosCache::prefetchFindsALogoAndNotifiesOnce()
{
    makeLogos();
    QCOMPARE(logos->folder(), folder());
    script->results.insert(QStringLiteral("example.org"), found());
    QSignalSpy changed(logos.get(), &BrandLogos::changed);
    QVERIFY(!logos->logoFor(QStringLiteral("ann@example.org")));
    auto done = prefetch({QStringLiteral("ann@example.org"), QStringLiteral("Bob@EXAMPLE.org")});
    // The lookup is still waiting for its second on the manual clock.
    QVERIFY(!*done);
    advance(1s);
    QVERIFY(*done);
    QCOMPARE(script->calls, QStringList{QStringLiteral("example.org")});
    QCOMPARE(changed.count(), 1);
    const auto logo = logos->logoFor(QStringLiteral("bob@example.org"));
    QVERIFY(logo && logo->verified);
    QCOMPARE(logo->size, QSizeF(10, 10));
    QFile file(folder() + u'/' + BrandLogos::fileName(QStringLiteral("example.org")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), vector);
    // The name is the SHA-1 of the lower-case domain as 40 hex digits plus the suffix, 44
    // characters in all, so no character of the domain itself reaches the file system.
    QCOMPARE(BrandLogos::fileName(QStringLiteral("example.org")),
             QString::fromLatin1(QCryptographicHash::hash("example.org", QCryptographicHash::Sha1).toHex())
                 + QStringLiteral(".vec"));
}

// Sets up the cache by hand because makeLogos() would start it at once.
void TstBrandLogosCache::nothingBeforeStartOrWithoutDomains()
{
    auto s = script;
    Clock* c = clock.get();
    BrandLogosEnvironment env;
    env.applicationSupport = dir->path();
    env.clock = c;
    env.workers = &inlineWorkers;
    env.lookUp = [s, c](QString domain) { return answer(s, c, std::move(domain)); };
    logos = std::make_unique<BrandLogos>(std::move(env));
    // Before start() a prefetch ends at once and does nothing, rather than waiting for the start.
    QVERIFY(*prefetch({QStringLiteral("ann@example.org")}));
    logos->start();
    drainEvents();
    QVERIFY(*prefetch({}));
    // The first text has no @ and the second has a domain without a dot; neither may cause a
    // lookup.
    QVERIFY(*prefetch({QStringLiteral("no domain"), QStringLiteral("x@localhost")}));
    QVERIFY(script->calls.isEmpty());
}

// The second prefetch finds the domain's lookup already running and waits for that one, so both
// end after the same second.
void TstBrandLogosCache::oneLookupPerDomainAtATime()
{
    makeLogos();
    auto first = prefetch({QStringLiteral("a@example.org")});
    auto second = prefetch({QStringLiteral("b@example.org")});
    advance(1s);
    QVERIFY(*first && *second);
    QCOMPARE(script->calls.size(), 1);
}

// Ten domains share three slots, so the rounds are 3, 3, 3 and 1 and four advances of a second
// finish them all.
void TstBrandLogosCache::threeLookupsAtOnceInQueueOrder()
{
    makeLogos();
    QStringList addresses;
    QStringList domains;
    for (int i = 0; i < 10; ++i) {
        domains << QStringLiteral("d%1.example").arg(i);
        addresses << QStringLiteral("x@d%1.example").arg(i);
    }
    auto done = prefetch(addresses);
    QCOMPARE(script->calls, domains.mid(0, 3));
    QCOMPARE(logos->activeLookups(), 3);
    advance(1s);
    // The three slots that became free are filled from the front of the queue within the same
    // advance.
    QCOMPARE(script->calls, domains.mid(0, 6));
    advance(1s);
    advance(1s);
    advance(1s);
    QVERIFY(*done);
    QCOMPARE(script->calls, domains);
    QCOMPARE(logos->activeLookups(), 0);
}

void TstBrandLogosCache::failureBlocksTheDomainForAnHour()
{
    makeLogos();
    script->failing.insert(QStringLiteral("example.org"));
    auto first = prefetch({QStringLiteral("a@example.org")});
    advance(1s);
    QVERIFY(*first);
    QVERIFY(*prefetch({QStringLiteral("a@example.org")}));
    // The block counts from the end of the failed lookup, at 1 s. This step leads to 3598 s after
    // it, and the next two to 3599 s and 3600 s, where the domain is free again.
    advance(3598s);
    QVERIFY(*prefetch({QStringLiteral("a@example.org")}));
    QCOMPARE(script->calls.size(), 1);
    advance(1s);
    QVERIFY(*prefetch({QStringLiteral("a@example.org")}));  // 3599 s since the failure
    QCOMPARE(script->calls.size(), 1);
    advance(1s);  // an hour since the failure
    script->failing.clear();
    script->results.insert(QStringLiteral("example.org"), found(false));
    prefetch({QStringLiteral("a@example.org")});
    advance(1s);
    QCOMPARE(script->calls.size(), 2);
    QVERIFY(logos->logoFor(QStringLiteral("a@example.org")));
    QVERIFY(!logos->logoFor(QStringLiteral("a@example.org"))->verified);
    // The failed lookup left no entry; the found one is saved.
    advance(1s);
    QCOMPARE(index().value(QStringLiteral("example.org")).toArray().at(1).toInt(), 1);
}

void TstBrandLogosCache::freshnessAndRestartFromTheIndex()
{
    makeLogos();
    script->results.insert(QStringLiteral("found.example"), found(true));
    script->results.insert(QStringLiteral("plain.example"), found(false));
    prefetch({QStringLiteral("a@found.example"), QStringLiteral("a@plain.example"), QStringLiteral("a@none.example")});
    advance(1s);
    advance(1s);  // the index is written
    QCOMPARE(script->calls.size(), 3);
    const QJsonObject saved = index();
    QCOMPARE(saved.value(QStringLiteral("found.example")).toArray().at(1).toInt(), 2);
    QCOMPARE(saved.value(QStringLiteral("plain.example")).toArray().at(1).toInt(), 1);
    QCOMPARE(saved.value(QStringLiteral("none.example")).toArray().at(1).toInt(), 0);
    // The stored time is when the lookup ended, one second before the index was written. It also
    // proves that the entry exists, since a missing one would read as 0 in the check above.
    QCOMPARE(saved.value(QStringLiteral("none.example")).toArray().at(0).toInteger(),
             clock->now().microsSinceEpoch() / 1000 - 1000);
    // A restart reads the index and the files; a bad entry is ignored.
    QFile f(folder() + QStringLiteral("/index-2.json"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QByteArray text = f.readAll();
    f.close();
    // Cuts off the closing brace so that two more entries can be added. The text stays valid JSON;
    // just the entries have the wrong shape.
    text.chop(1);
    text += ",\"junk.example\":[1,2,3],\"text.example\":\"x\"}";
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
    f.close();
    logos.reset();
    script->calls.clear();
    makeLogos();
    auto done = prefetch({QStringLiteral("a@found.example"), QStringLiteral("a@plain.example"),
                          QStringLiteral("a@none.example"), QStringLiteral("a@junk.example")});
    // The three saved domains, including the one without a logo, are answered from the index. The
    // malformed entry counts as absent, so its domain is looked up.
    QCOMPARE(script->calls, QStringList{QStringLiteral("junk.example")});
    QVERIFY(logos->logoFor(QStringLiteral("a@found.example"))->verified);
    QVERIFY(!logos->logoFor(QStringLiteral("a@plain.example"))->verified);
    QVERIFY(!logos->logoFor(QStringLiteral("a@none.example")));
    advance(1s);
    QVERIFY(*done);
    // No logo is looked up again within 3 days; a logo within 7 days.
    advance(std::chrono::hours(72) - 3s);
    // The entries date from 1 s and it is now 72 h, so they are 72 h less 1 s old and both still
    // fresh.
    prefetch({QStringLiteral("a@none.example"), QStringLiteral("a@found.example")});
    QCOMPARE(script->calls.size(), 1);
    advance(3s);
    // At 72 h and 2 s of age the entry without a logo has expired, while the one with a logo
    // holds.
    prefetch({QStringLiteral("a@none.example"), QStringLiteral("a@found.example")});
    QCOMPARE(script->calls.size(), 2);
    // 72 h and 96 h make 168 h, so the found logo is now just over 7 days old.
    advance(std::chrono::hours(96));
    prefetch({QStringLiteral("a@found.example")});
    QCOMPARE(script->calls.size(), 3);
    // Lets the last lookup end while the cache still exists.
    advance(1s);
}

void TstBrandLogosCache::lookupWithoutLogoRemovesIt()
{
    makeLogos();
    script->results.insert(QStringLiteral("example.org"), found());
    prefetch({QStringLiteral("a@example.org")});
    advance(1s);
    const QString file = folder() + u'/' + BrandLogos::fileName(QStringLiteral("example.org"));
    QVERIFY(QFile::exists(file));
    // The entry is now exactly 7 days old, and that already counts as expired: the next prefetch
    // has to look the domain up.
    advance(std::chrono::hours(24 * 7));
    script->results.insert(QStringLiteral("example.org"), std::nullopt);
    // Created after the first find, so the one signal counted is for the removal.
    QSignalSpy changed(logos.get(), &BrandLogos::changed);
    prefetch({QStringLiteral("a@example.org")});
    advance(1s);
    QCOMPARE(changed.count(), 1);
    QVERIFY(!logos->logoFor(QStringLiteral("a@example.org")));
    QVERIFY(!QFile::exists(file));
}

void TstBrandLogosCache::indexWritesAreDebounced()
{
    makeLogos();
    prefetch({QStringLiteral("a@one.example")});
    advance(500ms);
    prefetch({QStringLiteral("a@two.example")});
    advance(500ms);  // one.example done at 1 s: a save is due at 2 s
    advance(500ms);  // two.example done at 1.5 s: the save moves to 2.5 s
    advance(499ms);
    // The time is now 1.999 s, just before the first save would have been due.
    QVERIFY(!QFile::exists(folder() + QStringLiteral("/index-2.json")));
    advance(1ms);
    // At 2 s nothing is written, because the second result moved the save. It follows at 2.5 s and
    // holds both domains in one write.
    QVERIFY(!QFile::exists(folder() + QStringLiteral("/index-2.json")));
    advance(500ms);
    QCOMPARE(index().keys(), (QStringList{QStringLiteral("one.example"), QStringLiteral("two.example")}));
}

// The index and a logo file that are links to files elsewhere are replaced
// by new files; the files they pointed to keep their content.
void TstBrandLogosCache::linkedFilesAreReplacedNotWrittenThrough()
{
    // Both links are in place before the cache starts, so its first save meets them.
    const LinkedFile linkedIndex(folder() + QStringLiteral("/index-2.json"));
    const LinkedFile linkedLogo(folder() + u'/' + BrandLogos::fileName(QStringLiteral("example.org")));
    QVERIFY(linkedIndex.planted() && linkedLogo.planted());
    makeLogos();
    script->results.insert(QStringLiteral("example.org"), found());
    prefetch({QStringLiteral("a@example.org")});
    advance(1s);
    advance(1s);  // the index is written
    QVERIFY(index().contains(QStringLiteral("example.org")));
    QCOMPARE(linkedIndex.replaceFault(), QString());
    QCOMPARE(linkedLogo.replaceFault(), QString());
}

void TstBrandLogosCache::theOldestShownLogoIsEvicted()
{
    makeLogos();
    // Otherwise the lookups would run in threes and need an advance of the clock for each round.
    script->immediate = true;
    QStringList addresses;
    // The loop includes the limit itself, which gives one domain more than the cache may hold in
    // memory.
    for (int i = 0; i <= BrandLogos::logoLimit; ++i) {
        script->results.insert(QStringLiteral("d%1.example").arg(i), found());
        addresses << QStringLiteral("x@d%1.example").arg(i);
    }
    // Prefetched alone and finished before the rest, so this logo is surely the oldest when the
    // limit is passed.
    QVERIFY(*prefetch(addresses.mid(0, 1)));
    QVERIFY(*prefetch(addresses.mid(1)));
    QCOMPARE(logos->logoCount(), BrandLogos::logoLimit);
    QVERIFY(!logos->logoFor(addresses.first()));
    QVERIFY(logos->logoFor(addresses.at(1)));
    // Brought back from its file while its entry is fresh, without a lookup.
    QVERIFY(*prefetch(addresses.mid(0, 1)));
    QCOMPARE(script->calls.size(), BrandLogos::logoLimit + 1);
    QVERIFY(logos->logoFor(addresses.first()));
    // Bringing the first logo back pushes out the second, now the oldest, although logoFor() was
    // called for it a moment ago.
    QVERIFY(!logos->logoFor(addresses.at(1)));
}

void TstBrandLogosCache::endToEndLogoIsDrawnInTheAvatar()
{
    // The real lookup over a scripted transport (TLS to a local server is not
    // practical here), with the logo's certificate from a test authority.
    Issued root;
    root.key = newKey();
    root.cert = makeCert(QStringLiteral("Test Mark Root"), root.key, nullptr, true, Validity());
    MarkOptions o;
    o.logoBytes = gzip(kRedSvg);
    auto http = std::make_shared<ScriptedHttpTransport>(clock.get());
    http->on("GET", QStringLiteral("https://dns.test/dns-query?name=default._bimi.example.org&type=TXT"),
             ScriptedReply::json(200, R"({"Status":0,"Answer":[{"type":16,"data":)"
                                          R"("\"v=BIMI1; l=https://marks.example/l.svg; a=https://marks.example/m.pem\""}]})"));
    ScriptedReply evidence;
    // The leaf is signed directly by the root, so two certificates make the whole chain.
    evidence.body = toPem(makeMark(root, o)) + toPem(root.cert);
    http->on("GET", QStringLiteral("https://marks.example/m.pem"), evidence);
    // This domain has a well-formed record, but its host resolves to the loopback address below,
    // so the lookup must stop before it fetches anything from there.
    http->on("GET", QStringLiteral("https://dns.test/dns-query?name=default._bimi.inside.example&type=TXT"),
             ScriptedReply::json(200, R"({"Status":0,"Answer":[{"type":16,"data":)"
                                          R"("\"v=BIMI1; l=https://inside.example/l.svg; a=https://inside.example/m.pem\""}]})"));
    Workers workers(true);
    BrandLogosEnvironment env;
    env.http = http;
    env.workers = &workers;
    env.resolver = QUrl(QStringLiteral("https://dns.test/dns-query"));
    const QHash<QString, QList<QHostAddress>> table{
        {QStringLiteral("marks.example"), {QHostAddress(QStringLiteral("198.51.100.7"))}},
        {QStringLiteral("inside.example"), {QHostAddress(QHostAddress::LocalHost)}},
    };
    env.hostResolver = [table](QString host) { return fromTable(table, host); };
    env.trustedRoots = QStringList{fingerprint(root.cert)};
    makeLogos(std::move(env), false);
    // The avatar code finds the cache through this global pointer; cleanup() clears it again.
    setBrandLogos(logos.get());
    QSignalSpy avatars(&senderImagesNotifier(), &SenderImagesNotifier::changed);
    waitTask(logos->prefetch({QStringLiteral("news@example.org"), QStringLiteral("x@inside.example")}));
    drainEvents();
    QVERIFY(avatars.count() >= 1);
    QCOMPARE(http->requests.size(), 3);  // two TXT lookups and one certificate; nothing from inside.example
    QCOMPARE(SenderAvatar::contentFor(QStringLiteral("news@example.org"), true, 40), SenderAvatar::Content::logo);
    QCOMPARE(SenderAvatar::contentFor(QStringLiteral("x@inside.example"), true, 40), SenderAvatar::Content::initial);
    QImage image(40, 40, QImage::Format_ARGB32);
    // A new QImage has undefined pixels, and the white background lets the check below tell what
    // was left unpainted.
    image.fill(Qt::white);
    {
        // The painter's scope ends before the pixels are read, so that painting on the image is
        // finished.
        QPainter p(&image);
        SenderAvatar::paint(p, QRectF(0, 0, 40, 40), QStringLiteral("News"), QStringLiteral("news@example.org"), true);
    }
    QCOMPARE(image.pixelColor(20, 20), QColor(Qt::red));
    // The corner is about 28 pixels from the centre, and the circle's radius is 20.
    QCOMPARE(image.pixelColor(0, 0), QColor(Qt::white));  // outside the circle
    // A second prefetch is served from memory.
    waitTask(logos->prefetch({QStringLiteral("news@example.org")}));
    QCOMPARE(http->requests.size(), 3);
    QVERIFY(http->unexpected.isEmpty());
}

// The class is defined in this source file, so other code gets the test object through this
// function. It has no parent, so the caller owns it.
QObject* newBrandLogosCacheTests()
{
    return new TstBrandLogosCache;
}

#include "tst_brand_logos_cache.moc"
