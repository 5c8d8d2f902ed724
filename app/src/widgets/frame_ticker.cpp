/*
 * Runs a timer only while two conditions hold: the owner wants frames and the widget is shown.
 * setWanted changes one, the event filter the other, and both then call apply, the one place that
 * starts or stops the timer.
 */
#include "widgets/frame_ticker.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

FrameTicker::FrameTicker(QWidget* widget, std::function<void()> frame)
    : QObject(widget), m_widget(widget), m_timer(new QTimer(this))
{
    m_timer->setInterval(kInterval);
    connect(m_timer, &QTimer::timeout, this, std::move(frame));
    // Minimising sends hide events without clearing isVisible(): follow the
    // events rather than asking the widget.
    m_shown = widget->isVisible() && !widget->window()->isMinimized();
    widget->installEventFilter(this);
    apply();
}

void FrameTicker::setWanted(bool wanted)
{
    m_wanted = wanted;
    apply();
}

bool FrameTicker::isTicking() const
{
    return m_timer->isActive();
}

bool FrameTicker::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_widget) {
        if (event->type() == QEvent::Show) {
            m_shown = true;
            apply();
        } else if (event->type() == QEvent::Hide) {
            m_shown = false;
            apply();
        }
    }
    return QObject::eventFilter(watched, event);
}

void FrameTicker::apply()
{
    const bool run = m_wanted && m_shown;
    // Starting an active QTimer restarts its interval, so repeated setWanted(true) calls would
    // keep pushing the next frame back.
    if (run && !m_timer->isActive())
        m_timer->start();
    else if (!run)
        m_timer->stop();
}
