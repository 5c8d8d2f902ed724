// The mail menu: placement, rows, choosing by mouse and keyboard, dismissal
// and the menu button.
#include "widgets/mail_menu.h"
#include "widgets/mail_menu_button.h"
#include "widgets/mail_menu_row.h"
#include "widgets/modal_overlay.h"
#include "widgets/navigator.h"

#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "theme/mail_theme.h"

#include "test_async.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// A shown window whose navigator holds one plain page. A menu opened from that page becomes a
// second route, so a count of 1 in routes() means that no menu is open. The lookups go through the
// current route each time, because the card changes with every menu opened.
struct Window
{
    Window(QSize size = QSize(800, 600))
    {
        widget.resize(size);
        auto* layout = new QVBoxLayout(&widget);
        // With no margins the navigator fills the window, so card positions can be compared
        // directly with window coordinates.
        layout->setContentsMargins(0, 0, 0, 0);
        nav = new Navigator;
        layout->addWidget(nav);
        page = new QWidget;
        page->setAutoFillBackground(true);
        nav->push(page);
        widget.show();
        drainEvents();
    }
    // Returns null when the top route is not a modal overlay, as when only the page is left. Tests
    // that call it without a check need an open menu.
    QWidget* card() const
    {
        auto* route = nav->currentRoute();
        auto* overlay = route ? qobject_cast<ModalOverlay*>(route->widget()) : nullptr;
        return overlay ? overlay->card() : nullptr;
    }
    QList<MailMenuRow*> rows() const { return card() ? card()->findChildren<MailMenuRow*>() : QList<MailMenuRow*>{}; }
    // findChild() matches on the object name, so this relies on an item's key becoming the object
    // name of its row.
    MailMenuRow* row(const QString& key) const { return card() ? card()->findChild<MailMenuRow*>(key) : nullptr; }

    QWidget widget;
    Navigator* nav;
    QWidget* page;
};

QIcon replyIcon()
{
    QPixmap pixmap(36, 36);
    // A new QPixmap has undefined contents, so it is cleared before drawing.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({QPointF(14, 8), QPointF(5, 17), QPointF(14, 26)}));
    p.drawPolyline(QPolygonF({QPointF(5, 17), QPointF(24, 17), QPointF(31, 24), QPointF(31, 30)}));
    // Painting has to end before the pixmap is copied into the icon.
    p.end();
    return QIcon(pixmap);
}

MailMenuItemOptions valued(const QString& key, QVariant value)
{
    MailMenuItemOptions o;
    o.key = key;
    o.value = std::move(value);
    return o;
}

// The order matters to the tests: a disabled entry first, then Reply, a divider, an entry marked
// as a submenu, and a checked one. Keyboard tests count steps through this list, and rowsAndCard()
// adds up its heights. A log passed in is written to when Reply is chosen, so it must outlive the
// menu.
QList<MailMenuEntry> sampleEntries(QStringList* log = nullptr)
{
    MailMenuItemOptions link = valued(QStringLiteral("row-link"), QStringLiteral("link"));
    link.enabled = false;
    MailMenuItemOptions reply = valued(QStringLiteral("row-reply"), QStringLiteral("reply"));
    reply.shortcut = QStringLiteral("R");
    reply.icon = replyIcon();
    if (log)
        reply.onTap = [log] { log->append(QStringLiteral("tap")); };
    MailMenuItemOptions colour = valued(QStringLiteral("row-colour"), QStringLiteral("colour"));
    colour.submenu = true;
    colour.shortcut = QStringLiteral("C");
    MailMenuItemOptions done = valued(QStringLiteral("row-done"), QStringLiteral("done"));
    done.checked = true;
    done.shortcut = QStringLiteral("D");
    return {mailMenuItem(QStringLiteral("https://example.com/a/long/link"), link),
            mailMenuItem(QStringLiteral("Reply"), reply),
            MailMenuDivider(),
            mailMenuItem(QStringLiteral("Event colour"), colour),
            mailMenuItem(QStringLiteral("Done"), done)};
}

}  // namespace

