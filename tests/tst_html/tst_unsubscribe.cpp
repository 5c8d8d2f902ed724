/*
 * Checks how parseUnsubscribeInfo turns a message's headers, and optionally its HTML body, into a
 * record of the ways to unsubscribe. Fixture texts go through readHeaders, which splits them into
 * the two header lists and the map that the parser takes; the tests of link choice build the map
 * by hand and pass empty lists. offered() flattens the result into one string, so that a table row
 * can state the expected methods. One-click is expected only where a header link, the exact post
 * value and a verified signature come together.
 */
#include "content/parse_unsubscribe_info.h"

#include <QFile>
#include <QtTest>

namespace {

// A message's header block as the parser's callers hand it over: every
// Authentication-Results and DKIM-Signature value in order, and the map of
// lower-case names (last value wins). Folded lines keep their folding.
struct Headers
{
    QStringList authenticationResults;
    QStringList dkimSignatures;
    // Also holds the two header names above, but with one value each; the lists are what keeps
    // repeated headers apart.
    QHash<QString, QString> map;
};

Headers readHeaders(const QString& block)
{
    QStringList fields;
    for (const QString& line : block.split(u'\n')) {
        QString l = line;
        // The split leaves the \r of a CRLF line end in place. It has to go before the empty
        // check, or a blank line would count as a field.
        if (l.endsWith(u'\r'))
            l.chop(1);
        if (l.isEmpty())
            continue;
        // A leading space or tab continues the field before. The \r\n is put back and the blank
        // kept, so the parser sees a folded value even from a file with bare \n. A first line with
        // a leading blank has nothing to join and starts a field, as last() needs a non-empty
        // list.
        if ((l.startsWith(u' ') || l.startsWith(u'\t')) && !fields.isEmpty())
            fields.last() += "\r\n" + l;
        else
            fields << l;
    }
    Headers h;
    for (const QString& field : fields) {
        const qsizetype colon = field.indexOf(u':');
        const QString name = field.left(colon).trimmed().toLower();
        const QString value = field.mid(colon + 1).trimmed();
        if (name == u"authentication-results")
            h.authenticationResults << value;
        if (name == u"dkim-signature")
            h.dkimSignatures << value;
        h.map.insert(name, value);
    }
    return h;
}

// The file is read without text translation, so line ends arrive as stored. qFatal ends the whole
// test program; QVERIFY cannot be used here because it returns without a value.
QString fixture(const QString& name)
{
    QFile f(QStringLiteral(MIRL_FIXTURES_DIR "/html/unsubscribe/") + name);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return QString::fromUtf8(f.readAll());
}

// The methods a record offers, in the order of MailUnsubscribeMethod.
QString offered(const std::optional<MailUnsubscribeInfo>& info)
{
    // A missing record reads "none", while a record without any method would read as an empty
    // string, so a row can tell the two apart.
    if (!info)
        return "none";
    QStringList methods;
    if (info->canOneClick())
        methods << "oneClick";
    if (info->webUrl)
        methods << "webPage";
    if (info->mailtoUrl)
        methods << "email";
    return methods.join(u',');
}

// The tests compare the exact text, so %20 must still be encoded in the result.
const QString kWeb = "https://news.example.com/u/123?t=a%20b";
const QString kMailto = "mailto:unsub@news.example.com?subject=unsubscribe";

}  // namespace

