// A scroll area under a finger in the phone form: a drag from any child
// scrolls it and ends in a fling on the clock, a tap stays a tap, and no text
// is selected on the way; the desktop keeps its mouse.
#include "phone_rig.h"

#include "finger_drag.h"
#include "manual_clock.h"
#include "widgets/toast_host.h"
#include "widgets/touch_scroll.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

namespace {

struct ScrollRig
{
    ManualClock clock;
    QWidget window;
    QScrollArea* area = nullptr;
    QPushButton* button = nullptr;
    QLabel* label = nullptr;

    // `windowClock`: the area finds its clock through the window's toasts.
    explicit ScrollRig(bool windowClock = false)
    {
        if (windowClock)
            new ToastHost(&window, clock);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        area = new QScrollArea(&window);
        area->setWidgetResizable(true);
        auto* column = new QWidget;
        auto* rows = new QVBoxLayout(column);
        label = new QLabel(QStringLiteral("A selectable line of text that a drag must not select"), column);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setObjectName(QStringLiteral("label"));
        label->setFixedHeight(300);
        rows->addWidget(label);
        button = new QPushButton(QStringLiteral("Tap me"), column);
        button->setObjectName(QStringLiteral("button"));
        button->setFixedHeight(300);
        rows->addWidget(button);
        for (int i = 0; i < 10; ++i) {
            auto* filler = new QWidget(column);
            filler->setObjectName(QStringLiteral("filler"));
            filler->setFixedHeight(300);
            rows->addWidget(filler);
        }
        area->setWidget(column);
        layout->addWidget(area);
        if (windowClock)
            TouchScroll::attach(area);
        else
            TouchScroll::attach(area, clock);
        window.resize(360, 640);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
    int value() const { return area->verticalScrollBar()->value(); }
    // Where on the window a drag starts: on the label, the button or a plain filler.
    static QPoint start(const QString& name)
    {
        if (name == QLatin1String("button"))
            return {180, 465};
        if (name == QLatin1String("label"))
            return {180, 150};
        return {180, 630};
    }
};

}  // namespace

class TouchScrollTests : public QObject
{
    Q_OBJECT

private slots:
    void init() { enterPhone(); }
    void cleanup() { leavePhone(); }

    void dragFromAnyChildScrollsAndFlings_data()
    {
        QTest::addColumn<FingerInput>("input");
        QTest::addColumn<QString>("start");
        for (const auto& [input, inputName] : {std::pair{FingerInput::touch, "touch"}, {FingerInput::pointer, "pointer"}})
            for (const char* start : {"button", "label", "filler"})
                QTest::addRow("%s-%s", inputName, start) << input << QString::fromLatin1(start);
    }
    void dragFromAnyChildScrollsAndFlings()
    {
        QFETCH(FingerInput, input);
        QFETCH(QString, start);
        ScrollRig rig;
        QSignalSpy clicks(rig.button, &QPushButton::clicked);
        const QPoint from = ScrollRig::start(start);
        QWidget* on = rig.window.childAt(from);
        QCOMPARE(on->objectName(), start);
        // Slowly, 150 px up: no fling, the area follows the finger.
        fingerDrag(input, &rig.window, from, from - QPoint(0, 150), &rig.clock, 10, std::chrono::milliseconds(60));
        QCOMPARE(rig.value(), 150);
        rig.clock.advance(std::chrono::seconds(2));
        QCOMPARE(rig.value(), 150);
        QCOMPARE(clicks.count(), 0);
        QVERIFY(!rig.label->hasSelectedText());
        QVERIFY(!rig.button->isDown());
        // A flick of 200 px in 80 ms goes on after the release: 2500 px/s
        // slows down at 2600 px/s² over 2500 / 2600 s, so 1202 px further.
        const QPoint again(180, 400);
        fingerDrag(input, &rig.window, again, again - QPoint(0, 200), &rig.clock, 5,
                   std::chrono::milliseconds(16));
        QCOMPARE(rig.value(), 350);
        TouchScroll* scroll = TouchScroll::of(rig.area);
        QVERIFY(scroll->isFlinging());
        QCOMPARE(qRound(scroll->flingTarget()), 350 + 1202);
        rig.clock.advance(std::chrono::milliseconds(200));
        QVERIFY(rig.value() > 350 && rig.value() < 1552);
        rig.clock.advance(std::chrono::seconds(1));
        QCOMPARE(rig.value(), 1552);
        // A press stops a fling where it is.
        fingerDrag(input, &rig.window, again, again + QPoint(0, 400), &rig.clock, 8);
        rig.clock.advance(std::chrono::milliseconds(100));
        fingerDrag(input, &rig.window, again, again, &rig.clock, 1);
        const int stopped = rig.value();
        rig.clock.advance(std::chrono::seconds(2));
        QCOMPARE(rig.value(), stopped);
    }

