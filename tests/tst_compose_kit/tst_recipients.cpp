/*
 * Checks recipient entry at two levels: first the text rules and contact matching without a
 * window, then the same rules driven by real keys, clicks and focus changes. A RecipientLine holds
 * finished chips plus pending text, and its value joins both. A RecipientField edits one line,
 * while the rig ties three of them to a shared suggestion panel fed by matchContacts(). Widget
 * tests set focus before typing and drain events before reading results, since chips, focus and
 * suggestions may settle only once the event loop has run.
 */
#include "compose/recipient_chip.h"
#include "widgets/glyph_button.h"

#include "kit_rig.h"

#include <QClipboard>
#include <QListView>
#include <QShortcut>

namespace {

MailContact contact(const QString& name, const QString& email)
{
    return MailContact{name, email, std::nullopt};
}

// The order is part of the fixture. Tests expect Zed Annex ahead of Anna Berg among equally good
// hits and take Anna as entry 1. The unnamed andy entry covers contacts known only by address.
QList<MailContact> book()
{
    return {contact("Zed Annex", "zed@corp.example"), contact("Anna Berg", "anna@berg.example"),
            contact("", "andy@home.example"), contact("Bob Stone", "bob@stone.example"),
            contact("Joanna Lee", "jl@lee.example")};
}

// Sends one key event per character, so the field reacts after each of them, unlike a paste, which
// changes the text in one go.
void typeInto(QWidget* widget, const QString& text)
{
    QTest::keyClicks(widget, text);
    drainEvents();
}

}  // namespace

// The first two groups of slots call the line, the matcher and the chip directly. The last group
// mostly drives a shown window through RecipientRig, where index 0 is the first line and index 1
// the second.
class TstRecipients : public QObject
{
    Q_OBJECT

private slots:
    void addressList_data();
    void addressList();
    void singleAddress_data();
    void singleAddress();
    void normalisedList();
    void lineValueAndEmptiness();
    void commitTakesOnlyOneAddress();
    void absorbSeparators_data();
    void absorbSeparators();

    void matchOrderAndExclusions();
    void matchCapsPrefixHits();
    void matchFillsWithSubstringHits();
    void contactsProblemMessages_data();
    void contactsProblemMessages();
    void chipLabels_data();
    void chipLabels();

    void typingCommaMakesChip();
    void enterAndTabCommit();
    void tabWithInvalidTextMovesOn();
    void pasteOfSeveralAddresses();
    void backspaceRemovesLastChip();
    void chipCrossRemovesChip();
    void ctrlEnterStaysInField();
    void invalidTextStaysAndMarksLine();
    void suggestionsPickedByKeys();
    void suggestionsPickedByMouse();
    void suggestionPanelStates();
};

// Blank text passes only when an address is optional. Otherwise the text is split at commas and
// semicolons, empty parts are dropped, and each part left must be an address.
void TstRecipients::addressList_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("required");
    QTest::addColumn<bool>("expected");
    QTest::newRow("blank optional") << "  " << false << true;
    QTest::newRow("blank required") << "" << true << false;
    // Separators alone are not blank: something was typed, yet no address comes out, so the list
    // fails even when it is optional.
    QTest::newRow("only separators optional") << " ,; , " << false << false;
    QTest::newRow("only separators required") << ";;" << true << false;
    QTest::newRow("bare") << "ann@x.io" << true << true;
    QTest::newRow("named") << "Ann Lee <ann@x.io>" << true << true;
    QTest::newRow("quoted name") << "\"Lee, Ann\" <ann@x.io>" << false << false;
    QTest::newRow("list with empty parts") << "ann@x.io;, bob@y.org ," << true << true;
    QTest::newRow("two at signs") << "ann@@x.io" << false << false;
    QTest::newRow("no dot after at") << "ann@xio" << false << false;
    QTest::newRow("space inside") << "ann lee@x.io" << false << false;
    QTest::newRow("nothing before at") << "@x.io" << false << false;
    QTest::newRow("one bad part") << "ann@x.io, nope" << false << false;
    QTest::newRow("bad in brackets") << "Ann <ann@xio>" << false << false;
}

