/*
 * Turns left-button drags into vertical scrolling through an event filter on the area's viewport
 * and on the widgets given to watch(). Presses are noted but passed on, and so are moves until
 * they pass the slop. After that the filter consumes the moves and the release, so the widget
 * under the finger sees no more of the gesture.
 */
#include "finger_scroll.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QMouseEvent>
#include <QScrollBar>

#include <cmath>

FingerScroll::FingerScroll(QAbstractScrollArea* area) : QObject(area), m_area(area)
{
    watch(area->viewport());
}

void FingerScroll::watch(QWidget* root)
{
    if (!root)
        return;
    root->removeEventFilter(this);
    root->installEventFilter(this);
    // A filter sees only the events of objects it is installed on, so widgets added under root
    // later need another watch().
    for (QWidget* w : root->findChildren<QWidget*>()) {
        w->removeEventFilter(this);
        w->installEventFilter(this);
    }
}

bool FingerScroll::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() == Qt::LeftButton) {
            m_down = true;
            m_scrolling = false;
            m_pressed = qobject_cast<QWidget*>(watched);
            m_pressGlobal = e->globalPosition();
            m_lastY = m_pressGlobal.y();
        }
        return false;
    }
    case QEvent::MouseMove: {
        if (!m_down)
            return false;
        auto* e = static_cast<QMouseEvent*>(event);
        const QPointF moved = e->globalPosition() - m_pressGlobal;
        if (!m_scrolling) {
            // With a slop of 18, a move of (5, 18) is still a tap, (5, 19) starts a scroll, and
            // (30, 20) is left alone as mostly sideways.
            if (std::abs(moved.y()) <= kSlop || std::abs(moved.y()) < std::abs(moved.x()))
                return false;
            m_scrolling = true;
            // The press turned into a scroll: the button it landed on lets go without a click.
            if (auto* button = qobject_cast<QAbstractButton*>(m_pressed.data()))
                button->setDown(false);
        }
        QScrollBar* bar = m_area->verticalScrollBar();
        // m_lastY still holds the press position on the first scrolling move, so the slop distance
        // is caught up at once: pressed at 300 and now at 280, the bar goes up by 20.
        bar->setValue(bar->value() - int(std::lround(e->globalPosition().y() - m_lastY)));
        m_lastY = e->globalPosition().y();
        return true;
    }
    case QEvent::MouseButtonRelease: {
        const bool scrolled = m_scrolling;
        m_down = false;
        m_scrolling = false;
        // A scroll's release clicks nothing.
        return scrolled;
    }
    default:
        return false;
    }
}
