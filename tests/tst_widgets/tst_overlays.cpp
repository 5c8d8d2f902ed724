/*
 * Drives the navigator, the sheets and popup cards it stacks, the toast queue and the keyboard
 * focus through real widgets, and checks what a user would see. Most tests build a TestWindow on a
 * ManualClock, open a route, act on it with keys, clicks or navigator calls, then wait for the
 * route's task to learn its result. A route closed without a value ends its task with an empty
 * optional. Toast time moves only when a test advances the clock, while focus and layout changes
 * may need the event loop to run first. The palette is shared by the whole process and is put back
 * after each test.
 */
#include "widgets/adaptive_sheet.h"
#include "widgets/adaptive_sheet_frame.h"
#include "widgets/focus_once_shown.h"
#include "widgets/keyboard_route_observer.h"
#include "widgets/modal_overlay.h"
#include "widgets/navigator.h"
#include "widgets/window_focus_return.h"
#include "widgets/popup_card.h"
#include "widgets/toast_host.h"
#include "widgets/toast_view.h"

#include "theme/mail_colors.h"
#include "theme/mail_palette.h"

#include "manual_clock.h"
#include "test_async.h"

#include <QLabel>
#include <QDialog>
#include <QLineEdit>
#include <QPainter>
#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

// A window with a navigator filling it and a toast host on it.
// Calls back for every event of the object it filters.
class EventRecorder : public QObject
{
public:
    explicit EventRecorder(std::function<void(QEvent*)> onEvent) : m_onEvent(std::move(onEvent)) {}
    // Runs before the watched object handles the event, so the callback sees the state from just
    // before. Returning false lets the event go on to its object.
    bool eventFilter(QObject*, QEvent* event) override
    {
        m_onEvent(event);
        return false;
    }

private:
    std::function<void(QEvent*)> m_onEvent;
};

// The common stage: a shown window whose first route, home, holds a list and a search field. The
// widgets are owned through the window's child tree, so the raw pointers are valid only while it
// lives and while home stays on the stack. The clock is passed by reference and has to outlive
// this object, which is why tests declare it first.
struct TestWindow
{
    explicit TestWindow(Clock& clock, QSize size = {900, 700})
    {
        window.resize(size);
        auto* layout = new QVBoxLayout(&window);
        // Without margins the navigator covers the whole window, so its coordinates and those of
        // the window agree.
        layout->setContentsMargins(0, 0, 0, 0);
        navigator = new Navigator;
        layout->addWidget(navigator);
        toasts = new ToastHost(&window, clock);
        home = new QWidget;
        list = new QListWidget(home);
        search = new QLineEdit(home);
        // Home has no layout. The field is moved down so that it does not lie on top of the list,
        // which stays at the origin.
        search->move(0, 300);
        navigator->push(home);
        window.show();
        // Activation is only a request to the window system. Tests that depend on focus also wait
        // for the window to become active.
        window.activateWindow();
    }

    QWidget window;
    Navigator* navigator;
    ToastHost* toasts;
    QWidget* home;
    QListWidget* list;
    QLineEdit* search;
};

// A bare QWidget has no size hint, so the minimum size together with the Fixed policy is what
// makes a layout give it exactly this size.
QWidget* fixedContent(QSize size)
{
    auto* w = new QWidget;
    w->setMinimumSize(size);
    w->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return w;
}

// Paints itself red to its edges, as a list or a coloured row would.
class RedBox : public QWidget
{
protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::red); }
};

// Gives null when the top route is an ordinary page, so a caller that expects an overlay can check
// for it. The stack must not be empty.
ModalOverlay* topOverlay(Navigator* nav)
{
    return qobject_cast<ModalOverlay*>(nav->currentRoute()->widget());
}

}  // namespace

class TstOverlays : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after every test function, also after a failed one, so a palette changed
    // by one test does not leak into the next.
    void cleanup();
    void pushPopCompletesWithValue();
    void pagesHideBelowOverlaysDoNot();
    void removeAndReplace();
    void destroyedWidgetLeavesStack();
    void sheetDismissedByEscape();
    void sheetDismissedByBarrierNotByCard();
    void sheetClosesWithValue();
    void sheetWidthAndScrolling();
    void sheetScrollsItself();
    void sheetFollowsGrowingContent();
    void recessedSheetFollowsPalette();
    void sheetCornersAreSmoothAtScaleTwo();
    void popupCardPlacement();
    void toastQueueWaitsAndTimesOut();
    void toastClearFirst();
    void toastUndoClosesThenCalls();
    void toastWithActionStillTimesOut();
    void toastGeometry_data();
    void toastGeometry();
    void tabStaysInsideSheet();
    void leavingRouteTakesItsFocus();
    void observerDropsFocusOfLeavingRoute();
    void observerKeepsTypingOnNewRoute();
    void observerDropsTextFocusBelowOverlay();
    void focusHandBackAfterSheet();
    void focusReturnsWhereItWas_data();
    void focusReturnsWhereItWas();
    void focusReturnsToLowerSheet();
    void focusNeverReturnsUnderAnOpenSheet();
    void closingSheetDropsItsFocusBeforeHiding();
    void keysNeverReachACoveredScreen();
    void closedDialogGivesTheKeysBack();
    void requestFocusOnceShownWaitsForShow();
};

void TstOverlays::cleanup()
{
    mailPalette().setValue(mailPaletteById(QStringLiteral("mirl-dark")));
}

