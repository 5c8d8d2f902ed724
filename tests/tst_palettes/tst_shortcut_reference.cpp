/*
 * Drives the sheet that lists the mail shortcuts, partly as a bare widget and partly over a whole
 * inbox screen. The screen tests open it through the showShortcutReference seam or the command
 * palette, let the rig settle, then send keys and read back geometry, scroll position and focus.
 * One rule runs through them: the sheet holds the keyboard while it is open, and the thread list
 * must have it again once the sheet is gone. The class stays local to this file and is handed out
 * by newShortcutReferenceTests().
 */
#include "palette_rig.h"

#include "theme/mail_colors.h"
#include "widgets/tavrin_shortcuts.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

using namespace palettes;
using Rig = std::unique_ptr<InboxScreenRig>;

class TstShortcutReference : public QObject
{
    Q_OBJECT

private slots:
    void everyRowInTableOrder();
    void cells_data();
    void cells();
    void longActionIsCutButNotTheKeyCap();
    void closeButtonEscapeAndBarrierHandTheKeysBack_data();
    void closeButtonEscapeAndBarrierHandTheKeysBack();
    void openedFromThePalette();
    void keysScrollTheSheet_data();
    void keysScrollTheSheet();
    void render_data();
    void render();
};

namespace {

// Goes through the screen's own seam, so the sheet gets the parent and the focus it has in use.
// The result is null when no sheet is up, so callers check it before they touch it.
ShortcutReferenceSheet* openSheet(InboxScreenRig& rig)
{
    rig.screen->seams().showShortcutReference();
    rig.settle();
    return shown<ShortcutReferenceSheet>(rig);
}

}  // namespace

void TstShortcutReference::everyRowInTableOrder()
{
    Rig rig(InboxScreenRig::make(3));
    ShortcutReferenceSheet* sheet = openSheet(*rig);
    QVERIFY(sheet);
    QCOMPARE(sheet->size(), QSize(880, 680));
    ShortcutReferenceGrid* grid = sheet->grid();
    // Pins the size of the shortcut table. A shortcut added or removed changes this count, the
    // line count below and the indexes used in cells_data().
    QCOMPARE(grid->cellCount(), 105);
    // Counts the cells drawn in the full text colour, which cells() ties to the shortcuts marked
    // as offered. With 52 of 105 highlighted, 53 are drawn in another colour.
    int highlighted = 0;
    for (int i = 0; i < grid->cellCount(); ++i)
        if (grid->actionColor(i) == MailColors::text())
            ++highlighted;
    QCOMPARE(highlighted, 52);
    // Two columns of 44 px lines, left then right; row 105 alone on the last line.
    QCOMPARE(grid->height(), 18 + 53 * 44 + 18);
    // The width less 18 px at both sides and the 16 px gap, halved; at an odd remainder the
    // division drops a pixel.
    const int column = (grid->width() - 36 - 16) / 2;
    QCOMPARE(grid->cellRect(0), QRect(18, 18, column, 44));
    QCOMPARE(grid->cellRect(1), QRect(18 + column + 16, 18, column, 44));
    QCOMPARE(grid->cellRect(104), QRect(18, 18 + 52 * 44, column, 44));
}

void TstShortcutReference::cells_data()
{
    // The index is the cell's place in the shortcut table, so a row inserted there shifts the
    // later ones here.
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<bool>("offered");
    QTest::newRow("command palette") << 0 << "Command palette" << "Ctrl+K" << true;
    QTest::newRow("search") << 1 << "Search" << "/" << true;
    QTest::newRow("undo") << 2 << "Undo" << "Z" << true;
    QTest::newRow("ask ai") << 3 << "Ask AI" << "?" << false;
    // Keys are compared as the text on the cap: alternatives are joined by a slash, and a range
    // such as 1–9 by an en dash.
    QTest::newRow("add to selection") << 5 << "Add to selection" << "Shift+J / Shift+K" << false;
    QTest::newRow("select all") << 8 << "Select all" << "Ctrl+Shift+A" << false;
    QTest::newRow("switch accounts") << 64 << "Switch accounts" << "Alt+1–9" << true;
    QTest::newRow("send") << 80 << "Send" << "Ctrl+Enter" << true;
    QTest::newRow("delete event") << 104 << "Delete event (in event)" << "Del" << true;
}