void TstRecipients::addressList()
{
    QFETCH(QString, text);
    QFETCH(bool, required);
    QFETCH(bool, expected);
    QCOMPARE(RecipientLine::looksLikeEmailList(text, required), expected);
}

void TstRecipients::singleAddress_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("expected");
    QTest::newRow("bare") << " ann@x.io " << true;
    QTest::newRow("named") << "Ann <ann@x.io>" << true;
    QTest::newRow("two") << "ann@x.io, bob@y.org" << false;
    // The empty part after the comma is dropped, which leaves exactly one address.
    QTest::newRow("trailing separator") << "ann@x.io," << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("invalid") << "ann" << false;
}

void TstRecipients::singleAddress()
{
    QFETCH(QString, text);
    QFETCH(bool, expected);
    QCOMPARE(RecipientLine::isAddress(text), expected);
}

void TstRecipients::normalisedList()
{
    // Parts are trimmed, empty ones dropped and the rest joined with a comma and a blank,
    // whichever separator was typed.
    QCOMPARE(RecipientLine::normalizedRecipientList(" a@b.co ;; c@d.co , "), QStringLiteral("a@b.co, c@d.co"));
    QCOMPARE(RecipientLine::normalizedRecipientList(""), QString());
    QCOMPARE(RecipientLine::split("x;y, ,z"), (QStringList{"x", "y", "z"}));
}

void TstRecipients::lineValueAndEmptiness()
{
    // Text given to the constructor becomes chips without a check, so bad addresses stay visible
    // to the user. The validity test on value() is what catches them.
    RecipientLine line(QStringLiteral("not-an-address; b@c.co"));
    QCOMPARE(line.chips(), (QStringList{"not-an-address", "b@c.co"}));
    QVERIFY(!RecipientLine::looksLikeEmailList(line.value()));
    // setText() fills the pending text and leaves the chips alone. value() then appends it,
    // trimmed, after the chips.
    line.setText(QStringLiteral("  d@e.co  "));
    QCOMPARE(line.value(), QStringLiteral("not-an-address, b@c.co, d@e.co"));

    RecipientLine empty;
    QVERIFY(empty.isEmpty());
    empty.setText(QStringLiteral("   "));
    QVERIFY(empty.isEmpty());
    QCOMPARE(empty.value(), QString());
    // Only blanks count as empty. Stray separators make the line non-empty and invalid, so they
    // are reported instead of being ignored.
    empty.setText(QStringLiteral(",;"));
    QVERIFY(!empty.isEmpty());
    QVERIFY(!RecipientLine::looksLikeEmailList(empty.value()));
}

// A commit is all or nothing: text that is not exactly one address stays as it was and makes no
// chip. Several addresses are the business of absorbSeparators().
void TstRecipients::commitTakesOnlyOneAddress()
{
    RecipientLine line;
    line.setText(QStringLiteral("a@b.co, c@d.co"));
    QVERIFY(!line.commitPending());
    QCOMPARE(line.text(), QStringLiteral("a@b.co, c@d.co"));
    QVERIFY(line.chips().isEmpty());
    line.setText(QStringLiteral("  Ann <a@b.co> "));
    // The spy starts after setText(), so the single signal counted below comes from the commit.
    QSignalSpy chips(&line, &RecipientLine::chipsChanged);
    QVERIFY(line.commitPending());
    QCOMPARE(line.chips(), QStringList{"Ann <a@b.co>"});
    QCOMPARE(line.text(), QString());
    QCOMPARE(chips.count(), 1);
}