void TstOverlays::pushPopCompletesWithValue()
{
    ManualClock clock;
    TestWindow w(clock);
    QSignalSpy pushed(w.navigator, &Navigator::pushed);
    QSignalSpy popped(w.navigator, &Navigator::popped);
    auto* page = new QWidget;
    // The push happens at the call and not when the task is awaited: the signal and the stack are
    // checked straight away, with no event loop in between.
    auto task = w.navigator->pushAndWait(page);
    QCOMPARE(pushed.size(), 1);
    QCOMPARE(w.navigator->routes().size(), 2);
    QCOMPARE(w.navigator->currentRoute()->widget(), page);
    QVERIFY(w.navigator->pop(QVariant(42)));
    QCOMPARE(popped.size(), 1);
    // The second argument of popped is the route that is uncovered, here the first one.
    QCOMPARE(popped.at(0).at(1).value<NavigatorRoute*>(), w.navigator->routes().first());
    const auto value = waitTask(std::move(task));
    QVERIFY(value.has_value());
    QCOMPARE(value->toInt(), 42);
    // The first route is never popped.
    QVERIFY(!w.navigator->pop());
    QCOMPARE(w.navigator->routes().size(), 1);
}

// A page hides what it covers, while an overlay leaves the page below visible, since that page
// still shows around the card. Both fill the navigator's whole area.
void TstOverlays::pagesHideBelowOverlaysDoNot()
{
    ManualClock clock;
    TestWindow w(clock);
    auto* page = new QWidget;
    w.navigator->push(page);
    QVERIFY(!w.home->isVisible());
    QVERIFY(page->isVisible());
    QCOMPARE(page->geometry(), w.navigator->rect());
    auto task = showAdaptiveSheet(page, new QLabel(QStringLiteral("Sheet")));
    auto* overlay = topOverlay(w.navigator);
    QVERIFY(overlay);
    QVERIFY(page->isVisible());
    QVERIFY(overlay->isVisible());
    QCOMPARE(overlay->geometry(), w.navigator->rect());
    // Takes away the sheet and the page in one go. The sheet's task must still end, with no value,
    // or its caller would wait forever.
    w.navigator->popToFirst();
    QVERIFY(!waitTask(std::move(task)).has_value());
    QVERIFY(w.home->isVisible());
    QCOMPARE(w.navigator->routes().size(), 1);
}

void TstOverlays::removeAndReplace()
{
    ManualClock clock;
    TestWindow w(clock);
    QSignalSpy removed(w.navigator, &Navigator::removed);
    QSignalSpy replaced(w.navigator, &Navigator::replaced);
    auto* middle = w.navigator->push(new QWidget);
    // The result is fetched while the route is still on the stack. After remove() the test no
    // longer touches the route itself.
    auto middleResult = middle->result();
    auto* top = w.navigator->push(new QWidget);
    // Removing from the middle leaves the top route current, and the removed route's waiter gets
    // an empty result.
    w.navigator->remove(middle);
    QCOMPARE(removed.size(), 1);
    QVERIFY(!waitTask(std::move(middleResult)).has_value());
    QCOMPARE(w.navigator->routes().size(), 2);
    QCOMPARE(w.navigator->currentRoute(), top);

    auto topResult = top->result();
    auto* fresh = new QWidget;
    auto* freshRoute = w.navigator->replace(top, fresh);
    QCOMPARE(replaced.size(), 1);
    QCOMPARE(replaced.at(0).at(0).value<NavigatorRoute*>(), freshRoute);
    // Only the addresses are compared. The replaced route is not read through this pointer any
    // more.
    QCOMPARE(replaced.at(0).at(1).value<NavigatorRoute*>(), top);
    QVERIFY(!waitTask(std::move(topResult)).has_value());
    QCOMPARE(w.navigator->currentRoute()->widget(), fresh);
    QVERIFY(fresh->isVisible());

    auto* phase = new QWidget;
    // Unlike pop(), this also takes away the first route. The home widget went with it, so nothing
    // below uses home, list or search.
    w.navigator->resetTo(phase);
    QCOMPARE(w.navigator->routes().size(), 1);
    QCOMPARE(w.navigator->currentRoute()->widget(), phase);
    QVERIFY(phase->isVisible());
}

void TstOverlays::destroyedWidgetLeavesStack()
{
    ManualClock clock;
    TestWindow w(clock);
    auto* page = new QWidget;
    auto task = w.navigator->pushAndWait(page);
    // Deleting the widget behind the navigator's back must take its route off the stack, end the
    // waiting task without a value and show the page below again.
    delete page;
    QVERIFY(!waitTask(std::move(task)).has_value());
    QCOMPARE(w.navigator->routes().size(), 1);
    QVERIFY(w.home->isVisible());
}

void TstOverlays::sheetDismissedByEscape()
{
    ManualClock clock;
    TestWindow w(clock);
    auto* field = new QLineEdit;
    auto task = showAdaptiveSheet(w.home, field);
    requestFocusOnceShown(nullptr, field);
    QCOMPARE(w.navigator->routes().size(), 2);
    // Escape from a field inside the sheet reaches the overlay.
    QTest::keyClick(field, Qt::Key_Escape);
    QVERIFY(!waitTask(std::move(task)).has_value());
    QCOMPARE(w.navigator->routes().size(), 1);
}

