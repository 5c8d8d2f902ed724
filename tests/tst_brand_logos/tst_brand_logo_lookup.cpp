// Brand-indicator records, the lookup of one domain over a scripted
// transport, and the compilation of the logo.
#include "content/bimi_record.h"
#include "content/brand_logo_lookup.h"
#include "content/brand_logos.h"

#include "manual_clock.h"
#include "picture_bombs.h"
#include "scripted_http_transport.h"
#include "test_async.h"
#include "test_mark_ca.h"

#include "platform/google_endpoints.h"
#include "platform/workers.h"

#include "fake_dns.h"
#include "fake_google_server.h"

#include <QJsonDocument>
#include <QtTest>

using namespace std::chrono_literals;
using namespace test_mark_ca;

namespace {

// The mark made in initTestCase carries these bytes, and lookUpFindsTheLogo expects the 10 by 10
// size of this viewBox.
const QByteArray kRedSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\">"
                           "<rect width=\"10\" height=\"10\" fill=\"#ff0000\"/></svg>";

// Both parameters are taken by value because a coroutine can outlive the caller's arguments; the
// copies live in its frame. A host missing from the table gives an empty list.
QCoro::Task<QList<QHostAddress>> fromTable(QHash<QString, QList<QHostAddress>> table, QString host)
{
    co_return table.value(host);
}

// Builds a resolver's JSON reply in which each text becomes one TXT answer (type 16). The HTTP
// status is 200 throughout, as DNS failures travel in the Status field.
ScriptedReply dnsAnswer(int status, const QStringList& txt)
{
    QByteArray answers;
    for (const QString& t : txt) {
        if (!answers.isEmpty())
            answers += ',';
        // A one-element array is serialised and its brackets cut off, which leaves just the
        // escaped JSON string: ["\"a\""] becomes "\"a\"".
        answers += "{\"name\":\"x\",\"type\":16,\"TTL\":300,\"data\":"
                   + QJsonDocument::fromVariant(QVariantList{t}).toJson(QJsonDocument::Compact).mid(1).chopped(1)
                   + "}";
    }
    return ScriptedReply::json(200, "{\"Status\":" + QByteArray::number(status) + ",\"Answer\":[" + answers + "]}");
}

// TXT data arrives with its own quotes inside the JSON string, and txtRecordStrings has to take
// them off.
QString quoted(const QString& record)
{
    return u'"' + record + u'"';
}

}  // namespace

// Tests the parts of a lookup one by one (record parsing, the TXT query, the evidence download,
// SVG compilation) and lookUp() as a whole. The certificates are made once for the class, while
// the clock and the transport are new for each data row, so request counts start from zero.
class TstBrandLogoLookup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The root comes first because makeMark signs with it, and lookup() later trusts its
        // fingerprint alone.
        root.key = newKey();
        root.cert = makeCert(QStringLiteral("Test Mark Root"), root.key, nullptr, true, Validity());
        MarkOptions o;
        o.logoBytes = kRedSvg;
        // The evidence file holds the mark's certificate first and then the root that issued it.
        pem = toPem(makeMark(root, o)) + toPem(root.cert);
    }
    void init()
    {
        // A fixed time keeps the results independent of the day the tests run. The clock has to
        // exist before the transport, which takes a pointer to it.
        clock = std::make_unique<ManualClock>(Timestamp::local(2026, 6, 1, 12, 0));
        http = std::make_unique<ScriptedHttpTransport>(clock.get());
    }
    // A request without a scripted reply fails the test here even when the lookup swallowed the
    // error and just reported no logo. value(0) gives a default entry on an empty list, so
    // building the message does no harm.
    void cleanup() { QVERIFY2(http->unexpected.isEmpty(), qPrintable(http->unexpected.value(0).url.toString())); }

    void parseRecords_data();
    void parseRecords();
    void txtStrings();
    void txtRequestAndStatuses_data();
    void txtRequestAndStatuses();
    void lookUpFindsTheLogo();
    void organisationalDomainOnlyWhenTheDomainHasNone();
    void recordsThatGiveNoLogo_data();
    void recordsThatGiveNoLogo();
    void evidenceLimits_data();
    void evidenceLimits();
    void evidenceOnLocalAddressesIsNotFetched_data();
    void evidenceOnLocalAddressesIsNotFetched();
    void svgCompilation_data();
    void svgCompilation();
    void txtFromTheLocalResolver();

