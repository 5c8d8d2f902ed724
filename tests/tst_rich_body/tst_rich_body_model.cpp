/*
 * Checks the editing rules of RichBodyController: how formats follow the text, how styles and
 * links act on a selection or a caret, how list markers continue, and how images are inserted and
 * sized. Edits arrive as whole values, text plus selection, through setValue(), and the controller
 * works out what changed; typeText() and select() wrap this. A rule that holds throughout is one
 * format per character of text, which several tests check after the controller has changed the
 * text by itself. Most results are read as a mask with one letter per character. The order of
 * calls matters, because a style switched on at a caret lasts only until the selection moves.
 */
#include "compose/editor/rich_body_controller.h"

#include "manual_clock.h"
#include "rich_body_rig.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

const QChar kImage(0xFFFC);

}  // namespace

class TstRichBodyModel : public QObject
{
    Q_OBJECT

private slots:
    void charFormatCopies();
    void typingInheritsTheFormatBefore();
    void styleAtCaret_data();
    void styleAtCaret();
    void styleOverRange_data();
    void styleOverRange();
    void withoutSelectionNothingHappens();
    void typingInsideLink_data();
    void typingInsideLink();
    void enterInLists_data();
    void enterInLists();
    void toggleList_data();
    void toggleList();
    void toggleListKeepsFormatsOfTheRest();
    void currentList_data();
    void currentList();
    void linkOverRangeAndRemoval();
    void linkAtCaretInsertsAddress();
    void isLinkedReadsCharacterAfterCaret();
    void insertImage_data();
    void insertImage();
    void imageIdsAndDeletion();
    void pastedObjectCharacterIsNoImage();
    void shownSizes_data();
    void shownSizes();
    void notifiesOnlyOnChange();
    void replacingTextResyncsFormats();
};

void TstRichBodyModel::charFormatCopies()
{
    // The fields are bold, italic, underline, link and image id, in that order.
    const CharFormat f{true, false, true, QStringLiteral("https://a"), std::nullopt};
    // typed() gives the format for newly typed text: the styles stay and the link goes.
    QCOMPARE(f.typed(), (CharFormat{true, false, true, std::nullopt, std::nullopt}));
    QCOMPARE(f.withStyle(InlineStyle::italic, true),
             (CharFormat{true, true, true, QStringLiteral("https://a"), std::nullopt}));
    QCOMPARE(f.withLink(std::nullopt), (CharFormat{true, false, true, std::nullopt, std::nullopt}));
    QVERIFY(CharFormat{}.isPlain());
    QVERIFY(!(CharFormat::image(QStringLiteral("x")).isPlain()));
    QCOMPARE(qHash(f), qHash(CharFormat(f)));
    // The link takes part in the hash, so formats that differ only in their address are told apart
    // here.
    QVERIFY(qHash(f) != qHash(f.withLink(QStringLiteral("https://b"))));
}

void TstRichBodyModel::typingInheritsTheFormatBefore()
{
    RichBodyController c;
    typeText(c, QStringLiteral("ab"));
    select(c, 0, 2);
    c.toggle(InlineStyle::bold);
    // Puts a bare caret behind the bold text. Without it the selection would still cover "ab" and
    // typing would replace it.
    select(c, 2, 2);
    typeText(c, QStringLiteral("cd"));
    QCOMPARE(styleMask(c), QStringLiteral("bbbb"));
    // At the very start the first character's format is taken.
    select(c, 0, 0);
    typeText(c, QStringLiteral("x"));
    QCOMPARE(styleMask(c), QStringLiteral("bbbbb"));
}

void TstRichBodyModel::styleAtCaret_data()
{
    QTest::addColumn<bool>("moveBeforeTyping");
    QTest::addColumn<QString>("mask");
    // Only the characters typed after the toggle become bold; "ab" stays plain.
    QTest::newRow("typed at once") << false << QStringLiteral("..bb");
    QTest::newRow("caret moved first") << true << QStringLiteral("..");
}