    void tapStaysATap_data() { addFingerInputs(); }
    void tapStaysATap()
    {
        QFETCH(FingerInput, input);
        ScrollRig rig;
        rig.area->verticalScrollBar()->setValue(200);
        QSignalSpy clicks(rig.button, &QPushButton::clicked);
        const QPoint centre = rig.button->rect().center();
        // Within the slop a finger may wander a little.
        fingerDrag(input, rig.button, centre, centre + QPoint(0, 10), &rig.clock, 2);
        QCOMPARE(clicks.count(), 1);
        QCOMPARE(rig.value(), 200);
    }

    // Pulled past the top, a bouncing area follows half way and springs back;
    // one that does not bounce stays put.
    void pastTheEndBouncesWhereAsked_data()
    {
        QTest::addColumn<FingerInput>("input");
        QTest::addColumn<bool>("bounces");
        for (const auto& [input, inputName] : {std::pair{FingerInput::touch, "touch"}, {FingerInput::pointer, "pointer"}})
            for (const bool bounces : {true, false})
                QTest::addRow("%s-%s", inputName, bounces ? "bounces" : "stays") << input << bounces;
    }
    void pastTheEndBouncesWhereAsked()
    {
        QFETCH(FingerInput, input);
        QFETCH(bool, bounces);
        ScrollRig rig;
        TouchScroll* scroll = TouchScroll::of(rig.area);
        scroll->setBounces(bounces);
        QWidget* viewport = rig.area->viewport();
        const QPoint origin = viewport->pos();
        const QPoint from(180, 200);
        QWidget* window = &rig.window;
        // Held 100 px below the press, all of it past the top.
        if (input == FingerInput::touch)
            QTest::touchEvent(window, fingerTouchDevice()).press(0, from, window);
        else
            QTest::mousePress(window->childAt(from), Qt::LeftButton, {}, window->childAt(from)->mapFrom(window, from));
        QWidget* target = window->childAt(from);
        for (int i = 1; i <= 5; ++i) {
            rig.clock.advance(std::chrono::milliseconds(60));
            const QPoint p = from + QPoint(0, 20 * i);
            if (input == FingerInput::touch)
                QTest::touchEvent(window, fingerTouchDevice()).move(0, p, window);
            else
                QTest::mouseMove(target, target->mapFrom(window, p));
        }
        QCOMPARE(rig.value(), 0);
        QCOMPARE(viewport->pos(), origin + QPoint(0, bounces ? 50 : 0));
        const QPoint end = from + QPoint(0, 100);
        if (input == FingerInput::touch)
            QTest::touchEvent(window, fingerTouchDevice()).release(0, end, window);
        else
            QTest::mouseRelease(target, Qt::LeftButton, {}, target->mapFrom(window, end));
        rig.clock.advance(std::chrono::milliseconds(100));
        if (bounces)
            QVERIFY(viewport->pos().y() > origin.y() && viewport->pos().y() < origin.y() + 50);
        rig.clock.advance(std::chrono::milliseconds(300));
        QCOMPARE(viewport->pos(), origin);
        QCOMPARE(scroll->overshoot(), 0.0);
        QCOMPARE(rig.value(), 0);
    }

