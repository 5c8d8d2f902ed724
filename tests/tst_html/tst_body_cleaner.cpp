/*
 * Checks how EmailBodyCleaner turns a mail into plain text or a rich form, and how inFlowCss
 * rewrites style text so that boxes and lengths suit the page. Most tests come in pairs: a slot
 * ending in _data fills a table, and Qt Test then calls the slot of the same base name once per
 * row. Rich results are compared with the expected text and also go through reparseMismatch, which
 * cleans the same input again and reads the result back. The entry point at the end runs the class
 * and returns the number of failures.
 */
#include "content/email_body_cleaner.h"
#include "content/in_flow_css.h"
#include "tst_html/reparse_check.h"

#include "in_flow_check.h"

#include <QtTest>

// Qt Test finds the private slots through the meta-object. As the class lives in a source file,
// its generated code comes in through the moc include at the end, without which it would not link.
class TstEmailBodyCleaner : public QObject
{
    Q_OBJECT

private slots:
    // Values are streamed in the order of the addColumn calls and must match their types; a string
    // literal is stored as a QString, so it fits the text columns. The test slot fetches them by
    // column name, so a renamed column has to change in both places.
    void cleansPlainText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("forwarded");
        QTest::addColumn<QString>("expected");
        const QString reply = "Thanks!\n\nOn Mon, Jan 1, 2024 at 9:00 AM Jane <jane@example.com> wrote:\n> hi\n";
        QTest::newRow("reply history cut") << reply << false << "Thanks!";
        // A reply header with no answer above it does not end the text: only the header and the
        // quoted lines go, and what follows them is kept.
        QTest::newRow("reply below the quote")
            << "On Mon, Jan 1, 2024 at 9:00 AM Jane <jane@example.com> wrote:\n> hi\n\nThanks!" << false
            << "Thanks!";
        // The quoted line between the answers vanishes without a trace, while the empty line after
        // it stays, which gives one blank line between Yes and No.
        QTest::newRow("answers between quoted lines")
            << " \nOn Mon, Jane wrote:\n> one?\nYes.\n> two?\n\nNo.\n" << false << "Yes.\n\nNo.";
        // The first header has no text above it and is skipped. The second comes after Answer and
        // ends the text, so even the unquoted line below it is gone.
        QTest::newRow("later reply header after an answer ends the text")
            << "On Tue, Ann wrote:\n> q\nAnswer\nOn Mon, Bob wrote:\nolder" << false << "Answer";
        QTest::newRow("signature after a reply below the quote")
            << "On Mon, Jane wrote:\n> hi\nOk\n-- \nBob" << false << "Ok";
        // The same input as the first row with the flag turned on: header and quoted line stay,
        // and only the final line end is trimmed.
        QTest::newRow("forwarded keeps history")
            << reply << true << "Thanks!\n\nOn Mon, Jan 1, 2024 at 9:00 AM Jane <jane@example.com> wrote:\n> hi";
        // The flag is off here, yet the marker line inside the text is enough to keep the reply
        // header and the quoted line below it.
        QTest::newRow("forward marker in body")
            << "See below\n---------- Forwarded message ---------\nOn Tue Bob wrote:\n> x" << false
            << "See below\n---------- Forwarded message ---------\nOn Tue Bob wrote:\n> x";
        QTest::newRow("begin forwarded message") << "FYI\nBegin forwarded message:\n> x" << false
                                                 << "FYI\nBegin forwarded message:\n> x";
        QTest::newRow("signature dashes with trailing space") << "Hi\n-- \nJane" << false << "Hi";
        // A footer line takes everything after it along, so the line more is lost too.
        QTest::newRow("sent from my") << "Hi\nSent from my phone\nmore" << false << "Hi";
        QTest::newRow("get outlook") << "Hi\n  get Outlook for iOS" << false << "Hi";
        // The footer word is matched as a prefix with no word end required, so Unsubscribed counts
        // as well. The next row shows that it must stand at the start of the line.
        QTest::newRow("unsubscribe starts a longer word") << "News\nUnsubscribed? Click" << false << "News";
        QTest::newRow("unsubscribe later in line stays")
            << "News\nClick to unsubscribe\nend" << false << "News\nClick to unsubscribe\nend";
        QTest::newRow("view in browser") << "a\nView this email in your browser\nb" << false << "a";
        QTest::newRow("sent to") << "a\nThis email was sent to x@y.z" << false << "a";
        QTest::newRow("quoted lines skipped") << "a\n> q\n  >q2\nb" << false << "a\nb";
        // Five line ends in a row stand for four empty lines, and these shrink to one. Blanks in
        // front of a line are removed.
        QTest::newRow("leading blanks and blank runs") << "  a\n\t b\n\n\n\n\nc" << false << "a\nb\n\nc";
        QTest::newRow("line endings") << "a\r\nb\rc" << false << "a\nb\nc";
        QTest::newRow("trailing blanks") << "a  \nb\t\n" << false << "a\nb";
        QTest::newRow("empty") << "" << false << "";
        // Mixes line feeds, lone carriage returns and CR LF pairs. A pair counts as one line end;
        // lines holding only blanks count as empty, so the four between a and b become one, and
        // those at either end disappear.
        QTest::newRow("blank lines of every ending") << "\n\r\n\r  \r\n\t\na\r\r\r\n \n\nb\n\n" << false << "a\n\nb";
        QTest::newRow("reply header in any case") << "ok\non MON, jane WROTE:  \n> x" << false << "ok";
        // The long s, U+017F, folds to an ordinary s, so the footer is recognised only when case
        // is compared by Unicode folding. The escape takes exactly four hex digits, which leaves
        // the e that follows as a letter.
        QTest::newRow("footer with a long s") << "Hi\n\u017Fent from my phone" << false << "Hi";
        // Guards the matching of line starts against lines shorter than the pattern. On wrote: has
        // nothing between its two words and is not taken for a reply header.
        QTest::newRow("short lines starting as patterns do") << "On\nU\nvia\nOn wrote:" << false
                                                             << "On\nU\nvia\nOn wrote:";
    }

    void cleansPlainText()
    {
        QFETCH(QString, text);
        QFETCH(bool, forwarded);
        QFETCH(QString, expected);
        QCOMPARE(EmailBodyCleaner::plainText(text, forwarded), expected);
    }

    void capsLongText()
    {
        // Makes 30000 + 1 + 19999 = 50000 characters. The cap of 40000 then leaves all of the a
        // run, the line feed and 9999 of the b run.
        const QString text = QString(30000, u'a') + u'\n' + QString(19999, u'b');
        const QString cleaned = EmailBodyCleaner::plainText(text, false);
        QCOMPARE(cleaned.size(), 40000);
        QCOMPARE(cleaned, text.left(40000));
        // The HTML path has the same cap on its text: 50000 characters in one paragraph come out
        // as 40000.
        QCOMPARE(EmailBodyCleaner::html("<p>" + QString(50000, u'x') + "</p>").size(), 40000);
        // Reading stops past the cap; the blank lines before the text and
        // a footer after it change nothing.
        const QString late = QString(200000, u'\n') + "  " + QString(39999, u'c') + "\n\n \n" + QString(5, u'd')
                             + "\nSent from my phone";
        // The 200000 leading line feeds and two blanks do not use up the cap. The 39999 letters
        // and one line feed fill it exactly, so the result ends in a line feed: nothing is trimmed
        // after the cut.
        QCOMPARE(EmailBodyCleaner::plainText(late, false), QString(39999, u'c') + "\n");
        // The text fills the cap exactly and only blanks follow, so the result has to be the
        // letters alone.
        const QString atCap = QString(40000, u'e') + "  \n\n\n";
        QCOMPARE(EmailBodyCleaner::plainText(atCap, false), QString(40000, u'e'));
    }

    // A designed mail at its budget of tags keeps its rich form: the end
    // tags written for it do not count against the check of what was written.
    void richFormAtTagBudget()
    {
        // A nobr start tag closes the nobr still open, so the elements end up side by side and not
        // nested. The input has 150000 nobr tags, but the written form has twice that, as each
        // gets its end tag. The table in front makes the mail count as designed.
        const QString html = "<table><tr><td>x</td></tr></table>" + QString("<nobr>x").repeated(150000);
        const std::optional<QString> rich = EmailBodyCleaner::richHtml(html, false);
        // QVERIFY leaves the slot on failure, so the empty optional is not dereferenced below.
        QVERIFY(rich);
        QVERIFY(rich->startsWith("<table><tbody><tr><td>x</td></tr></tbody></table><nobr>x</nobr><nobr>x</nobr>"));
    }

    void detectsForwardSubjects_data()
    {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<bool>("forwarded");
        QTest::newRow("Fwd") << "Fwd: hello" << true;
        QTest::newRow("FW spaced") << "  fw : hello" << true;
        // The forward mark has to open the subject, apart from blanks; behind a reply mark it does
        // not count.
        QTest::newRow("reply") << "Re: Fwd: hello" << false;
        QTest::newRow("other word") << "Fwdx: hello" << false;
    }

    void detectsForwardSubjects()
    {
        QFETCH(QString, subject);
        QFETCH(bool, forwarded);
        QCOMPARE(EmailBodyCleaner::forwardSubject().match(subject).hasMatch(), forwarded);
    }

    void cleansHtmlToText_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<bool>("forwarded");
        QTest::addColumn<QString>("expected");
        // A break and the end of a block each give a single line end, so neighbouring blocks
        // follow one another without an empty line.
        QTest::newRow("blocks and breaks")
            << "<p>Hello<br>World</p><div>Next</div><ul><li>a</li><li>b</li></ul><h2>End</h2>tail" << false
            << "Hello\nWorld\nNext\na\nb\nEnd\ntail";
        QTest::newRow("scripts styles head footer")
            << "<head><title>T</title><style>p{}</style></head><body><script>x()</script><p>Body</p>"
               "<footer>F</footer></body>"
            << false << "Body";
        // The classes x-signature and unsubscribe-box show that a part of the class name is enough
        // for a block to be dropped.
        QTest::newRow("signatures and footers")
            << "<p>Hi</p><div class=\"gmail_signature\">Sig</div><div class=\"x-signature\">S2</div>"
               "<div class=\"unsubscribe-box\">U</div>"
            << false << "Hi";
        // One marker attribute has a value and the other none, so its presence alone must remove
        // the element with its content.
        QTest::newRow("reminder markers")
            << "<p>Hi</p><div data-mirl-mail-reminder=\"1\">m</div><span data-vesk-mail-reminder>n</span>" << false
            << "Hi";
        const QString quoted = "<div>Thanks</div><div class=\"gmail_quote\">On Mon, Jane wrote:<br>"
                               "<blockquote>old</blockquote></div>";
        QTest::newRow("gmail quote removed") << quoted << false << "Thanks";
        QTest::newRow("forwarded keeps quote") << quoted << true << "Thanks\nOn Mon, Jane wrote:\nold";
        QTest::newRow("yahoo quote removed") << "<p>a</p><div class=yahoo_quoted>b</div>" << false << "a";
        // The line feeds between the two paragraphs are text of their own and shrink to one empty
        // line, while the character reference is decoded and the outer blanks go.
        QTest::newRow("entities and blank runs") << "<p>  a &amp; b  </p>\n\n\n<p>c</p>" << false << "a & b\n\nc";
        // A frameset takes the place of the body, so there is no text to return.
        QTest::newRow("no body") << "<frameset><frame src=x></frameset>" << false << "";
    }

    void cleansHtmlToText()
    {
        QFETCH(QString, html);
        QFETCH(bool, forwarded);
        QFETCH(QString, expected);
        QCOMPARE(EmailBodyCleaner::html(html, forwarded), expected);
    }

    void sanitisesRichHtml_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<bool>("forwarded");
        QTest::addColumn<bool>("designed");
        QTest::addColumn<QString>("expected");
        // Three elements with a style attribute are not enough for a rich form; the next row has
        // four and gets one. With no rich form the expected column is not looked at.
        QTest::newRow("plain mail is not designed")
            << "<p>Hi <a href='https://x.example'>x</a></p><p style=a>1</p><p style=b>2</p><div style=c>3</div>"
            << false << false << "";
        QTest::newRow("four styled elements")
            << "<p style=a>1</p><p style=b>2</p><div style=c>3</div><span style=d>4</span>" << false << true
            << "<p style=\"a\">1</p><p style=\"b\">2</p><div style=\"c\">3</div><span style=\"d\">4</span>";
        // An image of 1 by 1 is dropped, also when written as 1px, but one with only its width
        // given stays. The form goes with all its content, handlers are stripped, the head style
        // moves to the front, and the parser adds the tbody.
        QTest::newRow("newsletter")
            << "<html><head><style>.a{color:red}</style></head><body onload=\"x()\"><table><tr><td>"
               "<p class=\"a\" onclick=\"y()\">News</p><img src=\"https://t.example/p.gif\" width=\"1px\" height=\"1\">"
               "<img src=\"https://t.example/l.png\" width=\"1\"><script>alert(1)</script>"
               "<form action=\"/s\"><input name=q><button>Go</button></form></td></tr></table></body></html>"
            << false << true
            << "<style>.a{color:red}</style><table><tbody><tr><td><p class=\"a\">News</p>"
               "<img src=\"https://t.example/l.png\" width=\"1\"></td></tr></tbody></table>";
        // A refused link loses its href but keeps its element and text. Like many rows here it
        // starts with an empty table, which is enough to make the mail count as designed.
        QTest::newRow("script links")
            << "<table></table><a href=\" JaVaScRiPt:alert(1)\">x</a><a href=\"https://ok.example\">y</a>"
               "<a href=\"data:text/html,<b>\">z</a><iframe srcdoc=\"<b>\"></iframe><p srcdoc=1>p</p>"
            << false << true << "<table></table><a>x</a><a href=\"https://ok.example\">y</a><a>z</a><p>p</p>";
        QTest::newRow("hidden image") << "<table></table><img src=a style=\"DISPLAY: none\"><img src=b width=\" 2\" height=1>"
                                      << false << true << "<table></table><img src=\"b\" width=\" 2\" height=\"1\">";
        QTest::newRow("gmail quote removed") << "<table></table><div class=\"gmail_quote\">old</div>" << false
                                             << true << "<table></table>";
        QTest::newRow("forwarded keeps quote") << "<table></table><blockquote>old</blockquote>" << true << true
                                               << "<table></table><blockquote>old</blockquote>";
        QTest::newRow("reminder marker") << "<img src=x><div data-mirl-mail-reminder=\"x\">m</div>" << false << true
                                         << "<img src=\"x\">";
        // A style in the body stays where it is and is also copied to the front, so it appears
        // twice; a head style is only moved.
        QTest::newRow("body styles twice") << "<table></table><style>b{}</style>" << false << true
                                           << "<style>b{}</style><table></table><style>b{}</style>";
        // Inside svg the style content is parsed as markup, so the img lies within a comment. The
        // copy in front takes text only and is empty here; copying the comment as well would let
        // its end tag close the HTML style early.
        QTest::newRow("svg style hoisted as its text only")
            << "<table></table><svg><style><!--</style><img src=x onerror=a()>--></style></svg>" << false << true
            << "<style></style><table></table><svg><style><!--</style><img src=x onerror=a()>--></style></svg>";
        QTest::newRow("math style hoisted as its text only")
            << "<table></table><math><style>p{}<!--</style><img src=x>--></style></math>" << false << true
            << "<style>p{}</style><table></table><math><style>p{}<!--</style><img src=x>--></style></math>";
        // In svg the references decode to a style end tag as text. The copy is an HTML style,
        // where that text would end the element, so a backslash is written before the slash; the
        // svg original stays escaped.
        QTest::newRow("end tag in hoisted style text")
            << "<table></table><svg><style>b{}&lt;/STYLE&gt;&lt;i&gt;</style></svg>" << false << true
            << "<style>b{}<\\/STYLE><i></style><table></table><svg><style>b{}&lt;/STYLE&gt;&lt;i&gt;</style></svg>";
        QTest::newRow("head style keeps its attributes")
            << "<head><style media=\"screen\" onload=\"x()\">p{}</style></head><table></table>" << false << true
            << "<style media=\"screen\">p{}</style><table></table>";
        // One refused item removes the whole srcset, though the img itself stays. A data picture
        // is accepted in the src of an img but not in the href of an svg image.
        QTest::newRow("link and resource schemes")
            << "<table><tr><td background=\"javascript:x()\">a</td><td background=\"https://x.example/b.png\">b</td>"
               "</tr></table><a href=\"vbscript:msgbox(1)\">v</a><a href=\"mailto:a@b.example\">m</a>"
               "<a href=\"#top\">t</a><a href=\"file:///etc/passwd\">f</a><img src=\"cid:logo\">"
               "<img src=\"data:image/png;base64,AA==\"><img srcset=\"a.png 1x, javascript:x() 2x\">"
               "<img srcset=\"a.png 1x,b.png 2x\"><q cite=\"javascript:x()\">q</q><video poster=\"vbscript:x\"></video>"
               "<svg><image href=\"data:image/png;base64,AA==\"></image></svg>"
            << false << true
            << "<table><tbody><tr><td>a</td><td background=\"https://x.example/b.png\">b</td></tr></tbody></table>"
               "<a>v</a><a href=\"mailto:a@b.example\">m</a><a href=\"#top\">t</a><a>f</a><img src=\"cid:logo\">"
               "<img src=\"data:image/png;base64,AA==\"><img><img srcset=\"a.png 1x,b.png 2x\"><q>q</q><video></video>"
               "<svg><image></image></svg>";
        // Of data URLs only pictures stay in src, poster and background.
        QTest::newRow("data urls in resource attributes")
            << "<table><tr><td background=\"data:text/html,<b>x</b>\">a</td>"
               "<td background=\" DATA:image/gif;base64,R0\">b</td></tr></table>"
               "<img src=\"data:text/html;base64,PHNjcmlwdD4=\"><img src=\"data:,x\"><img src=\"da&#x09;ta:application/x-shockwave-flash,x\">"
               "<img src=\"data:image/svg+xml,<svg/>\"><img src=\"data:imagex/png,x\">"
               "<video poster=\"data:text/javascript,x()\"></video><video poster=\"data:image/jpeg;base64,/9j\"></video>"
               "<audio src=\"data:audio/wav;base64,UklG\"></audio><img srcset=\"data:text/html,x 1x\">"
            << false << true
            << "<table><tbody><tr><td>a</td><td background=\" DATA:image/gif;base64,R0\">b</td></tr></tbody></table>"
               "<img><img><img><img src=\"data:image/svg+xml,&lt;svg/&gt;\"><img>"
               "<video></video><video poster=\"data:image/jpeg;base64,/9j\"></video><audio></audio><img>";
        // The reader's page is a standards-mode document: the rich form is
        // the tree that page builds from it, also for a mail in quirks mode.
        QTest::newRow("table closes a paragraph") << "<p><table><tr><td>x</td></tr></table>" << false << true
                                                  << "<p></p><table><tbody><tr><td>x</td></tr></tbody></table>";
        // The parser moves the second li in front of the table but inside the first li. Read back,
        // an li start tag closes the li still open, so the expected form has two siblings with the
        // table after them.
        QTest::newRow("list item moved out of a table")
            << "<table></table><li><table><li>x" << false << true
            << "<table></table><li></li><li>x</li><table></table>";
        QTest::newRow("definition moved out of a table")
            << "<table></table><dt><table><dd>x" << false << true
            << "<table></table><dt></dt><dd>x</dd><table></table>";
        QTest::newRow("meta refresh") << "<table></table><meta http-equiv=\"Refresh\" content=\"0;url=https://x\">"
                                      << false << true << "<table></table>";
        QTest::newRow("nothing in body") << "<head><style>a{}</style></head><body>  </body>" << false << false << "";
        // The value holds escaped ampersands because it serves both as input markup and as
        // expected output, which is written escaped again. The digit added behind rst= gives the
        // answer.
        const QString answer = "https://calendar.google.com/calendar/event?action=RESPOND&amp;eid=E&amp;rst=";
        // The line with the reply address and the table of answer links both go, while the table
        // before them and the paragraph after stay. Plus binds tighter than the stream operator,
        // so each joined string arrives as one column.
        QTest::newRow("calendar answer buttons")
            << "<table><tr><td>Team sync on Monday at ten, room four, bring notes</td></tr></table>"
               "<div>Reply for me@example.com</div><table><tr><td><a href=\"" + answer + "1\">Yes</a></td><td>"
               "<a href=\"" + answer + "3\">Maybe</a></td><td><a href=\"" + answer + "2\">No</a></td></tr></table>"
               "<p>after</p>"
            << false << true
            << "<table><tbody><tr><td>Team sync on Monday at ten, room four, bring notes</td></tr></tbody></table>"
               "<p>after</p>";
        QTest::newRow("calendar links inside long text stay")
            << "<table><tr><td>A long description of the event that is more than forty characters "
               "<a href=\"" + answer + "1\">Yes</a></td></tr></table>"
            << false << true
            << "<table><tbody><tr><td>A long description of the event that is more than forty characters "
               "<a href=\"" + answer + "1\">Yes</a></td></tr></tbody></table>";
    }

    void sanitisesRichHtml()
    {
        QFETCH(QString, html);
        QFETCH(bool, forwarded);
        QFETCH(bool, designed);
        QFETCH(QString, expected);
        const std::optional<QString> rich = EmailBodyCleaner::richHtml(html, forwarded);
        // Whether there is a rich form is compared first, since the text can only be checked when
        // there is one.
        QCOMPARE(rich.has_value(), designed);
        if (rich)
            QCOMPARE(*rich, expected);
        // reparseMismatch always cleans with the forwarded flag off, so for a forwarded row it
        // would examine a different tree.
        if (!forwarded) {
            const QString mismatch = reparseMismatch(html);
            QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        }
    }

    void keepsMailInItsPlace_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("expected");
        // Of the stylesheet links only the one at the font service stays. The preload goes, and so
        // does a link inside svg, even with the font service address.
        QTest::newRow("links go, a font service sheet stays for the font step")
            << "<table></table><link rel=stylesheet href=\"https://evil.example/a.css\"><link rel=preload href=x>"
               "<link rel=stylesheet href=\"https://fonts.googleapis.com/css?family=Roboto\">"
               "<svg><link href=\"https://fonts.googleapis.com/css?family=Roboto\"></link></svg>"
            << "<table></table><link rel=\"stylesheet\" href=\"https://fonts.googleapis.com/css?family=Roboto\"><svg></svg>";
        // Blanks or a tab around the value make no difference, nor does a missing value: the
        // presence of http-equiv decides, and a meta with only a name stays.
        QTest::newRow("every http-equiv goes")
            << "<table></table><meta http-equiv=\" refresh\" content=\"0;url=https://x\">"
               "<meta http-equiv=\"refresh\t\" content=\"0\"><meta http-equiv=\"set-cookie\" content=\"a=b\">"
               "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src *\"><meta http-equiv>"
               "<meta name=\"x\" content=\"y\">"
            << "<table></table><meta name=\"x\" content=\"y\">";
        QTest::newRow("xmp goes") << "<table></table><xmp><script>x()</script></xmp><p>a</p>"
                                  << "<table></table><p>a</p>";
        // Each lazy source is judged on its own: the first img loses two of three, the second
        // loses its src and keeps data-src.
        QTest::newRow("lazy sources follow the source rules")
            << "<table></table><img data-src=\"javascript:x()\" data-original=\"data:text/html,<b>\" "
               "data-lazy-src=\"https://x.example/a.png\"><img src=\"about:blank\" data-src=\"//x.example/b.png\">"
            << "<table></table><img data-lazy-src=\"https://x.example/a.png\"><img data-src=\"//x.example/b.png\">";
        // Fixed and sticky become static, while absolute stays. The height of 100vh becomes 800px,
        // so 1vh counts as 8px, and the width in vw is left alone.
        QTest::newRow("fixed and sticky boxes join the flow")
            << "<table></table><div style=\"position:fixed;top:0;left:0;width:100vw;height:100vh;z-index:99\">"
               "<a href=\"https://x.example\">over</a></div><div style=\"POSITION : Sticky !important\">s</div>"
               "<div style=\"position:absolute\">a</div>"
            << "<table></table><div style=\"position: static;top:0;left:0;width:100vw;height:800px;z-index:99\">"
               "<a href=\"https://x.example\">over</a></div><div style=\"POSITION : static!important\">s</div>"
               "<div style=\"position:absolute\">a</div>";
        QTest::newRow("fixed boxes and viewport heights in sheets")
            << "<style>.a{position:fixed}.b{min-height:100vh;height:calc(150vh - 10px)}</style><table></table>"
               "<svg height=\"100vh\"><style>g{position:-webkit-sticky}</style></svg>"
            << "<style>.a{position: static}.b{min-height:800px;height:calc(1200px - 10px)}</style>"
               "<style>g{position: static}</style><table></table>"
               "<svg height=\"800px\"><style>g{position: static}</style></svg>";
        // The page reads an SVG style's texts as one sheet, and the copy in
        // front reads its every text as one.
        QTest::newRow("a length across an SVG style's comment")
            << "<table></table><svg><style>.a{min-height:099<!---->vh}</style></svg>"
            << "<style>.a{min-height:792px}</style><table></table><svg><style>.a{min-height:792px}<!----></style></svg>";
        // The copy in front joins the nested text to 1vh and turns it into 8px. The original is
        // left as it is, since a style reads only its direct text, here 1 and h, which is no
        // viewport length.
        QTest::newRow("a length across an SVG style's element")
            << "<table></table><svg><style>.a{height:1<g>v</g>h}</style></svg>"
            << "<style>.a{height:8px}</style><table></table><svg><style>.a{height:1<g>v</g>h}</style></svg>";
    }

    void keepsMailInItsPlace()
    {
        QFETCH(QString, html);
        QFETCH(QString, expected);
        const std::optional<QString> rich = EmailBodyCleaner::richHtml(html, false);
        QVERIFY(rich);
        QCOMPARE(*rich, expected);
        const QString mismatch = reparseMismatch(html);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        // The rewrite has nothing left to change.
        QCOMPARE(textOutOfFlow(*rich), QString());
    }

    void keepsCssInFlow_data()
    {
        QTest::addColumn<QString>("css");
        QTest::addColumn<QString>("expected");
        QTest::newRow("fixed") << "position:fixed" << "position: static";
        // The escapes stand for p and i, so this is position: fixed in disguise. The name is kept
        // as written and only the value is replaced.
        QTest::newRow("escaped name and value") << "\\70 osition: f\\69xed" << "\\70 osition: static";
        QTest::newRow("comments around") << "position/**/:/*x*/fixed/**/;" << "position/**/: static;";
        // The variable is followed to its value, but its own declaration stays, as other
        // properties may use it.
        QTest::newRow("through a variable") << "--p:fixed;position:var(--p)" << "--p:fixed;position: static";
        QTest::newRow("other positions stay") << "position:relative;position:absolute"
                                              << "position:relative;position:absolute";
        QTest::newRow("selector is no declaration")
            << "div.position:first-child{position:fixed}" << "div.position:first-child{position: static}";
        // At 8px for 1vh, 50.5VH gives 404px and -1e1vh, which is minus ten, gives -80px. The unit
        // is matched in any case, and svh counts like vh.
        QTest::newRow("viewport heights") << "height:100vh;min-height:50.5VH;top:-1e1vh;x:1svh"
                                          << "height:800px;min-height:404px;top:-80px;x:8px";
        // Only the height side becomes fixed: 10vmin is the smaller of 80px and 10vw, 10vmax the
        // larger.
        QTest::newRow("vmin and vmax keep their width side")
            << "width:10vmin;height:10vmax" << "width:min(80px, 10vw);height:max(80px, 10vw)";
        QTest::newRow("widths, other units, strings and urls stay")
            << "width:100vw;font:2em a;content:\"100vh\";background:url(a100vh.png);b:url( 'x10vh' );c:#100vh;d:x100vh"
            << "width:100vw;font:2em a;content:\"100vh\";background:url(a100vh.png);b:url( 'x10vh' );c:#100vh;d:x100vh";
        QTest::newRow("escaped unit") << "height:100v\\68" << "height:800px";
        // The sign, leading zeros and exponent belong to the number: 1.5e-1vh is 0.15 times 8, so
        // 1.2px. In 1.vh the point needs a digit after it, and in 1evh the unit is evh, so both
        // stay.
        QTest::newRow("numbers as CSS writes them")
            << "a:099vh;b:+1vh;c:.5vh;d:1e1vh;e:1E+1VH;f:-0.5vh;g:1.5e-1vh;h:1.vh;i:1evh"
            << "a:792px;b:8px;c:4px;d:80px;e:80px;f:-4px;g:1.2px;h:1.vh;i:1evh";
        QTest::newRow("comments part a length from its unit")
            << "height:calc(1/**/vh + 2/**/0vh)" << "height:calc(1/**/vh + 2/**/0px)";
        // The blank after the escape belongs to the escape, so replacing the unit would swallow it
        // and join the lengths; one has to be written between 8px and 4px.
        QTest::newRow("an escape's blank parts two lengths") << "margin:1v\\68 .5vh" << "margin:8px 4px";
        // After a backslash, CR LF counts as a single line end inside the string. The first 1vh is
        // therefore still quoted and stays, and only the second is a length.
        QTest::newRow("a string goes on past an escaped CR LF")
            << "content:\"\\\r\n1vh\";height:1vh" << "content:\"\\\r\n1vh\";height:8px";
        // The semicolon sits inside a string within var() and must not end the declaration, or the
        // rest of the value would be left behind.
        QTest::newRow("fixed through a variable with a fallback string")
            << "--p:fixed;position:var(--p, \"a;b\")" << "--p:fixed;position: static";
        QTest::newRow("lengths in a kept position value") << "position:relative 1vh" << "position:relative 8px";
        // A missing closing brace does not stop the rewriting, and none is added. In the three
        // rows after this, an open string, comment or url runs to the end and its content stays
        // untouched.
        QTest::newRow("damaged and cut short")
            << "a{height:1vh;position:fixed" << "a{height:8px;position: static";
        QTest::newRow("cut short in a string") << "a{height:1vh;content:'2vh" << "a{height:8px;content:'2vh";
        QTest::newRow("cut short in a comment") << "a{height:1vh/* 2vh" << "a{height:8px/* 2vh";
        QTest::newRow("cut short in a url") << "a{background:url(x 1vh" << "a{background:url(x 1vh";
    }

    void keepsCssInFlow()
    {
        QFETCH(QString, css);
        QFETCH(QString, expected);
        QCOMPARE(inFlowCss(css), expected);
        // A second pass changes nothing.
        QCOMPARE(inFlowCss(expected), expected);
    }
};

int runEmailBodyCleanerTests(int argc, char** argv)
{
    TstEmailBodyCleaner t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_body_cleaner.moc"