void TstRichBodyModel::styleAtCaret()
{
    QFETCH(bool, moveBeforeTyping);
    QFETCH(QString, mask);
    RichBodyController c;
    typeText(c, QStringLiteral("ab"));
    // There is a caret but no range, so the text does not change. The style is held back for the
    // next typed character, and isActive() already reports it.
    c.toggle(InlineStyle::bold);
    QVERIFY(c.isActive(InlineStyle::bold));
    QCOMPARE(c.text(), QStringLiteral("ab"));
    if (moveBeforeTyping) {
        // Moving the caret drops the waiting style, and "a" before it is plain.
        select(c, 1, 1);
        QVERIFY(!c.isActive(InlineStyle::bold));
        QCOMPARE(styleMask(c), mask);
        return;
    }
    typeText(c, QStringLiteral("cd"));
    QCOMPARE(styleMask(c), mask);
    // The waiting style has been used up by now; bold stays active because the character before
    // the caret is bold.
    QVERIFY(c.isActive(InlineStyle::bold));
}

void TstRichBodyModel::styleOverRange_data()
{
    QTest::addColumn<QString>("before");  // mask of bold characters over "abcdef"
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::addColumn<bool>("activeBefore");
    QTest::addColumn<QString>("after");
    QTest::newRow("plain range bolds") << "......" << 1 << 4 << false << ".bbb..";
    QTest::newRow("all bold unbolds") << ".bbb.." << 1 << 4 << true << "......";
    // A style counts as active only if the whole range has it. One plain character makes the
    // toggle switch bold on for all rather than off.
    QTest::newRow("one plain character bolds all") << ".b.b.." << 1 << 4 << false << ".bbb..";
    // The base may lie after the extent; 4 to 1 covers the same characters as 1 to 4.
    QTest::newRow("backwards selection") << "......" << 4 << 1 << false << ".bbb..";
    QTest::newRow("whole text") << "bbbbbb" << 0 << 6 << true << "......";
}

void TstRichBodyModel::styleOverRange()
{
    QFETCH(QString, before);
    QFETCH(int, start);
    QFETCH(int, end);
    QFETCH(bool, activeBefore);
    QFETCH(QString, after);
    RichBodyController c;
    typeText(c, QStringLiteral("abcdef"));
    for (int i = 0; i < before.size(); ++i) {
        if (before[i] == u'b') {
            // Builds the starting mask one character at a time. Each toggle sees a single plain
            // character, so it can only switch bold on.
            select(c, i, i + 1);
            c.toggle(InlineStyle::bold);
        }
    }
    QCOMPARE(styleMask(c), before);
    select(c, start, end);
    QCOMPARE(c.isActive(InlineStyle::bold), activeBefore);
    // Created after the preparation, so it counts only the toggle under test. That must notify
    // once for the whole range, not once per character.
    QSignalSpy changed(&c, &RichBodyController::changed);
    c.toggle(InlineStyle::bold);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(styleMask(c), after);
    QCOMPARE(c.isActive(InlineStyle::bold), !activeBefore);
    QVERIFY(!c.isActive(InlineStyle::italic));
}

void TstRichBodyModel::withoutSelectionNothingHappens()
{
    RichBodyController c;
    c.setText(QStringLiteral("abc"));
    // setText() leaves neither a range nor a caret. This differs from a collapsed caret, at which
    // both calls below would have an effect.
    QVERIFY(!c.value().hasSelection());
    QSignalSpy changed(&c, &RichBodyController::changed);
    c.toggle(InlineStyle::bold);
    c.setLink(QStringLiteral("https://x"));
    QCOMPARE(changed.count(), 0);
    QVERIFY(!c.isActive(InlineStyle::bold));
    QVERIFY(!c.isLinked());
    QCOMPARE(styleMask(c), QStringLiteral("..."));
}

void TstRichBodyModel::typingInsideLink_data()
{
    QTest::addColumn<int>("at");
    QTest::addColumn<QString>("mask");
    // "see link here" with "link" linked at 4..8.
    QTest::newRow("inside") << 6 << QStringLiteral("....lllll.....");
    // The character before is linked, but the new one is not. Text joins a link only between two
    // linked characters, so writing on after a link does not extend it.
    QTest::newRow("right after the end") << 8 << QStringLiteral("....llll......");
    QTest::newRow("at the start") << 4 << QStringLiteral(".....llll.....");
}

