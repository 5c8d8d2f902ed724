/*
 * An application-wide event filter keeps the touch events sent to the region's window and turns
 * them into finger down, move and up calls. A table of tracked fingers and one timer are the
 * shared state. The second finger starts the timer; another finger, a lift or too much movement
 * stops it, and its expiry runs the press. After a press has run, the next must wait until the
 * table is empty.
 */
#include "two_finger_press_region.h"

#include <QCoreApplication>
#include <QEventPoint>
#include <QTouchEvent>
#include <QWindow>

#include <cmath>

TwoFingerPressRegion::TwoFingerPressRegion(QWidget* region, std::function<void()> press, Clock& clock)
    : QObject(region), m_region(region), m_press(std::move(press)), m_clock(clock)
{
    // Touches reach the window first; watching them there leaves every
    // touch to the widgets.
    QCoreApplication::instance()->installEventFilter(this);
}

TwoFingerPressRegion::~TwoFingerPressRegion()
{
    cancelTimer();
}

bool TwoFingerPressRegion::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        break;
    default:
        return false;
    }
    if (!m_region || !watched->isWindowType())
        return false;
    QWidget* top = m_region->window();
    if (!top || top->windowHandle() != watched)
        return false;
    if (event->type() == QEvent::TouchCancel) {
        // A copy of the keys, since pointerUp() removes entries from m_down during the loop.
        const QList<int> ids = m_down.keys();
        for (int id : ids)
            pointerUp(id);
        return false;
    }
    const QRect area(m_region->mapTo(top, QPoint(0, 0)), m_region->size());
    for (const QEventPoint& point : static_cast<QTouchEvent*>(event)->points()) {
        switch (point.state()) {
        case QEventPoint::Pressed:
            if (m_region->isVisible() && area.contains(point.scenePosition().toPoint()))
                pointerDown(point.id(), point.scenePosition());
            break;
        case QEventPoint::Updated:
            pointerMoved(point.id(), point.scenePosition());
            break;
        case QEventPoint::Released:
            pointerUp(point.id());
            break;
        default:
            break;
        }
    }
    return false;
}

void TwoFingerPressRegion::pointerDown(int id, QPointF position)
{
    m_down.insert(id, position);
    cancelTimer();
    // Exactly two: a third finger leaves the timer stopped, and lifting it does not start it
    // again; that takes a new press.
    if (m_down.size() == 2 && !m_fired)
        m_timer = m_clock.startTimer(std::chrono::milliseconds(kHoldMs), [this] { expire(); });
}

void TwoFingerPressRegion::pointerMoved(int id, QPointF position)
{
    const auto it = m_down.constFind(id);
    if (it == m_down.constEnd())
        return;
    // Measured from where the finger came down, so slow drift adds up: 10 right and 10 down is
    // about 14.1, just over the slop of 14.
    const QPointF d = position - *it;
    if (std::hypot(d.x(), d.y()) > kSlop)
        cancelTimer();
}

void TwoFingerPressRegion::pointerUp(int id)
{
    m_down.remove(id);
    if (m_down.size() < 2)
        cancelTimer();
    if (m_down.isEmpty())
        m_fired = false;
}

void TwoFingerPressRegion::cancelTimer()
{
    if (m_timer)
        m_timer->stop();
    m_timer.reset();
}

void TwoFingerPressRegion::expire()
{
    m_timer.reset();
    if (!m_region || !m_region->isVisible() || m_down.size() != 2 || m_fired)
        return;
    // Set before the call, so hasFired() is already true inside the press.
    m_fired = true;
    if (m_press)
        m_press();
}
