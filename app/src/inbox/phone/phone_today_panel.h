#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class CalendarController;
class ClockAnimation;
class TodayPanel;

namespace phonetoday {
class Bar;
class Scrim;
}

// The phone inbox's bottom panel of today's events: a 60 px bar the user
// drags or taps open, a dimming scrim above it, and the compose button riding
// on top. It covers the inbox it is laid over; only the bar, the button and
// the scrim of an open panel take input.
class PhoneTodayPanel : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kBarHeight = 60;
    static constexpr int kGrabStrip = 14;
    // The bar, events included, takes at most this share of the screen.
    static constexpr double kMaxHeightShare = 0.55;
    // Finger travel that opens a closed panel.
    static constexpr double kClosedDragExtent = 320;
    // Release speed (px/s) past which a drag flings the panel open or shut.
    static constexpr double kFlingSpeed = 300;

    // `composeButton` (may be null) is reparented onto the panel.
    PhoneTodayPanel(CalendarController* calendar, std::function<void()> onOpenCalendar, QWidget* composeButton,
                    QWidget* parent = nullptr);
    ~PhoneTodayPanel() override;

    // 0: only the bar shows; 1: today's events are open.
    ClockAnimation* openAnimation() const { return m_open; }
    // 0: the bar is slid out below the edge; 1: it is shown.
    ClockAnimation* shownAnimation() const { return m_shown; }
    // `shown` eased: out forwards, in backwards.
    double shownCurve() const;
    // The value `open` was last settled to.
    double target() const { return m_target; }
    // Pixels of finger travel per unit of `open`; present only during a drag.
    std::optional<double> dragExtent() const { return m_dragExtent; }
    QWidget* bar() const;
    TodayPanel* today() const { return m_today; }
    QWidget* composeButton() const { return m_composeButton; }

    // The bar's gestures.
    void toggle();
    void dragStart();
    // `dy` is the finger's movement, positive downwards.
    void dragUpdate(double dy);
    // `velocity` is the release speed in px/s, positive downwards.
    void dragEnd(double velocity);
    // Animates `open` to `target` (faster after a fast fling) and stores
    // whether today's events are open.
    void settle(double target, double velocity = 0);
    // Pixels the closed bar is pushed down out of view by the list scrolling
    // (a short screen); the compose button comes down with it.
    void setScrolledAway(double pixels);
    double scrolledAway() const { return m_away; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();
    void runShown(bool forward);
    void relayout();
    void updateMask();

    QPointer<CalendarController> m_calendar;
    std::function<void()> m_onOpenCalendar;
    QPointer<QWidget> m_composeButton;
    ClockAnimation* m_open = nullptr;
    ClockAnimation* m_shown = nullptr;
    std::optional<bool> m_shownForward;  // the curve of the running `shown`, kept until it ends
    double m_target = 0;
    std::optional<double> m_dragExtent;
    double m_away = 0;
    phonetoday::Scrim* m_scrim = nullptr;
    phonetoday::Bar* m_bar = nullptr;
    TodayPanel* m_today = nullptr;
    bool m_fullMask = false;
    QRegion m_mask;
};
