/*
 * Checks the widgets around the mail list: rail, toolbar with search field, side pane, empty
 * states and new-mail pill. A test gives a widget its inputs, finds children by object name to
 * read or click them, and watches signals with QSignalSpy. To show that equal inputs cost nothing,
 * several tests wait until the widget is exposed, drain the events, attach a RepaintCounter, set
 * the same inputs again and expect no paints or layouts. The mail palette is shared by all tests,
 * so cleanup() puts it back after each one.
 */
#include "chrome_fixtures.h"

#include "test_async.h"

#include "inbox/desktop_inbox_toolbar.h"
#include "inbox/desktop_panes.h"
#include "inbox/desktop_rail.h"
#include "platform/number_conversions.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "widgets/glyph_button.h"
#include "widgets/label_button.h"
#include "widgets/painted_text.h"
#include "widgets/search_token_chip.h"
#include "widgets/shortcut_key.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QShortcut>
#include <QSignalSpy>
#include <QVariantAnimation>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;
using namespace chromefix;

namespace {

// Searches the whole tree below root, hidden widgets included. The result is null when the name is
// missing or the widget has another type, so a test that does not check it first will crash on a
// renamed child.
template<typename T = QWidget>
T* child(QWidget* root, const QString& name)
{
    return root->findChild<T*>(name);
}

// Label and query differ on purpose: the chip shows the label, while its object name and the
// removal signal are checked against the query.
const SearchToken kFrom{SearchTokenKind::from, u"Bob Stone"_s, u"from:bob@x.org"_s};
const SearchToken kUnread{SearchTokenKind::filter, u"Unread"_s, u"is:unread"_s};

// The plain title state: no search, checks, backlog or pending prefix. Tests set it again to bring
// a changed toolbar back.
DesktopInboxToolbarInputs titleInputs()
{
    DesktopInboxToolbarInputs in;
    in.folderName = u"Inbox"_s;
    in.accountText = u"ann@work.org"_s;
    return in;
}

}  // namespace

