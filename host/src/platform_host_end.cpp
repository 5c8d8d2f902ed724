/*
 * Answers the application's launch questions through a handler on the host end of a method
 * channel, and sends clicked meeting notifications the other way. The stored launch link is the
 * one piece of state that changes between calls.
 */
#include "platform_host_end.h"

#include <QVariantMap>

const QString PlatformHostEnd::kChannelName = QStringLiteral("app.mirlmail.mail/platform");

PlatformHostEnd::PlatformHostEnd(std::optional<QString> launchMailto, QObject* parent)
    : QObject(parent), m_channel(new MethodChannel(kChannelName, this)), m_launchMailto(std::move(launchMailto))
{
    m_channel->hostEnd()->setMethodCallHandler(
        [this](const QString& method, const QVariant& argument) { return onCall(method, argument); });
}

MethodCallResult PlatformHostEnd::onCall(const QString& method, const QVariant&)
{
    if (method == QLatin1String("consumeInitialMailto")) {
        // Handed over once: a second start of the application gets nothing.
        const QString link = m_launchMailto.value_or(QString());
        m_launchMailto.reset();
        // With no link left this still succeeds, carrying an empty string rather than an error.
        return MethodCallResult::success(link);
    }
    if (method == QLatin1String("consumeInitialNotification"))
        return MethodCallResult::success();
    return MethodCallResult::notImplemented();
}

void PlatformHostEnd::notificationClicked(const QString& id)
{
    // E-mail addresses may hold a "/", event ids never do.
    const qsizetype slash = id.lastIndexOf(u'/');
    QVariantMap tap;
    tap.insert(QStringLiteral("kind"), QStringLiteral("meeting"));
    tap.insert(QStringLiteral("accountEmail"), slash < 0 ? QString() : id.left(slash));
    tap.insert(QStringLiteral("eventId"), slash < 0 ? id : id.mid(slash + 1));
    m_channel->hostEnd()->send(QStringLiteral("onNotificationTap"), tap);
}
