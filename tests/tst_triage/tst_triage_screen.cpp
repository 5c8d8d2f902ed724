// The triage screen through its real widgets and keys: the status line, the
// detail texts, the keys with their toasts, selection after actions, and
// renders of both palettes when MIRL_WIDGET_RENDER_DIR is set.
#include "triage_fixture.h"

#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "theme/mail_theme.h"
#include "triage/triage_screen.h"
#include "widgets/navigator.h"
#include "widgets/toast_host.h"

#include <QDir>
#include <QLabel>
#include <QListView>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

namespace {

const QString kMe = QStringLiteral("me@example.com");

// Builds one sender's conversations three days apart, counted back from the newest, so index 0 is
// the newest. Even indexes are unread: mail("bob", 3, 1) gives days 1, 4 and 7, with the first and
// third unread.
QList<TriageItem> mail(const QString& sender, int count, int firstDay = 0, std::optional<QString> list = std::nullopt)
{
    QList<TriageItem> items;
    for (int i = 0; i < count; ++i)
        items.append(makeItem(kMe, sender, i, firstDay + i * 3, list, i % 2 == 0));
    return items;
}

// A window with a navigator holding a home page and the triage screen on top.
struct ScreenWindow
{
    // Held by value and parent of the navigator and the toast host, so these go with it. Tests
    // declare their TriageRig before the ScreenWindow; C++ destroys locals in reverse order, so
    // the widgets are gone before the session they point to.
    QWidget window;
    Navigator* navigator = nullptr;
    ToastHost* toasts = nullptr;
    // Escape closes the screen and destroys it while the window lives on. QPointer turns null at
    // that moment, which is how opensAndScans sees the close; a raw pointer would dangle.
    QPointer<TriageScreen> screen;

    ScreenWindow(TriageRig& rig, QSize size = QSize(1200, 760))
    {
        window.resize(size);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        navigator = new Navigator(&window);
        layout->addWidget(navigator);
        toasts = new ToastHost(&window, rig.clock);
        // A blank page goes underneath first, so that closing the triage screen leaves the
        // navigator a page to return to.
        navigator->push(new QWidget);
        rig.session->markViewed();
        screen = new TriageScreen(rig.session.get());
        navigator->push(screen);
        window.show();
        // The argument is still evaluated, so the wait happens here. The tests need a shown
        // window: isVisible() is false for children of a hidden one, and the pixel and width
        // checks read real geometry.
        QVERIFY_RESULT(QTest::qWaitForWindowExposed(&window));
        screen->setFocus();
    }
    // QVERIFY cannot return from a constructor.
    static void QVERIFY_RESULT(bool) {}

    // Looked up by object name at each call, so the text is the label's current one. The name must
    // match the one the screen sets, because the result is dereferenced without a null check.
    QString status() const { return screen->findChild<QLabel*>(QStringLiteral("triage-status"))->text(); }
    QString toast() const
    {
        // With no snack bar the result is an empty string, so comparing with QString() checks that
        // no toast is showing.
        const auto bar = toasts->currentSnackBar();
        return bar ? bar->text : QString();
    }
    QString selectedKey() const
    {
        // selected() can be empty, as when no groups are left; that becomes an empty key instead
        // of a dereference.
        const auto g = screen->selected();
        return g ? g->key() : QString();
    }
    // The press and release are delivered before this returns, so tests can check a key's effect
    // on the next line. QTRY is needed just where the effect finishes on a later event loop turn,
    // such as a scan or the closing of the screen.
    void key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) { QTest::keyClick(screen, k, m); }
};

}  // namespace

