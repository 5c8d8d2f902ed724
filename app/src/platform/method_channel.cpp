/*
 * Links two ends in one process so that a call on one runs the other's handler on a later turn of
 * the event loop. invokeMethod() brings the answer back to the caller, while send() drops it.
 */
#include "platform/method_channel.h"

#include <QCoroTimer>

#include <chrono>

MethodCallResult MethodCallResult::success(QVariant value)
{
    return {Kind::Success, std::move(value), {}, {}};
}

MethodCallResult MethodCallResult::error(QString code, QString message)
{
    return {Kind::Error, {}, std::move(code), std::move(message)};
}

MethodCallResult MethodCallResult::notImplemented()
{
    return {};
}

MethodCallResult MethodChannelEnd::handle(const QString& method, const QVariant& argument)
{
    if (!m_handler)
        return MethodCallResult::notImplemented();
    return m_handler(method, argument);
}

QCoro::Task<MethodCallResult> MethodChannelEnd::invokeMethod(QString method, QVariant argument)
{
    // This end may be destroyed during the wait, so members are reached through the guarded
    // pointer afterwards.
    QPointer<MethodChannelEnd> self(this);
    // The peer answers on a later turn, as across a real channel.
    auto turn = QCoro::sleepFor(std::chrono::milliseconds(0));
    co_await turn;
    if (!self || !self->m_peer)
        co_return MethodCallResult::notImplemented();
    MethodCallResult result = self->m_peer->handle(method, argument);
    co_return result;
}

void MethodChannelEnd::send(QString method, QVariant argument)
{
    QPointer<MethodChannelEnd> self(this);
    // Queued, so send() returns before the peer's handler runs.
    QMetaObject::invokeMethod(
        this,
        [self, method, argument] {
            if (self && self->m_peer)
                self->m_peer->handle(method, argument);
        },
        Qt::QueuedConnection);
}

MethodChannel::MethodChannel(QString name, QObject* parent)
    : QObject(parent), m_name(name), m_app(new MethodChannelEnd(name, this)), m_host(new MethodChannelEnd(name, this))
{
    // Each end can be linked only once both exist. The links are guarded pointers and turn null
    // when the peer is destroyed.
    m_app->m_peer = m_host;
    m_host->m_peer = m_app;
}
