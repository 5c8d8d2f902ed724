/*
 * Drives a live editor window with simulated keys and mouse clicks and checks that three views of
 * one mail body agree: the controller's text, formats and selection, the QTextDocument shown in
 * the field, and the state of the toolbar buttons. Input enters through the field, the toolbar,
 * the link dialog or direct controller calls, and the checks then read the other sides.
 * EditorWindow gives a test its own controller and widgets, so no editor state passes between
 * tests; the clipboard and the mail palette are process-wide. Its helpers translate the document
 * into the controller's offsets and line breaks, which is what makes the two comparable index by
 * index.
 */
#include "compose/editor/format_shortcuts.h"
#include "compose/editor/format_toolbar.h"
#include "compose/editor/link_dialog.h"
#include "compose/editor/rich_body_field.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "theme/mail_theme.h"
#include "widgets/glyph_button.h"
#include "widgets/modal_overlay.h"
#include "widgets/navigator.h"

#include "rich_body_rig.h"
#include "test_async.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// A window with a navigator whose page holds the toolbar above the body field.
struct EditorWindow
{
    // Builds the widget tree first, then shows and activates the window, and gives the field focus
    // last. The toolbar, the field and the shortcut bindings all get the same controller, so an
    // edit made through one of them has to show up in the others.
    EditorWindow()
    {
        window.resize(640, 420);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        navigator = new Navigator;
        layout->addWidget(navigator);
        page = new QWidget;
        page->setAutoFillBackground(true);
        auto* column = new QVBoxLayout(page);
        column->setContentsMargins(16, 12, 16, 12);
        column->setSpacing(8);
        toolbar = new FormatToolbar(&controller);
        field = new RichBodyField(&controller);
        field->addBindings(formatShortcuts(&controller));
        QFont font = field->font();
        font.setPixelSize(16);
        field->setFont(font);
        column->addWidget(toolbar);
        column->addWidget(field, 1);
        navigator->push(page);
        window.show();
        window.activateWindow();
        // Keyboard focus needs an active window, and a shown window may not become active by
        // itself in a test run. Without this the hasFocus() checks could fail for reasons that
        // have nothing to do with the editor.
        QApplication::setActiveWindow(&window);
        field->setFocus();
        drainEvents();
    }

    GlyphButton* tool(const QString& key) const { return toolbar->findChild<GlyphButton*>(key); }
    // The editor page counts as one route, so 1 means that no dialog is open and 2 means that the
    // link dialog is up.
    int routeCount() const { return int(navigator->routes().size()); }
    // Finds a dialog widget by object name inside the card of the topmost route. Returns null when
    // that route is not a modal overlay or has no such child, so call it only while the dialog is
    // open.
    QWidget* dialogPart(const QString& key) const
    {
        auto* overlay = qobject_cast<ModalOverlay*>(navigator->currentRoute()->widget());
        return overlay ? overlay->card()->findChild<QWidget*>(key) : nullptr;
    }
    // The document's text as the controller writes it.
    QString shownText() const
    {
        // The raw text leaves characters such as no-break spaces unconverted, so only the
        // paragraph separator is mapped. A U+2028 line separator stays as it is and makes a
        // comparison with the controller's text fail.
        QString text = field->document()->toRawText();
        text.replace(QChar::ParagraphSeparator, u'\n');
        return text;
    }
    // Gives the drawn format of the character at a controller offset. It is not meaningful for the
    // offset of a line break, because the cursor then lands at the start of the next block.
    QTextCharFormat formatAt(int offset) const
    {
        QTextCursor cursor(field->document());
        // QTextCursor::charFormat() describes the character before the cursor, hence the step past
        // it: for offset 2 the cursor stands at 3 and reports on the third character.
        cursor.setPosition(offset + 1);
        return cursor.charFormat();
    }

    // Declared before the window on purpose: members are destroyed in reverse order, so the
    // widgets under the window go first, while the controller they hold a pointer to still exists.
    RichBodyController controller;
    QWidget window;
    Navigator* navigator;
    QWidget* page;
    FormatToolbar* toolbar;
    RichBodyField* field;
};

// Sends one key with its modifiers and then drains the event queue, so that work posted by the key
// press is done before the caller checks anything.
void key(QWidget* w, Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QTest::keyClick(w, k, mods);
    drainEvents();
}

}  // namespace

