/*
 * Checks what leaves a RichBodyController when a mail is sent or saved, and what comes back when a
 * draft is opened again. Text is set first, then styles, links and images are applied through the
 * selection, and the resulting HTML or plain text is compared as a whole string. The later tests
 * run the other way: draftTextWithImages() turns saved HTML into text with placeholders, and
 * restoreImages() swaps those for images. The last test joins both directions. Each test builds
 * its own controller, so no state passes between them.
 */
#include "compose/editor/rich_body_controller.h"

#include "rich_body_rig.h"

#include <QtTest>

#include <functional>

namespace {

// The Unicode object replacement character. It holds an image's place in the text, one character
// per image, but it counts as an image only when the format at its position carries an image id.
const QChar kImage(0xFFFC);

// Applies `edit` to [start, end) of the controller's text.
void over(RichBodyController& c, int start, int end, const std::function<void(RichBodyController&)>& edit)
{
    // The selection has to be set first, because the edits act on whatever is selected. It stays
    // in place afterwards, so a second call with the same range adds to the first.
    select(c, start, end);
    edit(c);
}

void bold(RichBodyController& c)
{
    c.toggle(InlineStyle::bold);
}
void italic(RichBodyController& c)
{
    c.toggle(InlineStyle::italic);
}
void underline(RichBodyController& c)
{
    c.toggle(InlineStyle::underline);
}
std::function<void(RichBodyController&)> link(const QString& address)
{
    // The address is captured by value: the function is stored in a table row and runs after the
    // argument is gone.
    return [address](RichBodyController& c) { c.setLink(address); };
}

using Setup = std::function<void(RichBodyController&)>;

}  // namespace

// Lets a Setup be stored in a test table column. It must stand at global scope and before the
// first addColumn<Setup>().
Q_DECLARE_METATYPE(Setup)

class TstRichBodyHtml : public QObject
{
    Q_OBJECT

private slots:
    void html_data();
    void html();
    void documentExample();
    void imageWidths_data();
    void imageWidths();
    void plainTextWithImages();
    void outOfStepFormatsSendPlain();
    void hasFormatting_data();
    void hasFormatting();
    void draftText_data();
    void draftText();
    void restoreImagesInOrder();
    void restoreImagesByContentIdAndMissing();
    void restoreImagesShiftsSelection();
    void draftRoundTrip();
};

