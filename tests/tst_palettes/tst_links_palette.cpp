/*
 * Checks how a mail thread's links and attachments are collected, listed in the links palette and
 * opened. The collecting functions are tested on hand-made messages; the palette tests open the
 * list over an inbox rig through openLinks and choose a row by key or mouse. An attachment leads
 * to the viewer, a web link to the launcher and a mailto link to the composer. Launcher and
 * composer are process-wide hooks, so init puts recording fakes there before a test and cleanup
 * takes them out again.
 */
#include "palette_rig.h"

#include "content/links.h"
#include "fake_launcher.h"
#include "palette/thread_links.h"
#include "platform/async.h"
#include "reader/attachments/attachment_viewer.h"
#include "test_async.h"

#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QtTest>

using namespace palettes;
using Rig = std::unique_ptr<InboxScreenRig>;

class TstLinksPalette : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void threadLinks_data();
    void threadLinks();
    void newestMessageFirstWithoutDraftsOrInlineParts();
    void rowsAttachmentsFirstWithTheirGlyphTexts();
    void filterKeepsBothAndEnterOpensTheAttachmentInTheFullList();
    void httpsLinkOpensThroughTheLauncher();
    void mailtoGoesToTheComposer();
    void otherSchemesAreNeverOpened_data();
    void otherSchemesAreNeverOpened();
    void emptyThreadSaysSoAndEnterDoesNothing();
    void hoverHighlightsAndArrowsStopAtTheEnds();
    void escapeHandsTheKeysBack();
    void render_data();
    void render();

private:
    // Shared with the link opener through setLinkLauncher, so a test can read here which addresses
    // were handed over.
    std::shared_ptr<FakeLauncher> m_launcher;
    // The drafts that reached the composer hook, in the order of the calls.
    QList<ComposeDraft> m_composed;
};

namespace {

// Without html the message has a plain text body only, which sends the link search through the
// text instead of the anchors.
MailMessagePtr message(const QString& body, std::optional<QString> html = std::nullopt, bool draft = false)
{
    auto m = std::make_shared<MailMessage>(QStringLiteral("Ann"), QStringLiteral("ann@x.org"), QString(), QString(),
                                           body);
    m->setHtmlBody(std::move(html));
    m->isDraft = draft;
    return m;
}

MailAttachment attachment(const QString& name, const QString& mime, bool inlinePart = false)
{
    MailAttachment a;
    a.id = QStringLiteral("att-") + name;
    a.messageId = QStringLiteral("m");
    a.filename = name;
    a.mimeType = mime;
    a.size = 100;
    // Within these tests a content id is what sets an inline picture apart from a listed
    // attachment.
    if (inlinePart)
        a.contentId = QStringLiteral("<img1>");
    return a;
}

// Gives "label|address", so one comparison covers the text, the target and the order of the links.
QStringList entries(const QList<LinkEntry>& links)
{
    QStringList out;
    for (const LinkEntry& link : links)
        out.append(link.label + u'|' + link.url.toString());
    return out;
}

// Three attachments in two messages, a draft and links of both kinds.
MailThreadPtr richThread()
{
    auto older = message(QStringLiteral("Older mail: https://docs.x.org/old"));
    // "pdf" stands in the name here while the type is zip, so the filter test can tell a match by
    // name from one by type. The logo is an inline part and must not be listed.
    older->attachments = {attachment(QStringLiteral("minutes-pdf.zip"), QStringLiteral("application/zip")),
                          attachment(QStringLiteral("logo.png"), QStringLiteral("image/png"), true)};
    // "pdf" is only in the guide's address, neither in its label nor in its host. The last two
    // anchors have schemes that must not reach the list.
    auto newer = message(QStringLiteral("plain"),
                         QStringLiteral("<p><a href=\"https://shop.x.org/pdf-guide\">The guide</a> "
                                        "<a href=\"mailto:bob@y.org?subject=Hi\">Write Bob</a> "
                                        "<a href=\"javascript:alert(1)\">bad</a>"
                                        "<a href=\"file:///etc/passwd\">file</a></p>"));
    newer->attachments = {attachment(QStringLiteral("report.zip"), QStringLiteral("application/zip")),
                          attachment(QStringLiteral("Budget.PDF"), QStringLiteral("application/pdf"))};
    // Both the draft's link and its attachment have to stay out of the lists.
    auto draft = message(QStringLiteral("https://draft.x.org"));
    draft->isDraft = true;
    draft->attachments = {attachment(QStringLiteral("draft.txt"), QStringLiteral("text/plain"))};
    auto thread = inboxfix::thread(QStringLiteral("t0"));
    // Messages are stored oldest first, the reverse of the order in which the palette shows them.
    thread->messages = {older, newer, draft};
    return thread;
}

}  // namespace

