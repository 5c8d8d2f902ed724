/*
 * Drives the folder panel, account sheet and theme picker of an inbox screen with synthetic keys
 * and clicks, then checks what the widgets show and what reaches the controller and the stores.
 * Most tests start with rig(), which builds a screen with recorded account operations and leaves
 * it in m_rig and m_places for panel(), find() and the wait helpers. init() resets the records and
 * the global palette, and cleanup() drops the rig. Stored settings share one temporary folder for
 * the whole run. The whole-app test builds a ShellRig instead and points the theme store back at
 * that folder when it ends.
 */
#include "tst_inbox_screen/inbox_screen_rig.h"
#include "tst_shell/shell_rig.h"

#include "inbox/folders/folder_groups.h"
#include "inbox/folders/folder_overlay.h"
#include "inbox/folders/folder_panel.h"
#include "inbox/folders/folder_panel_model.h"
#include "inbox/folders/inbox_places.h"
#include "inbox/desktop_rail.h"
#include "settings/account_sheet.h"
#include "settings/account_tile.h"
#include "settings/settings_parts.h"
#include "settings/theme_choice.h"
#include "settings/theme_picker.h"
#include "settings/theme_previews.h"
#include "storage/notification_settings.h"
#include "storage/theme_store.h"
#include "test_async.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "theme/mail_theme.h"
#include "widgets/label_button.h"
#include "widgets/mail_menu_button.h"
#include "widgets/painted_text.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

namespace {

MailAccount accountWith(const QString& id, QList<MailFolder> extra = {}, int threads = 3,
                        const QString& folder = QStringLiteral("INBOX"))
{
    MailAccount a = inboxfix::account(id, inboxfix::threads(id.left(1), threads), folder);
    // Appending leaves the fixture's own folders at their indexes, which matters to tests that
    // pick folders.at(0) or at(1).
    a.folders.append(extra);
    return a;
}

// Returns folder ids, not the "folder-..." row keys that rowOfKey() takes. The order is that of
// the rows on display.
QStringList tileKeys(const FolderPanelModel* model)
{
    QStringList keys;
    // entry is read for tile rows alone; headings, section rows and the "No matching folder" text
    // are passed over.
    for (const FolderPanelModel::Row& row : model->rows())
        if (row.kind == FolderPanelModel::Kind::tile)
            keys.append(row.entry->folder.id);
    return keys;
}

QStringList entryIds(const QList<FolderEntry>& entries)
{
    QStringList ids;
    for (const FolderEntry& e : entries)
        ids.append(e.account.id + QLatin1Char('/') + e.folder.id);
    return ids;
}

// w must not be null, so a looked-up widget needs its QVERIFY first. The event is handed to w
// itself rather than to whatever lies at that point of the window, so a rail button can be clicked
// while the overlay is open.
void clickCentre(QWidget* w)
{
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center());
}

}  // namespace

// Qt Test runs the slots on one object, so a member keeps its value from test to test unless
// init() or cleanup() resets it.
class TstPlaces : public QObject
{
    Q_OBJECT

private:
    // Holds the theme and notification files. It lives as long as the test object, so a palette id
    // saved by one test is still on disk in the next; a test that reads the store has to write to
    // it first.
    QTemporaryDir m_dir;
    // Owns the window, the controller and the navigator that the tests reach through r.
    std::unique_ptr<InboxScreenRig> m_rig;
    // Not deleted here. It belongs to the screen last given to installInboxPlaces(), so a test
    // that swaps the screen must set it again.
    InboxPlaces* m_places = nullptr;
    // What recordRemove() was asked to remove, in order of the calls.
    QList<MailAccount> m_removed;
    int m_signIns = 0;