void TstRichBodyHtml::html_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QString>("html");  // empty: none
    // Every expected body sits in one outer div, so the rows spell out only what is inside it.
    const auto wrap = [](const QString& inner) { return QStringLiteral("<div dir=\"ltr\">") + inner + "</div>"; };
    // A line break alone is not formatting, so no HTML is made and the mail can go as plain text.
    QTest::newRow("plain text gives none") << "hello\nthere" << Setup([](RichBodyController&) {}) << QString();
    // The list exists only as the typed marker "1. ". It alone is enough to call for HTML, and it
    // is taken out of the item's text.
    QTest::newRow("numbered line") << "1. milk" << Setup([](RichBodyController&) {})
                                   << wrap("<ol><li>milk</li></ol>");
    // Positions count the characters of the plain text: "a < b & c" is 9 long. Escaping must come
    // after the text is cut into runs, or the bold would end too early.
    QTest::newRow("escaped bold") << "a < b & c > d" << Setup([](RichBodyController& c) { over(c, 0, 9, bold); })
                                  << wrap("<div><b>a &lt; b &amp; c</b> &gt; d</div>");
    QTest::newRow("quote in content stays") << "say \"hi\" 'x'" << Setup([](RichBodyController& c) { over(c, 0, 3, italic); })
                                            << wrap("<div><i>say</i> \"hi\" 'x'</div>");
    // Inside the attribute a double quote would end the value, so it is escaped here, while the
    // row above leaves quotes in content as they are.
    QTest::newRow("quote in address") << "go" << Setup([](RichBodyController& c) { over(c, 0, 2, link("https://x.org/?a=\"b\"&c<d")); })
                                      << wrap("<div><a href=\"https://x.org/?a=&quot;b&quot;&amp;c&lt;d\">go</a></div>");
    QTest::newRow("bold link") << "text" << Setup([](RichBodyController& c) {
        over(c, 0, 4, bold);
        over(c, 0, 4, link("https://a.example"));
    }) << wrap("<div><a href=\"https://a.example\"><b>text</b></a></div>");
    // The tags nest in a fixed order, b, i, u, whatever order the styles were applied in.
    QTest::newRow("bold italic underline") << "text" << Setup([](RichBodyController& c) {
        over(c, 0, 4, underline);
        over(c, 0, 4, bold);
        over(c, 0, 4, italic);
    }) << wrap("<div><b><i><u>text</u></i></b></div>");
    QTest::newRow("bullets then numbers") << "• a\n1. b" << Setup([](RichBodyController&) {})
                                          << wrap("<ul><li>a</li></ul><ol><li>b</li></ol>");
    // An item with only its marker still gives an empty li. An empty line needs the br, since an
    // empty div would have no height.
    QTest::newRow("empty item and empty line") << "• \n\nx" << Setup([](RichBodyController&) {})
                                               << wrap("<ul><li></li></ul><div><br></div><div>x</div>");
    QTest::newRow("list closes before plain line") << "• a\n• b\nc" << Setup([](RichBodyController&) {})
                                                   << wrap("<ul><li>a</li><li>b</li></ul><div>c</div>");
    // Items are numbered by the reader's ol from 1; the typed 7 and 3 are dropped.
    QTest::newRow("numbers not carried") << "7. a\n3. b" << Setup([](RichBodyController&) {})
                                         << wrap("<ol><li>a</li><li>b</li></ol>");
    // The range 1 to 4 covers "b", the line break and "c". A b element may not span two divs, so
    // it is closed at the end of the line and opened again on the next.
    QTest::newRow("format across line break") << "ab\ncd" << Setup([](RichBodyController& c) { over(c, 1, 4, bold); })
                                              << wrap("<div>a<b>b</b></div><div><b>c</b>d</div>");
    QTest::newRow("mailto link") << "me" << Setup([](RichBodyController& c) { over(c, 0, 2, link("mailto:a@b.example")); })
                                 << wrap("<div><a href=\"mailto:a@b.example\">me</a></div>");
    // The address goes out as it was given; no scheme is put in front of it.
    QTest::newRow("address without scheme kept") << "site" << Setup([](RichBodyController& c) { over(c, 0, 4, link("www.example.org")); })
                                                 << wrap("<div><a href=\"www.example.org\">site</a></div>");
    // An address with a script scheme gets no anchor, but the text it was set on stays.
    QTest::newRow("hostile script link") << "click" << Setup([](RichBodyController& c) { over(c, 0, 5, link("javascript:alert(1)")); })
                                         << wrap("<div>click</div>");
    // The scheme is still recognised behind a leading space and control character, with a tab
    // inside it and in mixed case.
    QTest::newRow("hidden script scheme") << "click" << Setup([](RichBodyController& c) { over(c, 0, 5, link(" \x01JaVa\tScRiPt:alert(1)")); })
                                          << wrap("<div>click</div>");
    QTest::newRow("data link") << "x" << Setup([](RichBodyController& c) { over(c, 0, 1, link("data:text/html,<b>")); })
                               << wrap("<div>x</div>");
    // Only the link is dropped; the other styles of the same characters are still written.
    QTest::newRow("hostile link keeps bold") << "ab" << Setup([](RichBodyController& c) {
        over(c, 0, 2, bold);
        over(c, 0, 2, link("vbscript:x"));
    }) << wrap("<div><b>ab</b></div>");
}

void TstRichBodyHtml::html()
{
    QFETCH(QString, text);
    QFETCH(Setup, setup);
    QFETCH(QString, html);
    RichBodyController c;
    c.setText(text);
    setup(c);
    const std::optional<QString> out = c.toHtml();
    // An empty column stands for "no HTML at all", so a row cannot ask for an HTML string that is
    // empty.
    if (html.isEmpty()) {
        QCOMPARE(out, std::nullopt);
        return;
    }
    // QVERIFY leaves the test on failure, so the value below is read only when there is one.
    QVERIFY(out);
    QCOMPARE(*out, html);
}