// Qt Test runs the private slots in the order declared here and feeds a test from the slot of the
// same name ending in _data. Because the class with Q_OBJECT lives in a .cpp file, the moc output
// has to be included at the end of the file.
class TstRichBodyWidgets : public QObject
{
    Q_OBJECT

private slots:
    void typingGoesIntoController();
    void styleSwitchedOnByKeysAppliesToTyping();
    void shortcuts_data();
    void shortcuts();
    void enterContinuesAndEndsLists();
    void controllerChangesShowInField();
    void imagesAreDrawnAtShownSize();
    void pasteKeepsPlainTextOnly();
    void copyGivesPlainText();
    void undoAndRedo();
    void toolbarReflectsSelection();
    void toolbarActsWithoutTakingFocus();
    void listToolsReadStartLine();
    void linkDialog_data();
    void linkDialog();
    void linkDialogAtCaretInsertsAddress();
    void linkToolRemovesLink();
    void fieldStaysInStepOverManyEdits();
    void lineHeightCarriesToNewLines();
    void render_data();
    void render();
};

void TstRichBodyWidgets::typingGoesIntoController()
{
    EditorWindow w;
    QTest::keyClicks(w.field, QStringLiteral("hello"));
    QCOMPARE(w.controller.text(), QStringLiteral("hello"));
    QCOMPARE(w.controller.value().selectionBase, 5);
    key(w.field, Qt::Key_Left, Qt::ShiftModifier);
    // Shift+Left moves only the extent: the base stays at 5 where the selection began and the
    // extent goes to 4, so the selection runs backwards over the last character.
    QCOMPARE(w.controller.value().selectionBase, 5);
    QCOMPARE(w.controller.value().selectionExtent, 4);
    key(w.field, Qt::Key_Backspace);
    QCOMPARE(w.controller.text(), QStringLiteral("hell"));
    // The formats list holds one entry per character, so deleting the "o" has to shrink it from 5
    // to 4 together with the text.
    QCOMPARE(w.controller.formats().size(), 4);
}

// Checks a style switched on with no selection. It is kept for the next typed text, so "a " stays
// plain and "bc" turns bold, giving the mask "..bb", where a dot stands for an unstyled character.
void TstRichBodyWidgets::styleSwitchedOnByKeysAppliesToTyping()
{
    EditorWindow w;
    QTest::keyClicks(w.field, QStringLiteral("a "));
    key(w.field, Qt::Key_B, Qt::ControlModifier);
    QTest::keyClicks(w.field, QStringLiteral("bc"));
    QCOMPARE(styleMask(w.controller), QStringLiteral("..bb"));
    QCOMPARE(w.formatAt(2).fontWeight(), 700);
    QCOMPARE(w.formatAt(3).fontWeight(), 700);
    QCOMPARE(w.formatAt(0).fontWeight(), int(QFont::Normal));
    // Switched on, then the caret moved: the next text is not bold.
    key(w.field, Qt::Key_B, Qt::ControlModifier);  // off
    // Off and on again leaves bold pending at the end of the text. Home must drop that pending
    // style: "x" goes in at offset 0 and the mask becomes "...bb", whereas a style that survived
    // the move would give "b..bb".
    key(w.field, Qt::Key_B, Qt::ControlModifier);  // on again
    key(w.field, Qt::Key_Home);
    QTest::keyClicks(w.field, QStringLiteral("x"));
    QCOMPARE(styleMask(w.controller), QStringLiteral("...bb"));
}

void TstRichBodyWidgets::shortcuts_data()
{
    QTest::addColumn<int>("keyCode");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("mask");
    QTest::newRow("ctrl b") << int(Qt::Key_B) << int(Qt::ControlModifier) << "bbb";
    // Both modifiers have to work. On macOS Qt reports the Command key as ControlModifier and the
    // Control key as MetaModifier, so neither row can stand in for the other.
    QTest::newRow("meta b") << int(Qt::Key_B) << int(Qt::MetaModifier) << "bbb";
    QTest::newRow("ctrl i") << int(Qt::Key_I) << int(Qt::ControlModifier) << "iii";
    QTest::newRow("meta i") << int(Qt::Key_I) << int(Qt::MetaModifier) << "iii";
    QTest::newRow("ctrl u") << int(Qt::Key_U) << int(Qt::ControlModifier) << "uuu";
    QTest::newRow("meta u") << int(Qt::Key_U) << int(Qt::MetaModifier) << "uuu";
    // An extra Shift or Alt must keep the key from acting as a format shortcut, so bindings have
    // to match the modifiers exactly and not just look for Ctrl among them.
    QTest::newRow("ctrl shift b") << int(Qt::Key_B) << int(Qt::ControlModifier | Qt::ShiftModifier) << "...";
    QTest::newRow("ctrl alt b") << int(Qt::Key_B) << int(Qt::ControlModifier | Qt::AltModifier) << "...";
}