// QTest runs the private slots in order of declaration, and a slot ending in _data supplies the
// rows for the slot it is named after. Tests build their own rig, so sessions and inboxes are not
// shared. The mail palette is reached without a rig and therefore carries over from one test to
// the next until it is set again.
class TstTriageScreen : public QObject
{
    Q_OBJECT

private slots:
    void opensAndScans()
    {
        TriageRig rig;
        // Ten conversations, of which "solo" has a single one and so forms no group: 4 + 3 + 2 = 9
        // grouped of 10 scanned, in 3 groups.
        rig.add(kMe, mail("ann", 4) + mail("bob", 3, 1) + mail("cat", 2, 2) + mail("solo", 1));
        ScreenWindow w(rig);
        QVERIFY(rig.session->viewing());
        // The test never calls scan(); opening the screen is enough to start it, and it completes
        // on later event loop turns.
        QTRY_VERIFY(rig.session->complete());
        QCOMPARE(w.status(), QStringLiteral("3 groups · 9 grouped of 10 scanned"));
        QCOMPARE(w.screen->groupList()->model()->rowCount(), 3);
        // Rows expose "triage-" plus the group key as their accessible description. Row 0 is ann
        // because groups are ordered by size, and the detail widget checked next shows that the
        // first group is selected without any key press.
        QCOMPARE(w.screen->groupList()->model()->index(0, 0).data(Qt::AccessibleDescriptionRole).toString(),
                 QStringLiteral("triage-from:ann@shop.example"));
        QVERIFY(w.screen->findChild<QWidget*>(QStringLiteral("detail-from:ann@shop.example")));
        QCOMPARE(w.screen->findChild<QLabel*>(QStringLiteral("triage-pager"))->text(), QStringLiteral("1 of 3"));
        // Closing marks the session not viewed.
        w.key(Qt::Key_Escape);
        QTRY_VERIFY(!w.screen);
        QVERIFY(!rig.session->viewing());
    }

    void keysMoveAndAct()
    {
        TriageRig rig;
        // The different sizes fix the order ann, bob, cat, which the key steps below rely on.
        rig.add(kMe, mail("ann", 4) + mail("bob", 3, 1) + mail("cat", 2, 2));
        // Scanning before the window opens means there are groups to select as soon as the screen
        // exists.
        waitTask(rig.session->scan());
        ScreenWindow w(rig);
        QCOMPARE(w.selectedKey(), QStringLiteral("from:ann@shop.example"));
        // K at the top must stay on index 0 instead of wrapping to the last group.
        w.key(Qt::Key_K);
        QCOMPARE(w.screen->selectionIndex(), 0);
        // Three steps down where two are possible: ann to bob to cat, and the third stays on cat.
        // J and Down do the same thing.
        w.key(Qt::Key_J);
        w.key(Qt::Key_Down);
        w.key(Qt::Key_J);  // no wrap-around
        QCOMPARE(w.selectedKey(), QStringLiteral("from:cat@shop.example"));
        QCOMPARE(w.screen->findChild<QLabel*>(QStringLiteral("triage-pager"))->text(), QStringLiteral("3 of 3"));
        w.key(Qt::Key_Up);
        QCOMPARE(w.selectedKey(), QStringLiteral("from:bob@shop.example"));

        // E archives the selected group; the next one moves into its place.
        w.key(Qt::Key_E);
        // The selected index stays 1. With bob's 3 conversations archived the list is ann, cat, so
        // index 1 is now cat.
        QCOMPARE(w.toast(), QStringLiteral("Archived 3"));
        QCOMPARE(w.toasts->currentSnackBar()->action->label, QStringLiteral("Undo"));
        QCOMPARE(w.selectedKey(), QStringLiteral("from:cat@shop.example"));
        // Archiving the last group selects the new last one.
        w.key(Qt::Key_N);
        // N keeps the newest conversation, so of cat's 2 one is archived. The group still leaves
        // the list, and index 1 is past the end, so the selection falls back to ann at index 0.
        QCOMPARE(w.toast(), QStringLiteral("Archived 1"));
        QCOMPARE(w.selectedKey(), QStringLiteral("from:ann@shop.example"));
        // Z restores the last group only.
        w.key(Qt::Key_Z);
        // Cat comes back beside ann, while bob stays archived. The undo also takes the toast away,
        // as the next line checks.
        QCOMPARE(rig.session->groups().size(), 2);
        QCOMPARE(w.toast(), QString());
        // The one undo is used up, so a second Z must leave the count at 2 and not bring bob back.
        w.key(Qt::Key_Z);
        QCOMPARE(rig.session->groups().size(), 2);
        // S leaves a group in the Inbox.
        w.key(Qt::Key_S);
        QCOMPARE(w.toast(), QStringLiteral("Left in your Inbox"));
        // Outbox work starts on a later event loop turn, so it has to be drained before counting.
        drainEvents();
        // Bob's 3 plus cat's 1. S adds nothing, and the undo does not remove entries already
        // started; its own entries are named "restoreToInbox" and do not match the filter.
        QCOMPARE(rig.outbox.started.filter("archive").size(), 4);
    }