void TstShortcutReference::cells()
{
    QFETCH(int, index);
    QFETCH(QString, action);
    QFETCH(QString, keys);
    QFETCH(bool, offered);
    ShortcutReferenceSheet sheet;
    sheet.resize(880, 680);
    sheet.show();
    // Shown first so that the layout has given the grid its width; a grid too narrow would cut the
    // action text that is compared below.
    QVERIFY(QTest::qWaitForWindowExposed(&sheet));
    ShortcutReferenceGrid* grid = sheet.grid();
    QCOMPARE(grid->shownAction(index), action);
    QCOMPARE(grid->shownKeys(index), keys);
    QCOMPARE(grid->actionColor(index), offered ? MailColors::text() : MailColors::textFaint());
}

void TstShortcutReference::longActionIsCutButNotTheKeyCap()
{
    ShortcutReferenceGrid grid;
    grid.resize(880, grid.heightForWidth(880));
    // The row was picked for its long action. The comparison that follows fails if the table
    // shifts and another shortcut takes this place.
    const int row = 98;
    QCOMPARE(tavrinShortcuts().at(row).action, QStringLiteral("Show or hide calendar list (in calendar)"));
    QCOMPARE(grid.shownAction(row), tavrinShortcuts().at(row).action);
    // At 340 px a column is (340 - 36 - 16) / 2 = 144 px wide, against 414 px at 880, so the
    // action ends in an ellipsis while the key stays whole.
    grid.resize(340, grid.heightForWidth(340));
    QVERIFY(grid.shownAction(row).endsWith(QChar(0x2026)));
    QCOMPARE(grid.shownKeys(row), QStringLiteral("L"));
}

void TstShortcutReference::closeButtonEscapeAndBarrierHandTheKeysBack_data()
{
    QTest::addColumn<int>("how");
    QTest::newRow("close button") << 0;
    QTest::newRow("escape") << 1;
    QTest::newRow("barrier") << 2;
}