private:
    // Each call gives a new lookup over the fixture's transport, clock and workers. They are lent
    // as raw pointers, so the result must not outlive the current test row.
    BrandLogoLookup lookup()
    {
        BrandLogoLookupEnvironment env;
        env.http = http.get();
        env.clock = clock.get();
        env.workers = &workers;
        env.resolver = QUrl(QStringLiteral("https://dns.test/dns-query"));
        // One name leads to an outside address and one to loopback; any other host resolves to
        // nothing.
        const QHash<QString, QList<QHostAddress>> table{
            {QStringLiteral("marks.example"), {QHostAddress(QStringLiteral("198.51.100.7"))}},
            {QStringLiteral("inside.example"), {QHostAddress(QHostAddress::LocalHost)}},
        };
        // The table is captured by value because the resolver runs after this function has
        // returned.
        env.hostResolver = [table](QString host) { return fromTable(table, host); };
        env.trustedRoots = {fingerprint(root.cert)};
        return BrandLogoLookup(env);
    }
    void answerTxt(const QString& name, ScriptedReply reply)
    {
        // The name goes into the URL as it is, so callers pass it in full, with the default._bimi
        // prefix.
        http->on("GET", QStringLiteral("https://dns.test/dns-query?name=") + name + QStringLiteral("&type=TXT"),
                 std::move(reply));
    }

    Issued root;
    QByteArray pem;
    Workers workers{true};
    // Declared before the transport so that it is destroyed after it: the transport holds a
    // pointer to this clock.
    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<ScriptedHttpTransport> http;
};

void TstBrandLogoLookup::parseRecords_data()
{
    // An empty location or authority in a row stands for "none", since the test reads both with
    // value_or and cannot tell missing from empty.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("parsed");
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("authority");
    QTest::addColumn<bool>("personal");
    QTest::newRow("full") << "v=BIMI1; l=https://x.example/l.svg; a=https://x.example/a.pem" << true
                          << "https://x.example/l.svg" << "https://x.example/a.pem" << false;
    // Tag names and the version match in any case, spaces around them are dropped, and of several
    // locations separated by commas the first one counts.
    QTest::newRow("spaces and case") << "  V = bimi1 ;L= https://x.example/l.svg , https://y.example/ ;A=" << true
                                     << "https://x.example/l.svg" << "" << false;
    // A location that is not https is dropped, but the record still parses and keeps its
    // authority. Refusing the logo is left to lookUp(), as recordsThatGiveNoLogo shows.
    QTest::newRow("http location") << "v=BIMI1; l=http://x.example/l.svg; a=https://x.example/a.pem" << true << ""
                                   << "https://x.example/a.pem" << false;
    QTest::newRow("later tag wins") << "v=BIMI1; a=https://one.example/a; a=https://two.example/a" << true << ""
                                    << "https://two.example/a" << false;
    QTest::newRow("personal") << "v=BIMI1; avp=Personal; l=https://x.example/l.svg" << true
                              << "https://x.example/l.svg" << "" << true;
    QTest::newRow("other version") << "v=BIMI2; l=https://x.example/l.svg" << false << "" << "" << false;
    // The version has to be the first tag; the same tags in another order are no record at all.
    QTest::newRow("not first") << "l=https://x.example/l.svg; v=BIMI1" << false << "" << "" << false;
}

void TstBrandLogoLookup::parseRecords()
{
    QFETCH(QString, text);
    QFETCH(bool, parsed);
    QFETCH(QString, location);
    QFETCH(QString, authority);
    QFETCH(bool, personal);
    const auto record = parseBimiRecord(text);
    QCOMPARE(record.has_value(), parsed);
    if (!record)
        return;
    QCOMPARE(record->location.value_or(QString()), location);
    QCOMPARE(record->authority.value_or(QString()), authority);
    QCOMPARE(record->personal, personal);
}

void TstBrandLogoLookup::txtStrings()
{
    const QJsonObject answer = QJsonDocument::fromJson(R"({"Status":0,"Answer":[
        {"type":16,"data":"\"v=BIMI1; l=https://x.example/\" \"l.svg\""},
        {"type":5,"data":"alias.example."},
        {"type":16,"data":"\"say \\\"hi\\\" \\\\ there\""},
        {"type":16,"data":"plain text"},
        {"type":16,"data":7},
        "junk"
    ]})").object();
    QCOMPARE(txtRecordStrings(answer),
             (QStringList{QStringLiteral("v=BIMI1; l=https://x.example/l.svg"), QStringLiteral("say \"hi\" \\ there"),
                          QStringLiteral("plain text")}));
    // A reply without an Answer list means no texts, not an error.
    QCOMPARE(txtRecordStrings(QJsonObject{{QStringLiteral("Status"), 0}}), QStringList());
}

