#pragma once

#include "inbox/phone/clock_tween.h"

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class Clock;

// The gesture state of one phone inbox row: swiped right it asks for a
// reminder and stays displaced until that is done, swiped left it slides out,
// collapses to nothing and archives. The list keeps one only for a row that
// is pressed, moving or acting; a row at rest has none.
class SwipeableThreadRow
{
public:
    static constexpr double kArmFraction = 0.5;
    static constexpr double kFlingVelocity = 900;
    static constexpr double kFlingFraction = 0.2;
    static constexpr double kArchiveSpeed = 1800;
    static constexpr std::chrono::milliseconds kSettle{220};
    static constexpr std::chrono::milliseconds kCollapse{160};
    static constexpr std::chrono::milliseconds kBackgroundFade{120};
    static constexpr std::chrono::milliseconds kIconGrowth{140};
    static constexpr double kActiveIconScale = 1.18;

    struct Callbacks
    {
        std::function<void()> archive;                   // none: the row only slides back
        std::function<QCoro::Task<>()> remind;           // none: the row only slides back
        std::function<void(std::optional<double>)> collapse;
        std::function<void()> changed;                   // repaint
        std::function<void()> rested;                    // back at 0 with nothing running
    };

    SwipeableThreadRow(Clock& clock, Callbacks callbacks);
    ~SwipeableThreadRow();

    void setWidth(double width) { m_width = width; }
    // The laid-out width; 1 before the row was laid out.
    double width() const { return m_width > 0 ? m_width : 1; }
    double displacement() const { return m_offset ? m_displacement : 0; }
    bool hasOffset() const { return m_offset.has_value(); }
    bool armed() const { return m_armed; }
    bool busy() const { return m_busy; }
    bool collapsing() const { return m_collapsing; }
    bool pressed() const { return m_pressed; }
    double collapseFactor() const { return m_collapseFactor; }
    // The revealed background: 0 at its faint colour, 1 at its full colour
    // (following armed over 120 ms); the icon's scale (1 to 1.18 over 140 ms).
    double backgroundStrength() const { return m_strength; }
    double iconScale() const { return m_iconScale; }
    // Nothing shown differs from a row without state.
    bool atRest() const { return !m_offset && !m_busy && !m_pressed && !m_collapsing; }
    // The running slide or settle, if any.
    const ClockTween* offsetAnimation() const { return m_tween.get(); }
    const ClockTween* collapseAnimation() const { return m_collapseTween.get(); }

    void setPressed(bool pressed);
    void dragStart();
    void dragUpdate(double dx);
    // `velocity` in pixels per second along the row, positive to the right.
    void dragEnd(double velocity);
    void settle();
    void archive(double velocity);
    QCoro::Task<> remind();

private:
    void ensureOffset();
    void setDisplacement(double d);
    void startCollapse();
    void followArmed();
    void changed();

    Clock& m_clock;
    Callbacks m_callbacks;
    double m_width = 0;
    std::optional<double> m_offset;  // present while the row has an offset animation
    double m_displacement = 0;
    std::unique_ptr<ClockTween> m_tween;
    std::unique_ptr<ClockTween> m_collapseTween;
    double m_collapseFactor = 1;
    double m_strength = 0;
    double m_iconScale = 1;
    std::unique_ptr<ClockTween> m_strengthTween;
    std::unique_ptr<ClockTween> m_scaleTween;
    bool m_armed = false;
    bool m_busy = false;
    bool m_collapsing = false;
    bool m_pressed = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