// Everything before the last separator becomes chips if all of it is valid; what follows stays as
// pending text.
void TstRecipients::absorbSeparators_data()
{
    QTest::addColumn<QString>("pending");
    QTest::addColumn<QStringList>("chips");
    QTest::addColumn<QString>("rest");
    QTest::newRow("comma after one") << "a@b.co," << QStringList{"a@b.co"} << "";
    // The last separator is the comma, so two addresses move out and "   e@f" is left, trimmed to
    // "e@f". It is not checked yet, as the user may still be typing it.
    QTest::newRow("several, rest trimmed") << "a@b.co; c@d.co,   e@f" << QStringList{"a@b.co", "c@d.co"} << "e@f";
    // One bad part holds back the valid one as well. Nothing moves and nothing is lost, so the
    // user can correct the text in place.
    QTest::newRow("invalid part blocks") << "a@b.co, nope, c@d.co" << QStringList{} << "a@b.co, nope, c@d.co";
    QTest::newRow("no separator") << "a@b.co" << QStringList{} << "a@b.co";
    // There is no address before the comma, so the text is left alone, including its leading
    // blank.
    QTest::newRow("only separator") << " , x" << QStringList{} << " , x";
}

void TstRecipients::absorbSeparators()
{
    QFETCH(QString, pending);
    QFETCH(QStringList, chips);
    QFETCH(QString, rest);
    RecipientLine line;
    // The cursor starts at 0 so that the last check means something: for the rest "e@f" it has to
    // move to 3, the end of the text.
    line.setText(pending, 0);
    line.absorbSeparators();
    QCOMPARE(line.chips(), chips);
    QCOMPARE(line.text(), rest);
    if (!chips.isEmpty())
        QCOMPARE(line.cursorPosition(), int(rest.size()));
}

void TstRecipients::matchOrderAndExclusions()
{
    RecipientLine to(QStringLiteral("Bob Stone <BOB@stone.example>"));
    RecipientLine cc(QStringLiteral("zed@corp.example"));
    RecipientLine bcc;
    bcc.setText(QStringLiteral("anna@berg.example"));  // pending text does not count
    // Zed Annex would match through "Annex" but is already a chip in the second line. Anna is only
    // pending text in the third and so is still offered.
    const QList<MailContact> hits = matchContacts(book(), QStringLiteral("an"), {&to, &cc, &bcc});
    QStringList emails;
    for (const MailContact& c : hits)
        emails << c.email;
    // Prefix hits (e-mail, name, a later word of the name) first, then substrings.
    QCOMPARE(emails, (QStringList{"anna@berg.example", "andy@home.example", "jl@lee.example"}));
    // An empty query gives no hits rather than the whole book.
    QVERIFY(matchContacts(book(), QString(), {&to}).isEmpty());
    // A middle word of the name is a prefix hit.
    const QList<MailContact> word = matchContacts(book(), QStringLiteral("ann"), {});
    QCOMPARE(word.size(), 3);
    QCOMPARE(word[0].email, QStringLiteral("zed@corp.example"));
    QCOMPARE(word[2].email, QStringLiteral("jl@lee.example"));
    // The name-and-address chip of a contact excludes it too.
    RecipientLine named(book()[1].address());
    // The one hit left is Joanna Lee, whose name contains "anna".
    QCOMPARE(matchContacts(book(), QStringLiteral("anna"), {&named}).size(), 1);
}

// The limit of eight applies after ranking. A scan that stopped at the first eight matches would
// keep Xavier, who comes first in the list, and lose a better hit.
void TstRecipients::matchCapsPrefixHits()
{
    QList<MailContact> contacts;
    contacts << contact("Xavier", "mid-kim@z.example");  // substring hit, before all prefix hits
    for (int i = 0; i < 9; ++i)
        contacts << contact(QStringLiteral("Kim %1").arg(i), QStringLiteral("k%1@x.example").arg(i));
    const QList<MailContact> hits = matchContacts(contacts, QStringLiteral("kim"), {});
    // Nine prefix hits compete for eight places, so Kim 8 drops out along with Xavier.
    QCOMPARE(hits.size(), 8);
    for (int i = 0; i < 8; ++i)
        QCOMPARE(hits[i].name, QStringLiteral("Kim %1").arg(i));
}