// Runs before each test function and each data row, so a test starts with nothing opened and
// nothing composed.
void TstLinksPalette::init()
{
    m_launcher = std::make_shared<FakeLauncher>();
    setLinkLauncher(m_launcher);
    m_composed.clear();
    // Replaces the composer dialog: the draft is noted and no result comes back, so no window
    // waits for input.
    mailScreenSeams().showComposer = [this](QWidget*, MailAccount, ComposeDraft draft,
                                            std::vector<QCoro::Task<ComposeAttachment>>)
        -> QCoro::Task<std::optional<ComposerResult>> {
        m_composed.append(draft);
        co_return std::nullopt;
    };
}

void TstLinksPalette::cleanup()
{
    // Both hooks outlast the test, and the composer lambda holds this object, so neither is left
    // behind.
    setLinkLauncher(nullptr);
    mailScreenSeams().showComposer = nullptr;
}

void TstLinksPalette::threadLinks_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("plain");
    QTest::addColumn<QStringList>("expected");
    // Runs of blanks and line breaks inside an anchor become one blank. The HTML is read before
    // the plain text, so the address keeps the anchor's words as its label and the bare repeat is
    // dropped.
    QTest::newRow("anchor words joined, plain repeat dropped")
        << "<a href=\"https://x.org/a\">Read   the\n  news</a>" << "See https://x.org/a for more"
        << QStringList{"Read the news|https://x.org/a"};
    QTest::newRow("trailing punctuation given back")
        << "" << "Go to https://x.org/one. Or https://x.org/two, or (https://x.org/three) [https://x.org/four]"
        << QStringList{"https://x.org/one|https://x.org/one", "https://x.org/two|https://x.org/two",
                       "https://x.org/three|https://x.org/three", "https://x.org/four|https://x.org/four"};
    // The missing scheme is added to the address only; the label stays as the sender wrote it.
    QTest::newRow("www gets https, label as written")
        << "" << "Visit www.x.org/path today" << QStringList{"www.x.org/path|https://www.x.org/path"};
    QTest::newRow("one character after the prefix is no link") << "" << "www.a and http://b" << QStringList{};
    QTest::newRow("stops at quotes and angle brackets")
        << "" << "<https://x.org/q>\"https://x.org/r\"" << QStringList{"https://x.org/q|https://x.org/q",
                                                                        "https://x.org/r|https://x.org/r"};
    // Only http, https and mailto anchors get through. "MAILTO:" shows that the scheme is compared
    // without regard to case, and the anchor holding just a blank falls back to its address as the
    // label.
    QTest::newRow("other schemes, fragments, relative and empty anchors")
        << "<a href=\"javascript:alert(1)\">js</a><a href=\"file:///etc/passwd\">f</a><a href=\"#top\">top</a>"
           "<a href=\"/relative\">rel</a><a>none</a><a href>empty</a><a href=\"ftp://x.org\">ftp</a>"
           "<a href=\"MAILTO:ann@x.org\">Ann</a><a href=\"http://x.org/\"> </a>"
        << "" << QStringList{"Ann|mailto:ann@x.org", "http://x.org/|http://x.org/"};
    // A name or password before the @ is cut from the address, and from the label too when that is
    // the address itself. Otherwise the row would show something other than what it opens.
    QTest::newRow("user information left out")
        << "<a href=\"https://u:pw@x.org/in\">Sign in</a><a href=\"https://u@x.org/a\">https://u@x.org/a</a>"
        << "or https://user:pw@x.org/b" << QStringList{"Sign in|https://x.org/in", "https://x.org/a|https://x.org/a",
                                                         "https://x.org/b|https://x.org/b"};
}

void TstLinksPalette::threadLinks()
{
    QFETCH(QString, html);
    QFETCH(QString, plain);
    QFETCH(QStringList, expected);
    MailThread thread(QStringLiteral("t"), QString(), QString(), QString(), QString(), QString(), QString());
    // An empty html cell stands for a message without an HTML body, since a table column of
    // strings cannot hold nullopt.
    thread.messages = {message(plain, html.isEmpty() ? std::nullopt : std::optional<QString>(html))};
    // The leading :: is needed: inside the class the plain name means the test slot, which hides
    // the free function.
    const QList<LinkEntry> links = ::threadLinks(thread);
    QCOMPARE(entries(links), expected);
}

