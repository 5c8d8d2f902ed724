#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>

class Clock;
class ClockAnimation;
class ClockTimer;
class QAbstractScrollArea;

// A fling on a clock: the content slows at a steady rate. Where it runs into
// an end with speed left and the surface bounces, it goes on past the end,
// slowing hard, and springs back; otherwise it comes to rest at the end.
class KineticFling
{
public:
    static constexpr double kDeceleration = 2600;            // px/s²
    static constexpr double kMinimumSpeed = 50;              // px/s
    static constexpr double kOvershootDeceleration = 26000;  // px/s² past an end
    static constexpr double kMaxOvershoot = 80;              // px
    static constexpr std::chrono::milliseconds kSpringBack{300};

    // `onPosition` gets the content's position, past an end while it overshoots.
    KineticFling(Clock& clock, std::function<void(double position)> onPosition);
    ~KineticFling();
    KineticFling(const KineticFling&) = delete;
    KineticFling& operator=(const KineticFling&) = delete;

    // From `from` at `velocity` px/s (positive towards `maximum`); nothing
    // below the minimum speed.
    void start(double from, double velocity, double minimum, double maximum, bool bounces);
    void stop();
    bool isRunning() const { return bool(m_timer); }
    // Where it comes to rest.
    double target() const { return m_rest; }
    // How far past the end it goes at most (0 without a bounce).
    double overshootPeak() const { return m_peak; }

private:
    double positionAt(double seconds) const;
    void step();

    Clock& m_clock;
    std::function<void(double)> m_onPosition;
    std::unique_ptr<ClockTimer> m_timer;
    qint64 m_startMicros = 0;
    double m_from = 0;
    double m_speed = 0;      // |velocity|
    double m_direction = 1;  // +1 towards the maximum
    double m_rest = 0;
    double m_duration = 0;   // s, all of it
    // With a bounce: when the end is reached, at what speed, how far past it.
    bool m_hits = false;
    bool m_squash = false;  // no bounce: eased onto the end over the whole run
    double m_end = 0;
    double m_hitTime = 0;
    double m_hitSpeed = 0;
    double m_peak = 0;
    double m_peakTime = 0;
};

// Moves a scroll area's viewport by an overshoot past an end, and springs it
// back on a clock.
class ViewportShift
{
public:
    explicit ViewportShift(QAbstractScrollArea* area);
    ~ViewportShift();

    // Positive: the content stands below its top.
    void set(double overshoot);
    double value() const { return m_value; }
    void springBack(Clock& clock);
    bool isSpringing() const;

private:
    void apply(double value);

    QPointer<QAbstractScrollArea> m_area;
    std::unique_ptr<ClockAnimation> m_spring;
    double m_value = 0;
    QPoint m_origin;
};
