#include "touch_scroll.h"

#include "kinetic_fling.h"
#include "toast_host.h"

#include "platform/clock.h"
#include "platform/form_factor.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextEdit>
#include <QTouchEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

void DragVelocity::add(qint64 micros, QPointF position)
{
    m_samples.push_back({micros, position});
}

QPointF DragVelocity::velocity() const
{
    if (m_samples.size() < 2)
        return {};
    // The samples of the last 100 ms, from where the finger last paused for more than 40 ms.
    const Sample& last = m_samples.back();
    size_t first = m_samples.size() - 1;
    while (first > 0) {
        const Sample& before = m_samples[first - 1];
        if (last.micros - before.micros > 100'000 || m_samples[first].micros - before.micros > 40'000)
            break;
        --first;
    }
    const qint64 dt = last.micros - m_samples[first].micros;
    if (dt <= 0)
        return {};
    return (last.position - m_samples[first].position) * (1e6 / double(dt));
}

// One application-wide filter sees a press on its way to whichever child it
// lands on, finds the touch-scrolled area around it, and from then on owns the
// gesture until the release.
class TouchScrollRouter : public QObject
{
public:
    static TouchScrollRouter& instance()
    {
        static auto* router = [] {
            auto* r = new TouchScrollRouter(qApp);
            qApp->installEventFilter(r);
            return r;
        }();
        return *router;
    }

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit TouchScrollRouter(QObject* parent) : QObject(parent) {}

    // passed: a sideways drag left to the child; sideways: one kept from a
    // child that would select text by it, and shown to the watchers as a
    // pointer drag the child never sees.
    enum class State { idle, pending, dragging, passed, sideways, held };

    bool press(QWidget* receiver, QPointF global, QPointF local, bool touch);
    bool move(QPointF global);
    bool release(QPointF global);
    void longPressed();
    void reset();
    void send(QWidget* receiver, QEvent::Type type, Qt::MouseButton button, QPointF local);
    void sendMove(QPointF global);
    void guardReceiver();
    qint64 micros() const;

    State m_state = State::idle;
    QPointer<TouchScroll> m_target;
    QPointer<QWidget> m_receiver;
    QPointF m_pressGlobal;
    QPointF m_pressLocal;
    quint64 m_pressStamp = 0;
    double m_startValue = 0;
    bool m_touch = false;
    bool m_text = false;
    bool m_sending = false;
    DragVelocity m_velocity;
    std::unique_ptr<ClockTimer> m_longPress;
    QPointer<QObject> m_guard;
};

namespace {

// Where a cancelling release lands: no child is there, so nothing counts it as a click.
const QPointF kNowhere(-100000, -100000);

bool insideWebPage(const QWidget* widget)
{
    for (; widget; widget = widget->parentWidget()) {
        if (widget->inherits("QWebEngineView"))
            return true;
        if (widget->isWindow())
            break;
    }
    return false;
}

// A press-and-move on these selects text; under a finger it only scrolls.
bool selectsText(const QWidget* widget)
{
    if (insideWebPage(widget) || qobject_cast<const QLineEdit*>(widget))
        return true;
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        return label->textInteractionFlags() & Qt::TextSelectableByMouse;
    const QWidget* parent = widget->parentWidget();
    return parent && (qobject_cast<const QTextEdit*>(parent) || qobject_cast<const QPlainTextEdit*>(parent));
}

// Keeps the pointer from a child after the application's filters (the
// watchers of a swipe) have seen it.
class PointerGuard : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::MouseButtonRelease:
            return true;
        default:
            return false;
        }
    }
};

TouchScroll* scrollerAround(QWidget* widget)
{
    for (; widget; widget = widget->parentWidget()) {
        if (auto* area = qobject_cast<QAbstractScrollArea*>(widget))
            if (TouchScroll* scroll = TouchScroll::of(area); scroll && scroll->canScroll())
                return scroll;
        if (widget->isWindow())
            break;
    }
    return nullptr;
}

}  // namespace

