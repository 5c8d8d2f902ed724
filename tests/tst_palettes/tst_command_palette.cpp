/*
 * Drives the command palette inside an inbox window and checks what it offers, how filter,
 * highlight and scrolling behave, and what a chosen command does to the mail. A typical test
 * builds its own rig, opens the palette through openPalette, sends keys to the focused widget and
 * reads the result from the palette's list and the rig's outbox, cursor, toast and focus. The
 * palette must be open before type() is called, since the text goes wherever the focus is. After a
 * command has closed it, a new pointer has to be fetched.
 */
#include "palette_rig.h"

#include "inbox/desktop_inbox_toolbar.h"
#include "inbox/desktop_rail.h"
#include "inbox/desktop_search_field.h"
#include "theme/mail_colors.h"
#include "widgets/palette_overlay.h"
#include "widgets/tavrin_shortcuts.h"

#include <QListView>
#include <QScrollBar>
#include <QtTest>

using namespace palettes;
using Rig = std::unique_ptr<InboxScreenRig>;
using inboxfix::ids;

class TstCommandPalette : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void ctrlKTypeArchEnterArchivesTheCursorThread();
    void listsEveryOfferedCommandWithLinuxKeyCaps_data();
    void listsEveryOfferedCommandWithLinuxKeyCaps();
    void filterKeepsOrderAndIgnoresCaseAndHints_data();
    void filterKeepsOrderAndIgnoresCaseAndHints();
    void noMatchKeepsOneEmptyRowAndEnterDoesNothing();
    void downScrollsTheEighthRowIntoViewAndStopsAtTheEnd();
    void typingPutsTheHighlightBackOnTheFirstMatch();
    void escapeAndBarrierCloseWithoutRunning();
    void clickRunsTheRowAfterClosing();
    void searchCommandKeepsTheFocusInTheSearchField();
    void unifiedRowFollowsTheState();
    void unifiedRowsResetTheScreenAndRerunTheSearch_data();
    void unifiedRowsResetTheScreenAndRerunTheSearch();
    void placementAboveTheMiddle();
    void render_data();
    void render();
};

// QtTest calls this after each test function and each data row, also when a failed check has
// returned early.
void TstCommandPalette::cleanup()
{
    // The hook is shared by the whole process, and clickRunsTheRowAfterClosing stores a lambda in
    // it that refers to its local variables. Left in place, it could be called after those are
    // gone.
    mailScreenSeams().showThemePicker = nullptr;
}

namespace {

// Returns null when no palette became visible, so callers can check the opening itself with
// QVERIFY. Ctrl+K is used only while the thread list is on show.
CommandPalette* openPalette(InboxScreenRig& rig)
{
    if (rig.screen->threadList()->isVisible()) {
        rig.key(Qt::Key_K, Qt::ControlModifier);
    } else {
        // An empty inbox shows its picture instead of the list: the rail's button opens it.
        emit rig.screen->rail()->commandPaletteClicked();
        rig.settle();
    }
    return shown<CommandPalette>(rig);
}

// Reads the list through its model, as "title|hint". A command without a key keeps the bar with
// nothing behind it, as in "Theme Picker|".
QStringList rows(const CommandPalette& palette)
{
    QStringList out;
    const QAbstractItemModel* model = palette.listView()->model();
    for (int i = 0; i < model->rowCount(); ++i) {
        const QModelIndex index = model->index(i, 0);
        out.append(index.data().toString() + u'|' + index.data(Qt::UserRole + 1).toString());
    }
    return out;
}

// Gmail's search: records "scope query" and answers with the account's own threads.
QCoro::Task<MailPage> accountPage(QStringList* calls, QString scope, QString query)
{
    calls->append(scope + u' ' + query);
    MailPage page;
    page.threads = inboxfix::threads(scope.left(1), 25);
    co_return page;
}

// Takes the titles from the palette's filtered commands, not from the list model that rows()
// reads.
QStringList titles(const CommandPalette& palette)
{
    QStringList out;
    for (const PaletteCommand& c : palette.visible())
        out.append(c.title);
    return out;
}

}  // namespace

