/*
 * Turns a navigator's route signals into focus and on-screen keyboard changes. A leaving route
 * first gives up any focus inside it; this and a push then schedule a deferred check, and a shared
 * pending flag folds a burst of changes into one. The check leaves the keyboard up while an
 * editable field on the current route has the focus.
 */
#include "keyboard_route_observer.h"

#include "navigator.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QInputDevice>
#include <QInputMethod>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>

KeyboardRouteObserver::KeyboardRouteObserver(QObject* parent) : QObject(parent) {}

void KeyboardRouteObserver::observe(Navigator* navigator)
{
    // Dropping the old connections first also keeps a second call with the same navigator from
    // handling each signal twice.
    if (m_navigator)
        disconnect(m_navigator, nullptr, this, nullptr);
    m_navigator = navigator;
    if (!navigator)
        return;
    connect(navigator, &Navigator::pushed, this, &KeyboardRouteObserver::didPush);
    connect(navigator, &Navigator::popped, this, &KeyboardRouteObserver::didPop);
    connect(navigator, &Navigator::removed, this, &KeyboardRouteObserver::didRemove);
    connect(navigator, &Navigator::replaced, this, &KeyboardRouteObserver::didReplace);
}

void KeyboardRouteObserver::didPush(NavigatorRoute*, NavigatorRoute*)
{
    hideUnlessTyping();
}

void KeyboardRouteObserver::didPop(NavigatorRoute* route, NavigatorRoute*)
{
    leave(route);
}

void KeyboardRouteObserver::didRemove(NavigatorRoute* route, NavigatorRoute*)
{
    leave(route);
}

void KeyboardRouteObserver::didReplace(NavigatorRoute*, NavigatorRoute* oldRoute)
{
    // Without an old route nothing has left, so not even the check is scheduled.
    if (oldRoute)
        leave(oldRoute);
}

bool KeyboardRouteObserver::isEditableText(const QWidget* w)
{
    if (!w)
        return false;
    if (auto* line = qobject_cast<const QLineEdit*>(w))
        return !line->isReadOnly();
    if (auto* text = qobject_cast<const QTextEdit*>(w))
        return !text->isReadOnly();
    if (auto* plain = qobject_cast<const QPlainTextEdit*>(w))
        return !plain->isReadOnly();
    if (auto* spin = qobject_cast<const QAbstractSpinBox*>(w))
        return !spin->isReadOnly();
    return w->testAttribute(Qt::WA_InputMethodEnabled);
}

void KeyboardRouteObserver::leave(NavigatorRoute* route)
{
    auto* focus = QApplication::focusWidget();
    auto* widget = route ? route->widget() : nullptr;
    // isAncestorOf() is false for the widget itself, hence the separate comparison.
    if (focus && widget && (focus == widget || widget->isAncestorOf(focus)))
        focus->clearFocus();
    hideUnlessTyping();
}

void KeyboardRouteObserver::hideUnlessTyping()
{
    // Looked at after the events of this change (the next frame): the new
    // route has taken its focus by then.
    if (m_checkPending)
        return;
    m_checkPending = true;
    QTimer::singleShot(0, this, &KeyboardRouteObserver::check);
}

void KeyboardRouteObserver::check()
{
    // Cleared before the work, so a route change set off by clearFocus() can schedule another
    // check.
    m_checkPending = false;
    auto* focus = QApplication::focusWidget();
    if (isEditableText(focus)) {
        auto* route = m_navigator ? m_navigator->routeOf(focus) : nullptr;
        // An editable focus for which no route is found keeps its focus and the keyboard. The null
        // test also covers a navigator that is gone, before it is dereferenced.
        if (!route || route == m_navigator->currentRoute())
            return;
        focus->clearFocus();
    }
    // Qt 6.4's Wayland plugin crashes in hide() on a compositor without a seat
    // (a headless or kiosk session): with no input device there is no keyboard to hide.
    if (!QInputDevice::devices().isEmpty())
        QGuiApplication::inputMethod()->hide();
}