    // Replaces the screen the rig came with by one whose account operations end in the recorders
    // below. Call it before panel(), openSheet() or find(), which go through m_rig and m_places.
    // The reference it returns is good until cleanup() or the next rig().
    InboxScreenRig& rig(QList<MailAccount> accounts)
    {
        m_rig = std::make_unique<InboxScreenRig>(std::move(accounts));
        // A copy of the inputs of the screen the rig made, so the new screen differs in its three
        // account operations and in nothing else.
        InboxScreenInputs in = m_rig->screen->inputs();
        // The root state's account operations, recorded.
        in.addAccount = [this]() -> QCoro::Task<> { return recordSignIn(); };
        // Both operations count in m_signIns, so a test can't tell adding an account from signing
        // in again.
        in.signIn = in.addAccount;
        // The lambda just forwards. The coroutine is a member function with a by-value parameter,
        // so its frame holds the account and doesn't depend on how long the lambda object lives.
        in.removeAccount = [this](MailAccount account) { return recordRemove(std::move(account)); };
        auto* screen = new InboxScreen(in, m_rig->clock);
        m_rig->navigator->resetTo(screen);
        // resetTo() has put the new screen in place of the old one, so the rig's pointer must
        // follow before anything goes through m_rig->screen.
        m_rig->screen = screen;
        m_rig->settle();
        // The list has the keys before a panel or sheet opens; the tests expect the focus to come
        // back to it after closing.
        screen->threadList()->setFocus();
        m_places = installInboxPlaces(screen);
        return *m_rig;
    }
    // A QCoro task starts running when it is called, so the count has gone up by the time the
    // caller has the task in hand.
    QCoro::Task<> recordSignIn()
    {
        ++m_signIns;
        co_return;
    }
    QCoro::Task<> recordRemove(MailAccount account)
    {
        m_removed.append(account);
        // Recording alone would leave the account in the list; the controller has to drop it for a
        // test to see accounts() shrink from two to one.
        m_rig->controller->removeAccount(account.id);
        co_return;
    }
    // Null until the overlay has made a panel, so tests check it or wait for it first. Fetch it
    // again after a reopening instead of keeping an old pointer.
    FolderPanel* panel() const { return m_places->folderOverlay()->panel(); }
    // 1.0 is the end of the opening movement; before that, rows are not yet where a click would
    // look for them. On a timeout the macro marks the test as failed but returns from this helper
    // alone, so the caller carries on. The same holds for waitClosed().
    void waitOpen() { QTRY_VERIFY(m_places->folderOverlay()->value() == 1.0); }
    void waitClosed() { QTRY_VERIFY(m_places->folderOverlay()->isClosed()); }
    // Goes through the rail button, as a user would, and returns null if no sheet came up. The
    // tests also poll accountSheet() for null to learn that a sheet has gone.
    AccountSheet* openSheet()
    {
        auto* rail = m_rig->screen->rail();
        clickCentre(rail->findChild<QAbstractButton*>(QStringLiteral("rail-account")));
        m_rig->settle();
        return m_places->accountSheet();
    }
    // Searches the rig's whole window by object name and gives null when there is no match or the
    // match is not a T. Tests use the null result to prove that something is absent.
    template<typename T = QWidget>
    T* find(const QString& name) const
    {
        return m_rig->window.findChild<T*>(name);
    }

private slots:
    // Runs once, before the first test. The pickers write to the folder set here, which is why
    // tests can read the result through ThemeStore(m_dir.path()).
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        setThemeStoreFolder(m_dir.path());
    }
    // Runs before each test and before each row of a data-driven one.
    void init()
    {
        m_removed.clear();
        m_signIns = 0;
        // The palette is global to the process, so a light one chosen by the last test would
        // otherwise still be in force. Several tests count on starting from "mirl-dark".
        mailPalette().setValue(mailPaletteById(QStringLiteral("mirl-dark")));
    }
    // Runs after a failed test too, so a window left open halfway does not reach the next one.
    // m_places is cleared because its screen goes with the rig.
    void cleanup()
    {
        m_rig.reset();
        m_places = nullptr;
    }

    // ---- folder groups

    void groups_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<bool>("expanded");
        // The expected "account/folder" ids in the order the arrow keys walk them.
        QTest::addColumn<QStringList>("navigable");
        const QString a = QStringLiteral("a@x.org/");
        QTest::newRow("collapsed") << QString() << false
                                   << QStringList{a + "INBOX", a + "STARRED", a + "SENT", a + "CHAT",
                                                  a + "SPAM", a + "TRASH"};
        // Against the collapsed row, the category and the two labels appear between CHAT and SPAM;
        // the other entries keep their places.
        QTest::newRow("expanded") << QString() << true
                                  << QStringList{a + "INBOX", a + "STARRED", a + "SENT", a + "CHAT",
                                                 a + "CATEGORY_SOCIAL", a + "Label_1", a + "Label_2",
                                                 a + "SPAM", a + "TRASH"};
        // The filter is trimmed and ignores case, so this is a search for "o". It finds Inbox,
        // Social and the label named Work, the last two although their sections are collapsed.
        QTest::newRow("filter opens sections") << QStringLiteral("  O ") << false
                                               << QStringList{a + "INBOX", a + "CATEGORY_SOCIAL", a + "Label_1"};
        // "label_" occurs in the ids Label_1 and Label_2 but in no folder name, so even with the
        // sections expanded nothing matches.
        QTest::newRow("id is not searched") << QStringLiteral("label_") << true << QStringList{};
    }
    // Input order must not matter: TRASH comes first among the extra folders and STARRED fourth,
    // yet the expected lists have STARRED second and TRASH last.
    void groups()
    {
        QFETCH(QString, filter);
        QFETCH(bool, expanded);
        QFETCH(QStringList, navigable);
        // No IMPORTANT or UNREAD: the fixed order skips them, CHAT follows.
        MailAccount a = accountWith(QStringLiteral("a@x.org"),
                                    {{QStringLiteral("TRASH"), QStringLiteral("Trash"), true},
                                     {QStringLiteral("CHAT"), QStringLiteral("Chat"), true},
                                     {QStringLiteral("CATEGORY_SOCIAL"), QStringLiteral("Social"), true},
                                     {QStringLiteral("STARRED"), QStringLiteral("Starred"), true},
                                     {QStringLiteral("SPAM"), QStringLiteral("Spam"), true}});
        const FolderGroups groups = FolderGroups::of(a, {}, filter);
        // One column feeds both flags, so the categories and the labels open or close together
        // here; a case with one of them open is not covered.
        QCOMPARE(entryIds(groups.navigable(a, expanded, expanded, filter)), navigable);
    }

    // ---- the folder panel through the keyboard

    void gThenLFiltersAndOpensALabel()
    {
        InboxScreenRig& r = rig({accountWith(QStringLiteral("ann@x.org"))});
        // Keyed by folder id and filled before the folder is opened, so that opening Label_2 shows
        // travel0 and travel1.
        r.folderThreads[QStringLiteral("Label_2")] = inboxfix::threads(QStringLiteral("travel"), 2);
        r.key(Qt::Key_G, Qt::NoModifier, QStringLiteral("g"));
        r.key(Qt::Key_L, Qt::NoModifier, QStringLiteral("l"));
        QVERIFY(panel());
        waitOpen();
        // The focus can arrive later than the end of the opening movement, hence the retrying
        // form.
        QTRY_COMPARE(QApplication::focusWidget(), panel()->filterField());
        QCOMPARE(panel()->accountLine(), QStringLiteral("ann@x.org"));
        // Labels are collapsed at first.
        QCOMPARE(tileKeys(panel()->model()), (QStringList{"INBOX", "SENT"}));
        // "tra" is part of Label_2's name and of neither INBOX nor SENT. The filter shows the
        // label although its section is collapsed.
        QTest::keyClicks(panel()->filterField(), QStringLiteral("tra"));
        QCOMPARE(tileKeys(panel()->model()), (QStringList{"Label_2"}));
        // Typed letters filter; none was taken as a folder jump.
        QVERIFY(r.selectedFolders.isEmpty());
        // No arrow key was pressed: with a filter in place, Return opens the match without one.
        QTest::keyClick(panel()->filterField(), Qt::Key_Return);
        r.settle();
        QCOMPARE(r.selectedFolders, QStringList{QStringLiteral("Label_2")});
        QCOMPARE(inboxfix::ids(r.screen->displayedThreads()), (QStringList{"travel0", "travel1"}));
        waitClosed();
        QTRY_COMPARE(QApplication::focusWidget(), r.screen->threadList());
        // The back step returns to the Inbox.
        r.key(Qt::Key_Escape);
        QCOMPARE(r.controller->activeAccount().selectedFolderId, QStringLiteral("INBOX"));
    }

    // The reachable entries are INBOX at 0, STARRED at 1 and SENT at 2 while the labels are
    // collapsed. The tests below push past both ends to show that the highlight stops there and
    // doesn't wrap.
    void arrowsWalkTheNavigableList()
    {
        InboxScreenRig& r = rig({accountWith(QStringLiteral("ann@x.org"),
                                             {{QStringLiteral("STARRED"), QStringLiteral("Starred"), true}})});
        waitTask(m_places->showFolderPicker());
        waitOpen();
        FolderPanel* p = panel();
        // The first Down from no highlight lands after the open folder (INBOX).
        QTest::keyClick(p->filterField(), Qt::Key_Down);
        QCOMPARE(entryIds(p->navigable()).at(p->highlighted()), QStringLiteral("ann@x.org/STARRED"));
        // From STARRED at 1 the first press reaches SENT at 2 and the other four stay there.
        for (int i = 0; i < 5; ++i)
            QTest::keyClick(p->filterField(), Qt::Key_Down);
        // Stops on the last reachable entry: the collapsed labels are skipped.
        QCOMPARE(entryIds(p->navigable()).at(p->highlighted()), QStringLiteral("ann@x.org/SENT"));
        // Two presses go from 2 to 0, and the remaining three must not move to -1 or round to the
        // end.
        for (int i = 0; i < 5; ++i)
            QTest::keyClick(p->filterField(), Qt::Key_Up);
        QCOMPARE(p->highlighted(), 0);
        // Opening the labels section makes them reachable; a filter change resets the highlight.
        const int labels = p->model()->rowOfKey(QStringLiteral("folder-section-labels"));
        QTest::mouseClick(p->list()->viewport(), Qt::LeftButton, Qt::NoModifier,
                          p->list()->visualRect(p->model()->index(labels)).center());
        // The click went to the viewport because visualRect() gives viewport coordinates; a
        // section row toggles its section and does not count as a folder.
        QVERIFY(p->labelsExpanded());
        QCOMPARE(tileKeys(p->model()), (QStringList{"INBOX", "STARRED", "SENT", "Label_1", "Label_2"}));
        QTest::keyClicks(p->filterField(), QStringLiteral("zzz"));
        // -1 means no highlight. The old index would point into a list that is now empty.
        QCOMPARE(p->highlighted(), -1);
        QCOMPARE(p->model()->rowAt(0).text, QStringLiteral("No matching folder"));
        // Either state will do: the bottom list may be hidden, or shown with no rows.
        QVERIFY(!p->bottomList()->isVisible() || p->bottomModel()->rowCount() == 0);
        // With no highlight and no match, Return has nothing to open and must leave the panel as
        // it is.
        QTest::keyClick(p->filterField(), Qt::Key_Return);
        r.settle();
        QVERIFY(r.selectedFolders.isEmpty());
        QTest::keyClick(p->filterField(), Qt::Key_Escape);
        waitClosed();
        QTRY_COMPARE(QApplication::focusWidget(), r.screen->threadList());
    }

    void mouseOpensClosesAndCounts()
    {
        // The four threads are what the count on the open tile is compared with further down.
        InboxScreenRig& r = rig({accountWith(QStringLiteral("ann@x.org"),
                                             {{QStringLiteral("TRASH"), QStringLiteral("Trash"), true}}, 4)});
        QAbstractButton* mailboxes = r.screen->rail()->findChild<QAbstractButton*>(QStringLiteral("rail-mailboxes"));
        clickCentre(mailboxes);
        waitOpen();
        FolderPanel* p = panel();
        // The count is on the open tile only.
        const int inbox = p->model()->rowOfKey(QStringLiteral("folder-ann@x.org-INBOX"));
        QVERIFY(p->model()->rowAt(inbox).open);
        QCOMPARE(p->model()->index(inbox).data(FolderPanelModel::CountRole).toInt(), 4);
        // TRASH sits in the separate bottom list, so it is looked up in bottomModel() and not
        // among the rows of model().
        QCOMPARE(p->bottomModel()->rowAt(0).entry->folder.id, QStringLiteral("TRASH"));
        // The rail button toggles; a click on the scrim closes too.
        clickCentre(mailboxes);
        waitClosed();
        clickCentre(mailboxes);
        waitOpen();
        FolderOverlay* overlay = m_places->folderOverlay();
        // The panel lies at the left edge of the overlay, so a point 20 pixels in from the right
        // edge falls on the scrim.
        QTest::mouseClick(overlay, Qt::LeftButton, Qt::NoModifier, QPoint(overlay->width() - 20, 200));
        waitClosed();
        QTRY_COMPARE(QApplication::focusWidget(), r.screen->threadList());
        // Escape closes it from outside its own field too, before anything else Escape does.
        clickCentre(mailboxes);
        waitOpen();
        r.screen->threadList()->setFocus();
        // G leaves a pending prefix, which gives Escape two things to undo. The first press takes
        // the panel and leaves the prefix; the second clears the prefix.
        r.key(Qt::Key_G);
        r.key(Qt::Key_Escape);
        waitClosed();
        QVERIFY(r.screen->pendingPrefix());
        r.key(Qt::Key_Escape);
        QVERIFY(!r.screen->pendingPrefix());
        // A click on a tile opens its folder.
        clickCentre(mailboxes);
        waitOpen();
        // The panel was closed and opened again since p was set, so the pointer is renewed.
        p = panel();
        const int sent = p->model()->rowOfKey(QStringLiteral("folder-ann@x.org-SENT"));
        QTest::mouseClick(p->list()->viewport(), Qt::LeftButton, Qt::NoModifier,
                          p->list()->visualRect(p->model()->index(sent)).center());
        r.settle();
        QCOMPARE(r.selectedFolders, QStringList{QStringLiteral("SENT")});
        waitClosed();
    }

    // The resize happens inside the panelCreated signal: a direct connection runs the lambda
    // before the emitting code goes on. The opening then has to finish with an area that is 10
    // pixels narrower than when it began.
    void areaResizedWhileThePanelIsMadeKeepsIt()
    {
        InboxScreenRig& r = rig({accountWith(QStringLiteral("ann@x.org"))});
        FolderOverlay* overlay = m_places->folderOverlay();
        QWidget* area = overlay->parentWidget();
        // The window's layout may resize the inbox in the middle of an opening.
        const QMetaObject::Connection resize = connect(overlay, &FolderOverlay::panelCreated, this,
                                                       [area] { area->resize(area->width() - 10, area->height()); });
        waitTask(m_places->showFolderPicker());
        // The opening is over, so a later panelCreated must not shrink the area again.
        disconnect(resize);
        QVERIFY(panel());
        waitOpen();
        // Left at 0 means the panel slid in completely and was not left part of the way outside.
        QCOMPARE(panel()->geometry().left(), 0);
        QVERIFY(panel()->isVisible());
        r.settle();
    }

    void unifiedPanelOpensAnotherAccountsLabel()
    {
        InboxScreenRig& r = rig({accountWith(QStringLiteral("ann@x.org")), accountWith(QStringLiteral("bob@y.org")),
                                 accountWith(QStringLiteral("cy@z.org"))});
        r.controller->setUnified(true);
        r.settle();
        // History for the first account, to be dropped by the switch.
        waitTask(r.screen->openFolder(r.controller->activeAccount().folders.at(1)));
        // Opening the second folder and then the first leaves steps in this account's history, so
        // the goBack() at the end has something it could wrongly return to.
        waitTask(r.screen->openFolder(r.controller->activeAccount().folders.at(0)));
        waitTask(m_places->showFolderPicker());
        waitOpen();
        FolderPanel* p = panel();
        QCOMPARE(p->accountLine(), QStringLiteral("All accounts"));
        QTest::keyClicks(p->filterField(), QStringLiteral("work"));
        // Label_1 exists in each of the three accounts; the account part shows that the entries
        // follow the order of the accounts.
        QCOMPARE(entryIds(p->navigable()),
                 (QStringList{"ann@x.org/Label_1", "bob@y.org/Label_1", "cy@z.org/Label_1"}));
        // Adding the bool counts one for each heading row, and one is expected per account that
        // has a match.
        int headings = 0;
        for (const FolderPanelModel::Row& row : p->model()->rows())
            headings += row.kind == FolderPanelModel::Kind::accountHeading;
        QCOMPARE(headings, 3);
        // The open folder is filtered out, so the first Down lands on ann's label at 0 and the
        // second on bob's at 1.
        QTest::keyClick(p->filterField(), Qt::Key_Down);
        QTest::keyClick(p->filterField(), Qt::Key_Down);
        QTest::keyClick(p->filterField(), Qt::Key_Return);
        r.settle();
        QCOMPARE(r.controller->activeAccount().id, QStringLiteral("bob@y.org"));
        QCOMPARE(r.controller->activeAccount().selectedFolderId, QStringLiteral("Label_1"));
        waitClosed();
        // The old account's history went with the switch: back goes to bob's Inbox.
        r.key(Qt::Key_Escape);
        QCOMPARE(r.selectedFolders.last(), QStringLiteral("INBOX"));
        QCOMPARE(r.controller->activeAccount().id, QStringLiteral("bob@y.org"));
        // Back on ann, whose two openings would have allowed a step back had the switch not
        // dropped them.
        r.controller->switchAccount(0);
        QVERIFY(!r.screen->goBack());
    }

    // ---- accounts

    void altTwoSwitchesAndClosesThePanel()
    {
        // Left with SENT open, so that coming back on INBOX can be told from simply keeping the
        // folder.
        MailAccount second = accountWith(QStringLiteral("bob@y.org"), {}, 2, QStringLiteral("SENT"));
        InboxScreenRig& r = rig({accountWith(QStringLiteral("ann@x.org")), second});
        waitTask(m_places->showFolderPicker());
        waitOpen();
        // Keyboard focus counts in an active window, so the window is activated before the focus
        // is compared.
        r.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&r.window));
        QTRY_COMPARE(QApplication::focusWidget(), panel()->filterField());
        // Not while the panel's filter field has the focus: it is a text field.
        QTest::keyClick(panel()->filterField(), Qt::Key_2, Qt::AltModifier);
        r.settle();
        // The index starts at 0, so this is still ann; Alt+2 stands for index 1.
        QCOMPARE(r.controller->activeIndex(), 0);
        r.screen->threadList()->setFocus();
        QTest::keyClick(r.screen->threadList(), Qt::Key_2, Qt::AltModifier);
        r.settle();
        QCOMPARE(r.controller->activeIndex(), 1);
        waitClosed();
        // Left on Sent, it comes back on its Inbox without a history entry.
        QCOMPARE(r.controller->activeAccount().selectedFolderId, QStringLiteral("INBOX"));
        QCOMPARE(r.selectedFolders, QStringList{QStringLiteral("INBOX")});
    }

    // The steps build on each other: the switch makes bob active, so the removal further down is
    // of an account that is not active.
    void accountSheetListsSwitchesAddsAndRemoves()
    {
        InboxScreenRig& r = rig({accountWith(QStringLiteral("ann@x.org")), accountWith(QStringLiteral("bob@y.org"))});
        AccountSheet* sheet = openSheet();
        QVERIFY(sheet);
        QVERIFY(find(QStringLiteral("settings-account-ann@x.org")));
        QVERIFY(find(QStringLiteral("settings-account-bob@y.org")));
        // Exactly one tile carries the marker for the active account; the next check tells which
        // one.
        QCOMPARE(sheet->findChildren<QWidget*>(QStringLiteral("settings-account-active")).size(), 1);
        QVERIFY(find<AccountTile>(QStringLiteral("settings-account-ann@x.org"))->isActive());
        // The unified card needs more than one account; oneAccountHasNoUnifiedCard covers the
        // other side.
        QVERIFY(find(QStringLiteral("settings-unified")));
        // A tile switches and closes the sheet.
        QTest::mouseClick(find(QStringLiteral("settings-account-bob@y.org")), Qt::LeftButton, Qt::NoModifier,
                          QPoint(80, 20));
        r.settle();
        QCOMPARE(r.controller->activeIndex(), 1);
        QTRY_VERIFY(!m_places->accountSheet());
        QTRY_COMPARE(QApplication::focusWidget(), r.screen->threadList());

        openSheet();
        clickCentre(find<LabelButton>(QStringLiteral("settings-add-account")));
        r.settle();
        QCOMPARE(m_signIns, 1);
        QTRY_VERIFY(!m_places->accountSheet());

        // Remove from a tile's menu: the sheet closes, then the question; Cancel keeps everything.
        for (const bool confirm : {false, true}) {
            // Cancel has to come first, since confirming removes the tile that the next pass would
            // need. The wait lets the last dialog go, or find() could return the old one.
            QTRY_VERIFY(!find(QStringLiteral("remove-account-dialog")));
            openSheet();
            find<AccountTile>(QStringLiteral("settings-account-ann@x.org"))->menuButton()->open();
            r.settle();
            // The menu entry is looked up after settling because it exists once the menu is open.
            QWidget* remove = find(QStringLiteral("settings-account-remove"));
            QVERIFY(remove);
            clickCentre(remove);
            r.settle();
            QTRY_VERIFY(find(QStringLiteral("remove-account-dialog")));
            // The sheet closes by itself once the question is asked; the test does nothing to
            // close it.
            QTRY_VERIFY(!m_places->accountSheet());
            auto* text = find<PaintedText>(QStringLiteral("remove-account-text"));
            QCOMPARE(text->text(), QStringLiteral("ann@x.org will be removed from Mirl Mail. Nothing is deleted from Gmail."));
            clickCentre(find(confirm ? QStringLiteral("remove-account-confirm") : QStringLiteral("remove-account-cancel")));
            r.settle();
            QCOMPARE(m_removed.size(), confirm ? 1 : 0);
        }
        QCOMPARE(m_removed.first().id, QStringLiteral("ann@x.org"));
        // recordRemove() passed the account on to the controller, so bob alone is left.
        QCOMPARE(r.controller->accounts().size(), 1);
    }

    void accountTilesShowNameAndAddress_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("subtitle");  // empty: none
        QTest::addColumn<QString>("shown");
        // The kind gives way to a name and is not added to it: the title is the name alone.
        QTest::newRow("name over the kind") << "Grace Hopper" << "Work" << "Grace Hopper";
        QTest::newRow("no kind") << "Grace Hopper" << "" << "Grace Hopper";
        // A name of one space counts as no name, so the title falls back to the subtitle.
        QTest::newRow("the kind stands in for no name") << " " << "Personal" << "Personal";
    }
    void accountTilesShowNameAndAddress()
    {
        QFETCH(QString, name);
        QFETCH(QString, subtitle);
        QFETCH(QString, shown);
        MailAccount ada = accountWith(QStringLiteral("ada@example.com"));
        ada.name = QStringLiteral("Ada Lovelace");
        ada.subtitle = QStringLiteral("Work");
        MailAccount grace = accountWith(QStringLiteral("grace@example.com"));
        grace.name = name;
        // For an empty column the subtitle keeps the value the fixture gave it.
        if (!subtitle.isEmpty())
            grace.subtitle = subtitle;
        rig({ada, grace});
        QVERIFY(openSheet());
        // The first account is the same in each data row and acts as a fixed point; the second one
        // varies with the row.
        const QList<QPair<QString, QString>> expected{{QStringLiteral("ada@example.com"), QStringLiteral("Ada Lovelace")},
                                                      {QStringLiteral("grace@example.com"), shown}};
        for (const auto& [email, title] : expected) {
            auto* tile = find<AccountTile>(QStringLiteral("settings-account-") + email);
            QVERIFY(tile);
            auto* nameText = tile->findChild<PaintedText*>(QStringLiteral("settings-account-name"));
            auto* emailText = tile->findChild<PaintedText*>(QStringLiteral("settings-account-email"));
            QVERIFY(nameText && emailText);
            QCOMPARE(nameText->text(), title);
            QCOMPARE(emailText->text(), email);
            // The accessible name follows the title, including the case where the subtitle stands
            // in for it.
            QCOMPARE(tile->accessibleName(), title);
            // Both lines are drawn whole, the address under the name, inside the tile.
            for (PaintedText* text : {nameText, emailText}) {
                QVERIFY(text->isVisible());
                QVERIFY(!text->isCut());
                QVERIFY(tile->rect().contains(QRect(text->mapTo(tile, QPoint(0, 0)), text->size())));
            }
            // Compares the top of the address with the bottom edge of the name, both in tile
            // coordinates. For a name at y 8 that is 18 high, the address must start at 26 or
            // further down.
            QVERIFY(emailText->mapTo(tile, QPoint(0, 0)).y() >= nameText->mapTo(tile, QPoint(0, nameText->height())).y());
        }
    }

    void settingsSheetKeepsTheKeys()
    {
        InboxScreenRig& r = rig({accountWith(QStringLiteral("ann@x.org")), accountWith(QStringLiteral("bob@y.org"))});
        AccountSheet* sheet = openSheet();
        QVERIFY(sheet);
        // No focus at all counts as outside, which also makes it safe to use focusWidget() as a
        // target once this has held.
        const auto inSheet = [&] {
            QWidget* focus = QApplication::focusWidget();
            return focus && (focus == sheet || sheet->isAncestorOf(focus));
        };
        // Preferences by a click: the new page has the keys.
        QTest::mouseClick(find<SettingsLinkRow>(QStringLiteral("settings-preferences")), Qt::LeftButton,
                          Qt::NoModifier, QPoint(60, 20));
        r.settle();
        QVERIFY(sheet->page() == SettingsPage::preferences);
        QVERIFY(inSheet());
        // Tab walks the sheet and never leaves it for the inbox under it.
        for (int i = 0; i < 25; ++i) {
            // The target is read afresh on each round, so the key goes to the widget the previous
            // Tab arrived at.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            // The message carries the number of the step, which tells how far the walk got before
            // it left the sheet.
            QVERIFY2(inSheet(), qPrintable(QString::number(i)));
        }
        // Escape goes back to the main page, still with the keys; Enter on Preferences opens it again.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        r.settle();
        QVERIFY(sheet->page() == SettingsPage::main);
        QVERIFY(inSheet());
        auto* preferences = find<SettingsLinkRow>(QStringLiteral("settings-preferences"));
        preferences->setFocus();
        QTest::keyClick(preferences, Qt::Key_Return);
        r.settle();
        QVERIFY(sheet->page() == SettingsPage::preferences);
        QVERIFY(inSheet());
        // Escape twice: back, then the sheet closes and the list has the keys again.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        r.settle();
        // The focus is read again because the page change moved it; settling in between lets the
        // first Escape finish before the second is sent.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!m_places->accountSheet());
        QTRY_COMPARE(QApplication::focusWidget(), r.screen->threadList());
    }

    // The inputs are handed over when a screen is built, so the test makes a second screen that
    // knows the notification settings. r.screen and m_places must follow it, since openSheet()
    // works through both.
    void settingsRowsChangeTheStoredSettings()
    {
        InboxScreenRig& r = rig({accountWith(QStringLiteral("ann@x.org")), accountWith(QStringLiteral("bob@y.org"))});
        NotificationSettings notifications(m_dir.path());
        // Copied from the screen rig() built, so the recorded account operations stay in use.
        InboxScreenInputs in = r.screen->inputs();
        in.notificationSettings = &notifications;
        auto* screen = new InboxScreen(in, r.clock);
        r.navigator->resetTo(screen);
        r.screen = screen;
        m_places = installInboxPlaces(screen);
        r.settle();

        AccountSheet* sheet = openSheet();
        // Unified switch: controller flag and toast; the sheet shows the new value.
        clickCentre(find<SettingsSwitchRow>(QStringLiteral("settings-unified"))->toggle());
        r.settle();
        QVERIFY(r.controller->unified());
        QCOMPARE(r.toastText(), QStringLiteral("Unified inbox"));
        // The row is looked up on each try, so the check also holds if the sheet makes its rows
        // anew.
        QTRY_VERIFY(find<SettingsSwitchRow>(QStringLiteral("settings-unified"))->value());

        auto* preferences = find<SettingsLinkRow>(QStringLiteral("settings-preferences"));
        QCOMPARE(preferences->subtitleText()->text(), QStringLiteral("Notifications, appearance"));
        QTest::mouseClick(preferences, Qt::LeftButton, Qt::NoModifier, QPoint(60, 20));
        QVERIFY(sheet->page() == SettingsPage::preferences);
        r.settle();
        auto* meetings = find<SettingsSwitchRow>(QStringLiteral("notify-meetings"));
        QVERIFY(meetings->value());
        // A click on the row's label area flips the value.
        QTest::mouseClick(meetings, Qt::LeftButton, Qt::NoModifier, QPoint(80, meetings->height() / 2));
        // The value in memory changes with the click, while the file is written later. Hence
        // whenWritten() before a second object reads the folder.
        QVERIFY(!notifications.meetings());
        waitTask(notifications.whenWritten());
        // A separate object on the same folder, so the value it reports came from disk and not
        // from notifications.
        NotificationSettings reloaded(m_dir.path());
        waitTask(reloaded.load());
        QVERIFY(!reloaded.meetings());
        QTRY_VERIFY(!find<SettingsSwitchRow>(QStringLiteral("notify-meetings"))->value());
        // Back to the main page; Done closes and changes nothing.
        clickCentre(find<LabelButton>(QStringLiteral("settings-back")));
        QVERIFY(sheet->page() == SettingsPage::main);
        // page() changes with the click, but the main page's button may take a moment longer to
        // appear.
        QTRY_VERIFY(find(QStringLiteral("settings-done")));
        clickCentre(find<LabelButton>(QStringLiteral("settings-done")));
        QTRY_VERIFY(!m_places->accountSheet());
        QVERIFY(r.controller->unified());
    }

    // Goes through the screen's setUnified(), which shows the toast, and not through the
    // controller's.
    void unifiedSwitchResetsAndToastsOnChangeOnly()
    {
        InboxScreenRig& r = rig({accountWith(QStringLiteral("ann@x.org"), {}, 6),
                                 accountWith(QStringLiteral("bob@y.org"), {}, 6)});
        r.key(Qt::Key_Down);
        r.key(Qt::Key_Down);
        // Two presses from row 0. Without this move the later check for 0 would prove nothing.
        QCOMPARE(r.cursor(), 2);
        r.screen->setUnified(true);
        r.settle();
        QVERIFY(r.controller->unified());
        QCOMPARE(r.cursor(), 0);
        // Six threads from each of the two accounts.
        QCOMPARE(r.screen->displayedThreads().size(), 12);
        QCOMPARE(r.toastText(), QStringLiteral("Unified inbox"));
        // With the first toast gone, a toast found after the repeated call could only be a new
        // one.
        r.toasts->clearSnackBars();
        r.screen->setUnified(true);
        QVERIFY(!r.toasts->currentSnackBar());
        r.screen->setUnified(false);
        QCOMPARE(r.toastText(), QStringLiteral("Inboxes split by account"));
    }

    // The store says "mirl-white" while init() has put "mirl-dark" in force. Return without a move
    // must keep the palette in force and write that one over the stored id.
    void enterAtOnceStoresThePaletteInForce()
    {
        InboxScreenRig& r = rig({accountWith(QStringLiteral("ann@x.org"))});
        waitTask(ThemeStore(m_dir.path()).save(QStringLiteral("mirl-white")));
        // The task ends when the dialog does, so it is kept and awaited after the key. Waiting
        // here would block before Return could be sent.
        auto picker = m_places->showThemePicker();
        r.settle();
        auto* dialog = find<ThemePicker>(QStringLiteral("theme-picker"));
        // The cast is there because QCOMPARE wants both sides to have the same type.
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(dialog));
        QTest::keyClick(dialog, Qt::Key_Return);
        waitTask(std::move(picker));
        QCOMPARE(mailPalette().value().id, QStringLiteral("mirl-dark"));
        QVERIFY(waitTask(ThemeStore(m_dir.path()).load()) == std::optional<QString>(QStringLiteral("mirl-dark")));
        QTRY_COMPARE(QApplication::focusWidget(), r.screen->threadList());
    }

    void oneAccountHasNoUnifiedCard()
    {
        rig({accountWith(QStringLiteral("ann@x.org"))});
        QVERIFY(openSheet());
        QVERIFY(!find(QStringLiteral("settings-unified")));
    }

    // ---- theme

    void themePickerPreviewsChoosesAndIsRemembered()
    {
        // Palettes are compared by address below: equal addresses show that the very palette
        // object from the lookup is in force, not one that merely looks like it.
        InboxScreenRig& r = rig({accountWith(QStringLiteral("ann@x.org"))});
        const MailPalette& dark = mailPaletteById(QStringLiteral("mirl-dark"));
        const MailPalette& light = mailPaletteById(QStringLiteral("mirl-light"));
        // An open settings sheet beside the inbox follows too.
        openSheet();
        QWidget* list = r.screen->threadList()->viewport();
        // Three threads leave the bottom of the list free, so a point 5 pixels above its end shows
        // plain background.
        const QPoint empty(list->width() / 2, list->height() - 5);
        QCOMPARE(list->grab().toImage().pixelColor(empty), QColor::fromRgba(dark.background));

        auto picker = ::showThemePicker(r.screen);
        r.settle();
        auto* dialog = find<ThemePicker>(QStringLiteral("theme-picker"));
        QVERIFY(dialog);
        // The highlight starts on the palette in force, which is the first row, so the Up that
        // follows has nowhere to go and must change nothing.
        QCOMPARE(dialog->highlighted(), 0);
        QTest::keyClick(dialog, Qt::Key_Up);
        QCOMPARE(&mailPalette().value(), &dark);
        QTest::keyClick(dialog, Qt::Key_Down);
        // The whole program previews the palette at once.
        QCOMPARE(&mailPalette().value(), &light);
        r.settle();
        QCOMPARE(list->grab().toImage().pixelColor(empty), QColor::fromRgba(light.background));
        QCOMPARE(m_places->accountSheet()->grab().toImage().pixelColor(QPoint(30, 6 + 60)),
                 QColor::fromRgba(light.background));
        // The Enter key of the number pad has a key code of its own, Key_Enter, and has to choose
        // just as Key_Return does.
        QTest::keyClick(dialog, Qt::Key_Enter, Qt::KeypadModifier);
        waitTask(std::move(picker));
        QCOMPARE(&mailPalette().value(), &light);
        // After a restart the stored id brings the palette back.
        const ThemeStore store(m_dir.path());
        const std::optional<QString> stored = waitTask(store.load());
        QVERIFY(stored == std::optional<QString>(QStringLiteral("mirl-light")));
        // The lookup takes the optional straight from load().
        QCOMPARE(&mailPaletteById(stored), &light);
    }

    void dismissingRestoresAndPreviewsApply()
    {
        InboxScreenRig& r = rig({accountWith(QStringLiteral("ann@x.org"))});
        const MailPalette& white = mailPaletteById(QStringLiteral("mirl-white"));
        auto picker = ::showThemePicker(r.screen);
        r.settle();
        auto* dialog = find<ThemePicker>(QStringLiteral("theme-picker"));
        // Hovering over "Mirl White" previews it; Escape puts the old palette back.
        QEnterEvent enter(QPointF(20, 20), QPointF(20, 20), QPointF(20, 20));
        // The picker's rows are dark, light and white, so index 2 is "Mirl White". sendEvent()
        // delivers the event before it returns, and the palette can be checked on the next line.
        QCoreApplication::sendEvent(dialog->rows().at(2), &enter);
        QCOMPARE(&mailPalette().value(), &white);
        QTest::keyClick(dialog, Qt::Key_Escape);
        waitTask(std::move(picker));
        QCOMPARE(mailPalette().value().id, QStringLiteral("mirl-dark"));

        // The previews in the settings apply and store at once, light ones first.
        openSheet();
        clickCentre(find<SettingsLinkRow>(QStringLiteral("settings-preferences")));
        r.settle();
        auto* previews = find<ThemePreviews>(QStringLiteral("theme-previews"));
        QVERIFY(previews);
        QStringList order;
        for (ThemePreview* preview : previews->previews())
            order.append(preview->palette().name);
        // This order differs from the picker's, where dark comes first, so an index from one list
        // can't be used in the other.
        QCOMPARE(order, (QStringList{"Mirl Light", "Mirl White", "Mirl Dark"}));
        clickCentre(find(QStringLiteral("theme-choice-mirl-white")));
        QCOMPARE(&mailPalette().value(), &white);
        // The palette changes with the click but the id is written later, so each try reads the
        // folder again.
        QTRY_VERIFY(waitTask(ThemeStore(m_dir.path()).load()) == std::optional<QString>(QStringLiteral("mirl-white")));
        QTRY_VERIFY(find<ThemePreview>(QStringLiteral("theme-choice-mirl-white"))->isSelected());
    }

    // ---- end to end: the real root state against the local Google stand-in

    void wholeAppFoldersAccountsAndTheme()
    {
        const QString ann = QStringLiteral("ann@example.com");
        const QString bob = QStringLiteral("bob@example.com");
        // Held by pointer so that the test decides when the shell goes, before the theme store
        // folder is set back.
        auto shell = std::make_unique<ShellRig>();
        shell->addSession(ann, QStringLiteral("Ann"));
        shell->addSession(bob, QStringLiteral("Bob"));
        shell->receive(ann, QStringLiteral("In the inbox"));
        const FakeGmail::Label& trips = shell->server->gmail().addLabel(ann, QStringLiteral("Trips"));
        FakeGmail::NewMessage labelled;
        // The message carries this label and not the inbox, so its subject can turn up only by
        // opening the folder.
        labelled.labelIds = QStringList{trips.id};
        shell->server->gmail().addMessage(
            ann,
            QByteArrayLiteral("From: Cy <cy@example.com>\r\nTo: ann@example.com\r\nSubject: Train tickets\r\n"
                              "Message-ID: <trip@example.com>\r\nDate: Mon, 2 Mar 2026 09:30:00 +0100\r\n"
                              "Content-Type: text/plain; charset=UTF-8\r\n\r\nSeats\r\n"),
            labelled);
        // The server is filled first, so the first sync already finds the messages and the label.
        shell->start();
        QTRY_VERIFY_WITH_TIMEOUT(shell->inbox(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(shell->state().controller()->accounts().size(), 2, 10000);
        InboxScreen* inbox = shell->inbox();
        QTRY_VERIFY(inbox->isVisible());
        // The order of the accounts after a start is not taken for granted. The loop has no end
        // check and relies on ann being among the two accounts waited for above.
        int annIndex = 0;
        while (shell->state().controller()->accounts().at(annIndex).id != ann)
            ++annIndex;
        waitTask(inbox->switchToAccount(annIndex));
        QTRY_VERIFY_WITH_TIMEOUT(shell->shownSubjects().contains(QStringLiteral("In the inbox")), 10000);
        InboxPlaces* places = InboxPlaces::of(inbox);
        QVERIFY(places);

        // G then L, type, Enter: the label's conversations come from Gmail.
        inbox->threadList()->setFocus();
        QTest::keyClick(inbox->threadList(), 'g');
        QTest::keyClick(inbox->threadList(), 'l');
        QTRY_VERIFY(places->folderOverlay()->panel());
        FolderPanel* panel = places->folderOverlay()->panel();
        QTRY_COMPARE(QApplication::focusWidget(), panel->filterField());
        QTest::keyClicks(panel->filterField(), QStringLiteral("trip"));
        QTest::keyClick(panel->filterField(), Qt::Key_Return);
        // Compares the whole list, so the inbox message must be gone as well.
        QTRY_COMPARE_WITH_TIMEOUT(shell->shownSubjects(), QStringList{QStringLiteral("Train tickets")}, 10000);
        QTRY_VERIFY(places->folderOverlay()->isClosed());

        // Remove Bob through the sheet: the root state forgets him.
        auto* rail = inbox->rail();
        clickCentre(rail->findChild<QAbstractButton*>(QStringLiteral("rail-account")));
        QTRY_VERIFY(places->accountSheet());
        places->accountSheet()->findChild<AccountTile*>(QStringLiteral("settings-account-") + bob)->menuButton()->open();
        QWidget* remove = nullptr;
        // The assignment inside the macro keeps the pointer from the try that succeeded. The
        // search starts at shell->app because find() looks in the window of m_rig, which this test
        // does not have.
        QTRY_VERIFY((remove = shell->app->findChild<QWidget*>(QStringLiteral("settings-account-remove"))));
        clickCentre(remove);
        QWidget* confirm = nullptr;
        QTRY_VERIFY((confirm = shell->app->findChild<QWidget*>(QStringLiteral("remove-account-confirm"))));
        clickCentre(confirm);
        QTRY_COMPARE_WITH_TIMEOUT(shell->state().controller()->accounts().size(), 1, 10000);
        QCOMPARE(shell->state().controller()->accounts().first().id, ann);
        // The account must be gone from the saved sessions too, or the next start would bring it
        // back.
        const QList<GoogleAuthSession> sessions = waitTask(shell->authService()->loadSessions());
        QCOMPARE(sessions.size(), 1);
        QCOMPARE(sessions.first().email, ann);

        // A theme chosen in the picker comes back after a restart.
        auto picker = ::showThemePicker(shell->inbox());
        ThemePicker* dialog = nullptr;
        QTRY_VERIFY((dialog = shell->app->findChild<ThemePicker*>(QStringLiteral("theme-picker"))));
        // Two steps from the dark row at 0 lead over light to white at 2.
        QTest::keyClick(dialog, Qt::Key_Down);
        QTest::keyClick(dialog, Qt::Key_Down);
        QTest::keyClick(dialog, Qt::Key_Return);
        waitTask(std::move(picker));
        QCOMPARE(mailPalette().value().id, QStringLiteral("mirl-white"));
        // Quit once nothing is on the wire, as the program would.
        QThreadPool* pool = QThreadPool::globalInstance();
        // Bounds the loop below to about five seconds. The loop goes on while a request is in
        // flight, the mail client has something waiting or a pool thread is busy. Events are
        // processed in each round because finished work may start more of it.
        QDeadlineTimer deadline(5000);
        do {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            pool->waitForDone(1000);
            drainEvents();
        } while ((shell->http->inFlight > 0 || shell->state().gmail().client().waiting() > 0
                  || pool->activeThreadCount() > 0)
                 && !deadline.hasExpired());
        // The app alone is destroyed; the shell keeps the server and the stored data, which makes
        // the next start() a restart.
        shell->app.reset();
        drainEvents();
        // Without this the global palette would still be "mirl-white" from the first run, and the
        // check after start() would pass with nothing loaded.
        mailPalette().setValue(mailPaletteById(QStringLiteral("mirl-dark")));
        shell->start();
        // Checked without a wait: the stored palette has to be in force when start() returns,
        // before the inbox is there.
        QCOMPARE(mailPalette().value().id, QStringLiteral("mirl-white"));
        QTRY_VERIFY_WITH_TIMEOUT(shell->inbox(), 10000);
        shell.reset();
        // The shell is gone by now; the tests that follow need the theme store on the shared
        // folder again.
        setThemeStoreFolder(m_dir.path());
    }

    // ---- settings parts

    void cardDividersAndHeading()
    {
        // Dividers run between rows, so a card with one row has none and the card with three rows
        // has two.
        SettingsCard one({new QWidget});
        QVERIFY(one.dividers().isEmpty());
        auto* a = new QWidget;
        auto* b = new QWidget;
        auto* c = new QWidget;
        for (QWidget* w : {a, b, c})
            w->setFixedHeight(44);
        SettingsCard three({a, b, c});
        three.resize(300, 200);
        three.show();
        QVERIFY(QTest::qWaitForWindowExposed(&three));
        const QList<QLineF> lines = three.dividers();
        QCOMPARE(lines.size(), 2);
        // A line starts 16 pixels in from the edge of the card and does not span its full width.
        QCOMPARE(lines.at(0).x1(), 16.0);
        QCOMPARE(SettingsHeading(QStringLiteral("Email actions")).shownText(), QStringLiteral("EMAIL ACTIONS"));
        // A switch row: the switch and the label area each report once.
        QList<bool> changes;
        // The row starts as true and hands a new value to the callback.
        SettingsSwitchRow row(QStringLiteral("Meetings"), std::nullopt, nullptr, nullptr, true,
                              [&changes](bool v) { changes.append(v); });
        row.resize(400, 50);
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        QTest::mouseClick(&row, Qt::LeftButton, Qt::NoModifier, QPoint(40, 25));
        clickCentre(row.toggle());
        // Both clicks report false: the row reports the opposite of the value it was given and
        // keeps showing that value until its owner sets another. Had it flipped by itself, the
        // second report would be true.
        QCOMPARE(changes, (QList<bool>{false, false}));
    }

    // ---- pictures

    void render_data()
    {
        QTest::addColumn<QString>("palette");
        QTest::newRow("dark") << QStringLiteral("mirl-dark");
        QTest::newRow("light") << QStringLiteral("mirl-light");
    }
    void render()
    {
        const QString dir = qEnvironmentVariable("MIRL_WIDGET_RENDER_DIR");
        // A normal run skips the pictures; they are made when the variable names a folder to write
        // to.
        if (dir.isEmpty())
            QSKIP("set MIRL_WIDGET_RENDER_DIR to render the places");
        QFETCH(QString, palette);
        mailPalette().setValue(mailPaletteById(palette));
        // The theme is built from the palette in force, so setting mailPalette() has to come
        // first.
        qApp->setPalette(buildMailTheme().palette);
        MailAccount ann = accountWith(QStringLiteral("ann@x.org"),
                                      {{QStringLiteral("STARRED"), QStringLiteral("Starred"), true},
                                       {QStringLiteral("DRAFT"), QStringLiteral("Drafts"), true},
                                       {QStringLiteral("CATEGORY_SOCIAL"), QStringLiteral("Social"), true},
                                       {QStringLiteral("SPAM"), QStringLiteral("Spam"), true},
                                       {QStringLiteral("TRASH"), QStringLiteral("Trash"), true}},
                                      12);
        ann.name = QStringLiteral("Ann Example");
        ann.subtitle = QStringLiteral("Work");
        MailAccount bob = accountWith(QStringLiteral("bob@y.org"));
        bob.accent = 0xffe8a23b;
        InboxScreenRig& r = rig({ann, bob});
        // Settles first so that pending layout is in the picture. A file is named after view and
        // palette, such as places-folder-panel-mirl-dark.png, so the two data rows don't overwrite
        // each other.
        const auto save = [&](QWidget* w, const QString& name) {
            r.settle();
            QVERIFY(w->grab().save(dir + QStringLiteral("/places-") + name + QLatin1Char('-') + palette +
                                   QStringLiteral(".png")));
        };
        waitTask(m_places->showFolderPicker());
        waitOpen();
        // Opens a section and moves the highlight, so that the picture shows both states.
        panel()->toggleSection(false);
        panel()->move(2);
        save(&r.window, QStringLiteral("folder-panel"));
        waitTask(m_places->closeFolders());

        AccountSheet* sheet = openSheet();
        save(&r.window, QStringLiteral("settings-sheet"));
        // The same open sheet in a smaller window; the size is put back before the next picture.
        r.window.resize(900, 600);
        save(&r.window, QStringLiteral("settings-sheet-900x600"));
        r.window.resize(1280, 800);
        sheet->open(SettingsPage::preferences);
        // The page slides in, and a grab before it reaches 0 would catch it on the way.
        QTRY_COMPARE(sheet->currentPage()->x(), 0);
        save(&r.window, QStringLiteral("preferences"));
        // Closes the sheet without a key or click, so that it is not under the picker in the last
        // picture.
        Navigator::closeRouteOf(sheet);
        r.settle();

        auto picker = ::showThemePicker(r.screen);
        r.settle();
        save(&r.window, QStringLiteral("theme-picker"));
        // Escape ends the dialog and with it the task that the next line waits for.
        QTest::keyClick(find(QStringLiteral("theme-picker")), Qt::Key_Escape);
        waitTask(std::move(picker));
    }
};

// Creates the QApplication the widgets need and runs the slots. The moc output is included below
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TstPlaces)
#include "tst_places.moc"
