// Looping animations (spinners, progress lines) step at a modest rate and
// only while they can be seen.
#include "calendar/calendar_screen_parts.h"
#include "inbox/inbox_list_view.h"
#include "reader/partial_email_notice.h"
#include "reader/sheet_parts.h"
#include "widgets/busy_indicator.h"
#include "widgets/frame_ticker.h"
#include "widgets/navigator.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <functional>
#include <memory>

namespace {

using MakeAnimated = std::function<QWidget*(QWidget* parent)>;

// Looks at direct children only, so a ticker belonging to a nested widget is not mistaken for this
// one's. Returns null if there is none.
FrameTicker* tickerOf(QWidget* w)
{
    return w->findChild<FrameTicker*>(QString(), Qt::FindDirectChildrenOnly);
}

}  // namespace

// Registers the function type with Qt's type system, which QtTest uses to store and fetch data
// columns.
Q_DECLARE_METATYPE(MakeAnimated)

class TstFrameTicker : public QObject
{
    Q_OBJECT

private slots:
    void runsOnlyWhileSeen_data();
    void runsOnlyWhileSeen();
    void pausesUnderAPage();
    void wantedAndShown();
    void spinnerTurnsAtItsPace();
};

// Each row holds a function instead of a finished widget, because the test must create the widget
// under its own parent. The calendar line and the inbox list are switched on explicitly; the
// others are expected to animate as soon as they are shown.
void TstFrameTicker::runsOnlyWhileSeen_data()
{
    QTest::addColumn<MakeAnimated>("make");
    QTest::newRow("busy indicator") << MakeAnimated([](QWidget* p) { return new BusyIndicator(26, p); });
    QTest::newRow("reader spinner") << MakeAnimated([](QWidget* p) { return new Spinner(22, 2, Qt::black, p); });
    QTest::newRow("whole email loading") << MakeAnimated([](QWidget* p) { return new PartialEmailNotice(false, {}, p); });
    QTest::newRow("inbox progress line") << MakeAnimated([](QWidget* p) { return new InboxProgressLine(p); });
    QTest::newRow("calendar loading line") << MakeAnimated([](QWidget* p) {
        auto* line = new calscreen::LoadingLine(p);
        line->setLoading(true);
        return line;
    });
    QTest::newRow("inbox loading item") << MakeAnimated([](QWidget* p) {
        auto* list = new InboxListView(p);
        list->setSpinning(true);
        return list;
    });
}

void TstFrameTicker::runsOnlyWhileSeen()
{
    QFETCH(MakeAnimated, make);
    QWidget window;
    window.resize(300, 200);
    // An extra parent between window and widget lets the test hide an ancestor separately from the
    // widget itself; both must stop the ticker.
    auto* holder = new QWidget(&window);
    holder->setGeometry(0, 0, 300, 200);
    QWidget* animated = make(holder);
    FrameTicker* ticker = tickerOf(animated);
    QVERIFY(ticker);
    QVERIFY(!ticker->isTicking());  // made but never shown

    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(ticker->isTicking());
    const int interval = ticker->timer()->interval();
    // Between 33 and 50 ms a step, roughly 30 down to 20 frames a second.
    QVERIFY2(interval >= 33 && interval <= 50, qPrintable(QString::number(interval)));

    holder->hide();
    QVERIFY(!ticker->isTicking());
    holder->show();
    QVERIFY(ticker->isTicking());

    // Minimised: the widget still counts as visible, but nothing is on screen.
    window.setWindowState(Qt::WindowMinimized);
    // The window system may apply a state change later, so this waits, while the checks after
    // hide() and show() expect an immediate answer.
    QTRY_VERIFY(!ticker->isTicking());
    window.setWindowState(Qt::WindowNoState);
    QTRY_VERIFY(ticker->isTicking());

    animated->hide();
    QVERIFY(!ticker->isTicking());
    animated->show();
    QVERIFY(ticker->isTicking());
}

// Follows one ticker on the first page while other things are stacked above it. The first pop()
// removes the sheet, so the following push() covers the page itself, and the last pop() uncovers
// it and must restart the ticker.
void TstFrameTicker::pausesUnderAPage()
{
    QWidget window;
    window.resize(300, 200);
    auto* layout = new QVBoxLayout(&window);
    auto* navigator = new Navigator(&window);
    layout->addWidget(navigator);
    auto* first = new QWidget;
    auto* busy = new BusyIndicator(26, first);
    navigator->push(first);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(busy->ticker()->isTicking());

    // A sheet over the screen leaves it seen; a page covers it.
    navigator->pushOverlay(new QWidget);
    QVERIFY(busy->ticker()->isTicking());
    navigator->pop();
    navigator->push(new QWidget);
    QVERIFY(!busy->ticker()->isTicking());
    navigator->pop();
    QVERIFY(busy->ticker()->isTicking());
}

// A ticker runs when it is both wanted and visible, whichever comes first. Turning it off before
// the window appears shows that visibility is not enough; asking for it after hide() shows that
// wanting it is not enough either.
void TstFrameTicker::wantedAndShown()
{
    QWidget window;
    int frames = 0;
    auto ticker = new FrameTicker(&window, [&] { ++frames; });
    ticker->setWanted(false);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(!ticker->isTicking());
    ticker->setWanted(true);
    QVERIFY(ticker->isTicking());
    // Attached before control returns to the event loop, so the spy misses no timeout and its
    // count must equal the number of callback runs.
    QSignalSpy ticks(ticker->timer(), &QTimer::timeout);
    QVERIFY(ticks.wait());
    QCOMPARE(frames, ticks.size());
    ticker->setWanted(false);
    QVERIFY(!ticker->isTicking());
    window.hide();
    ticker->setWanted(true);
    QVERIFY(!ticker->isTicking());
}

void TstFrameTicker::spinnerTurnsAtItsPace()
{
    // Fewer frames, same speed: one turn in the indicator's time.
    QWidget window;
    auto* busy = new BusyIndicator(26, &window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const qreal before = busy->angle();
    QSignalSpy ticks(busy->ticker()->timer(), &QTimer::timeout);
    QVERIFY(ticks.wait());
    // The angle per frame is the timer's share of a full turn. At 15 degrees a turn takes 24
    // frames, so changing the interval or kTurnMs alone breaks the next check.
    const double perFrame = 360.0 * busy->ticker()->timer()->interval() / BusyIndicator::kTurnMs;
    QCOMPARE(perFrame, 15.0);
    // Multiplies by the number of ticks seen, since more than one may arrive during the wait, and
    // wraps at 360 as the angle does.
    QVERIFY(qAbs(std::fmod(before + perFrame * ticks.size(), 360.0) - busy->angle()) < 1e-9);
}

QObject* newFrameTickerTests()
{
    return new TstFrameTicker;
}

#include "tst_frame_ticker.moc"
