#include "navigator_route.h"

#include "navigator.h"

#include <QCoreApplication>

NavigatorRoute::NavigatorRoute(QWidget* widget, Kind kind, Navigator* navigator)
    : QObject(navigator), m_widget(widget), m_kind(kind), m_navigator(navigator)
{
}

Navigator* NavigatorRoute::navigator() const
{
    return m_navigator;
}

QCoro::Task<std::optional<QVariant>> NavigatorRoute::result() const
{
    // Only the shared state is used after the wait: the route may be gone by then.
    auto state = m_state;
    Awaiter awaiter{state};
    co_await awaiter;
    std::optional<QVariant> value = state->value;
    co_return value;
}

void NavigatorRoute::finish(std::optional<QVariant> value)
{
    complete(m_state, std::move(value));
}

void NavigatorRoute::finishLater()
{
    auto state = m_state;
    if (state->done)
        return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [state] { complete(state, std::nullopt); }, Qt::QueuedConnection);
}

void NavigatorRoute::complete(const std::shared_ptr<State>& shared, std::optional<QVariant> value)
{
    // A local owner: resuming an awaiter may delete the route.
    auto state = shared;
    if (state->done)
        return;
    state->done = true;
    state->value = std::move(value);
    auto waiters = std::move(state->waiters);
    state->waiters.clear();
    for (auto h : waiters)
        h.resume();
}
