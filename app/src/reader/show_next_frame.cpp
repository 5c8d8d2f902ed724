/*
 * Puts work off so that a paint can come first, either once when a placeholder is shown or through
 * a short timer.
 */
#include "show_next_frame.h"

#include <QTimer>

ShowNextFrame::ShowNextFrame(std::function<void()> operation, QWidget* parent)
    : QWidget(parent), m_operation(std::move(operation))
{
}

void ShowNextFrame::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Later shows don't schedule again, so the operation gets a single chance.
    if (m_scheduled)
        return;
    m_scheduled = true;
    // The paint of this frame is queued before the timer, so it goes first.
    QTimer::singleShot(0, this, [this] {
        if (m_ran || !isVisible() || !m_operation)
            return;
        m_ran = true;
        m_operation();
    });
}

void inALaterPass(QObject* context, std::function<void()> operation)
{
    constexpr int kAfterMs = 4;
    auto* timer = new QTimer(context);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    // Timer and connection both go with the context, so the operation can't run after it is
    // destroyed.
    QObject::connect(timer, &QTimer::timeout, context, [timer, operation = std::move(operation)] {
        timer->deleteLater();
        operation();
    });
    timer->start(kAfterMs);
}