void TstBrandLogoLookup::txtRequestAndStatuses_data()
{
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<int>("texts");
    QTest::newRow("found") << 200 << QByteArray(R"({"Status":0,"Answer":[{"type":16,"data":"\"a\""}]})") << "" << 1;
    // Status 3 says that the name does not exist, which is a valid answer with no texts. Status 2
    // in the next row means the question was not answered, so it must throw; otherwise a DNS
    // outage would look like a domain without a logo.
    QTest::newRow("no such name") << 200 << QByteArray(R"({"Status":3})") << "" << 0;
    QTest::newRow("server failure") << 200 << QByteArray(R"({"Status":2})") << "DNS" << 0;
    QTest::newRow("http error") << 503 << QByteArray("{}") << "DNS" << 0;
    QTest::newRow("not an object") << 200 << QByteArray("[1]") << "DNS" << 0;
}

void TstBrandLogoLookup::txtRequestAndStatuses()
{
    QFETCH(int, httpStatus);
    QFETCH(QByteArray, body);
    QFETCH(QString, failure);
    QFETCH(int, texts);
    // The reply is queued without an address, so the URL is checked after the call.
    http->enqueue(ScriptedReply::json(httpStatus, body));
    QString failed;
    QStringList result;
    try {
        // The temporary lookup lives until the end of this statement, and so for as long as
        // waitTask runs.
        result = waitTask(lookup().txt(QStringLiteral("default._bimi.example.org")));
    } catch (const BrandLogoLookupException& e) {
        failed = e.message();
    }
    QCOMPARE(failed, failure);
    QCOMPARE(result.size(), texts);
    // The request is recorded whatever the reply was, so these checks hold for the failing rows
    // too.
    const HttpRequest& r = http->requests.at(0);
    QCOMPARE(r.url.toString(), QStringLiteral("https://dns.test/dns-query?name=default._bimi.example.org&type=TXT"));
    QCOMPARE(r.header("Accept"), QByteArray("application/dns-json"));
    QCOMPARE(r.timeout, 8000ms);
}

void TstBrandLogoLookup::lookUpFindsTheLogo()
{
    // No reply is scripted for l.svg: the logo must come out of the certificate, and a request for
    // the l= address would fail in cleanup().
    answerTxt(QStringLiteral("default._bimi.example.org"),
              dnsAnswer(0, {quoted("v=BIMI1; l=https://marks.example/l.svg; a=https://marks.example/mark.pem")}));
    ScriptedReply evidence;
    evidence.body = pem;
    http->on("GET", QStringLiteral("https://marks.example/mark.pem"), evidence);
    const auto result = waitTask(lookup().lookUp(QStringLiteral("example.org")));
    QVERIFY(result);
    QVERIFY(result->verified);
    const auto logo = BrandLogos::decodePicture(result->vector, result->verified);
    QVERIFY(logo);
    QCOMPARE(logo->size, QSizeF(10, 10));
    QCOMPARE(http->requests.size(), 2);
    const HttpRequest& download = http->requests.at(1);
    // The connection is tied to the address that the host resolver returned, so the name is not
    // resolved a second time to something else.
    QCOMPARE(download.connectAddress, QHostAddress(QStringLiteral("198.51.100.7")));
    // 524288 is 512 * 1024, the same limit that evidenceLimits tests from both sides.
    QCOMPARE(download.maxBodyBytes, qint64(524288));
    QCOMPARE(download.timeout, 8000ms);
    // The download adds no headers of its own, unlike the DNS query with its Accept.
    QVERIFY(download.headers.isEmpty());
}

void TstBrandLogoLookup::organisationalDomainOnlyWhenTheDomainHasNone()
{
    // Status 3 for the subdomain is what sends the lookup on to example.org.
    answerTxt(QStringLiteral("default._bimi.news.example.org"), dnsAnswer(3, {}));
    answerTxt(QStringLiteral("default._bimi.example.org"),
              dnsAnswer(0, {quoted("v=BIMI1; l=https://marks.example/l.svg; a=https://marks.example/mark.pem")}));
    ScriptedReply evidence;
    evidence.body = pem;
    http->on("GET", QStringLiteral("https://marks.example/mark.pem"), evidence);
    QVERIFY(waitTask(lookup().lookUp(QStringLiteral("news.example.org"))));
    // Two records on the domain itself: no logo, and the organisational domain is not asked.
    answerTxt(QStringLiteral("default._bimi.shop.example.org"),
              dnsAnswer(0, {quoted("v=BIMI1; l=https://marks.example/l.svg; a=https://marks.example/mark.pem"),
                            quoted("v=BIMI1; l=https://marks.example/2.svg; a=https://marks.example/mark.pem")}));
    QVERIFY(!waitTask(lookup().lookUp(QStringLiteral("shop.example.org"))));
    // The first lookup made three requests (subdomain, example.org, evidence) and the second made
    // one. Falling back from shop.example.org would have made it five.
    QCOMPARE(http->requests.size(), 4);
}