void TstRichBodyModel::typingInsideLink()
{
    QFETCH(int, at);
    QFETCH(QString, mask);
    RichBodyController c;
    typeText(c, QStringLiteral("see link here"));
    select(c, 4, 8);
    c.setLink(QStringLiteral("https://example.org"));
    select(c, at, at);
    // The text grows from 13 to 14 characters, which is why each mask has 14 letters.
    typeText(c, QStringLiteral("x"));
    QCOMPARE(styleMask(c), mask);
}

void TstRichBodyModel::enterInLists_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("caret");
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("resultCaret");
    // The new line gets the next number. The caret moves from 7 past the break and the three
    // characters of "4. ", to 11.
    QTest::newRow("numbers continue") << "3. milk" << 7 << "3. milk\n4. " << 11;
    QTest::newRow("two digits") << "12. eggs" << 8 << "12. eggs\n13. " << 13;
    // Twenty nines do not fit into 64 bits, so no next number can be formed and the new line gets
    // a bullet instead.
    QTest::newRow("too long for 64 bits") << "99999999999999999999. x" << 23 << "99999999999999999999. x\n• "
                                           << 26;
    // Enter on an item without content takes the marker away and adds no line, which is how a list
    // is left.
    QTest::newRow("bullet prefix alone ends the list") << "a\n• " << 4 << "a\n" << 2;
    QTest::newRow("number prefix alone ends the list") << "1. " << 3 << "" << 0;
    // The second half becomes an item of its own. The caret goes behind the new marker: 4 + 1 + 2
    // = 7.
    QTest::newRow("split in the middle") << "• abcd" << 4 << "• ab\n• cd" << 7;
    // With the caret directly behind the marker, Enter removes the marker even though the item has
    // text, and no line break is added.
    QTest::newRow("caret after prefix of full item") << "3. milk" << 3 << "milk" << 0;
    QTest::newRow("plain line") << "milk" << 4 << "milk\n" << 5;
    QTest::newRow("second line of list") << "• a\n• b" << 7 << "• a\n• b\n• " << 10;
    QTest::newRow("digits without dot") << "3 milk" << 6 << "3 milk\n" << 7;
}

void TstRichBodyModel::enterInLists()
{
    QFETCH(QString, text);
    QFETCH(int, caret);
    QFETCH(QString, result);
    QFETCH(int, resultCaret);
    RichBodyController c;
    // The text arrives in one piece here, so it is not taken for a press of Enter. The line break
    // typed next is the edit that sets off the list rule.
    c.setValue(RichBodyValue::caret(text, caret));
    typeText(c, QStringLiteral("\n"));
    QCOMPARE(c.text(), result);
    QCOMPARE(c.value().selectionBase, resultCaret);
    QCOMPARE(c.value().selectionExtent, resultCaret);
    // The controller adds or removes markers on its own and must adjust the formats in the same
    // step, or every later format would sit on the wrong character.
    QCOMPARE(c.formats().size(), c.text().size());
}

