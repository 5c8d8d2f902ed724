/*
 * Drives the inbox screen with key, mouse and controller events and checks what the user would see
 * and which mail operations start. Apart from the pane width arithmetic, a test builds its own
 * InboxScreenRig, acts, lets queued work run with settle(), and compares cursor, scroll position,
 * toasts and recorded calls. Delays run on the rig's manual clock; the QTRY checks and qWait()
 * take real time. The palette and mailScreenSeams() belong to the whole process, so what a test
 * sets there reaches later tests unless it is put back.
 */
#include "inbox_screen_rig.h"

#include "inbox/empty_folder.h"

#include "inbox/desktop_inbox_toolbar.h"
#include "inbox/desktop_rail.h"
#include "inbox/desktop_panes.h"
#include "inbox/inbox_zero.h"
#include "reader/thread_screen.h"
#include "test_async.h"
#include "widgets/mail_screen_seams.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "theme/mail_theme.h"

#include <QLineEdit>
#include <QScopeGuard>
#include <QtTest>

using namespace std::chrono_literals;
using inboxfix::ids;

// Qt Test runs the slots in the order declared here, and a slot ending in _data supplies the rows
// for the test of the same name.
class TstInboxScreen : public QObject
{
    Q_OBJECT

private slots:
    void accountColoursFollowALivePaletteSwitch();
    void sizes_data();
    void sizes();
    void listAreaStates();
    void cursorKeysMoveAndKeepTheRowVisible();
    void homeEndAndConsumedArrows();
    void singleKeyAnswers_data();
    void singleKeyAnswers();
    void gPrefix();
    void accountSwitchOutlivesAFailedInboxPreparation();
    void keysWorkInAnEmptyFolder();
    void escapeBacksOutOneStepAtATime();
    void searchFieldKeepsItsKeys();
    void archiveWithUndo();
    void archiveCheckedThreads();
    void markReadOrUnread();
    void openThroughTheReaderSeam();
    void readerMovesTheCursor();
    void outgoingThreadIsNotOpened();
    void snoozeFailuresComeBack_data();
    void snoozeFailuresComeBack();
    void newMailKeepsRowsInPlace_data();
    void newMailKeepsRowsInPlace();
    void anchoredRowGoneUsesTheNextAnchor();
    void noTakeInWhileSearching();
    void pillScrollsUpAndClears();
    void pagingOnceAndBackOff();
    void prerenderFollowsTheCursorOnly();
    void hoverPrerendersTheRowRestedOn();
    void actionErrorIsShown();
    void render_data();
    void render();
};

// ------------------------------------------------------------------ layout

void TstInboxScreen::sizes_data()
{
    QTest::addColumn<double>("width");
    QTest::addColumn<bool>("calendar");
    QTest::addColumn<double>("pane");
    // 307.2 is 24 % of 1280.
    QTest::newRow("1280 without calendar") << 1280.0 << false << 307.2;
    // The day sidebar gives way below 1100 so the list keeps its share.
    QTest::newRow("900 with calendar") << 900.0 << true << 240.0;
    // From 900 to 1100 the expected pane grows by 30 for each 100 of window width: 240, 270, 300.
    QTest::newRow("1000 with calendar") << 1000.0 << true << 270.0;
    QTest::newRow("1100 with calendar") << 1100.0 << true << 300.0;
    // 24 % of 2000 would be 480; the expected 400 holds a wide window's pane narrower than that.
    QTest::newRow("2000 with calendar") << 2000.0 << true << 400.0;
    // 24 % of 800 would be 192; the expected 280 keeps the pane usable in a small window.
    QTest::newRow("800 without calendar") << 800.0 << false << 280.0;
}

void TstInboxScreen::sizes()
{
    QFETCH(double, width);
    QFETCH(bool, calendar);
    QFETCH(double, pane);
    // QCOMPARE compares doubles with a small relative tolerance, so a rounding error in 307.2 does
    // not fail the row.
    QCOMPARE(InboxScreen::sidePaneWidth(width, calendar), pane);
}

void TstInboxScreen::listAreaStates()
{
    std::unique_ptr<InboxScreenRig> rig(InboxScreenRig::make(0));
    // An Inbox without threads gets its own view, unlike the other empty folders below.
    QVERIFY(qobject_cast<InboxZero*>(rig->screen->listAreaShown()));
    // Another empty folder names itself.
    waitTask(rig->screen->openFolder(MailFolder{QStringLiteral("SENT"), QStringLiteral("Sent"), true}));
    rig->settle();
    QVERIFY(qobject_cast<EmptyFolder*>(rig->screen->listAreaShown()));
    QCOMPARE(rig->selectedFolders, QStringList{QStringLiteral("SENT")});
    // Rows replace the empty state; the list keeps the keyboard throughout.
    MailAccount a = rig->controller->activeAccount();
    // Sent is the active folder by now, so these two threads become its rows.
    a.threads = inboxfix::threads(QStringLiteral("s"), 2);
    rig->controller->addOrReplaceAccount(a);
    rig->settle();
    QCOMPARE(rig->screen->listAreaShown(), rig->screen->threadList());
    QVERIFY(rig->screen->threadList()->hasFocus());
}

// ------------------------------------------------------------------ keys

