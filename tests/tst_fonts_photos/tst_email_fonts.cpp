/*
 * Checks how web fonts named in a mail are downloaded, cached and written into its HTML. Prefetch
 * finds style sheets and font faces in the text and downloads them to memory and to a folder on
 * disk; load fills memory from that folder without any request; embed then rewrites the style text
 * using only what memory holds. The order is therefore start, then prefetch or load awaited to the
 * end, then embed. All instances made by one Rig share its folder, transport and clock, which lets
 * a test imitate a restart. The remaining tests cover the text helpers, the limits on size and
 * number, and the rule that embedding never brings markup to life.
 */
#include "content/email_body_cleaner.h"
#include "content/email_fonts.h"

#include "platform/html/html_document.h"
#include "platform/workers.h"
#include "reader/web/email_document.h"

#include "in_flow_check.h"
#include "linked_file.h"
#include "manual_clock.h"
#include "scripted_http_transport.h"
#include "test_async.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;

namespace {

// Every test host is public, except names under local.test (the loopback).
QCoro::Task<QList<QHostAddress>> testResolve(QString host)
{
    if (host.endsWith(QLatin1String("local.test")))
        co_return QList<QHostAddress>{QHostAddress(QStringLiteral("127.0.0.1"))};
    co_return QList<QHostAddress>{QHostAddress(QStringLiteral("93.184.216.34"))};
}

// The size is the total length including the signature, so fontBytes("wOF2", 5000) is 4 signature
// bytes and 4996 fill bytes. It must not be smaller than the signature.
QByteArray fontBytes(const QByteArray& signature, qsizetype size, char fill = 'x')
{
    QByteArray bytes = signature;
    bytes.append(QByteArray(size - signature.size(), fill));
    return bytes;
}

// The length matters to the budget tests: base64 turns every started group of 3 bytes into 4
// characters, and the prefix for font/woff2 adds 23.
QString dataUrl(const QString& type, const QByteArray& bytes)
{
    return QStringLiteral("data:") + type + QStringLiteral(";base64,") + QString::fromLatin1(bytes.toBase64());
}

// Both values go into one arg call, which substitutes them in a single pass. A percent sign inside
// a source is therefore not taken for another placeholder.
QString face(const QString& family, const QString& sources)
{
    return QStringLiteral("@font-face { font-family: '%1'; src: %2; }").arg(family, sources);
}

QString mailWithFaces(const QStringList& faces)
{
    return QStringLiteral("<html><head><style>") + faces.join(u'\n') + QStringLiteral("</style></head><body>Hi</body></html>");
}

// The address as it is requested, with a bare "&". Cache lookups, file names and scripted replies
// all use this form.
const QString kSheetUrl = QStringLiteral("https://fonts.googleapis.com/css2?family=Inter&display=swap");
const QString kLatinUrl = QStringLiteral("https://fonts.gstatic.com/s/inter/latin.woff2");
const QString kCyrillicUrl = QStringLiteral("https://fonts.gstatic.com/s/inter/cyrillic.woff2");

// Two faces of the same family that differ in file and unicode-range. Only the second covers basic
// Latin, so it alone should survive filtering.
const QString kSheet = QStringLiteral(
    "/* cyrillic */\n"
    "@font-face {\n  font-family: 'Inter';\n  font-weight: 400;\n"
    "  src: url(https://fonts.gstatic.com/s/inter/cyrillic.woff2) format('woff2');\n"
    "  unicode-range: U+0301, U+0400-045F;\n}\n"
    "/* latin */\n"
    "@font-face {\n  font-family: 'Inter';\n  font-weight: 400;\n"
    "  src: url(https://fonts.gstatic.com/s/inter/latin.woff2) format('woff2');\n"
    "  unicode-range: U+0000-00FF, U+0131, U+0152-0153;\n}\n");

// The "&" of the address is escaped here, as HTML attributes require. The link matches kSheetUrl
// only after decoding.
const QString kLinkedMail = QStringLiteral(
    "<html><head><link href=\"https://fonts.googleapis.com/css2?family=Inter&amp;display=swap\" rel=\"stylesheet\">"
    "</head><body style=\"font-family: Inter\">Hello</body></html>");

// Whether the HTML, parsed as a browser parses it, holds an event handler,
// a javascript: address or a refresh.
bool isLive(const QString& html)
{
    // Parsing is what makes the answer reliable: the same words inside a quoted attribute or in
    // plain text are harmless and must not count, which a text search could not tell apart.
    const HtmlDocument doc = HtmlDocument::parse(html);
    for (HtmlNode* n = doc.root(); n; n = n->next(doc.root())) {
        if (!n->isElement())
            continue;
        for (const HtmlNode::Attribute& a : n->attributes()) {
            QString value = a.value.toLower();
            // Browsers skip tabs and line breaks inside a scheme, so "java\nscript:" would still
            // run. Control characters and spaces are dropped before the comparison.
            value.remove(QRegularExpression(QStringLiteral("[\\x00-\\x20]")));
            // Every attribute is tested for the scheme, not just href, so the check errs on the
            // strict side.
            if (a.name.startsWith(QLatin1String("on")) || value.startsWith(QLatin1String("javascript:")))
                return true;
        }
        if (n->is(u"meta") && n->attribute(u"http-equiv").value_or(QString()).trimmed().toLower() == u"refresh")
            return true;
    }
    return false;
}

}  // namespace

// Each test builds its own Rig, so no cached file, request count or clock time carries over from
// one to the next.
class EmailFontsTest : public QObject
{
    Q_OBJECT

    struct Rig
    {
        // The fonts member comes last because it is given the address of the clock and of the
        // workers and uses the folder. It is destroyed first, while all of these still exist.
        QTemporaryDir dir;
        ManualClock clock;
        std::shared_ptr<ScriptedHttpTransport> http = std::make_shared<ScriptedHttpTransport>(&clock);
        Workers workers{true};
        std::unique_ptr<EmailFonts> fonts;