void TstRichBodyModel::toggleList_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    // The list kind travels through the table as an int and is cast back in the test.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("caret");
    const int bullets = int(ListKind::bullets);
    const int numbers = int(ListKind::numbers);
    // Empty lines inside the selection are numbered too. The caret ends behind the last changed
    // line, here 4 + 1 + 3 + 1 + 4 = 13.
    QTest::newRow("number three lines") << "a\n\nc" << 0 << 4 << numbers << "1. a\n2. \n3. c" << 13;
    // All selected lines already have this kind, so the markers are removed.
    QTest::newRow("numbers off again") << "1. a\n2. \n3. c" << 0 << 13 << numbers << "a\n\nc" << 4;
    // Two of the three lines are not bullets, so all of them become bullets, and the old "1. " is
    // replaced rather than kept behind the new marker.
    QTest::newRow("mix to bullets") << "1. a\nb\n• c" << 0 << 10 << bullets << "• a\n• b\n• c" << 11;
    // The end, 6, lies within the second marker. Touching a line is enough for the whole line to
    // be changed.
    QTest::newRow("numbers to bullets") << "1. a\n2. b" << 0 << 6 << bullets << "• a\n• b" << 7;
    QTest::newRow("bullets off") << "• a\n• b" << 2 << 6 << bullets << "a\nb" << 3;
    QTest::newRow("caret line only") << "a\nb\nc" << 2 << 2 << bullets << "a\n• b\nc" << 5;
    // A position of -1 means no selection; the last line is then taken.
    QTest::newRow("no selection: last line") << "a\nb" << -1 << -1 << numbers << "a\n1. b" << 6;
    QTest::newRow("empty text") << "" << 0 << 0 << bullets << "• " << 2;
    // The last line has no number, so the list is switched on for all three, and counting starts
    // again at 1 instead of going on from 5.
    QTest::newRow("renumbered") << "5. a\n9. b\nc" << 0 << 11 << numbers << "1. a\n2. b\n3. c" << 14;
}

void TstRichBodyModel::toggleList()
{
    QFETCH(QString, text);
    QFETCH(int, start);
    QFETCH(int, end);
    QFETCH(int, kind);
    QFETCH(QString, result);
    QFETCH(int, caret);
    RichBodyController c;
    c.setValue({text, start, end});
    QSignalSpy changed(&c, &RichBodyController::changed);
    c.toggleList(ListKind(kind));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(c.text(), result);
    QCOMPARE(c.value().selectionBase, caret);
    QCOMPARE(c.value().selectionExtent, caret);
    QCOMPARE(c.formats().size(), c.text().size());
    // The field's value was set directly: the next edit continues from it.
    typeText(c, QStringLiteral("z"));
    // If the caret or the formats were out of step with the new text, this letter would land in
    // the wrong place.
    QCOMPARE(c.text(), QString(result).insert(caret, u'z'));
}

void TstRichBodyModel::toggleListKeepsFormatsOfTheRest()
{
    RichBodyController c;
    typeText(c, QStringLiteral("ab\ncd"));
    select(c, 0, 5);
    c.toggle(InlineStyle::bold);
    c.toggleList(ListKind::numbers);
    QCOMPARE(c.text(), QStringLiteral("1. ab\n2. cd"));
    // The new markers are plain although they stand in front of bold text; the letters and the
    // line break keep their bold.
    QCOMPARE(styleMask(c), QStringLiteral("...bbb...bb"));
    // The first toggle left only a caret at the end. Without selecting all 11 characters again,
    // just the last line would lose its number.
    select(c, 0, 11);
    c.toggleList(ListKind::numbers);
    QCOMPARE(c.text(), QStringLiteral("ab\ncd"));
    QCOMPARE(styleMask(c), QStringLiteral("bbbbb"));
}

void TstRichBodyModel::currentList_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::addColumn<int>("kind");  // -1 for none
    QTest::newRow("bullet line") << "• a\nb" << 2 << 2 << int(ListKind::bullets);
    QTest::newRow("number line") << "a\n10. b" << 4 << 4 << int(ListKind::numbers);
    QTest::newRow("plain line") << "• a\nb" << 5 << 5 << -1;
    // The selection reaches into a bullet line, but only the line where it starts is looked at.
    QTest::newRow("start line decides") << "a\n• b" << 0 << 5 << -1;
    QTest::newRow("no selection reads last line") << "a\n1. b" << -1 << -1 << int(ListKind::numbers);
    QTest::newRow("digits without space") << "1.a" << 0 << 0 << -1;
}

void TstRichBodyModel::currentList()
{
    QFETCH(QString, text);
    QFETCH(int, start);
    QFETCH(int, end);
    QFETCH(int, kind);
    RichBodyController c;
    c.setValue({text, start, end});
    const std::optional<ListKind> list = c.currentList();
    // Turns "no list" into -1 so that it can be compared with the column.
    QCOMPARE(list ? int(*list) : -1, kind);
}