void TstInboxScreen::cursorKeysMoveAndKeepTheRowVisible()
{
    std::unique_ptr<InboxScreenRig> rig(InboxScreenRig::make(200));
    // Measured at run time, because the visible height depends on the layout around the list.
    const int viewport = rig->screen->threadList()->viewport()->height();
    QCOMPARE(rig->cursor(), 0);
    rig->key(Qt::Key_J);
    rig->key(Qt::Key_Down);
    QCOMPARE(rig->cursor(), 2);
    rig->key(Qt::Key_K);
    QCOMPARE(rig->cursor(), 1);
    // Held J: every repeat moves one row; the row stays 4 px inside the bottom edge.
    for (int i = 0; i < 40; ++i)
        QTest::sendKeyEvent(QTest::Press, rig->screen->threadList(), Qt::Key_J, QStringLiteral("j"), Qt::NoModifier);
    rig->settle();
    QCOMPARE(rig->cursor(), 41);
    // Row 41 ends where row 42 would begin, hence 42 row heights. Scrolling to that edge less the
    // viewport height would put the row flush with the bottom; the 4 adds the margin.
    const int bottom = 42 * InboxScreen::kRowHeight;
    QCOMPARE(rig->bar()->value(), bottom - viewport + 4);
    // Up again past the top edge: the row lands 4 px below it.
    for (int i = 0; i < 39; ++i)
        rig->key(Qt::Key_K);
    // 41 less 39 steps is row 2. Its top is two row heights down, and stopping 4 px short of that
    // leaves the margin above it.
    QCOMPARE(rig->cursor(), 2);
    QCOMPARE(rig->bar()->value(), 2 * InboxScreen::kRowHeight - 4);
    // A held E archives once: repeats of keys other than the cursor keys are ignored.
    QTest::sendKeyEvent(QTest::Press, rig->screen->threadList(), Qt::Key_E, QStringLiteral("e"), Qt::NoModifier);
    // The last argument marks the event as an auto-repeat, which is what sets it apart from the
    // press before it.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_E, Qt::NoModifier, QStringLiteral("e"), true);
    QApplication::sendEvent(rig->screen->threadList(), &repeat);
    rig->settle();
    QCOMPARE(rig->outbox.started.size(), 1);
}

void TstInboxScreen::homeEndAndConsumedArrows()
{
    std::unique_ptr<InboxScreenRig> rig(InboxScreenRig::make(100));
    rig->key(Qt::Key_End);
    QCOMPARE(rig->cursor(), 99);
    QCOMPARE(rig->bar()->value(), rig->bar()->maximum());
    rig->key(Qt::Key_Home);
    QCOMPARE(rig->cursor(), 0);
    QCOMPARE(rig->bar()->value(), 0);
    QKeyEvent left(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
    // The key must be reported as handled although the cursor stays put; otherwise it would travel
    // on to the list view's own arrow handling.
    QVERIFY(rig->screen->handleDesktopKey(&left, true));
    QCOMPARE(rig->cursor(), 0);
}

void TstInboxScreen::singleKeyAnswers_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("mods");
    QTest::addColumn<QString>("text");
    // An empty toast means that the key must bring up no toast.
    QTest::addColumn<QString>("toast");
    QTest::newRow("F") << int(Qt::Key_F) << 0 << "f" << "Forward is not part of Mirl Mail yet";
    QTest::newRow("S") << int(Qt::Key_S) << 0 << "s" << "Star is not part of Mirl Mail yet";
    QTest::newRow("Shift+E") << int(Qt::Key_E) << int(Qt::ShiftModifier) << "E"
                             << "Mark not done is not part of Mirl Mail yet";
    // Shifted digits and punctuation arrive as the key of the character they produce, here the
    // number sign, and not as 3 with Shift. The row "3 alone" checks that the plain digit stays
    // silent.
    QTest::newRow("Shift+3") << int(Qt::Key_NumberSign) << int(Qt::ShiftModifier) << "#"
                             << "Trash is not part of Mirl Mail yet";
    QTest::newRow("Shift+1") << int(Qt::Key_Exclam) << int(Qt::ShiftModifier) << "!"
                             << "Mark spam is not part of Mirl Mail yet";
    QTest::newRow("Shift+/") << int(Qt::Key_Question) << int(Qt::ShiftModifier) << "?"
                             << "Ask AI is not part of Mirl Mail yet";
    QTest::newRow("3 alone") << int(Qt::Key_3) << 0 << "3" << "";
    QTest::newRow("B without calendar") << int(Qt::Key_B) << 0 << "b" << "";
    QTest::newRow("0 without calendar") << int(Qt::Key_0) << 0 << "0" << "";
}

void TstInboxScreen::singleKeyAnswers()
{
    QFETCH(int, key);
    QFETCH(int, mods);
    QFETCH(QString, text);
    QFETCH(QString, toast);
    std::unique_ptr<InboxScreenRig> rig(InboxScreenRig::make(3));
    rig->key(Qt::Key(key), Qt::KeyboardModifiers(mods), text);
    QCOMPARE(rig->toastText(), toast);
    // Without a toast there is no current snack bar to read the duration from.
    if (!toast.isEmpty())
        QCOMPARE(rig->toasts->currentSnackBar()->duration, 2000ms);
    // Holds for Shift+E as well, although plain E archives.
    QVERIFY(rig->outbox.started.isEmpty());
}

