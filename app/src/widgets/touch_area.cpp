#include "widgets/touch_area.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>

#include <algorithm>

namespace {

const char* const kTouchSize = "mirlTouchSize";

// Watches the containers around the control and hands it the presses (and
// the moves and release that follow) that land on their bare parts beside it.
class TouchAreaFilter final : public QObject
{
public:
    explicit TouchAreaFilter(QWidget* control) : QObject(control), m_control(control)
    {
        control->installEventFilter(this);
        watchContainers();
    }

    // The containers are known once the control is shown (a layout may put it in them later).
    void watchContainers()
    {
        for (QWidget* w = m_control->parentWidget(); w; w = w->isWindow() ? nullptr : w->parentWidget())
            w->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (watched == m_control) {
            if (type == QEvent::Show)
                watchContainers();
            return false;
        }
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick && type != QEvent::MouseMove
            && type != QEvent::MouseButtonRelease)
            return false;
        auto* container = qobject_cast<QWidget*>(watched);
        if (!m_control || !container || !container->isAncestorOf(m_control))
            return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint at = mouse->position().toPoint();
        QWidget* parent = m_control->parentWidget();
        const QPoint inParent = parent->mapFrom(container, at);
        const bool inside = touchArea(m_control).contains(inParent);
        if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
            m_held = false;
            if (!inside || !m_control->isVisible() || !m_control->isEnabled()
                || m_control->geometry().contains(inParent))
                return false;
            // Only a bare part of the container: something else stands elsewhere.
            if (container->childAt(at))
                return false;
            m_held = type == QEvent::MouseButtonPress;
        } else if (!m_held) {
            return false;
        }
        if (type == QEvent::MouseButtonRelease)
            m_held = false;
        // Within the touch area the finger counts as on the control.
        QPoint local = m_control->mapFrom(parent, inParent);
        if (inside) {
            local.setX(std::clamp(local.x(), 0, m_control->width() - 1));
            local.setY(std::clamp(local.y(), 0, m_control->height() - 1));
        }
        // The screen position stays the finger's, for controls that follow a drag.
        QMouseEvent forwarded(type, QPointF(local), mouse->globalPosition(), mouse->button(), mouse->buttons(),
                              mouse->modifiers(), mouse->pointingDevice());
        QApplication::sendEvent(m_control, &forwarded);
        return true;
    }

private:
    QPointer<QWidget> m_control;
    bool m_held = false;
};

}  // namespace

void extendTouchArea(QWidget* control, int size)
{
    if (!control || !control->parentWidget() || control->property(kTouchSize).isValid())
        return;
    control->setProperty(kTouchSize, size);
    new TouchAreaFilter(control);
}

QRect touchArea(const QWidget* control)
{
    if (!control)
        return {};
    const QRect drawn = control->geometry();
    const int size = control->property(kTouchSize).toInt();
    QWidget* parent = control->parentWidget();
    if (size <= 0 || !parent)
        return drawn;
    const int dx = std::max(0, size - drawn.width() + 1) / 2;
    const int dy = std::max(0, size - drawn.height() + 1) / 2;
    const QWidget* window = control->window();
    const QRect windowInParent(parent->mapFrom(window, QPoint(0, 0)), window->size());
    return drawn.adjusted(-dx, -dy, dx, dy) & windowInParent;
}
