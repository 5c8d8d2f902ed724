#pragma once

#include "platform/clock.h"
#include "widgets/navigator.h"
#include "widgets/toast_host.h"

#include "test_async.h"

#include <QApplication>
#include <QVBoxLayout>
#include <QWidget>

// What a test window holds: a navigator filling it, a toast host over it and
// a home page that takes the keys.
struct NavigatorWindowParts
{
    Navigator* navigator;
    ToastHost* toasts;
    QWidget* home;
};

// Fills `window`, sizes it, shows it as the active window and lets it settle.
inline NavigatorWindowParts showNavigatorWindow(QWidget& window, Clock& clock, QSize size)
{
    window.resize(size);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* navigator = new Navigator;
    layout->addWidget(navigator);
    auto* toasts = new ToastHost(&window, clock);
    auto* home = new QWidget;
    home->setFocusPolicy(Qt::StrongFocus);
    navigator->push(home);
    window.show();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    drainEvents();
    return {navigator, toasts, home};
}