void TstInboxScreen::gPrefix()
{
    std::unique_ptr<InboxScreenRig> rig(InboxScreenRig::make(5));
    // G then T opens Sent; the prefix shows in the toolbar while it waits.
    rig->key(Qt::Key_G);
    QCOMPARE(rig->screen->toolbar()->inputs().pendingPrefix, std::optional<QString>(QStringLiteral("G")));
    rig->key(Qt::Key_T, Qt::NoModifier, QStringLiteral("t"));
    // The T was taken as the second half of the prefix, and the prefix is used up with it.
    QCOMPARE(rig->selectedFolders, QStringList{QStringLiteral("SENT")});
    QVERIFY(!rig->screen->pendingPrefix());
    // Back to the Inbox with Escape (the history), then: the prefix expires after 1200 ms.
    rig->key(Qt::Key_Escape);
    QCOMPARE(rig->selectedFolders.last(), QStringLiteral("INBOX"));
    rig->key(Qt::Key_G);
    // 100 ms past the limit, and only the manual clock moves, so the test does not wait.
    rig->clock.advance(1300ms);
    rig->settle();
    QVERIFY(!rig->screen->pendingPrefix());
    rig->key(Qt::Key_T, Qt::NoModifier, QStringLiteral("t"));
    // Still the two entries from before, Sent and then Inbox: the late T opened nothing.
    QCOMPARE(rig->selectedFolders.size(), 2);
    // G then K clears the prefix without moving the cursor; Home keeps it waiting.
    rig->key(Qt::Key_G);
    rig->key(Qt::Key_Home);
    // Home moves the cursor but is not an answer to the prefix, so G goes on waiting.
    QVERIFY(rig->screen->pendingPrefix());
    rig->key(Qt::Key_K, Qt::NoModifier, QStringLiteral("k"));
    QVERIFY(!rig->screen->pendingPrefix());
    // Starts from row 1 so that a K taken as a cursor key would show: it would move to row 0. At
    // row 0 it would have nowhere to go and the mistake would stay hidden.
    rig->key(Qt::Key_J);
    rig->key(Qt::Key_G);
    rig->key(Qt::Key_K, Qt::NoModifier, QStringLiteral("k"));
    QCOMPARE(rig->cursor(), 1);
    // G then Shift+1 and G then Shift+3: the Shift press alone arrives first and keeps the prefix waiting,
    // so the folder is asked for (this account has neither) instead of the one-key command.
    for (const auto& [k, text] : {std::pair{Qt::Key_Exclam, "!"}, std::pair{Qt::Key_NumberSign, "#"}}) {
        rig->key(Qt::Key_G);
        QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
        // The Shift press is left unhandled and yet must not cancel the prefix, or no shifted
        // character could follow G.
        QVERIFY(!rig->screen->handleDesktopKey(&shift, true));
        QVERIFY(rig->screen->pendingPrefix());
        rig->key(k, Qt::ShiftModifier, QString::fromLatin1(text));
        QVERIFY(!rig->screen->pendingPrefix());
        QCOMPARE(rig->toastText(), QStringLiteral("That folder is not part of Mirl Mail yet"));
    }
    // A folder the account lacks answers with the not-offered toast.
    rig->key(Qt::Key_G);
    rig->key(Qt::Key_H, Qt::NoModifier, QStringLiteral("h"));
    QCOMPARE(rig->toastText(), QStringLiteral("That folder is not part of Mirl Mail yet"));
}

void TstInboxScreen::accountSwitchOutlivesAFailedInboxPreparation()
{
    std::unique_ptr<InboxScreenRig> rig(InboxScreenRig::make(3));
    MailAccount bob = inboxfix::account(QStringLiteral("bob@x.org"), inboxfix::threads(QStringLiteral("b"), 2));
    // Bob was last in Sent, so the INBOX entry checked at the end can only come from the switch
    // itself.
    bob.selectedFolderId = QStringLiteral("SENT");
    rig->controller->addOrReplaceAccount(bob, false);
    // Makes prepareInbox throw; the switch has to finish all the same.
    rig->prepareInboxFailure = QStringLiteral("The cache could not be read");
    waitTask(rig->screen->switchToAccount(1));
    rig->settle();
    // Shows that the preparation was tried and did fail, and was not skipped.
    QCOMPARE(rig->inboxPreparations, 1);
    QCOMPARE(rig->controller->activeAccount().id, QStringLiteral("bob@x.org"));
    QCOMPARE(rig->selectedFolders.last(), QStringLiteral("INBOX"));
}