void TstBrandLogoLookup::recordsThatGiveNoLogo_data()
{
    QTest::addColumn<QString>("record");
    // An empty record makes the test answer with status 3 and no texts. As example.org is already
    // the organisational domain, no second query follows.
    QTest::newRow("no record") << QString();
    QTest::newRow("personal") << "v=BIMI1; avp=personal; l=https://marks.example/l.svg; a=https://marks.example/m";
    // Without an authority there is no evidence to check, so a usable location is not enough.
    QTest::newRow("empty authority") << "v=BIMI1; l=https://marks.example/l.svg; a=";
    QTest::newRow("http location") << "v=BIMI1; l=http://marks.example/l.svg; a=https://marks.example/m";
}

void TstBrandLogoLookup::recordsThatGiveNoLogo()
{
    QFETCH(QString, record);
    answerTxt(QStringLiteral("default._bimi.example.org"),
              dnsAnswer(record.isEmpty() ? 3 : 0, record.isEmpty() ? QStringList() : QStringList{quoted(record)}));
    QVERIFY(!waitTask(lookup().lookUp(QStringLiteral("example.org"))));
    // The one request is the TXT query, so these records are turned down before anything is
    // downloaded.
    QCOMPARE(http->requests.size(), 1);
}

void TstBrandLogoLookup::evidenceLimits_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("failure");
    // The limit is inclusive: 524288 bytes pass and 524289 do not.
    QTest::newRow("exactly the limit") << 200 << 524288 << "";
    QTest::newRow("one byte more") << 200 << 524289 << "too big";
    QTest::newRow("not found") << 404 << 10 << "refused";
    // 204 is a success code in HTTP, yet it is refused like the 404.
    QTest::newRow("no content") << 204 << 0 << "refused";
}

void TstBrandLogoLookup::evidenceLimits()
{
    QFETCH(int, status);
    QFETCH(int, size);
    QFETCH(QString, failure);
    ScriptedReply reply;
    reply.status = status;
    // These bytes are no certificate, and the first row still succeeds: download() returns the
    // text and leaves its checking to a later step.
    reply.body = QByteArray(size, 'x');
    http->enqueue(reply);
    QString failed;
    std::optional<QString> text;
    try {
        text = waitTask(lookup().download(QUrl(QStringLiteral("https://marks.example/mark.pem"))));
    } catch (const BrandLogoLookupException& e) {
        failed = e.message();
    }
    QCOMPARE(failed, failure);
    // The body is ASCII, so the number of characters equals the number of bytes.
    if (failure.isEmpty())
        QCOMPARE(text.value_or(QString()).size(), qsizetype(size));
}

void TstBrandLogoLookup::evidenceOnLocalAddressesIsNotFetched_data()
{
    QTest::addColumn<QString>("authority");
    // Only the resolver's answer gives this host away, while the next two rows name the local
    // machine in the URL itself.
    QTest::newRow("name on loopback") << "https://inside.example/mark.pem";
    QTest::newRow("loopback literal") << "https://127.0.0.1/mark.pem";
    QTest::newRow("localhost") << "https://localhost/mark.pem";
}

void TstBrandLogoLookup::evidenceOnLocalAddressesIsNotFetched()
{
    QFETCH(QString, authority);
    answerTxt(QStringLiteral("default._bimi.example.org"),
              dnsAnswer(0, {quoted("v=BIMI1; l=https://marks.example/l.svg; a=" + authority)}));
    // Nothing is caught here, so a refused address has to end as an empty result and not as an
    // exception.
    QVERIFY(!waitTask(lookup().lookUp(QStringLiteral("example.org"))));
    QCOMPARE(http->requests.size(), 1);  // only the TXT lookup
}

