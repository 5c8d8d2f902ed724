#pragma once

#include "platform/clock.h"

#include <QHash>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

// Turns two fingers held still on `region` for 180 ms into one run of the
// press operation. It watches the touches of the region's window before the
// widgets get them, so the content still receives every touch.
class TwoFingerPressRegion : public QObject
{
    Q_OBJECT

public:
    static constexpr int kHoldMs = 180;
    static constexpr double kSlop = 14;

    // Lives as long as `region` (its parent).
    TwoFingerPressRegion(QWidget* region, std::function<void()> press, Clock& clock = Clock::system());
    ~TwoFingerPressRegion() override;

    bool hasFired() const { return m_fired; }
    int pointerCount() const { return int(m_down.size()); }
    bool isPending() const { return bool(m_timer); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void pointerDown(int id, QPointF position);
    void pointerMoved(int id, QPointF position);
    void pointerUp(int id);
    void cancelTimer();
    void expire();

    QPointer<QWidget> m_region;
    std::function<void()> m_press;
    Clock& m_clock;
    QHash<int, QPointF> m_down;
    std::unique_ptr<ClockTimer> m_timer;
    bool m_fired = false;
};