void TstInboxScreen::keysWorkInAnEmptyFolder()
{
    // A key the list leaves, then a key from the empty folder's view made at the
    // same address (as a window system's events often are): the second one still
    // reaches the screen.
    std::unique_ptr<InboxScreenRig> rig(InboxScreenRig::make(0));
    auto* empty = rig->screen->findChild<EmptyFolder*>();
    QVERIFY(empty);
    // An optional stores its value inside itself, so each emplace() builds the new event at the
    // same address as the last one.
    std::optional<QKeyEvent> event;
    event.emplace(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
    // The list gets this key while the empty folder's view is on show, which leaves behind an
    // event seen at that address.
    QApplication::sendEvent(rig->screen->threadList(), &*event);
    event.reset();
    empty->setFocus();
    for (const auto& [k, text] : {std::pair{Qt::Key_G, "g"}, std::pair{Qt::Key_T, "t"}}) {
        event.emplace(QEvent::KeyPress, k, Qt::NoModifier, QString::fromLatin1(text));
        QApplication::sendEvent(empty, &*event);
        event.reset();
    }
    rig->settle();
    // Both G and T must have arrived. Had either been taken for the earlier Shift press because of
    // its address, no folder would have opened.
    QCOMPARE(rig->selectedFolders, QStringList{QStringLiteral("SENT")});
}

void TstInboxScreen::escapeBacksOutOneStepAtATime()
{
    std::unique_ptr<InboxScreenRig> rig(InboxScreenRig::make(20));
    // Sent with row 7 remembered, then back.
    for (int i = 0; i < 7; ++i)
        rig->key(Qt::Key_J);
    // Leaving the Inbox here is what makes the screen remember row 7.
    waitTask(rig->screen->openFolder(MailFolder{QStringLiteral("Label_1"), QStringLiteral("Work"), false}));
    rig->settle();
    MailAccount a = rig->controller->activeAccount();
    // The rig opens an unvisited folder empty, so it is filled by hand to give X a row to check.
    a.threads = inboxfix::threads(QStringLiteral("w"), 5);
    rig->controller->addOrReplaceAccount(a);
    rig->settle();
    rig->key(Qt::Key_X);
    // Now three things can be backed out of: the prefix, the check and the folder. Each Escape
    // below may undo just one.
    rig->key(Qt::Key_G);
    QVERIFY(rig->model().selection().hasChecked());
    // 1: the prefix only.
    rig->key(Qt::Key_Escape);
    QVERIFY(!rig->screen->pendingPrefix());
    QVERIFY(rig->model().selection().hasChecked());
    // 2: the checks.
    rig->key(Qt::Key_Escape);
    QVERIFY(!rig->model().selection().hasChecked());
    // 3: back to the Inbox at row 7, shown as selected.
    MailAccount inbox = rig->controller->activeAccount();
    rig->key(Qt::Key_Escape);
    QCOMPARE(rig->selectedFolders, (QStringList{QStringLiteral("Label_1"), QStringLiteral("INBOX")}));
    // The rig restores the Inbox's 20 threads, so row 7 exists again when the screen returns to
    // it.
    QCOMPARE(rig->screen->selectedIndex(), 7);
    QVERIFY(rig->model().selection().selectionShown());
    // 4: nowhere left to go: ignored.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Not handled, so the key stays free for whatever lies outside the screen.
    QVERIFY(!rig->screen->handleDesktopKey(&escape, true));
}

void TstInboxScreen::searchFieldKeepsItsKeys()
{
    std::unique_ptr<InboxScreenRig> rig(InboxScreenRig::make(5));
    rig->key(Qt::Key_Slash, Qt::NoModifier, QStringLiteral("/"));
    QLineEdit* field = rig->screen->toolbar()->searchField();
    QVERIFY(field->hasFocus());
    QVERIFY(rig->screen->textInputActive());
    // J, E and K are commands in the list: down, archive and up. Typed in the field they have to
    // become text, with the cursor still on row 0 and nothing archived.
    QTest::keyClicks(field, QStringLiteral("jek"));
    rig->settle();
    QCOMPARE(field->text(), QStringLiteral("jek"));
    QVERIFY(rig->screen->searchActive());
    QCOMPARE(rig->cursor(), 0);
    QVERIFY(rig->outbox.started.isEmpty());
    // The screen's chords still work in the field.
    QTest::keyClick(field, Qt::Key_R, Qt::ControlModifier);
    rig->settle();
    QCOMPARE(rig->refreshes, 1);
    // Down walks from the field into the rows; / brings the keys back to the field.
    QTest::keyClick(field, Qt::Key_Down);
    rig->settle();
    QVERIFY(rig->screen->threadList()->hasFocus());
    rig->key(Qt::Key_Slash, Qt::NoModifier, QStringLiteral("/"));
    QVERIFY(field->hasFocus());
    // Escape with a search clears it and gives the keys back to the list.
    QTest::keyClick(field, Qt::Key_Escape);
    rig->settle();
    QVERIFY(!rig->screen->searchActive());
    QVERIFY(rig->screen->threadList()->hasFocus());
    rig->key(Qt::Key_J);
    // One step from row 0: J is a command again now that the list has the focus.
    QCOMPARE(rig->cursor(), 1);
}

// ------------------------------------------------------------------ actions

void TstInboxScreen::archiveWithUndo()
{
    std::unique_ptr<InboxScreenRig> rig(InboxScreenRig::make(5));
    rig->key(Qt::Key_J);
    rig->key(Qt::Key_E);
    QCOMPARE(rig->outbox.started, QStringList{QStringLiteral("archive ann@x.org t1")});
    QCOMPARE(ids(rig->model().threads()), (QStringList{"t0", "t2", "t3", "t4"}));
    // t2 moves up into the row that t1 left, and the cursor stays on that row.
    QCOMPARE(rig->cursorId(), QStringLiteral("t2"));
    QCOMPARE(rig->toastText(), QStringLiteral("Archived"));
    // Longer than the 2000 ms of the plain answers, which gives time to press Undo.
    QCOMPARE(rig->toasts->currentSnackBar()->duration, 5000ms);
    // The toast's Undo brings it back without another toast.
    rig->toasts->currentSnackBar()->action->onPressed();
    rig->settle();
    QCOMPARE(ids(rig->model().threads()), (QStringList{"t0", "t1", "t2", "t3", "t4"}));
    // Z instead says so; Z with nothing to undo says nothing.
    rig->key(Qt::Key_E);
    // The old toast is removed first, so that the text read next must come from Z.
    rig->toasts->clearSnackBars();
    rig->key(Qt::Key_Z);
    QCOMPARE(rig->toastText(), QStringLiteral("Archive undone"));
    rig->toasts->clearSnackBars();
    rig->key(Qt::Key_Z);
    QCOMPARE(rig->toastText(), QString());
}

void TstInboxScreen::archiveCheckedThreads()
{
    std::unique_ptr<InboxScreenRig> rig(InboxScreenRig::make(6));
    rig->key(Qt::Key_X);
    rig->key(Qt::Key_J);
    rig->key(Qt::Key_J);
    rig->key(Qt::Key_X);
    rig->key(Qt::Key_J);
    rig->key(Qt::Key_X);
    // The checks are on t0, t2 and t3: X at the start, after two steps down and after one more.
    QCOMPARE(rig->screen->toolbar()->inputs().checkedCount, 3);
    rig->key(Qt::Key_E);
    QCOMPARE(rig->toastText(), QStringLiteral("Archived 3 conversations"));
    // A toast for several threads carries no Undo button; Z still works, for one thread.
    QVERIFY(!rig->toasts->currentSnackBar()->action);
    QCOMPARE(ids(rig->model().threads()), (QStringList{"t1", "t4", "t5"}));
    QCOMPARE(rig->screen->toolbar()->inputs().checkedCount, 0);
    // Z brings back only the last of them.
    rig->key(Qt::Key_Z);
    // t3 was archived last and returns to its old place between t1 and t4. t0 and t2 stay
    // archived.
    QCOMPARE(ids(rig->model().threads()), (QStringList{"t1", "t3", "t4", "t5"}));
}

void TstInboxScreen::markReadOrUnread()
{
    std::unique_ptr<InboxScreenRig> rig(InboxScreenRig::make(2));
    // The fixture's first thread starts unread, so the first U marks it read and the second turns
    // it back.
    QVERIFY(rig->model().threadAt(0)->unread);
    rig->key(Qt::Key_U);
    QCOMPARE(rig->toastText(), QStringLiteral("Marked read"));
    QVERIFY(!rig->model().threadAt(0)->unread);
    rig->toasts->clearSnackBars();
    rig->key(Qt::Key_U);
    QCOMPARE(rig->toastText(), QStringLiteral("Marked unread"));
    QCOMPARE(rig->outbox.started,
             (QStringList{QStringLiteral("markRead ann@x.org t0"), QStringLiteral("markUnread ann@x.org t0")}));
}

void TstInboxScreen::openThroughTheReaderSeam()
{
    std::unique_ptr<InboxScreenRig> rig(InboxScreenRig::make(3));
    QList<ThreadOpenRequest> opened;
    // Records the request and still builds the usual reader, so navigation and focus behave as
    // they do without the seam.
    rig->screen->seams().buildReader = [&opened](const ThreadOpenRequest& request) -> QWidget* {
        opened.append(request);
        return InboxScreen::buildThreadScreen(request);
    };
    rig->key(Qt::Key_J);
    rig->key(Qt::Key_Return);
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened.first().thread->id, QStringLiteral("t1"));
    QVERIFY(!opened.first().threads);  // no search: no result list
    // The inbox and the reader on top of it.
    QCOMPARE(rig->navigator->routes().size(), 2);
    // Opening a thread marks it read in the list as well.
    QVERIFY(!rig->model().threadAt(1)->unread);
    // The reader reports an archive: the inbox offers Undo, and the list has the keys again.
    rig->navigator->pop(QVariant(int(ThreadResult::archived)));
    rig->settle();
    QCOMPARE(rig->toastText(), QStringLiteral("Archived"));
    QVERIFY(rig->screen->threadList()->hasFocus());
    // R and A open with the composer asked for; Escape in the reader comes back.
    rig->key(Qt::Key_A);
    // Exactly one of the two flags may be set, since they ask for different composers.
    QVERIFY(opened.last().startReplyAll && !opened.last().startReply);
    rig->key(Qt::Key_Escape);
    QCOMPARE(rig->navigator->routes().size(), 1);
    QVERIFY(rig->screen->threadList()->hasFocus());
    rig->key(Qt::Key_R);
    QVERIFY(opened.last().startReply && !opened.last().startReplyAll);
}

