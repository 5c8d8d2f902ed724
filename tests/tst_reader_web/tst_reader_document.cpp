/*
 * Checks how the reader turns a mail into a page and its surroundings: the document text and its
 * policy, the inline picture map, the choice of pages to prerender, size limits, link handling and
 * the private folder that holds the documents. Most tests call one function and compare exact
 * strings or numbers, and no test here loads a page. The folder tests work on real files, locks
 * and links inside temporary directories. The helpers at the top build small messages and
 * attachments, in which a null string means that the field is left unset.
 */
#include "reader/web/email_body_metrics.h"
#include "reader/web/email_document.h"
#include "reader/web/email_document_folder.h"
#include "reader/web/email_page_scripts.h"
#include "reader/web/email_web_view_pool.h"
#include "reader/web/rich_email_body.h"
#include "platform/app_exception.h"

#include "linked_file.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Uses lstat, so a symbolic link reports its own mode and not its target's. A path that can't be
// read gives 0, which fails the comparisons with 0700 and 0600 below.
mode_t modeOf(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 0777;
}

// Null and empty differ here: QString() leaves a field as MailAttachment made it, while an empty
// string would still be assigned.
MailAttachment inlinePicture(const QString& id, const QString& data, const QString& location = {})
{
    MailAttachment a;
    a.filename = QStringLiteral("p.png");
    a.mimeType = QStringLiteral("image/png");
    if (!id.isNull())
        a.contentId = id;
    if (!location.isNull())
        a.contentLocation = location;
    if (!data.isNull())
        a.embeddedData = data;
    return a;
}

// A null html leaves the message with its plain text only, which pagesToPrerender uses for a new
// mail that has no page to show.
MailMessagePtr message(QString html, bool draft = false, bool isNew = false)
{
    auto m = std::make_shared<MailMessage>("A", "a@x.example", "b", "now", "plain");
    if (!html.isNull())
        m->setHtmlBody(html);
    m->isDraft = draft;
    m->isNew = isNew;
    return m;
}

// The text between the document's last "<script>" and its "</script>".
QString inlineScriptOf(const QString& document)
{
    // The 8 is the length of "<script>". Only a tag without attributes matches, and the document
    // must contain one: without it the search gives -1 and the slice would start at 7.
    const qsizetype start = document.lastIndexOf(QStringLiteral("<script>")) + 8;
    const qsizetype end = document.indexOf(QStringLiteral("</script>"), start);
    return document.mid(start, end - start);
}

}  // namespace

class TstReaderDocument : public QObject
{
    Q_OBJECT

private slots:
    // The pool looks pages and heights up by the whole document text, so equal input has to give
    // equal text. The image map is a list of pairs, and its order shows in the text: a and b hold
    // the same pairs swapped.
    void documentIsStableAndOrdered()
    {
        const EmailImageMap a = {{"one", "data:image/png;base64,AA=="}, {"two", "data:image/png;base64,AQ=="}};
        const EmailImageMap b = {a[1], a[0]};
        QCOMPARE(buildRichEmailDocument("<p>Hi</p>", a), buildRichEmailDocument("<p>Hi</p>", a));
        QVERIFY(buildRichEmailDocument("<p>Hi</p>", a) != buildRichEmailDocument("<p>Hi</p>", b));
    }

    void policyIsFirstAndAllowsOnlyOurScript()
    {
        const QString doc = buildRichEmailDocument("<p>x</p>", {});
        QVERIFY(doc.toUtf8().startsWith(emailDocumentHead()));
        // A browser hashes the exact bytes between the script tags, so one changed space in the
        // script without a new hash would stop it from running. The hash is recomputed here from
        // the finished document rather than taken from the script's source.
        const QString hash = QStringLiteral("sha256-")
                             + QString::fromLatin1(QCryptographicHash::hash(inlineScriptOf(doc).toUtf8(),
                                                                            QCryptographicHash::Sha256)
                                                       .toBase64());
        QCOMPARE(emailPageScriptHashSource(), hash);
        QVERIFY(emailContentSecurityPolicy().startsWith("default-src 'none'; script-src '" + hash + "';"));
        QVERIFY(emailContentSecurityPolicy().contains("connect-src 'none'"));
        QVERIFY(emailContentSecurityPolicy().contains("base-uri 'none'"));
        QVERIFY(emailDocumentHead().contains("Content-Security-Policy"));
        // The same script whatever the images: one hash serves every page.
        const QString other = buildRichEmailDocument("<p>y</p>", {{"k", "data:image/gif;base64,AA=="}});
        QCOMPARE(inlineScriptOf(other), inlineScriptOf(doc));
    }