void TstRichBodyModel::linkOverRangeAndRemoval()
{
    RichBodyController c;
    typeText(c, QStringLiteral("read this now"));
    select(c, 5, 9);
    c.toggle(InlineStyle::bold);
    c.setLink(QStringLiteral("https://a.example"));
    // The mask shows "l" for a linked character whatever its styles are, so the bold underneath is
    // checked separately.
    QCOMPARE(styleMask(c), QStringLiteral(".....llll...."));
    QVERIFY(c.isLinked());
    QVERIFY(c.formats()[5].bold);  // other fields kept
    // An edit of the address replaces it.
    c.setLink(QStringLiteral("https://b.example"));
    QCOMPARE(c.formats()[6].link, std::optional<QString>(QStringLiteral("https://b.example")));
    // Covers the plain space and half of the linked word. The link goes from 5 and 6 only, where
    // the bold shows again, while 7 and 8 stay linked.
    select(c, 4, 7);
    c.setLink(std::nullopt);
    QCOMPARE(styleMask(c), QStringLiteral(".....bbll...."));
}

void TstRichBodyModel::linkAtCaretInsertsAddress()
{
    RichBodyController c;
    typeText(c, QStringLiteral("see "));
    // Leaves italic waiting at the caret, so that the inserted address has to pick it up.
    c.toggle(InlineStyle::italic);
    QSignalSpy changed(&c, &RichBodyController::changed);
    // With no characters to link, the address itself is inserted as the linked text: 5 characters
    // at 4, which puts the caret at 9.
    c.setLink(QStringLiteral("x.org"));
    // Inserting changes both text and formats, so more than one notification is allowed; only
    // silence would be wrong.
    QVERIFY(changed.count() >= 1);
    QCOMPARE(c.text(), QStringLiteral("see x.org"));
    QCOMPARE(c.value().selectionBase, 9);
    QCOMPARE(styleMask(c), QStringLiteral("....lllll"));
    QCOMPARE(c.formats()[4], (CharFormat{false, true, false, QStringLiteral("x.org"), std::nullopt}));
    // An empty or absent address at a caret does nothing.
    changed.clear();
    c.setLink(QString());
    c.setLink(std::nullopt);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(c.text(), QStringLiteral("see x.org"));
    // Typing right after the inserted link is not linked.
    typeText(c, QStringLiteral("!"));
    QVERIFY(!c.formats().last().link);
}

void TstRichBodyModel::isLinkedReadsCharacterAfterCaret()
{
    RichBodyController c;
    typeText(c, QStringLiteral("ab cd"));
    select(c, 3, 5);
    c.setLink(QStringLiteral("https://x"));
    // The caret stands between the plain space and the linked "c". It is the character after it
    // that counts, so this is linked, while position 2 is not.
    select(c, 3, 3);
    QVERIFY(c.isLinked());
    select(c, 2, 2);
    QVERIFY(!c.isLinked());
    select(c, 5, 5);  // past the end: the last character
    QVERIFY(c.isLinked());
    // An empty text has no character to read, so the answer must be false.
    RichBodyController empty;
    select(empty, 0, 0);
    QVERIFY(!empty.isLinked());
}

void TstRichBodyModel::insertImage_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("caret");
    QTest::addColumn<int>("imageAt");
    const QString img(kImage);
    // The image gets a line of its own, so a break is added on both sides. The caret goes to the
    // start of the text after it, at 5.
    QTest::newRow("middle") << "abcd" << 2 << 2 << "ab\n" + img + "\ncd" << 5 << 3;
    QTest::newRow("empty text") << "" << 0 << 0 << img << 1 << 0;
    // Nothing follows, so no break is added behind the image and the caret stays right after it.
    QTest::newRow("end of line") << "ab" << 2 << 2 << "ab\n" + img << 4 << 3;
    QTest::newRow("start of line") << "ab" << 0 << 0 << img + "\nab" << 2 << 0;
    // The caret is on an empty line, so the breaks already there are enough. The caret stops at 4,
    // before the existing break, unlike in the first row.
    QTest::newRow("own line already") << "ab\n\ncd" << 3 << 3 << "ab\n" + img + "\ncd" << 4 << 3;
    // The selected text is removed first; what follows is the same as in the first row.
    QTest::newRow("replaces selection") << "abXXcd" << 2 << 4 << "ab\n" + img + "\ncd" << 5 << 3;
    QTest::newRow("no selection: at the end") << "ab" << -1 << -1 << "ab\n" + img << 4 << 3;
}