class ChromeTests : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after each test function and each data row, also after a failure. The
    // palette outlives the widgets, so without the reset a test that switched to the light one
    // would change the colours for those after it.
    void cleanup()
    {
        mailPalette().setValue(mailPaletteById(u"mirl-dark"_s));
        drainEvents();
    }

    // --- numbers and key caps ---

    void thousandsGroupsDigits_data()
    {
        QTest::addColumn<qint64>("n");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << u"0"_s;
        QTest::newRow("hundred") << qint64(100) << u"100"_s;
        QTest::newRow("999") << qint64(999) << u"999"_s;
        QTest::newRow("thousand") << qint64(1000) << u"1,000"_s;
        QTest::newRow("millions") << qint64(1234567) << u"1,234,567"_s;
        QTest::newRow("negative") << qint64(-1234) << u"-1,234"_s;
        // The sign is not a digit: grouping by text length alone would give "-,999".
        QTest::newRow("negative small") << qint64(-999) << u"-999"_s;
        // The lowest qint64 has no positive counterpart, as its magnitude is one above the
        // maximum. Code that first negates the number would overflow here.
        QTest::newRow("lowest") << std::numeric_limits<qint64>::min() << u"-9,223,372,036,854,775,808"_s;
    }
    void thousandsGroupsDigits()
    {
        QFETCH(qint64, n);
        QFETCH(QString, text);
        QCOMPARE(thousands(n), text);
    }

    void shortcutKeySpellsKeysAndPicksColours()
    {
        ShortcutKey key(u"⌘K"_s, true);
        QCOMPARE(key.shownText(), u"Ctrl+K"_s);
        ShortcutKey::Colors strong = ShortcutKey::colorsFor(true);
        QCOMPARE(strong.background, MailColors::surfaceRaised());
        QCOMPARE(strong.border, MailColors::line());
        QCOMPARE(strong.text, MailColors::textMuted());
        ShortcutKey::Colors dim = ShortcutKey::colorsFor(false);
        QCOMPARE(dim.text, MailColors::textFaint());
        // A dim cap scales the alpha of each colour by its own factor, 0.65 for the background and
        // 0.45 for the border. The tolerance allows for the rounding when QColor stores an alpha
        // value.
        QVERIFY(qAbs(dim.background.alphaF() - MailColors::surfaceSoft().alphaF() * 0.65f) < 0.01f);
        QVERIFY(qAbs(dim.border.alphaF() - MailColors::line().alphaF() * 0.45f) < 0.01f);
        const QSize before = key.sizeHint();
        key.setLabel(u"G …"_s);
        QCOMPARE(key.shownText(), u"G …"_s);
        // "G …" is shorter than "Ctrl+K", so a narrower hint shows that the size is worked out
        // anew for a new label.
        QVERIFY(key.sizeHint().width() < before.width());
    }

    void chipAsksToRemoveItsTokenAndCutsLongLabels()
    {
        SearchTokenChip chip(kFrom);
        QCOMPARE(chip.objectName(), u"search-chip-from:bob@x.org"_s);
        QSignalSpy removed(&chip, &SearchTokenChip::removeRequested);
        chip.show();
        QTest::mouseClick(&chip, Qt::LeftButton, {}, QPoint(10, chip.height() / 2));
        QCOMPARE(removed.count(), 0);  // the chip itself takes no clicks
        QTest::mouseClick(chip.removeButton(), Qt::LeftButton);
        QCOMPARE(removed.count(), 1);
        // The signal carries the whole token, so the receiver can tell which one to remove without
        // knowing the chip.
        QCOMPARE(removed.at(0).at(0).value<SearchToken>().query, kFrom.query);

        SearchTokenChip longChip({SearchTokenKind::filter, QString(60, u'w'), u"x"_s});
        longChip.show();
        QVERIFY(longChip.shownLabel().endsWith(u'…'));
        // The sum is 211, so the chip stays at 210 pixels or less although its label has 60 wide
        // letters.
        QVERIFY(longChip.width() < 8 + 181 + 19 + 3);
        // The label has to give way, not the remove button, which must still lie wholly inside the
        // chip.
        QVERIFY(longChip.rect().contains(longChip.removeButton()->geometry()));
    }

    // --- rail ---

    void railButtonsRunTheirActions_data()
    {
        QTest::addColumn<QString>("name");
        // Signals are kept as SIGNAL() text so that one test body can spy on a different one per
        // row. The text is resolved at run time: a misspelt name still compiles, and its spy
        // counts nothing.
        QTest::addColumn<QByteArray>("signal");
        QTest::newRow("mailboxes") << u"rail-mailboxes"_s << QByteArray(SIGNAL(mailboxesClicked()));
        QTest::newRow("search") << u"rail-search"_s << QByteArray(SIGNAL(searchClicked()));
        QTest::newRow("compose") << u"rail-compose"_s << QByteArray(SIGNAL(composeClicked()));
        QTest::newRow("calendar") << u"rail-calendar"_s << QByteArray(SIGNAL(calendarClicked()));
        QTest::newRow("triage") << u"rail-triage"_s << QByteArray(SIGNAL(triageClicked()));
        QTest::newRow("command") << u"rail-command"_s << QByteArray(SIGNAL(commandPaletteClicked()));
        QTest::newRow("shortcuts") << u"rail-shortcuts"_s << QByteArray(SIGNAL(shortcutsClicked()));
        QTest::newRow("account") << u"rail-account"_s << QByteArray(SIGNAL(accountClicked()));
    }
    void railButtonsRunTheirActions()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, signal);
        DesktopRail rail;
        rail.resize(DesktopRail::kWidth, 600);
        // The one true flag is what shows the calendar button; without it the calendar row would
        // fail at isVisible().
        rail.setInputs({account(), false, true, false, false, false});
        rail.show();
        QSignalSpy spy(&rail, signal.constData());
        auto* button = child<QAbstractButton>(&rail, name);
        QVERIFY(button);
        QVERIFY(button->isVisible());
        // A click on the rail must not take the keyboard focus away from the widget that has it.
        QCOMPARE(button->focusPolicy(), Qt::NoFocus);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(spy.count(), 1);
    }

    void railShowsStateTooltipsAndDots()
    {
        DesktopRail rail;
        rail.resize(DesktopRail::kWidth, 600);
        rail.setInputs({account(), false, false, false, false, false});
        rail.show();
        QCOMPARE(rail.width(), 43);
        auto* calendar = child<GlyphButton>(&rail, u"rail-calendar"_s);
        auto* compose = child<GlyphButton>(&rail, u"rail-compose"_s);
        auto* triage = child<GlyphButton>(&rail, u"rail-triage"_s);
        auto* mailboxes = child<GlyphButton>(&rail, u"rail-mailboxes"_s);
        // The button is hidden, not missing: the pointer stays valid and its tooltip can be read
        // below, and the second setInputs shows the same object again.
        QVERIFY(!calendar->isVisible());
        // Without a calendar the triage button follows Compose.
        const auto top = [&](QWidget* w) { return w->mapTo(&rail, QPoint(0, 0)).y(); };
        // The step from Compose to triage is one button box plus a gap of 4, so the hidden
        // calendar leaves no hole.
        QCOMPARE(top(triage) - top(compose), DesktopRail::kButtonBox + 4);
        QCOMPARE(top(mailboxes), 14 + 2);
        QCOMPARE(mailboxes->toolTip(), u"Mailboxes · G then L"_s);
        QCOMPARE(child<QWidget>(&rail, u"rail-search"_s)->toolTip(), u"Search · /"_s);
        QCOMPARE(compose->toolTip(), u"Compose · C"_s);
        QCOMPARE(calendar->toolTip(), u"Calendar · G then C"_s);
        QCOMPARE(triage->toolTip(), u"Triage · G then R"_s);
        QCOMPARE(child<QWidget>(&rail, u"rail-command"_s)->toolTip(), u"Command · Ctrl+K"_s);
        QCOMPARE(child<QWidget>(&rail, u"rail-shortcuts"_s)->toolTip(), u"Shortcuts"_s);
        QVERIFY(!mailboxes->isActive());
        QVERIFY(!triage->isActive());
        QVERIFY(!child<QWidget>(&rail, u"triage-ready-dot"_s)->isVisible());

        // Turns on every flag in the same rail. The pointers fetched above are used again, so the
        // buttons must be updated in place and not rebuilt.
        rail.setInputs({account(), true, true, true, true, true});
        QVERIFY(calendar->isVisible());
        QVERIFY(mailboxes->isActive());
        QCOMPARE(mailboxes->glyphColor(), MailColors::lavender());
        QVERIFY(triage->isActive());
        // While triage is active its button leads back, so the tooltip names the way out instead
        // of the way in.
        QCOMPARE(triage->toolTip(), u"Back to Inbox · Esc"_s);
        QCOMPARE(compose->glyphColor(), MailColors::textMuted());
        QWidget* invitation = child<QWidget>(&rail, u"invitation-dot"_s);
        QWidget* ready = child<QWidget>(&rail, u"triage-ready-dot"_s);
        QVERIFY(invitation->isVisible());
        QVERIFY(ready->isVisible());
        // The position is relative to the dot's parent: 8 pixels wide, 9 from the top and 9 from
        // the right edge of a button box, which puts its left edge at kButtonBox - 17.
        QCOMPARE(ready->geometry(), QRect(DesktopRail::kButtonBox - 9 - 8, 9, 8, 8));
        QCOMPARE(invitation->parentWidget(), calendar);
        // The dot lies on top of a button, so mouse events have to pass through it.
        QVERIFY(ready->testAttribute(Qt::WA_TransparentForMouseEvents));
        // The lower buttons and the avatar sit at the bottom.
        auto* avatar = child<QWidget>(&rail, u"rail-account"_s);
        // Mapping the avatar's lower edge into the rail gives 587 of 600, a margin of 13.
        QCOMPARE(avatar->mapTo(&rail, QPoint(0, avatar->height())).y(), 600 - 13);
    }

    void railIgnoresEqualInputsAndFollowsTheAccount()
    {
        DesktopRail rail;
        rail.resize(DesktopRail::kWidth, 600);
        DesktopRailInputs in{account(), true, true, false, true, false};
        rail.setInputs(in);
        rail.show();
        QVERIFY(QTest::qWaitForWindowExposed(&rail));
        // The first paint has to be over before the counter starts, or it would be counted against
        // the equal inputs below.
        drainEvents();
        RepaintCounter counter(&rail);
        DesktopRailInputs same = in;
        // The accounts now differ, but not in anything the rail draws. A comparison of the whole
        // account would repaint the rail for every new thread.
        same.account.threads.append(mailThread(u"t"_s, u"A"_s, u"a@x.org"_s, u"S"_s));  // not shown by the rail
        rail.setInputs(same);
        drainEvents();
        QCOMPARE(counter.paints, 0);
        QCOMPARE(counter.layouts, 0);

        // A QPointer turns null when its object is destroyed. That is how the test sees that new
        // initials replace the avatar widget and that the old one is gone once the events are
        // drained.
        QPointer<QWidget> before = child<QWidget>(&rail, u"account-photo"_s);
        DesktopRailInputs other = in;
        other.account.initials = u"BX"_s;
        rail.setInputs(other);
        drainEvents();
        QVERIFY(counter.paints > 0);
        // Has to be looked up again, since the widget found before the change no longer exists.
        QWidget* after = child<QWidget>(&rail, u"account-photo"_s);
        QVERIFY(after);
        QVERIFY(before.isNull());
    }

    // --- toolbar ---

    void backlogOnlyOverNinetyNineInTheInbox_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("searching");
        QTest::addColumn<QString>("label");  // empty: no button
        // The limit lies between this row and the next: 99 gives no button, 100 does.
        QTest::newRow("99") << 99 << u"INBOX"_s << false << QString();
        QTest::newRow("100") << 100 << u"INBOX"_s << false << u"100 in Inbox · Triage them"_s;
        QTest::newRow("grouped") << 1204 << u"INBOX"_s << false << u"1,204 in Inbox · Triage them"_s;
        QTest::newRow("searching") << 500 << u"INBOX"_s << true << QString();
        QTest::newRow("other folder") << 500 << u"SENT"_s << false << QString();
    }
    void backlogOnlyOverNinetyNineInTheInbox()
    {
        QFETCH(int, count);
        QFETCH(QString, folder);
        QFETCH(bool, searching);
        QFETCH(QString, label);
        DesktopInboxToolbar toolbar;
        toolbar.resize(800, DesktopInboxToolbar::kHeight);
        toolbar.show();
        DesktopInboxToolbarInputs in = titleInputs();
        // The function decides from count, folder and search whether there is a backlog; the
        // toolbar just shows what it is given. Both are tested together here.
        in.backlog = desktopTriageBacklog(count, folder, searching);
        toolbar.setInputs(in);
        auto* button = child<LabelButton>(&toolbar, u"triage-backlog"_s);
        QCOMPARE(button->isVisible(), !label.isEmpty());
        // Rows without a label end here, as there is no visible button to click.
        if (label.isEmpty())
            return;
        QCOMPARE(button->text(), label);
        QCOMPARE(button->focusPolicy(), Qt::NoFocus);
        QSignalSpy triage(&toolbar, &DesktopInboxToolbar::triageRequested);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(triage.count(), 1);
        // Without a backlog the button goes.
        toolbar.setInputs(titleInputs());
        QVERIFY(!button->isVisible());
    }

    void selectionModeComesAndGoesWithTheChecks()
    {
        DesktopInboxToolbar toolbar;
        toolbar.resize(800, DesktopInboxToolbar::kHeight);
        toolbar.setInputs(titleInputs());
        toolbar.show();
        QCOMPARE(toolbar.height(), 56);
        QWidget* selection = child<QWidget>(&toolbar, u"desktop-selection-toolbar"_s);
        QVERIFY(toolbar.searchField()->isVisible());
        QVERIFY(!selection->isVisible());
        QCOMPARE(toolbar.searchField()->mapTo(&toolbar, QPoint(0, 0)), QPoint(23, 10));

        DesktopInboxToolbarInputs in = titleInputs();
        // The count alone switches the mode: above zero the selection bar takes the place of the
        // search field, and back at zero the field returns.
        in.checkedCount = 1234;
        toolbar.setInputs(in);
        QVERIFY(selection->isVisible());
        QVERIFY(!toolbar.searchField()->isVisible());
        // Unlike the backlog, this count is not grouped: 1234, not 1,234.
        QCOMPARE(child<PaintedText>(&toolbar, u"desktop-selected-count"_s)->text(), u"1234 selected"_s);
        QCOMPARE(child<QAbstractButton>(&toolbar, u"desktop-remind"_s)->text(), u"Remind  H"_s);
        QCOMPARE(child<QAbstractButton>(&toolbar, u"desktop-archive"_s)->text(), u"Archive  E"_s);
        auto* close = child<QAbstractButton>(&toolbar, u"desktop-clear-selection"_s);
        QCOMPARE(close->toolTip(), u"Clear selection · Esc"_s);

        QSignalSpy clear(&toolbar, &DesktopInboxToolbar::clearSelectionRequested);
        QSignalSpy remind(&toolbar, &DesktopInboxToolbar::remindRequested);
        QSignalSpy archive(&toolbar, &DesktopInboxToolbar::archiveRequested);
        QTest::mouseClick(child<QAbstractButton>(&toolbar, u"desktop-remind"_s), Qt::LeftButton);
        QTest::mouseClick(child<QAbstractButton>(&toolbar, u"desktop-archive"_s), Qt::LeftButton);
        QTest::mouseClick(close, Qt::LeftButton);
        QCOMPARE(remind.count(), 1);
        QCOMPARE(archive.count(), 1);
        QCOMPARE(clear.count(), 1);

        toolbar.setInputs(titleInputs());
        QVERIFY(!selection->isVisible());
        QVERIFY(toolbar.searchField()->isVisible());
    }

    void pendingPrefixShowsAHighlightedKeyCap()
    {
        DesktopInboxToolbar toolbar;
        toolbar.resize(800, DesktopInboxToolbar::kHeight);
        toolbar.setInputs(titleInputs());
        toolbar.show();
        // Found by its type, as the toolbar's key cap is looked up without an object name; a
        // second ShortcutKey in the toolbar could make this find the wrong one.
        auto* key = toolbar.findChild<ShortcutKey*>();
        QVERIFY(!key->isVisible());
        DesktopInboxToolbarInputs in = titleInputs();
        in.pendingPrefix = u"G"_s;
        toolbar.setInputs(in);
        QVERIFY(key->isVisible());
        QCOMPARE(key->shownText(), u"G …"_s);
        QVERIFY(key->isHighlighted());
        // The right edge of the cap keeps 12 pixels from that of the toolbar: at a width of 800 it
        // ends at 788.
        QCOMPARE(toolbar.width() - 12 - key->mapTo(&toolbar, QPoint(key->width(), 0)).x(), 0);
    }

    void toolbarIgnoresEqualInputs()
    {
        DesktopInboxToolbar toolbar;
        toolbar.resize(800, DesktopInboxToolbar::kHeight);
        DesktopInboxToolbarInputs in = titleInputs();
        in.backlog = 120;
        in.pendingPrefix = u"G"_s;
        in.searchActive = true;
        in.tokens = {kFrom, kUnread};
        toolbar.setInputs(in);
        toolbar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&toolbar));
        drainEvents();
        // Compared by pointer further down, so an equal list means that the very same chip widgets
        // were kept, not that equal ones were built.
        const QList<SearchTokenChip*> chips = toolbar.searchField()->chips();
        RepaintCounter counter(&toolbar);
        // Passes a copy, so the toolbar has to compare values to notice that nothing changed.
        toolbar.setInputs(DesktopInboxToolbarInputs(in));
        drainEvents();
        QCOMPARE(counter.paints, 0);
        QCOMPARE(counter.layouts, 0);
        QCOMPARE(toolbar.searchField()->chips(), chips);
        // A palette switch repaints with the new colours.
        mailPalette().setValue(mailPaletteById(u"mirl-light"_s));
        drainEvents();
        QVERIFY(counter.paints > 0);
        // A repaint alone is not enough: the typed text takes its colour from the widget's own
        // QPalette, which has to be set again on a switch.
        QCOMPARE(toolbar.searchField()->palette().color(QPalette::Text), MailColors::text());
        // A chip with another label is a change.
        in.tokens[1].label = u"Not read"_s;
        toolbar.setInputs(in);
        // Only the label changed, not the query, so the comparison of tokens has to include the
        // label or the old text would stay on screen.
        QVERIFY(toolbar.searchField()->chips() != chips);
    }

    // --- search field ---

    void titleShowsUntilTheFieldIsEntered()
    {
        QWidget window;
        // A second place for the focus. The field starts editing as soon as it has the focus, so
        // the title can be checked only while another widget holds it.
        auto* other = new QLineEdit(&window);
        auto* toolbar = new DesktopInboxToolbar(&window);
        toolbar->setGeometry(0, 30, 700, DesktopInboxToolbar::kHeight);
        window.resize(700, 100);
        toolbar->setInputs(titleInputs());
        window.show();
        // hasFocus() is true only in the active window, so the focus checks below depend on this
        // wait.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        other->setFocus();
        DesktopSearchField* field = toolbar->searchField();
        QVERIFY(!field->isEditing());
        QCOMPARE(field->folderName(), u"Inbox"_s);
        QCOMPARE(field->shownAccountText(), u"ann@work.org"_s);
        PaintedText* account = child<PaintedText>(toolbar, u"desktop-title-account"_s);
        QVERIFY(account->isVisible());
        QCOMPARE(account->text(), u"ann@work.org"_s);
        // QRect::right() is the last pixel inside, x + width - 1. The 1 makes up for that, and 10
        // is the gap between title and account.
        QCOMPARE(account->x(), field->folderTitle()->geometry().right() + 1 + 10);
        // One baseline for both.
        const auto baseline = [](PaintedText* t) { return t->y() + QFontMetricsF(t->textFont()).ascent(); };
        // Top plus ascent is the baseline. Two fonts of different size have different tops on one
        // baseline, so the tops cannot be compared; one pixel is allowed for rounding.
        QVERIFY(qAbs(baseline(account) - baseline(field->folderTitle())) <= 1);
        // A click on the title does nothing.
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, field->mapTo(&window, QPoint(20, field->height() / 2)));
        // The click above goes through the window, so Qt picks the receiver as it does for a real
        // click. Sent straight to the field, it would bypass the mouse transparency that the title
        // state relies on.
        QVERIFY(!field->hasFocus());
        QVERIFY(other->hasFocus());

        // The focus alone starts editing; the inputs still say that no search is active.
        field->setFocus();
        QVERIFY(field->hasFocus());
        QVERIFY(field->isEditing());
        QVERIFY(!account->isVisible());
        QVERIFY(!field->testAttribute(Qt::WA_TransparentForMouseEvents));
        // Without chips the text starts at the smallest prefix, and with nothing to clear there is
        // no clear button.
        QCOMPARE(field->textMargins().left(), DesktopSearchField::kMinPrefix);
        QVERIFY(!field->clearButton()->isVisible());
        other->setFocus();
        QVERIFY(!field->isEditing());

        // A long account text is cut to the room beside the title.
        DesktopInboxToolbarInputs in = titleInputs();
        // 200 letters are far wider than the toolbar's 700 pixels, so the text must end in an
        // ellipsis.
        in.accountText = QString(200, u'a') + u"@work.org"_s;
        toolbar->setInputs(in);
        QVERIFY(field->shownAccountText().endsWith(u'…'));
    }

    void activeSearchShowsChipsAndClearButton()
    {
        DesktopInboxToolbar toolbar;
        toolbar.resize(800, DesktopInboxToolbar::kHeight);
        DesktopInboxToolbarInputs in = titleInputs();
        in.searchActive = true;
        in.tokens = {kFrom, kUnread};
        toolbar.setInputs(in);
        toolbar.show();
        DesktopSearchField* field = toolbar.searchField();
        QVERIFY(field->isEditing());  // without the focus
        QCOMPARE(field->chips().size(), 2);
        auto* first = child<SearchTokenChip>(&toolbar, u"search-chip-from:bob@x.org"_s);
        auto* second = child<SearchTokenChip>(&toolbar, u"search-chip-is:unread"_s);
        QVERIFY(first && second && first->isVisible());
        // The chips form a row from x = 24 with gaps of 5. The left text margin then starts 5
        // after the last chip, so typed text cannot run under the chips.
        QCOMPARE(first->x(), 16 + 8);
        QCOMPARE(second->x(), first->geometry().right() + 1 + 5);
        QCOMPARE(field->textMargins().left(), second->geometry().right() + 1 + 5);
        // Keeps the width of the clear button free, so long text ends before it.
        QCOMPARE(field->textMargins().right(), DesktopSearchField::kClearWidth);
        QVERIFY(field->clearButton()->isVisible());
        QCOMPARE(field->clearButton()->toolTip(), u"Clear search · Esc"_s);

        QSignalSpy removed(&toolbar, &DesktopInboxToolbar::removeTokenRequested);
        QSignalSpy cleared(&toolbar, &DesktopInboxToolbar::clearSearchRequested);
        QTest::mouseClick(second->removeButton(), Qt::LeftButton);
        QCOMPARE(removed.count(), 1);
        // The second chip was clicked, so its query must arrive and not that of the first.
        QCOMPARE(removed.at(0).at(0).value<SearchToken>().query, u"is:unread"_s);
        QTest::mouseClick(field->clearButton(), Qt::LeftButton);
        QCOMPARE(cleared.count(), 1);

        // The search ends through the inputs: without searchActive and tokens the field drops its
        // chips and, not having the focus, goes back to the title.
        toolbar.setInputs(titleInputs());
        QVERIFY(!field->isEditing());
        QVERIFY(field->chips().isEmpty());
        QVERIFY(!field->clearButton()->isVisible());
    }

    void keysGoToTheHookFirst()
    {
        DesktopInboxToolbar toolbar;
        toolbar.resize(800, DesktopInboxToolbar::kHeight);
        toolbar.setInputs(titleInputs());
        toolbar.show();
        QVERIFY(QTest::qWaitForWindowActive(&toolbar));
        DesktopSearchField* field = toolbar.searchField();
        field->setFocus();
        QList<int> seen;
        bool autoRepeatSeen = false;
        // The hook sees a key before the field does. True means that the key is taken and the
        // field must do nothing with it; false lets it through.
        field->setKeyHook([&](QKeyEvent* key) {
            seen.append(key->key());
            autoRepeatSeen = autoRepeatSeen || key->isAutoRepeat();
            return key->key() == Qt::Key_Down || key->key() == Qt::Key_Tab || key->key() == Qt::Key_X;
        });
        QSignalSpy changed(&toolbar, &DesktopInboxToolbar::textChanged);
        QSignalSpy submitted(&toolbar, &DesktopInboxToolbar::submitted);
        QSignalSpy escape(&toolbar, &DesktopInboxToolbar::escapePressed);

        QTest::keyClicks(field, u"ab"_s);
        QCOMPARE(field->text(), u"ab"_s);
        // One signal for each typed letter, the last one with the full text.
        QCOMPARE(changed.count(), 2);
        QCOMPARE(changed.last().at(0).toString(), u"ab"_s);
        QTest::keyClick(field, Qt::Key_X);  // taken by the hook
        QTest::keyClick(field, Qt::Key_Tab);
        QCOMPARE(field->text(), u"ab"_s);
        // Tab would normally move the focus on; as the hook took it, the field keeps the focus.
        QVERIFY(field->hasFocus());
        QCOMPARE(seen, (QList<int>{Qt::Key_A, Qt::Key_B, Qt::Key_X, Qt::Key_Tab}));
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(submitted.count(), 1);
        QTest::keyClick(field, Qt::Key_Escape);
        QCOMPARE(escape.count(), 1);
        // Built by hand because the last argument marks it as an auto-repeat, as when Escape is
        // held down. sendEvent delivers at once, so the event may live on the stack.
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(field, &repeat);
        QCOMPARE(escape.count(), 2);
        QVERIFY(autoRepeatSeen);

        // Escape that the hook takes is not reported.
        field->setKeyHook([](QKeyEvent* key) { return key->key() == Qt::Key_Escape; });
        QTest::keyClick(field, Qt::Key_Escape);
        // Still the count from before, so the hook's true stops the signal too and not just the
        // key's effect.
        QCOMPARE(escape.count(), 2);

        // Text set by the screen is not reported back as a change.
        field->setText(u"from:x"_s);
        // QLineEdit emits textChanged for setText as well. If the toolbar passed that on, the
        // screen would take its own update for typing.
        QCOMPARE(changed.count(), 2);
    }

    // Before Qt looks for a matching shortcut, it sends the focused widget a ShortcutOverride. A
    // widget that accepts it gets the key press and the shortcut does not fire. The field
    // therefore has to leave the screen's key combinations unaccepted, and it claims Escape for
    // itself.
    void screenShortcutsAreNotClaimed_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("claimed");
        QTest::newRow("ctrl+k") << int(Qt::Key_K) << int(Qt::ControlModifier) << false;
        QTest::newRow("ctrl+r") << int(Qt::Key_R) << int(Qt::ControlModifier) << false;
        QTest::newRow("ctrl+j") << int(Qt::Key_J) << int(Qt::ControlModifier) << false;
        QTest::newRow("meta+k") << int(Qt::Key_K) << int(Qt::MetaModifier) << false;
        QTest::newRow("escape") << int(Qt::Key_Escape) << int(Qt::NoModifier) << true;
    }
    void screenShortcutsAreNotClaimed()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, claimed);
        DesktopSearchField field;
        field.show();
        QKeyEvent override(QEvent::ShortcutOverride, key, Qt::KeyboardModifiers(modifiers));
        // Events start out as accepted. Clearing the flag first means that a true result can come
        // only from the field.
        override.setAccepted(false);
        QApplication::sendEvent(&field, &override);
        QCOMPARE(override.isAccepted(), claimed);
    }

    // The same rule from end to end: with the focus in the field, the window's own shortcut has to
    // fire and the text has to stay as it is.
    void windowShortcutFiresWhileTheFieldHasFocus()
    {
        QWidget window;
        auto* toolbar = new DesktopInboxToolbar(&window);
        toolbar->resize(700, DesktopInboxToolbar::kHeight);
        toolbar->setInputs(titleInputs());
        QShortcut palette(QKeySequence(u"Ctrl+K"_s), &window);
        QSignalSpy activated(&palette, &QShortcut::activated);
        window.resize(700, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        toolbar->searchField()->setFocus();
        QTest::keyClicks(toolbar->searchField(), u"abc"_s);
        // With the cursor after the "a", a line edit that treats Ctrl+K as "delete to the end of
        // the line" would leave just "a"; at the end of the text nothing would show.
        toolbar->searchField()->setCursorPosition(1);
        QTest::keyClick(toolbar->searchField(), Qt::Key_K, Qt::ControlModifier);
        QCOMPARE(activated.count(), 1);
        QCOMPARE(toolbar->searchField()->text(), u"abc"_s);
    }

    // --- side pane ---

    void sidePaneListsTheSendersThreads()
    {
        MailAccount acc = account();
        const MailThreadPtr selected = mailThread(u"s"_s, u"Bob Stone"_s, u"bob@x.org"_s, u"Subject 2"_s);
        selected->label = u"Work"_s;
        acc.threads = {mailThread(u"a"_s, u"Bob"_s, u"BOB@x.org"_s, u"Subject 1"_s),
                       mailThread(u"o1"_s, u"Other"_s, u"other@x.org"_s, u"Other 1"_s), selected};
        // Brings the sender to eight threads, more than the six that the pane is expected to list.
        for (int i = 3; i <= 8; ++i)
            acc.threads.append(mailThread(u"b%1"_s.arg(i), u"Bob"_s, u"bob@X.ORG"_s, u"Subject %1"_s.arg(i)));
        DesktopContextPane pane;
        pane.resize(320, 600);
        pane.setInputs(selected, acc);
        pane.show();
        QVERIFY(!child<QWidget>(&pane, u"context-no-selection"_s)->isVisible());
        QCOMPARE(child<PaintedText>(&pane, u"context-sender"_s)->text(), u"Bob Stone"_s);
        QCOMPARE(child<PaintedText>(&pane, u"context-email"_s)->text(), u"bob@x.org"_s);
        QStringList shown;
        // Asks for seven names although six lines are expected, so a seventh visible line would
        // fail the comparison below.
        for (int i = 0; i < 7; ++i) {
            auto* line = child<PaintedText>(&pane, u"context-subject-%1"_s.arg(i));
            if (line && line->isVisible()) {
                shown.append(line->text());
                // color() returns the address of a colour function, not a colour, hence the
                // comparison with &MailColors::text. The selected thread stands out from the rest
                // by it.
                QVERIFY(line->color() == (line->text() == u"Subject 2"_s ? &MailColors::text : &MailColors::textMuted));
            }
        }
        QCOMPARE(shown, (QStringList{u"Subject 1"_s, u"Subject 2"_s, u"Subject 3"_s, u"Subject 4"_s,
                                     u"Subject 5"_s, u"Subject 6"_s}));
        QVERIFY(child<QWidget>(&pane, u"context-label"_s)->isVisible());
        QCOMPARE(child<PaintedText>(&pane, u"context-label"_s)->text(), u"Work"_s);
        QCOMPARE(child<QWidget>(&pane, u"context-sender"_s)->geometry().topLeft(), QPoint(29, 29));

        // Changes made in place show on the next call; the same view again is left alone.
        selected->subject = u"Renamed"_s;
        // The pane is handed the same shared pointer as before, so comparing pointers would find
        // no change. It has to compare what it shows with the thread's present content.
        selected->label.reset();
        pane.setInputs(selected, acc);
        QCOMPARE(child<PaintedText>(&pane, u"context-subject-1"_s)->text(), u"Renamed"_s);
        QVERIFY(!child<QWidget>(&pane, u"context-label"_s)->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        drainEvents();
        RepaintCounter counter(&pane);
        pane.setInputs(selected, acc);
        drainEvents();
        QCOMPARE(counter.paints, 0);
        QCOMPARE(counter.layouts, 0);

        // A null thread is a valid input and brings up the placeholder text.
        pane.setInputs(nullptr, acc);
        QVERIFY(child<QWidget>(&pane, u"context-no-selection"_s)->isVisible());
        QCOMPARE(child<PaintedText>(&pane, u"context-no-selection"_s)->text(), u"No conversation selected"_s);
    }

    // --- empty states ---

    void emptySearchShowsStateAndClears_data()
    {
        QTest::addColumn<bool>("searching");
        QTest::addColumn<QString>("error");  // empty: none
        QTest::addColumn<QString>("title");  // empty: only "Searching all mail…"
        QTest::newRow("searching") << true << QString() << QString();
        // The query is quoted as typed, with both of its blanks.
        QTest::newRow("no match") << false << QString() << u"No mail matches “Unread  report”"_s;
        QTest::newRow("failed") << false << u"Quota exceeded"_s << u"Gmail search failed"_s;
    }
    void emptySearchShowsStateAndClears()
    {
        QFETCH(bool, searching);
        QFETCH(QString, error);
        QFETCH(QString, title);
        DesktopEmptySearch view;
        view.resize(600, 400);
        view.setInputs(u"Unread  report"_s, searching,
                       error.isEmpty() ? std::nullopt : std::optional<QString>(error));
        view.show();
        auto* searchingText = child<PaintedText>(&view, u"search-searching"_s);
        QCOMPARE(searchingText->isVisible(), searching);
        QCOMPARE(searchingText->text(), u"Searching all mail…"_s);
        // While the search runs there is neither a verdict nor anything to clear, so title and
        // button stay hidden.
        QCOMPARE(view.title()->isVisible(), !searching);
        QCOMPARE(child<QWidget>(&view, u"search-clear"_s)->isVisible(), !searching);
        if (searching)
            return;
        QCOMPARE(view.title()->text(), title);
        QCOMPARE(view.errorText()->isVisible(), !error.isEmpty());
        // Exactly one of the two glyphs shows, and the error text decides which.
        QCOMPARE(child<QWidget>(&view, u"search-failed-glyph"_s)->isVisible(), !error.isEmpty());
        QCOMPARE(child<QWidget>(&view, u"search-no-match-glyph"_s)->isVisible(), error.isEmpty());
        // The error label is hidden when there is no error, so its text is checked only when there
        // is one.
        if (!error.isEmpty())
            QCOMPARE(view.errorText()->text(), error);
        QSignalSpy clear(&view, &DesktopEmptySearch::clearRequested);
        QTest::mouseClick(child<QWidget>(&view, u"search-clear"_s), Qt::LeftButton);
        QCOMPARE(clear.count(), 1);
    }

    void emptyStatesIgnoreEqualInputs()
    {
        DesktopEmptySearch search;
        search.resize(500, 300);
        search.setInputs(u"x"_s, false, u"e"_s);
        EmptyFolder folder;
        folder.resize(500, 300);
        folder.setFolderName(u"Receipts"_s);
        QCOMPARE(folder.text()->text(), u"Nothing in Receipts"_s);
        search.show();
        folder.show();
        QVERIFY(QTest::qWaitForWindowExposed(&search));
        QVERIFY(QTest::qWaitForWindowExposed(&folder));
        // Both windows must have finished their first paint before the counters start.
        drainEvents();
        RepaintCounter searchCounter(&search);
        RepaintCounter folderCounter(&folder);
        search.setInputs(u"x"_s, false, u"e"_s);
        folder.setFolderName(u"Receipts"_s);
        drainEvents();
        // The sum of two counts that cannot be negative is zero only if both are.
        QCOMPARE(searchCounter.paints + searchCounter.layouts, 0);
        QCOMPARE(folderCounter.paints + folderCounter.layouts, 0);
        folder.setFolderName(u"Travel"_s);
        QCOMPARE(folder.text()->text(), u"Nothing in Travel"_s);
    }

    // --- new-mail pill ---

    void pillShowsTheCountAndSlidesIn()
    {
        QWidget host;
        host.resize(400, 200);
        auto* pill = new PendingUpdatesPill(&host);
        host.show();
        QCOMPARE(pill->objectName(), u"inbox-new-mail-pill"_s);
        // A new pill has no count yet and must stay hidden even though its parent is shown.
        QVERIFY(!pill->isVisible());
        pill->setCount(3);
        QVERIFY(pill->isVisible());
        QCOMPARE(pill->text(), u"3 new"_s);
        QCOMPARE(pill->accessibleName(), u"Show 3 new emails"_s);
        QCOMPARE(pill->focusPolicy(), Qt::NoFocus);
        QVariantAnimation* appear = pill->appearAnimation();
        QCOMPARE(appear->state(), QAbstractAnimation::Running);
        QCOMPARE(appear->duration(), 180);
        QCOMPARE(appear->easingCurve().type(), QEasingCurve::OutCubic);
        // Sets the animation's time by hand, so the values do not depend on how fast the test
        // runs.
        appear->setCurrentTime(0);
        QCOMPARE(pill->appearance(), 0.0);
        appear->setCurrentTime(90);
        // 90 of 180 ms is a progress of 0.5. OutCubic turns it into 1 - 0.5^3 = 0.875, so the
        // eased value is expected and not the plain half.
        QCOMPARE(pill->appearance(), QEasingCurve(QEasingCurve::OutCubic).valueForProgress(0.5));
        appear->setCurrentTime(180);
        QCOMPARE(pill->appearance(), 1.0);

        // A new count while shown does not play the entrance again; counts are not grouped.
        pill->setCount(1500);
        QCOMPARE(pill->text(), u"1500 new"_s);
        QCOMPARE(pill->accessibleName(), u"Show 1500 new emails"_s);
        // The animation stopped when its time reached 180 above. Still being stopped now shows
        // that the new count did not start it again.
        QCOMPARE(appear->state(), QAbstractAnimation::Stopped);
        // No layout manages the pill, so it has to resize itself when a longer count needs more
        // room.
        QCOMPARE(pill->size(), pill->sizeHint());

        QSignalSpy clicked(pill, &QAbstractButton::clicked);
        // pillRect() is the visible part; the widget is larger to leave room for the shadow, and
        // clicks there must not count.
        QTest::mouseClick(pill, Qt::LeftButton, {}, pill->pillRect().center());
        QCOMPARE(clicked.count(), 1);
        QTest::mouseClick(pill, Qt::LeftButton, {}, QPoint(1, 1));  // the shadow's room
        QCOMPARE(clicked.count(), 1);

        // Zero hides the pill, which makes the next count a new appearance, so the entrance plays
        // again.
        pill->setCount(0);
        QVERIFY(!pill->isVisible());
        pill->setCount(2);
        QCOMPARE(appear->state(), QAbstractAnimation::Running);
    }
};

// Hands the tests out as a plain QObject, since the class is known only in this source. The object
// has no parent, so the caller owns it.
QObject* newChromeTests()
{
    return new ChromeTests;
}

#include "tst_chrome.moc"