        Rig() { fonts = make(); }

        // Every call gives a new instance with empty memory over the same folder, as after a
        // restart of the program. Waiting for folder() means the directory is ready on return, so
        // tests can put files into it straight away.
        std::unique_ptr<EmailFonts> make()
        {
            auto made = std::make_unique<EmailFonts>(dir.path(), http, &clock, &workers, isPublicAddress, testResolve);
            made->start();
            waitTask(made->folder());
            return made;
        }
        QString folder() const { return dir.path() + QStringLiteral("/mirl_mail/email_fonts"); }
        // Goes through the same naming function as the cache, so tests can find, damage or replace
        // the file that belongs to a URL.
        QString fileOf(const QString& url) const { return folder() + u'/' + EmailFonts::fileNameFor(url); }
        // Replies are persistent by default. A repeated download would then succeed and show up in
        // the request count instead of failing for lack of a reply.
        void serve(const QString& url, const QByteArray& body, int status = 200, bool persistent = true)
        {
            ScriptedReply reply;
            reply.status = status;
            reply.body = body;
            http->on("GET", url, reply, persistent);
        }
        // The Cyrillic file is left without a reply on purpose, as nothing should ask for it.
        void serveSheet()
        {
            serve(kSheetUrl, kSheet.toUtf8());
            serve(kLatinUrl, fontBytes("wOF2", 5000));
        }
        // Compares fully encoded text, so that an address with escaped characters is matched
        // exactly as it was sent.
        int requestsTo(const QString& url) const
        {
            int n = 0;
            for (const HttpRequest& r : http->requests)
                n += r.url.toString(QUrl::FullyEncoded) == url ? 1 : 0;
            return n;
        }
    };

private slots:
    void fontSignatures_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("type");
        QTest::newRow("woff2") << fontBytes("wOF2", 8) << "font/woff2";
        QTest::newRow("woff") << fontBytes("wOFF", 8) << "font/woff";
        QTest::newRow("otf") << fontBytes("OTTO", 8) << "font/otf";
        QTest::newRow("true") << fontBytes("true", 8) << "font/ttf";
        // The length is given explicitly because the signature starts with a zero byte; read as a
        // C string it would be empty.
        QTest::newRow("ttf") << fontBytes(QByteArray("\x00\x01\x00\x00", 4), 8) << "font/ttf";
        QTest::newRow("html") << QByteArray("<html>") << "";
        // Three bytes are one short of a signature, so the check has to cope with input shorter
        // than what it compares.
        QTest::newRow("short") << QByteArray("wOF") << "";
        QTest::newRow("empty") << QByteArray() << "";
    }
    void fontSignatures()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, type);
        // The type comes from the leading bytes alone, whatever a server or file name claims. An
        // empty expected type stands for no data URL at all.
        const auto url = EmailFonts::fontDataUrl(bytes);
        if (type.isEmpty())
            QVERIFY(!url);
        else
            QCOMPARE(url.value_or(QString()), dataUrl(type, bytes));
    }

    void latinFacesOnly()
    {
        // Three faces go in and two come out. A face without a unicode-range applies to all
        // characters, so it is kept along with the Latin one; comments between faces are dropped.
        const QString kept = EmailFonts::latinFontFaces(kSheet + face(QStringLiteral("Plain"), QStringLiteral("url(a.woff)")));
        QVERIFY(!kept.contains(QLatin1String("cyrillic")));
        QVERIFY(kept.contains(QLatin1String("latin.woff2")));
        QVERIFY(kept.contains(QLatin1String("'Plain'")));
        QVERIFY(!kept.contains(QLatin1String("/* latin */")));  // only the faces remain
        QCOMPARE(kept.count(QLatin1String("@font-face")), 2);
    }

    void webUrls_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("url");
        // Surrounding spaces are trimmed and a missing scheme becomes https.
        QTest::newRow("protocol-relative") << " //fonts.example.com/a.woff2 " << "https://fonts.example.com/a.woff2";
        QTest::newRow("escaped amp") << "https://x.example/a?b=1&amp;c=2" << "https://x.example/a?b=1&c=2";
        // Plain http counts as a web address here; it is the download step that refuses it, as
        // refusedAddressesAreNeverAsked shows.
        QTest::newRow("http") << "http://x.example/a.woff" << "http://x.example/a.woff";
        QTest::newRow("ftp") << "ftp://x.example/a.woff" << "";
        QTest::newRow("relative") << "fonts/a.woff" << "";
    }
    void webUrls()
    {
        QFETCH(QString, text);
        QFETCH(QString, url);
        QCOMPARE(EmailFonts::webUrl(text).value_or(QString()), url);
    }

    void sourcesAndSheets()
    {
        // WOFF2 over an earlier TrueType source; a bare .woff path over the first.
        const QString html = mailWithFaces(
            {face(QStringLiteral("A"), QStringLiteral("url('https://f.example/a.ttf') format('truetype'), "
                                                      "url(\"https://f.example/a.woff2\") format(\"woff2\")")),
             face(QStringLiteral("B"), QStringLiteral("url(https://f.example/b.otf), url(https://f.example/b.WOFF)")),
             face(QStringLiteral("C"), QStringLiteral("url(data:font/woff2;base64,AAAA)")),
             face(QStringLiteral("D"), QStringLiteral("url(fonts/local.woff)"))});
        // Each face gives at most one address. A's WOFF2 wins although it is listed second, and
        // B's path is recognised by its ending in either letter case. C already carries its data
        // and D has no base to be resolved against, so neither is listed.
        QCOMPARE(EmailFonts::faceSources(html),
                 QStringList({QStringLiteral("https://f.example/a.woff2"), QStringLiteral("https://f.example/b.WOFF")}));

        const QString sheets = QStringLiteral(
            "<style>@import url('https://use.typekit.net/abc.css'); @import \"https://other.example/x.css\";</style>"
            "<LINK rel=stylesheet href=https://fonts.googleapis.com/css?family=A>"
            "<link rel=\"stylesheet\" href=\"https://other.example/y.css\">");
        // Links come before imports in the result, although the import stands first in the text.
        // Tag case and missing quotes make no difference, and both addresses on other.example are
        // left out.
        QCOMPARE(EmailFonts::serviceUrls(sheets),
                 QStringList({QStringLiteral("https://fonts.googleapis.com/css?family=A"),
                              QStringLiteral("https://use.typekit.net/abc.css")}));
    }

    void fileNames()
    {
        QCOMPARE(EmailFonts::fileNameFor(kLatinUrl),
                 QString::fromLatin1(QCryptographicHash::hash(kLatinUrl.toUtf8(), QCryptographicHash::Sha1).toHex()));
        // A SHA-1 digest is 20 bytes, hence 40 hex digits. The name has a fixed length and no
        // character from the URL that a file system might reject.
        QCOMPARE(EmailFonts::fileNameFor(kLatinUrl).size(), 40);
    }

    void linkedSheetEmbeddedAfterPrefetch()
    {
        Rig rig;
        rig.serveSheet();
        // Never downloaded: the link goes, nothing else changes.
        QCOMPARE(rig.fonts->embed(kLinkedMail), QString(kLinkedMail).remove(QRegularExpression("<link[^>]*>")));

        waitTask(rig.fonts->prefetch(kLinkedMail));
        // The font address is known only once the sheet has been read, so the sheet must be the
        // first request and the font the second.
        QCOMPARE(rig.http->requests.size(), 2);
        const HttpRequest& sheet = rig.http->requests.at(0);
        QCOMPARE(sheet.url.toString(QUrl::FullyEncoded), kSheetUrl);
        QCOMPARE(sheet.header("Accept"), QByteArray("text/css,*/*;q=0.1"));
        // Google Fonts chooses the formats in its sheet by User-Agent, so this header affects
        // which font files the mail ends up with.
        QVERIFY(sheet.header("User-Agent").contains("Version/18.0 Safari/605.1.15"));
        QCOMPARE(rig.http->requests.at(1).url.toString(), kLatinUrl);
        QCOMPARE(rig.http->requests.at(1).header("Accept"), QByteArray("*/*"));
        QCOMPARE(rig.requestsTo(kCyrillicUrl), 0);  // filtered out of the sheet

        const QString embedded = rig.fonts->embed(kLinkedMail);
        QVERIFY(!embedded.contains(QLatin1String("<link")));
        QVERIFY(embedded.contains(QLatin1String("<style>@font-face")));
        QVERIFY(!embedded.contains(QLatin1String("cyrillic")));
        // The whole font now stands in the source, and the format hint that followed the address
        // is gone: the semicolon comes directly after the closing bracket.
        QVERIFY(embedded.contains(QStringLiteral("src: url(\"") + dataUrl("font/woff2", fontBytes("wOF2", 5000))
                                  + QStringLiteral("\");")));
        QVERIFY(!embedded.contains(kLatinUrl));
        // The same input and cache give the same text.
        QCOMPARE(rig.fonts->embed(kLinkedMail), embedded);

        // Both files are on disk under their SHA-1 names.
        QFile css(rig.fileOf(kSheetUrl));
        QVERIFY(css.open(QIODevice::ReadOnly));
        // The sheet is stored after filtering and still names the font by its web address. The
        // data is put in when embedding, so sheet and font stay separate files.
        QCOMPARE(QString::fromUtf8(css.readAll()), EmailFonts::latinFontFaces(kSheet));
        QCOMPARE(QFileInfo(rig.fileOf(kLatinUrl)).size(), 5000);
    }

    void otherHostsAndBuiltInFaces()
    {
        Rig rig;
        const QString cached = QStringLiteral("https://cdn.example/brand.woff");
        rig.serve(cached, fontBytes("wOFF", 100));
        // This reply fails on purpose, to show what becomes of a face whose font cannot be had.
        rig.serve(QStringLiteral("https://cdn.example/missing.woff"), QByteArray(), 404);
        const QString builtIn = face(QStringLiteral("In"), QStringLiteral("url(data:font/woff2;base64,d09GMg==)"));
        const QString html = QStringLiteral("<link rel=\"stylesheet\" href=\"https://other.example/s.css\">")
            + QStringLiteral("<style>@import url(https://other.example/i.css);")
            + face(QStringLiteral("Cached"), QStringLiteral("url(") + cached + QStringLiteral(")"))
            + face(QStringLiteral("Missing"), QStringLiteral("url(https://cdn.example/missing.woff)")) + builtIn
            + QStringLiteral("</style>");
        waitTask(rig.fonts->prefetch(html));
        // Both requests are for fonts, the failed one included. A font may come from any public
        // host, while style sheets are fetched only from the known font services.
        QCOMPARE(rig.http->requests.size(), 2);  // no foreign style sheet is fetched

        const QString embedded = rig.fonts->embed(html);
        // A link or import to another host is left as it stands; only those of the font services
        // are resolved or removed.
        QVERIFY(embedded.contains(QLatin1String("<link rel=\"stylesheet\" href=\"https://other.example/s.css\">")));
        QVERIFY(embedded.contains(QLatin1String("@import url(https://other.example/i.css);")));
        QVERIFY(embedded.contains(face(QStringLiteral("Cached"),
                                       QStringLiteral("url(\"") + dataUrl("font/woff", fontBytes("wOFF", 100))
                                           + QStringLiteral("\")"))));
        // A face without a usable font is removed as a whole, name included, so no reference to
        // the web address remains. One that already holds its data is untouched.
        QVERIFY(!embedded.contains(QLatin1String("Missing")));
        QVERIFY(embedded.contains(builtIn));
    }

    // Sanitised mail whose attribute values and texts hold what looks like
    // an import or a font face: cut out of the text, it would join markup.
    void sanitisedMarkupStaysInert_data()
    {
        QTest::addColumn<QString>("mail");
        // The import starts inside the quoted alt text and its semicolon lies in the next element.
        // Cutting from one to the other also takes the closing quote and the tag end, which leaves
        // alt="" followed by onerror="alert(1)" as a real attribute.
        QTest::newRow("img onerror") << QStringLiteral(
            "<img src=\"https://a.example/x.png\" alt=\"@import 'https://fonts.googleapis.com/css' x\">"
            "<span>;\" onerror=\"alert(1)\" x=y </span>");
        // Here the cut runs from the face in the title to the brace in the link text, so the
        // second href moves into the tag while the first one disappears. In the row after it, the
        // cut joins "javascript" and ":alert(4)" into one address.
        QTest::newRow("javascript href") << QStringLiteral(
            "<a title=\"@font-face{src:url(https://a.example/f.woff)\" href=\"https://a.example/\">"
            "}\" href=\"javascript:alert(2)\" x=y </a>");
        // (A meta with http-equiv no longer passes the cleaner at all.)
        QTest::newRow("relative href") << QStringLiteral(
            "<a href=\"javascript@import 'https://fonts.googleapis.com/css' x;:alert(4)\">j</a>");
        QTest::newRow("onfocus") << QStringLiteral(
            "<div title=\"@font-face{src:url(https://a.example/g.woff)\">}\" onfocus=\"alert(3)\" autofocus x=y </div>");
    }
    void sanitisedMarkupStaysInert()
    {
        QFETCH(QString, mail);
        Rig rig;
        const std::optional<QString> sanitised = EmailBodyCleaner::richHtml("<table></table>" + mail, false);
        QVERIFY(sanitised);
        QVERIFY(!isLive(*sanitised));
        // Control: the same cut over the whole text brings markup to life.
        QString cut = *sanitised;
        cut.remove(QRegularExpression("@import\\s*(?:url\\(\\s*)?[\"']?([^\"')\\s;]+)[\"']?\\s*\\)?[^;]*;"));
        cut.remove(QRegularExpression("@font-face\\s*\\{[^}]*\\}"));
        // Proves that the row is a real test: if cutting the text did not bring this mail to life,
        // the checks below would pass for any implementation.
        QVERIFY(isLive(cut));

        // Nothing here is style text: the page gets the sanitiser's bytes.
        QCOMPARE(rig.fonts->embed(*sanitised), *sanitised);
        MailMessage message({}, {}, {}, {}, {});
        message.setHtmlBody(sanitised);
        // The page builder finds its fonts through a global pointer. It is reset before the checks
        // below because a failing check returns at once, and the pointer would then outlive the
        // Rig.
        setEmailFonts(rig.fonts.get());
        const QString document = emailDocumentForMessage(message, {});
        setEmailFonts(nullptr);
        QVERIFY(document.contains(*sanitised));
        QVERIFY(!isLive(document));
    }

    // The style text changes, nothing else; the import's URL holds "&" as
    // style text does.
    void sanitisedMailKeepsItsBytes()
    {
        Rig rig;
        rig.serveSheet();
        // The cell and its title hold "@import", ";" and "}" outside any style element, where they
        // are ordinary text and have to come through unchanged.
        const QString mail = QStringLiteral("<style>@import url(") + kSheetUrl
                             + QStringLiteral(");\np { color: red }</style>"
                                              "<table><tr><td title=\"a;b}\">Hi &amp; @import x; }</td></tr></table>");
        const std::optional<QString> sanitised = EmailBodyCleaner::richHtml(mail, false);
        QVERIFY(sanitised);
        waitTask(rig.fonts->prefetch(*sanitised));
        QCOMPARE(rig.http->requests.size(), 2);

        // Builds the expected style text by hand: the Latin face of the sheet, with its address
        // and format hint replaced by the data URL.
        QString faces = EmailFonts::latinFontFaces(kSheet);
        faces.replace(QStringLiteral("src: url(") + kLatinUrl + QStringLiteral(") format('woff2')"),
                      QStringLiteral("src: url(\"") + dataUrl("font/woff2", fontBytes("wOF2", 5000)) + QStringLiteral("\")"));
        QString expected = *sanitised;
        expected.replace(QStringLiteral("@import url(") + kSheetUrl + QStringLiteral(");"), faces);
        // Guards the replacement above. Had it matched nothing, the expected text would equal the
        // input and an embed that did nothing would pass.
        QVERIFY(expected != *sanitised);
        QCOMPARE(rig.fonts->embed(*sanitised), expected);
    }

    // A sanitised mail at its budget of tags keeps its markup when its
    // style text changes: it is read back as written.
    void sanitisedMailAtTagBudgetKeepsItsMarkup()
    {
        Rig rig;
        rig.serveSheet();
        // The tags are never closed, so the mail is both long and deeply nested. The short import
        // in front makes embed rewrite the style text and so read all of this back.
        const QString mail = QStringLiteral("<style>@import url(") + kSheetUrl
                             + QStringLiteral(");</style><table><tr><td>x</td></tr></table>")
                             + QStringLiteral("<nobr>x").repeated(150000);
        const std::optional<QString> sanitised = EmailBodyCleaner::richHtml(mail, false);
        QVERIFY(sanitised);
        waitTask(rig.fonts->prefetch(*sanitised));
        const QString embedded = rig.fonts->embed(*sanitised);
        // Shows that the style text was really rewritten; an unchanged mail would meet the two
        // checks below without proving anything.
        QVERIFY(embedded != *sanitised);
        // An escaped tag would mean that reading back stopped treating tags as markup at some
        // limit.
        QVERIFY(!embedded.contains(QLatin1String("&lt;nobr")));
        QCOMPARE(embedded.count(QLatin1String("<nobr>")), sanitised->count(QLatin1String("<nobr>")));
    }

    // A cached sheet that holds an end tag stays inside its style element,
    // whether an import or a link brought it in.
    void embeddedSheetCannotEndItsElement_data()
    {
        QTest::addColumn<QString>("mail");
        QTest::newRow("import") << QStringLiteral("<style>@import url(") + kSheetUrl + QStringLiteral(");</style><p>Hi</p>");
        QTest::newRow("link") << kLinkedMail;
    }
    void embeddedSheetCannotEndItsElement()
    {
        QFETCH(QString, mail);
        Rig rig;
        // A browser ends a style element at the first end tag, even inside a CSS string, and what
        // follows would become a live image. The data: source keeps the sheet from needing a font
        // download.
        const QString sheet = QStringLiteral("@font-face { font-family: '</style><img src=x onerror=alert(1)>'; src: url(data:x) }");
        rig.serve(kSheetUrl, sheet.toUtf8());
        waitTask(rig.fonts->prefetch(mail));
        // Makes sure the sheet was accepted into the cache, so the result below comes from
        // embedding it and not from dropping it.
        QVERIFY(rig.fonts->isRemembered(kSheetUrl));
        const QString embedded = rig.fonts->embed(mail);
        // In CSS a backslash before a slash yields just the slash, so the string keeps its value
        // while HTML no longer sees an end tag.
        QVERIFY(embedded.contains(QLatin1String("<\\/style><img")));
        QVERIFY(!isLive(embedded));
        const HtmlDocument doc = HtmlDocument::parseFragment(embedded);
        QCOMPARE(doc.root()->querySelectorAll(u"img").size(), size_t(0));
    }

    // What the fonts step leaves or brings in holds no box out of the flow
    // and no viewport length: a unit that followed a removed import or face,
    // an inlined sheet.
    void fontStepSheetsStayInFlow_data()
    {
        QTest::addColumn<QString>("mail");
        QTest::addColumn<QString>("sheet");  // the linked sheet served, if any
        QTest::addColumn<QString>("kept");   // what the embedded mail holds
        // The "0vh" starts out as part of an unfinished import address. Once the import is cut at
        // the semicolon it stands alone as a length, so it has to be converted after the cut.
        QTest::newRow("after an import cut short")
            << "<table></table><style>@import url(//fonts.googleapis.com;0vh</style>" << QString() << "<style>0px</style>";
        // Removing the face joins the "1" before it and the "vh" after it into 1vh, a length that
        // was not there before. It has to come out as 8px.
        QTest::newRow("after a face that goes")
            << "<table></table><style>.a{height:1@font-face{src:url(https://cdn.example/a.woff)}vh}</style>"
            << QString() << "<style>.a{height:8px}</style>";
        QTest::newRow("an inlined sheet") << "<table></table>" + kLinkedMail
                                          << "@font-face { font-family: 'Inter'; src: url(x.woff); x: 1vh; "
                                             "position: fixed }"
                                          << "x: 8px; position: static}";
    }
    void fontStepSheetsStayInFlow()
    {
        QFETCH(QString, mail);
        QFETCH(QString, sheet);
        QFETCH(QString, kept);
        Rig rig;
        if (!sheet.isEmpty())
            rig.serve(kSheetUrl, sheet.toUtf8());
        const std::optional<QString> sanitised = EmailBodyCleaner::richHtml(mail, false);
        QVERIFY(sanitised);
        // The mail is already in flow before embedding, so anything the last check finds was
        // brought in by the fonts step.
        QCOMPARE(textOutOfFlow(*sanitised), QString());
        waitTask(rig.fonts->prefetch(*sanitised));
        const QString embedded = rig.fonts->embed(*sanitised);
        QVERIFY2(embedded.contains(kept), qPrintable(embedded));
        QCOMPARE(textOutOfFlow(embedded), QString());
    }

    void embedBudgetPerMail()
    {
        Rig rig;
        // Data URLs of 999,999 characters each, and a small one.
        const QByteArray big = fontBytes("wOF2", 749982);
        QCOMPARE(dataUrl("font/woff2", big).size(), 999999);
        QStringList faces;
        for (int i = 0; i < 4; ++i) {
            const QString url = QStringLiteral("https://cdn.example/big%1.woff2").arg(i);
            rig.serve(url, big);
            faces << face(QStringLiteral("Big%1").arg(i), QStringLiteral("url(%1)").arg(url));
        }
        rig.serve(QStringLiteral("https://cdn.example/small.woff2"), fontBytes("wOF2", 600));
        faces << face(QStringLiteral("Small"), QStringLiteral("url(https://cdn.example/small.woff2)"));
        const QString html = mailWithFaces(faces);
        waitTask(rig.fonts->prefetch(html));
        QCOMPARE(rig.http->requests.size(), 5);

        const QString embedded = rig.fonts->embed(html);
        // The budget is counted in order of appearance. Three big fonts take 2,999,997 characters
        // and a fourth would bring 3,999,996, so its face is left out. The small one adds only
        // 823, for 3,000,820, and still fits: a face that is too large is passed over without
        // ending the search.
        for (int i = 0; i < 3; ++i)
            QVERIFY(embedded.contains(QStringLiteral("'Big%1'").arg(i)));
        QVERIFY(!embedded.contains(QLatin1String("'Big3'")));
        QVERIFY(embedded.contains(QLatin1String("'Small'")));
        QCOMPARE(embedded.count(QLatin1String("data:font/woff2")), 4);
    }

    void failedDownloadsWaitAnHour_data()
    {
        QTest::addColumn<bool>("styleSheet");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // One byte over 256 KiB for a sheet and, in the next row, one byte over 1 MiB for a font,
        // so both limits are tested right at their edge.
        QTest::newRow("sheet too big") << true << 200 << QByteArray(262145, 'a');
        QTest::newRow("font too big") << false << 200 << fontBytes("wOF2", 1048577);
        QTest::newRow("not a font") << false << 200 << QByteArray("<html>no font</html>");
        // The body is a valid font in this row and the next, so the status alone decides. The 204
        // shows that not every success status is accepted.
        QTest::newRow("refused") << false << 404 << fontBytes("wOF2", 100);
        QTest::newRow("no content") << false << 204 << fontBytes("wOF2", 100);
    }
    void failedDownloadsWaitAnHour()
    {
        QFETCH(bool, styleSheet);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        Rig rig;
        const QString url = styleSheet ? kSheetUrl : QStringLiteral("https://cdn.example/f.woff2");
        const QString html = styleSheet ? kLinkedMail : mailWithFaces({face(QStringLiteral("F"), "url(" + url + ")")});
        rig.serve(url, body, status);
        waitTask(rig.fonts->prefetch(html));
        QCOMPARE(rig.requestsTo(url), 1);
        // A failed download must leave nothing in memory or on disk, or a later load would take it
        // for a font.
        QVERIFY(!rig.fonts->isRemembered(url));
        QVERIFY(!QFile::exists(rig.fileOf(url)));

        // Another mail with the same URL within the hour: not tried again.
        rig.clock.advance(3599s);
        // The added space makes this a new text. The same text would be skipped as already
        // prefetched, and the waiting time of the URL would not be tested.
        waitTask(rig.fonts->prefetch(html + QStringLiteral(" ")));
        QCOMPARE(rig.requestsTo(url), 1);
        // Completes 3600 seconds since the failure, which is exactly when the URL may be tried
        // again. Two spaces make yet another new text.
        rig.clock.advance(1s);
        waitTask(rig.fonts->prefetch(html + QStringLiteral("  ")));
        QCOMPARE(rig.requestsTo(url), 2);
    }

    void refusedAddressesAreNeverAsked()
    {
        Rig rig;
        // Three reasons to refuse: a name that resolves to the loopback, a private address written
        // out, and a scheme other than https. Each must be caught before the transport is used.
        const QString html = mailWithFaces(
            {face(QStringLiteral("Loop"), QStringLiteral("url(https://fonts.local.test/a.woff2)")),
             face(QStringLiteral("Literal"), QStringLiteral("url(https://10.0.0.7/b.woff2)")),
             face(QStringLiteral("Plain"), QStringLiteral("url(http://cdn.example/c.woff2)"))});
        waitTask(rig.fonts->prefetch(html));
        QCOMPARE(rig.http->requests.size(), 0);
        const QString embedded = rig.fonts->embed(html);
        // With no font to be had for any of them, all three faces are removed, so the displayed
        // mail does not ask for these addresses either.
        QCOMPARE(embedded.count(QLatin1String("@font-face")), 0);
    }

    void prefetchOncePerMail()
    {
        Rig rig;
        const QString url = QStringLiteral("https://cdn.example/f.woff2");
        // The download fails on purpose. A font already in the cache would not be requested again
        // anyway, which would hide whether the text itself is remembered.
        rig.serve(url, QByteArray(), 500);
        const QString html = mailWithFaces({face(QStringLiteral("F"), "url(" + url + ")")});
        waitTask(rig.fonts->prefetch(html));
        QCOMPARE(rig.http->requests.size(), 1);
        rig.clock.advance(3601s);  // the failure no longer blocks: only the prefetched set does
        waitTask(rig.fonts->prefetch(html));
        QCOMPARE(rig.http->requests.size(), 1);

        // Without "font" in it nothing is fetched, even a known sheet.
        const QString typekit = QStringLiteral("<link rel=stylesheet href=\"https://use.typekit.net/abc.css\">");
        // Nothing is fetched, but the text still takes a place in the set, which matters to the
        // count below.
        waitTask(rig.fonts->prefetch(typekit));
        QCOMPARE(rig.http->requests.size(), 1);

        // The set is emptied once it holds more than 4,000 texts.
        for (int i = 0; i < 3998; ++i)
            waitTask(rig.fonts->prefetch(QString::number(i)));
        // The first mail, the Typekit mail and 3,998 numbers make 4,000 texts. The set is emptied
        // only above that, so this mail is still recognised.
        waitTask(rig.fonts->prefetch(html));  // 4,000 held: still known
        QCOMPARE(rig.http->requests.size(), 1);
        // Adds text 4,001. The size is checked before a text is looked up, so the set is cleared
        // by the next call and not by this one.
        waitTask(rig.fonts->prefetch(QStringLiteral("one more")));
        waitTask(rig.fonts->prefetch(html));  // 4,001 held: emptied first
        QCOMPARE(rig.http->requests.size(), 2);
    }

    void twelveFontsPerMailFourAtOnce()
    {
        // Two limits meet here: of 20 fonts in the mail the first 12 are fetched, and no more than
        // 4 of them at the same time.
        Rig rig;
        QStringList faces;
        for (int i = 0; i < 20; ++i) {
            const QString url = QStringLiteral("https://cdn.example/f%1.woff2").arg(i);
            ScriptedReply reply;
            reply.body = fontBytes("wOF2", 64);
            // Without a delay the replies could finish one by one, and the number in flight would
            // say nothing.
            reply.delay = 100ms;
            rig.http->on("GET", url, reply, true);
            faces << face(QStringLiteral("F%1").arg(i), QStringLiteral("url(%1)").arg(url));
        }
        // The task is kept instead of awaited, because it cannot finish until the clock moves.
        // Waiting here would block the test.
        auto first = rig.fonts->prefetch(mailWithFaces(faces));
        // A second mail naming a font that is on its way shares that download.
        auto second = rig.fonts->prefetch(mailWithFaces({faces.at(0)}));
        drainEvents();
        QCOMPARE(rig.http->inFlight, 4);
        // Twelve fonts in groups of four need three rounds of 100 ms. The bound of five only keeps
        // a stuck download from looping forever.
        for (int i = 0; i < 5 && rig.http->inFlight > 0; ++i) {
            rig.clock.advance(100ms);
            drainEvents();
        }
        waitTask(std::move(first));
        waitTask(std::move(second));
        QCOMPARE(rig.http->maxInFlight, 4);
        // f0 is named by both mails and requested once, so the second mail adds nothing to the
        // twelve.
        QCOMPARE(rig.http->requests.size(), 12);
        QCOMPARE(rig.requestsTo(QStringLiteral("https://cdn.example/f0.woff2")), 1);
        // Counting starts at zero: f11 is the twelfth font and the last one fetched, f12 the first
        // one left out.
        QVERIFY(rig.fonts->isRemembered(QStringLiteral("https://cdn.example/f11.woff2")));
        QVERIFY(!rig.fonts->isRemembered(QStringLiteral("https://cdn.example/f12.woff2")));
    }

    void loadReadsDiskWithoutDownloading()
    {
        Rig rig;
        rig.serveSheet();
        // Before start nothing happens.
        EmailFonts idle(rig.dir.path(), rig.http, &rig.clock, &rig.workers, isPublicAddress, testResolve);
        waitTask(idle.prefetch(kLinkedMail));
        waitTask(idle.load(kLinkedMail));
        QCOMPARE(rig.http->requests.size(), 0);

        waitTask(rig.fonts->prefetch(kLinkedMail));
        QCOMPARE(rig.http->requests.size(), 2);
        auto later = rig.make();  // a new process finds the files by name
        // The files exist, but the new instance has not read them. Embed does not go to disk
        // itself, so the link is removed without a style taking its place.
        QVERIFY(!later->embed(kLinkedMail).contains(QLatin1String("<style>")));
        waitTask(later->load(kLinkedMail));
        QCOMPARE(rig.http->requests.size(), 2);
        // A sheet and font read from disk must give the same text as the ones just downloaded.
        QCOMPARE(later->embed(kLinkedMail), rig.fonts->embed(kLinkedMail));
    }

    void damagedFilesReadAsMisses()
    {
        Rig rig;
        rig.serveSheet();
        waitTask(rig.fonts->prefetch(kLinkedMail));
        const QString good = rig.fonts->embed(kLinkedMail);
        // A file the cache did not create, to show that repairing damaged entries leaves its
        // neighbours alone.
        QFile other(rig.folder() + QStringLiteral("/unrelated"));
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write("keep me");
        other.close();

        // The sheet gets bytes that are not valid UTF-8 and the font a wrong signature, so each
        // meets the check for its own kind. Each file is closed at the end of its round, before
        // anything reads it.
        for (const auto& [url, bytes] : {std::pair{kSheetUrl, QByteArray("@font-face {\xff\xfe}")},
                                         std::pair{kLatinUrl, QByteArray("GARBAGE!")}}) {
            QFile file(rig.fileOf(url));
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(bytes);
        }
        // A new instance is needed because the first one still holds the good texts in memory and
        // would not notice the damage.
        auto later = rig.make();
        waitTask(later->load(kLinkedMail));
        QVERIFY(!later->isRemembered(kSheetUrl));
        QVERIFY(!later->embed(kLinkedMail).contains(QLatin1String("<style>")));
        QCOMPARE(rig.http->requests.size(), 2);

        // Downloading again replaces them; nothing else in the folder is touched.
        waitTask(later->prefetch(kLinkedMail));
        // Two more requests, for the sheet and the font. The mail is not skipped as known, since
        // each instance keeps its own set of prefetched texts.
        QCOMPARE(rig.http->requests.size(), 4);
        QCOMPARE(later->embed(kLinkedMail), good);
        QCOMPARE(QFileInfo(rig.fileOf(kLatinUrl)).size(), 5000);
        QVERIFY(QFile::exists(other.fileName()));
        QCOMPARE(QFileInfo(other.fileName()).size(), 7);
    }

    // Cached files that are links to files elsewhere are replaced by the
    // downloads; the files they pointed to keep their content.
    void linkedFilesAreReplacedNotWrittenThrough()
    {
        Rig rig;
        rig.serveSheet();
        // Contents the cache reads as misses, so that both are downloaded.
        const LinkedFile linkedSheet(rig.fileOf(kSheetUrl), QByteArray("@font-face {\xff\xfe}"));
        const LinkedFile linkedFont(rig.fileOf(kLatinUrl), QByteArray("GARBAGE!"));
        // Without links in place, the replacement checks further down would prove nothing.
        QVERIFY(linkedSheet.planted() && linkedFont.planted());
        waitTask(rig.fonts->prefetch(kLinkedMail));
        QVERIFY(rig.fonts->embed(kLinkedMail).contains(QLatin1String("<style>")));
        // An empty text means that no fault was found with how the link was replaced.
        QCOMPARE(linkedSheet.replaceFault(), QString());
        QCOMPARE(linkedFont.replaceFault(), QString());
        QCOMPARE(QFileInfo(rig.fileOf(kLatinUrl)).size(), 5000);
    }

    void newFileCountedOnce()
    {
        Rig rig;
        // Stands for content from earlier runs: it is in the folder before the first count and has
        // to be part of it.
        QFile old(rig.folder() + QStringLiteral("/older"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(1000, 'o'));
        old.close();
        rig.serve(QStringLiteral("https://cdn.example/a.woff2"), fontBytes("wOF2", 5000));
        rig.serve(QStringLiteral("https://cdn.example/b.woff2"), fontBytes("wOF2", 3000));
        // The size is unknown until something is stored; starting up does not count the folder.
        QVERIFY(!rig.fonts->folderBytes());
        waitTask(rig.fonts->prefetch(mailWithFaces({face("A", "url(https://cdn.example/a.woff2)")})));
        // 1000 + 5000. The new file is already on disk around the time of the first count, and
        // adding it on top of a listing that includes it would give 11,000.
        QCOMPARE(rig.fonts->folderBytes().value_or(-1), 6000);
        waitTask(rig.fonts->prefetch(mailWithFaces({face("B", "url(https://cdn.example/b.woff2)")})));
        QCOMPARE(rig.fonts->folderBytes().value_or(-1), 9000);

        // A file written again replaces its old size.
        auto later = rig.make();
        // Done before the new instance stores anything, so its first count finds 3 bytes here in
        // place of 5000.
        QFile damaged(rig.fileOf(QStringLiteral("https://cdn.example/a.woff2")));
        QVERIFY(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
        damaged.write("bad");
        damaged.close();
        rig.serve(QStringLiteral("https://cdn.example/c.woff2"), fontBytes("wOF2", 100));
        waitTask(later->prefetch(mailWithFaces({face("C", "url(https://cdn.example/c.woff2)")})));
        QCOMPARE(later->folderBytes().value_or(-1), 1000 + 3 + 3000 + 100);
        waitTask(later->prefetch(mailWithFaces({face("A", "url(https://cdn.example/a.woff2)")})));
        // The damaged font reads as a miss and is downloaded again. Its 3 bytes are taken off and
        // 5000 added, so the total goes from 4,103 to 9,100.
        QCOMPARE(later->folderBytes().value_or(-1), 1000 + 5000 + 3000 + 100);
    }

    void trimsLeastRecentlyUsed()
    {
        Rig rig;
        // Forty files of 1 MiB, oldest first; the oldest one is a font that a
        // mail uses, so reading it makes it the most recently used.
        const QString used = QStringLiteral("https://cdn.example/used.woff2");
        QStringList names;
        for (int i = 0; i < 40; ++i) {
            // File 0 gets the name the cache uses for the font; the others have padded numbers,
            // from old01 to old39.
            const QString name = i == 0 ? EmailFonts::fileNameFor(used) : QStringLiteral("old%1").arg(i, 2, 10, QChar(u'0'));
            QFile file(rig.folder() + u'/' + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(fontBytes("wOF2", 1048576));
            // The data has to be written out before the time is set, since a later write would
            // change the modification time again.
            QVERIFY(file.flush());
            // One minute apart, so the order of age is clear even where file times are coarse.
            QVERIFY(file.setFileTime(QDateTime(QDate(2026, 1, 1), QTime(0, i)), QFileDevice::FileModificationTime));
            names << name;
        }
        // Reading from disk has to renew the time of the file, which moves the oldest of the forty
        // to the end of the queue.
        waitTask(rig.fonts->load(mailWithFaces({face("Used", "url(" + used + ")")})));
        QVERIFY(rig.fonts->isRemembered(used));
        QCOMPARE(rig.http->requests.size(), 0);

        // 40 MiB exactly is within the budget; one more file is not.
        rig.serve(QStringLiteral("https://cdn.example/new.woff2"), fontBytes("wOF2", 1048576));
        waitTask(rig.fonts->prefetch(mailWithFaces({face("New", "url(https://cdn.example/new.woff2)")})));
        // Trimming goes well below the budget, so it does not have to run again with the next
        // file. Of 41 files 11 are deleted, which leaves 30 of 1 MiB, or 31,457,280 bytes.
        QCOMPARE(rig.fonts->folderBytes().value_or(-1), EmailFonts::diskTrimTarget);
        QVERIFY(QFile::exists(rig.fileOf(used)));
        QVERIFY(QFile::exists(rig.fileOf(QStringLiteral("https://cdn.example/new.woff2"))));
        // The loop starts at 1 because file 0 was used and is kept. The eleven next oldest go, and
        // everything from 12 on stays.
        for (int i = 1; i <= 11; ++i)
            QVERIFY2(!QFile::exists(rig.folder() + u'/' + names.at(i)), qPrintable(names.at(i)));
        for (int i = 12; i < 40; ++i)
            QVERIFY2(QFile::exists(rig.folder() + u'/' + names.at(i)), qPrintable(names.at(i)));
    }

    void memoryKeepsRecentTexts()
    {
        Rig rig;
        // 1 MiB fonts make data URLs of 1,398,127 characters: 17 fit in 24 MiB.
        QStringList faces;
        for (int i = 0; i < 18; ++i) {
            const QString url = QStringLiteral("https://cdn.example/m%1.woff2").arg(i);
            // Each font gets its own fill letter, from a to r, so no two have the same content.
            rig.serve(url, fontBytes("wOF2", 1048576, char('a' + i)));
            faces << face(QStringLiteral("M%1").arg(i), QStringLiteral("url(%1)").arg(url));
        }
        // Split over two mails because one mail has at most twelve of its fonts fetched.
        waitTask(rig.fonts->prefetch(mailWithFaces(faces.mid(0, 12))));
        waitTask(rig.fonts->prefetch(mailWithFaces(faces.mid(12))));
        // Eighteen texts would take 25,166,286 characters, just 462 more than the 25,165,824 of 24
        // MiB. The one unused for longest has to go, and that is the first.
        QVERIFY(!rig.fonts->isRemembered(QStringLiteral("https://cdn.example/m0.woff2")));
        for (int i = 1; i < 18; ++i)
            QVERIFY(rig.fonts->isRemembered(QStringLiteral("https://cdn.example/m%1.woff2").arg(i)));
        QCOMPARE(rig.fonts->rememberedCharacters(), 17 * 1398127);
        // The dropped one is still on disk.
        waitTask(rig.fonts->load(mailWithFaces(faces.mid(0, 1))));
        QVERIFY(rig.fonts->isRemembered(QStringLiteral("https://cdn.example/m0.woff2")));
        // Still one request per font: the dropped text came back from its file and not from the
        // network.
        QCOMPARE(rig.http->requests.size(), 18);
    }
};

// The caller owns the returned object, which has no parent.
QObject* newEmailFontsTests()
{
    return new EmailFontsTest;
}

#include "tst_email_fonts.moc"