class TstMailMenu : public QObject
{
    Q_OBJECT

private slots:
    void init() { mailPalette().setValue(mailPaletteById(QStringLiteral("mirl-dark"))); }

    void placement_data();
    void placement();
    void rowsAndCard();
    void trailingPartPriority();
    void clickChoosesAndRunsTapBeforeCaller();
    void dismissedByEscapeOrClickOutside();
    void opensAndClosesWithAFade();
    void keyboardChoosesSkippingDisabledAndDividers();
    void disabledEntryCannotBeChosen();
    void initialValueIsCentredAndFocused();
    void tallMenuScrollsInsideTheWindow();
    void buttonOpensUnderOrOverItself_data();
    void buttonOpensUnderOrOverItself();
    void buttonGoneBeforeChoiceCallsNothing();
    void buttonFaces();
    void render_data();
    void render();
};

// The window is 800 x 600 with a margin of 8 on each side, so a card has 784 x 584 to fit in. An
// anchor of size zero stands for a pointer position.
void TstMailMenu::placement_data()
{
    QTest::addColumn<QRect>("anchor");
    QTest::addColumn<bool>("below");
    QTest::addColumn<QSize>("card");
    QTest::addColumn<QRect>("expected");
    const QSize card(200, 300);
    // The anchor's centre, 620, is right of the middle, so the card's right edge meets the
    // anchor's: 640 - 200 = 440.
    QTest::newRow("right half opens leftwards") << QRect(600, 100, 40, 30) << false << card << QRect(440, 100, 200, 300);
    // Exactly at the middle, 400, the card still opens rightwards; only an anchor beyond it turns
    // the card round.
    QTest::newRow("middle opens rightwards") << QRect(400, 100, 0, 0) << false << card << QRect(400, 100, 200, 300);
    QTest::newRow("left half") << QRect(100, 100, 40, 30) << false << card << QRect(100, 100, 200, 300);
    // The card starts at the anchor's lower edge, 100 + 30, instead of its top.
    QTest::newRow("below the anchor") << QRect(100, 100, 40, 30) << true << card << QRect(100, 130, 200, 300);
    // Opening leftwards gives 798 - 200 = 598, which is then pulled back to 800 - 8 - 200 = 592.
    // The top goes the same way, to 600 - 8 - 300 = 292.
    QTest::newRow("pointer at bottom right") << QRect(798, 598, 0, 0) << false << card << QRect(592, 292, 200, 300);
    QTest::newRow("pointer at top left") << QRect(2, 2, 0, 0) << false << card << QRect(8, 8, 200, 300);
    // When a card cannot fit, its top or left margin wins and it runs over the opposite edge; the
    // placement does not shrink the card.
    QTest::newRow("taller than the room") << QRect(100, 100, 0, 0) << false << QSize(200, 700) << QRect(100, 8, 200, 700);
    QTest::newRow("wider than the room") << QRect(700, 100, 0, 0) << false << QSize(900, 100) << QRect(8, 100, 900, 100);
}

void TstMailMenu::placement()
{
    QFETCH(QRect, anchor);
    QFETCH(bool, below);
    QFETCH(QSize, card);
    QFETCH(QRect, expected);
    QCOMPARE(mailMenuPlacement(QSize(800, 600), QMargins(8, 8, 8, 8), anchor, below, card), expected);
}