// Three prefix hits come from the end of the list and lead the result. The five places left go to
// Sub 0 to Sub 4, in list order.
void TstRecipients::matchFillsWithSubstringHits()
{
    QList<MailContact> contacts;
    for (int i = 0; i < 10; ++i)
        contacts << contact(QStringLiteral("Sub %1").arg(i), QStringLiteral("x%1.lee@x.example").arg(i));
    for (int i = 0; i < 3; ++i)
        contacts << contact(QStringLiteral("Lee %1").arg(i), QStringLiteral("p%1@x.example").arg(i));
    const QList<MailContact> hits = matchContacts(contacts, QStringLiteral("lee"), {});
    QCOMPARE(hits.size(), 8);
    QCOMPARE(hits[0].name, QStringLiteral("Lee 0"));
    QCOMPARE(hits[2].name, QStringLiteral("Lee 2"));
    QCOMPARE(hits[3].name, QStringLiteral("Sub 0"));
    QCOMPARE(hits[7].name, QStringLiteral("Sub 4"));
}

// The texts are matched without regard to case, and the order of the checks matters.
void TstRecipients::contactsProblemMessages_data()
{
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("message");
    const QString off = "Contacts are off: enable the People API in Google Cloud, then open a new message.";
    const QString permission = "Contacts need permission: reconnect this account.";
    const QString other = "Couldn't load Google contacts. Showing recent senders.";
    // This text contains 403 as well, so the test for a disabled API has to come before the one
    // for missing permission. Otherwise the user would be told to reconnect an account that has
    // nothing wrong with it.
    QTest::newRow("403 and disabled") << "HTTP 403: People API is disabled" << off;
    QTest::newRow("not used") << "It HAS NOT BEEN USED in project 1" << off;
    QTest::newRow("service disabled") << "SERVICE_DISABLED" << off;
    QTest::newRow("403") << "status 403" << permission;
    QTest::newRow("permission") << "Insufficient Permission" << permission;
    QTest::newRow("other") << "timed out" << other;
}

void TstRecipients::contactsProblemMessages()
{
    QFETCH(QString, error);
    QFETCH(QString, message);
    QCOMPARE(contactsProblem(error), message);
}

// The label prefers the name and the tooltip shows the bare address. Quotes and outer blanks are
// removed from the name, and text without an address serves as both.
void TstRecipients::chipLabels_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("tooltip");
    QTest::newRow("bare") << "ann@x.io" << "ann@x.io" << "ann@x.io";
    QTest::newRow("named") << "Ann Lee <ann@x.io>" << "Ann Lee" << "ann@x.io";
    QTest::newRow("quoted") << " \"Ann Lee\"  <ann@x.io> " << "Ann Lee" << "ann@x.io";
    QTest::newRow("no address") << "plain words" << "plain words" << "plain words";
}

void TstRecipients::chipLabels()
{
    QFETCH(QString, address);
    QFETCH(QString, label);
    QFETCH(QString, tooltip);
    // An empty callback means that the chip cannot be removed, so its button is disabled.
    RecipientChip chip(address, std::nullopt, false, {});
    QCOMPARE(chip.label(), label);
    QCOMPARE(chip.toolTip(), tooltip);
    QVERIFY(!chip.removeButton()->isEnabled());
    // A label passed in wins over the name found in the address.
    RecipientChip named(address, QStringLiteral("Given"), true, [] {});
    QCOMPARE(named.label(), QStringLiteral("Given"));
    QVERIFY(named.removeButton()->isEnabled());
}

void TstRecipients::typingCommaMakesChip()
{
    KitWindow w;
    RecipientRig rig(w.home, {});
    QLineEdit* to = rig.fields[0]->input();
    to->setFocus();
    typeInto(to, "ann@x.io, bo");
    QCOMPARE(rig.lines[0]->chips(), QStringList{"ann@x.io"});
    // The blank typed after the comma came after the absorb: it stays.
    QCOMPARE(to->text(), QStringLiteral(" bo"));
    // The position after the blank, "b" and "o": absorbing the address must not leave the cursor
    // where the old text had it.
    QCOMPARE(to->cursorPosition(), 3);
    QCOMPARE(rig.fields[0]->chipWidgets().size(), 1);
    QCOMPARE(rig.fields[0]->chipWidgets()[0]->label(), QStringLiteral("ann@x.io"));
    // A widget created under a parent already on screen starts hidden, so its presence in the list
    // does not prove that it is shown.
    QVERIFY(rig.fields[0]->chipWidgets()[0]->isVisible());
}