void TstOverlays::sheetDismissedByBarrierNotByCard()
{
    ManualClock clock;
    TestWindow w(clock);
    auto task = showAdaptiveSheet(w.home, fixedContent({300, 200}));
    auto* overlay = topOverlay(w.navigator);
    const QRect card = overlay->card()->geometry();
    // The click goes to the overlay itself but at a point inside the card, so the overlay has to
    // tell card from barrier by position.
    QTest::mouseClick(overlay, Qt::LeftButton, {}, card.center());
    QCOMPARE(w.navigator->routes().size(), 2);
    // The 300 by 200 card sits in the middle of a 900 by 700 window, so the point (5, 5) is well
    // out on the barrier.
    QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(5, 5));
    QVERIFY(!waitTask(std::move(task)).has_value());
    QCOMPARE(w.navigator->routes().size(), 1);
}

void TstOverlays::sheetClosesWithValue()
{
    ManualClock clock;
    TestWindow w(clock);
    auto* content = fixedContent({300, 200});
    auto task = showAdaptiveSheet(w.home, content);
    // The content needs to know neither its route nor its navigator: the route is found from the
    // widget, and the value travels through it to whoever awaits the sheet.
    QVERIFY(Navigator::closeRouteOf(content, QVariant(QStringLiteral("chosen"))));
    const auto value = waitTask(std::move(task));
    QVERIFY(value.has_value());
    QCOMPARE(value->toString(), QStringLiteral("chosen"));
}

void TstOverlays::sheetWidthAndScrolling()
{
    ManualClock clock;
    TestWindow w(clock, {1200, 600});
    auto task = showAdaptiveSheet(w.home, fixedContent({800, 1500}));
    auto* overlay = topOverlay(w.navigator);
    auto* frame = qobject_cast<AdaptiveSheetFrame*>(overlay->card());
    QVERIFY(frame);
    // The content asks for a width of 800 and the frame stops at its limit.
    QCOMPARE(frame->width(), AdaptiveSheetFrame::maxContentWidth);
    QCOMPARE(frame->geometry().center().x(), overlay->rect().center().x());
    // Content 1500 high is cut to the window less 48 in all: 600 - 48 = 552. The rest has to be
    // reached by scrolling.
    QCOMPARE(frame->height(), 600 - 48);
    QVERIFY(frame->scrollArea());
    // The scroll range is set when the layout is worked out, which may take a turn of the event
    // loop, so this check is retried.
    QTRY_VERIFY(frame->scrollArea()->verticalScrollBar()->maximum() > 0);
    QCOMPARE(frame->backgroundColor(), MailColors::surfaceRaised());
    overlay->dismiss();
    QVERIFY(!waitTask(std::move(task)).has_value());

    // A small content keeps its height and the dialog's least width.
    auto small = showAdaptiveSheet(w.home, fixedContent({100, 80}));
    auto* smallFrame = topOverlay(w.navigator)->card();
    // Content of 100 by 80 is widened to the least card width but not stretched in height.
    QCOMPARE(smallFrame->size(), QSize(ModalOverlay::minCardWidth, 80));
    w.navigator->pop();
    waitTask(std::move(small));
}

void TstOverlays::sheetScrollsItself()
{
    ManualClock clock;
    TestWindow w(clock, {1200, 600});
    auto* content = fixedContent({400, 1500});
    content->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    // The second option says that the content does its own scrolling. The frame then adds no
    // scroll area and becomes the direct parent, as two nested scrolling areas would compete.
    auto task = showAdaptiveSheet(w.home, content, AdaptiveSheetOptions{false, true});
    auto* frame = qobject_cast<AdaptiveSheetFrame*>(topOverlay(w.navigator)->card());
    QVERIFY(!frame->scrollArea());
    QCOMPARE(content->parentWidget(), frame);
    w.navigator->pop();
    waitTask(std::move(task));
}

void TstOverlays::sheetFollowsGrowingContent()
{
    ManualClock clock;
    TestWindow w(clock);
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->addWidget(fixedContent({300, 100}));
    auto task = showAdaptiveSheet(w.home, content);
    auto* card = topOverlay(w.navigator)->card();
    // Lets the first layout settle, so that the height noted next is the final one and not a
    // passing state.
    drainEvents();
    const int before = card->height();
    layout->addWidget(fixedContent({300, 150}));
    // The added box is 150 high and the layout may put spacing between the two, so the growth is
    // at least 150 and not exactly that.
    QTRY_VERIFY(card->height() >= before + 150);
    // The card has to be centred again after growing, not just extended downwards.
    QCOMPARE(card->geometry().center().y(), topOverlay(w.navigator)->rect().center().y());
    w.navigator->pop();
    waitTask(std::move(task));
}

void TstOverlays::recessedSheetFollowsPalette()
{
    ManualClock clock;
    TestWindow w(clock);
    // The first option selects the recessed look, which is painted in the background colour where
    // a plain sheet uses surfaceRaised.
    auto task = showAdaptiveSheet(w.home, fixedContent({300, 200}), AdaptiveSheetOptions{true, false});
    auto* frame = qobject_cast<AdaptiveSheetFrame*>(topOverlay(w.navigator)->card());
    QImage before = frame->grab().toImage();
    // Sampled halfway across and five pixels down, away from the rounded corners.
    QCOMPARE(before.pixelColor(before.width() / 2, 5), MailColors::background());
    mailPalette().setValue(mailPaletteById(QStringLiteral("mirl-light")));
    QImage after = frame->grab().toImage();
    QCOMPARE(after.pixelColor(after.width() / 2, 5), MailColors::background());
    // Guards the two comparisons above: if both palettes had the same background, they would pass
    // without the frame ever repainting in a new colour.
    QVERIFY(before.pixelColor(before.width() / 2, 5) != after.pixelColor(after.width() / 2, 5));
    w.navigator->pop();
    waitTask(std::move(task));
}

