#include "widgets/window_focus_return.h"

#include <QApplication>
#include <QPointer>
#include <QEvent>
#include <QTimer>
#include <QWidget>

WindowFocusReturn::WindowFocusReturn(QWidget* main) : QObject(main), m_main(main)
{
    qApp->installEventFilter(this);
}

bool WindowFocusReturn::belongsToMain(const QWidget* window) const
{
    if (!m_main || !window || window == m_main || !window->isWindow())
        return false;
    const Qt::WindowType type = window->windowType();
    if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::SplashScreen)
        return false;
    const QWidget* parent = window->parentWidget();
    return parent && parent->window() == m_main;
}

bool WindowFocusReturn::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if ((type != QEvent::Show && type != QEvent::Hide) || !watched->isWidgetType())
        return false;
    auto* window = static_cast<QWidget*>(watched);
    if (!belongsToMain(window))
        return false;
    if (type == QEvent::Show) {
        // The main window's own focus widget, kept while it is inactive.
        if (QWidget* focus = m_main->focusWidget())
            m_focusBefore = focus;
    } else if (!m_pending) {
        m_pending = true;
        QTimer::singleShot(0, this, &WindowFocusReturn::giveBack);
    }
    return false;
}

void WindowFocusReturn::giveBack()
{
    m_pending = false;
    if (!m_main || !m_main->isVisible() || m_main->isMinimized())
        return;
    // Another of our windows is still up (a dialog over the dialog): it keeps the keys.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && belongsToMain(w))
            return;
    m_main->activateWindow();
    m_main->raise();
    restoreFocus();
    // Some window managers give the window the input focus back without
    // telling it (no focus-in event): asking again changes nothing there, so
    // the window takes its active state itself once the request went unanswered.
    QPointer<WindowFocusReturn> self(this);
    QTimer::singleShot(kActivationWait, this, [self] {
        if (!self || !self->m_main || self->m_main->isActiveWindow() || !self->m_main->isVisible()
            || QApplication::activeWindow() || QApplication::activeModalWidget())
            return;
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        QApplication::setActiveWindow(self->m_main);
        QT_WARNING_POP
        self->restoreFocus();
    });
}

void WindowFocusReturn::restoreFocus()
{
    if (m_focusBefore && m_focusBefore->window() == m_main && m_focusBefore->isVisible())
        m_focusBefore->setFocus(Qt::ActiveWindowFocusReason);
}
