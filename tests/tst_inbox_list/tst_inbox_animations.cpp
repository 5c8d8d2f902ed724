// A frame of the inbox's progress line or loading item repaints only the
// pixels that move, not the list under them or the rest of the window.
#include "inbox/inbox_list_view.h"
#include "widgets/frame_ticker.h"

#include <QApplication>
#include <QPaintEvent>
#include <QSignalSpy>
#include <QStringListModel>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Every paint in one window, in window coordinates.
class PaintRecorder : public QObject
{
public:
    // Filtering on the application shows the events of every widget, including children made
    // later, without installing a filter on each.
    explicit PaintRecorder(QWidget* window) : m_window(window) { qApp->installEventFilter(this); }
    ~PaintRecorder() override { qApp->removeEventFilter(this); }

    QRegion painted;
    // A widget appears once for each paint event it got, so the list can hold repeats.
    QList<QWidget*> widgets;

    void clear()
    {
        painted = {};
        widgets.clear();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            auto* w = static_cast<QWidget*>(watched);
            if (w->window() == m_window) {
                // A paint region is in the widget's own coordinates. Moving it by the widget's
                // position in the window lets regions of different widgets be added and compared.
                painted += static_cast<QPaintEvent*>(event)->region().translated(w->mapTo(m_window, QPoint()));
                widgets << w;
            }
        }
        // The event is only watched; returning true here would stop the widget from painting.
        return false;
    }

private:
    QWidget* m_window;
};

// The inbox's list area: the thread list with the progress line laid over its top.
struct ListArea
{
    // Owns the toolbar, the list and the line through their parents, so the plain pointers below
    // need no delete.
    QWidget window;
    QWidget* toolbar;
    InboxListView* list;
    InboxProgressLine* line;
    QStringListModel model;

    ListArea()
    {
        window.resize(900, 600);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        toolbar = new QWidget(&window);
        // The toolbar only serves as a witness: it lies outside the list area, so a paint of it
        // means a frame reached further than it should.
        toolbar->setFixedHeight(56);
        layout->addWidget(toolbar);
        auto* area = new QWidget(&window);
        auto* areaLayout = new QVBoxLayout(area);
        areaLayout->setContentsMargins(0, 0, 0, 0);
        list = new InboxListView(area);
        QStringList rows;
        for (int i = 0; i < 6; ++i)
            rows << QStringLiteral("row %1").arg(i);
        model.setStringList(rows);
        list->setModel(&model);
        list->setUniformItemSizes(true);
        areaLayout->addWidget(list);
        layout->addWidget(area, 1);
        line = new InboxProgressLine(area);
        // The line is in no layout. It is placed by hand over the top two pixels of the list, and
        // raised so that it is drawn above it.
        line->setGeometry(0, 0, 900, 2);
        line->raise();
    }

    QRect inWindow(QWidget* w, const QRect& r) const { return r.translated(w->mapTo(&window, QPoint())); }
};

}  // namespace

class TstInboxAnimations : public QObject
{
    Q_OBJECT

private slots:
    void progressLineFrameRepaintsOnlyTheLine();
    void progressLineKeepsItsSweep();
    void loadingItemFrameRepaintsOnlyTheArc();
};

void TstInboxAnimations::progressLineFrameRepaintsOnlyTheLine()
{
    ListArea rig;
    PaintRecorder paints(&rig.window);
    rig.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.window));
    QVERIFY(rig.line->ticker()->isTicking());
    // Past the first paint of the whole window, one frame of the line.
    QTRY_VERIFY(paints.widgets.contains(rig.toolbar));
    // The first paint covers the whole window and would hide what a single frame does, so
    // recording starts afresh after it.
    paints.clear();
    QSignalSpy ticks(rig.line->ticker()->timer(), &QTimer::timeout);
    QVERIFY(ticks.wait());
    // The tick only asks for a repaint; the paint event comes later from the event loop.
    QTRY_VERIFY(paints.widgets.contains(rig.line));
    const QRect lineRect = rig.inWindow(rig.line, rig.line->rect());
    // Whatever was painted outside the line is left over after the subtraction, and nothing may
    // be.
    QCOMPARE((paints.painted - QRegion(lineRect)), QRegion());
    QVERIFY(!paints.widgets.contains(rig.toolbar));

    // A hidden line must stop its timer, or it would go on waking the process for nothing.
    rig.line->hide();
    QVERIFY(!rig.line->ticker()->isTicking());
}

void TstInboxAnimations::progressLineKeepsItsSweep()
{
    // A frame moves the bar by its share of the 1.333 s sweep.
    InboxProgressLine line;
    line.resize(300, 2);
    line.show();
    QVERIFY(QTest::qWaitForWindowExposed(&line));
    const double before = line.phase();
    QSignalSpy ticks(line.ticker()->timer(), &QTimer::timeout);
    QVERIFY(ticks.wait());
    const double step = double(FrameTicker::kInterval.count()) / InboxProgressLine::kSweepMs;
    // More than one tick may have passed by the time the wait ends, so the step is multiplied by
    // the number counted. The phase wraps at 1: from 0.99, a step of 0.03 leads to 0.02.
    QVERIFY(qAbs(std::fmod(before + step * ticks.size(), 1.0) - line.phase()) < 1e-9);
}

void TstInboxAnimations::loadingItemFrameRepaintsOnlyTheArc()
{
    ListArea rig;
    // The line has a ticker of its own, and its paints would be recorded along with those of the
    // arc.
    rig.line->hide();
    rig.list->setSpinning(true);
    PaintRecorder paints(&rig.window);
    rig.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.window));
    QVERIFY(rig.list->spinner()->isTicking());
    QTRY_VERIFY(paints.widgets.contains(rig.toolbar));
    paints.clear();
    QSignalSpy ticks(rig.list->spinner()->timer(), &QTimer::timeout);
    QVERIFY(ticks.wait());
    QTRY_VERIFY(!paints.painted.isEmpty());
    const QRect last = rig.list->visualRect(rig.model.index(rig.model.rowCount() - 1));
    // Ten pixels to each side of the centre of the last row, plus the centre itself, make the
    // 21-pixel square the arc may touch. The item's rectangle is in viewport coordinates, hence
    // the mapping from the viewport.
    const QRect arc = rig.inWindow(rig.list->viewport(), QRect(last.center() - QPoint(10, 10), QSize(21, 21)));
    QCOMPARE((paints.painted - QRegion(arc)), QRegion());
    QVERIFY(paints.painted.boundingRect().width() < 30);

    rig.list->setSpinning(false);
    QVERIFY(!rig.list->spinner()->isTicking());
    rig.list->setSpinning(true);
    // Hiding the window stops the timer but doesn't forget that the list is spinning, so showing
    // it again starts the timer without another setSpinning call.
    rig.window.hide();
    QVERIFY(!rig.list->spinner()->isTicking());
    rig.window.show();
    QVERIFY(rig.list->spinner()->isTicking());
}

QObject* newInboxAnimationTests()
{
    return new TstInboxAnimations;
}

#include "tst_inbox_animations.moc"