void TstRichBodyHtml::documentExample()
{
    RichBodyController c;
    c.setText(QStringLiteral("Hi there\n• one\n• two\n\n"));
    over(c, 3, 8, bold);
    // setText() leaves no selection, and the bold step left one over "there". The caret goes to
    // the empty last line, so the image takes that line and the empty line before it remains.
    select(c, int(c.text().size()), int(c.text().size()));
    c.insertImage(imageAttachment(QStringLiteral("cat.png"), pngHeader(640, 480)));
    // The id is made when the image is inserted, so it has to be read back before the expected
    // text can be put together.
    const QString id = *c.inlineImages().value(0).contentId;
    QCOMPARE(*c.toHtml(), QStringLiteral("<div dir=\"ltr\"><div>Hi <b>there</b></div><ul><li>one</li><li>two</li></ul>"
                                         "<div><br></div><div><img src=\"cid:")
                              + id
                              + QStringLiteral("\" alt=\"cat.png\" width=\"400\" style=\"max-width:100%;height:auto\">"
                                               "</div></div>"));
}

void TstRichBodyHtml::imageWidths_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("attributes");
    QTest::newRow("300 wide") << pngHeader(300, 10) << "a.png" << "alt=\"a.png\" width=\"300\"";
    // Widths above 400 are cut to 400, while the 300 in the row above stays: images are shrunk,
    // never enlarged.
    QTest::newRow("2000 wide") << pngHeader(2000, 10) << "a.png" << "alt=\"a.png\" width=\"400\"";
    // No size is read from a JPEG, so the width falls back to 400.
    QTest::newRow("jpeg") << QByteArray("\xff\xd8\xff") << "a.jpg" << "alt=\"a.jpg\" width=\"400\"";
    // The file name ends up inside an attribute, so its quotes and angle brackets must be escaped
    // there.
    QTest::newRow("escaped name") << pngHeader(20, 10) << "\"><script>.png"
                                  << "alt=\"&quot;&gt;&lt;script&gt;.png\" width=\"20\"";
}

void TstRichBodyHtml::imageWidths()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, name);
    QFETCH(QString, attributes);
    RichBodyController c;
    c.insertImage(imageAttachment(name, bytes));
    // The text was empty, so the image is its only character and its format has index 0.
    const QString id = *c.formats()[0].imageId;
    QCOMPARE(*c.toHtml(), QStringLiteral("<div dir=\"ltr\"><div><img src=\"cid:") + id + "\" " + attributes
                              + QStringLiteral(" style=\"max-width:100%;height:auto\"></div></div>"));
}

void TstRichBodyHtml::plainTextWithImages()
{
    RichBodyController c;
    c.setText(QStringLiteral("seehere"));
    c.setValue(RichBodyValue::caret(c.text(), 3));
    c.insertImage(imageAttachment(QStringLiteral("a.png"), pngHeader(10, 10)));
    // Take the line breaks out again, one at a time: the image stays between the words.
    QString text = c.text();
    // The text is now "see", break, image, break, "here", with the breaks at 3 and 5. Removing the
    // later one first keeps index 3 valid. Two small edits also let the controller match each
    // change and keep the image's format on its character.
    text.remove(5, 1);
    c.setValue(RichBodyValue::caret(text, 5));
    text.remove(3, 1);
    c.setValue(RichBodyValue::caret(text, 3));
    QCOMPARE(c.text(), QStringLiteral("see") + kImage + QStringLiteral("here"));
    QCOMPARE(c.plainText(), QStringLiteral("see[image: a.png]here"));
    // No style and no list is left; the image alone counts as formatting.
    QVERIFY(c.hasFormatting());
}

void TstRichBodyHtml::outOfStepFormatsSendPlain()
{
    // A body without formats that holds an object character from a paste.
    RichBodyController c;
    c.setText(QStringLiteral("a") + kImage + QStringLiteral("b"));
    // No image belongs to the character, so there is no name to write a placeholder with and the
    // character is left out.
    QCOMPARE(c.plainText(), QStringLiteral("ab"));
    QCOMPARE(c.toHtml(), std::nullopt);
    QVERIFY(c.inlineImages().isEmpty());
}