    void imageMapIsEscapedForTheScriptElement()
    {
        const QString hostile = QStringLiteral("</script><script>alert(1)</script>&\u2028\u2029");
        const QString doc = buildRichEmailDocument("", {{hostile, hostile}});
        QVERIFY(!doc.contains(hostile));
        QVERIFY(doc.contains(QStringLiteral("\\u003c/script\\u003e\\u003cscript\\u003ealert(1)\\u003c/script\\u003e"
                                            "\\u0026\\u2028\\u2029")));
        // The page has two script elements of its own; a third would mean that text from the map
        // had opened one.
        QCOMPARE(doc.count(QStringLiteral("<script")), 2);
    }

    void darkSchemeQueriesNeverMatch()
    {
        // Case and the spaces around the colon must not matter. The query is rewritten with a
        // value that is no real colour scheme, so its rules don't apply even on a dark desktop.
        QCOMPARE(lightOnlyEmailHtml("@media (PREFERS-COLOR-SCHEME :  Dark) {}"),
                 QStringLiteral("@media (prefers-color-scheme: mirl-light-only) {}"));
        // The document builder does this rewriting itself, so its callers need not do it first.
        QVERIFY(buildRichEmailDocument("@media (prefers-color-scheme:dark){}", {}).contains("mirl-light-only"));
    }

    void initialImagesDecodeBothAlphabets()
    {
        // "+/8" in URL-safe form and without padding; then data that is not base64.
        const QList<MailAttachment> attachments = {inlinePicture(" Logo@X ", "-_8", "pics/logo.png"),
                                                   inlinePicture("bad", "***"), inlinePicture("none", QString())};
        const EmailImageMap start = {{"https://x.example/a.png", "data:image/png;base64,AA=="}};
        const EmailImageMap map = initialEmailImages(attachments, start);
        const QString url = QStringLiteral("data:image/png;base64,+/8=");
        // The start entries come first. " Logo@X " is trimmed and lowercased, then entered both
        // bare and with "cid:", while the location is a third key, kept as written. "-_8" becomes
        // "+/8=". The other two attachments add nothing: one has undecodable data, the other has
        // none.
        const EmailImageMap expected = {start[0], {"logo@x", url}, {"cid:logo@x", url}, {"pics/logo.png", url}};
        QCOMPARE(map, expected);
        // A lookup normalises the id in the same way and needs no data in the attachment. A
        // matching location is enough when the id is unknown.
        QVERIFY(hasInlineImage(map, inlinePicture("LOGO@x", QString())));
        QVERIFY(hasInlineImage(map, inlinePicture("other", QString(), "pics/logo.png")));
        QVERIFY(!hasInlineImage(map, inlinePicture("bad", QString())));
        // An existing key keeps its place.
        EmailImageMap again = map;
        // The key sits at index 1, behind the start entry. Only its value is replaced, so the
        // order of the map, and with it the order in the document, stays the same.
        addInlineImageAliases(again, inlinePicture("logo@x", QString()), "data:x");
        QCOMPARE(again[1], (std::pair<QString, QString>{"logo@x", "data:x"}));
    }

    void documentOfMessageUsesInlineParts()
    {
        auto m = message("<img src=\"cid:logo\">");
        m->attachments = {inlinePicture("logo", "AA")};
        QCOMPARE(emailDocumentForMessage(*m, {}),
                 buildRichEmailDocument("<img src=\"cid:logo\">", initialEmailImages(m->attachments, {})));
    }

    void pagesToPrerender()
    {
        MailThread thread("t", "A", "a@x", "S", "", "", "now");
        auto oldNew = message("<p>1</p>", false, true);
        auto oldSeen = message("<p>2</p>");
        auto plainNew = message(QString(), false, true);
        auto latest = message("<p>3</p>");
        auto draft = message("<p>draft</p>", true);
        thread.messages = {oldNew, oldSeen, plainNew, latest, draft};
        // The latest message comes first although it is not new, then the older new one. The draft
        // is last in the thread but doesn't count as latest; oldSeen is neither new nor latest,
        // and plainNew has no HTML.
        QCOMPARE(readerEmailPages(thread), (QList<MailMessagePtr>{latest, oldNew}));
    }

    // QtTest calls the slot ending in _data first, then runs the slot of the same name once per
    // row. These rows fit the window width less 120, held between 240 and 940: 900 gives 780, 359
    // would give 239 and is raised to 240, and 1280 would give 1160 and is cut to 940.
    void bodyWidth_data()
    {
        QTest::addColumn<double>("window");
        QTest::addColumn<double>("width");
        QTest::newRow("1280") << 1280.0 << 940.0;
        QTest::newRow("900") << 900.0 << 780.0;
        QTest::newRow("359") << 359.0 << 240.0;
        QTest::newRow("wide") << 3000.0 << 940.0;
    }
    void bodyWidth()
    {
        QFETCH(double, window);
        QFETCH(double, width);
        QCOMPARE(desktopEmailBodyWidth(window), width);
    }