bool TouchScrollRouter::eventFilter(QObject* watched, QEvent* event)
{
    if (m_sending)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || mouse->button() != Qt::LeftButton)
            return false;
        // A press a child ignores travels on to its parents: the first one seen is the child's.
        if (m_state != State::idle && !m_touch && mouse->timestamp() == m_pressStamp &&
            mouse->globalPosition() == m_pressGlobal)
            return false;
        m_pressStamp = mouse->timestamp();
        return press(widget, mouse->globalPosition(), mouse->position(), false);
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (m_state == State::idle || m_touch)
            return false;
        if (!(mouse->buttons() & Qt::LeftButton)) {
            reset();
            return false;
        }
        return move(mouse->globalPosition());
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (m_state == State::idle || m_touch || mouse->button() != Qt::LeftButton)
            return false;
        return release(mouse->globalPosition());
    }
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd: {
        auto* touch = static_cast<QTouchEvent*>(event);
        if (touch->points().isEmpty())
            return false;
        const QEventPoint& point = touch->points().first();
        if (event->type() == QEvent::TouchBegin) {
            // A mail page takes touches itself; every other child gets the
            // pointer Qt makes of them.
            auto* widget = qobject_cast<QWidget*>(watched);
            if (!widget || !widget->testAttribute(Qt::WA_AcceptTouchEvents) || !insideWebPage(widget) ||
                !press(widget, point.globalPosition(), point.position(), true))
                return false;
            event->accept();
            return true;
        }
        if (m_state == State::idle || !m_touch)
            return false;
        if (event->type() == QEvent::TouchUpdate)
            move(point.globalPosition());
        else
            release(point.globalPosition());
        event->accept();
        return true;
    }
    case QEvent::TouchCancel:
        if (m_touch)
            reset();
        return false;
    case QEvent::Wheel: {
        // A mail page takes every wheel turn, though it never scrolls itself.
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || !insideWebPage(widget))
            return false;
        TouchScroll* scroll = scrollerAround(widget);
        if (!scroll)
            return false;
        scroll->stopFling();
        std::unique_ptr<QEvent> copy(event->clone());
        m_sending = true;
        QCoreApplication::sendEvent(scroll->area()->verticalScrollBar(), copy.get());
        m_sending = false;
        return true;
    }
    default:
        return false;
    }
}

bool TouchScrollRouter::press(QWidget* receiver, QPointF global, QPointF local, bool touch)
{
    reset();
    TouchScroll* target = scrollerAround(receiver);
    if (!target)
        return false;
    target->stopFling();
    m_state = State::pending;
    m_target = target;
    m_receiver = receiver;
    m_pressGlobal = global;
    m_pressLocal = local;
    m_touch = touch;
    m_text = selectsText(receiver);
    m_startValue = target->area()->verticalScrollBar()->value();
    m_velocity.add(micros(), global);
    if (insideWebPage(receiver))
        m_longPress = target->clock().startTimer(TouchScroll::kLongPress, [this] { longPressed(); });
    // A touch is all ours; a pointer press still reaches the child, for a tap.
    return touch;
}