void TstRichBodyHtml::hasFormatting_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("bolded");
    QTest::addColumn<bool>("formatted");
    QTest::newRow("plain") << "a\nb" << false << false;
    QTest::newRow("bold") << "a\nb" << true << true;
    // The whole text is searched for markers, not just its first line.
    QTest::newRow("list on a later line") << "a\n2. b" << false << true;
    // The space is part of the marker; without it the bullet is ordinary text.
    QTest::newRow("bullet without space") << "•a" << false << false;
    QTest::newRow("empty") << "" << false << false;
}

void TstRichBodyHtml::hasFormatting()
{
    QFETCH(QString, text);
    QFETCH(bool, bolded);
    QFETCH(bool, formatted);
    RichBodyController c;
    c.setText(text);
    if (bolded)
        over(c, 0, 1, bold);
    QCOMPARE(c.hasFormatting(), formatted);
    // HTML exists exactly when hasFormatting() is true, so a caller may use either to choose the
    // kind of mail.
    QCOMPARE(c.toHtml().has_value(), formatted);
}

void TstRichBodyHtml::draftText_data()
{
    QTest::addColumn<QString>("fallback");
    QTest::addColumn<QString>("html");  // "-" for none
    QTest::addColumn<QString>("text");
    QTest::newRow("no html") << "plain body" << "-" << "plain body";
    // HTML without an inline image is not used at all: the fallback wins even though the two texts
    // differ.
    QTest::newRow("no inline images") << "plain body" << "<p>Other <b>text</b></p>" << "plain body";
    // The scheme is matched in either case and with either quote, but the placeholder always has
    // "cid:" in lower case, followed by the id as it stood.
    QTest::newRow("single-quoted upper-case cid") << "x" << "<p>Hi<img src='CID:part7'></p>" << "Hi[image: cid:part7]";
    QTest::newRow("two images") << "x" << "<div>a<img alt=\"p\" src=\"cid:one\">b<img src=\"cid:two\" width=\"3\"></div>"
                                << "a[image: cid:one]b[image: cid:two]";
    // Nothing follows "cid:" and there is no text, so the fallback is returned.
    QTest::newRow("only an image without text") << "x" << "<img src=\"cid:\">" << "x";
    // The script's content is skipped, and the end of the paragraph becomes the line break before
    // the placeholder.
    QTest::newRow("script is not text") << "x" << "<p>Hi</p><script>alert(1)</script><img src=\"cid:a\">"
                                        << "Hi\n[image: cid:a]";
    // Entities in the id are decoded to plain characters and are not read as markup again.
    QTest::newRow("markup in the id stays text") << "x" << "<p>Hi<img src=\"cid:&lt;b&gt;x\"></p>" << "Hi[image: cid:<b>x]";
}

void TstRichBodyHtml::draftText()
{
    QFETCH(QString, fallback);
    QFETCH(QString, html);
    QFETCH(QString, text);
    // The table holds plain strings, so "-" marks the case where a draft has no HTML.
    const std::optional<QString> input = html == u"-" ? std::nullopt : std::optional<QString>(html);
    QCOMPARE(draftTextWithImages(fallback, input), text);
}

void TstRichBodyHtml::restoreImagesInOrder()
{
    RichBodyController c;
    c.setText(QStringLiteral("one [image: a.png] two [image: a.png] end"));
    // Both files share one name, so only their order can tell them apart: the first goes to the
    // first placeholder. The differing sizes in the headers make their bytes distinguishable
    // below.
    const QList<ComposeAttachment> unplaced =
        c.restoreImages({imageAttachment(QStringLiteral("a.png"), pngHeader(1, 1)),
                         imageAttachment(QStringLiteral("a.png"), pngHeader(2, 2))});
    QVERIFY(unplaced.isEmpty());
    QCOMPARE(c.text(), QStringLiteral("one ") + kImage + QStringLiteral(" two ") + kImage + QStringLiteral(" end"));
    const QList<ComposeAttachment> images = c.inlineImages();
    QCOMPARE(images.size(), 2);
    QCOMPARE(images[0].bytes, pngHeader(1, 1));
    QCOMPARE(images[1].bytes, pngHeader(2, 2));
    QVERIFY(images[0].contentId != images[1].contentId);
    // "one " is 4 characters long, so the first image stands at index 4.
    QCOMPARE(c.formats()[4], CharFormat::image(*images[0].contentId));
}

