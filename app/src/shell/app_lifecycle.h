#pragma once

#include "platform/app_lifecycle_state.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

// Reports lifecycle changes. The root state listens to one of these; tests
// drive their own.
class AppLifecycleSource : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    AppLifecycleState state() const { return m_state; }

signals:
    void stateChanged(AppLifecycleState state);

protected:
    // Emits when the state differs from the last one reported.
    void report(AppLifecycleState state);

private:
    AppLifecycleState m_state = AppLifecycleState::resumed;
};

// The desktop's lifecycle, derived from the top-level window's visibility
// (hidden to the tray or minimised reads as `hidden`) and
// QGuiApplication::applicationState (active reads as `resumed`, anything
// else as `inactive`).
class WindowLifecycleSource final : public AppLifecycleSource
{
    Q_OBJECT
public:
    explicit WindowLifecycleSource(QObject* parent = nullptr);
    // Follows the window that holds `widget` (re-resolved when it gets a new top level).
    void watch(QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void update();

    QPointer<QWidget> m_widget;
    QPointer<QWidget> m_window;
    bool m_shownOnce = false;
};