class TstUnsubscribe : public QObject
{
    Q_OBJECT

private slots:
    // Each row expects both the web and the mail link. A signature that does not verify costs the
    // mail its one-click method, not its links.
    void readsHeaderFixtures_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("methods");
        QTest::addColumn<bool>("dkimVerified");
        QTest::newRow("one-click") << "one_click.txt" << "oneClick,webPage,email" << true;
        QTest::newRow("post header not signed") << "post_not_signed.txt" << "webPage,email" << false;
        QTest::newRow("sender-written results") << "sender_written_results.txt" << "webPage,email" << false;
        QTest::newRow("copied signature") << "copied_signature.txt" << "webPage,email" << false;
        QTest::newRow("results of another host") << "other_host.txt" << "webPage,email" << false;
        QTest::newRow("forwarder's sealed results only") << "arc_only.txt" << "webPage,email" << false;
        QTest::newRow("pass for another signature") << "pass_for_other_signature.txt" << "webPage,email" << false;
        QTest::newRow("identity subdomain") << "identity_subdomain.txt" << "oneClick,webPage,email" << true;
    }

    void readsHeaderFixtures()
    {
        QFETCH(QString, file);
        QFETCH(QString, methods);
        QFETCH(bool, dkimVerified);
        const Headers h = readHeaders(fixture(file));
        const std::optional<MailUnsubscribeInfo> info =
            parseUnsubscribeInfo(h.authenticationResults, h.dkimSignatures, h.map);
        // Comes before QVERIFY(info) so that a missing record fails with a readable "none"; the
        // check after it guards the dereferences below.
        QCOMPARE(offered(info), methods);
        QVERIFY(info);
        QCOMPARE(info->dkimVerified, dkimVerified);
        QCOMPARE(info->webUrl, std::optional<QString>(kWeb));
        QCOMPARE(info->mailtoUrl, std::optional<QString>(kMailto));
        // One-click posts to the same https link that the web page uses. Where it is not allowed,
        // both of its fields must be unset, so that a caller who reads them without asking
        // canOneClick() finds nothing to post.
        if (methods.startsWith(u"oneClick")) {
            QCOMPARE(info->oneClickUrl, std::optional<QString>(kWeb));
            QCOMPARE(info->oneClickPost, std::optional<QString>("List-Unsubscribe=One-Click"));
        } else {
            QVERIFY(!info->oneClickUrl);
            QVERIFY(!info->oneClickPost);
        }
    }

    // Starts from the fixture that allows one-click and changes the post header alone, so this
    // value decides the outcome. Blanks around it are ignored, but case is not.
    void onlyTheExactPostValueAllowsOneClick_data()
    {
        QTest::addColumn<QString>("post");
        QTest::addColumn<bool>("oneClick");
        QTest::newRow("exact, padded") << "  List-Unsubscribe=One-Click " << true;
        QTest::newRow("other case") << "list-unsubscribe=one-click" << false;
        QTest::newRow("other value") << "List-Unsubscribe=Yes" << false;
        QTest::newRow("absent") << "" << false;
    }

    void onlyTheExactPostValueAllowsOneClick()
    {
        QFETCH(QString, post);
        QFETCH(bool, oneClick);
        Headers h = readHeaders(fixture("one_click.txt"));
        if (post.isEmpty())
            h.map.remove("list-unsubscribe-post");
        else
            h.map.insert("list-unsubscribe-post", post);
        const std::optional<MailUnsubscribeInfo> info =
            parseUnsubscribeInfo(h.authenticationResults, h.dkimSignatures, h.map);
        QVERIFY(info);
        QCOMPARE(info->canOneClick(), oneClick);
        QCOMPARE(info->oneClickUrl.has_value(), oneClick);
        // The signature verdict stays true in each row, so a refusal of one-click here is due to
        // the post value.
        QVERIFY(info->dkimVerified);
    }

    void choosesLinks_data()
    {
        QTest::addColumn<QString>("listUnsubscribe");  // empty: no header
        QTest::addColumn<QString>("html");              // empty: headers only
        QTest::addColumn<QString>("web");
        QTest::addColumn<QString>("mailto");
        QTest::addColumn<QString>("methods");
        const QString https = "https://a.example/u";
        // The order in the header does not matter, as web and mail links are picked separately,
        // and blanks inside the brackets are dropped.
        QTest::newRow("brackets") << "<mailto:u@a.example>, < " + https + " >" << "" << https << "mailto:u@a.example"
                                  << "webPage,email";
        QTest::newRow("comma list without brackets") << https + " , mailto:u@a.example" << "" << https
                                                     << "mailto:u@a.example" << "webPage,email";
        // The http link is passed over rather than ending the search; the second link is taken and
        // the third ignored.
        QTest::newRow("first safe link wins")
            << "<http://a.example/x>, <https://b.example/y>, <https://c.example/z>" << "" << "https://b.example/y"
            << "" << "webPage";
        QTest::newRow("plain http") << "<http://a.example/u>" << "" << "" << "" << "none";
        QTest::newRow("other scheme") << "<ftp://a.example/u>" << "" << "" << "" << "none";
        QTest::newRow("IPv4 literal") << "<https://192.0.2.1/u>" << "" << "" << "" << "none";
        QTest::newRow("IPv4 as one number") << "<https://2130706433/u>" << "" << "" << "" << "none";
        // 0x7f is 127, and the short form 127.1 also means 127.0.0.1.
        QTest::newRow("IPv4 in hex") << "<https://0x7f.1/u>" << "" << "" << "" << "none";
        QTest::newRow("IPv6 literal") << "<https://[::1]/u>" << "" << "" << "" << "none";
        QTest::newRow("localhost") << "<https://LOCALHOST/u>" << "" << "" << "" << "none";
        // %6C is the letter l, so the host has to be judged in its decoded form.
        QTest::newRow("localhost encoded") << "<https://%6Cocalhost/u>" << "" << "" << "" << "none";
        QTest::newRow("localhost with dot") << "<https://localhost./u>" << "" << "" << "" << "none";
        QTest::newRow("under localhost") << "<https://app.localhost/u>" << "" << "" << "" << "none";
        QTest::newRow("user information") << "<https://me:pw@a.example/u>" << "" << "" << "" << "none";
        QTest::newRow("unsafe web, mailto kept") << "<http://a.example/u>, <mailto:u@a.example>" << "" << ""
                                                 << "mailto:u@a.example" << "email";
        QTest::newRow("body: manage preferences")
            << "" << "<p><a href=\" " + https + " \">Manage Preferences</a></p>" << https << "" << "webPage";
        QTest::newRow("body: aria label") << "" << "<a href=\"" + https + "\" aria-label=\"Unsubscribe\">here</a>"
                                          << https << "" << "webPage";
        QTest::newRow("body: opt-out title") << "" << "<a href=\"" + https + "\" title=\"Opt-out\">x</a>" << https
                                             << "" << "webPage";
        // "Unsubscribed" begins with the wanted word but goes on after it, so it is no match.
        QTest::newRow("body: word must end") << "" << "<a href=\"" + https + "\">Unsubscribed</a>" << "" << ""
                                             << "none";
        QTest::newRow("body: unsafe link skipped")
            << "" << "<a href=\"http://a.example/u\">Unsubscribe</a><a href=\"" + https + "\">opt out</a>" << https
            << "" << "webPage";
        // The body supplies a web link just where the header has none; the next row shows a header
        // mailto combined with a body link.
        QTest::newRow("header beats body")
            << "<https://h.example/u>" << "<a href=\"" + https + "\">Unsubscribe</a>" << "https://h.example/u" << ""
            << "webPage";
        QTest::newRow("body with header mailto")
            << "<mailto:u@a.example>" << "<a href=\"" + https + "\">Email preferences</a>" << https
            << "mailto:u@a.example" << "webPage,email";
        QTest::newRow("headers only") << "" << "" << "" << "" << "none";
    }

    void choosesLinks()
    {
        QFETCH(QString, listUnsubscribe);
        QFETCH(QString, html);
        QFETCH(QString, web);
        QFETCH(QString, mailto);
        QFETCH(QString, methods);
        QHash<QString, QString> map;
        if (!listUnsubscribe.isEmpty())
            map.insert("list-unsubscribe", listUnsubscribe);
        // nullopt stands for a caller that has no body at hand, which is not the same as an empty
        // body.
        const std::optional<QString> body = html.isEmpty() ? std::nullopt : std::optional<QString>(html);
        // With both lists empty nothing can be verified, so no row may expect one-click, and
        // dkimVerified is false in every record found.
        const std::optional<MailUnsubscribeInfo> info = parseUnsubscribeInfo({}, {}, map, body);
        QCOMPARE(offered(info), methods);
        if (info) {
            QCOMPARE(info->webUrl.value_or(QString()), web);
            QCOMPARE(info->mailtoUrl.value_or(QString()), mailto);
            QVERIFY(!info->dkimVerified);
        }
    }

    // Signature and post value stay valid, and only the header's web link is taken away. The body
    // link then fills webUrl, but it must not become the target of the one-click post.
    void bodyLinkIsNeverOneClick()
    {
        Headers h = readHeaders(fixture("one_click.txt"));
        h.map.insert("list-unsubscribe", "<mailto:unsub@news.example.com>");
        const std::optional<MailUnsubscribeInfo> info = parseUnsubscribeInfo(
            h.authenticationResults, h.dkimSignatures, h.map, QString("<a href=\"https://a.example/u\">Unsubscribe</a>"));
        QCOMPARE(offered(info), QStringLiteral("webPage,email"));
        QVERIFY(info->dkimVerified);
        QVERIFY(!info->oneClickUrl);
    }

    // For a caller with headers only, nullopt means that the headers hold no link; the same map
    // with a body still gives a record.
    void headersOnlyCallerMissesBodyLink()
    {
        QHash<QString, QString> map{{"from", "a@a.example"}};
        QVERIFY(!parseUnsubscribeInfo({}, {}, map));
        QVERIFY(parseUnsubscribeInfo({}, {}, map, QString("<a href=\"https://a.example/u\">Unsubscribe</a>")));
    }
};

int runUnsubscribeTests(int argc, char** argv)
{
    TstUnsubscribe t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_unsubscribe.moc"