bool TouchScrollRouter::move(QPointF global)
{
    if (!m_target) {
        reset();
        return false;
    }
    m_velocity.add(micros(), global);
    const QPointF total = global - m_pressGlobal;
    if (m_state == State::pending) {
        const bool vertical = std::abs(total.y()) > TouchScroll::kTouchSlop && std::abs(total.y()) >= std::abs(total.x());
        const bool horizontal = !vertical && std::abs(total.x()) > TouchScroll::kTouchSlop;
        if (!vertical && !horizontal)
            return m_text;
        m_longPress.reset();
        if (horizontal && m_text && m_receiver) {
            // A sideways swipe over text selects nothing: whoever watches for
            // swipes sees the drag, the child none of it.
            m_state = State::sideways;
            guardReceiver();
            if (m_touch && m_receiver)
                send(m_receiver, QEvent::MouseButtonPress, Qt::LeftButton, m_pressLocal);
        } else if (horizontal) {
            // A sideways swipe belongs to the child and to whoever watches for it.
            m_state = State::passed;
            return false;
        } else {
            m_state = State::dragging;
            if (!m_touch && m_receiver)
                send(m_receiver, QEvent::MouseButtonRelease, Qt::LeftButton, kNowhere);
        }
    }
    if (m_state == State::dragging) {
        m_target->dragTo(m_startValue - total.y());
        return true;
    }
    if (m_state == State::sideways) {
        // The pointer's own moves go on to the watchers and stop at the guard.
        if (m_touch)
            sendMove(global);
        return m_touch;
    }
    return m_state == State::held;
}

bool TouchScrollRouter::release(QPointF global)
{
    const State state = m_state;
    m_velocity.add(micros(), global);
    const QPointF velocity = m_velocity.velocity();
    QPointer<TouchScroll> target = m_target;
    QPointer<QWidget> receiver = m_receiver;
    const QPointF local = m_pressLocal;
    const bool touch = m_touch;
    QPointer<QObject> guard = m_guard;
    if (state == State::sideways && !touch)
        m_guard.clear();
    reset();
    switch (state) {
    case State::dragging:
        if (target && target->overshoot() != 0)
            target->springBack();
        else if (target)
            target->startFling(-velocity.y());
        return true;
    case State::pending:
        // A tap from a touch the child never saw reaches it as a click.
        if (touch && receiver) {
            send(receiver, QEvent::MouseButtonPress, Qt::LeftButton, local);
            if (receiver)
                send(receiver, QEvent::MouseButtonRelease, Qt::LeftButton, local);
        }
        return touch;
    case State::held:
        return true;
    case State::sideways:
        if (touch && receiver) {
            const QPointF at = receiver->mapFromGlobal(global);
            send(receiver, QEvent::MouseButtonRelease, Qt::LeftButton, at);
        } else if (receiver) {
            // The child still holds the press: once every watcher has seen
            // this release, it gets one where nothing counts it as a click.
            QMetaObject::invokeMethod(
                this,
                [this, receiver, guard] {
                    delete guard.data();
                    if (receiver)
                        send(receiver, QEvent::MouseButtonRelease, Qt::LeftButton, kNowhere);
                },
                Qt::QueuedConnection);
        }
        return touch;
    default:
        return touch;
    }
}

void TouchScrollRouter::longPressed()
{
    if (m_state != State::pending || !m_receiver)
        return;
    // A page opens its link menu on the secondary button.
    m_state = State::held;
    if (!m_touch)
        send(m_receiver, QEvent::MouseButtonRelease, Qt::LeftButton, kNowhere);
    if (m_receiver)
        send(m_receiver, QEvent::MouseButtonPress, Qt::RightButton, m_pressLocal);
    if (m_receiver)
        send(m_receiver, QEvent::MouseButtonRelease, Qt::RightButton, m_pressLocal);
}

void TouchScrollRouter::guardReceiver()
{
    if (!m_receiver)
        return;
    auto* guard = new PointerGuard(m_receiver);
    m_receiver->installEventFilter(guard);
    m_guard = guard;
}

