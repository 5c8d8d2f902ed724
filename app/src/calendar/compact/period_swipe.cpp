/*
 * Recognises horizontal swipes by filtering mouse events ahead of the watched widgets. A press
 * starts a track, moves add timed samples and decide whether it is a drag, and the release turns
 * the final speed into a step of 1 or -1. The filter covers only widgets present when watch is
 * called, so a replaced body has to be watched again.
 */
#include "calendar/compact/period_swipe.h"

#include "platform/clock.h"

#include <QMouseEvent>
#include <QWidget>

#include <cmath>

PeriodSwipe::PeriodSwipe(Clock& clock, std::function<void(int)> onStep, QObject* parent)
    : QObject(parent), m_clock(clock), m_onStep(std::move(onStep))
{
}

void PeriodSwipe::watch(QWidget* body)
{
    if (!body)
        return;
    // Installing again only moves the filter to the front.
    body->installEventFilter(this);
    const QList<QWidget*> inside = body->findChildren<QWidget*>();
    for (QWidget* w : inside)
        w->installEventFilter(this);
}

void PeriodSwipe::setActive(bool active)
{
    m_active = active;
    // Dropping a half-finished press keeps a later move or release from completing it.
    m_pressed = false;
    m_dragging = false;
    m_samples.clear();
}

void PeriodSwipe::sample(const QPointF& global)
{
    const qint64 now = m_clock.now().microsSinceEpoch();
    m_samples.append({now, global.x()});
    const qint64 oldest = now - qint64(kSampleWindowMs) * 1000;
    // At least the newest sample stays. If the pointer rests for over 100 ms before release, only
    // the release sample is left and endSpeed returns 0.
    while (m_samples.size() > 1 && m_samples.first().micros < oldest)
        m_samples.removeFirst();
}

double PeriodSwipe::endSpeed() const
{
    if (m_samples.size() < 2)
        return 0;
    const Sample& first = m_samples.first();
    const Sample& last = m_samples.last();
    const qint64 dt = last.micros - first.micros;
    // Samples with equal times would otherwise divide by zero.
    if (dt <= 0)
        return 0;
    // Going from x 300 to 260 in 80,000 microseconds gives -500 pixels per second, a left swipe
    // that steps by 1.
    return (last.x - first.x) * 1e6 / double(dt);
}

bool PeriodSwipe::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_active || !watched->isWidgetType())
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        m_pressed = true;
        m_dragging = false;
        m_start = mouse->globalPosition();
        m_samples.clear();
        sample(m_start);
        return false;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!m_pressed || !(mouse->buttons() & Qt::LeftButton))
            return false;
        const QPointF pos = mouse->globalPosition();
        sample(pos);
        const QPointF moved = pos - m_start;
        // Moving 20 across and 12 down starts a drag; 20 across and 25 down does not, though later
        // moves may. Once started, it lasts until release.
        if (!m_dragging && std::abs(moved.x()) > kSlop && std::abs(moved.x()) > std::abs(moved.y()))
            m_dragging = true;
        return m_dragging;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!m_pressed || mouse->button() != Qt::LeftButton)
            return false;
        sample(mouse->globalPosition());
        const bool dragging = m_dragging;
        const double speed = endSpeed();
        // The state is cleared before the callback runs, so the callback finds no drag in
        // progress.
        m_pressed = false;
        m_dragging = false;
        m_samples.clear();
        if (!dragging)
            return false;
        if (std::abs(speed) > kMinSpeed && m_onStep)
            m_onStep(speed < 0 ? 1 : -1);  // may replace the body
        // A slow drag is swallowed too, so the widget below does not take its release as a click.
        return true;
    }
    default:
        return false;
    }
}