void TstRecipients::enterAndTabCommit()
{
    KitWindow w;
    RecipientRig rig(w.home, {});
    QLineEdit* to = rig.fields[0]->input();
    to->setFocus();
    typeInto(to, "ann@x.io");
    // Return turns a valid address into a chip and empties the input, ready for the next one.
    QTest::keyClick(to, Qt::Key_Return);
    QCOMPARE(rig.lines[0]->chips(), QStringList{"ann@x.io"});
    QCOMPARE(to->text(), QString());
    typeInto(to, "bob@y.org");
    QTest::keyClick(to, Qt::Key_Tab);
    drainEvents();
    QCOMPARE(rig.lines[0]->chips(), (QStringList{"ann@x.io", "bob@y.org"}));
    QVERIFY(to->hasFocus());  // the commit handled Tab
    // Enter on nothing is swallowed and changes nothing.
    QTest::keyClick(to, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(rig.lines[0]->chips().size(), 2);
}

// The counterpart of the test above: Tab is kept only when it commits something. Text that is no
// address must not trap the keyboard user in the field, so focus moves on and the text stays.
void TstRecipients::tabWithInvalidTextMovesOn()
{
    KitWindow w;
    RecipientRig rig(w.home, {});
    QLineEdit* to = rig.fields[0]->input();
    to->setFocus();
    drainEvents();
    typeInto(to, "nobody");
    QTest::keyClick(to, Qt::Key_Tab);
    drainEvents();
    QVERIFY(!to->hasFocus());
    QCOMPARE(rig.lines[0]->text(), QStringLiteral("nobody"));
    QVERIFY(rig.lines[0]->chips().isEmpty());
}

void TstRecipients::pasteOfSeveralAddresses()
{
    KitWindow w;
    RecipientRig rig(w.home, {});
    QLineEdit* to = rig.fields[0]->input();
    to->setFocus();
    drainEvents();
    QGuiApplication::clipboard()->setText(QStringLiteral("a@b.co, Cat <c@d.co>; e@f.co"));
    // The paste arrives as one change, so all three addresses are examined together. The last has
    // no separator after it and stays pending. Its leading blank is trimmed here, unlike a blank
    // typed after the comma.
    QTest::keyClick(to, Qt::Key_V, Qt::ControlModifier);
    drainEvents();
    QCOMPARE(rig.lines[0]->chips(), (QStringList{"a@b.co", "Cat <c@d.co>"}));
    QCOMPARE(to->text(), QStringLiteral("e@f.co"));
    // Leaving the line commits the last one.
    rig.fields[1]->input()->setFocus();
    drainEvents();
    QCOMPARE(rig.lines[0]->chips(), (QStringList{"a@b.co", "Cat <c@d.co>", "e@f.co"}));
    QCOMPARE(rig.fields[0]->chipWidgets().size(), 3);
}

void TstRecipients::backspaceRemovesLastChip()
{
    KitWindow w;
    RecipientRig rig(w.home, {}, {"a@b.co, c@d.co", "", ""});
    QLineEdit* to = rig.fields[0]->input();
    to->setFocus();
    QCOMPARE(rig.fields[0]->chipWidgets().size(), 2);
    // A blank is enough to make the input non-empty, so the first Backspace belongs to the text
    // and not to the chips.
    typeInto(to, " ");
    QTest::keyClick(to, Qt::Key_Backspace);  // edits the blank
    QCOMPARE(rig.lines[0]->chips().size(), 2);
    QCOMPARE(to->text(), QString());
    // Now the input is empty, and a fresh press removes the last chip.
    QTest::keyClick(to, Qt::Key_Backspace);
    drainEvents();
    QCOMPARE(rig.lines[0]->chips(), QStringList{"a@b.co"});
    QCOMPARE(rig.fields[0]->chipWidgets().size(), 1);
    // A repeat does not eat chips.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier, QString(), true);
    // The final argument of the event marks it as an auto-repeat. Holding the key to clear the
    // text must stop at the empty input instead of running on through the chips.
    QApplication::sendEvent(to, &repeat);
    QCOMPARE(rig.lines[0]->chips(), QStringList{"a@b.co"});
}

void TstRecipients::chipCrossRemovesChip()
{
    KitWindow w;
    RecipientRig rig(w.home, {}, {"a@b.co, c@d.co, e@f.co", "", ""});
    // The middle chip shows that the button removes its own entry; taking the first or the last
    // would give a different list.
    RecipientChip* middle = rig.fields[0]->chipWidgets()[1];
    QTest::mouseClick(middle->removeButton(), Qt::LeftButton);
    drainEvents();
    QCOMPARE(rig.lines[0]->chips(), (QStringList{"a@b.co", "e@f.co"}));
    QCOMPARE(rig.fields[0]->chipWidgets().size(), 2);
}

void TstRecipients::ctrlEnterStaysInField()
{
    KitWindow w;
    RecipientRig rig(w.home, {});
    int sends = 0;
    // The shortcut belongs to the window, and Qt offers a key to the focused widget as an override
    // before it fires shortcuts. The field has to claim Ctrl+Return at that point, or finishing an
    // address would also send the message.
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), &w.window);
    QObject::connect(shortcut, &QShortcut::activated, [&] { ++sends; });
    QLineEdit* to = rig.fields[0]->input();
    to->setFocus();
    typeInto(to, "ann@x.io");
    QTest::keyClick(to, Qt::Key_Return, Qt::ControlModifier);
    drainEvents();
    QCOMPARE(rig.lines[0]->chips(), QStringList{"ann@x.io"});
    QCOMPARE(sends, 0);
    // Outside a recipient line the shortcut works.
    w.home->setFocus();
    QTest::keyClick(w.home, Qt::Key_Return, Qt::ControlModifier);
    // This also shows that the zero above came from the field and not from a shortcut that never
    // fires.
    QCOMPARE(sends, 1);
}

