#pragma once

#include "navigator_window.h"
#include "widgets/modal_overlay.h"
#include "widgets/navigator.h"
#include "widgets/toast_host.h"

#include "manual_clock.h"
#include "test_async.h"

#include <QApplication>
#include <QtTest>
#include <QVBoxLayout>
#include <QWidget>

// A window with a navigator filling it and a toast host on it.
struct SheetsWindow
{
    explicit SheetsWindow(QSize size = {900, 700})
    {
        const NavigatorWindowParts parts = showNavigatorWindow(window, clock, size);
        navigator = parts.navigator;
        toasts = parts.toasts;
        home = parts.home;
    }

    // The widget of the topmost overlay's card.
    QWidget* topCard() const
    {
        auto* overlay = qobject_cast<ModalOverlay*>(navigator->currentRoute()->widget());
        return overlay ? overlay->card() : nullptr;
    }
    int routeCount() const { return int(navigator->routes().size()); }
    QString toastText() const { return toasts->currentSnackBar() ? toasts->currentSnackBar()->text : QString(); }

    ManualClock clock;
    QWidget window;
    Navigator* navigator;
    ToastHost* toasts;
    QWidget* home;
};

// Sends a key to the widget that has the focus (the window's when none does).
inline void typeKey(QWidget* window, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QWidget* target = QApplication::focusWidget();
    QTest::keyClick(target ? target : window, key, mods);
    drainEvents();
}
