#pragma once

#include "controller/mail_controller.h"
#include "mail/triage_session.h"

#include <QCoroTask>
#include <QList>
#include <QPointF>
#include <QRgb>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

class Clock;
class ClockTimer;

// The rounded background behind a card while it is swiped: a colour with an
// icon and a text at one side.
struct SwipeLabel
{
    using Glyph = void (*)(QPainter&, double, const QColor&);
    QColor colour;
    Glyph icon = nullptr;
    QString text;
    Qt::Alignment alignment = Qt::AlignLeft;

    void paint(QPainter& painter, const QRectF& rect) const;
};

// One triage group on the phone: a card that a horizontal drag moves
// sideways. Released far enough, or flung fast enough the same way, it
// slides out, runs the swipe's action and waits for it; otherwise it slides
// back. A press released without a drag is a tap; a drag up or down
// scrolls the list instead.
class SwipeCard : public QWidget
{
    Q_OBJECT

public:
    using Action = std::function<QCoro::Task<>(TriageGroup group)>;

    static constexpr int kHeight = 84;
    // Past this share of the card's width a slow release dismisses it.
    static constexpr double kDismissFraction = 0.4;
    // A fling: at least this fast sideways, and this much faster sideways than up or down.
    static constexpr double kMinFlingSpeed = 700;
    static constexpr double kMinFlingLead = 400;
    // Movement before a press becomes a drag.
    static constexpr double kTouchSlop = 18;
    // Sliding the whole width takes this long; shorter ways take their share.
    static constexpr std::chrono::milliseconds kSlideDuration{200};
    // Only the movement of this last stretch counts for the release speed.
    static constexpr std::chrono::milliseconds kVelocityWindow{100};

    enum class Settle { back, left, right };
    Q_ENUM(Settle)
    // Where a release at `offset` (positive to the right) of a card `width`
    // wide goes, with the release velocity in pixels per second.
    static Settle settleFor(double offset, double width, double vx, double vy);

    SwipeCard(TriageGroup group, QList<QRgb> accountDots, Clock& clock, Action swipeLeft, Action swipeRight,
              std::function<void(TriageGroup)> tap, QWidget* parent = nullptr);
    ~SwipeCard() override;

    const TriageGroup& group() const { return m_group; }
    void setGroup(TriageGroup group, QList<QRgb> accountDots);
    const QList<QRgb>& accountDots() const { return m_dots; }
    double offset() const { return m_offset; }
    bool isDragging() const { return m_dragging; }
    bool isSliding() const;
    // Slid out and waiting for its action.
    bool isBusy() const { return m_busy; }
    // The list no longer shows it; an action still running ends without it.
    void retire() { m_retired = true; }
    // The label behind the card for a swipe in the given direction.
    SwipeLabel labelFor(bool leftwards) const;
    QWidget* face() const { return m_face; }
    // The release velocity the last drag ended with (pixels per second).
    QPointF lastReleaseVelocity() const { return m_lastVelocity; }

signals:
    void settled(SwipeCard::Settle settle);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    struct Sample
    {
        qint64 micros;
        QPointF position;
    };
    qint64 nowMicros() const;
    void addSample(const QPointF& position);
    QPointF velocity() const;
    void setOffset(double offset);
    void slideTo(double target, double speed, std::function<void()> done);
    QCoro::Task<> dismiss(bool leftwards);
    void scrollListBy(double fingerDy);

    TriageGroup m_group;
    QList<QRgb> m_dots;
    Clock& m_clock;
    Action m_swipeLeft;
    Action m_swipeRight;
    std::function<void(TriageGroup)> m_tap;
    QWidget* m_face = nullptr;
    double m_offset = 0;
    bool m_pressed = false;
    bool m_dragging = false;
    bool m_scrolling = false;
    double m_lastGlobalY = 0;
    bool m_busy = false;
    bool m_retired = false;
    QPointF m_pressPos;
    double m_dragStartOffset = 0;
    QList<Sample> m_samples;
    QPointF m_lastVelocity;
    std::unique_ptr<ClockTimer> m_slideTimer;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