void TstLinksPalette::newestMessageFirstWithoutDraftsOrInlineParts()
{
    MailThread thread(QStringLiteral("t"), QString(), QString(), QString(), QString(), QString(), QString());
    thread.messages = {message(QStringLiteral("first https://x.org/shared and https://x.org/old")),
                       message(QString(), QStringLiteral("<a href=\"https://x.org/shared\">Later label</a>")),
                       message(QStringLiteral("https://x.org/draft"), std::nullopt, true)};
    // The newest message that is no draft comes first, so the shared address is met there and
    // takes "Later label". Its repeat in the older message is dropped, and only "old" is added.
    QCOMPARE(entries(::threadLinks(thread)),
             (QStringList{"Later label|https://x.org/shared", "https://x.org/old|https://x.org/old"}));
    const MailThreadPtr rich = richThread();
    QStringList names;
    for (const MailAttachment& a : threadPaletteAttachments(*rich))
        names.append(a.filename);
    // Newest message first, but within a message the attachments keep their own order.
    QCOMPARE(names, (QStringList{"report.zip", "Budget.PDF", "minutes-pdf.zip"}));
}

namespace {

// The download is faked with a single byte of content. The counter may be null when a test does
// not care how often it is asked for.
LinksPalette* openLinks(InboxScreenRig& rig, MailThreadPtr thread, int* downloads = nullptr)
{
    AttachmentDownload download = [downloads](MailAttachment a) -> QCoro::Task<DownloadedAttachment> {
        if (downloads)
            ++*downloads;
        co_return DownloadedAttachment{a.filename, a.mimeType, QByteArray("x")};
    };
    // The task is not awaited, so the test can go on and drive the palette while it is open.
    fireAndForget(showLinksAndAttachments(rig.screen, download, std::move(thread), rig.controller->activeAccount()),
                  QStringLiteral("links palette"));
    rig.settle();
    return shown<LinksPalette>(rig);
}

// Writes a row as "key title|subtitle" and a heading as its bare text. Headings are told apart by
// their empty key role.
QStringList rowTexts(const LinksPalette& palette)
{
    QStringList out;
    const QAbstractItemModel* model = palette.listView()->model();
    for (int i = 0; i < model->rowCount(); ++i) {
        const QModelIndex index = model->index(i, 0);
        QString line = index.data().toString();
        const QString subtitle = index.data(Qt::UserRole + 3).toString();
        const QString key = index.data(Qt::UserRole + 4).toString();
        if (!key.isEmpty())
            line = key + u' ' + line + u'|' + subtitle;
        out.append(line);
    }
    return out;
}

void hover(QListView* list, QPoint at)
{
    // The event is sent straight to the viewport, so the test does not depend on where the real
    // pointer is.
    QMouseEvent move(QEvent::MouseMove, at, list->viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &move);
}

}  // namespace

void TstLinksPalette::rowsAttachmentsFirstWithTheirGlyphTexts()
{
    Rig rig(InboxScreenRig::make(2));
    LinksPalette* palette = openLinks(*rig, richThread());
    QVERIFY(palette);
    QCOMPARE(palette->objectName(), QStringLiteral("links-palette"));
    QCOMPARE(QApplication::focusWidget(), palette->filterField());
    QCOMPARE(palette->filterField()->objectName(), QStringLiteral("links-filter"));
    QCOMPARE(palette->filterField()->placeholderText(), QStringLiteral("Attachments and links"));
    // The headings take a place in the model but no number: "The guide" is links-row-3 although
    // "LINKS" stands before it. The subtitle is the type of an attachment, the host of a web link
    // or the address of a mailto link.
    QCOMPARE(rowTexts(*palette),
             (QStringList{"ATTACHMENTS", "links-row-0 report.zip|application/zip",
                          "links-row-1 Budget.PDF|application/pdf", "links-row-2 minutes-pdf.zip|application/zip",
                          "LINKS", "links-row-3 The guide|shop.x.org", "links-row-4 Write Bob|bob@y.org",
                          "links-row-5 https://docs.x.org/old|docs.x.org"}));
    // With three attachments shown, the second link is row 4.
    rig->key(Qt::Key_Down);
    rig->key(Qt::Key_Down);
    rig->key(Qt::Key_Down);
    rig->key(Qt::Key_Down);
    // Four Downs from row 0 give 4, so the step from the last attachment to the first link passes
    // over the heading.
    QCOMPARE(palette->highlightedIndex(), 4);
    QCOMPARE(palette->rowTitle(4), QStringLiteral("Write Bob"));
    QVERIFY(palette->width() <= 620);
    QVERIFY(palette->height() <= 520);
}

