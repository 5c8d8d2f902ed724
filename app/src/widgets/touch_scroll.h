#pragma once

#include "widgets/kinetic_fling.h"

#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QPointer>

#include <chrono>
#include <memory>
#include <vector>

class ClockTimer;
class Clock;
class QAbstractScrollArea;
class QWidget;

// The release speed of a drag, read from the moves of its last stretch.
class DragVelocity
{
public:
    void clear() { m_samples.clear(); }
    void add(qint64 micros, QPointF position);
    // Pixels per second; none after a pause or with fewer than two moves.
    QPointF velocity() const;

private:
    struct Sample
    {
        qint64 micros;
        QPointF position;
    };
    std::vector<Sample> m_samples;
};

// Makes a scroll area follow a finger in the phone form: a vertical drag that
// starts anywhere in it (a button, a label, a mail page) scrolls it and ends
// in a fling; a tap stays a tap. Touch events and the pointer a touch screen
// emulates take the same path. A drag on text never selects it, and the wheel
// over a mail page scrolls the area. The fling runs on the given clock.
class TouchScroll : public QObject
{
    Q_OBJECT

public:
    static constexpr double kTouchSlop = 18;
    static constexpr std::chrono::milliseconds kLongPress{500};
    static constexpr double kDeceleration = KineticFling::kDeceleration;  // px/s² of a fling
    static constexpr double kMinimumFling = KineticFling::kMinimumSpeed;  // px/s

    // Nothing on the desktop, where the mouse selects and the wheel scrolls.
    static TouchScroll* attach(QAbstractScrollArea* area, Clock& clock);
    // On the clock of the window the area is shown in (its toast host's).
    static TouchScroll* attach(QAbstractScrollArea* area);
    static TouchScroll* of(const QAbstractScrollArea* area);

    ~TouchScroll() override;

    QAbstractScrollArea* area() const;
    // The clock the fling runs on.
    Clock& clock() const;
    // Dragged past an end, the content follows the finger half way and
    // springs back on release; flung into an end, it goes past it a little
    // and springs back.
    void setBounces(bool bounces) { m_bounces = bounces; }
    double overshoot() const;
    bool isFlinging() const;
    // The position the fling ends at, or where the area is.
    double flingTarget() const;
    // Only an area with somewhere to go takes a drag; one inside it may instead.
    bool canScroll() const;

private:
    friend class TouchScrollRouter;
    TouchScroll(QAbstractScrollArea* area, Clock* clock);

    void startFling(double velocity);
    void stopFling();
    void scrollTo(double value);
    // Follows the finger to `value`, past the ends where the area bounces.
    void dragTo(double value);
    void springBack();

    Clock* m_clock;  // none: the window's
    std::unique_ptr<KineticFling> m_fling;
    std::unique_ptr<ViewportShift> m_shift;
    bool m_bounces = false;
};