    // The rows fit 16384 divided by the ratio, rounded down, less 2: at 1.5 that is 10922 - 2 =
    // 10920. At 0.5 it would be 32766, so the separate limit of 30000 applies.
    void maxViewHeight_data()
    {
        QTest::addColumn<double>("ratio");
        QTest::addColumn<double>("height");
        QTest::newRow("1") << 1.0 << 16382.0;
        QTest::newRow("1.5") << 1.5 << 10920.0;
        QTest::newRow("2") << 2.0 << 8190.0;
        QTest::newRow("0.5") << 0.5 << 30000.0;
    }
    void maxViewHeight()
    {
        QFETCH(double, ratio);
        QFETCH(double, height);
        QCOMPARE(maxEmailViewHeight(ratio), height);
    }

    void allowedLinks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("allowed");
        // Surrounding spaces are tolerated here, as capitals in the scheme are in the tel row.
        QTest::newRow("https") << " https://x.example/a " << true;
        QTest::newRow("mailto") << "mailto:a@x.example" << true;
        QTest::newRow("tel") << "TEL:+123" << true;
        QTest::newRow("sms") << "sms:+123" << true;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        // The scheme of the reader's own pages is refused as a link target, like file and
        // javascript.
        QTest::newRow("ours") << "mirl-mail://documents.mirl-mail.invalid/1-1.html" << false;
        QTest::newRow("no scheme") << "x.example/a" << false;
    }
    void allowedLinks()
    {
        QFETCH(QString, text);
        QFETCH(bool, allowed);
        QCOMPARE(RichEmailBody::emailLinkUri(text).has_value(), allowed);
    }

    void linkMenuTexts_data()
    {
        QTest::addColumn<QString>("href");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("copyLabel");
        QTest::addColumn<QString>("copied");
        QTest::addColumn<QString>("confirmation");
        // A title leaves out the scheme, the query and a path that is only "/", while the copied
        // text keeps the whole web address.
        QTest::newRow("root path") << "https://x.example/" << "x.example" << "Copy Link" << "https://x.example/"
                                   << "Link copied";
        QTest::newRow("path") << "http://x.example/a/b?q=1" << "x.example/a/b" << "Copy Link"
                              << "http://x.example/a/b?q=1" << "Link copied";
        // The title would be 10 characters of "x.example/" plus 51 letters. It is cut to 59
        // characters and an ellipsis, 60 in all; the copied link is not shortened.
        const QString longPath = "https://x.example/" + QString(51, 'a');  // 61 characters as a title
        QTest::newRow("long") << longPath << QString("x.example/" + QString(49, 'a') + QChar(0x2026)) << "Copy Link"
                              << longPath << "Link copied";
        QTest::newRow("mailto") << "mailto:a@x.example" << "a@x.example" << "Copy Address" << "a@x.example"
                                << "Address copied";
        QTest::newRow("tel") << "tel:+4930123" << "+4930123" << "Copy Number" << "+4930123" << "Number copied";
        // The name and password before the host must appear neither in the title nor in what is
        // copied.
        QTest::newRow("user information") << "https://user:pw@x.example/a" << "x.example/a" << "Copy Link"
                                          << "https://x.example/a" << "Link copied";
    }
    void linkMenuTexts()
    {
        QFETCH(QString, href);
        // The optional is dereferenced unchecked, so each row needs a link that emailLinkUri
        // accepts.
        const auto texts = RichEmailBody::linkMenuTexts(*RichEmailBody::emailLinkUri(href));
        QTEST(texts.title, "title");
        QTEST(texts.copyLabel, "copyLabel");
        QTEST(texts.copied, "copied");
        QTEST(texts.confirmation, "confirmation");
    }

    void documentFolderIsPrivatePerProcess()
    {
        QTemporaryDir tmp;
        const QString root = tmp.path() + "/mirl_mail_email_documents";
        // A dead process's folder and its free lock; a live one's, locked.
        const auto plant = [](const QString& path) {
            QFile file(path);
            return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
        };
        QDir().mkpath(root + "/999991");
        QVERIFY(plant(root + "/999991/1-1.html"));
        QFile(root + "/999991.lock").open(QIODevice::WriteOnly);
        QDir().mkpath(root + "/999992");
        QVERIFY(plant(root + "/999992/1-1.html"));
        // A flock lock belongs to the open file description, so this one conflicts with another
        // open of the same file even within one process. That lets the test stand in for a live
        // process. The descriptor must stay open until the folder has been checked, because
        // closing it drops the lock.
        const int live = ::open(QFile::encodeName(root + "/999992.lock").constData(), O_RDWR | O_CREAT, 0600);
        QVERIFY(live >= 0);
        QCOMPARE(::flock(live, LOCK_EX | LOCK_NB), 0);
        // Our own id's leftovers are emptied.
        QDir().mkpath(root + "/4242");
        QVERIFY(plant(root + "/4242/9-9.html"));
        // Leaves the root at 0705, so the 0700 expected below shows that the constructor tightens
        // a root that already exists.
        QFile::setPermissions(root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                        | QFile::ExeOther);
        {
            // The constructor does the tidying checked below. The process id is passed in, so the
            // test can pick one whose leftovers it has planted.
            EmailDocumentFolder folder(tmp.path(), 4242);
            QCOMPARE(folder.path(), root + "/4242");
            QCOMPARE(modeOf(root), mode_t(0700));
            QCOMPARE(modeOf(folder.path()), mode_t(0700));
            QVERIFY(!QFile::exists(root + "/999991"));
            QVERIFY(QFile::exists(root + "/999992/1-1.html"));
            QVERIFY(!QFile::exists(root + "/4242/9-9.html"));

            folder.write("1-1.html", "<p>doc</p>");
            QCOMPARE(modeOf(folder.path() + "/1-1.html"), mode_t(0600));
            QCOMPARE(folder.read("1-1.html"), std::optional<QByteArray>("<p>doc</p>"));
            // Created exclusively: an existing name is never overwritten.
            QVERIFY_THROWS_EXCEPTION(AppException, folder.write("1-1.html", "other"));
            QCOMPARE(folder.read("1-1.html"), std::optional<QByteArray>("<p>doc</p>"));

            // A planted link is neither followed for writing nor for reading.
            const LinkedFile linked(folder.path() + "/1-2.html", "secret");
            QVERIFY(linked.planted());
            QVERIFY_THROWS_EXCEPTION(AppException, folder.write("1-2.html", "overwritten"));
            // A refused read gives nullopt where a refused write throws, so a caller has to handle
            // the two differently.
            QCOMPARE(folder.read("1-2.html"), std::nullopt);
            QCOMPARE(linked.targetFault(), QString());

            // Only document names.
            QVERIFY_THROWS_EXCEPTION(AppException, folder.write("../x.html", "x"));
            QCOMPARE(folder.read("../4242.lock"), std::nullopt);
            folder.remove("1-1.html");
            QVERIFY(!QFile::exists(folder.path() + "/1-1.html"));
        }
        ::close(live);
    }

    void bodyFallsBackToPlainTextAndClampsHeights()
    {
        // A temporary folder that is a file: no document folder, so no page.
        QTemporaryDir tmp;
        AppPaths paths = AppPaths::under(tmp.path());
        // A directory left at this path would make opening the blocker fail.
        QDir(paths.temporary).removeRecursively();
        QFile blocker(paths.temporary);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        EmailWebViewPool pool(paths);
        RichEmailBody body({"<p>rich</p>", Qt::darkGray, "the plain text", {}, {}, {}}, {}, &pool);
        // Waits with the event loop running, so the failure may arrive after the constructor has
        // returned.
        QTRY_VERIFY(body.hasFailed());
        QVERIFY(pool.views().isEmpty());
        auto* label = body.findChild<QLabel*>();
        QVERIFY(label);
        QCOMPARE(label->text(), QStringLiteral("the plain text"));
        QCOMPARE(body.bodyHeight(), RichEmailBody::startHeight);

        body.reportHeight("50");
        // Reported heights arrive as text and are held between 120 and 30000, so 50 is raised and
        // 45000 lowered.
        QCOMPARE(body.bodyHeight(), 120.0);
        body.reportHeight("45000");
        QCOMPARE(body.bodyHeight(), 30000.0);
        body.reportHeight("800");
        // A change of less than one pixel is ignored: 800.6 leaves 800 in place, while 801 is a
        // full pixel more and is taken. Text that is not a number changes nothing.
        body.reportHeight("800.6");
        QCOMPARE(body.bodyHeight(), 800.0);
        body.reportHeight("801");
        QCOMPARE(body.bodyHeight(), 801.0);
        body.reportHeight("abc");
        QCOMPARE(body.bodyHeight(), 801.0);
    }

    void documentFolderRefusesALinkedRoot()
    {
        QTemporaryDir tmp;
        QTemporaryDir elsewhere;
        QVERIFY(QFile::link(elsewhere.path(), tmp.path() + "/mirl_mail_email_documents"));
        QVERIFY_THROWS_EXCEPTION(AppException, EmailDocumentFolder(tmp.path(), 7));
        // The exception alone would not show whether something had already been created through
        // the link; the empty target does.
        QVERIFY(QDir(elsewhere.path()).isEmpty());
    }
};

// The class is visible only in this source file, so main gets it as a plain QObject. It has no
// parent, and the caller owns it.
QObject* newReaderDocumentTest()
{
    return new TstReaderDocument;
}

#include "tst_reader_document.moc"
