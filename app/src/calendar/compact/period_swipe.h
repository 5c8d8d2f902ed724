#pragma once

#include <QList>
#include <QObject>
#include <QPointF>

#include <functional>

class Clock;
class QWidget;

// Turns a quick horizontal swipe over a calendar body into a step to the
// next period (swiping left) or the previous one (swiping right). It watches
// the mouse of the body and every widget inside it; once a drag is clearly
// horizontal the body no longer sees it, so a swipe never opens or creates
// anything. The speed is measured on the given clock.
class PeriodSwipe : public QObject
{
public:
    // The end speed a swipe has to exceed, in logical pixels per second.
    static constexpr double kMinSpeed = 250;
    // How far the pointer moves sideways before the drag counts as a swipe.
    static constexpr int kSlop = 18;
    // The end speed is measured over this last stretch of the drag.
    static constexpr int kSampleWindowMs = 100;

    PeriodSwipe(Clock& clock, std::function<void(int)> onStep, QObject* parent = nullptr);

    // Watches `body` and the widgets inside it now.
    void watch(QWidget* body);
    bool dragging() const { return m_dragging; }
    // While inactive every event passes untouched.
    void setActive(bool active);
    bool isActive() const { return m_active; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Sample
    {
        qint64 micros;
        double x;
    };
    void sample(const QPointF& global);
    double endSpeed() const;

    Clock& m_clock;
    std::function<void(int)> m_onStep;
    bool m_active = true;
    bool m_pressed = false;
    bool m_dragging = false;
    QPointF m_start;
    QList<Sample> m_samples;
};