void TstRichBodyWidgets::shortcuts()
{
    QFETCH(int, keyCode);
    QFETCH(int, modifiers);
    QFETCH(QString, mask);
    EditorWindow w;
    QTest::keyClicks(w.field, QStringLiteral("abc"));
    key(w.field, Qt::Key_A, Qt::ControlModifier);  // select all
    QCOMPARE(w.controller.value().selectionStart(), 0);
    QCOMPARE(w.controller.value().selectionEnd(), 3);
    key(w.field, Qt::Key(keyCode), Qt::KeyboardModifiers(modifiers));
    // These keys may still change the text, so the mask is not compared with a fixed length; it
    // only must not contain anything but dots.
    if (mask == u"...") {
        // Not a format key: whatever the field makes of it, nothing is styled.
        QVERIFY(!styleMask(w.controller).contains(QRegularExpression(QStringLiteral("[^.]"))));
        return;
    }
    QCOMPARE(w.controller.text(), QStringLiteral("abc"));
    QCOMPARE(styleMask(w.controller), mask);
}

void TstRichBodyWidgets::enterContinuesAndEndsLists()
{
    EditorWindow w;
    QTest::keyClicks(w.field, QStringLiteral("3. milk"));
    key(w.field, Qt::Key_Return);
    // The new marker is counted on from the number in the line above, 3 to 4, and not from the
    // item's place in the list. The caret lands behind it: 7 characters, a line break and "4. "
    // make 11.
    QCOMPARE(w.controller.text(), QStringLiteral("3. milk\n4. "));
    QCOMPARE(w.shownText(), w.controller.text());
    QCOMPARE(w.field->textCursor().position(), 11);
    QTest::keyClicks(w.field, QStringLiteral("eggs"));
    key(w.field, Qt::Key_Return);
    key(w.field, Qt::Key_Return);  // on the empty item: the list ends
    QCOMPARE(w.controller.text(), QStringLiteral("3. milk\n4. eggs\n"));
    QCOMPARE(w.shownText(), w.controller.text());
    // Shift+Enter would by default put a line separator into a QTextDocument. Here it has to
    // become an ordinary line break in the controller and a new paragraph in the document, or
    // shownText() would differ from the controller's text.
    key(w.field, Qt::Key_Return, Qt::ShiftModifier);
    QCOMPARE(w.controller.text(), QStringLiteral("3. milk\n4. eggs\n\n"));
    QCOMPARE(w.shownText(), w.controller.text());
}

void TstRichBodyWidgets::controllerChangesShowInField()
{
    EditorWindow w;
    w.controller.setValue(RichBodyValue::caret(QStringLiteral("one\ntwo"), 7));
    QCOMPARE(w.shownText(), QStringLiteral("one\ntwo"));
    QCOMPARE(w.field->textCursor().position(), 7);
    select(w.controller, 0, 7);
    // The selection 0 to 7 covers both lines, so each one gets its own bullet. A bullet and its
    // space take two characters, which puts "one" at 2 to 5 in the next step.
    w.controller.toggleList(ListKind::bullets);
    QCOMPARE(w.shownText(), QStringLiteral("• one\n• two"));
    select(w.controller, 2, 5);
    w.controller.setLink(QStringLiteral("https://a.example"));
    QVERIFY(w.formatAt(3).fontUnderline());
    QCOMPARE(w.formatAt(3).foreground().color(), MailColors::lavender());
    // Offset 6 is the bullet of the second line, just past the link and the line break, so this
    // checks that link styling does not spill over.
    QVERIFY(!w.formatAt(6).fontUnderline());
    // Setting a link changes only formats, and the field must keep the selection when it redraws
    // them. The typing below relies on that, since "x" has to replace "one".
    QCOMPARE(w.field->textCursor().selectionStart(), 2);
    QCOMPARE(w.field->textCursor().selectionEnd(), 5);
    // Typing over the selection in the field follows the controller's rules.
    QTest::keyClicks(w.field, QStringLiteral("x"));
    QCOMPARE(w.controller.text(), QStringLiteral("• x\n• two"));
    QCOMPARE(w.shownText(), w.controller.text());
}