void TstRichBodyHtml::restoreImagesByContentIdAndMissing()
{
    RichBodyController c;
    c.setText(QStringLiteral("Hi[image: cid:part7]"));
    const ComposeAttachment placed = imageAttachment(QStringLiteral("photo.png"), pngHeader(5, 5), QStringLiteral("part7"));
    const ComposeAttachment missing = imageAttachment(QStringLiteral("other.png"), pngHeader(5, 5), QStringLiteral("part9"));
    // The image without a placeholder is passed first, so taking images simply in order would
    // place the wrong one. The match is made by content id, since "photo.png" does not occur in
    // the text.
    const QList<ComposeAttachment> unplaced = c.restoreImages({missing, placed});
    QCOMPARE(unplaced.size(), 1);
    QCOMPARE(unplaced[0].filename, QStringLiteral("other.png"));
    QCOMPARE(c.text(), QStringLiteral("Hi") + kImage);
    QCOMPARE(c.inlineImages().size(), 1);
    QVERIFY(c.inlineImages()[0].contentId != QStringLiteral("part7"));  // a new id
    // Once placed, an image is written with its file name and no longer with the id from the
    // draft.
    QCOMPARE(c.plainText(), QStringLiteral("Hi[image: photo.png]"));

    RichBodyController unchanged;
    unchanged.setText(QStringLiteral("no placeholders"));
    // With nothing to place them in, all images are handed back, so the caller can still keep them
    // as attachments.
    QCOMPARE(unchanged.restoreImages({missing}).size(), 1);
    QCOMPARE(unchanged.text(), QStringLiteral("no placeholders"));
}

void TstRichBodyHtml::restoreImagesShiftsSelection()
{
    RichBodyController c;
    const QString text = QStringLiteral("a[image: x.png]bcd");
    // The placeholder is 14 characters long and covers 1 to 15. Position 5 lies inside it and
    // moves to 2, right behind the image. Position 17 lies after it and moves back by the 13
    // characters that were lost, to 4.
    c.setValue({text, 5, 17});  // inside the placeholder, and after it
    c.restoreImages({imageAttachment(QStringLiteral("x.png"), pngHeader(1, 1))});
    QCOMPARE(c.text(), QStringLiteral("a") + kImage + QStringLiteral("bcd"));
    QCOMPARE(c.value().selectionBase, 2);
    QCOMPARE(c.value().selectionExtent, 4);
}

void TstRichBodyHtml::draftRoundTrip()
{
    RichBodyController c;
    c.setValue(RichBodyValue::caret(QStringLiteral("Look at this:"), 13));
    c.insertImage(imageAttachment(QStringLiteral("cat.png"), pngImage(64, 32)));
    // insertImage() leaves the caret behind the image, so this text lands on the image's line. Its
    // "&" and angle brackets check that escaping is undone on the way back.
    typeText(c, QStringLiteral("Nice & <cute>"));
    over(c, 0, 4, bold);
    const std::optional<QString> html = c.toHtml();
    QVERIFY(html);
    const QList<ComposeAttachment> images = c.inlineImages();
    QCOMPARE(images.size(), 1);

    // The draft comes back: its text with placeholders, then its images.
    const QString text = draftTextWithImages(c.plainText(), html);
    // The conversion to text keeps the text and the placeholders only.
    QCOMPARE(text, QStringLiteral("Look at this:\n[image: cid:") + *images[0].contentId
                       + QStringLiteral("]Nice & <cute>"));
    RichBodyController reopened;
    reopened.setText(text);
    // The images still carry the ids written into the HTML, which is how the placeholders find
    // them. An empty result means that each one was placed.
    QVERIFY(reopened.restoreImages(images).isEmpty());
    QCOMPARE(reopened.plainText(), QStringLiteral("Look at this:\n[image: cat.png]Nice & <cute>"));
    QCOMPARE(reopened.inlineImages().size(), 1);
    QCOMPARE(reopened.inlineImages()[0].bytes, images[0].bytes);
}

// Lies outside the unnamed namespace so that another source file can declare and call it; the
// object is created without a parent.
QObject* newRichBodyHtmlTests()
{
    return new TstRichBodyHtml;
}

#include "tst_rich_body_html.moc"
