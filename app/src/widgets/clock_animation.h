#pragma once

#include <QEasingCurve>
#include <QObject>

#include <chrono>
#include <memory>

class Clock;
class ClockTimer;

// A value that runs from where it is to a target over a duration, stepped by
// timers of the given clock, so a test moves it by advancing a manual clock.
class ClockAnimation : public QObject
{
    Q_OBJECT

public:
    // About sixty steps a second: these runs last a few hundred milliseconds.
    static constexpr std::chrono::milliseconds kFrame{16};

    explicit ClockAnimation(Clock& clock, double value = 0, QObject* parent = nullptr);
    ~ClockAnimation() override;

    double value() const { return m_value; }
    // Stops a running animation and jumps to `value`.
    void setValue(double value);
    // Runs from the current value to `target`; a running animation is
    // replaced without reporting finished.
    void animateTo(double target, std::chrono::milliseconds duration,
                   QEasingCurve::Type curve = QEasingCurve::OutCubic);
    // Stops where it is, without reporting finished.
    void stop();
    bool isAnimating() const { return bool(m_timer); }
    // Where the running animation goes, else the value.
    double target() const { return isAnimating() ? m_to : m_value; }

signals:
    void valueChanged(double value);
    // A run reached its target.
    void finished();

private:
    void step();
    void set(double value);

    Clock& m_clock;
    double m_value;
    double m_from = 0;
    double m_to = 0;
    qint64 m_startMicros = 0;
    qint64 m_durationMicros = 0;
    QEasingCurve m_curve;
    std::unique_ptr<ClockTimer> m_timer;
};