void TstInboxScreen::readerMovesTheCursor()
{
    // J and K in the reader move the list's cursor along, so that Escape and
    // then E act on the thread the user last saw, scrolled into view.
    std::unique_ptr<InboxScreenRig> rig(InboxScreenRig::make(40, {1280, 800}));
    rig->key(Qt::Key_J);
    rig->key(Qt::Key_Return);
    QCOMPARE(rig->navigator->routes().size(), 2);
    auto* reader = qobject_cast<ThreadScreen*>(rig->navigator->currentRoute()->widget());
    QVERIFY(reader);
    // The keys below are sent straight to the reader, so the test waits until it, or a widget
    // inside it, has taken the focus.
    QTRY_VERIFY(reader->hasFocus() || reader->isAncestorOf(QApplication::focusWidget()));
    for (int i = 0; i < 25; ++i)
        QTest::keyClick(reader, Qt::Key_J);
    QTest::keyClick(reader, Qt::Key_K);
    rig->settle();
    // Opened at t1, 25 steps down reach t26 and one step back gives t25.
    QCOMPARE(reader->currentThread()->id, QStringLiteral("t25"));
    QCOMPARE(rig->screen->selectedIndex(), 25);
    rig->key(Qt::Key_Escape);
    QCOMPARE(rig->navigator->routes().size(), 1);
    QCOMPARE(rig->screen->selectedThread()->id, QStringLiteral("t25"));
    QListView* list = rig->screen->threadList();
    const QRect row = list->visualRect(rig->model().index(25));
    // Row 25 begins 25 row heights down, below the foot of an 800 px window, so it can be visible
    // only if the list was scrolled.
    QVERIFY2(list->viewport()->rect().contains(row), "the cursor row is scrolled into view");
    rig->key(Qt::Key_E);
    QVERIFY(rig->outbox.started.contains(QStringLiteral("archive ann@x.org t25")));
}

void TstInboxScreen::outgoingThreadIsNotOpened()
{
    // Nothing but the id is given for this thread, so the id is what marks it as outgoing.
    auto outgoing = inboxfix::thread(QStringLiteral("outgoing:1"));
    std::unique_ptr<InboxScreenRig> rig(new InboxScreenRig(
        {inboxfix::account(QStringLiteral("ann@x.org"), {outgoing, inboxfix::thread(QStringLiteral("t1"), 1)})}));
    // Keys pass over it (it is never the cursor thread); a click answers.
    rig->key(Qt::Key_Return);
    QCOMPARE(rig->navigator->routes().size(), 1);
    QListView* list = rig->screen->threadList();
    // The click goes to the viewport, whose coordinates visualRect() uses, and not to the list
    // widget around it.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(rig->model().index(0)).center());
    rig->settle();
    QCOMPARE(rig->toastText(), QStringLiteral("Still sending"));
    QCOMPARE(rig->navigator->routes().size(), 1);
    rig->key(Qt::Key_X);
    // X must not check it either; otherwise a later archive or snooze could include it.
    QVERIFY(!rig->model().selection().hasChecked());
}

void TstInboxScreen::snoozeFailuresComeBack_data()
{
    QTest::addColumn<QStringList>("failing");
    QTest::addColumn<QStringList>("back");
    QTest::addColumn<QString>("toast");
    // t0 and t1 are snoozed. When t1 fails it comes back and t0 stays away, so three threads
    // remain, and a single failure is reported with its own message.
    QTest::newRow("second fails") << QStringList{"t1"} << QStringList{"t1", "t2", "t3"}
                                  << "Snooze failed, back in inbox: Drive said no";
    // Two failures are counted instead of quoted, and the list is complete again.
    QTest::newRow("both fail") << QStringList{"t0", "t1"} << QStringList{"t0", "t1", "t2", "t3"}
                               << "2 snoozes failed; back in inbox";
}