void TstCommandPalette::ctrlKTypeArchEnterArchivesTheCursorThread()
{
    // The cursor starts on t0 and J moves it to t1, so the archived thread is not simply the first
    // one.
    Rig rig(InboxScreenRig::make(5));
    rig->key(Qt::Key_J);
    CommandPalette* palette = openPalette(*rig);
    QVERIFY(palette);
    QCOMPARE(QApplication::focusWidget(), palette->filterField());
    QCOMPARE(palette->filterField()->objectName(), QStringLiteral("command-palette-input"));
    // "arch" is in "Search mail" too, which keeps its place ahead.
    type(*rig, QStringLiteral("arch"));
    // Matching is by substring, "Se-arch" as well as "Arch-ive", and the list order is kept: a
    // better match at the start of a title does not move up.
    QCOMPARE(titles(*palette), (QStringList{"Search mail", "Archive selected conversation"}));
    type(*rig, QStringLiteral("ive"));
    QCOMPARE(titles(*palette), QStringList{QStringLiteral("Archive selected conversation")});
    rig->key(Qt::Key_Return);
    // The palette is gone, the thread under the cursor archived with Undo, the list has the keys again.
    QVERIFY(!shown<CommandPalette>(*rig));
    QCOMPARE(rig->outbox.started, QStringList{QStringLiteral("archive ann@x.org t1")});
    QCOMPARE(ids(rig->model().threads()), (QStringList{"t0", "t2", "t3", "t4"}));
    QCOMPARE(rig->toastText(), QStringLiteral("Archived"));
    QCOMPARE(QApplication::focusWidget(), rig->screen->threadList());
    // With t1 gone the cursor rests on t2, which took its place, and one J leads to t3. Had it
    // jumped back to the top, J would give t2.
    rig->key(Qt::Key_J);
    QCOMPARE(rig->cursorId(), QStringLiteral("t3"));
}

void TstCommandPalette::listsEveryOfferedCommandWithLinuxKeyCaps_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<QStringList>("expected");
    // The rows are compared as one ordered list, so a new, renamed or moved command has to be
    // entered here as well.
    const QStringList head{"Compose|C", "Search mail|/", "Archive selected conversation|E",
                           "Mark selected conversation read or unread|U", "Remind me|H", "Label|L"};
    const QStringList tail{"Undo|Z",
                           "Refresh inbox|Ctrl+R",
                           "Open shortcut reference|Ctrl+K → Shortcuts",
                           "Choose folder|G then L",
                           "Switch account|Alt+1–9",
                           "Triage: deal with mail alike in groups|G then R",
                           "Theme Picker|"};
    QTest::newRow("nothing under the cursor: 13") << 0 << head + tail;
    // The filter command needs a thread to take its values from, so it appears only in this row,
    // between the six commands of the head and the seven of the tail.
    QTest::newRow("a thread under the cursor: 14")
        << 3 << head + QStringList{"Create filter from selected conversation|"} + tail;
}

void TstCommandPalette::listsEveryOfferedCommandWithLinuxKeyCaps()
{
    QFETCH(int, threads);
    QFETCH(QStringList, expected);
    Rig rig(InboxScreenRig::make(threads));
    CommandPalette* palette = openPalette(*rig);
    QVERIFY(palette);
    QCOMPARE(rows(*palette), expected);
    // The row name is built from the position in the list: index 2 gives "command-palette-row-2".
    QCOMPARE(palette->listView()->model()->index(2, 0).data(Qt::UserRole + 2).toString(),
             QStringLiteral("command-palette-row-2"));
}

void TstCommandPalette::filterKeepsOrderAndIgnoresCaseAndHints_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("inbox") << "inbox" << QStringList{"Refresh inbox"};
    // Blanks at the ends are dropped and case is ignored, so this equals typing "refresh".
    QTest::newRow("upper case and blanks") << "  REFRESH " << QStringList{"Refresh inbox"};
    // Nine of the 14 titles contain a "c". "Refresh inbox" is not among them although its hint,
    // Ctrl+R, has one.
    QTest::newRow("c anywhere") << "c"
                                << QStringList{"Compose",
                                               "Search mail",
                                               "Archive selected conversation",
                                               "Mark selected conversation read or unread",
                                               "Create filter from selected conversation",
                                               "Open shortcut reference",
                                               "Choose folder",
                                               "Switch account",
                                               "Theme Picker"};
    // The slash is the key hint of "Search mail" and occurs in no title, so nothing is left.
    QTest::newRow("a hint letter is not searched") << "/" << QStringList{};
    // The blank between the words is part of the text to find. The words are not looked up one by
    // one, or "Archive selected conversation" could not be told apart by order alone.
    QTest::newRow("inner blanks must match") << "mark selected" << QStringList{"Mark selected conversation read or unread"};
}