    void modifiersAndRepeatsPassOn()
    {
        TriageRig rig;
        rig.add(kMe, mail("ann", 3));
        waitTask(rig.session->scan());
        ScreenWindow w(rig);
        // With Ctrl, Alt or Meta held these letters belong to other shortcuts. Were the modifiers
        // ignored, Ctrl+E would archive the group.
        for (auto [k, m] : {std::pair{Qt::Key_E, Qt::ControlModifier}, std::pair{Qt::Key_J, Qt::AltModifier},
                            std::pair{Qt::Key_Z, Qt::MetaModifier}}) {
            // The event is built by hand because keyClick does not report whether a key was
            // accepted. Qt offers an unaccepted key to the parent widgets in turn, so a false
            // result means that neither the screen nor its ancestors took it.
            QKeyEvent press(QEvent::KeyPress, k, m);
            QCoreApplication::sendEvent(w.screen, &press);
            QVERIFY(!press.isAccepted());
        }
        QCOMPARE(rig.session->groups().size(), 1);
        // U without unsubscribe data passes on; an auto-repeated E does nothing.
        QKeyEvent u(QEvent::KeyPress, Qt::Key_U, Qt::NoModifier, QStringLiteral("u"));
        QCoreApplication::sendEvent(w.screen, &u);
        QVERIFY(!u.isAccepted());
        // The last argument marks the press as an auto-repeat. A held E would otherwise archive
        // one group after another as each next group moves into the selection.
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_E, Qt::NoModifier, QStringLiteral("e"), true);
        QCoreApplication::sendEvent(w.screen, &repeat);
        QCOMPARE(rig.session->groups().size(), 1);
        QVERIFY(!w.screen->findChild<QWidget*>(QStringLiteral("triage-action-unsubscribe")));
        // Enter runs the suggestion.
        const TriageSuggestion suggestion = rig.session->groups().first().suggestion();
        // The suggestion was read before this key because acting on it removes the group.
        w.key(Qt::Key_Return);
        QVERIFY(rig.session->lastAction());
        // Which suggestion the session makes for this mail is not fixed here, so both kinds of
        // result are accepted: review leaves the group in the Inbox, the others archive.
        if (suggestion == TriageSuggestion::review)
            QCOMPARE(w.toast(), QStringLiteral("Left in your Inbox"));
        else
            QVERIFY(w.toast().startsWith(QStringLiteral("Archived ")));
        // No groups: E passes on, Z and R are still handled.
        QVERIFY(rig.session->groups().isEmpty());
        // Enter removed the one group, so E has nothing to act on and must reach the parents,
        // while Z still has that action to undo.
        QKeyEvent e(QEvent::KeyPress, Qt::Key_E, Qt::NoModifier, QStringLiteral("e"));
        QCoreApplication::sendEvent(w.screen, &e);
        QVERIFY(!e.isAccepted());
        QKeyEvent z(QEvent::KeyPress, Qt::Key_Z, Qt::NoModifier, QStringLiteral("z"));
        QCoreApplication::sendEvent(w.screen, &z);
        QVERIFY(z.isAccepted());
    }

    void unsubscribeToastDependsOnMethodOnly_data()
    {
        // The enum travels as an int so that -1 can stand for "no method".
        QTest::addColumn<int>("method");
        QTest::addColumn<QString>("problem");
        QTest::addColumn<QString>("toast");
        QTest::newRow("one-click") << int(MailUnsubscribeMethod::oneClick) << "" << "Unsubscribed · archived 4";
        QTest::newRow("e-mail") << int(MailUnsubscribeMethod::email) << "" << "Unsubscribed · archived 4";
        QTest::newRow("web page") << int(MailUnsubscribeMethod::webPage) << ""
                                  << "Opened their unsubscribe page · archived 4";
        // Neither a method nor a problem reads like a success; it takes a problem text to get the
        // "couldn't unsubscribe" wording in the row below.
        QTest::newRow("nothing tried") << -1 << "" << "Unsubscribed · archived 4";
        QTest::newRow("all failed") << -1 << "refused" << "Archived 4 · couldn't unsubscribe: refused";
    }
    void unsubscribeToastDependsOnMethodOnly()
    {
        QFETCH(int, method);
        QFETCH(QString, problem);
        QFETCH(QString, toast);
        TriageSession::UnsubscribeOutcome outcome;
        outcome.archived = 4;
        // For -1 the optional stays unset, and likewise an empty problem cell leaves
        // outcome.problem unset, so the function sees missing values and not empty ones.
        if (method >= 0)
            outcome.method = MailUnsubscribeMethod(method);
        if (!problem.isEmpty())
            outcome.problem = problem;
        QCOMPARE(TriageScreen::unsubscribeToast(outcome), toast);
    }

    void unsubscribeKey()
    {
        TriageRig rig;
        QList<TriageItem> items = mail("news", 3, 0, QStringLiteral("news.shop"));
        MailUnsubscribeInfo info;
        // With just a web URL, the page is the one method available. The readable words in its
        // query must not reach the toast, which is compared as a whole below.
        info.webUrl = QStringLiteral("https://shop.example/leave?name=Sale%20ends%20now");
        for (TriageItem& i : items)
            i.unsubscribe = info;
        rig.add(kMe, items);
        waitTask(rig.session->scan());
        ScreenWindow w(rig);
        // The action exists because the items carry unsubscribe data; modifiersAndRepeatsPassOn
        // checks the opposite case.
        QVERIFY(w.screen->findChild<QWidget*>(QStringLiteral("triage-action-unsubscribe")));
        w.key(Qt::Key_U);
        // Unsubscribing runs as a task, so the toast arrives after the key press has returned.
        QTRY_COMPARE(w.toast(), QStringLiteral("Opened their unsubscribe page · archived 3"));
        // One request for the whole group, although all three conversations carry the data.
        QCOMPARE(rig.unsubscribed.size(), 1);
    }

    void detailTexts()
    {
        TriageRig rig;
        QList<TriageItem> items;
        // The detail lists 60 conversations and sums up the rest, so 61 is the smallest number
        // that gives "and 1 more". Items lie one day apart and the first two are unread.
        for (int i = 0; i < 61; ++i)
            items.append(makeItem(kMe, "big", i, i, std::nullopt, i < 2));
        // One conversation without a subject, so that the detail is also built with a blank one.
        items[5].subject.clear();
        rig.add(kMe, items + mail("two", 2, 400));
        waitTask(rig.session->scan());
        ScreenWindow w(rig);
        // A copy, because the selection moves to another group further down.
        const TriageGroup big = *w.screen->selected();
        QCOMPARE(big.items().size(), 61);
        QVERIFY(TriageScreen::factsText(big, 0).startsWith(QStringLiteral("61 conversations · 2 unread · ")));
        // The span runs from oldest to newest and just reaches December: 60 days before 1 March
        // 2026 is 31 December 2025.
        QCOMPARE(TriageScreen::spanText(big), QStringLiteral("Dec 2025 – Mar 2026"));
        QCOMPARE(w.screen->findChild<QLabel*>(QStringLiteral("triage-more"))->text(), QStringLiteral("and 1 more"));
        w.key(Qt::Key_J);
        const TriageGroup two = *w.screen->selected();
        QCOMPARE(TriageScreen::outcomeText(two, TriageSuggestion::keepNewest),
                 QStringLiteral("Keeps 1 conversation · Archives 1"));
        QCOMPARE(TriageScreen::outcomeText(two, TriageSuggestion::review),
                 QStringLiteral("Keeps 2 conversations in your Inbox"));
        // The detail was rebuilt for a group of two, so the overflow label must be gone and not
        // merely empty.
        QVERIFY(!w.screen->findChild<QLabel*>(QStringLiteral("triage-more")));
        // Both dates, 400 and 403 days back, fall in one month, so a single month stands in place
        // of a span. The number of accounts is the caller's argument and is not counted from the
        // items, which here share one account.
        QCOMPARE(TriageScreen::factsText(two, 2), QStringLiteral("2 conversations · 1 unread · Jan 2025 · in 2 accounts"));
    }

    void statusWhileScanning()
    {
        TriageRig rig;
        rig.add(kMe, mail("ann", 30));
        // Counting first gives the status line its total of 30 before any page is read.
        waitTask(rig.session->countInbox());
        ScreenWindow w(rig);
        QTRY_VERIFY(rig.session->complete());
        // R reads again; the first page arrives on a later turn.
        rig.inbox.answerLater = true;
        w.key(Qt::Key_R);
        QVERIFY(rig.session->scanning());
        // No page has arrived yet, hence 0; the 30 is already known.
        QCOMPARE(w.status(), QStringLiteral("0 of 30 scanned"));
        QVERIFY(w.screen->findChild<QWidget*>(QStringLiteral("triage-progress"))->isVisible());
        QVERIFY(!w.screen->findChild<QWidget*>(QStringLiteral("triage-refresh"))->isVisible());
        QTRY_VERIFY(!rig.session->scanning());
        rig.inbox.answerLater = false;
        QCOMPARE(w.status(), QStringLiteral("1 group · 30 grouped of 30 scanned"));
        // With 0 no page succeeds, so this rescan ends in an error and the status reports that in
        // place of the counts.
        rig.inbox.failPagesAfter = 0;
        w.key(Qt::Key_R);
        QTRY_VERIFY(!rig.session->scanning());
        QCOMPARE(w.status(), QStringLiteral("Couldn't read all of your Inbox"));
    }

    void emptyStates()
    {
        TriageRig rig;
        // A single conversation makes no group, so a complete scan still ends on the empty page,
        // and the status leaves out the group counts.
        rig.add(kMe, mail("solo", 1));
        ScreenWindow w(rig);
        QTRY_VERIFY(rig.session->complete());
        QCOMPARE(w.screen->findChild<QLabel*>(QStringLiteral("triage-empty-title"))->text(),
                 QStringLiteral("Nothing left to batch"));
        QCOMPARE(w.status(), QStringLiteral("1 scanned"));
        rig.inbox.failPagesAfter = 0;
        w.key(Qt::Key_R);
        QTRY_VERIFY(!rig.session->scanning());
        // The empty page stays but its title must tell a failed scan from a finished one. The
        // title may follow a turn after scanning() turns false, so this waits too.
        QTRY_COMPARE(w.screen->findChild<QLabel*>(QStringLiteral("triage-empty-title"))->text(),
                     QStringLiteral("Scan interrupted"));
    }

    // A palette chosen while triage is open: its background, lines and
    // detail take the new colours at once.
    void followsAPaletteChange()
    {
        TriageRig rig({kMe});
        rig.add(kMe, mail("ann", 4, 3));
        waitTask(rig.session->scan());
        ScreenWindow w(rig);
        drainEvents();
        // Reads the pixel 4 px in from the part's bottom right corner, away from its contents. The
        // whole window is grabbed, so the point is mapped to window coordinates, which equal image
        // pixels at a device pixel ratio of 1.
        const auto colourAt = [&](const char* name) {
            QWidget* part = w.screen->findChild<QWidget*>(QString::fromLatin1(name));
            const QImage shot = w.window.grab().toImage();
            const QPoint at = part->mapTo(&w.window, QPoint(part->width() - 4, part->height() - 4));
            return shot.pixelColor(at);
        };
        // Checks the sampling before the change, so that a later mismatch points at the palette
        // switch and not at the chosen pixel.
        QCOMPARE(colourAt("triage-detail-host"), MailColors::contextPane());
        mailPalette().setValue(mailPaletteById(QStringLiteral("mirl-light")));
        drainEvents();
        // MailColors answers for the current palette, so the same expression now expects the new
        // colour.
        QCOMPARE(colourAt("triage-detail-host"), MailColors::contextPane());
        QCOMPARE(w.screen->palette().color(QPalette::Window), MailColors::background());
        QVERIFY(w.screen->findChild<QLabel*>(QStringLiteral("triage-status"))->styleSheet().contains(
            MailColors::textMuted().name(QColor::HexArgb)));
        // Puts the default palette back for the tests that follow, since the value is global.
        mailPalette().setValue(mailPaletteById(std::nullopt));
    }

    void narrowWindowKeepsTheDetailInside_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("900 x 600") << QSize(900, 600);
        QTest::newRow("1280 x 800") << QSize(1280, 800);
    }
    void narrowWindowKeepsTheDetailInside()
    {
        QFETCH(QSize, size);
        TriageRig rig({kMe, QStringLiteral("work@example.com")});
        rig.add(kMe, mail("news", 7, 0, QStringLiteral("news.shop")) + mail("ann", 4, 3));
        // One more conversation of the same list in the second account, so the selected group
        // spans two accounts.
        rig.add("work@example.com", {makeItem("work@example.com", "news", 9, 40, QStringLiteral("news.shop"))});
        waitTask(rig.session->scan());
        ScreenWindow w(rig, size);
        drainEvents();
        auto* list = w.screen->findChild<QListView*>(QStringLiteral("triage-groups"));
        QCOMPARE(list->width(), TriageScreen::listWidthFor(w.screen->width()));
        QVERIFY(list->width() >= TriageScreen::kNarrowListWidth);
        QVERIFY(!list->horizontalScrollBar()->isVisible());
        auto* host = w.screen->findChild<QWidget*>(QStringLiteral("triage-detail-host"));
        QVERIFY(host);
        // QScrollArea places its widget inside a viewport, so the scroll area is the host's
        // grandparent.
        auto* scroll = qobject_cast<QScrollArea*>(host->parentWidget()->parentWidget());
        QVERIFY(scroll && !scroll->horizontalScrollBar()->isVisible());
        // Nothing of the detail reaches past the window's right edge.
        for (QWidget* part : host->findChildren<QWidget*>()) {
            // Hidden parts may never have been laid out, so their geometry proves nothing.
            if (!part->isVisible())
                continue;
            // The x just past the part's last pixel, so a part that ends exactly at the window's
            // edge gives right == width and passes.
            const int right = part->mapTo(&w.window, QPoint(part->width(), 0)).x();
            QVERIFY2(right <= w.window.width(), qPrintable(part->objectName() + u' ' + QString::number(right)));
        }
        const QString dir = qEnvironmentVariable("MIRL_WIDGET_RENDER_DIR");
        if (!dir.isEmpty())
            for (const auto* p : mailPalettes()) {
                // The open window is recoloured in place; events are drained before the grab so
                // that it shows the new palette.
                mailPalette().setValue(*p);
                drainEvents();
                QVERIFY(w.window.grab().save(dir + u'/' + p->id + QStringLiteral("-triage-%1.png").arg(size.width())));
            }
        mailPalette().setValue(mailPaletteById(std::nullopt));
    }

    void render_data()
    {
        QTest::addColumn<QString>("palette");
        for (const auto* p : mailPalettes())
            QTest::newRow(qPrintable(p->id)) << p->id;
    }
    void render()
    {
        const QString dir = qEnvironmentVariable("MIRL_WIDGET_RENDER_DIR");
        if (dir.isEmpty())
            QSKIP("set MIRL_WIDGET_RENDER_DIR to render the triage screen");
        QFETCH(QString, palette);
        QDir().mkpath(dir);
        mailPalette().setValue(mailPaletteById(palette));
        // Comes after setValue because buildMailTheme() takes no argument and builds from the
        // palette now in force. Both come before the window is created.
        qApp->setPalette(buildMailTheme().palette);
        TriageRig rig({kMe, QStringLiteral("work@example.com")});
        // Largest group, so it is selected in the picture, and its web URL brings in the
        // unsubscribe action.
        QList<TriageItem> news = mail("news", 7, 0, QStringLiteral("news.shop"));
        MailUnsubscribeInfo info;
        info.webUrl = QStringLiteral("https://shop.example/leave");
        for (TriageItem& i : news)
            i.unsubscribe = info;
        rig.add(kMe, news + mail("ann", 4, 3) + mail("bob", 3, 9));
        rig.add("work@example.com", {makeItem("work@example.com", "ann", 9, 40)});
        waitTask(rig.session->scan());
        ScreenWindow w(rig);
        drainEvents();
        QVERIFY(w.window.grab().save(dir + u'/' + palette + QStringLiteral("-triage.png")));
        // Archives the selected group to get a second picture with the toast and the next group
        // selected.
        w.key(Qt::Key_E);
        drainEvents();
        QVERIFY(w.window.grab().save(dir + u'/' + palette + QStringLiteral("-triage-toast.png")));
    }
};

// The class is visible in this source alone, so the test runner gets it through this function. The
// object has no parent and belongs to the caller.
QObject* newTriageScreenTests()
{
    return new TstTriageScreen;
}

#include "tst_triage_screen.moc"
