#include "navigator.h"

#include <QApplication>
#include <QPointer>
#include <QStackedLayout>
#include <QTimer>

Navigator::Navigator(QWidget* parent) : QWidget(parent), m_layout(new QStackedLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    // Visibility is ours: overlays show the routes below them.
    m_layout->setStackingMode(QStackedLayout::StackAll);
    // Keys and the focus never stay on a screen that a route above covers,
    // however they got there (a closed dialog of the system, the window
    // activated again, a click that slipped through).
    qApp->installEventFilter(this);
}

bool Navigator::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if ((type != QEvent::KeyPress && type != QEvent::ShortcutOverride && type != QEvent::FocusIn)
        || m_routes.size() < 2 || !watched->isWidgetType())
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (!isAncestorOf(widget) || Navigator::of(widget) != this)
        return false;
    NavigatorRoute* route = routeOf(widget);
    if (!route)
        return false;
    if (route == currentRoute()) {
        if (type == QEvent::FocusIn)
            route->m_lastFocus = widget;
        return false;
    }
    if (type == QEvent::FocusIn) {
        // After the change that gave it the focus has settled.
        QPointer<Navigator> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self)
                self->takeBackCoveredFocus();
        });
        return false;
    }
    // A key meant for a covered screen is not acted on there.
    takeBackCoveredFocus();
    event->accept();
    return true;
}

void Navigator::takeBackCoveredFocus()
{
    QWidget* focus = QApplication::focusWidget();
    if (!focus || focus->window() != window() || !isAncestorOf(focus) || Navigator::of(focus) != this)
        return;
    NavigatorRoute* route = routeOf(focus);
    NavigatorRoute* top = currentRoute();
    if (!route || route == top)
        return;
    // Where the keys were on the route on top, else that route itself.
    QWidget* last = top ? top->m_lastFocus.data() : nullptr;
    if (last && routeOf(last) == top && last->isVisible() && last->isEnabled())
        last->setFocus(Qt::OtherFocusReason);
    else
        restoreFocus(nullptr);
}

Navigator::~Navigator()
{
    // Awaiters learn of the end from the event loop, once we are gone.
    const auto routes = m_routes;
    m_routes.clear();
    for (auto* route : routes) {
        if (route->widget())
            disconnect(route->widget(), &QObject::destroyed, this, &Navigator::onWidgetDestroyed);
        route->finishLater();
    }
}

Navigator* Navigator::of(const QWidget* w)
{
    for (auto* p = w; p; p = p->parentWidget()) {
        if (auto* nav = qobject_cast<Navigator*>(const_cast<QWidget*>(p)))
            return nav;
    }
    if (!w)
        return nullptr;
    return w->window()->findChild<Navigator*>();
}

NavigatorRoute* Navigator::push(QWidget* widget)
{
    auto* previous = currentRoute();
    auto* route = insert(widget, NavigatorRoute::Kind::page, int(m_routes.size()));
    emit pushed(route, previous);
    return route;
}

NavigatorRoute* Navigator::pushOverlay(QWidget* overlay)
{
    auto* previous = currentRoute();
    auto* route = insert(overlay, NavigatorRoute::Kind::overlay, int(m_routes.size()));
    emit pushed(route, previous);
    return route;
}

QCoro::Task<std::optional<QVariant>> Navigator::pushAndWait(QWidget* widget)
{
    auto* route = push(widget);
    auto result = route->result();
    co_return co_await std::move(result);
}

NavigatorRoute* Navigator::insert(QWidget* widget, NavigatorRoute::Kind kind, int index)
{
    auto* route = new NavigatorRoute(widget, kind, this);
    m_routes.insert(index, route);
    widget->setParent(this);
    m_layout->insertWidget(index, widget);
    connect(widget, &QObject::destroyed, this, &Navigator::onWidgetDestroyed);
    if (index == m_routes.size() - 1) {
        auto* before = QApplication::focusWidget();
        if (before && before->window() == window())
            route->m_focusBefore = before;
        // The new top takes the focus (as a scope: its own widget unless one of
        // its children took it while being shown), before the routes below hide.
        widget->setGeometry(rect());
        widget->show();
        auto* focus = QApplication::focusWidget();
        if (focus != widget && !widget->isAncestorOf(focus))
            widget->setFocus(Qt::OtherFocusReason);
    }
    restack();
    return route;
}

bool Navigator::pop(std::optional<QVariant> result)
{
    if (!canPop())
        return false;
    auto* route = m_routes.takeLast();
    emit popped(route, currentRoute());
    retire(route, std::move(result), true);
    return true;
}

void Navigator::close(NavigatorRoute* route, std::optional<QVariant> result)
{
    if (!route || !m_routes.contains(route))
        return;
    if (route == currentRoute() && canPop())
        pop(std::move(result));
    else
        remove(route);
}

