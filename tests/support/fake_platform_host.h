#pragma once

#include "platform/method_channel.h"
#include "test_async.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <optional>

// The far end of the mobile-host channel as a test scripts it: answers to
// the two launch questions, the meeting-alert lists it was handed, and
// senders for the host's own calls. With `answering` off it installs no
// handler at all, as on a desktop host.
class FakePlatformHost
{
public:
    explicit FakePlatformHost(bool answering = true)
    {
        if (answering)
            install();
    }

    // The application's end, for MailAppEnvironment::platformChannel.
    MethodChannelEnd* appEnd() const { return m_channel.appEnd(); }
    MethodChannelEnd* hostEnd() const { return m_channel.hostEnd(); }

    // The answers to "consumeInitialMailto" and "consumeInitialNotification"
    // (an empty text and nothing until set).
    MethodCallResult initialMailto = MethodCallResult::success(QString());
    MethodCallResult initialNotification = MethodCallResult::success();
    // The answer to "scheduleMeetingAlerts".
    MethodCallResult alertsAnswer = MethodCallResult::success();

    // Every call the application made, by method name, in order.
    QStringList calls;
    // The argument of each "scheduleMeetingAlerts", in order.
    QList<QVariantList> alertLists;

    // The host's own calls; each resolves with the application's answer.
    MethodCallResult sendMailto(const QVariant& link) { return send(QStringLiteral("onMailto"), link); }
    MethodCallResult sendNotificationTap(const QVariant& tap) { return send(QStringLiteral("onNotificationTap"), tap); }
    MethodCallResult sendRemoteNotification() { return send(QStringLiteral("onRemoteNotification"), {}); }
    MethodCallResult sendPushToken(const QVariant& token) { return send(QStringLiteral("onPushToken"), token); }
    MethodCallResult send(const QString& method, const QVariant& argument)
    {
        return waitTask(m_channel.hostEnd()->invokeMethod(method, argument));
    }

    static QVariantMap mailTap(const QString& accountEmail, const QString& threadId)
    {
        return {{QStringLiteral("accountEmail"), accountEmail}, {QStringLiteral("threadId"), threadId},
                {QStringLiteral("messageId"), QStringLiteral("m-") + threadId}};
    }
    static QVariantMap meetingTap(const QString& accountEmail, const QString& eventId)
    {
        return {{QStringLiteral("kind"), QStringLiteral("meeting")},
                {QStringLiteral("accountEmail"), accountEmail},
                {QStringLiteral("eventId"), eventId}};
    }

private:
    void install()
    {
        m_channel.hostEnd()->setMethodCallHandler([this](const QString& method, const QVariant& argument) {
            calls.append(method);
            if (method == QStringLiteral("consumeInitialMailto"))
                return initialMailto;
            if (method == QStringLiteral("consumeInitialNotification"))
                return initialNotification;
            if (method == QStringLiteral("scheduleMeetingAlerts")) {
                alertLists.append(argument.toList());
                return alertsAnswer;
            }
            return MethodCallResult::notImplemented();
        });
    }

    MethodChannel m_channel{QStringLiteral("app.mirlmail.mail/platform")};
};