void TstCommandPalette::filterKeepsOrderAndIgnoresCaseAndHints()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, expected);
    Rig rig(InboxScreenRig::make(3));
    CommandPalette* palette = openPalette(*rig);
    type(*rig, filter);
    QCOMPARE(titles(*palette), expected);
}

void TstCommandPalette::noMatchKeepsOneEmptyRowAndEnterDoesNothing()
{
    Rig rig(InboxScreenRig::make(3));
    CommandPalette* palette = openPalette(*rig);
    type(*rig, QStringLiteral("zzz"));
    QCOMPARE(palette->visible().size(), 0);
    // The area keeps the height of one 48 px row plus 16 px of margins instead of collapsing to
    // nothing.
    QCOMPARE(palette->listAreaHeight(), 64);
    // The empty row says so in muted text.
    const QImage shot = palette->grab().toImage();
    // The rectangle where the text is expected: below the field and its 1 px line, in by the list
    // margin and 12 px more, and as wide as the text itself.
    const QRect row(CommandPalette::kListMargin + 12, CommandPalette::kFieldHeight + 1 + CommandPalette::kListMargin,
                    QFontMetrics(palette->font()).horizontalAdvance(CommandPalette::kNoMatch), 48);
    int inked = 0;
    const QColor muted = MailColors::textMuted();
    for (int y = row.top(); y < row.bottom(); ++y)
        for (int x = row.left(); x < row.right(); ++x) {
            // The grabbed image is in device pixels while the rectangle is in logical ones. At a
            // ratio of 2 the point (20, 70) is read at (40, 140).
            const QColor c = shot.pixelColor(x * shot.devicePixelRatio(), y * shot.devicePixelRatio());
            // Smoothed glyph edges blend into the background, so a pixel counts when each channel
            // is within 30 of the muted colour.
            if (std::abs(c.red() - muted.red()) < 30 && std::abs(c.green() - muted.green()) < 30
                && std::abs(c.blue() - muted.blue()) < 30)
                ++inked;
        }
    QVERIFY2(inked > 40, qPrintable(QString::number(inked)));
    rig->key(Qt::Key_Down);
    rig->key(Qt::Key_Return);
    // The keypad's Enter is a key code of its own, so it is tried besides Return.
    rig->key(Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(shown<CommandPalette>(*rig), palette);
    QVERIFY(rig->outbox.started.isEmpty());
}

void TstCommandPalette::downScrollsTheEighthRowIntoViewAndStopsAtTheEnd()
{
    Rig rig(InboxScreenRig::make(3));
    CommandPalette* palette = openPalette(*rig);
    type(*rig, QStringLiteral("c"));
    QCOMPARE(palette->visible().size(), 9);
    // Nine rows match, but the area stops growing at seven: 7 * 48 + 16 = 352 px.
    QCOMPARE(palette->listAreaHeight(), 7 * 48 + 16);
    QScrollBar* bar = palette->listView()->verticalScrollBar();
    for (int i = 0; i < 6; ++i)
        rig->key(Qt::Key_Down);
    // Index 6 is the seventh row, the last one that fits, so the view has not scrolled yet.
    QCOMPARE(palette->highlightedIndex(), 6);
    QCOMPARE(bar->value(), 0);
    rig->key(Qt::Key_Down);
    QCOMPARE(palette->highlightedIndex(), 7);
    // The eighth row ends at the bottom of the rows, 8 px above the list area's edge.
    const QRect row = palette->rowRect(7);
    // QRect::bottom() is the last pixel inside, hence the + 1. Unscrolled, row 7 would end at 8 *
    // 48 = 384; in the 336 px viewport it has to end at 336.
    QCOMPARE(row.bottom() + 1, palette->listView()->viewport()->height());
    QCOMPARE(palette->listView()->viewport()->height() + 16, palette->listAreaHeight());
    rig->key(Qt::Key_Down);
    // The first Down reached index 8, the last match. This one must stay there and not wrap round
    // to the top.
    rig->key(Qt::Key_Down);
    QCOMPARE(palette->highlightedIndex(), 8);
    // Back up past the top of the view: the row's top meets the view's top.
    for (int i = 0; i < 8; ++i)
        rig->key(Qt::Key_Up);
    QCOMPARE(palette->highlightedIndex(), 0);
    QCOMPARE(bar->value(), 0);
    rig->key(Qt::Key_Up);
    QCOMPARE(palette->highlightedIndex(), 0);
}

void TstCommandPalette::typingPutsTheHighlightBackOnTheFirstMatch()
{
    Rig rig(InboxScreenRig::make(3));
    CommandPalette* palette = openPalette(*rig);
    rig->key(Qt::Key_Down);
    rig->key(Qt::Key_Down);
    QCOMPARE(palette->highlightedIndex(), 2);
    type(*rig, QStringLiteral("e"));
    QCOMPARE(palette->highlightedIndex(), 0);
    // The model carries the highlight as a role of its own, so it is checked besides the palette's
    // index.
    QVERIFY(palette->listView()->model()->index(0, 0).data(Qt::UserRole + 3).toBool());
}

void TstCommandPalette::escapeAndBarrierCloseWithoutRunning()
{
    Rig rig(InboxScreenRig::make(5));
    openPalette(*rig);
    type(*rig, QStringLiteral("arch"));
    rig->key(Qt::Key_Escape);
    QVERIFY(!shown<CommandPalette>(*rig));
    QVERIFY(rig->outbox.started.isEmpty());
    QCOMPARE(QApplication::focusWidget(), rig->screen->threadList());
    rig->key(Qt::Key_J);
    // The cursor was never moved before, so J takes it from t0 to t1: the key reached the list and
    // not a leftover filter field.
    QCOMPARE(rig->cursorId(), QStringLiteral("t1"));

    CommandPalette* palette = openPalette(*rig);
    QVERIFY(palette);
    auto* overlay = qobject_cast<ModalOverlay*>(palette->parentWidget());
    // The card is the overlay's child and sits centred in the upper part, so a point 5 px from the
    // bottom left corner hits the barrier beside it.
    QTest::mouseClick(overlay, Qt::LeftButton, Qt::NoModifier, QPoint(5, overlay->height() - 5));
    rig->settle();
    QVERIFY(!shown<CommandPalette>(*rig));
    QVERIFY(rig->outbox.started.isEmpty());
    rig->key(Qt::Key_E);
    QCOMPARE(rig->outbox.started, QStringList{QStringLiteral("archive ann@x.org t1")});
}

void TstCommandPalette::clickRunsTheRowAfterClosing()
{
    Rig rig(InboxScreenRig::make(3));
    bool paletteGoneWhenRun = false;
    mailScreenSeams().showThemePicker = [&rig, &paletteGoneWhenRun](QWidget*) -> QCoro::Task<> {
        // Evaluated at the moment the command runs. Since the flag starts as false, it also shows
        // that the hook was called at all.
        paletteGoneWhenRun = !shown<CommandPalette>(*rig);
        co_return;
    };
    CommandPalette* palette = openPalette(*rig);
    type(*rig, QStringLiteral("theme"));
    // rowRect() is in viewport coordinates, so the click goes to the viewport and not to the list
    // view around it.
    QTest::mouseClick(palette->listView()->viewport(), Qt::LeftButton, Qt::NoModifier,
                      palette->rowRect(0).center());
    rig->settle();
    QVERIFY(paletteGoneWhenRun);
    QVERIFY(!shown<CommandPalette>(*rig));
}

void TstCommandPalette::searchCommandKeepsTheFocusInTheSearchField()
{
    Rig rig(InboxScreenRig::make(3));
    openPalette(*rig);
    type(*rig, QStringLiteral("search"));
    rig->key(Qt::Key_Return);
    // Closing the palette normally gives the focus back to the thread list, as the Escape test
    // shows. Here the command's own choice of focus has to win.
    QCOMPARE(QApplication::focusWidget(), rig->screen->toolbar()->searchField());
}

void TstCommandPalette::unifiedRowFollowsTheState()
{
    // Two accounts are needed, since the test is about joining and splitting their inboxes.
    Rig rig(new InboxScreenRig({inboxfix::account(QStringLiteral("ann@x.org"), inboxfix::threads(QStringLiteral("a"), 2)),
                                inboxfix::account(QStringLiteral("bob@x.org"), inboxfix::threads(QStringLiteral("b"), 2))}));
    QVERIFY(!rig->controller->unified());
    CommandPalette* palette = openPalette(*rig);
    type(*rig, QStringLiteral("inbox"));
    QCOMPARE(titles(*palette), (QStringList{"Refresh inbox", "Unified inbox (all accounts)"}));
    // "Refresh inbox" also matches and comes first, so one Down is needed to reach the unified
    // row.
    rig->key(Qt::Key_Down);
    rig->key(Qt::Key_Return);
    QVERIFY(rig->controller->unified());
    palette = openPalette(*rig);
    type(*rig, QStringLiteral("inbox"));
    // The row names the action on offer, not the present state: once unified, it offers the split.
    QCOMPARE(titles(*palette), (QStringList{"Refresh inbox", "Split inboxes by account"}));
}

void TstCommandPalette::unifiedRowsResetTheScreenAndRerunTheSearch_data()
{
    QTest::addColumn<bool>("unifiedBefore");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("scopesBefore");
    QTest::addColumn<QStringList>("scopesAfter");
    QTest::addColumn<QString>("toast");
    const QStringList one{"ann@x.org"};
    const QStringList both{"ann@x.org", "bob@x.org"};
    QTest::newRow("unify") << false << "Unified inbox (all accounts)" << one << both << "Unified inbox";
    QTest::newRow("split") << true << "Split inboxes by account" << both << one << "Inboxes split by account";
}

void TstCommandPalette::unifiedRowsResetTheScreenAndRerunTheSearch()
{
    QFETCH(bool, unifiedBefore);
    QFETCH(QString, command);
    QFETCH(QStringList, scopesBefore);
    QFETCH(QStringList, scopesAfter);
    QFETCH(QString, toast);
    Rig rig(new InboxScreenRig({inboxfix::account(QStringLiteral("ann@x.org"), inboxfix::threads(QStringLiteral("a"), 25)),
                                inboxfix::account(QStringLiteral("bob@x.org"), inboxfix::threads(QStringLiteral("b"), 25))}));
    rig->controller->setUnified(unifiedBefore);
    // The same screen with Gmail's search behind it.
    QStringList calls;
    // A copy of the rig screen's inputs, so that only the search is replaced and the rest stays
    // the same.
    InboxScreenInputs in = rig->screen->inputs();
    in.searchThreads = [&calls](QString scope, QString query, std::optional<QString>) {
        return accountPage(&calls, std::move(scope), std::move(query));
    };
    auto* screen = new InboxScreen(in, rig->clock);
    screen->installSearch();
    rig->navigator->resetTo(screen);
    // openPalette() and the checks go through rig->screen, so it must point at the new screen once
    // the navigator has dropped the old one.
    rig->screen = screen;
    rig->settle();
    const auto withQuery = [](QStringList accounts) {
        for (QString& account : accounts)
            account += QStringLiteral(" subject");
        return accounts;
    };

    screen->focusSearch();
    type(*rig, QStringLiteral("subject"));
    rig->key(Qt::Key_Return);
    QCOMPARE(calls, withQuery(scopesBefore));
    // In the results: a ticked row, the cursor further down, the list scrolled.
    QCOMPARE(QApplication::focusWidget(), screen->threadList());
    // J moves to row 1, X ticks it and the second J moves on to row 2. Ticks, cursor and scroll
    // position are thus all away from their starting state, or the reset below would prove
    // nothing.
    rig->key(Qt::Key_J);
    rig->key(Qt::Key_X);
    rig->key(Qt::Key_J);
    QCOMPARE(rig->cursor(), 2);
    QCOMPARE(rig->model().checkedThreads().size(), 1);
    rig->bar()->setValue(rig->bar()->maximum());
    QVERIFY(rig->bar()->value() > 0);

    // Forgets the first search, so that what is recorded from here on comes from the command
    // alone.
    calls.clear();
    CommandPalette* palette = openPalette(*rig);
    QVERIFY(palette);
    // Five letters, "Unifi" or "Split", are enough to leave a single row for Return.
    type(*rig, command.left(5));
    QCOMPARE(titles(*palette), QStringList{command});
    rig->key(Qt::Key_Return);

    QCOMPARE(rig->controller->unified(), !unifiedBefore);
    // The search ran again at once, over the new scope.
    QCOMPARE(calls, withQuery(scopesAfter));
    QCOMPARE(rig->cursor(), 0);
    QVERIFY(rig->model().checkedThreads().isEmpty());
    QCOMPARE(rig->bar()->value(), 0);
    QCOMPARE(rig->toastText(), toast);
    QCOMPARE(QApplication::focusWidget(), screen->threadList());
}

void TstCommandPalette::placementAboveTheMiddle()
{
    // Across, (1280 - 620) / 2 = 330. Down, the margins leave 736 px, of which the card takes 400;
    // the offset -0.52 puts (1 - 0.52) / 2 = 0.24 of the remaining 336 above it, about 81 px, so
    // the top is at 113.
    QCOMPARE(PaletteOverlay::placeFor(QSize(1280, 800), QSize(620, 400), -0.52, 32),
             QRect(330, 32 + qRound(336 * 0.24), 620, 400));
    // A window smaller than the card shrinks it to what the margins leave: 500 - 64 = 436 by 300 -
    // 64 = 236.
    QCOMPARE(PaletteOverlay::placeFor(QSize(500, 300), QSize(620, 400), -0.52, 32), QRect(32, 32, 436, 236));
    Rig rig(InboxScreenRig::make(3));
    CommandPalette* palette = openPalette(*rig);
    QCOMPARE(palette->width(), 620);
    QCOMPARE(palette->height(), CommandPalette::kFieldHeight + 1 + palette->listAreaHeight());
    // Shrinking the list keeps the card's top (and so the field) in place.
    const int top = palette->y();
    QCOMPARE(palette->geometry(),
             PaletteOverlay::placeFor(palette->parentWidget()->size(), palette->size(), -0.52, 32));
    // The text adds up over the calls: "ar" leaves three rows, "archive" one and "archivezzz"
    // none. Placing each smaller card afresh would move its top down, as there is more free height
    // to share out.
    type(*rig, QStringLiteral("ar"));
    QVERIFY(palette->height() < CommandPalette::kFieldHeight + 1 + 7 * 48 + 16);
    QCOMPARE(palette->y(), top);
    type(*rig, QStringLiteral("chive"));
    QCOMPARE(palette->y(), top);
    type(*rig, QStringLiteral("zzz"));
    QCOMPARE(palette->height(), CommandPalette::kFieldHeight + 1 + 64);
    QCOMPARE(palette->y(), top);
    QCOMPARE(palette->x(), (palette->parentWidget()->width() - 620) / 2);
}

void TstCommandPalette::render_data()
{
    QTest::addColumn<QString>("palette");
    QTest::newRow("dark") << QStringLiteral("mirl-dark");
    QTest::newRow("light") << QStringLiteral("mirl-light");
}

void TstCommandPalette::render()
{
    if (renderDir().isEmpty())
        QSKIP("MIRL_WIDGET_RENDER_DIR not set");
    QFETCH(QString, palette);
    // Colours and font are set before the rig is built, so its widgets are created with them.
    usePalette(palette);
    Rig rig(InboxScreenRig::make(12));
    openPalette(*rig);
    rig->key(Qt::Key_Down);
    QVERIFY(rig->window.grab().save(renderDir() + QStringLiteral("/command-palette-") + palette + QStringLiteral(".png")));
    type(*rig, QStringLiteral("c"));
    QVERIFY(rig->window.grab().save(renderDir() + QStringLiteral("/command-palette-c-") + palette + QStringLiteral(".png")));
    type(*rig, QStringLiteral("zzz"));
    QVERIFY(rig->window.grab().save(renderDir() + QStringLiteral("/command-palette-none-") + palette
                                    + QStringLiteral(".png")));
    // The palette value is global, so the dark one is put back for whatever runs next in this
    // process.
    mailPalette().setValue(mailPaletteById(QStringLiteral("mirl-dark")));
}

// The class is known only in this source file, so the test runner gets its instance here. It has
// no parent, so the caller owns it.
QObject* newCommandPaletteTests()
{
    return new TstCommandPalette;
}

#include "tst_command_palette.moc"
