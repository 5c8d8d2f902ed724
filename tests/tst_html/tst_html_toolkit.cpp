/*
 * Tests an HTML tree library with QtTest: parsing, serialising, selector matching, tree edits, and
 * the limits on depth, tags, attributes and formatting elements. Most tests parse a string, then
 * compare the serialised tree or count nodes found by a selector. A slot whose name ends in _data
 * fills a table of rows, and its partner runs once per row, fetching the columns by name. The
 * tests share no state, so they can run in any order. runHtmlToolkitTests hands an instance to
 * QtTest, which finds the slots through the meta-object code in the included .moc.
 */
#include "platform/html/html_document.h"
#include "platform/html/html_selector.h"

#include <QtTest>

namespace {

// Joins the ids in the order of the vector, so a comparison checks order as well as membership. A
// node without an id adds its tag name, which makes a stray match visible in the failure message.
// An empty vector gives an empty string.
QString ids(const std::vector<HtmlNode*>& nodes)
{
    QStringList out;
    for (const HtmlNode* n : nodes)
        out << n->attribute(u"id").value_or(n->tagName());
    return out.join(u',');
}

// Returns the greatest number of parent steps from a node up to root, or 0 when root has no
// descendants. Text and comment nodes count too: root with a p holding text gives 2.
int maxDepth(const HtmlNode* root)
{
    int deepest = 0;
    // Walks with next() instead of recursion, so the helper can measure very deep trees and run on
    // a thread with a small stack.
    for (const HtmlNode* n = root->next(root); n; n = n->next(root)) {
        int depth = 0;
        // Ends only on reaching root, so it relies on next(root) staying inside the subtree of
        // root.
        for (const HtmlNode* p = n; p != root; p = p->parent())
            ++depth;
        deepest = qMax(deepest, depth);
    }
    return deepest;
}

}  // namespace