// Opens three menus in turn on one window. Each is popped and its task waited for before the next,
// so card() refers to the newest menu and no task is left pending when the window goes.
void TstMailMenu::rowsAndCard()
{
    Window w;
    auto menu = showMailMenu(QRect(100, 50, 0, 0), std::nullopt, w.page, sampleEntries());
    drainEvents();
    QWidget* card = w.card();
    QVERIFY(card);
    QCOMPARE(card->objectName(), QStringLiteral("mail-menu"));
    QCOMPARE(card->accessibleName(), QStringLiteral("Popup menu"));
    QCOMPARE(w.nav->currentRoute()->widget()->accessibleName(), QStringLiteral("Dismiss menu"));
    const auto rows = w.rows();
    // Four items and the divider: a divider is a MailMenuRow too, and so has its own index in this
    // list.
    QCOMPARE(rows.size(), 5);
    QCOMPARE(rows[1]->height(), 40);
    // The divider is lower than an item. The entries come to 4 x 40 + 17 = 177, and with padding
    // and border the card is 195 high.
    QCOMPARE(rows[2]->height(), 17);
    QCOMPARE(card->geometry().topLeft(), QPoint(100, 50));
    // 8 above and below the entries, inside the 1 px border; width within 180 .. 360.
    QCOMPARE(card->height(), 2 + 8 + 4 * 40 + 17 + 8);
    QVERIFY(card->width() >= 180 && card->width() <= 360);
    const QPoint firstRow = rows[0]->mapTo(card, QPoint(0, 0));
    QCOMPARE(firstRow.y(), 1 + 8);
    // A few words only: the card keeps its minimum width.
    w.nav->pop();
    // Popping the route from outside ends the menu's task with an empty optional, just as a
    // dismissal does.
    QVERIFY(!waitTask(std::move(menu)));
    auto small = showMailMenu(QRect(100, 50, 0, 0), std::nullopt, w.page, {mailMenuItem(QStringLiteral("Hi"))});
    drainEvents();
    QCOMPARE(w.card()->width(), 180);
    // Given constraints replace the default width range.
    w.nav->pop();
    waitTask(std::move(small));
    // Equal minimum and maximum widths fix the card at 240, so the short label no longer decides
    // it.
    auto wide = showMailMenu(QRect(100, 50, 0, 0), MailMenuConstraints{240, 240, 0, QWIDGETSIZE_MAX}, w.page,
                             {mailMenuItem(QStringLiteral("Hi"))});
    drainEvents();
    QCOMPARE(w.card()->width(), 240);
    // Card colours: the raised surface inside a line-coloured border (once it has faded in).
    QTRY_VERIFY(w.card()->graphicsEffect() == nullptr);
    const QImage image = w.card()->grab().toImage();
    // Row 4 lies between the 1 px border and the first entry at 9, so the pixel shows the card's
    // own surface and no row or text.
    QCOMPARE(image.pixelColor(image.width() / 2, 4).rgb(), MailColors::surfaceRaised().rgb());
    w.nav->pop();
    waitTask(std::move(wide));
}

// The space after the label holds one thing only: a check mark or a submenu arrow displaces the
// shortcut. Comparing size hints shows this without opening a menu, since a row that also drew the
// shortcut would be wider.
void TstMailMenu::trailingPartPriority()
{
    MailMenuItemOptions checked;
    checked.checked = true;
    MailMenuItemOptions checkedHint = checked;
    checkedHint.shortcut = QStringLiteral("⌘⇧D");
    MailMenuItemOptions sub;
    sub.submenu = true;
    MailMenuItemOptions subHint = sub;
    subHint.shortcut = QStringLiteral("⌘⇧D");
    MailMenuItemOptions hint;
    hint.shortcut = QStringLiteral("⌘⇧D");
    const MailMenuRow plain(mailMenuItem(QStringLiteral("Label")));
    const MailMenuRow a(mailMenuItem(QStringLiteral("Label"), checked));
    const MailMenuRow b(mailMenuItem(QStringLiteral("Label"), checkedHint));
    const MailMenuRow c(mailMenuItem(QStringLiteral("Label"), sub));
    const MailMenuRow d(mailMenuItem(QStringLiteral("Label"), subHint));
    const MailMenuRow e(mailMenuItem(QStringLiteral("Label"), hint));
    // A gap of 12 and a check mark of 17; the submenu arrow below takes 18 after the same gap.
    QCOMPARE(a.sizeHint().width(), plain.sizeHint().width() + 12 + 17);
    QCOMPARE(b.sizeHint(), a.sizeHint());
    QCOMPARE(c.sizeHint().width(), plain.sizeHint().width() + 12 + 18);
    QCOMPARE(d.sizeHint(), c.sizeHint());
    QVERIFY(e.sizeHint().width() > plain.sizeHint().width() + 18);
    MailMenuItemOptions icon;
    icon.icon = replyIcon();
    // An icon adds its 18 and a gap of 12 in front of the label.
    QCOMPARE(MailMenuRow(mailMenuItem(QStringLiteral("Label"), icon)).sizeHint().width(),
             plain.sizeHint().width() + 18 + 12);
    QCOMPARE(plain.labelFont().pixelSize(), 14);
    QCOMPARE(plain.labelFont().weight(), QFont::DemiBold);
}

