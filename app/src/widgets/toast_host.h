#pragma once

#include "snack_bar.h"
#include "toast_view.h"

#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QWidget>

#include <memory>

class Clock;
class ClockTimer;

// The toasts of one window: one shown at a time at the bottom centre of the
// host widget, floating above its other children; a new toast waits behind
// the one on screen unless the caller clears first. Timed on the given clock.
class ToastHost : public QObject
{
    Q_OBJECT

public:
    static constexpr int snackBarWidth = 356;
    static constexpr int snackBarMargin = 18;  // around the pill, inside the snack bar
    static constexpr int bottomMargin = 10;  // below the snack bar

    ToastHost(QWidget* host, Clock& clock);
    ~ToastHost() override;

    // The toast host of `w`'s window (or of a widget above `w`).
    static ToastHost* of(const QWidget* w);
    // The clock of `w`'s window: its toast host's, else the system clock.
    static Clock& clockOf(const QWidget* w);
    Clock& clock() const { return m_clock; }

    void showSnackBar(SnackBar snackBar);
    // Closes the toast on screen and drops the waiting ones.
    void clearSnackBars();
    // Closes the toast on screen; the next waiting one shows.
    void hideCurrentSnackBar(SnackBarClosedReason reason = SnackBarClosedReason::hide);

    ToastView* currentToast() const { return m_view; }
    std::optional<SnackBar> currentSnackBar() const { return m_current; }
    int waitingCount() const { return int(m_queue.size()); }
    // Toasts stand above this widget's top while it is shown (what covers the
    // bottom of a phone screen); null: above the host's bottom edge.
    void setFloor(QWidget* floor);
    QWidget* floor() const { return m_floor; }
    // A further bar at the bottom (a screen's action bar): toasts stand above it
    // while it is shown, and move as it shows, hides or moves.
    void addFloor(QWidget* floor);
    // Makes `bar` a floor of the host of whatever window it is shown in.
    static void keepToastsAbove(QWidget* bar);
    // Places the toast on screen again (the floor moved).
    void relayout() { place(); }
    // The 356-wide snack bar's place in the host (the pill is centred in it).
    QRect snackBarGeometry() const;

signals:
    void snackBarShown(const QString& text);
    void snackBarClosed(const QString& text, SnackBarClosedReason reason);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showNext();
    void place();
    void pressAction();

    QWidget* m_host;
    Clock& m_clock;
    QQueue<SnackBar> m_queue;
    std::optional<SnackBar> m_current;
    QPointer<ToastView> m_view;
    QPointer<QWidget> m_shadow;
    QPointer<QWidget> m_floor;
    QList<QPointer<QWidget>> m_floors;
    std::unique_ptr<ClockTimer> m_timer;
};