void TstShortcutReference::closeButtonEscapeAndBarrierHandTheKeysBack()
{
    QFETCH(int, how);
    Rig rig(InboxScreenRig::make(5));
    ShortcutReferenceSheet* sheet = openSheet(*rig);
    QVERIFY(sheet);
    if (how == 0) {
        auto* close = sheet->findChild<QAbstractButton*>(QStringLiteral("shortcut-reference-close"));
        QVERIFY(close);
        QTest::mouseClick(close, Qt::LeftButton);
    } else if (how == 1) {
        rig->key(Qt::Key_Escape);
    } else {
        // The sheet's parent covers the area around it, so a click near its corner stands for one
        // outside the sheet.
        QTest::mouseClick(sheet->parentWidget(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    }
    rig->settle();
    QVERIFY(!shown<ShortcutReferenceSheet>(*rig));
    QCOMPARE(QApplication::focusWidget(), rig->screen->threadList());
    // The focus pointer alone does not prove that the keys work: J has to move the cursor from t0
    // to t1, and E has to archive that thread and nothing else.
    rig->key(Qt::Key_J);
    QCOMPARE(rig->cursorId(), QStringLiteral("t1"));
    rig->key(Qt::Key_E);
    QCOMPARE(rig->outbox.started, QStringList{QStringLiteral("archive ann@x.org t1")});
}

void TstShortcutReference::openedFromThePalette()
{
    Rig rig(InboxScreenRig::make(3));
    rig->key(Qt::Key_K, Qt::ControlModifier);
    type(*rig, QStringLiteral("shortcut"));
    // Return runs the palette's current entry, so this also relies on the reference being the
    // first match for the typed word.
    rig->key(Qt::Key_Return);
    QVERIFY(!shown<CommandPalette>(*rig));
    ShortcutReferenceSheet* sheet = shown<ShortcutReferenceSheet>(*rig);
    QVERIFY(sheet);
    // The sheet keeps the keys the palette's return of the focus would take.
    QVERIFY(sheet->isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == sheet);
    rig->key(Qt::Key_Escape);
    QVERIFY(!shown<ShortcutReferenceSheet>(*rig));
    QCOMPARE(QApplication::focusWidget(), rig->screen->threadList());
}

void TstShortcutReference::keysScrollTheSheet_data()
{
    // Where the grid ends up: `lines` grid lines plus `pages` pages down, or the very end.
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("pages");
    QTest::addColumn<bool>("atEnd");
    QTest::newRow("down") << QList<int>{Qt::Key_Down} << 1 << 0 << false;
    QTest::newRow("down down up") << QList<int>{Qt::Key_Down, Qt::Key_Down, Qt::Key_Up} << 1 << 0 << false;
    QTest::newRow("up at the top") << QList<int>{Qt::Key_Up} << 0 << 0 << false;
    QTest::newRow("page down") << QList<int>{Qt::Key_PageDown} << 0 << 1 << false;
    // The page down and the page up cancel out, which leaves the one line from the first key.
    QTest::newRow("down, page down, page up")
        << QList<int>{Qt::Key_Down, Qt::Key_PageDown, Qt::Key_PageUp} << 1 << 0 << false;
    QTest::newRow("end") << QList<int>{Qt::Key_End} << 0 << 0 << true;
    // Further steps down at the end are clamped, just as an up at the top stays at 0.
    QTest::newRow("end, down and page down stay") << QList<int>{Qt::Key_End, Qt::Key_Down, Qt::Key_PageDown}
                                                  << 0 << 0 << true;
    QTest::newRow("end then home") << QList<int>{Qt::Key_End, Qt::Key_Home} << 0 << 0 << false;
}

void TstShortcutReference::keysScrollTheSheet()
{
    QFETCH(QList<int>, keys);
    QFETCH(int, lines);
    QFETCH(int, pages);
    QFETCH(bool, atEnd);
    Rig rig(InboxScreenRig::make(5));
    ShortcutReferenceSheet* sheet = openSheet(*rig);
    QVERIFY(sheet);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(sheet));
    QScrollBar* bar = sheet->scrollArea()->verticalScrollBar();
    QWidget* viewport = sheet->scrollArea()->viewport();
    // With more than two pages of travel, a line plus a page cannot reach the end, so the expected
    // value below needs no clamping.
    QVERIFY(bar->maximum() > 2 * viewport->height());
    for (int key : keys)
        rig->key(Qt::Key(key));
    const int expected = atEnd ? bar->maximum() : lines * ShortcutReferenceGrid::kCellHeight + pages * viewport->height();
    QCOMPARE(bar->value(), expected);
    // The grid itself moved that far, and the last line is in view at the end.
    ShortcutReferenceGrid* grid = sheet->grid();
    QCOMPARE(grid->mapTo(viewport, QPoint(0, 0)).y(), -expected);
    const QRect last(grid->mapTo(viewport, grid->cellRect(104).topLeft()), grid->cellRect(104).size());
    // Checked both ways: the last cell is wholly in view at the end and not in view for the other
    // key sequences.
    QCOMPARE(viewport->rect().contains(last), atEnd);
    // The keys stayed with the sheet: the list below did not move.
    QCOMPARE(rig->cursor(), 0);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(sheet));
}

void TstShortcutReference::render_data()
{
    QTest::addColumn<QString>("palette");
    QTest::addColumn<QSize>("size");
    for (const QString& palette : {QStringLiteral("mirl-dark"), QStringLiteral("mirl-light")})
        for (const QSize& size : {QSize(1280, 800), QSize(900, 600)})
            QTest::addRow("%s %dx%d", qPrintable(palette), size.width(), size.height()) << palette << size;
}

void TstShortcutReference::render()
{
    if (renderDir().isEmpty())
        QSKIP("MIRL_WIDGET_RENDER_DIR not set");
    QFETCH(QString, palette);
    QFETCH(QSize, size);
    // Set before the rig is built, so the screen is made in the palette under test.
    usePalette(palette);
    Rig rig(InboxScreenRig::make(12, size));
    QVERIFY(openSheet(*rig));
    const QString name = QStringLiteral("/shortcut-reference-%1-%2x%3").arg(palette).arg(size.width()).arg(size.height());
    QVERIFY(rig->window.grab().save(renderDir() + name + QStringLiteral(".png")));
    // Scrolled by its keys to the end.
    rig->key(Qt::Key_End);
    QVERIFY(rig->window.grab().save(renderDir() + name + QStringLiteral("-end.png")));
    mailPalette().setValue(mailPaletteById(QStringLiteral("mirl-dark")));
}

// The object has no parent, so it belongs to the caller.
QObject* newShortcutReferenceTests()
{
    return new TstShortcutReference;
}

#include "tst_shortcut_reference.moc"