bool Navigator::closeRouteOf(const QWidget* w, std::optional<QVariant> result)
{
    auto* nav = of(w);
    auto* route = nav ? nav->routeOf(w) : nullptr;
    if (!route)
        return false;
    nav->close(route, std::move(result));
    return true;
}

void Navigator::popToFirst()
{
    while (pop()) {
    }
}

void Navigator::remove(NavigatorRoute* route)
{
    const auto index = m_routes.indexOf(route);
    if (index < 0)
        return;
    m_routes.removeAt(index);
    emit removed(route, index > 0 ? m_routes.at(index - 1) : nullptr);
    retire(route, std::nullopt, index == m_routes.size());
}

NavigatorRoute* Navigator::replace(NavigatorRoute* old, QWidget* widget)
{
    const auto index = old ? m_routes.indexOf(old) : -1;
    if (old && index < 0) {
        delete widget;
        return nullptr;
    }
    if (!old) {
        auto* route = insert(widget, NavigatorRoute::Kind::page, int(m_routes.size()));
        emit replaced(route, nullptr);
        return route;
    }
    auto* route = insert(widget, old->kind(), index + 1);
    m_routes.removeAt(index);
    emit replaced(route, old);
    retire(old, std::nullopt, false);
    return route;
}

NavigatorRoute* Navigator::resetTo(QWidget* widget)
{
    while (m_routes.size() > 1)
        remove(m_routes.last());
    return replace(currentRoute(), widget);
}

NavigatorRoute* Navigator::routeOf(const QWidget* w) const
{
    for (auto* p = w; p && p != this; p = p->parentWidget()) {
        for (auto* route : m_routes) {
            if (route->widget() == p)
                return route;
        }
    }
    return nullptr;
}

void Navigator::retire(NavigatorRoute* route, std::optional<QVariant> result, bool wasTop)
{
    QPointer<QWidget> before = route->m_focusBefore;
    QPointer<QWidget> widget = route->widget();
    if (widget) {
        // A leaving route takes its focus along; hiding it would hand the
        // focus to whatever comes next in the chain, such as a field below.
        auto* focus = QApplication::focusWidget();
        if (focus && (focus == widget || widget->isAncestorOf(focus)))
            focus->clearFocus();
        disconnect(widget, &QObject::destroyed, this, &Navigator::onWidgetDestroyed);
        m_layout->removeWidget(widget);
        widget->hide();
    }
    restack();
    // Before the awaiters run, so that one that moves the focus itself wins.
    if (wasTop)
        restoreFocus(before);
    QPointer<Navigator> self(this);
    route->finish(std::move(result));
    // Awaiters ran above; what they started may have deleted us.
    if (widget)
        widget->deleteLater();
    if (self)
        route->deleteLater();
}

void Navigator::restoreFocus(QWidget* before)
{
    // A closed sheet, picker or card gives the keys back to where they were
    // when it opened, else to the route now on top; never to nothing, which
    // would leave every key dead until a click.
    NavigatorRoute* top = currentRoute();
    QWidget* topWidget = top ? top->widget() : nullptr;
    if (!topWidget || !isVisible())
        return;
    QWidget* focus = QApplication::focusWidget();
    if (focus && focus->window() == window() && routeOf(focus) == top)
        return;
    QWidget* target = topWidget;
    if (before && routeOf(before) == top && before->isVisible() && before->isEnabled())
        target = before;
    target->setFocus(Qt::OtherFocusReason);
}

void Navigator::restack()
{
    // Visible: the topmost page and every overlay above it, raised in order.
    int firstVisible = 0;
    for (int i = int(m_routes.size()) - 1; i >= 0; --i) {
        if (!m_routes.at(i)->isOverlay()) {
            firstVisible = i;
            break;
        }
    }
    if (!m_routes.isEmpty())
        m_layout->setCurrentIndex(int(m_routes.size()) - 1);
    for (int i = 0; i < m_routes.size(); ++i) {
        auto* w = m_routes.at(i)->widget();
        if (!w)
            continue;
        if (i < firstVisible) {
            w->hide();
        } else {
            w->setGeometry(rect());
            w->show();
            w->raise();
        }
    }
}

void Navigator::onWidgetDestroyed(QObject* widget)
{
    for (auto* route : m_routes) {
        if (route->widget() == nullptr || route->widget() == widget) {
            const auto index = m_routes.indexOf(route);
            m_routes.removeAt(index);
            emit removed(route, index > 0 ? m_routes.at(index - 1) : nullptr);
            restack();
            if (index == m_routes.size())
                restoreFocus(route->m_focusBefore);
            route->finish(std::nullopt);
            route->deleteLater();
            return;
        }
    }
}