void TstLinksPalette::filterKeepsBothAndEnterOpensTheAttachmentInTheFullList()
{
    Rig rig(InboxScreenRig::make(2));
    int downloads = 0;
    LinksPalette* palette = openLinks(*rig, richThread(), &downloads);
    // Moves the highlight off row 0 first, or the check after typing would hold without any reset.
    rig->key(Qt::Key_Down);
    type(*rig, QStringLiteral(" PDF "));
    QCOMPARE(palette->highlightedIndex(), 0);
    // The outer blanks and the case of " PDF " are ignored. "report.zip" drops out, while "The
    // guide" stays because of "pdf-guide" in its address.
    QCOMPARE(rowTexts(*palette), (QStringList{"ATTACHMENTS", "links-row-0 Budget.PDF|application/pdf",
                                              "links-row-1 minutes-pdf.zip|application/zip", "LINKS",
                                              "links-row-2 The guide|shop.x.org"}));
    rig->key(Qt::Key_Down);
    rig->key(Qt::Key_Enter, Qt::KeypadModifier);
    QVERIFY(!shown<LinksPalette>(*rig));
    AttachmentViewer* viewer = shown<AttachmentViewer>(*rig);
    QVERIFY(viewer);
    QCOMPARE(viewer->count(), 3);
    // Row 1 of the filtered list is number 2 of the thread's three attachments. The viewer gets
    // the whole list, so the row has to be turned back into a position there; passing on 1 would
    // show "Budget.PDF".
    QCOMPARE(viewer->index(), 2);
    QCOMPARE(viewer->attachment().filename, QStringLiteral("minutes-pdf.zip"));
    QVERIFY(m_launcher->opened.isEmpty());
    // The viewer is a page on the navigator, so it is taken off again before the rig is destroyed.
    rig->navigator->pop();
    rig->settle();
}

void TstLinksPalette::httpsLinkOpensThroughTheLauncher()
{
    Rig rig(InboxScreenRig::make(2));
    LinksPalette* palette = openLinks(*rig, richThread());
    type(*rig, QStringLiteral("guide"));
    // rowCount() leaves the heading out, so one match counts as 1.
    QCOMPARE(palette->rowCount(), 1);
    rig->key(Qt::Key_Return);
    QVERIFY(!shown<LinksPalette>(*rig));
    QCOMPARE(m_launcher->opened, QList<QUrl>{QUrl(QStringLiteral("https://shop.x.org/pdf-guide"))});
    QVERIFY(m_composed.isEmpty());
}

void TstLinksPalette::mailtoGoesToTheComposer()
{
    Rig rig(InboxScreenRig::make(2));
    LinksPalette* palette = openLinks(*rig, richThread());
    type(*rig, QStringLiteral("bob"));
    QCOMPARE(palette->rowCount(), 1);
    // Row 0 is the first entry, not the heading above it, and its rectangle is in viewport
    // coordinates.
    QTest::mouseClick(palette->listView()->viewport(), Qt::LeftButton, Qt::NoModifier, palette->rowRect(0).center());
    rig->settle();
    QVERIFY(!shown<LinksPalette>(*rig));
    QCOMPARE(m_composed.size(), 1);
    QCOMPARE(m_composed.first().to, QStringLiteral("bob@y.org"));
    QCOMPARE(m_composed.first().subject, QStringLiteral("Hi"));
    QVERIFY(m_launcher->opened.isEmpty());
}

void TstLinksPalette::otherSchemesAreNeverOpened_data()
{
    QTest::addColumn<QString>("url");
    QTest::newRow("javascript") << "javascript:alert(1)";
    QTest::newRow("file") << "file:///etc/passwd";
}

void TstLinksPalette::otherSchemesAreNeverOpened()
{
    QFETCH(QString, url);
    // Not listed at all; and the opener refuses them should one get there.
    MailThread thread(QStringLiteral("t"), QString(), QString(), QString(), QString(), QString(), QString());
    thread.messages = {message(QString(), QStringLiteral("<a href=\"%1\">x</a>").arg(url))};
    QVERIFY(::threadLinks(thread).isEmpty());
    // The opener is called directly, past the filtering above, and gets null and nullopt besides
    // the address, so it has to refuse before it needs either. Waiting for the task makes sure
    // that nothing is still to come when the lists are checked.
    waitTask(openPaletteLink(nullptr, QUrl(url), std::nullopt));
    QVERIFY(m_launcher->opened.isEmpty());
    QVERIFY(m_composed.isEmpty());
}