void TstRichBodyWidgets::imagesAreDrawnAtShownSize()
{
    EditorWindow w;
    QTest::keyClicks(w.field, QStringLiteral("abcd"));
    key(w.field, Qt::Key_Left);
    key(w.field, Qt::Key_Left);
    w.controller.insertImage(imageAttachment(QStringLiteral("wide.png"), pngImage(1200, 800)));
    // An image takes one U+FFFC character on a line of its own. Inserted at offset 2 it adds a
    // line break, the image and another line break, so the caret moves on by three to 5, in front
    // of "cd".
    QCOMPARE(w.shownText(), QStringLiteral("ab\n\uFFFC\ncd"));
    QCOMPARE(w.field->textCursor().position(), 5);
    const QTextCharFormat f = w.formatAt(3);
    QVERIFY(f.isImageFormat());
    const QTextImageFormat image = f.toImageFormat();
    QVERIFY(image.name().startsWith(QStringLiteral("inline-image-mirl-mail-image-")));
    QCOMPARE(image.width(), 400.0);
    // The 1200 by 800 image is drawn 400 wide, a third of its size, so its height shrinks to about
    // 266.67. The 12 is added after scaling, which gives about 278.67.
    QVERIFY(qAbs(image.height() - (800.0 / 3 + 12)) < 0.01);
    // Deleting the image in the field removes it from what is sent.
    key(w.field, Qt::Key_Backspace);
    key(w.field, Qt::Key_Backspace);
    QCOMPARE(w.controller.text(), QStringLiteral("ab\ncd"));
    QVERIFY(w.controller.inlineImages().isEmpty());
}

void TstRichBodyWidgets::pasteKeepsPlainTextOnly()
{
    EditorWindow w;
    QTest::keyClicks(w.field, QStringLiteral("a"));
    key(w.field, Qt::Key_B, Qt::ControlModifier);
    auto* data = new QMimeData;
    // The clipboard offers both forms of the same content. The markup carries a colour and a
    // remote image that must not reach the body, while the plain form holds just the word.
    data->setHtml(QStringLiteral("<b style=\"color:red\">big</b><img src=\"https://tracker.example/p.gif\">"));
    data->setText(QStringLiteral("big"));
    // The clipboard takes ownership of the data object, so it must not be deleted here.
    QApplication::clipboard()->setMimeData(data);
    w.field->paste();
    drainEvents();
    QCOMPARE(w.controller.text(), QStringLiteral("abig"));
    QCOMPARE(w.shownText(), QStringLiteral("abig"));
    // The style switched on at the caret applies; nothing from the pasted markup does.
    QCOMPARE(styleMask(w.controller), QStringLiteral(".bbb"));
    QVERIFY(!w.formatAt(2).foreground().color().isValid() || w.formatAt(2).foreground().color() != QColor(Qt::red));
    QVERIFY(!w.formatAt(3).isImageFormat());
}

void TstRichBodyWidgets::copyGivesPlainText()
{
    EditorWindow w;
    QTest::keyClicks(w.field, QStringLiteral("ab"));
    key(w.field, Qt::Key_Return);
    QTest::keyClicks(w.field, QStringLiteral("cd"));
    select(w.controller, 0, 5);
    // Bold is applied first so that there is formatting which a rich copy would carry along. The
    // copied data must have the line break as a newline and no HTML form at all.
    w.controller.toggle(InlineStyle::bold);
    w.field->copy();
    const QMimeData* copied = QApplication::clipboard()->mimeData();
    QVERIFY(copied);
    QCOMPARE(copied->text(), QStringLiteral("ab\ncd"));
    QVERIFY(!copied->hasHtml());
}