void TstOverlays::sheetCornersAreSmoothAtScaleTwo()
{
    ManualClock clock;
    TestWindow w(clock);
    auto* content = new RedBox;
    content->setMinimumSize(300, 200);
    content->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto task = showAdaptiveSheet(w.home, content, AdaptiveSheetOptions{});
    auto* frame = qobject_cast<AdaptiveSheetFrame*>(topOverlay(w.navigator)->card());
    QVERIFY(frame);
    QImage image(frame->size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(Qt::black);
    // DrawChildren alone leaves out the frame's window background, so the black fill stays visible
    // wherever the frame and its content paint nothing.
    frame->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // The bottom-left corner in device pixels: nothing red beyond the curve,
    // and the curve itself in intermediate shades.
    const double r = AdaptiveSheetFrame::radius * 2;
    // The centre of the corner's arc, one radius in from the left and from the bottom. Everything
    // is in device pixels: a radius of 12 would give r = 24 and a centre of (24, height - 24).
    const QPointF centre(r, image.height() - r);
    const QColor card = frame->backgroundColor();
    int outsideRed = 0;
    int shaded = 0;
    // Walks the square of side r in the bottom-left corner, which holds the whole quarter circle
    // and the area outside it.
    for (int y = image.height() - int(r); y < image.height(); ++y) {
        for (int x = 0; x < int(r); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Measured from the middle of the pixel, hence the halves. Using its corner would
            // shift the circle by half a pixel.
            const double d = QLineF(centre, QPointF(x + 0.5, y + 0.5)).length();
            // One pixel beyond the radius is left for the soft edge. Further out, red above 60
            // means that the content has spilled over the curve.
            if (d > r + 1 && c.red() > 60)
                ++outsideRed;
            // Close to the curve, a colour that is none of black, card or red must be a blend. A
            // hard-edged clip would leave hardly any such pixels.
            if (std::abs(d - r) < 1.5 && c != QColor(Qt::black) && c != card && c != QColor(Qt::red))
                ++shaded;
        }
    }
    QCOMPARE(outsideRed, 0);
    // The count is printed on failure, because it shows whether the edge was hard or merely less
    // smooth than expected.
    QVERIFY2(shaded > 10, qPrintable(QString::number(shaded)));
    w.navigator->pop();
    waitTask(std::move(task));
}

void TstOverlays::popupCardPlacement()
{
    ManualClock clock;
    TestWindow w(clock);
    auto* card = new PopupCard(fixedContent({300, 100}), 16, Qt::AlignTop | Qt::AlignHCenter, QMargins(10, 30, 10, 10));
    auto task = showPopupCard(w.home, card, QColor(0, 0, 0, 0));
    auto* overlay = topOverlay(w.navigator);
    QCOMPARE(overlay->card(), card);
    // With top alignment the card's position comes from the top margin, 30.
    QCOMPARE(card->geometry().top(), 30);
    // The content is 300 wide and the card adds one pixel on each side: 300 + 2 = 302.
    QCOMPARE(card->width(), 302);
    // The left and right margins are both 10, so they do not push the card off centre.
    QCOMPARE(card->geometry().center().x(), overlay->rect().center().x());
    QTest::keyClick(overlay, Qt::Key_Escape);
    QVERIFY(!waitTask(std::move(task)).has_value());
}

void TstOverlays::toastQueueWaitsAndTimesOut()
{
    ManualClock clock;
    TestWindow w(clock);
    QSignalSpy closed(w.toasts, &ToastHost::snackBarClosed);
    w.toasts->showSnackBar(mailSnackBar(QStringLiteral("First")));
    // Queued behind the first toast. Its two seconds start when it is shown and not now, as the
    // clock steps below prove.
    w.toasts->showSnackBar(mailSnackBar(QStringLiteral("Second"), std::nullopt, 2s));
    QCOMPARE(w.toasts->currentSnackBar()->text, QStringLiteral("First"));
    QCOMPARE(w.toasts->waitingCount(), 1);
    QVERIFY(w.toasts->currentToast()->isVisible());
    // A toast lasts four seconds unless told otherwise: at 3999 ms it is still there, and one more
    // millisecond closes it and brings up the second.
    clock.advance(3999ms);
    QCOMPARE(w.toasts->currentSnackBar()->text, QStringLiteral("First"));
    clock.advance(1ms);
    QCOMPARE(closed.size(), 1);
    QCOMPARE(closed.at(0).at(1).value<SnackBarClosedReason>(), SnackBarClosedReason::timeout);
    QCOMPARE(w.toasts->currentSnackBar()->text, QStringLiteral("Second"));
    // The second toast ends two seconds after it appeared, six seconds after both were queued.
    // With nothing waiting, both the data and the view are gone.
    clock.advance(2s);
    QVERIFY(!w.toasts->currentSnackBar());
    QVERIFY(!w.toasts->currentToast());
}

void TstOverlays::toastClearFirst()
{
    ManualClock clock;
    TestWindow w(clock);
    w.toasts->showSnackBar(mailSnackBar(QStringLiteral("A")));
    w.toasts->showSnackBar(mailSnackBar(QStringLiteral("B")));
    // Drops the toast on show and the waiting one, so the next message appears at once and does
    // not queue behind stale ones.
    w.toasts->clearSnackBars();
    w.toasts->showSnackBar(mailSnackBar(QStringLiteral("Unified inbox")));
    QCOMPARE(w.toasts->currentSnackBar()->text, QStringLiteral("Unified inbox"));
    QCOMPARE(w.toasts->waitingCount(), 0);
    QCOMPARE(w.toasts->currentToast()->label()->text(), QStringLiteral("Unified inbox"));
    clock.advance(4s);
    QVERIFY(!w.toasts->currentSnackBar());
}

void TstOverlays::toastUndoClosesThenCalls()
{
    ManualClock clock;
    TestWindow w(clock);
    int undone = 0;
    bool closedBeforeUndo = false;
    w.toasts->showSnackBar(mailSnackBar(QStringLiteral("Archived"), SnackBarAction{QStringLiteral("Undo"), [&] {
        ++undone;
        // Notes what the host shows at the moment of the call. With another toast waiting, the
        // host already has one again by then, so the flag stays false.
        closedBeforeUndo = !w.toasts->currentSnackBar().has_value();
    }}, 5s));
    w.toasts->showSnackBar(mailSnackBar(QStringLiteral("Next")));
    // Created after both toasts are queued, so it counts only what the click causes.
    QSignalSpy closed(w.toasts, &ToastHost::snackBarClosed);
    auto* button = w.toasts->currentToast()->actionButton();
    QVERIFY(button);
    QCOMPARE(button->text(), QStringLiteral("Undo"));
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(undone, 1);
    QCOMPARE(closed.size(), 1);
    QCOMPARE(closed.at(0).at(1).value<SnackBarClosedReason>(), SnackBarClosedReason::action);
    // The callback ran after the toast had gone (the waiting one shows next).
    QVERIFY(!closedBeforeUndo);
    QCOMPARE(w.toasts->currentSnackBar()->text, QStringLiteral("Next"));
}

void TstOverlays::toastWithActionStillTimesOut()
{
    ManualClock clock;
    TestWindow w(clock);
    int undone = 0;
    w.toasts->showSnackBar(mailSnackBar(QStringLiteral("Archived"),
                                        SnackBarAction{QStringLiteral("Undo"), [&] { ++undone; }}, 5s));
    // Having an action does not keep a toast open: it leaves at 4999 + 1 = 5000 ms, and running
    // out of time must not count as pressing Undo.
    clock.advance(4999ms);
    QVERIFY(w.toasts->currentSnackBar());
    clock.advance(1ms);
    QVERIFY(!w.toasts->currentSnackBar());
    QCOMPARE(undone, 0);
}

// Crosses short and long text with and without an action. The test tells the two lengths apart at
// 40 characters, so a new row should be clearly short or clearly long enough to wrap.
void TstOverlays::toastGeometry_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("withAction");
    QTest::newRow("short") << QStringLiteral("Saved") << false;
    QTest::newRow("short with action") << QStringLiteral("Archived") << true;
    QTest::newRow("long wraps") << QStringLiteral("A rather long message that cannot fit on one line of the toast at all") << false;
    QTest::newRow("long with action")
        << QStringLiteral("A rather long message that cannot fit on one line of the toast at all") << true;
}