void TstInboxScreen::snoozeFailuresComeBack()
{
    QFETCH(QStringList, failing);
    QFETCH(QStringList, back);
    QFETCH(QString, toast);
    std::unique_ptr<InboxScreenRig> rig(InboxScreenRig::make(4));
    QStringList scheduled;
    // Answers at once with a fixed time, so no picker has to be operated.
    mailScreenSeams().pickReminderTime = [](QWidget*) -> QCoro::Task<std::optional<Timestamp>> {
        co_return Timestamp::local(2026, 3, 3, 9, 0);
    };
    rig->onScheduleReminder =
        [&scheduled, failing](MailThreadPtr thread, Timestamp) -> QCoro::Task<> {
        scheduled.append(thread->id);
        // The id was recorded before this throw, so scheduled lists the failed attempts too.
        if (failing.contains(thread->id))
            throw AppException(QStringLiteral("Drive said no"));
        co_return;
    };
    rig->key(Qt::Key_X);
    rig->key(Qt::Key_J);
    rig->key(Qt::Key_X);
    rig->key(Qt::Key_J);
    rig->key(Qt::Key_J);
    // The cursor stands on t3, which is not checked: H must act on the two checked threads and
    // leave this one alone.
    rig->key(Qt::Key_H);
    rig->settle();
    QCOMPARE(scheduled, (QStringList{"t0", "t1"}));
    QCOMPARE(ids(rig->model().threads()), back);
    QCOMPARE(rig->toastText(), QStringLiteral("Snoozed 2 conversations"));
    // The failure toast waits behind the first one and appears when that is hidden.
    rig->toasts->hideCurrentSnackBar();
    QCOMPARE(rig->toastText(), toast);
    // These seams outlive the rig, so the picker is taken out for the tests that follow.
    mailScreenSeams() = {};
}

// ------------------------------------------------------------------ new mail

void TstInboxScreen::newMailKeepsRowsInPlace_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("arriving");
    QTest::addColumn<int>("expectedOffset");
    // Rows are 47 px high, so three new ones push the view down by 141 px.
    QTest::newRow("at the top, three new") << 0 << 3 << 141;
    QTest::newRow("row 10 at the top, one new") << 470 << 1 << 517;
    // 500 lies 30 px into row 10. Two new rows add 94, giving 594, which is again 30 px into a
    // row, now row 12.
    QTest::newRow("mid-row, two new") << 500 << 2 << 594;
}

void TstInboxScreen::newMailKeepsRowsInPlace()
{
    QFETCH(int, offset);
    QFETCH(int, arriving);
    QFETCH(int, expectedOffset);
    std::unique_ptr<InboxScreenRig> rig(InboxScreenRig::make(60));
    rig->bar()->setValue(offset);
    rig->settle();
    // Whole-number division finds the row at the top edge: 500 / 47 is 10.
    const QString firstVisible = rig->model().threadAt(offset / InboxScreen::kRowHeight)->id;

    MailAccount reloaded = rig->controller->activeAccount();
    QList<MailThreadPtr> fresh;
    for (int i = 0; i < arriving; ++i) {
        auto t = inboxfix::thread(QStringLiteral("new") + QString::number(i));
        // A minute apart and falling, so that new0 is the newest and the dates agree with the
        // order in which the threads are put on top.
        t->date = Timestamp::local(2026, 3, 2, 10, 0).addSecs(-60 * i);
        fresh.append(t);
    }
    reloaded.threads = fresh + reloaded.threads;
    rig->controller->receiveBackgroundAccount(reloaded);
    rig->settle();
    // Taken in straight away, because no search is active.
    QVERIFY(!rig->controller->hasPendingUpdates());
    QCOMPARE(rig->model().threadCount(), 60 + arriving);
    QCOMPARE(rig->bar()->value(), expectedOffset);
    QCOMPARE(rig->model().threadAt(expectedOffset / InboxScreen::kRowHeight)->id, firstVisible);
    QCOMPARE(rig->screen->newAbove(), arriving);
    QVERIFY(rig->screen->pill()->isVisible());
    QCOMPARE(rig->screen->pill()->count(), arriving);
    // The cursor stays on its thread.
    QCOMPARE(rig->cursorId(), QStringLiteral("t0"));
}

void TstInboxScreen::anchoredRowGoneUsesTheNextAnchor()
{
    std::unique_ptr<InboxScreenRig> rig(InboxScreenRig::make(40));
    // Puts t10 exactly at the top edge, with t11 one row below it.
    rig->bar()->setValue(470);
    rig->settle();
    MailAccount reloaded = rig->controller->activeAccount();
    auto fresh = inboxfix::thread(QStringLiteral("new"));
    fresh->date = Timestamp::local(2026, 3, 2, 10, 0);
    // Removed before the new thread goes in front, while index 10 still means t10.
    reloaded.threads.removeAt(10);  // the anchored row went away
    reloaded.threads.prepend(fresh);
    rig->controller->receiveBackgroundAccount(reloaded);
    rig->settle();
    // Row t11 was 47 px below the edge and stays there.
    const int top11 = rig->model().rowOf(QStringLiteral("t11")) * InboxScreen::kRowHeight;
    // One row came in above and one went away, so t11 is still row 11: 11 * 47 is 517, and 517
    // less 470 is 47.
    QCOMPARE(top11 - rig->bar()->value(), 47);
    QCOMPARE(rig->screen->newAbove(), 1);
}

