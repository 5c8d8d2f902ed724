#pragma once

#include <QEasingCurve>

#include <chrono>
#include <functional>
#include <memory>

class Clock;
class ClockTimer;

// A value running from one number to another over a duration on the given
// clock: a frame every 16 ms and the last one exactly at the end, so tests
// on a ManualClock see the end at the stated time. Destroying or stopping it
// reports nothing more.
class ClockTween
{
public:
    static constexpr std::chrono::milliseconds kFrame{16};

    ClockTween(Clock& clock, double from, double to, std::chrono::milliseconds duration, QEasingCurve curve,
               std::function<void(double)> onValue, std::function<void()> onDone = {});
    ~ClockTween();
    ClockTween(const ClockTween&) = delete;
    ClockTween& operator=(const ClockTween&) = delete;

    double value() const { return m_value; }
    double target() const { return m_to; }
    std::chrono::milliseconds duration() const { return m_duration; }
    bool running() const { return m_running; }
    void stop();

private:
    void frame();
    void finish();

    Clock& m_clock;
    double m_from;
    double m_to;
    std::chrono::milliseconds m_duration;
    QEasingCurve m_curve;
    std::function<void(double)> m_onValue;
    std::function<void()> m_onDone;
    qint64 m_startMicros = 0;
    double m_value;
    bool m_running = true;
    std::unique_ptr<ClockTimer> m_frames;
    std::unique_ptr<ClockTimer> m_end;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