void TouchScrollRouter::sendMove(QPointF global)
{
    if (!m_receiver)
        return;
    const QPointF local = m_receiver->mapFromGlobal(global);
    QMouseEvent event(QEvent::MouseMove, local, local, global, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    m_sending = true;
    QCoreApplication::sendEvent(m_receiver, &event);
    m_sending = false;
}

void TouchScrollRouter::reset()
{
    // The guard stays for the release on its way to the child.
    if (m_guard)
        m_guard->deleteLater();
    m_guard.clear();
    m_state = State::idle;
    m_target.clear();
    m_receiver.clear();
    m_touch = false;
    m_text = false;
    m_velocity.clear();
    m_longPress.reset();
}

void TouchScrollRouter::send(QWidget* receiver, QEvent::Type type, Qt::MouseButton button, QPointF local)
{
    const QPointF global = local == kNowhere ? kNowhere : receiver->mapToGlobal(local);
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : Qt::NoButton;
    QMouseEvent event(type, local, local, global, button, buttons, Qt::NoModifier);
    m_sending = true;
    QCoreApplication::sendEvent(receiver, &event);
    m_sending = false;
}

qint64 TouchScrollRouter::micros() const
{
    return m_target ? m_target->clock().now().microsSinceEpoch() : 0;
}

// ---- TouchScroll

TouchScroll* TouchScroll::attach(QAbstractScrollArea* area, Clock& clock)
{
    if (!area || !isPhoneForm())
        return nullptr;
    if (TouchScroll* existing = of(area))
        return existing;
    TouchScrollRouter::instance();
    return new TouchScroll(area, &clock);
}

TouchScroll* TouchScroll::attach(QAbstractScrollArea* area)
{
    if (!area || !isPhoneForm())
        return nullptr;
    if (TouchScroll* existing = of(area))
        return existing;
    TouchScrollRouter::instance();
    return new TouchScroll(area, nullptr);
}

TouchScroll* TouchScroll::of(const QAbstractScrollArea* area)
{
    return area ? area->findChild<TouchScroll*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

TouchScroll::TouchScroll(QAbstractScrollArea* area, Clock* clock)
    : QObject(area), m_clock(clock), m_shift(std::make_unique<ViewportShift>(area))
{
    setObjectName(QStringLiteral("touch-scroll"));
}

TouchScroll::~TouchScroll() = default;

QAbstractScrollArea* TouchScroll::area() const
{
    return static_cast<QAbstractScrollArea*>(parent());
}

double TouchScroll::overshoot() const
{
    return m_shift->value();
}

Clock& TouchScroll::clock() const
{
    // Asked once the area stands in its window, at a press.
    return m_clock ? *m_clock : ToastHost::clockOf(area());
}

bool TouchScroll::isFlinging() const
{
    return m_fling && m_fling->isRunning();
}

double TouchScroll::flingTarget() const
{
    return isFlinging() ? m_fling->target() : area()->verticalScrollBar()->value();
}

bool TouchScroll::canScroll() const
{
    return area()->isEnabled() && area()->verticalScrollBar()->maximum() > area()->verticalScrollBar()->minimum();
}

void TouchScroll::startFling(double velocity)
{
    if (!m_fling)
        m_fling = std::make_unique<KineticFling>(clock(), [this](double position) {
            QScrollBar* bar = area()->verticalScrollBar();
            const double clamped = std::clamp(position, double(bar->minimum()), double(bar->maximum()));
            scrollTo(clamped);
            m_shift->set(clamped - position);
        });
    QScrollBar* bar = area()->verticalScrollBar();
    m_fling->start(bar->value(), velocity, bar->minimum(), bar->maximum(), m_bounces);
}

void TouchScroll::stopFling()
{
    if (m_fling)
        m_fling->stop();
    // Caught past an end: back to it.
    if (m_shift->value() != 0 && !m_shift->isSpringing())
        m_shift->springBack(clock());
}

void TouchScroll::dragTo(double value)
{
    QScrollBar* bar = area()->verticalScrollBar();
    const double clamped = std::clamp(value, double(bar->minimum()), double(bar->maximum()));
    scrollTo(clamped);
    if (m_bounces)
        m_shift->set((clamped - value) / 2);
}

void TouchScroll::springBack()
{
    m_shift->springBack(clock());
}

void TouchScroll::scrollTo(double value)
{
    area()->verticalScrollBar()->setValue(int(std::lround(value)));
}