class TstHtmlToolkit : public QObject
{
    Q_OBJECT

private slots:
    // Each expected string must also be a fixed point, since the test parses it again and wants
    // the same text back.
    void serialisesFragments_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("elements and entities")
            << "<p class=a>Hi &amp; <b>there</b></p>" << "<p class=\"a\">Hi &amp; <b>there</b></p>";
        QTest::newRow("void elements") << "<br><img src=x><hr/>" << "<br><img src=\"x\"><hr>";
        // The value holds both kinds of markup character and a double quote. Output is quoted with
        // double quotes, so the inner one must become &quot;; in the text row below, a double
        // quote stays as it is.
        QTest::newRow("attribute escaping")
            << "<a title='x\"<y>&amp;z&nbsp;'>t</a>" << "<a title=\"x&quot;&lt;y&gt;&amp;z&nbsp;\">t</a>";
        QTest::newRow("text escaping") << "a &lt;b&gt; &amp; &nbsp;\"" << "a &lt;b&gt; &amp; &nbsp;\"";
        // The content of an HTML style is raw text: &amp; is neither decoded on reading nor
        // escaped on writing, so it stays five characters long.
        QTest::newRow("html style is raw")
            << "<style>a > b { content: \"&amp;\" }</style>" << "<style>a > b { content: \"&amp;\" }</style>";
        // In SVG a style is an ordinary element, so its text is decoded and must be escaped again;
        // written raw, the text would end the element on rereading. The <b> is an HTML tag that
        // ends the SVG, hence its place after it.
        QTest::newRow("svg style is escaped")
            << "<svg><style>&lt;/style&gt;<b></b></style></svg>" << "<svg><style>&lt;/style&gt;</style></svg><b></b>";
        QTest::newRow("html breaks out of svg") << "<svg><g><img src=x></g></svg>" << "<svg><g></g></svg><img src=\"x\">";
        // A table closes an open paragraph in standards mode. In quirks mode it would stay inside,
        // which limitsNestingInQuirksMode relies on.
        QTest::newRow("standards mode") << "<p><table></table>" << "<p></p><table></table>";
        QTest::newRow("head elements stay") << "<title>t</title><meta name=a>x" << "<title>t</title><meta name=\"a\">x";
        QTest::newRow("foreign names lower-case")
            << "<svg viewBox=\"0 0 1 1\"><foreignObject><p>x</p></foreignObject></svg>"
            << "<svg viewbox=\"0 0 1 1\"><foreignobject><p>x</p></foreignobject></svg>";
        QTest::newRow("xlink attribute") << "<svg><a xlink:href=\"#a\"></a></svg>"
                                         << "<svg><a xlink:href=\"#a\"></a></svg>";
        QTest::newRow("comment") << "<!-- c -->x" << "<!-- c -->x";
        QTest::newRow("implied end tags") << "<p>a<p>b" << "<p>a</p><p>b</p>";
        QTest::newRow("table repair") << "<table><td>x" << "<table><tbody><tr><td>x</td></tr></tbody></table>";
        QTest::newRow("upper case") << "<DIV CLASS=X>y</DIV>" << "<div class=\"X\">y</div>";
        QTest::newRow("template") << "<template><b>t</b></template>" << "<template><b>t</b></template>";
        // A literal carriage return in the input is turned into a line feed by HTML parsers, so
        // one that came from a reference has to be written as a reference again to survive.
        QTest::newRow("carriage return kept") << "<p title=\"a&#13;b\">c&#13;d</p>"
                                              << "<p title=\"a&#13;b\">c&#13;d</p>";
        // The parser drops one line feed directly after <pre> or <listing>. The pre keeps one of
        // its two, so the writer must add one in front; the listing keeps none, so nothing is
        // added.
        QTest::newRow("leading line feed in pre") << "<pre>\n\nx</pre><listing>\ny</listing>"
                                                  << "<pre>\n\nx</pre><listing>y</listing>";
        QTest::newRow("empty") << "" << "";
    }

    void serialisesFragments()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        const HtmlDocument doc = HtmlDocument::parseFragment(input);
        QCOMPARE(doc.root()->innerHtml(), expected);
        // Our output reads back to the same tree.
        QCOMPARE(HtmlDocument::parseFragment(expected).root()->innerHtml(), expected);
    }

    // Covers the implied html, head and body elements, and the cases in which body() is null.
    void parsesDocuments()
    {
        const HtmlDocument doc = HtmlDocument::parse("<!doctype html><title>t</title><p>x");
        QCOMPARE(doc.root()->outerHtml(),
                 QStringLiteral("<!DOCTYPE html><html><head><title>t</title></head><body><p>x</p></body></html>"));
        QVERIFY(doc.body());
        QCOMPARE(doc.body()->innerHtml(), QStringLiteral("<p>x</p>"));
        // A frameset takes the place of the body, and a fragment has no body at all. Empty input
        // to parse() still yields one, because the parser creates it.
        QVERIFY(!HtmlDocument::parse("<frameset><frame></frameset>").body());
        QVERIFY(!HtmlDocument::parseFragment("<p>x</p>").body());
        QVERIFY(HtmlDocument::parse("").body());
    }

    // The namespace has to survive parsing because output depends on it: a style element is
    // written raw in HTML but escaped in SVG.
    void keepsNamespaces()
    {
        const HtmlDocument doc =
            HtmlDocument::parseFragment("<p>a</p><svg><circle/></svg><math><mi>x</mi></math>");
        QCOMPARE(doc.root()->querySelector(u"p")->ns(), HtmlNamespace::Html);
        QCOMPARE(doc.root()->querySelector(u"circle")->ns(), HtmlNamespace::Svg);
        QCOMPARE(doc.root()->querySelector(u"mi")->ns(), HtmlNamespace::MathMl);
    }

    // The expected column lists ids in document order, in the format ids() produces. Its first
    // entry is also what querySelector must return.
    void selects_data()
    {
        QTest::addColumn<QString>("selector");
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("expected");
        // The four elements separate token matching from lookalikes: "ab" contains b but is not
        // the token b, "A" differs from a by case, and a tab separates tokens just as a space
        // does. So .b finds 1 and 4, and .a finds only 1.
        const QString classes = "<p id=1 class=\"a b\"></p><p id=2 class=ab></p><p id=3 class=A></p>"
                                "<div id=4 class=\"x\tb\"></div>";
        QTest::newRow("type") << "p" << classes << "1,2,3";
        // The result holds just the two elements, so the root that the search starts from is not
        // among its own matches.
        QTest::newRow("any") << "*" << "<b id=1><i id=2></i></b>" << "1,2";
        QTest::newRow("class token") << ".b" << classes << "1,4";
        QTest::newRow("class case-sensitive") << ".a" << classes << "1";
        QTest::newRow("type and class") << "div.b" << classes << "4";
        // The third element matches because the parser lower-cases attribute names. A value is not
        // needed for a match.
        QTest::newRow("attribute present")
            << "[data-x]" << "<i id=1 data-x></i><i id=2 data-y=1></i><i id=3 DATA-X=v></i>" << "1,3";
        QTest::newRow("attribute contains")
            << "[class*=\"signature\"]" << "<i id=1 class=\"my-signature-x\"></i><i id=2 class=Signature></i>"
            << "1";
        // Every string contains the empty string, yet by the CSS rules this selector matches
        // nothing. It still has to compile as valid.
        QTest::newRow("contains empty matches nothing") << "[class*=\"\"]" << "<i id=1 class=a></i>" << "";
        // HTML names some attributes, http-equiv and type among them, whose values compare without
        // regard to case in selectors. The title row shows the normal, exact comparison, and the
        // type row relies on the exception.
        QTest::newRow("legacy attribute ignores case")
            << "meta[http-equiv=\"refresh\"]" << "<meta id=1 http-equiv=Refresh><meta id=2 http-equiv=x>" << "1";
        QTest::newRow("other attribute keeps case") << "[title=\"A\"]" << "<i id=1 title=a></i><i id=2 title=A></i>"
                                                    << "2";
        QTest::newRow("unquoted value") << "input[type=TEXT]" << "<input id=1 type=text><input id=2 type=radio>"
                                        << "1";
        // The selector names h2 first, but the order of the result follows the document and not
        // the list.
        QTest::newRow("list in document order") << "h2, h1" << "<h1 id=1></h1><h2 id=2></h2><h1 id=3></h1>"
                                                << "1,2,3";
        QTest::newRow("compound with attribute") << "a[href]" << "<a id=1 href></a><a id=2></a>" << "1";
        QTest::newRow("foreign elements") << "svg, foreignobject"
                                          << "<svg id=1><foreignObject id=2></foreignObject></svg>" << "1,2";
    }

    void selects()
    {
        QFETCH(QString, selector);
        QFETCH(QString, html);
        QFETCH(QString, expected);
        const HtmlSelector compiled(selector);
        // An invalid selector also finds nothing, so without this check a row that expects no
        // match could pass for the wrong reason.
        QVERIFY(compiled.isValid());
        const HtmlDocument doc = HtmlDocument::parseFragment(html);
        QCOMPARE(ids(doc.root()->querySelectorAll(compiled)), expected);
        // The single-node lookup must agree with the start of the full list: for "1,2,3" section()
        // yields "1", and for an empty expectation it yields an empty string, which stands for a
        // null result.
        const HtmlNode* first = doc.root()->querySelector(compiled);
        // The cast is needed only because ids() takes pointers to non-const nodes; nothing is
        // modified.
        QCOMPARE(first ? ids({const_cast<HtmlNode*>(first)}) : QString(), expected.section(u',', 0, 0));
    }

    // One unsupported part rejects the whole selector. In "p," the first entry is fine by itself,
    // but the list is still refused.
    void rejectsUnsupportedSelectors_data()
    {
        QTest::addColumn<QString>("selector");
        QTest::newRow("descendant") << "div p";
        QTest::newRow("child") << "div > p";
        QTest::newRow("pseudo-class") << "p:first-child";
        QTest::newRow("open bracket") << "[x";
        QTest::newRow("other operator") << "[x^=y]";
        QTest::newRow("empty") << "";
        QTest::newRow("trailing comma") << "p,";
    }

    void rejectsUnsupportedSelectors()
    {
        QFETCH(QString, selector);
        // Must come before the selector is constructed, since construction logs the warning.
        // QtTest also fails the test if the announced message does not arrive, so this checks the
        // warning as well.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("unsupported selector"));
        const HtmlSelector compiled(selector);
        QVERIFY(!compiled.isValid());
        // The markup would satisfy "div p", "div > p", "p:first-child" and "[x^=y]" if they were
        // supported, so an empty result there comes from the rejection and not from a lack of
        // candidates.
        const HtmlDocument doc = HtmlDocument::parseFragment("<div><p x=y>a</p></div>");
        QVERIFY(doc.root()->querySelectorAll(compiled).empty());
    }

    // Each step edits the tree left by the step before, so the order matters. Nodes are passed in
    // and handed back as unique_ptr; the raw pointers div, a and b only observe nodes owned by the
    // tree or by a local pointer.
    void mutates()
    {
        std::unique_ptr<HtmlNode> root = HtmlNode::createDocument();
        HtmlNode* div = root->appendChild(HtmlNode::createElement("div"));
        HtmlNode* b = div->appendChild(HtmlNode::createText("b"));
        HtmlNode* a = div->insertBefore(HtmlNode::createElement("i"), b);
        a->appendChild(HtmlNode::createText("a"));
        a->setAttribute("title", "1");
        // Setting the same name again replaces the value instead of adding a second attribute. The
        // ampersand is stored plain and escaped only on writing.
        a->setAttribute("title", "2 & 3");
        div->appendChild(HtmlNode::createComment("c"));
        QCOMPARE(root->innerHtml(), QStringLiteral("<div><i title=\"2 &amp; 3\">a</i>b<!--c--></div>"));
        QCOMPARE(a->nextSibling(), b);
        QCOMPARE(b->previousSibling(), a);
        QCOMPARE(b->previousElementSibling(), a);
        // The comment node is already in the div here, and its "c" must not show up in the text.
        QCOMPARE(div->textContent(), QStringLiteral("ab"));
        QVERIFY(div->contains(b));
        QVERIFY(!a->contains(b));

        // The replaced node comes back with its ownership. b remains usable for the comparison
        // below because old keeps the node alive.
        std::unique_ptr<HtmlNode> old = b->replaceWith(HtmlNode::createElement("br"));
        QCOMPARE(old.get(), b);
        QVERIFY(!old->parent());
        QCOMPARE(root->innerHtml(), QStringLiteral("<div><i title=\"2 &amp; 3\">a</i><br><!--c--></div>"));
        QVERIFY(a->removeAttribute(u"title"));
        QVERIFY(!a->hasAttribute(u"title"));
        std::unique_ptr<HtmlNode> taken = a->remove();
        QCOMPARE(root->innerHtml(), QStringLiteral("<div><br><!--c--></div>"));
        QVERIFY(!taken->parent());
        // Removing a node that has no parent returns null. There must be no second owner, since
        // taken still holds the node.
        QVERIFY(!taken->remove());
        // A detached node can go back into a tree with its children. It now stands last, where
        // before it was first.
        div->appendChild(std::move(taken));
        QCOMPARE(root->innerHtml(), QStringLiteral("<div><br><!--c--><i>a</i></div>"));
        QCOMPARE(div->firstChild()->tagName(), QStringLiteral("br"));
        QCOMPARE(div->lastChild()->tagName(), QStringLiteral("i"));
    }

    // The reader checks that its written fragment reads back as the tree it
    // was written from, without building the reread tree when it does.
    void readsBackWrittenFragments_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("edit");  // done to the first element of `html`
        QTest::addColumn<QString>("reread");  // empty: the same tree

        QTest::newRow("parsed tree") << "<p class=\"a\">a &amp; <b>b</b><!--c--></p><svg viewBox=\"0 0 1 1\">"
                                        "<circle r=\"1\"/></svg><math><mi>x</mi></math><table><tbody><tr><td>"
                                        "</td></tr></tbody></table>"
                                     << "" << "";
        // Two adjacent texts "a" and "b" are written as "ab" and read back as one text. The
        // comparison has to treat that as the same tree.
        QTest::newRow("texts split in two") << "<p>ab</p>" << "split" << "";
        // An empty text node leaves no trace in the markup, so the reread paragraph has no child
        // where the edited one had one. Unlike the split text, this counts as a change.
        QTest::newRow("empty text") << "<p></p>" << "empty text" << "<p></p>";
        // The parser does not accept a div directly in a table body and moves it in front of the
        // table, so the reread tree differs in structure.
        QTest::newRow("element in a table body") << "<table><tbody><tr><td>x</td></tr></tbody></table>"
                                                 << "div in body"
                                                 << "<div>y</div><table><tbody><tr><td>x</td></tr></tbody></table>";
        // The edited tree holds the name "A", but the parser lower-cases it, so the names differ
        // on rereading.
        QTest::newRow("upper-case attribute") << "<p>x</p>" << "attribute" << "<p a=\"1\">x</p>";
        QTest::newRow("other text") << "<p>x</p>" << "text" << "<p>x</p>";
        // The third column is empty here although the tree does change. The test handles this row
        // in a branch of its own.
        QTest::newRow("too deep") << "<p>x</p>" << "nest" << "";
    }

    void readsBackWrittenFragments()
    {
        QFETCH(QString, html);
        QFETCH(QString, edit);
        QFETCH(QString, reread);
        const HtmlDocument doc = HtmlDocument::parseFragment(html);
        HtmlNode* first = doc.root()->firstChild();
        // Turns the single text "ab" into the two texts "a" and "b" without changing what is
        // written.
        if (edit == "split") {
            first->firstChild()->setData("a");
            first->appendChild(HtmlNode::createText("b"));
        } else if (edit == "empty text") {
            first->appendChild(HtmlNode::createText(QString()));
        } else if (edit == "div in body") {
            // The first child of the table is its tbody. appendChild returns the added node, which
            // lets the text go into the new div.
            first->firstChild()->appendChild(HtmlNode::createElement("div"))->appendChild(HtmlNode::createText("y"));
        } else if (edit == "attribute") {
            first->setAttribute("A", "1");
        } else if (edit == "nest") {
            HtmlNode* n = first;
            // 600 levels exceed the parser's limit of 512, so the reread tree must come out
            // shallower than the one written.
            for (int i = 0; i < 600; ++i)
                n = n->appendChild(HtmlNode::createElement("div"));
        }
        const QString written = doc.root()->innerHtml();
        // Done after serialising, so that the markup and the tree it is compared with disagree in
        // the text alone.
        if (edit == "text")
            first->firstChild()->setData("y");  // written as "x"

        // An empty optional means that the markup reads back as the given tree; otherwise the
        // result holds the reread tree.
        const std::optional<HtmlDocument> read = HtmlDocument::parseWrittenFragmentIfChanged(written, doc.root());
        // Has to be tested before reread.isEmpty(), because this row leaves that column empty and
        // would otherwise be taken for an unchanged tree.
        if (edit == "nest") {
            QVERIFY(read);
            QVERIFY(maxDepth(read->root()) <= 512);
        } else if (reread.isEmpty()) {
            QVERIFY(!read);
        } else {
            QVERIFY(read);
            QCOMPARE(read->root()->innerHtml(), reread);
        }
    }

    // Three elements match, but the inner blockquote goes away with the outer one. The count is
    // therefore 2: the outer blockquote and the div.
    void removesNestedMatchesOnce()
    {
        const HtmlDocument doc = HtmlDocument::parseFragment(
            "<blockquote><blockquote>x</blockquote></blockquote>a<div class=gmail_quote>y</div>b");
        QCOMPARE(doc.root()->removeAll(u"blockquote, .gmail_quote"), 2);
        QCOMPARE(doc.root()->innerHtml(), QStringLiteral("ab"));
    }

    // Text is joined across elements with no separator, references come out decoded, and comments
    // add nothing. Called on a text node, textContent returns that node's own text.
    void extractsText()
    {
        const HtmlDocument doc = HtmlDocument::parseFragment("<p>a<b>b</b><!--c-->d</p><p>&lt;e&gt;</p>");
        QCOMPARE(doc.root()->textContent(), QStringLiteral("abd<e>"));
        QCOMPARE(doc.root()->firstChild()->firstChild()->textContent(), QStringLiteral("a"));
    }

    // These rows nest for reasons that counting start and end tags does not reveal. The input is
    // before, 600 units, an "x", then after, so each row would go past the limit if its nesting
    // were misjudged.
    void limitsNestingAsParsed_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("after");
        // Each unit nests one level deeper (or two) in the parser's tree.
        QTest::newRow("trailing slash on a div") << "" << "<div/>" << "";
        QTest::newRow("unmatched end tag") << "" << "<div></x>" << "";
        // The open div stands between the end tag and its span, so the parser ignores the end tag
        // and both elements stay open.
        QTest::newRow("end tag blocked by a div") << "" << "<span><div></span>" << "";
        // "div.x" is a tag name in its own right, so </div> does not close it.
        QTest::newRow("end tag of another name") << "" << "<div.x></div>" << "";
        // The slash belongs to the unquoted value, so the tag is not self-closing and the g stays
        // open.
        QTest::newRow("slash as an attribute value") << "<svg>" << "<g title=/>" << "";
        QTest::newRow("paragraph end tag in svg") << "" << "<svg></p><x/></svg>" << "";
        QTest::newRow("paragraph end tag stays in math") << "" << "<math></p>" << "";
        QTest::newRow("line break end tag stays in svg") << "" << "<svg></br>" << "";
        // The comment ends at "--!>", so the divs are real elements. If it were taken to run to
        // the final "-->", the "x" would be lost and the text check would fail.
        QTest::newRow("comment ended by --!>") << "<!-- --!>" << "<div>" << "-->";
        QTest::newRow("empty comment") << "<!-->" << "<div>" << "-->";
        QTest::newRow("style inside svg is not raw text") << "<svg><style>" << "<g>" << "</style>";
        // Ruby texts and list items close their own kind only where the parser does.
        QTest::newRow("ruby text outside ruby") << "<table></table>" << "<rt>" << "";
        QTest::newRow("ruby parenthesis outside ruby") << "" << "<rp>x" << "";
        QTest::newRow("ruby base outside ruby") << "" << "<rb>" << "";
        // The table cell cuts the inner rt off from the ruby outside, so one rt does not close the
        // previous one.
        QTest::newRow("ruby text in a cell of a ruby") << "<ruby><table><td>" << "<rt>" << "";
        // The search for an open li to close stops at the dd, and the search for a dd stops at the
        // li. Neither is closed, and each unit adds two levels.
        QTest::newRow("list item in definition") << "" << "<li><dd>x" << "";
        QTest::newRow("term in list item") << "" << "<li><dt>" << "";
        QTest::newRow("option group") << "" << "<optgroup>" << "";
        QTest::newRow("option in option group") << "" << "<option><optgroup>" << "";
        // Inside SVG a td is a plain element without the table rules, so it does not close the
        // cell before it.
        QTest::newRow("table cell in svg") << "<svg>" << "<td>" << "";
        QTest::newRow("math name in svg") << "<svg>" << "<mi><tr>" << "";
        QTest::newRow("table row in a math annotation") << "<math><annotation-xml>" << "<tr>" << "";
        // The end of a form leaves what it holds open.
        QTest::newRow("span in form") << "" << "<form><span></form>" << "";
        // Formatting elements: the end tag acts on the last one opened; the parser
        // reopens one closed by another element's end.
        QTest::newRow("end tag of an inner bold") << "" << "<b><div><b></div></b>" << "";
        // </div> closes the b along with the div, and the "x" reopens it. The next div then lands
        // inside the reopened b, one level deeper per unit.
        QTest::newRow("bold reopened after a div") << "" << "<div><b></div>x" << "";
        QTest::newRow("formatting then paragraphs") << "" << "<b><i><u><s><p>x</p>" << "";
        // In standards mode a table ends the paragraph it would be in.
        QTest::newRow("paragraph ended by a table") << "" << "<p><table></table><span>" << "";
    }

    void limitsNestingAsParsed()
    {
        QFETCH(QString, before);
        QFETCH(QString, unit);
        QFETCH(QString, after);
        const HtmlDocument doc = HtmlDocument::parseFragment(before + unit.repeated(600) + "x" + after);
        // maxDepth counts the text node at the bottom as well, so 512 nested elements with text
        // measure 513. The bound of 520 leaves a small margin above that.
        QVERIFY2(maxDepth(doc.root()) <= 520, qPrintable(QString::number(maxDepth(doc.root()))));
        // Limiting the depth may drop tags but not text.
        QVERIFY(doc.root()->textContent().contains(u'x'));
    }

    // A short mail (few tags, far below any budget) is held to the same depth.
    void limitsNestingOfShortMail_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<bool>("document");
        const QString open = QStringLiteral("<div>").repeated(600);
        const QString closed = open + u'x' + QStringLiteral("</div>").repeated(600);
        QTest::newRow("600 open divs") << open + u'x' << false;
        QTest::newRow("600 closed divs") << closed << false;
        QTest::newRow("600 closed divs in a document") << closed << true;
        // One level above the limit, the smallest input that must lose a div.
        QTest::newRow("513 open divs") << QStringLiteral("<div>").repeated(513) + u'x' << false;
    }
    void limitsNestingOfShortMail()
    {
        QFETCH(QString, html);
        QFETCH(bool, document);
        const HtmlDocument doc = document ? HtmlDocument::parse(html) : HtmlDocument::parseFragment(html);
        int deepest = 0;
        // Counts only div ancestors, starting at 1 for the div itself. Unlike maxDepth, this
        // leaves out html, body and text, so the bound can be exactly 512 for documents and
        // fragments alike.
        for (const HtmlNode* div : doc.root()->querySelectorAll(u"div")) {
            int depth = 1;
            for (const HtmlNode* p = div->parentElement(); p; p = p->parentElement())
                depth += p->is(u"div") ? 1 : 0;
            deepest = qMax(deepest, depth);
        }
        QVERIFY2(deepest <= 512, qPrintable(QString::number(deepest)));
        QVERIFY(doc.root()->textContent().contains(u'x'));
    }

    void limitsNestingInQuirksMode()
    {
        // Without a doctype the table stays inside the paragraph.
        const HtmlDocument doc = HtmlDocument::parse(QString("<p><table></table><span>").repeated(600) + "x");
        QVERIFY2(maxDepth(doc.root()) <= 520, qPrintable(QString::number(maxDepth(doc.root()))));
        // The first child of the body is the paragraph. Finding the table inside it confirms that
        // quirks mode was in force and the depth check covered that case.
        QCOMPARE(doc.body()->firstChild()->firstChild()->tagName(), QStringLiteral("table"));
    }

    void keepsWhatDoesNotNest()
    {
        // Self-closed foreign elements and void elements do not count.
        const HtmlDocument svg = HtmlDocument::parseFragment("<svg>" + QString("<g/>").repeated(2000) + "</svg>");
        QCOMPARE(svg.root()->querySelectorAll(u"g").size(), size_t(2000));
        const HtmlDocument voids = HtmlDocument::parseFragment(QString("<br/><img src=a/>").repeated(1000));
        QCOMPARE(voids.root()->querySelectorAll(u"img").size(), size_t(1000));
        // An end tag that closes nothing leaves the depth alone; one that does lowers it.
        const HtmlDocument closed = HtmlDocument::parseFragment(QString("<div><b>x</b></div></x>").repeated(2000));
        // 2000 units are far more than 512, so the divs all survive only if each </div> lowers the
        // depth and the stray </x> leaves it unchanged.
        QCOMPARE(closed.root()->querySelectorAll(u"div").size(), size_t(2000));
    }

    // In these inputs a new element or an outer end tag closes what is still open. A depth count
    // that missed such implied ends would pass 512 and drop elements that are really siblings.
    void keepsSiblingsOfTheirOwnKind_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("selector");
        QTest::addColumn<int>("count");
        QTest::newRow("ruby texts") << "<ruby>" + QString("<rt>a<rp>b</rp>").repeated(2000) + "</ruby>" << "rt" << 2000;
        QTest::newRow("ruby bases") << "<ruby>" + QString("<rb>a<rtc>b<rt>c").repeated(1000) + "</ruby>" << "rtc"
                                    << 1000;
        // Each new li closes the previous one together with the span left open inside it.
        QTest::newRow("list items") << "<ul>" + QString("<li>a<span>b").repeated(2000) << "li" << 2000;
        QTest::newRow("terms and definitions") << "<dl>" + QString("<dt>a<div>b</div><dd>c").repeated(1000) << "dd"
                                               << 1000;
        QTest::newRow("lists with open items") << QString("<ul><li>x</ul>").repeated(2000) << "ul" << 2000;
        QTest::newRow("divs with open paragraphs") << QString("<div><p>x</div>").repeated(2000) << "div" << 2000;
        QTest::newRow("options") << "<select>" + QString("<option>x").repeated(2000) << "option" << 2000;
        // Each font has a different colour, so no two are alike. A cell confines its formatting
        // elements, and an open font is not reopened in the next cell.
        QString cells;
        for (int i = 0; i < 2000; ++i)
            cells += QStringLiteral("<tr><td><font color=\"#%1\">x").arg(i);
        QTest::newRow("open fonts in cells") << "<table>" + cells + "</table>" << "font" << 2000;
        // The same b is left open in each paragraph. HTML parsers keep at most three alike
        // formatting elements for reopening, so the paragraphs stay shallow.
        QTest::newRow("open bold in paragraphs") << QString("<p><b>x</p>").repeated(1000) << "p" << 1000;
    }

    void keepsSiblingsOfTheirOwnKind()
    {
        QFETCH(QString, html);
        QFETCH(QString, selector);
        QFETCH(int, count);
        const HtmlDocument doc = HtmlDocument::parseFragment(html);
        QCOMPARE(doc.root()->querySelectorAll(selector).size(), size_t(count));
        // Shows that the elements are siblings: a count of 2000 alone would not rule out deep
        // nesting.
        QVERIFY(maxDepth(doc.root()) < 20);
    }

    // The %1 is replaced by a running number, which makes each b unique and so keeps the parser's
    // limit of three alike elements from applying.
    void boundsReopenedFormatting_data()
    {
        QTest::addColumn<QString>("unit");
        // Each unit leaves one more formatting element for the parser to reopen.
        QTest::newRow("bold in paragraphs") << "<p><b id=%1>x</p>";
        QTest::newRow("bold in divs") << "<div><b id=%1></div>";
        QTest::newRow("four kinds in paragraphs") << "<p><b><i><u><s>x</p>";
        // The b may not stand directly in a table, so the parser moves it in front and leaves it
        // open for the "x" to reopen.
        QTest::newRow("bold before a table") << "<table><b id=%1><td></table>x";
    }

    void boundsReopenedFormatting()
    {
        QFETCH(QString, unit);
        QString html;
        // arg() is called only when the unit has a place for the number, since QString warns about
        // a missing marker.
        for (int i = 0; i < 3000; ++i)
            html += unit.contains(u'%') ? unit.arg(i) : unit;
        const HtmlDocument doc = HtmlDocument::parseFragment(html);
        // Without a bound the parser reopens every earlier one in each unit (millions of elements).
        const HtmlNode* root = doc.root();
        // If unit n reopened the n - 1 elements before it, 3000 units would give about 4.5
        // million. The bound of 20000 allows between six and seven elements per unit.
        qsizetype elements = 0;
        for (const HtmlNode* n = root->next(root); n; n = n->next(root))
            elements += n->isElement();
        QVERIFY2(elements < 20000, qPrintable(QString::number(elements)));
        // Units with an "x" add one character each. The unit "bold in divs" has no text, so its
        // total is 0.
        QCOMPARE(root->textContent().size(), unit.contains(u'x') ? 3000 : 0);
    }

    void boundsTagsPerMail()
    {
        // A mail of nothing but tags: past a budget its tags go, its text stays.
        const QString unit = QStringLiteral("<p><b><i><u><s>x</p>");
        const QString html = unit.repeated(50000) + "<style>p{}</style><p>end</p>";
        const HtmlDocument doc = HtmlDocument::parseFragment(html);
        const HtmlNode* root = doc.root();
        qsizetype elements = 0;
        for (const HtmlNode* n = root->next(root); n; n = n->next(root))
            elements += n->isElement();
        // Each unit is 20 characters, so the input has 1000028 and the budget is 16384 + 125003 =
        // 141387. The input opens about 250000 elements, well past that.
        const qsizetype budget = 16384 + html.size() / 8;
        QVERIFY2(elements < budget, qPrintable(QString::number(elements)));
        // The lower bound makes sure that tags are dropped only once the budget is nearly used up,
        // and not from the start.
        QVERIFY(elements > budget / 2);
        QVERIFY(root->textContent().startsWith(QString(50000, u'x')));
        // The style and the last paragraph come long after the budget is spent, and their text
        // still has to arrive in order.
        QVERIFY(root->textContent().endsWith(QStringLiteral("p{}end")));

        // An ordinary mail keeps every tag.
        const QString plain = QStringLiteral("<table><tr><td style=\"padding:16px\"><a href=\"https://a.example/\">"
                                             "<img src=\"https://a.example/i.png\"></a></td><td><h2>Offer</h2><p>Lorem "
                                             "ipsum dolor sit amet, consectetur adipiscing <b>elit</b>.</p></td></tr>"
                                             "</table>")
                                  .repeated(3000);
        // Each unit has nine start tags in roughly 215 characters, far fewer than the one per
        // eight characters by which the budget grows.
        const HtmlDocument mail = HtmlDocument::parseFragment(plain);
        QCOMPARE(mail.root()->querySelectorAll(u"b").size(), size_t(3000));
        QCOMPARE(mail.root()->querySelectorAll(u"img").size(), size_t(3000));
    }

    void boundsOpenFormatting()
    {
        QString html;
        for (int i = 0; i < 600; ++i)
            html += QStringLiteral("<b id=%1>x").arg(i);
        const HtmlDocument doc = HtmlDocument::parseFragment(html + QString("<b>y").repeated(10));
        // The distinct ids keep the elements from counting as alike, so at most 32 stay, and the
        // ten plain ones that follow are dropped as well. The text of all 610 is kept.
        QCOMPARE(doc.root()->querySelectorAll(u"b").size(), size_t(32));
        QCOMPARE(doc.root()->textContent(), QString("x").repeated(600) + QString("y").repeated(10));
        // A dropped one does not end the SVG it stands in.
        QString inSvg;
        // A font tag with a color attribute normally ends the SVG around it. Once such tags are
        // dropped the SVGs nest instead, and the depth limit has to take that into account.
        for (int i = 0; i < 600; ++i)
            inSvg += QStringLiteral("<font color=%1><svg><svg>").arg(i);
        const HtmlDocument svg = HtmlDocument::parseFragment(inSvg + "x");
        QVERIFY2(maxDepth(svg.root()) <= 520, qPrintable(QString::number(maxDepth(svg.root()))));
        // Alike ones replace each other, as in the parser's list.
        const HtmlDocument alike = HtmlDocument::parseFragment(QString("<b class=a>x").repeated(600));
        // Alike elements do not use up the 32 places, so here the depth limit of 512 is what stops
        // them.
        QCOMPARE(alike.root()->querySelectorAll(u"b").size(), size_t(512));
    }

    void keepsEndTagsThatActOnADeepStack()
    {
        // On a deep stack end tags that close nothing go; those that act without
        // an open element of their name stay.
        const QString spans = QString("<span>").repeated(100);
        // After 100 open spans come 2000 end tags that close nothing, then three that do have an
        // effect: </p>, </h1> and the final </b>.
        const HtmlDocument doc = HtmlDocument::parseFragment(
            spans + QString("</x></em>").repeated(1000) + "</p><h2><i></h1><div><b></div></b>x" + QString("</x>").repeated(600));
        const HtmlNode* root = doc.root();
        QCOMPARE(root->querySelectorAll(u"span").size(), size_t(100));
        QCOMPARE(root->querySelectorAll(u"p").size(), size_t(1));  // </p> makes an empty paragraph
        const HtmlNode* h2 = root->querySelector(u"h2");
        QVERIFY(h2 && h2->nextSibling() && h2->nextSibling()->is(u"div"));  // </h1> ends the <h2>
        // </b> drops the bold that </div> closed, so it is not reopened.
        QCOMPARE(root->querySelectorAll(u"b").size(), size_t(1));
        // The i left open in the heading is still due for reopening, so the node after the div is
        // a new i around the "x".
        QCOMPARE(root->querySelector(u"div")->nextSibling()->textContent(), QStringLiteral("x"));
    }

    void reopensFormattingInOrdinaryMail()
    {
        // Enough tags that the input is checked at all.
        const QString padding = QString("<!---->").repeated(600);
        const HtmlDocument doc = HtmlDocument::parseFragment("<p><b>a</p><p>b</p><div><i>c</div>d" + padding);
        // The b is never closed, so it is reopened in the second paragraph, in the div and after
        // the div, where the i is reopened too. The comments of the padding land inside that last
        // i.
        QCOMPARE(doc.root()->innerHtml(),
                 "<p><b>a</b></p><p><b>b</b></p><div><b><i>c</i></b></div><b><i>d" + padding + "</i></b>");
    }

    void freesDeepTreesOnASmallStack()
    {
        // Parsed and freed on a worker with a 1 MB stack: neither the parser's tree nor
        // ours is taken down with recursion.
        const QString html = "<table></table>" + QString("<rt>").repeated(262140);
        // Written by the worker and read here only after wait() has succeeded, so it needs no
        // lock.
        int depth = 0;
        std::unique_ptr<QThread> worker(QThread::create([&] {
            const HtmlDocument doc = HtmlDocument::parseFragment(html);
            // The document is local to the lambda, so it is also destroyed on the worker's small
            // stack, which is the part under test.
            depth = maxDepth(doc.root());
        }));
        // The stack size takes effect only if it is set before the thread starts.
        worker->setStackSize(1024 * 1024);
        worker->start();
        QVERIFY(worker->wait(QDeadlineTimer(120000)));
        QVERIFY2(depth > 0 && depth <= 520, qPrintable(QString::number(depth)));
    }

    void capsAttributesPerTag()
    {
        QString many;
        for (int i = 0; i < 40000; ++i)
            many += QStringLiteral(" a%1").arg(i);
        const HtmlDocument doc = HtmlDocument::parseFragment("<p" + many + ">text</p><b>after</b>");
        const HtmlNode* p = doc.root()->querySelector(u"p");
        QVERIFY(p);
        // The first 64 attributes in source order are kept, a0 to a63, and the rest are dropped
        // without harming the text or the elements that follow.
        QCOMPARE(p->attributes().size(), size_t(64));
        QCOMPARE(p->attributes().back().name, QStringLiteral("a63"));
        QCOMPARE(p->textContent(), QStringLiteral("text"));
        QVERIFY(doc.root()->querySelector(u"b"));

        // Quoted values may hold ">" and "/>"; a capped self-closing tag stays self-closing.
        QString quoted;
        for (int i = 0; i < 300; ++i)
            quoted += QStringLiteral(" b%1=\"/>\"").arg(i);
        // The closing slash comes after the dropped attributes. If it were dropped with them, the
        // g would stay open and the circle would become its child.
        const HtmlDocument svg = HtmlDocument::parseFragment("<svg><g" + quoted + "/><circle></circle></svg>");
        const HtmlNode* g = svg.root()->querySelector(u"g");
        QCOMPARE(g->attributes().size(), size_t(64));
        QCOMPARE(g->attributes().front().value, QStringLiteral("/>"));
        QVERIFY(!g->hasChildren());
        QCOMPARE(svg.root()->querySelector(u"circle")->parent()->tagName(), QStringLiteral("svg"));

        // Fewer attributes are all kept.
        const HtmlDocument few = HtmlDocument::parseFragment("<p" + many.left(200) + ">x</p>" + QString(600, u' '));
        // The first 200 characters hold ten names of three characters with their space, 42 of
        // four, and a cut-off " a". Counting spaces gives 53 attributes, below the cap of 64.
        QCOMPARE(few.root()->querySelector(u"p")->attributes().size(), size_t(many.left(200).count(u' ')));
    }

    void survivesDeepNesting()
    {
        // Parsed: nesting stops at the browsers' depth of 512, so a hostile
        // mail of unclosed tags cannot stall the parser; the text stays.
        QString html;
        for (int i = 0; i < 60000; ++i)
            html += QLatin1String("<div class=d>");
        html += u'x';
        for (int i = 0; i < 60000; ++i)
            html += QLatin1String("</div>");
        html += QLatin1String("<span>after</span>");
        const HtmlDocument doc = HtmlDocument::parseFragment(html);
        QCOMPARE(doc.root()->textContent(), QStringLiteral("xafter"));
        QCOMPARE(doc.root()->querySelectorAll(u"div").size(), size_t(512));
        // The end tags of the dropped divs must be absorbed as well. If the depth were still at
        // its limit after them, the span would be dropped.
        QCOMPARE(doc.root()->querySelectorAll(u"span").size(), size_t(1));

        // Many tags that do not nest (siblings, implied ends, void elements) are all kept.
        QString flat;
        for (int i = 0; i < 700; ++i)
            flat += QLatin1String("<div></div><p>para<li>item<br><img src=a.png>");
        // Each li ends the li before it along with the paragraph inside, so 700 units stay shallow
        // although their number exceeds 512.
        const HtmlDocument flatDoc = HtmlDocument::parseFragment(flat);
        QCOMPARE(flatDoc.root()->querySelectorAll(u"div").size(), size_t(700));
        QCOMPARE(flatDoc.root()->querySelectorAll(u"p").size(), size_t(700));
        QCOMPARE(flatDoc.root()->querySelectorAll(u"img").size(), size_t(700));

        // Markup inside script text and comments is not counted.
        QString script = QStringLiteral("<script>");
        for (int i = 0; i < 600; ++i)
            script += QLatin1String("<div>");
        script += QLatin1String("</script><!--");
        for (int i = 0; i < 600; ++i)
            script += QLatin1String("<b>");
        script += QLatin1String("-->");
        for (int i = 0; i < 600; ++i)
            script += QLatin1String("<i>");
        const HtmlDocument scriptDoc = HtmlDocument::parseFragment(script);
        // Exactly 512 of the 600 open i elements remain. If the divs in the script or the b tags
        // in the comment had been counted, fewer would be left.
        QCOMPARE(scriptDoc.root()->querySelectorAll(u"i").size(), size_t(512));

        // Built directly: far deeper than any stack could recurse.
        std::unique_ptr<HtmlNode> root = HtmlNode::createDocument();
        HtmlNode* at = root.get();
        for (int i = 0; i < 300000; ++i)
            at = at->appendChild(HtmlNode::createElement("b"));
        at->appendChild(HtmlNode::createText("y"));
        QCOMPARE(root->textContent(), QStringLiteral("y"));
        // Each level writes "<b></b>", 7 characters, and the text adds 1, which makes 2100001.
        QCOMPARE(root->innerHtml().size(), 300000 * 7 + 1);
        QCOMPARE(root->querySelectorAll(u"b").size(), size_t(300000));
        // Frees the tree explicitly as the last step, so that destroying 300000 levels is part of
        // the test.
        root.reset();
    }
};

// Returns the result of QtTest, which is 0 when all tests pass. It creates no application object
// of its own.
int runHtmlToolkitTests(int argc, char** argv)
{
    TstHtmlToolkit t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_html_toolkit.moc"
