/*
 * Draws and drives a bottom bar that slides between closed and open over the widget it covers.
 * Finger input reaches Bar, which sorts it into a tap, a panel drag or a body scroll and calls
 * toggle, dragStart, dragUpdate and dragEnd; drags and taps end in settle, which animates m_open
 * and stores the choice in the calendar. Changes made in the calendar come back through follow.
 * Both animations feed relayout, which derives the geometry from their current values and then has
 * updateMask limit where the panel takes input. m_dragExtent is set from dragStart to dragEnd and
 * keeps follow from moving a panel that is under the finger.
 */
#include "phone_today_panel.h"

#include "calendar/calendar_controller.h"
#include "calendar/today_panel.h"
#include "platform/clock.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "widgets/clock_animation.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleHints>

#include <algorithm>
#include <cmath>
#include <deque>

namespace {

// Linux gives no safe-area inset to a Qt Widgets window; kept for the rules
// that are written in terms of it.
constexpr int kBottomInset = 0;
// Time for a full run from 0 to 1; runShown shortens it when less of the way is left.
constexpr std::chrono::milliseconds kShownDuration{280};
constexpr std::chrono::milliseconds kSettle{320};
constexpr std::chrono::milliseconds kFastSettle{220};
// In px/s, and above kFlingSpeed: a release at 500 picks its direction by the fling but still
// takes kSettle, one at 900 takes kFastSettle.
constexpr double kFastFling = 800;

// Shared by the bar and the scrim, so both use the same limit between a tap and a larger movement.
int slop()
{
    return QGuiApplication::styleHints()->startDragDistance();
}

// The finger's vertical speed over its last moves, read on the clock.
class VelocityTracker
{
public:
    void reset() { m_samples.clear(); }

    void add(qint64 micros, double y)
    {
        m_samples.push_back({micros, y});
        // Old samples go first; velocity() needs only the recent end.
        while (m_samples.size() > 20)
            m_samples.pop_front();
    }

    // Pixels per second, positive downwards; 0 when the finger rested
    // before lifting.
    double velocity(qint64 nowMicros) const
    {
        // The age of the last sample is tested against the time of the call, so a finger that
        // stops and then lifts gives 0 although its earlier moves were fast.
        if (m_samples.size() < 2 || nowMicros - m_samples.back().micros > kStoppedMicros)
            return 0;
        const Sample& newest = m_samples.back();
        const Sample* oldest = &newest;
        // Walks back from the newest sample and stops at one older than 100 ms or at a pause over
        // 40 ms. With samples at 0, 50, 60 and 70 ms the 50 ms pause cuts off the first; going
        // from y 100 at 50 ms to y 70 at 70 ms then gives -30 px in 20 ms, or -1500 px/s.
        for (auto it = m_samples.rbegin() + 1; it != m_samples.rend(); ++it) {
            const Sample& previous = *(it - 1);
            if (newest.micros - it->micros > kHorizonMicros || previous.micros - it->micros > kStoppedMicros)
                break;
            oldest = &*it;
        }
        const qint64 span = newest.micros - oldest->micros;
        // Samples taken at the same clock time would otherwise divide by zero.
        if (span <= 0)
            return 0;
        return (newest.y - oldest->y) * 1e6 / double(span);
    }

private:
    static constexpr qint64 kHorizonMicros = 100'000;
    static constexpr qint64 kStoppedMicros = 40'000;
    struct Sample
    {
        qint64 micros;
        double y;
    };
    std::deque<Sample> m_samples;
};

}  // namespace

