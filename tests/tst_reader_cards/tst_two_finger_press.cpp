// Two fingers held still on the thread screen open the unsubscribe pane once
// per gesture; the content keeps receiving every touch.
#include "manual_clock.h"

#include "reader/two_finger_press_region.h"

#include <QPointingDevice>
#include <QSet>

#include <tuple>
#include <QtTest>

namespace {

// Content that takes touches itself and counts them.
class TouchCounter : public QWidget
{
public:
    // Without this attribute Qt does not deliver touch events to a widget.
    TouchCounter() { setAttribute(Qt::WA_AcceptTouchEvents); }
    int touches = 0;

protected:
    // Accepting the begin event keeps the rest of the touch sequence coming to this widget. The
    // content thus takes each touch for itself, and the region has to notice the hold all the
    // same.
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::TouchBegin || e->type() == QEvent::TouchUpdate || e->type() == QEvent::TouchEnd) {
            ++touches;
            e->accept();
            return true;
        }
        return QWidget::event(e);
    }
};

}  // namespace

// Touches go through the real window while time comes from a manual clock, so the limits of 180 ms
// and 14 pixels can be tested exactly and without waiting.
class TwoFingerPressTests : public QObject
{
    Q_OBJECT

private:
    QPointingDevice* m_device = nullptr;
    std::unique_ptr<ManualClock> m_clock;
    std::unique_ptr<TouchCounter> m_screen;
    TwoFingerPressRegion* m_region = nullptr;
    int m_presses = 0;

    // The fingers down now, by id.
    QHash<int, QPoint> m_fingers;

    // Sends one touch event to the window as the platform does: `changes`
    // holds the fingers that went down, moved or lifted; the others are still.
    void touch(QList<std::tuple<int, QEventPoint::State, QPoint>> changes)
    {
        QList<QEventPoint> points;
        QSet<int> changed;
        for (const auto& [id, state, at] : changes) {
            changed.insert(id);
            points.append(QEventPoint(id, state, at, m_screen->mapToGlobal(at)));
            if (state == QEventPoint::Released)
                m_fingers.remove(id);
            else
                m_fingers.insert(id, at);
        }
        // A touch event lists every finger on the screen, so those that did not change are added
        // as stationary at their last place.
        for (auto it = m_fingers.cbegin(); it != m_fingers.cend(); ++it) {
            if (!changed.contains(it.key()))
                points.append(QEventPoint(it.key(), QEventPoint::Stationary, it.value(), m_screen->mapToGlobal(it.value())));
        }
        bool begin = true;
        bool end = m_fingers.isEmpty();
        for (const auto& [id, state, at] : changes)
            begin = begin && state == QEventPoint::Pressed && m_fingers.size() == 1;
        // The type follows from the fingers left after the change. Pressing 0 leaves one finger:
        // begin. Pressing 1 makes two: update. Lifting 0 leaves one, but it is no press: update.
        // Lifting 1 leaves none: end.
        const QEvent::Type type = begin ? QEvent::TouchBegin : end ? QEvent::TouchEnd : QEvent::TouchUpdate;
        QTouchEvent event(type, m_device, Qt::NoModifier, points);
        // The window handle exists only once the widget has been shown, which init() does before
        // any test sends a touch.
        QCoreApplication::sendEvent(m_screen->windowHandle(), &event);
    }
    void press(int id, QPoint at) { touch({{id, QEventPoint::Pressed, at}}); }
    void move(int id, QPoint at) { touch({{id, QEventPoint::Updated, at}}); }
    // Lifts the finger where it last was, so that lifting never counts as a slide.
    void lift(int id) { touch({{id, QEventPoint::Released, m_fingers.value(id)}}); }
    void hold(int ms) { m_clock->advance(std::chrono::milliseconds(ms)); }

private slots:
    void initTestCase() { m_device = QTest::createTouchDevice(); }

    void init()
    {
        m_clock = std::make_unique<ManualClock>();
        m_screen = std::make_unique<TouchCounter>();
        m_screen->resize(400, 300);
        m_screen->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_screen.get()));
        m_presses = 0;
        m_region = new TwoFingerPressRegion(m_screen.get(), [this] { ++m_presses; }, *m_clock);
    }

    void cleanup()
    {
        // Several tests end with fingers still down. One left in the map would make the next
        // test's first press an update instead of a begin.
        m_fingers.clear();
        // The screen goes before the next init() replaces the clock that its region was given.
        m_screen.reset();
    }

    void holdFiresOnceAndAgainAfterLifting()
    {
        press(0, QPoint(100, 100));
        press(1, QPoint(200, 100));
        QCOMPARE(m_region->pointerCount(), 2);
        // The hold is complete at 180 ms exactly: 179 is too early, and one more is enough.
        hold(179);
        QCOMPARE(m_presses, 0);
        hold(1);
        QCOMPARE(m_presses, 1);
        hold(1000);
        QCOMPARE(m_presses, 1);  // held longer: not again
        lift(0);
        lift(1);
        QCOMPARE(m_region->pointerCount(), 0);
        press(0, QPoint(100, 100));
        press(1, QPoint(200, 100));
        hold(180);
        QCOMPARE(m_presses, 2);
        QVERIFY(m_screen->touches > 0);  // the content saw the touches too
        lift(0);
        lift(1);
    }

    void slideBeyondFourteenPixelsCancels_data()
    {
        QTest::addColumn<int>("slide");
        QTest::addColumn<int>("presses");
        QTest::newRow("14 px") << 14 << 1;
        QTest::newRow("15 px") << 15 << 0;
    }

    void slideBeyondFourteenPixelsCancels()
    {
        QFETCH(int, slide);
        QFETCH(int, presses);
        press(0, QPoint(100, 100));
        press(1, QPoint(200, 100));
        hold(100);
        move(0, QPoint(100 + slide, 100));
        // The time runs on from the second press, 100 + 80 = 180 ms. A slide within the limit
        // neither cancels the hold nor starts it anew.
        hold(80);
        QCOMPARE(m_presses, presses);
    }

    void thirdFingerCancels()
    {
        press(0, QPoint(100, 100));
        press(1, QPoint(200, 100));
        hold(100);
        press(2, QPoint(300, 100));
        hold(200);
        lift(2);
        // After the third finger lifts, two are held for far longer than 180 ms. Still nothing
        // fires, so a cancelled gesture stays cancelled while fingers remain down.
        hold(500);
        QCOMPARE(m_presses, 0);
    }

    void hiddenRegionNeverFires()
    {
        press(0, QPoint(100, 100));
        press(1, QPoint(200, 100));
        // The fingers are still down when the screen hides, so the pending hold itself has to be
        // dropped.
        m_screen->hide();
        hold(200);
        QCOMPARE(m_presses, 0);
    }
};

QObject* newTwoFingerPressTests()
{
    return new TwoFingerPressTests;
}

#include "tst_two_finger_press.moc"