void TstRecipients::invalidTextStaysAndMarksLine()
{
    KitWindow w;
    RecipientRig rig(w.home, {});
    QLineEdit* cc = rig.fields[1]->input();
    cc->setFocus();
    typeInto(cc, "ann@xio");
    // A failed commit makes no chip and leaves the text in place. Since value() includes pending
    // text, the line as a whole is reported as invalid.
    QTest::keyClick(cc, Qt::Key_Return);
    QVERIFY(rig.lines[1]->chips().isEmpty());
    QCOMPARE(cc->text(), QStringLiteral("ann@xio"));
    QVERIFY(!RecipientLine::looksLikeEmailList(rig.lines[1]->value()));
    // Leaving keeps the text; the line stays invalid for its owner.
    rig.fields[0]->input()->setFocus();
    drainEvents();
    QCOMPARE(rig.lines[1]->text(), QStringLiteral("ann@xio"));
    QVERIFY(!RecipientLine::looksLikeEmailList(rig.lines[1]->value()));
}

void TstRecipients::suggestionsPickedByKeys()
{
    KitWindow w;
    RecipientRig rig(w.home, book());
    QLineEdit* to = rig.fields[0]->input();
    to->setFocus();
    drainEvents();
    typeInto(to, "An");
    QVERIFY(rig.suggestions->isVisible());
    auto* model = rig.suggestions->model();
    // Four of the five contacts match: Zed, Anna and andy as prefix hits, then Joanna. Only Bob is
    // missing. The capital in "An" makes no difference.
    QCOMPARE(model->rowCount(), 4);
    QCOMPARE(model->index(0).data(ContactSuggestionModel::EmailRole).toString(), QStringLiteral("zed@corp.example"));
    // The first row is highlighted from the start, so Return can pick it without any arrow key.
    QVERIFY(model->index(0).data(ContactSuggestionModel::HighlightedRole).toBool());
    QTest::keyClick(to, Qt::Key_Down);
    QTest::keyClick(to, Qt::Key_Down);
    QTest::keyClick(to, Qt::Key_Up);
    // The highlight went from 0 to 1 to 2 and back to 1, which is Anna.
    QVERIFY(model->index(1).data(ContactSuggestionModel::HighlightedRole).toBool());
    // Return takes the highlighted contact here; the typed "An" is no address and could not be
    // committed itself.
    QTest::keyClick(to, Qt::Key_Return);
    drainEvents();
    QCOMPARE(rig.lines[0]->chips(), QStringList{"Anna Berg <anna@berg.example>"});
    QCOMPARE(rig.fields[0]->chipWidgets()[0]->label(), QStringLiteral("Anna Berg"));
    QCOMPARE(to->text(), QString());
    QVERIFY(to->hasFocus());
    // The chosen contact is not offered again.
    typeInto(to, "ann");
    for (int i = 0; i < model->rowCount(); ++i)
        QVERIFY(model->index(i).data(ContactSuggestionModel::EmailRole).toString() != "anna@berg.example");
    // Down past the end stays on the last row.
    for (int i = 0; i < 5; ++i)
        QTest::keyClick(to, Qt::Key_Down);
    // Zed and Joanna are left for "ann", so five presses of Down stop at row 1 and do not wrap
    // round.
    QVERIFY(model->index(model->rowCount() - 1).data(ContactSuggestionModel::HighlightedRole).toBool());
}