namespace phonetoday {

// The panel's bar: the grab strip over today's agenda. A tap toggles it (or
// opens the row under the finger), a vertical drag moves it; over a body
// that overflows, a drag scrolls the body instead.
class Bar : public QWidget
{
public:
    Bar(PhoneTodayPanel* panel, Clock& clock, std::function<void()> relayout)
        : QWidget(panel), m_panel(panel), m_clock(clock), m_relayout(std::move(relayout))
    {
        setObjectName(QStringLiteral("phone-today-bar"));
        // Holds only while paintEvent fills the whole rect, since Qt no longer clears the
        // background first.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

    // The agenda's rows pass their presses up; the bar takes them there.
    void watch(TodayPanel* today)
    {
        m_today = today;
        today->installEventFilter(this);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), MailColors::surface());
        p.setPen(Qt::NoPen);
        p.setBrush(MailColors::line());
        p.drawRect(QRectF(0, 0, width(), 0.8));
        // The handle is centred in the grab strip: 5 px high in 14 px puts its top at 4.5.
        p.drawRoundedRect(QRectF((width() - 36) / 2.0, (PhoneTodayPanel::kGrabStrip - 5) / 2.0, 36, 5), 2.5, 2.5);
    }

    bool event(QEvent* event) override
    {
        // The agenda's height changed (a rebuild).
        if (event->type() == QEvent::LayoutRequest && m_relayout)
            m_relayout();
        return QWidget::event(event);
    }

    void mousePressEvent(QMouseEvent* event) override { press(event, false); }
    void mouseMoveEvent(QMouseEvent* event) override { move(event); }
    void mouseReleaseEvent(QMouseEvent* event) override { release(event); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_today) {
            switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
                // The second press of a quick pair arrives as a double click; treating it as a
                // press makes both taps count. Returning true keeps the agenda from handling the
                // event itself.
                press(static_cast<QMouseEvent*>(event), true);
                return true;
            case QEvent::MouseMove:
                move(static_cast<QMouseEvent*>(event));
                return true;
            case QEvent::MouseButtonRelease:
                release(static_cast<QMouseEvent*>(event));
                return true;
            default:
                break;
            }
        }
        return QWidget::eventFilter(watched, event);
    }

private:
    qint64 nowMicros() const { return m_clock.now().microsSinceEpoch(); }

    void press(QMouseEvent* event, bool inToday)
    {
        // Accepted before the button is checked, so that other buttons do not travel on to the
        // parent widgets either.
        event->accept();
        if (event->button() != Qt::LeftButton)
            return;
        m_pressed = true;
        m_dragging = false;
        m_scrolling = false;
        // Global coordinates, because the bar moves under the finger during a drag and local ones
        // would shift with it.
        m_pressAt = event->globalPosition();
        m_lastY = m_pressAt.y();
        m_pressInToday = inToday;
        m_tracker.reset();
        m_tracker.add(nowMicros(), m_pressAt.y());
        // Over an agenda taller than its room the finger scrolls it.
        if (m_today) {
            QScrollArea* body = m_today->body();
            const QPoint inBody = body->viewport()->mapFromGlobal(m_pressAt.toPoint());
            // Decided once per press: a drag that begins outside the body moves the panel even if
            // the finger later crosses the body.
            m_scrollable = body->viewport()->rect().contains(inBody) && body->verticalScrollBar()->maximum() > 0
                && m_today->rect().contains(m_today->mapFromGlobal(m_pressAt.toPoint()));
        }
    }

    void move(QMouseEvent* event)
    {
        event->accept();
        if (!m_pressed || !(event->buttons() & Qt::LeftButton))
            return;
        const QPointF at = event->globalPosition();
        m_tracker.add(nowMicros(), at.y());
        if (!m_dragging && !m_scrolling) {
            // Only vertical travel starts a gesture; a sideways slide stays undecided until
            // release.
            if (std::abs(at.y() - m_pressAt.y()) <= slop())
                return;
            // The drag starts where the finger left the slop.
            m_lastY = at.y();
            if (m_scrollable) {
                m_scrolling = true;
            } else {
                m_dragging = true;
                m_panel->dragStart();
            }
            // The move that crosses the slop shifts nothing itself. With a slop of 10, a press at
            // 500 and a move to 489 start the drag, and a next move to 480 passes on -9, so the
            // panel does not jump.
            return;
        }
        const double dy = at.y() - m_lastY;
        m_lastY = at.y();
        if (m_scrolling) {
            QScrollBar* bar = m_today->body()->verticalScrollBar();
            // The content follows the finger: moving up 12 px gives dy -12 and raises the scroll
            // value by 12.
            bar->setValue(bar->value() - int(std::round(dy)));
        } else {
            m_panel->dragUpdate(dy);
        }
    }

    void release(QMouseEvent* event)
    {
        event->accept();
        if (!m_pressed || event->button() != Qt::LeftButton)
            return;
        m_pressed = false;
        if (m_dragging) {
            m_dragging = false;
            // The release adds no sample, only its time: more than 40 ms after the last move the
            // velocity is 0 and dragEnd goes by position.
            m_panel->dragEnd(m_tracker.velocity(nowMicros()));
            return;
        }
        if (m_scrolling) {
            m_scrolling = false;
            return;
        }
        // Counts both axes, so a sideways slide that never became a drag is not taken for a tap.
        if ((event->globalPosition() - m_pressAt).manhattanLength() >= slop())
            return;
        // When activateAt returns true the tap is used up; otherwise it toggles the panel.
        if (m_pressInToday && m_today
            && m_today->activateAt(m_today->mapFromGlobal(event->globalPosition().toPoint())))
            return;
        m_panel->toggle();
    }

    PhoneTodayPanel* m_panel;
    Clock& m_clock;
    std::function<void()> m_relayout;
    QPointer<TodayPanel> m_today;
    VelocityTracker m_tracker;
    QPointF m_pressAt;
    double m_lastY = 0;
    bool m_pressed = false;
    // At most one of m_dragging and m_scrolling is true; both stay false until the finger leaves
    // the slop.
    bool m_dragging = false;
    bool m_scrolling = false;
    bool m_scrollable = false;
    bool m_pressInToday = false;
};