void TstLinksPalette::emptyThreadSaysSoAndEnterDoesNothing()
{
    Rig rig(InboxScreenRig::make(2));
    auto thread = inboxfix::thread(QStringLiteral("bare"));
    thread->messages = {message(QStringLiteral("no links here"))};
    LinksPalette* palette = openLinks(*rig, thread);
    QVERIFY(palette);
    QVERIFY(palette->emptyText()->isVisible());
    QCOMPARE(palette->emptyText()->text(), QStringLiteral("No attachments or links"));
    // The message takes the place of the list instead of standing above an empty one.
    QVERIFY(!palette->listView()->isVisible());
    // With no rows there is nothing to highlight, and neither key may close the palette or open
    // anything.
    rig->key(Qt::Key_Down);
    rig->key(Qt::Key_Return);
    QCOMPARE(shown<LinksPalette>(*rig), palette);
    QVERIFY(m_launcher->opened.isEmpty());
}

void TstLinksPalette::hoverHighlightsAndArrowsStopAtTheEnds()
{
    Rig rig(InboxScreenRig::make(2));
    LinksPalette* palette = openLinks(*rig, richThread());
    hover(palette->listView(), palette->rowRect(3).center());
    QCOMPARE(palette->highlightedIndex(), 3);
    // The colours move over 200 ms from the old row to the new one.
    QVERIFY(palette->highlightAmount(3) < 1.0);
    QVERIFY(palette->highlightAmount(0) > 0.0);
    QCOMPARE(palette->highlightAmount(1), 0.0);
    // QTRY_COMPARE keeps the event loop running and asks again until the value is reached, which
    // lets the fade finish.
    QTRY_COMPARE(palette->highlightAmount(3), 1.0);
    QCOMPARE(palette->highlightAmount(0), 0.0);
    // Leaving the row changes nothing; Enter opens the hovered row.
    hover(palette->listView(), QPoint(2, 2));
    QCOMPARE(palette->highlightedIndex(), 3);
    // Nine presses are more than the two that lead from row 3 to the last row, 5, so the surplus
    // would show any wrapping.
    for (int i = 0; i < 9; ++i)
        rig->key(Qt::Key_Down);
    QCOMPARE(palette->highlightedIndex(), 5);
    for (int i = 0; i < 9; ++i)
        rig->key(Qt::Key_Up);
    QCOMPARE(palette->highlightedIndex(), 0);
    // The arrows left the highlight on row 0, so Return can open the guide only if the hover moved
    // it to row 3 again.
    hover(palette->listView(), palette->rowRect(3).center());
    rig->key(Qt::Key_Return);
    QCOMPARE(m_launcher->opened, QList<QUrl>{QUrl(QStringLiteral("https://shop.x.org/pdf-guide"))});
}

void TstLinksPalette::escapeHandsTheKeysBack()
{
    Rig rig(InboxScreenRig::make(5));
    openLinks(*rig, richThread());
    rig->key(Qt::Key_Escape);
    QVERIFY(!shown<LinksPalette>(*rig));
    QVERIFY(m_launcher->opened.isEmpty());
}

void TstLinksPalette::render_data()
{
    QTest::addColumn<QString>("palette");
    QTest::newRow("dark") << QStringLiteral("mirl-dark");
    QTest::newRow("light") << QStringLiteral("mirl-light");
}

void TstLinksPalette::render()
{
    if (renderDir().isEmpty())
        QSKIP("MIRL_WIDGET_RENDER_DIR not set");
    QFETCH(QString, palette);
    usePalette(palette);
    Rig rig(InboxScreenRig::make(12));
    QVERIFY(openLinks(*rig, richThread()));
    rig->key(Qt::Key_Down);
    // Waits a little longer than the 200 ms fade, so the picture shows the final colours and not a
    // shade in between.
    QTest::qWait(250);  // the highlight's fade
    QVERIFY(rig->window.grab().save(renderDir() + QStringLiteral("/links-palette-") + palette + QStringLiteral(".png")));
    // No entry contains this text, which brings up the palette's empty state for the second
    // picture.
    type(*rig, QStringLiteral("nothing matches"));
    QVERIFY(rig->window.grab().save(renderDir() + QStringLiteral("/links-palette-empty-") + palette
                                    + QStringLiteral(".png")));
    // Puts the shared palette value back to dark after the light row.
    mailPalette().setValue(mailPaletteById(QStringLiteral("mirl-dark")));
}

// Hands the runner an instance of a class that is known only here. No parent is set, so the caller
// owns it.
QObject* newLinksPaletteTests()
{
    return new TstLinksPalette;
}

#include "tst_links_palette.moc"