// The entry's own onTap must run before the code waiting on the menu goes on, and the log records
// that order.
void TstMailMenu::clickChoosesAndRunsTapBeforeCaller()
{
    Window w;
    QStringList log;
    // The lambda captures nothing: what the coroutine needs after its suspension comes in as
    // parameters, which are kept in its frame.
    const auto run = [](QWidget* page, QStringList* out) -> QCoro::Task<std::optional<QVariant>> {
        auto menu = showMailMenu(QRect(100, 50, 0, 0), std::nullopt, page, sampleEntries(out));
        std::optional<QVariant> value = co_await std::move(menu);
        out->append(QStringLiteral("caller"));
        co_return value;
    };
    auto task = run(w.page, &log);
    drainEvents();
    QTest::mouseClick(w.row(QStringLiteral("row-reply")), Qt::LeftButton);
    const auto value = waitTask(std::move(task));
    QCOMPARE(value, std::optional<QVariant>(QStringLiteral("reply")));
    QCOMPARE(log, (QStringList{"tap", "caller"}));
    // Only the page is left, so the menu's route was removed as well as answered.
    QCOMPARE(w.nav->routes().size(), 1);
}

void TstMailMenu::dismissedByEscapeOrClickOutside()
{
    Window w;
    auto menu = showMailMenu(QRect(100, 50, 0, 0), std::nullopt, w.page, sampleEntries());
    drainEvents();
    // The key goes to whatever has focus, so this also needs the menu to have taken focus on
    // opening.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QVERIFY(!waitTask(std::move(menu)));
    auto again = showMailMenu(QRect(100, 50, 0, 0), std::nullopt, w.page, sampleEntries());
    drainEvents();
    // The card starts at (100, 50), is at most 360 wide and 195 high, and so ends before (460,
    // 245). The point (700, 500) is well outside it and lands on the overlay.
    QTest::mouseClick(w.nav->currentRoute()->widget(), Qt::LeftButton, {}, QPoint(700, 500));
    QVERIFY(!waitTask(std::move(again)));
    QCOMPARE(w.nav->routes().size(), 1);
}

void TstMailMenu::opensAndClosesWithAFade()
{
    Window w;
    auto menu = showMailMenu(QRect(100, 50, 0, 0), std::nullopt, w.page, sampleEntries());
    drainEvents();
    // The effect exists only while the card fades in, so its removal is the sign that the fade is
    // over.
    QVERIFY(w.card()->graphicsEffect());
    QTRY_VERIFY(w.card()->graphicsEffect() == nullptr);
    const QRect shown = w.card()->geometry();
    QTest::mouseClick(w.row(QStringLiteral("row-done")), Qt::LeftButton);
    // The value is there at once; a picture of the card fades out where it was.
    QCOMPARE(waitTask(std::move(menu)), std::optional<QVariant>(QStringLiteral("done")));
    // The real card went with its route, so the fading picture is a separate widget under the
    // navigator. It is looked up straight after the wait, before the fade can finish and remove
    // it.
    auto* ghost = w.nav->findChild<QWidget*>(QStringLiteral("mail-menu-closing"));
    QVERIFY(ghost);
    QCOMPARE(ghost->geometry(), shown);
    QTRY_VERIFY(!w.nav->findChild<QWidget*>(QStringLiteral("mail-menu-closing")));
}