void TstOverlays::toastGeometry()
{
    QFETCH(QString, text);
    QFETCH(bool, withAction);
    ManualClock clock;
    TestWindow w(clock);
    std::optional<SnackBarAction> action;
    if (withAction)
        action = SnackBarAction{QStringLiteral("Undo"), [] {}};
    w.toasts->showSnackBar(mailSnackBar(text, action));
    auto* view = w.toasts->currentToast();
    QCOMPARE(view->objectName(), QStringLiteral("toast"));
    // The bar is the fixed-width strip reserved at the bottom of the window. The toast is the
    // visible box centred within it and may be narrower.
    const QRect bar = w.toasts->snackBarGeometry();
    QCOMPARE(bar.width(), ToastHost::snackBarWidth);
    QCOMPARE(bar.center().x(), w.window.rect().center().x());
    // QRect::bottom() is the last row inside the rectangle, one less than top plus height, hence
    // the extra 1. In a window 700 high this is 699 less the margin.
    QCOMPARE(bar.bottom(), w.window.height() - 1 - ToastHost::bottomMargin);
    QVERIFY(view->width() <= ToastView::maxWidth);
    QVERIFY(bar.contains(view->geometry()));
    QCOMPARE(view->geometry().center().x(), bar.center().x());
    QCOMPARE(view->geometry().top() - bar.top(), ToastHost::snackBarMargin);
    QCOMPARE(view->padding().left(), 14);
    // The button replaces most of the right padding, so the toast keeps only 4 pixels there and 14
    // when it holds text alone.
    QCOMPARE(view->padding().right(), withAction ? 4 : 14);
    QCOMPARE(view->label()->x(), 14);
    if (withAction) {
        // QRect::right() is inclusive too: in a toast 300 wide the button ends at 300 - 1 - 4 =
        // 295.
        QCOMPARE(view->actionButton()->geometry().right(), view->width() - 1 - 4);
        QVERIFY(view->actionButton()->height() >= 30);
        QVERIFY(view->height() >= 48);
    }
    if (text.size() > 40) {
        QCOMPARE(view->width(), ToastView::maxWidth);
        // Taller than one line of its font, so the text has really wrapped and is not cut off.
        QVERIFY(view->label()->height() > view->label()->fontMetrics().height());
    } else {
        QVERIFY(view->width() < ToastView::maxWidth);
    }
}