// Undo works in runs of typing and not in single keys: "ab cd" was entered as "ab", a space and
// "cd". Undo therefore goes to "ab ", then "ab", then empty, and redo steps back over the same
// boundaries.
void TstRichBodyWidgets::undoAndRedo()
{
    EditorWindow w;
    QTest::keyClicks(w.field, QStringLiteral("ab cd"));
    key(w.field, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(w.controller.text(), QStringLiteral("ab "));
    key(w.field, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(w.controller.text(), QStringLiteral("ab"));
    QCOMPARE(w.shownText(), QStringLiteral("ab"));
    key(w.field, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(w.controller.text(), QStringLiteral("ab "));
    key(w.field, Qt::Key_Z, Qt::ControlModifier);
    key(w.field, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(w.controller.text(), QString());
    QVERIFY(!w.field->canUndo());
    key(w.field, Qt::Key_Z, Qt::ControlModifier);  // nothing left: no change
    QCOMPARE(w.controller.text(), QString());
}

void TstRichBodyWidgets::toolbarReflectsSelection()
{
    EditorWindow w;
    QTest::keyClicks(w.field, QStringLiteral("ab"));
    select(w.controller, 0, 1);
    w.controller.toggle(InlineStyle::bold);
    // A bare caret takes its state from the character before it, here the bold "a", although the
    // "b" after it is plain.
    select(w.controller, 1, 1);  // after the bold character
    QVERIFY(w.tool("format-bold")->isActive());
    QVERIFY(!w.tool("format-italic")->isActive());
    select(w.controller, 0, 2);  // mixed
    QVERIFY(!w.tool("format-bold")->isActive());
    // A button counts as active only if the whole selection has the style. Clicking it on a mixed
    // selection therefore adds bold to all of it and does not remove it from the part that had it.
    QTest::mouseClick(w.tool("format-bold"), Qt::LeftButton);
    drainEvents();
    QCOMPARE(styleMask(w.controller), QStringLiteral("bb"));
    QVERIFY(w.tool("format-bold")->isActive());
    QVERIFY(w.tool("format-bold")->isChecked());
    QVERIFY(!w.tool("format-italic")->isChecked());
    QVERIFY(w.tool("format-bold")->glyphColor() == MailColors::lavender());
    QVERIFY(w.tool("format-italic")->glyphColor() == MailColors::textMuted());

    QStringList hints;
    for (const char* k : {"format-bold", "format-italic", "format-underline", "format-bullets", "format-numbers",
                          "format-link"})
        hints << w.tool(k)->toolTip();
    QCOMPARE(hints, (QStringList{"Bold", "Italic", "Underline", "Bulleted list", "Numbered list", "Link"}));
    // The selection is still 0 to 2, so the link covers all of it and the link button changes from
    // adding to removing.
    w.controller.setLink(QStringLiteral("https://a"));
    QCOMPARE(w.tool("format-link")->toolTip(), QStringLiteral("Remove link"));
    QVERIFY(w.tool("format-link")->isActive());
}

// Checks that a click on a toolbar button leaves both focus and selection with the field. The
// second click depends on this: it underlines "lo" only if the first one kept the selection 3 to
// 5.
void TstRichBodyWidgets::toolbarActsWithoutTakingFocus()
{
    EditorWindow w;
    QTest::keyClicks(w.field, QStringLiteral("hello"));
    key(w.field, Qt::Key_Left, Qt::ShiftModifier);
    key(w.field, Qt::Key_Left, Qt::ShiftModifier);
    QVERIFY(w.field->hasFocus());
    QTest::mouseClick(w.tool("format-italic"), Qt::LeftButton);
    QTest::mouseClick(w.tool("format-underline"), Qt::LeftButton);
    drainEvents();
    QVERIFY(w.field->hasFocus());
    QCOMPARE(w.field->textCursor().selectedText(), QStringLiteral("lo"));
    // Read in order: not bold, italic, underlined, and neither a link nor an image.
    QCOMPARE(w.controller.formats()[3], (CharFormat{false, true, true, std::nullopt, std::nullopt}));
    QVERIFY(w.formatAt(3).fontItalic());
    QVERIFY(w.formatAt(3).fontUnderline());
    QVERIFY(!w.formatAt(2).fontItalic());
}

// Checks that the list buttons follow the line where the selection starts, not where it ends. In
// this text the lines begin at offsets 0, 4 and 9.
void TstRichBodyWidgets::listToolsReadStartLine()
{
    EditorWindow w;
    w.controller.setValue(RichBodyValue::caret(QStringLiteral("• a\n1. b\nc"), 0));
    QVERIFY(w.tool("format-bullets")->isActive());
    QVERIFY(!w.tool("format-numbers")->isActive());
    // This selection starts in the numbered line and ends at the start of the plain third line;
    // the start decides, so the numbers button is active.
    select(w.controller, 5, 9);
    QVERIFY(!w.tool("format-bullets")->isActive());
    QVERIFY(w.tool("format-numbers")->isActive());
    select(w.controller, 9, 9);
    QVERIFY(!w.tool("format-numbers")->isActive());
    QTest::mouseClick(w.tool("format-numbers"), Qt::LeftButton);
    drainEvents();
    // The new item starts at 1 although the line above it is already item 1, so switching a list
    // on does not continue the numbering the way Enter does.
    QCOMPARE(w.controller.text(), QStringLiteral("• a\n1. b\n1. c"));
    QCOMPARE(w.shownText(), w.controller.text());
    QVERIFY(w.tool("format-numbers")->isActive());
}

void TstRichBodyWidgets::linkDialog_data()
{
    QTest::addColumn<QString>("typed");  // replaces the field's text; "-" leaves "https://"
    QTest::addColumn<QString>("how");    // add, enter, cancel, escape
    QTest::addColumn<QString>("link");   // empty: nothing changes
    QTest::newRow("address added") << "https://x.example/a" << "add" << "https://x.example/a";
    QTest::newRow("enter adds") << "https://y.example" << "enter" << "https://y.example";
    QTest::newRow("trimmed") << "  https://z.example  " << "add" << "https://z.example";
    QTest::newRow("no scheme kept as typed") << "example.org" << "add" << "example.org";
    QTest::newRow("left at the start text") << "-" << "add" << "";
    QTest::newRow("emptied") << "" << "add" << "";
    QTest::newRow("only spaces") << "   " << "add" << "";
    QTest::newRow("cancel") << "https://x.example" << "cancel" << "";
    QTest::newRow("escape") << "https://x.example" << "escape" << "";
}

void TstRichBodyWidgets::linkDialog()
{
    QFETCH(QString, typed);
    QFETCH(QString, how);
    QFETCH(QString, link);
    EditorWindow w;
    QTest::keyClicks(w.field, QStringLiteral("see this"));
    key(w.field, Qt::Key_Left, Qt::ShiftModifier);
    key(w.field, Qt::Key_Left, Qt::ShiftModifier);
    key(w.field, Qt::Key_Left, Qt::ShiftModifier);
    key(w.field, Qt::Key_Left, Qt::ShiftModifier);
    // Four steps of Shift+Left have selected "this", offsets 4 to 8. The dialog takes focus away
    // from the field, so the link can only land on that word if the selection survives until the
    // dialog closes.
    QTest::mouseClick(w.tool("format-link"), Qt::LeftButton);
    drainEvents();
    QCOMPARE(w.routeCount(), 2);
    auto* field = qobject_cast<QLineEdit*>(w.dialogPart(QStringLiteral("format-link-field")));
    QVERIFY(field);
    QCOMPARE(field->text(), QStringLiteral("https://"));
    QTRY_VERIFY(field->hasFocus());
    // The prefilled text is cleared before typing, so the "emptied" row, which types nothing,
    // really confirms an empty field.
    if (typed != u"-") {
        field->selectAll();
        key(field, Qt::Key_Delete);
        QTest::keyClicks(field, typed);
    }
    if (how == u"add")
        QTest::mouseClick(w.dialogPart(QStringLiteral("format-link-add")), Qt::LeftButton);
    else if (how == u"enter")
        key(field, Qt::Key_Return);
    else if (how == u"cancel")
        QTest::mouseClick(w.dialogPart(QStringLiteral("format-link-cancel")), Qt::LeftButton);
    else
        key(field, Qt::Key_Escape);
    // Closing the dialog and handing focus back may take more than one pass of the event loop, so
    // both are polled for and not checked once.
    QTRY_COMPARE(w.routeCount(), 1);
    drainEvents();
    QTRY_VERIFY(w.field->hasFocus());
    // When no link is expected the tool must not stay checked after the click that opened the
    // dialog; when one is expected this check passes whatever the state.
    QVERIFY(!w.tool("format-link")->isChecked() || !link.isEmpty());
    QCOMPARE(w.controller.text(), QStringLiteral("see this"));
    if (link.isEmpty()) {
        QCOMPARE(styleMask(w.controller), QStringLiteral("........"));
        return;
    }
    QCOMPARE(styleMask(w.controller), QStringLiteral("....llll"));
    QCOMPARE(w.controller.formats()[4].link, std::optional<QString>(link));
}

void TstRichBodyWidgets::linkDialogAtCaretInsertsAddress()
{
    EditorWindow w;
    QTest::keyClicks(w.field, QStringLiteral("at "));
    QTest::mouseClick(w.tool("format-link"), Qt::LeftButton);
    drainEvents();
    auto* field = qobject_cast<QLineEdit*>(w.dialogPart(QStringLiteral("format-link-field")));
    QVERIFY(field);
    field->end(false);
    QTest::keyClicks(field, QStringLiteral("mirl.example"));
    key(field, Qt::Key_Return);
    // With nothing selected there is no text to carry the link, so the address itself is inserted
    // and linked: 3 characters were there, 20 are added, and the caret ends at 23.
    QTRY_COMPARE(w.controller.text(), QStringLiteral("at https://mirl.example"));
    QCOMPARE(styleMask(w.controller), QStringLiteral("...llllllllllllllllllll"));
    QCOMPARE(w.shownText(), w.controller.text());
    QCOMPARE(w.field->textCursor().position(), 23);
}

void TstRichBodyWidgets::linkToolRemovesLink()
{
    EditorWindow w;
    w.controller.setValue(RichBodyValue::caret(QStringLiteral("go here now"), 0));
    select(w.controller, 3, 7);
    w.controller.setLink(QStringLiteral("https://a.example"));
    // A selection inside the link: only the selected characters lose it.
    select(w.controller, 3, 5);
    QTest::mouseClick(w.tool("format-link"), Qt::LeftButton);
    drainEvents();
    // On linked text the tool removes the link at once; a route count of 1 shows that no dialog
    // was opened.
    QCOMPARE(w.routeCount(), 1);
    QCOMPARE(styleMask(w.controller), QStringLiteral(".....ll...."));
    // At a caret the whole linked stretch around it loses its link.
    select(w.controller, 5, 5);
    QVERIFY(w.tool("format-link")->isActive());
    QTest::mouseClick(w.tool("format-link"), Qt::LeftButton);
    drainEvents();
    QCOMPARE(w.routeCount(), 1);
    QCOMPARE(styleMask(w.controller), QStringLiteral("..........."));
    // Removing the link widens the change to the whole linked stretch, yet the caret has to stay a
    // plain caret at 5 and not become a selection of that stretch.
    QCOMPARE(w.controller.value(), RichBodyValue::caret(QStringLiteral("go here now"), 5));
    QVERIFY(!w.formatAt(5).fontUnderline());
}

// Applies 400 pseudo-random edits through keys, toolbar and controller and compares the field with
// the controller after each one, to catch drift that only shows after certain sequences of edits.
void TstRichBodyWidgets::fieldStaysInStepOverManyEdits()
{
    EditorWindow w;
    // The seed is fixed so that a failing step can be reproduced by running the test again.
    QRandomGenerator random(7);
    const Qt::Key moves[] = {Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down, Qt::Key_Home, Qt::Key_End};
    for (int step = 0; step < 400; ++step) {
        const int pick = random.bounded(12);
        if (pick < 5)
            QTest::keyClicks(w.field, QStringLiteral("ab c").mid(random.bounded(4), 1));
        else if (pick == 5)
            key(w.field, Qt::Key_Return);
        else if (pick == 6)
            key(w.field, Qt::Key_Backspace);
        else if (pick == 7)
            key(w.field, moves[random.bounded(6)], random.bounded(2) ? Qt::ShiftModifier : Qt::NoModifier);
        else if (pick == 8)
            key(w.field, random.bounded(2) ? Qt::Key_B : Qt::Key_U, Qt::ControlModifier);
        else if (pick == 9)
            QTest::mouseClick(w.tool(random.bounded(2) ? "format-bullets" : "format-numbers"), Qt::LeftButton);
        else if (pick == 10 && w.controller.value().selectionStart() >= 2) {
            // Links the two characters before the end of the selection. The condition on the start
            // guarantees that they exist; when it fails the step edits nothing and only the checks
            // below run.
            const int end = w.controller.value().selectionEnd();
            select(w.controller, end - 2, end);
            w.controller.setLink(QStringLiteral("https://x.example"));
        } else if (pick == 11 && random.bounded(3) == 0)
            w.controller.insertImage(imageAttachment(QStringLiteral("p.png"), pngImage(40, 20)));
        // The document shows the controller's text, formats and selection.
        QCOMPARE(w.shownText(), w.controller.text());
        // The per-character checks use one index for both sides, which is valid only because the
        // texts were just found equal and there is one format per character.
        const QList<CharFormat>& formats = w.controller.formats();
        QCOMPARE(formats.size(), w.controller.text().size());
        for (int i = 0; i < formats.size(); ++i) {
            if (w.controller.text()[i] == u'\n')
                continue;  // a line break draws nothing
            const QTextCharFormat shown = w.formatAt(i);
            const CharFormat& f = formats[i];
            QVERIFY2(shown.isImageFormat() == f.imageId.has_value(), qPrintable(QString::number(i)));
            if (f.imageId)
                continue;
            QVERIFY2((shown.fontWeight() == 700) == f.bold,
                     qPrintable(QStringLiteral("bold at %1 step %2").arg(i).arg(step)));
            // A link is drawn underlined as well, so an underline in the document may come from
            // either source.
            QVERIFY2(shown.fontUnderline() == (f.underline || f.link.has_value()),
                     qPrintable(QStringLiteral("underline at %1 step %2").arg(i).arg(step)));
        }
        if (!w.controller.value().hasSelection())
            continue;  // nothing placed the caret yet
        const QTextCursor cursor = w.field->textCursor();
        // Comparing anchor and position separately, and not just the selected range, also catches
        // a selection whose direction was turned round.
        QCOMPARE(cursor.anchor(), w.controller.value().selectionBase);
        QCOMPARE(cursor.position(), w.controller.value().selectionExtent);
    }
    // Guards against a run that passes without having tested much: the sequence must have left a
    // fair amount of text, at least one linked character and at least one image.
    QVERIFY(w.controller.text().size() > 40);
    QVERIFY(styleMask(w.controller).contains(u'l'));
    QVERIFY(!w.controller.inlineImages().isEmpty());
}

void TstRichBodyWidgets::lineHeightCarriesToNewLines()
{
    EditorWindow w;
    w.field->setLineHeight(1.6);
    QTest::keyClicks(w.field, QStringLiteral("a"));
    key(w.field, Qt::Key_Return);
    // The controller now holds five characters in three lines, so the blocks come both from typing
    // and from a value set from outside. Each must carry the factor 1.6, which the block format
    // stores as 160 percent.
    w.controller.setValue(RichBodyValue::caret(w.controller.text() + QStringLiteral("b\nc"), 5));
    QCOMPARE(w.field->document()->blockCount(), 3);
    for (QTextBlock b = w.field->document()->begin(); b.isValid(); b = b.next())
        QCOMPARE(b.blockFormat().lineHeight(), 160.0);
}

void TstRichBodyWidgets::render_data()
{
    QTest::addColumn<QString>("palette");
    for (const auto* p : mailPalettes())
        QTest::newRow(qPrintable(p->id)) << p->id;
}

// Saves pictures of the editor for viewing, one set per palette row. It is skipped unless the
// environment variable names a folder, and it compares no pixels; it only checks that the images
// could be saved.
void TstRichBodyWidgets::render()
{
    const QString dir = qEnvironmentVariable("MIRL_WIDGET_RENDER_DIR");
    if (dir.isEmpty())
        QSKIP("set MIRL_WIDGET_RENDER_DIR to render the editor");
    QFETCH(QString, palette);
    QDir().mkpath(dir);
    // The palette comes first because buildMailTheme() is not told which one to use, and the
    // window is created only after the application palette is set.
    mailPalette().setValue(mailPaletteById(palette));
    const MailTheme theme = buildMailTheme();
    qApp->setPalette(theme.palette);
    // File names start with the palette id, so the rows do not overwrite each other; an id of "x"
    // gives "x-editor-field.png".
    const auto out = [&](const QString& name) { return dir + u'/' + palette + QStringLiteral("-editor-") + name + ".png"; };

    EditorWindow w;
    QPalette bg = w.page->palette();
    // The page fills its own background with the Window colour, so changing that role is enough to
    // put the editor on the raised surface.
    bg.setColor(QPalette::Window, MailColors::surfaceRaised());
    w.page->setPalette(bg);
    w.controller.setValue(RichBodyValue::caret(
        QStringLiteral("Hi Ana,\nThe plan for Saturday is below, details on the site.\n• bring water\n• "
                       "bring snacks\n1. meet at 9\n2. walk to the lake\n"),
        0));
    const auto style = [&](int a, int b, InlineStyle s) {
        select(w.controller, a, b);
        w.controller.toggle(s);
    };
    style(12, 16, InlineStyle::bold);
    style(26, 34, InlineStyle::italic);
    style(36, 43, InlineStyle::underline);
    select(w.controller, 47, 51);
    w.controller.setLink(QStringLiteral("https://lake.example"));
    select(w.controller, int(w.controller.text().size()), int(w.controller.text().size()));
    w.controller.insertImage(imageAttachment(QStringLiteral("map.png"), pngImage(480, 160)));
    // Puts the caret inside the bold stretch from 12 to 16, away from the link, so the click on
    // the link tool below opens the dialog and does not remove a link.
    select(w.controller, 13, 13);
    drainEvents();
    QVERIFY(w.window.grab().save(out("field")));

    QTest::mouseClick(w.tool("format-link"), Qt::LeftButton);
    drainEvents();
    QVERIFY(w.window.grab().save(out("link-dialog")));
    // Escape goes to the widget that has focus, normally in the dialog, or to the window if there
    // is none. The dialog must be gone before the toolbar is resized and grabbed.
    key(w.window.focusWidget() ? w.window.focusWidget() : &w.window, Qt::Key_Escape);
    QTRY_COMPARE(w.routeCount(), 1);

    w.toolbar->setFixedWidth(160);  // too narrow: the row scrolls
    drainEvents();
    QVERIFY(w.toolbar->grab().save(out("toolbar-narrow")));
    // The mail palette is shared by the whole process, so the row's choice is replaced by the one
    // for no id before the test ends.
    mailPalette().setValue(mailPaletteById(std::nullopt));
}

// Lets code outside this source file create the test object without seeing its class, which is
// defined only here. The caller owns the result.
QObject* newRichBodyWidgetTests()
{
    return new TstRichBodyWidgets;
}

#include "tst_rich_body_widgets.moc"