// Black at a fifth of `open` over the whole inbox; a tap on it closes the
// events. The panel's mask keeps presses away from it while `open` is 0.
class Scrim : public QWidget
{
public:
    Scrim(PhoneTodayPanel* panel) : QWidget(panel), m_panel(panel)
    {
        setObjectName(QStringLiteral("phone-today-scrim"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const double alpha = 0.2 * std::clamp(m_panel->openAnimation()->value(), 0.0, 1.0);
        if (alpha <= 0)
            return;
        QPainter p(this);
        p.fillRect(rect(), QColor::fromRgbF(0, 0, 0, float(alpha)));
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        m_pressed = event->button() == Qt::LeftButton && m_panel->openAnimation()->value() > 0;
        m_pressAt = event->position().toPoint();
        event->accept();
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        const bool tap = m_pressed && event->button() == Qt::LeftButton
            && (event->position().toPoint() - m_pressAt).manhattanLength() < slop();
        m_pressed = false;
        // Checked again because the panel may have finished closing between press and release.
        if (tap && m_panel->openAnimation()->value() > 0)
            m_panel->settle(0);
    }

private:
    PhoneTodayPanel* m_panel;
    QPoint m_pressAt;
    bool m_pressed = false;
};

}  // namespace phonetoday

PhoneTodayPanel::PhoneTodayPanel(CalendarController* calendar, std::function<void()> onOpenCalendar,
                                 QWidget* composeButton, QWidget* parent)
    : QWidget(parent), m_calendar(calendar), m_onOpenCalendar(std::move(onOpenCalendar)),
      m_composeButton(composeButton)
{
    setObjectName(QStringLiteral("phone-today-panel"));
    Clock& clock = calendar ? calendar->clock() : Clock::system();
    const bool eventsOpen = calendar && calendar->showsTodayEvents();
    // Both animations start at the calendar's current state, so nothing runs on creation. Without
    // a calendar the bar is shown and the events are closed.
    m_open = new ClockAnimation(clock, eventsOpen ? 1 : 0, this);
    m_shown = new ClockAnimation(clock, !calendar || calendar->showsTodayPanel() ? 1 : 0, this);
    m_target = m_open->value();

    // Siblings stack in order of creation: the scrim lies under the bar, and the compose button is
    // raised above both.
    m_scrim = new phonetoday::Scrim(this);
    m_bar = new phonetoday::Bar(this, clock, [this] { relayout(); });
    m_today = new TodayPanel(calendar, m_onOpenCalendar, m_open, TodayPanel::kHeaderHeight, m_bar);
    m_bar->watch(m_today);
    if (m_composeButton) {
        m_composeButton->setParent(this);
        // setParent hides a widget, so it has to be shown again.
        m_composeButton->show();
        m_composeButton->raise();
        // The inbox hides it at times; the mask follows.
        m_composeButton->installEventFilter(this);
    }

    connect(m_open, &ClockAnimation::valueChanged, this, [this] {
        relayout();
        m_scrim->update();
    });
    connect(m_shown, &ClockAnimation::valueChanged, this, &PhoneTodayPanel::relayout);
    // Dropping the direction here causes no jump, as both curves meet at 0 and at 1.
    connect(m_shown, &ClockAnimation::finished, this, [this] { m_shownForward.reset(); });
    connect(&mailPalette(), &MailPaletteNotifier::changed, m_bar, qOverload<>(&QWidget::update));
    if (calendar)
        connect(calendar, &CalendarController::changed, this, &PhoneTodayPanel::follow);
    relayout();
}

PhoneTodayPanel::~PhoneTodayPanel() = default;

QWidget* PhoneTodayPanel::bar() const
{
    return m_bar;
}

double PhoneTodayPanel::shownCurve() const
{
    const double t = std::clamp(m_shown->value(), 0.0, 1.0);
    const bool forward = m_shownForward.value_or(true);
    // The curves differ widely midway: at 0.5 the forward one gives 0.875 and the backward one
    // 0.125.
    return QEasingCurve(forward ? QEasingCurve::OutCubic : QEasingCurve::InCubic).valueForProgress(t);
}

void PhoneTodayPanel::follow()
{
    if (!m_calendar)
        return;
    runShown(m_calendar->showsTodayPanel());
    const double wanted = m_calendar->showsTodayEvents() ? 1 : 0;
    // No settle during a drag, nor when the panel already heads there. The exact comparison works
    // because targets are only ever 0 or 1.
    if (!m_dragExtent && m_target != wanted)
        settle(wanted);
}

void PhoneTodayPanel::runShown(bool forward)
{
    const double to = forward ? 1 : 0;
    if (m_shown->target() == to)
        return;
    // A run reversed midway keeps its curve; switching at 0.5 would make the bar jump from 0.875
    // to 0.125 of its way.
    if (!m_shown->isAnimating())
        m_shownForward = forward;
    // The part of the full run that is left, as a controller runs forward or back.
    const auto duration = std::chrono::milliseconds(
        qint64(std::round(double(kShownDuration.count()) * std::abs(to - m_shown->value()))));
    // Linear, because shownCurve applies the easing. Going from 0.25 to 1 takes 0.75 of 280 ms, or
    // 210 ms.
    m_shown->animateTo(to, duration, QEasingCurve::Linear);
}

void PhoneTodayPanel::settle(double target, double velocity)
{
    // Set before the calendar is told, so that a change signal leading back into follow finds the
    // target already matching.
    m_target = target;
    m_open->animateTo(target, std::abs(velocity) > kFastFling ? kFastSettle : kSettle, QEasingCurve::OutCubic);
    if (m_calendar)
        m_calendar->setShowsTodayEvents(target == 1);
}

void PhoneTodayPanel::toggle()
{
    const bool open = m_calendar && m_calendar->showsTodayEvents();
    settle(open ? 0 : 1);
}

void PhoneTodayPanel::dragStart()
{
    // The finger takes over a running animation at its current value.
    m_open->stop();
    const double open = m_open->value();
    const double h = m_bar->height();
    double extent = kClosedDragExtent;
    if (h > 0 && open > 0.05) {
        // The height gained per unit of open, so the top edge keeps up with the finger: a 210 px
        // bar at 0.5 gives 150 / 0.5 = 300. Near 0 the division is unreliable, and an extent of 40
        // or less would make the panel race, so both cases keep kClosedDragExtent.
        const double measured = (h - kBarHeight - kBottomInset) / open;
        if (measured > 40)
            extent = measured;
    }
    m_dragExtent = extent;
}

void PhoneTodayPanel::dragUpdate(double dy)
{
    if (!m_dragExtent)
        return;
    // Upward movement is negative and opens: with an extent of 320, a dy of -32 adds 0.1.
    m_open->setValue(std::clamp(m_open->value() - dy / *m_dragExtent, 0.0, 1.0));
}

void PhoneTodayPanel::dragEnd(double velocity)
{
    m_dragExtent.reset();
    double target;
    // A fling outweighs the position: -500 opens even at 0.1, while 200 at 0.6 is too slow and
    // opens because it is past the middle.
    if (velocity < -kFlingSpeed)
        target = 1;
    else if (velocity > kFlingSpeed)
        target = 0;
    else
        target = m_open->value() > 0.5 ? 1 : 0;
    settle(target, velocity);
}

void PhoneTodayPanel::relayout()
{
    const int w = width();
    const int h = height();
    m_scrim->setGeometry(rect());
    const double shown = shownCurve();
    const int maxBar = int(std::floor(kMaxHeightShare * h));
    m_today->setMaximumHeight(std::max(TodayPanel::kHeaderHeight, maxBar - kGrabStrip - kBottomInset));
    const int todayHeight = m_today->sizeHint().height();
    // On a height of 800 the limit is 440: an agenda of 300 gives a bar of 314, one of 500 is cut
    // to 440. On a very short screen the limit does not fall below kBarHeight.
    const int barHeight = std::min(std::max(maxBar, kBarHeight), kGrabStrip + todayHeight + kBottomInset);
    // An open panel stays where it is, however the list scrolled.
    const double away = std::clamp(m_away * (1 - m_open->value()), 0.0, double(kBottomInset + kBarHeight));
    // The larger of the two offsets, not their sum, so a bar that is both hidden and scrolled away
    // moves down by at most its closed height.
    const double hidden = std::max((1 - shown) * (kBottomInset + kBarHeight), away);
    const double barTop = h - barHeight + hidden;
    m_bar->setGeometry(0, int(std::round(barTop)), w, barHeight);
    // In the bar's coordinates, as the agenda is its child.
    m_today->setGeometry(0, kGrabStrip, w, barHeight - kGrabStrip - kBottomInset);
    if (m_composeButton) {
        // No layout manages the button, so its size limits are applied by hand.
        const QSize size = m_composeButton->sizeHint()
                               .expandedTo(m_composeButton->minimumSize())
                               .boundedTo(m_composeButton->maximumSize());
        // Keeps a gap of 16 px above the bar: a bar top of 740 puts the button's lower edge at
        // 724.
        const double bottom = barTop - 16 - hidden / (kBottomInset + kBarHeight) * kBottomInset;
        m_composeButton->setGeometry(w - 16 - size.width(), int(std::round(bottom)) - size.height(), size.width(),
                                     size.height());
    }
    // Comes last because the mask is built from the geometries set above.
    updateMask();
}

void PhoneTodayPanel::setScrolledAway(double pixels)
{
    if (pixels == m_away)
        return;
    m_away = pixels;
    relayout();
}

void PhoneTodayPanel::updateMask()
{
    // Closed, the scrim is clear and lets every press through to the inbox.
    const bool full = m_open->value() > 0;
    // Clipped to the panel, so a bar slid fully below the edge leaves an empty region.
    QRegion region = full ? QRegion(rect()) : QRegion(m_bar->geometry()) & rect();
    // isVisibleTo also gives the right answer while the panel itself is not on screen yet.
    if (!full && m_composeButton && m_composeButton->isVisibleTo(this))
        region += m_composeButton->geometry();
    // relayout runs on every animation step; the mask is set only when it differs.
    if (region == m_mask && full == m_fullMask)
        return;
    m_mask = region;
    m_fullMask = full;
    if (region.isEmpty())
        region = QRegion(-1, -1, 1, 1);  // an empty mask would mean none
    setMask(region);
}

void PhoneTodayPanel::resizeEvent(QResizeEvent*)
{
    relayout();
}

bool PhoneTodayPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_composeButton && (event->type() == QEvent::Show || event->type() == QEvent::Hide))
        relayout();
    return QWidget::eventFilter(watched, event);
}