void TstInboxScreen::noTakeInWhileSearching()
{
    std::unique_ptr<InboxScreenRig> rig(InboxScreenRig::make(10));
    rig->screen->focusSearch();
    QTest::keyClicks(rig->screen->toolbar()->searchField(), QStringLiteral("zz"));
    rig->settle();
    MailAccount reloaded = rig->controller->activeAccount();
    auto fresh = inboxfix::thread(QStringLiteral("new"));
    fresh->date = Timestamp::local(2026, 3, 2, 10, 0);
    reloaded.threads.prepend(fresh);
    rig->controller->receiveBackgroundAccount(reloaded);
    rig->settle();
    // The new mail is held back, so the search results do not shift under the user.
    QVERIFY(rig->controller->hasPendingUpdates());
    QVERIFY(!rig->screen->pill()->isVisible());
    // Ending the search is enough to let the waiting mail in; no further delivery is needed.
    rig->screen->clearSearch();
    rig->settle();
    QVERIFY(!rig->controller->hasPendingUpdates());
    QCOMPARE(rig->model().threadAt(0)->id, QStringLiteral("new"));
}

void TstInboxScreen::pillScrollsUpAndClears()
{
    std::unique_ptr<InboxScreenRig> rig(InboxScreenRig::make(60));
    rig->bar()->setValue(470);
    for (int batch = 0; batch < 2; ++batch) {
        rig->settle();
        MailAccount reloaded = rig->controller->activeAccount();
        // Two threads arrive in the first batch and three in the second.
        for (int i = 0; i < 2 + batch; ++i) {
            auto t = inboxfix::thread(QStringLiteral("b%1n%2").arg(batch).arg(i));
            t->date = Timestamp::local(2026, 3, 2, 10 + batch, 0).addSecs(-i);
            reloaded.threads.prepend(t);
        }
        rig->controller->receiveBackgroundAccount(reloaded);
        rig->settle();
    }
    // The batches add up, 2 and 3, as the user has not yet been to the top.
    QCOMPARE(rig->screen->newAbove(), 5);
    QTest::mouseClick(rig->screen->pill(), Qt::LeftButton);
    rig->screen->scrollUpToNewMail();
    rig->settle();
    QCOMPARE(rig->screen->newAbove(), 0);
    // The count drops at once, but the scroll may take a moment, so this check waits in real time.
    QTRY_COMPARE(rig->bar()->value(), 0);
    QVERIFY(!rig->screen->pill()->isVisible());
}

// ------------------------------------------------------------------ paging and warm-up

void TstInboxScreen::pagingOnceAndBackOff()
{
    // Built by hand, because make() offers no way to set nextPageToken.
    MailAccount a = inboxfix::account(QStringLiteral("ann@x.org"), inboxfix::threads(QStringLiteral("t"), 50));
    a.nextPageToken = QStringLiteral("page2");
    InboxScreenRig rig({a});
    rig.loadMoreFailure = QStringLiteral("Gmail is down");
    // Far from the end: nothing.
    rig.bar()->setValue(100);
    rig.settle();
    QCOMPARE(rig.loadMoreCalls, 0);
    // Near the end: one request; the failure is shown and holds further loads for 30 s.
    rig.bar()->setValue(rig.bar()->maximum() - 400);
    rig.settle();
    QCOMPARE(rig.loadMoreCalls, 1);
    QCOMPARE(rig.toastText(), QStringLiteral("Could not load more mail: Gmail is down"));
    // Moves the bar again while the failure is still recent; the count below must not change.
    rig.bar()->setValue(rig.bar()->maximum());
    rig.settle();
    QCOMPARE(rig.loadMoreCalls, 1);
    rig.clock.advance(30s);
    rig.loadMoreFailure.reset();
    // One pixel off the current position. Setting the same value again would send no change
    // signal, and the screen would have nothing to react to.
    rig.bar()->setValue(rig.bar()->maximum() - 1);
    rig.settle();
    QCOMPARE(rig.loadMoreCalls, 2);
    QVERIFY(!rig.screen->loadingMore());
}

void TstInboxScreen::prerenderFollowsTheCursorOnly()
{
    std::unique_ptr<InboxScreenRig> rig(InboxScreenRig::make(10));
    rig->clock.advance(200ms);
    rig->settle();
    // The cursor is on the first row, so there is a neighbour below it and none above.
    QCOMPARE(rig->prerendered, (QStringList{"t0", "t1"}));
    QCOMPARE(rig->prefetched, rig->prerendered);
    rig->prerendered.clear();
    // Three quick moves: only the last cursor row and its neighbours, 180 ms after it.
    for (int i = 0; i < 3; ++i) {
        rig->key(Qt::Key_J);
        rig->clock.advance(30ms);
        rig->settle();
    }
    // 90 ms after the first move and 30 ms after the last: each move starts the wait afresh.
    QVERIFY(rig->prerendered.isEmpty());
    // 30 and 150 make 180 ms since the last move.
    rig->clock.advance(150ms);
    rig->settle();
    // The cursor row comes first, then the one below, then the one above. Rows 1 and 2 were passed
    // too quickly to be prepared as cursor rows.
    QCOMPARE(rig->prerendered, (QStringList{"t3", "t4", "t2"}));
    // The same rows and cursor again: no further warm-up.
    rig->prerendered.clear();
    // Makes the screen look at its rows again with nothing changed.
    rig->controller->notifyListeners();
    rig->settle();
    rig->clock.advance(1s);
    rig->settle();
    QVERIFY(rig->prerendered.isEmpty());
}