void TstBrandLogoLookup::svgCompilation_data()
{
    QTest::addColumn<QByteArray>("svg");
    QTest::addColumn<bool>("compiled");
    // The xlink prefix is declared so that rows using it are well-formed XML and fail for their
    // reference, not for a parse error.
    const QByteArray open = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                            "viewBox=\"0 0 10 10\">";
    QTest::newRow("plain") << kRedSvg << true;
    // References within the document are allowed, even url(#g), which points to nothing.
    QTest::newRow("local reference") << open + "<defs><rect id=\"r\" width=\"1\" height=\"1\"/></defs>"
                                                "<use xlink:href=\"#r\"/><rect fill=\"url(#g)\" width=\"2\" height=\"2\"/></svg>"
                                     << true;
    QTest::newRow("script") << open + "<script>alert(1)</script></svg>" << false;
    QTest::newRow("event attribute") << open + "<rect onload=\"x()\" width=\"1\" height=\"1\"/></svg>" << false;
    QTest::newRow("local file image") << open + "<image xlink:href=\"file:///dev/zero\" width=\"1\" height=\"1\"/></svg>"
                                      << false;
    QTest::newRow("external use") << open + "<use href=\"https://x.example/a.svg#r\"/></svg>" << false;
    QTest::newRow("external paint") << open + "<rect fill=\"url(https://x.example/p)\" width=\"1\" height=\"1\"/></svg>"
                                    << false;
    QTest::newRow("style import") << open + "<style>@import url(https://x.example/s.css);</style></svg>" << false;
    QTest::newRow("foreign object") << open + "<foreignObject><p>x</p></foreignObject></svg>" << false;
    QTest::newRow("entities") << "<!DOCTYPE svg [<!ENTITY a \"aaaa\">]>" + open + "<text>&a;</text></svg>" << false;
    QTest::newRow("not xml") << QByteArray("<svg") << false;
    // Doubling at each of 29 levels: the renderer would take minutes.
    QTest::newRow("nested uses") << picture_bombs::nestedUseSvg(29) << false;
    // The same construction with few levels is accepted, so nesting as such is not refused.
    // Doubling four times gives 16 copies, 29 times gives 536870912.
    QTest::newRow("a few nested uses") << picture_bombs::nestedUseSvg(4) << true;
    // With no viewBox, width or height there is nothing to take the logo's size from.
    QTest::newRow("no size") << QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\"/>") << false;
}

void TstBrandLogoLookup::svgCompilation()
{
    QFETCH(QByteArray, svg);
    QFETCH(bool, compiled);
    const auto vector = compileLogoSvg(QString::fromUtf8(svg));
    QCOMPARE(vector.has_value(), compiled);
    // What compiles must also be readable by decodePicture, which is how lookUpFindsTheLogo gets
    // its picture.
    if (compiled)
        QVERIFY(BrandLogos::decodePicture(*vector, false));
}

void TstBrandLogoLookup::txtFromTheLocalResolver()
{
    // The resolver's JSON answers over a real connection to the local server.
    FakeGoogleServer server;
    // The server has to be listening before baseUrl() is used below to form the resolver's
    // address.
    QVERIFY(server.listen());
    FakeDns::of(server).setTxt(QStringLiteral("default._bimi.example.org"),
                               {QStringLiteral("v=BIMI1; l=https://marks.example/l.svg; a=https://marks.example/m.pem")});
    NetworkHttpTransport network;
    // The host resolver and the trusted roots stay unset because this test only calls txt(). A
    // full lookUp() needs the environment that lookup() builds.
    BrandLogoLookupEnvironment env;
    env.http = &network;
    env.clock = clock.get();
    env.workers = &workers;
    env.resolver = GoogleEndpoints::local(server.baseUrl()).dnsOverHttps;
    const BrandLogoLookup local(env);
    const QStringList texts = waitTask(local.txt(QStringLiteral("default._bimi.example.org")));
    QCOMPARE(texts, QStringList{QStringLiteral("v=BIMI1; l=https://marks.example/l.svg; a=https://marks.example/m.pem")});
    // The server has no text for this name, which must give an empty list and not throw.
    QVERIFY(waitTask(local.txt(QStringLiteral("default._bimi.other.example"))).isEmpty());
    // Both calls reached the server, so the empty result above is a real answer.
    QCOMPARE(server.requestCount(QStringLiteral("dns.query")), 2);
    QCOMPARE(server.requestLog().first().request.header("Accept"), QByteArray("application/dns-json"));
}

// The class is visible only in this source file, so main() gets it through this function and owns
// the returned object.
QObject* newBrandLogoLookupTests()
{
    return new TstBrandLogoLookup;
}

#include "tst_brand_logo_lookup.moc"