void TstRecipients::suggestionsPickedByMouse()
{
    KitWindow w;
    RecipientRig rig(w.home, book());
    QLineEdit* cc = rig.fields[1]->input();
    cc->setFocus();
    drainEvents();
    typeInto(cc, "bo");
    QListView* list = rig.suggestions->list();
    QCOMPARE(list->model()->rowCount(), 1);
    const QRect row = list->visualRect(list->model()->index(0, 0));
    // Item views take clicks on their viewport, and visualRect() gives viewport coordinates, so
    // the two fit together.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
    drainEvents();
    QCOMPARE(rig.lines[1]->chips(), QStringList{"Bob Stone <bob@stone.example>"});
    // Choosing with the mouse must leave the focus in the input, so the user can go on typing the
    // next recipient.
    QVERIFY(cc->hasFocus());
    // The pick clears the typed text, and an empty query has no hits to show.
    QVERIFY(!rig.suggestions->isVisible());
}

// Contacts outrank both other states: rows that can be used are shown even while more are loading
// or after an error. Without rows, the panel shows loading or the problem.
void TstRecipients::suggestionPanelStates()
{
    ContactSuggestions panel([](MailContact) {});
    panel.setInputs({{}, 0, true, std::nullopt});
    QVERIFY(panel.isLoadingShown());
    QVERIFY(panel.problemText().isEmpty());
    panel.setInputs({{}, 0, false, QStringLiteral("403 forbidden")});
    QVERIFY(!panel.isLoadingShown());
    // The panel passes the raw error through the same mapping as contactsProblem(), so the user
    // does not see the service's own wording.
    QCOMPARE(panel.problemText(), QStringLiteral("Contacts need permission: reconnect this account."));
    panel.setInputs({book().mid(0, 2), 1, true, QStringLiteral("403")});
    QVERIFY(!panel.isLoadingShown());
    QVERIFY(panel.problemText().isEmpty());
    // The panel itself is never shown in this test, so isVisible() would be false regardless.
    // isHidden() tells whether the list was hidden explicitly.
    QVERIFY(!panel.list()->isHidden());
    // A name made of blanks counts as missing, so the initial and the title fall back to the
    // address.
    QCOMPARE(ContactSuggestionDelegate::initialFor(contact("  ", "andy@x.io")), QStringLiteral("A"));
    QCOMPARE(ContactSuggestionDelegate::titleFor(contact(" ", "andy@x.io")), QStringLiteral("andy@x.io"));
    QCOMPARE(ContactSuggestionDelegate::subtitleFor(contact("Andy", "andy@x.io")), QStringLiteral("andy@x.io"));
    // Without a name the title is already the address, and the second line stays empty so as not
    // to repeat it.
    QVERIFY(ContactSuggestionDelegate::subtitleFor(contact("", "andy@x.io")).isEmpty());
}

// Hands out the suite without exposing its class. The object has no parent, so the caller owns it.
QObject* newRecipientTests()
{
    return new TstRecipients;
}

#include "tst_recipients.moc"