void TstInboxScreen::hoverPrerendersTheRowRestedOn()
{
    std::unique_ptr<InboxScreenRig> rig(InboxScreenRig::make(10));
    // Lets the warm-up around the cursor finish first, so that what is recorded later comes from
    // the pointer.
    rig->clock.advance(1s);
    rig->settle();
    rig->prerendered.clear();
    QListView* list = rig->screen->threadList();
    const auto centre = [&](int row) { return list->visualRect(rig->model().index(row)).center(); };
    // Swept over rows 4 and 5, resting on 6.
    for (int row : {4, 5, 6}) {
        QTest::mouseMove(list->viewport(), centre(row));
        rig->settle();
        rig->clock.advance(30ms);
    }
    // Rows 4 and 5 had the pointer for 30 ms each, row 6 has it for 60, which is long enough.
    rig->clock.advance(30ms);
    QCOMPARE(rig->prerendered, QStringList{QStringLiteral("t6")});
}

void TstInboxScreen::actionErrorIsShown()
{
    std::unique_ptr<InboxScreenRig> rig(InboxScreenRig::make(3));
    // The fake outbox picks the operation to fail by the same text that it records.
    rig->outbox.failing.insert(QStringLiteral("archive ann@x.org t0"));
    rig->key(Qt::Key_E);
    // The archive is announced before its outcome is known; the failure follows as a toast of its
    // own.
    QCOMPARE(rig->toastText(), QStringLiteral("Archived"));
    rig->toasts->hideCurrentSnackBar();
    QTRY_VERIFY(rig->toastText().startsWith(QStringLiteral("Gmail sync failed: ")));
}

// ------------------------------------------------------------------ look

void TstInboxScreen::render_data()
{
    QTest::addColumn<QString>("palette");
    QTest::newRow("dark") << QStringLiteral("mirl-dark");
    QTest::newRow("light") << QStringLiteral("mirl-light");
}

// Two work accounts in the unified inbox: their colours come from the
// palette in force, after every live switch, and stay apart.
void TstInboxScreen::accountColoursFollowALivePaletteSwitch()
{
    const MailPalette& before = mailPalette().value();
    const auto restore = qScopeGuard([&] { mailPalette().setValue(before); });
    mailPalette().setValue(mailPaletteById(QStringLiteral("mirl-light")));
    MailAccount a = inboxfix::account(QStringLiteral("ann@x.org"), inboxfix::threads(QStringLiteral("a"), 2));
    MailAccount b = inboxfix::account(QStringLiteral("bea@y.org"), inboxfix::threads(QStringLiteral("b"), 2));
    // Both accounts start with the same accent, so they can be told apart only if the inbox gives
    // one of them another colour.
    a.accent = b.accent = MailColors::mint().rgba();
    InboxScreenRig rig({a, b});
    rig.controller->setUnified(true);
    rig.settle();
    QAbstractItemModel* model = rig.screen->threadList()->model();
    // Ends on a palette already used, so colours left over from an earlier switch would show.
    for (const char* id : {"mirl-dark", "mirl-light", "mirl-white", "mirl-dark"}) {
        mailPalette().setValue(mailPaletteById(QString::fromLatin1(id)));
        rig.settle();
        QHash<QString, QColor> byAccount;
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row, 0);
            const QString account = index.data(InboxThreadListModel::AccountEmailRole).toString();
            const QColor colour = index.data(InboxThreadListModel::AccountAccentRole).value<QColor>();
            // Rows of one account must agree on their colour. On a mismatch the palette's id is
            // the failure message.
            QVERIFY2(!byAccount.contains(account) || byAccount.value(account) == colour, id);
            byAccount.insert(account, colour);
        }
        QCOMPARE(byAccount.size(), 2);
        QCOMPARE(byAccount.value(QStringLiteral("ann@x.org")), MailColors::mint());
        // The second account gives way: the first keeps the mint it asked for.
        QCOMPARE(byAccount.value(QStringLiteral("bea@y.org")), MailColors::peach());
        // The rail's avatar shows the active account in the same colour.
        QCOMPARE(QColor::fromRgba(rig.screen->rail()->inputs().account.accent), MailColors::mint());
    }
}

void TstInboxScreen::render()
{
    // Runs only on request. It saves pictures to look at and compares them with nothing; the test
    // fails only if one cannot be saved.
    const QString dir = qEnvironmentVariable("MIRL_WIDGET_RENDER_DIR");
    if (dir.isEmpty())
        QSKIP("MIRL_WIDGET_RENDER_DIR not set");
    QFETCH(QString, palette);
    installMailFont();
    // In place before the rig is built, so its widgets start out with these colours.
    mailPalette().setValue(mailPaletteById(palette));
    qApp->setPalette(buildMailTheme().palette);
    // The list with a checked row, then a new-mail pill over a scrolled list, then the empty Inbox.
    std::unique_ptr<InboxScreenRig> rig(InboxScreenRig::make(30));
    rig->key(Qt::Key_J);
    rig->key(Qt::Key_X);
    QVERIFY(rig->window.grab().save(dir + QStringLiteral("/inbox-screen-") + palette + QStringLiteral(".png")));
    // Takes back the check, so the next picture shows the pill over plain rows.
    rig->key(Qt::Key_Escape);
    // Scrolled down, so the new thread lands out of sight above the edge and the pill appears.
    rig->bar()->setValue(200);
    rig->settle();
    MailAccount reloaded = rig->controller->activeAccount();
    auto fresh = inboxfix::thread(QStringLiteral("new"));
    fresh->date = Timestamp::local(2026, 3, 2, 10, 0);
    reloaded.threads.prepend(fresh);
    rig->controller->receiveBackgroundAccount(reloaded);
    rig->settle();
    QTest::qWait(250);  // the pill's entrance
    QVERIFY(rig->window.grab().save(dir + QStringLiteral("/inbox-screen-pill-") + palette + QStringLiteral(".png")));
    std::unique_ptr<InboxScreenRig> empty(InboxScreenRig::make(0));
    QVERIFY(empty->window.grab().save(dir + QStringLiteral("/inbox-screen-empty-") + palette + QStringLiteral(".png")));
}

// Creates the application object that the rig's widgets need and runs the slots.
QTEST_MAIN(TstInboxScreen)
#include "tst_inbox_screen.moc"
