/*
 * Derives one lifecycle state from window visibility and application activity, and reports it only
 * when it changes. Events from the watched widget, its top-level window and the application all
 * lead to update(), which works the state out afresh.
 */
#include "shell/app_lifecycle.h"

#include <QEvent>
#include <QGuiApplication>

void AppLifecycleSource::report(AppLifecycleState state)
{
    // The state starts as resumed, so a first report of resumed emits nothing.
    if (state == m_state)
        return;
    m_state = state;
    emit stateChanged(state);
}

WindowLifecycleSource::WindowLifecycleSource(QObject* parent) : AppLifecycleSource(parent)
{
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this] { update(); });
}

void WindowLifecycleSource::watch(QWidget* widget)
{
    m_widget = widget;
    if (widget)
        widget->installEventFilter(this);
    update();
}

bool WindowLifecycleSource::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ParentChange:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowStateChange:
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
        update();
        break;
    default:
        break;
    }
    // Events are only observed; the base class decides whether they go on.
    return AppLifecycleSource::eventFilter(watched, event);
}

void WindowLifecycleSource::update()
{
    if (!m_widget)
        return;
    QWidget* window = m_widget->window();
    if (window != m_window) {
        // When the widget is its own window, the filter belongs to watch() and must stay, or a
        // later ParentChange would go unnoticed.
        if (m_window && m_window != m_widget)
            m_window->removeEventFilter(this);
        m_window = window;
        if (window != m_widget)
            window->installEventFilter(this);
    }
    const bool visible = window->isVisible() && !window->isMinimized();
    // Before the window is first shown the application counts as starting, not hidden.
    if (visible)
        m_shownOnce = true;
    if (!m_shownOnce)
        return;
    // Visibility is tested first: a hidden or minimised window reads as hidden even while the
    // application is active.
    if (!visible) {
        report(AppLifecycleState::hidden);
        return;
    }
    report(QGuiApplication::applicationState() == Qt::ApplicationActive ? AppLifecycleState::resumed
                                                                       : AppLifecycleState::inactive);
}