void TstRichBodyModel::insertImage()
{
    QFETCH(QString, text);
    QFETCH(int, start);
    QFETCH(int, end);
    QFETCH(QString, result);
    QFETCH(int, caret);
    QFETCH(int, imageAt);
    RichBodyController c;
    c.setValue({text, start, end});
    QSignalSpy changed(&c, &RichBodyController::changed);
    c.insertImage(imageAttachment(QStringLiteral("a.png"), pngHeader(10, 10)));
    QVERIFY(changed.count() >= 1);
    QCOMPARE(c.text(), result);
    QCOMPARE(c.value().selectionBase, caret);
    QCOMPARE(c.value().selectionExtent, caret);
    QVERIFY(c.formats()[imageAt].imageId);
    // An image's format holds its id and nothing else; no style or link is taken over from the
    // text around it.
    QCOMPARE(c.formats()[imageAt], CharFormat::image(*c.formats()[imageAt].imageId));
    QCOMPARE(c.inlineImages().size(), 1);
}

void TstRichBodyModel::imageIdsAndDeletion()
{
    // The clock stands still, so both ids get the same time part and only the counter at the end
    // keeps them apart. With the real clock, the exact strings below could not be known.
    ManualClock clock(Timestamp::fromMicros(1700000000123456, true));
    RichBodyController c(&clock);
    c.insertImage(imageAttachment(QStringLiteral("a.png"), pngHeader(10, 10)));
    c.insertImage(imageAttachment(QStringLiteral("b.png"), pngHeader(20, 10)));
    const QList<ComposeAttachment> images = c.inlineImages();
    QCOMPARE(images.size(), 2);
    QCOMPARE(images[0].contentId, std::optional<QString>(QStringLiteral("mirl-mail-image-1700000000123456-0")));
    QCOMPARE(images[1].contentId, std::optional<QString>(QStringLiteral("mirl-mail-image-1700000000123456-1")));
    QCOMPARE(images[0].filename, QStringLiteral("a.png"));
    QCOMPARE(images[1].mimeType, QStringLiteral("image/png"));
    QCOMPARE(images[1].bytes, pngHeader(20, 10));
    // Deleting the first image's character drops it from what is handed out.
    QString text = c.text();
    // Finds the first of the two images, since each has the same character in the text.
    const int at = int(text.indexOf(kImage));
    text.remove(at, 1);
    c.setValue(RichBodyValue::caret(text, at));
    QCOMPARE(c.inlineImages().size(), 1);
    QCOMPARE(c.inlineImages()[0].filename, QStringLiteral("b.png"));
    // The tables keep it: its drawing size is still known.
    QVERIFY(c.shownSizeOf(*images[0].contentId));
}

void TstRichBodyModel::pastedObjectCharacterIsNoImage()
{
    RichBodyController c;
    c.insertImage(imageAttachment(QStringLiteral("a.png"), pngHeader(10, 10)));
    // Pasting the image's character as text.
    c.setValue(RichBodyValue::caret(c.text() + QStringLiteral("\n") + kImage, int(c.text().size()) + 2));
    QCOMPARE(c.text().count(kImage), 2);
    // The format decides, not the character: a pasted copy has no image id and does not become a
    // second image.
    QVERIFY(!c.formats().last().imageId);
    QCOMPARE(c.inlineImages().size(), 1);
    // The real image becomes a placeholder, while the pasted character is left out and only its
    // line break remains.
    QCOMPARE(c.plainText(), QStringLiteral("[image: a.png]\n"));
}