    // Flung into an end, a bouncing area goes past it and springs back on
    // the clock; one that does not bounce stops at the end.
    void flingIntoAnEndOvershoots_data()
    {
        QTest::addColumn<FingerInput>("input");
        QTest::addColumn<bool>("bounces");
        for (const auto& [input, inputName] : {std::pair{FingerInput::touch, "touch"}, {FingerInput::pointer, "pointer"}})
            for (const bool bounces : {true, false})
                QTest::addRow("%s-%s", inputName, bounces ? "bounces" : "stops") << input << bounces;
    }
    void flingIntoAnEndOvershoots()
    {
        QFETCH(FingerInput, input);
        QFETCH(bool, bounces);
        ScrollRig rig;
        TouchScroll* scroll = TouchScroll::of(rig.area);
        scroll->setBounces(bounces);
        QScrollBar* bar = rig.area->verticalScrollBar();
        bar->setValue(bar->maximum() - 400);
        QWidget* viewport = rig.area->viewport();
        const QPoint origin = viewport->pos();
        // 2500 px/s with 200 px left: the end is reached at about 2280 px/s.
        const QPoint from(180, 400);
        fingerDrag(input, &rig.window, from, from - QPoint(0, 200), &rig.clock, 5, std::chrono::milliseconds(16));
        QCOMPARE(rig.value(), bar->maximum() - 200);
        QCOMPARE(qRound(scroll->flingTarget()), bar->maximum());
        int deepest = 0;
        for (int i = 0; i < 120; ++i) {
            rig.clock.advance(std::chrono::milliseconds(16));
            deepest = std::min(deepest, viewport->pos().y() - origin.y());
            if (viewport->pos() != origin)
                QCOMPARE(rig.value(), bar->maximum());
        }
        // Slowed hard past the end, at most 80 px (seen at 16 ms frames), then back.
        if (bounces)
            QVERIFY2(deepest >= -KineticFling::kMaxOvershoot && deepest < -70, qPrintable(QString::number(deepest)));
        else
            QCOMPARE(deepest, 0);
        QVERIFY(!scroll->isFlinging());
        QCOMPARE(viewport->pos(), origin);
        QCOMPARE(scroll->overshoot(), 0.0);
        QCOMPARE(rig.value(), bar->maximum());
    }

    // An area given no clock flings on its window's (the program's).
    void flingRunsOnTheWindowClock()
    {
        ScrollRig rig(true);
        TouchScroll* scroll = TouchScroll::of(rig.area);
        QCOMPARE(&scroll->clock(), static_cast<Clock*>(&rig.clock));
        const QPoint from(180, 400);
        fingerDrag(FingerInput::pointer, &rig.window, from, from - QPoint(0, 200), &rig.clock, 5,
                   std::chrono::milliseconds(16));
        QCOMPARE(rig.value(), 200);
        QVERIFY(scroll->isFlinging());
        // Real time passing moves nothing.
        QTest::qWait(100);
        QCOMPARE(rig.value(), 200);
        rig.clock.advance(std::chrono::seconds(2));
        QCOMPARE(rig.value(), 200 + 1202);
    }

    void desktopKeepsTheMouse()
    {
        leavePhone();
        ScrollRig rig;
        QVERIFY(!TouchScroll::of(rig.area));
        const QPoint from = rig.label->rect().topLeft() + QPoint(5, 150);
        fingerDrag(FingerInput::pointer, rig.label, from, from + QPoint(200, 0), &rig.clock);
        QCOMPARE(rig.value(), 0);
    }
};

QObject* newTouchScrollTests()
{
    return new TouchScrollTests;
}

#include "tst_touch_scroll.moc"