// The first Down passes the disabled link and reaches Reply, the second passes the divider and
// reaches Event colour. Tab moves on like Down, to Done, and Up goes back to Event colour. The
// keypad's Enter then chooses it, so an entry marked as a submenu returns its value like the
// others.
void TstMailMenu::keyboardChoosesSkippingDisabledAndDividers()
{
    Window w;
    auto menu = showMailMenu(QRect(100, 50, 0, 0), std::nullopt, w.page, sampleEntries());
    drainEvents();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QCOMPARE(QApplication::focusWidget(), w.row(QStringLiteral("row-reply")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QCOMPARE(QApplication::focusWidget(), w.row(QStringLiteral("row-colour")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), w.row(QStringLiteral("row-done")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(waitTask(std::move(menu)), std::optional<QVariant>(QStringLiteral("colour")));
}

void TstMailMenu::disabledEntryCannotBeChosen()
{
    Window w;
    auto menu = showMailMenu(QRect(100, 50, 0, 0), std::nullopt, w.page, sampleEntries());
    drainEvents();
    QTest::mouseClick(w.row(QStringLiteral("row-link")), Qt::LeftButton);
    drainEvents();
    // The page and the menu: the click on a disabled row neither chose it nor counted as a click
    // outside.
    QCOMPARE(w.nav->routes().size(), 2);
    QVERIFY(w.row(QStringLiteral("row-link"))->isVisible());
    w.nav->pop();
    QVERIFY(!waitTask(std::move(menu)));
}

void TstMailMenu::initialValueIsCentredAndFocused()
{
    Window w(QSize(600, 300));
    QList<MailMenuEntry> entries;
    for (int i = 0; i < 40; ++i) {
        // The divider moves the later entries: entry 33 is at list index 34, and its offset is not
        // a plain multiple of 40. Scrolling worked out from the value or from equal row heights
        // would miss the centre.
        if (i == 30)
            entries.append(MailMenuDivider());
        entries.append(mailMenuItem(QStringLiteral("Entry %1").arg(i), valued(QStringLiteral("e%1").arg(i), i)));
    }
    MailMenuOptions options;
    options.initialValue = 33;
    auto menu = showMailMenu(QRect(50, 50, 0, 0), std::nullopt, w.page, entries, options);
    drainEvents();
    QWidget* card = w.card();
    // The entries need 40 x 40 + 17 = 1617 pixels, so the card is cut to the room between the
    // margins, 300 - 16 = 284, and moves up from 50 to 8.
    QCOMPARE(card->geometry(), QRect(50, 8, card->width(), 300 - 16));
    MailMenuRow* target = w.row(QStringLiteral("e33"));
    auto* scroll = card->findChild<QScrollArea*>();
    QVERIFY(scroll->verticalScrollBar()->value() > 0);
    // Mapping to the viewport takes the scroll position into account, so this is where the row is
    // seen and not where it sits in the list.
    const int centre = target->mapTo(scroll->viewport(), target->rect().center()).y();
    QVERIFY2(qAbs(centre - scroll->viewport()->height() / 2) <= 1, qPrintable(QString::number(centre)));
    QCOMPARE(QApplication::focusWidget(), target);
    // Return on the focused row chooses it with no arrow key first.
    QTest::keyClick(target, Qt::Key_Return);
    QCOMPARE(waitTask(std::move(menu)), std::optional<QVariant>(33));

    // Without an initial value nothing is scrolled to.
    auto plain = showMailMenu(QRect(50, 50, 0, 0), std::nullopt, w.page, entries);
    drainEvents();
    QCOMPARE(w.card()->findChild<QScrollArea*>()->verticalScrollBar()->value(), 0);
    w.nav->pop();
    waitTask(std::move(plain));
}

void TstMailMenu::tallMenuScrollsInsideTheWindow()
{
    Window w(QSize(400, 300));
    QList<MailMenuEntry> entries;
    for (int i = 0; i < 20; ++i)
        entries.append(mailMenuItem(QStringLiteral("Entry %1").arg(i)));
    // The pointer is near the bottom right corner, so the card has to open leftwards and move up
    // at once. Twenty rows of 40 need 800 pixels, far more than the 284 there are, so the rest is
    // reached by scrolling.
    auto menu = showMailMenu(QRect(390, 290, 0, 0), std::nullopt, w.page, entries);
    drainEvents();
    const QRect card = w.card()->geometry();
    QCOMPARE(card.top(), 8);
    QCOMPARE(card.bottom(), 300 - 8 - 1);
    // Opening leftwards puts the card's right edge at the pointer; QRect::right() is the last
    // column inside, hence 389.
    QCOMPARE(card.right(), 390 - 1);
    QVERIFY(w.card()->findChild<QScrollArea*>()->verticalScrollBar()->maximum() > 0);
    w.nav->pop();
    waitTask(std::move(menu));
}

void TstMailMenu::buttonOpensUnderOrOverItself_data()
{
    QTest::addColumn<bool>("under");
    QTest::newRow("over") << false;
    QTest::newRow("under") << true;
}

void TstMailMenu::buttonOpensUnderOrOverItself()
{
    QFETCH(bool, under);
    Window w;
    std::optional<QVariant> chosen;
    int builds = 0;
    MailMenuButton::Options o;
    // The builder runs when the menu opens and not when the button is made, so the entries can
    // reflect the state at that moment. The counter checks one call per opening.
    o.itemBuilder = [&builds] {
        ++builds;
        return sampleEntries();
    };
    o.onSelected = [&chosen](QVariant v) { chosen = v; };
    o.tooltip = QStringLiteral("More");
    o.position = under ? MailMenuButton::Position::under : MailMenuButton::Position::over;
    o.offset = QPoint(0, 4);
    auto* button = new MailMenuButton(o, w.page);
    button->move(100, 60);
    button->show();
    drainEvents();
    QCOMPARE(button->size(), QSize(40, 40));
    QCOMPARE(button->toolTip(), QStringLiteral("More"));
    QTest::mouseClick(button, Qt::LeftButton);
    drainEvents();
    QCOMPARE(builds, 1);
    // The button covers rows 60 to 99. Placed under it the menu starts at 100, placed over it at
    // 60, and the offset adds 4 to either.
    QCOMPARE(w.card()->geometry().top(), (under ? 100 : 60) + 4);
    QCOMPARE(w.card()->geometry().left(), 100);
    QTest::mouseClick(w.row(QStringLiteral("row-done")), Qt::LeftButton);
    // The button reports the choice from a task that continues after the click, so the test waits
    // for it.
    QTRY_VERIFY(chosen.has_value());
    QCOMPARE(*chosen, QVariant(QStringLiteral("done")));
    // Dismissed: nothing is reported; the entries are built again.
    chosen.reset();
    // Return only reaches the button if it has focus, and opens the menu as a click would.
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Return);
    drainEvents();
    QCOMPARE(builds, 2);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    drainEvents();
    QVERIFY(!chosen);
}

// The open menu belongs to the navigator and outlives the button that opened it. Choosing an entry
// afterwards must not call the deleted button's callback.
void TstMailMenu::buttonGoneBeforeChoiceCallsNothing()
{
    Window w;
    bool called = false;
    MailMenuButton::Options o;
    o.itemBuilder = [] { return sampleEntries(); };
    o.onSelected = [&called](QVariant) { called = true; };
    auto* button = new MailMenuButton(o, w.page);
    button->show();
    drainEvents();
    button->open();
    drainEvents();
    delete button;
    QTest::mouseClick(w.row(QStringLiteral("row-reply")), Qt::LeftButton);
    drainEvents();
    QVERIFY(!called);
}

void TstMailMenu::buttonFaces()
{
    Window w;
    MailMenuButton::Options o;
    o.child = new QLabel(QStringLiteral("Send from ann@x.org"));
    auto* withChild = new MailMenuButton(o, w.page);
    QVERIFY(withChild->toolTip().isEmpty());
    // A button with its own child takes the child's size and not the fixed 40 x 40 of the plain
    // one.
    QCOMPARE(withChild->sizeHint(), withChild->child()->sizeHint());
    MailMenuButton::Options disabled;
    disabled.enabled = false;
    int builds = 0;
    disabled.itemBuilder = [&builds] {
        ++builds;
        return QList<MailMenuEntry>{};
    };
    auto* off = new MailMenuButton(disabled, w.page);
    off->show();
    QTest::mouseClick(off, Qt::LeftButton);
    drainEvents();
    // A disabled button does not even build its entries, and no route is pushed.
    QCOMPARE(builds, 0);
    QCOMPARE(w.nav->routes().size(), 1);
}

void TstMailMenu::render_data()
{
    QTest::addColumn<QString>("palette");
    QTest::newRow("dark") << QStringLiteral("mirl-dark");
    QTest::newRow("light") << QStringLiteral("mirl-light");
}

// Saves two pictures per palette, the whole window and the card at three times its size. Like the
// other render test it is skipped unless a folder is given.
void TstMailMenu::render()
{
    const QString dir = qEnvironmentVariable("MIRL_WIDGET_RENDER_DIR");
    if (dir.isEmpty())
        QSKIP("set MIRL_WIDGET_RENDER_DIR to render the menu");
    QFETCH(QString, palette);
    mailPalette().setValue(mailPaletteById(palette));
    qApp->setPalette(buildMailTheme().palette);
    Window w(QSize(520, 360));
    auto* label = new QLabel(QStringLiteral("Inbox"), w.page);
    label->move(20, 20);
    MailMenuButton::Options o;
    o.itemBuilder = [] { return sampleEntries(); };
    o.tooltip = QStringLiteral("More");
    auto* button = new MailMenuButton(o, w.page);
    button->move(460, 20);
    button->show();
    drainEvents();
    button->open();
    drainEvents();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    // A picture taken during the fade would show a half transparent card.
    QTRY_VERIFY(w.card()->graphicsEffect() == nullptr);
    QVERIFY(w.widget.grab().save(dir + QStringLiteral("/menu-") + palette + QStringLiteral(".png")));
    // The region drawn below has 10 extra pixels around the card, so 20 more in each direction,
    // which at three times the size is 60.
    QImage zoom(w.card()->size() * 3 + QSize(60, 60), QImage::Format_ARGB32_Premultiplied);
    // With a ratio of 3 the painting stays in window units, while the image receives three pixels
    // for each of them.
    zoom.setDevicePixelRatio(3);
    // Whatever the window does not paint stays magenta, so gaps stand out in the saved picture.
    zoom.fill(Qt::magenta);
    w.widget.render(&zoom, QPoint(), QRegion(w.card()->geometry().adjusted(-10, -10, 10, 10)));
    QVERIFY(zoom.save(dir + QStringLiteral("/menu-zoom-") + palette + QStringLiteral(".png")));
    w.nav->pop();
    // The light row leaves a different palette behind, so the dark one is set again for whatever
    // runs next.
    mailPalette().setValue(mailPaletteById(QStringLiteral("mirl-dark")));
}

// Gives a runner elsewhere access to the class defined in this source file; the caller owns the
// object, which has no parent.
QObject* newMailMenuTests()
{
    return new TstMailMenu;
}

#include "tst_mail_menu.moc"