void TstRichBodyModel::shownSizes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSizeF>("size");
    // Images are fitted into 400 by 320 with their proportions kept. Here the width is the limit:
    // 1200 is divided by 3, and so is 800.
    QTest::newRow("wide png") << pngHeader(1200, 800) << QSizeF(400, 800.0 / 3);
    QTest::newRow("small png") << pngHeader(100, 50) << QSizeF(100, 50);
    // Here the height is the limit: 320 / 1000 is 0.32, and 300 times that is 96.
    QTest::newRow("tall png") << pngHeader(300, 1000) << QSizeF(96, 320);
    QTest::newRow("jpeg") << QByteArray("\xff\xd8\xff\xe0 a jpeg of any size at all") << QSizeF(400, 320);
    // A width of zero gives no usable proportions, so the full 400 by 320 is used, as for a file
    // whose size cannot be read.
    QTest::newRow("zero width") << pngHeader(0, 50) << QSizeF(400, 320);
    // The height ends with byte 24 of a PNG, so 23 bytes are one too few to read it.
    QTest::newRow("short png") << pngHeader(100, 50).left(23) << QSizeF(400, 320);
}

void TstRichBodyModel::shownSizes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSizeF, size);
    const QSizeF shown = RichBodyController::shownSize(bytes);
    // Compared with a tolerance, since 800 / 3 has no exact floating point value. The message
    // prints the size that was found.
    QVERIFY2(qAbs(shown.width() - size.width()) < 0.01 && qAbs(shown.height() - size.height()) < 0.01,
             qPrintable(QStringLiteral("%1 x %2").arg(shown.width()).arg(shown.height())));
    RichBodyController c;
    c.insertImage(imageAttachment(QStringLiteral("x"), bytes));
    const std::optional<QSizeF> registered = c.shownSizeOf(*c.formats()[0].imageId);
    QVERIFY(registered);
    // The size is stored when the image is inserted and must agree with what the static function
    // gives for the same bytes.
    QCOMPARE(*registered, shown);
}

void TstRichBodyModel::notifiesOnlyOnChange()
{
    RichBodyController c;
    QSignalSpy changed(&c, &RichBodyController::changed);
    c.setValue(RichBodyValue::caret(QStringLiteral("ab"), 2));
    QCOMPARE(changed.count(), 1);
    // The same text and the same caret again: a value equal to the current one must not notify.
    c.setValue(RichBodyValue::caret(QStringLiteral("ab"), 2));
    QCOMPARE(changed.count(), 1);
    // A selection change clears a style switched on at the caret.
    c.toggle(InlineStyle::underline);
    QVERIFY(c.isActive(InlineStyle::underline));
    select(c, 1, 1);
    // The caret is back where the style was switched on, but the style does not return: the move
    // to 1 has already dropped it.
    select(c, 2, 2);
    QVERIFY(!c.isActive(InlineStyle::underline));
}

void TstRichBodyModel::replacingTextResyncsFormats()
{
    RichBodyController c;
    typeText(c, QStringLiteral("hello world"));
    select(c, 0, 5);
    c.toggle(InlineStyle::bold);
    // A paste over "world": prefix and suffix keep their formats.
    c.setValue(RichBodyValue::caret(QStringLiteral("hello there, world"), 12));
    // "hello " and "world" are matched at the two ends, so only "there, " is new. It takes the
    // plain format of the space before it, which gives 5 bold and 13 plain characters.
    QCOMPARE(styleMask(c), QStringLiteral("bbbbb............."));
    c.setText(QString());
    // The formats must shrink together with the text; leftovers would break the rule of one per
    // character.
    QCOMPARE(c.formats().size(), 0);
    QCOMPARE(c.toHtml(), std::nullopt);
}

// Declared outside the unnamed namespace so that it can be called from another source file; the
// caller receives an object without a parent.
QObject* newRichBodyModelTests()
{
    return new TstRichBodyModel;
}

#include "tst_rich_body_model.moc"