void TstOverlays::tabStaysInsideSheet()
{
    ManualClock clock;
    TestWindow w(clock);
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    auto* a = new QLineEdit;
    auto* b = new QLineEdit;
    layout->addWidget(a);
    layout->addWidget(b);
    auto task = showAdaptiveSheet(w.home, content);
    a->setFocus();
    QTRY_VERIFY(a->hasFocus());
    QTest::keyClick(a, Qt::Key_Tab);
    QVERIFY(b->hasFocus());
    QTest::keyClick(b, Qt::Key_Tab);
    // Tab from the last field may return to the first or stop at another widget of the overlay.
    // Either is fine as long as the focus stays within the sheet.
    QVERIFY(a->hasFocus() || topOverlay(w.navigator)->isAncestorOf(QApplication::focusWidget()));
    QVERIFY(!w.search->hasFocus() && !w.list->hasFocus());
    w.navigator->pop();
    waitTask(std::move(task));
}

// Works with the navigator alone, without a KeyboardRouteObserver, and checks that closing a sheet
// does not leave its focus to a field on the page below.
void TstOverlays::leavingRouteTakesItsFocus()
{
    ManualClock clock;
    TestWindow w(clock);
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    auto* field = new QLineEdit;
    layout->addWidget(field);
    auto task = showAdaptiveSheet(w.home, content);
    field->setFocus();
    QVERIFY(field->hasFocus());
    // A right click on the barrier does not dismiss; a left click does.
    auto* overlay = topOverlay(w.navigator);
    QTest::mouseClick(overlay, Qt::RightButton, {}, QPoint(5, 5));
    QCOMPARE(w.navigator->routes().size(), 2);
    QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(5, 5));
    QVERIFY(!waitTask(std::move(task)).has_value());
    // A focus change that is put off until the event loop runs would show up only after this.
    drainEvents();
    QVERIFY(!w.search->hasFocus());
    QVERIFY(!w.list->hasFocus());
}

void TstOverlays::observerDropsFocusOfLeavingRoute()
{
    ManualClock clock;
    TestWindow w(clock);
    KeyboardRouteObserver observer;
    observer.observe(w.navigator);
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    auto* field = new QLineEdit;
    auto task = showAdaptiveSheet(w.home, field);
    requestFocusOnceShown(nullptr, field);
    QVERIFY(field->hasFocus());
    // The checks follow at once, with no events processed between, so even a brief jump of the
    // focus to the search field would be caught.
    w.navigator->pop();
    // The focus does not wander to the screen below (its search field).
    QVERIFY(!w.search->hasFocus());
    // No focus at all is accepted, and so is a widget that takes no text. Only an editable field
    // would keep the keyboard in use.
    QVERIFY(QApplication::focusWidget() == nullptr || !KeyboardRouteObserver::isEditableText(QApplication::focusWidget()));
    waitTask(std::move(task));
}

void TstOverlays::observerKeepsTypingOnNewRoute()
{
    ManualClock clock;
    TestWindow w(clock);
    KeyboardRouteObserver observer;
    observer.observe(w.navigator);
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    auto* page = new QWidget;
    auto* field = new QLineEdit(page);
    // Asked for while the page is still hidden, so the request is carried out when the push shows
    // it. The observer reacts to that same push and must not take the new field's focus away.
    requestFocusOnceShown(nullptr, field);
    w.navigator->push(page);
    drainEvents();
    QVERIFY(field->hasFocus());
}

void TstOverlays::observerDropsTextFocusBelowOverlay()
{
    ManualClock clock;
    TestWindow w(clock);
    KeyboardRouteObserver observer;
    observer.observe(w.navigator);
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    w.search->setFocus();
    QVERIFY(w.search->hasFocus());
    // The observer's check must also cover focus that moves after the push, so the field below
    // takes it again once the sheet is open.
    auto task = showAdaptiveSheet(w.home, fixedContent({300, 100}));
    // A field below that grabs the focus while the sheet opens loses it after the frame.
    w.search->setFocus();
    QVERIFY(w.search->hasFocus());
    drainEvents();
    QVERIFY(!w.search->hasFocus());
    // Keys now reach the sheet: Escape closes it.
    QTest::keyClick(topOverlay(w.navigator), Qt::Key_Escape);
    QVERIFY(!waitTask(std::move(task)).has_value());

    // A field outside every route (beside the navigator) keeps its focus.
    auto* outside = new QLineEdit(&w.window);
    // A child added to a window that is already visible stays hidden until shown, and a hidden
    // field cannot have the focus.
    outside->show();
    outside->setFocus();
    auto again = showAdaptiveSheet(w.home, fixedContent({300, 100}));
    // Focused again because opening the sheet may have moved the focus. The observer must leave it
    // alone, as the field belongs to no route.
    outside->setFocus();
    drainEvents();
    QVERIFY(outside->hasFocus());
    w.navigator->pop();
    waitTask(std::move(again));
}

void TstOverlays::focusHandBackAfterSheet()
{
    ManualClock clock;
    TestWindow w(clock);
    KeyboardRouteObserver observer;
    observer.observe(w.navigator);
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    w.list->setFocus();
    auto* field = new QLineEdit;
    auto task = showAdaptiveSheet(w.home, field);
    requestFocusOnceShown(nullptr, field);
    QVERIFY(field->hasFocus());
    QTest::keyClick(field, Qt::Key_Escape);
    // What a screen does after its sheet: give the keys back to its list.
    const auto result = waitTask(std::move(task));
    QVERIFY(!result.has_value());
    // The order matters: the sheet has ended, the list takes the focus, and only then do pending
    // events run. A late focus drop left over from the closing sheet would show as a failure here.
    w.list->setFocus();
    drainEvents();
    QVERIFY(w.list->hasFocus());
}

void TstOverlays::focusReturnsWhereItWas_data()
{
    QTest::addColumn<QString>("before");  // "list", "search" or "" (nothing)
    QTest::addColumn<QString>("how");     // how the route leaves
    // Three starting points times five ways of leaving give 15 rows, tagged like list-escape or
    // nothing-page.
    for (const char* before : {"list", "search", ""}) {
        for (const char* how : {"escape", "value", "remove", "destroyed", "page"})
            QTest::addRow("%s-%s", *before ? before : "nothing", how) << QString::fromLatin1(before) << QString::fromLatin1(how);
    }
}

// Opens a sheet or a page over home, takes its focus away by the chosen route exit, and expects
// the keys to be back with the widget that had them before.
void TstOverlays::focusReturnsWhereItWas()
{
    // Without this the window is left with no focus widget after a sheet, and
    // every key is dead until a click.
    QFETCH(QString, before);
    QFETCH(QString, how);
    ManualClock clock;
    TestWindow w(clock);
    KeyboardRouteObserver observer;
    observer.observe(w.navigator);
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    QWidget* expected = before == QLatin1String("list") ? static_cast<QWidget*>(w.list)
                        : before == QLatin1String("search") ? static_cast<QWidget*>(w.search)
                                                            : nullptr;
    if (expected) {
        expected->setFocus();
        QVERIFY(expected->hasFocus());
    }
    auto* field = new QLineEdit;
    // A page is pushed and popped directly, so there is no task to wait for. The other ways of
    // leaving share one sheet and differ only in how it is closed.
    if (how == QLatin1String("page")) {
        auto* page = new QWidget;
        field->setParent(page);
        w.navigator->push(page);
        field->setFocus();
        QVERIFY(field->hasFocus());
        QVERIFY(w.navigator->pop());
    } else {
        auto task = showAdaptiveSheet(w.home, field);
        requestFocusOnceShown(nullptr, field);
        QVERIFY(field->hasFocus());
        if (how == QLatin1String("escape"))
            QTest::keyClick(field, Qt::Key_Escape);
        else if (how == QLatin1String("value"))
            QVERIFY(Navigator::closeRouteOf(field, QVariant(1)));
        else if (how == QLatin1String("remove"))
            w.navigator->remove(w.navigator->currentRoute());
        else
            delete w.navigator->currentRoute()->widget();
        // The value does not matter here. What counts is that the task ends in each case, also
        // when the overlay's widget was deleted.
        waitTask(std::move(task));
    }
    drainEvents();
    QWidget* focus = QApplication::focusWidget();
    QVERIFY(focus);
    // If no widget had the focus before, any place on the home page will do, since the keys then
    // still reach something.
    if (expected)
        QCOMPARE(focus, expected);
    else
        QVERIFY(focus == w.home || w.home->isAncestorOf(focus));
    QVERIFY(w.window.isActiveWindow());
}

void TstOverlays::focusReturnsToLowerSheet()
{
    ManualClock clock;
    TestWindow w(clock);
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    w.list->setFocus();
    auto* lower = new QLineEdit;
    auto first = showAdaptiveSheet(w.home, lower);
    requestFocusOnceShown(nullptr, lower);
    QVERIFY(lower->hasFocus());
    auto* upper = new QLineEdit;
    // Opened from a field inside the first sheet, so the stack is home, lower, upper. Each closing
    // hands the focus one step down: to the lower field first, then to the list.
    auto second = showAdaptiveSheet(lower, upper);
    requestFocusOnceShown(nullptr, upper);
    QVERIFY(upper->hasFocus());
    QTest::keyClick(upper, Qt::Key_Escape);
    waitTask(std::move(second));
    QVERIFY(lower->hasFocus());
    QTest::keyClick(lower, Qt::Key_Escape);
    waitTask(std::move(first));
    QVERIFY(w.list->hasFocus());
}

void TstOverlays::focusNeverReturnsUnderAnOpenSheet()
{
    // The upper sheet was opened while the focus had slipped to the page under
    // the lower one (a window of the system came and went): closing it must not
    // hand the keys to that covered page.
    ManualClock clock;
    TestWindow w(clock);
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    auto* lower = new QLineEdit;
    auto first = showAdaptiveSheet(w.home, lower);
    requestFocusOnceShown(nullptr, lower);
    QVERIFY(lower->hasFocus());
    // Plays the slip: the covered list takes the focus while the lower sheet is open, so it is
    // what had the focus when the upper sheet opens.
    w.list->setFocus();
    auto* upper = new QLineEdit;
    auto second = showAdaptiveSheet(w.home, upper);
    requestFocusOnceShown(nullptr, upper);
    QTest::keyClick(upper, Qt::Key_Escape);
    waitTask(std::move(second));
    drainEvents();
    QWidget* focus = QApplication::focusWidget();
    QVERIFY(focus);
    // Once the upper sheet has gone, the lower sheet is the current route, and the focus has to be
    // somewhere within it.
    QCOMPARE(w.navigator->routeOf(focus), w.navigator->currentRoute());
    QVERIFY(!w.list->hasFocus());
    // Sent to whatever now has the focus. If Escape closes the lower sheet from there, the keys
    // really do reach it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    waitTask(std::move(first));
}

void TstOverlays::closingSheetDropsItsFocusBeforeHiding()
{
    // No observer: the navigator alone. A field hidden while it has the focus
    // makes Qt hand the focus to the next widget of the chain, which on a real
    // display may be on the page below and then keeps it: the field must have
    // lost the focus before it hides.
    ManualClock clock;
    TestWindow w(clock);
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    w.search->setFocus();
    auto* field = new QLineEdit;
    bool focusedWhenHidden = false;
    EventRecorder recorder([&](QEvent* e) {
        // The filter runs before the field handles its Hide event, so hasFocus() tells whether the
        // focus was still there on hiding. The flag sticks once set, as a widget can be hidden
        // more than once.
        if (e->type() == QEvent::Hide)
            focusedWhenHidden = focusedWhenHidden || field->hasFocus();
    });
    field->installEventFilter(&recorder);
    auto task = showAdaptiveSheet(w.home, field);
    requestFocusOnceShown(nullptr, field);
    QVERIFY(field->hasFocus());
    QTest::keyClick(field, Qt::Key_Escape);
    waitTask(std::move(task));
    drainEvents();
    QVERIFY(!focusedWhenHidden);
    QVERIFY(w.search->hasFocus());
}

void TstOverlays::keysNeverReachACoveredScreen()
{
    // The window came back from a system dialog or a minimise with the focus
    // on the list under the open sheet: the key is not acted on there, and the
    // focus goes back to where it was in the sheet.
    ManualClock clock;
    TestWindow w(clock);
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    int listKeys = 0;
    // Adds one for each key press and nothing for other events. A count of zero means that the key
    // was stopped before it reached the list.
    EventRecorder recorder([&](QEvent* e) { listKeys += e->type() == QEvent::KeyPress; });
    w.list->installEventFilter(&recorder);
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    auto* first = new QLineEdit;
    auto* second = new QLineEdit;
    layout->addWidget(first);
    layout->addWidget(second);
    auto task = showAdaptiveSheet(w.home, content);
    // The second field is used on purpose: going back to it, and not to the first, shows that the
    // sheet's last focus is remembered.
    second->setFocus();
    QVERIFY(second->hasFocus());
    w.list->setFocus();
    QTest::keyClick(w.list, Qt::Key_E);
    QCOMPARE(listKeys, 0);
    QVERIFY(second->hasFocus());
    // Given the focus with no key after it: taken back once the change settles.
    w.list->setFocus();
    drainEvents();
    QVERIFY(second->hasFocus());
    QTest::keyClicks(second, QStringLiteral("ok"));
    // Exactly the two typed letters: the E pressed earlier was swallowed and not passed on to the
    // field.
    QCOMPARE(second->text(), QStringLiteral("ok"));
    QTest::keyClick(second, Qt::Key_Escape);
    waitTask(std::move(task));
    drainEvents();
    // With the sheet gone the list takes keys again.
    w.list->setFocus();
    // A click is a press and a release, and only the press is counted, so the total is 1.
    QTest::keyClick(w.list, Qt::Key_E);
    QCOMPARE(listKeys, 1);
}

void TstOverlays::closedDialogGivesTheKeysBack()
{
    // A file dialog of the compose sheet closes and the window manager leaves
    // the focus elsewhere: the main window is made active again with the keys
    // where they were.
    ManualClock clock;
    TestWindow w(clock);
    // Owned by the window, so it lives and watches as long as the window does.
    new WindowFocusReturn(&w.window);
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    w.search->setFocus();
    auto* dialog = new QDialog(w.home);
    dialog->resize(300, 200);
    dialog->show();
    dialog->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    QWidget elsewhere;
    elsewhere.resize(100, 100);
    elsewhere.show();
    // The dialog is hidden first and the stray window activated after it, as when a window manager
    // picks the wrong window once a dialog has closed.
    dialog->hide();
    elsewhere.activateWindow();
    // Activation takes a round trip to the window system, so this is retried until the main window
    // is active again.
    QTRY_VERIFY(w.window.isActiveWindow());
    QVERIFY(w.search->hasFocus());
    delete dialog;
}

void TstOverlays::requestFocusOnceShownWaitsForShow()
{
    ManualClock clock;
    TestWindow w(clock);
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    auto* page = new QWidget;
    auto* field = new QLineEdit(page);
    requestFocusOnceShown(nullptr, field);
    QVERIFY(!field->hasFocus());
    w.navigator->push(page);
    // Checked without running the event loop: the push shows the page, and the waiting request is
    // met within that same call.
    QVERIFY(field->hasFocus());
}

// Hands the tests out as a plain QObject, since the class is defined only here. The caller has to
// delete it.
QObject* newOverlayTests()
{
    return new TstOverlays;
}

#include "tst_overlays.moc"
