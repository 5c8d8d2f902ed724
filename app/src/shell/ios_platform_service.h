#pragma once

#include "calendar/meeting_reminders.h"
#include "google/ios_push_registration.h"
#include "models/compose_draft.h"
#include "platform/app_exception.h"
#include "platform/method_channel.h"
#include "shell/meeting_notification_tap.h"
#include "shell/remote_mail_notification.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

// A call on the mobile-host channel that the other end answered with an
// error, or an answer of the wrong kind.
class PlatformCallException : public AppException
{
public:
    using AppException::AppException;
};

// The application's end of the mobile-host channel
// ("app.mirlmail.mail/platform"): launch intents are asked for once at
// start, later ones arrive as host calls and go to the callbacks; meeting
// alerts go the other way. A host with no handler on the channel (every
// desktop host, and no channel at all) makes the start-up calls end
// quietly.
class IosPlatformService
{
public:
    static const QString kChannelName;  // "app.mirlmail.mail/platform"

    // Each callback may be empty.
    struct Callbacks
    {
        std::function<QCoro::Task<>(ComposeDraft draft)> mailto;
        std::function<QCoro::Task<>(RemoteMailNotification notification)> notificationTap;
        std::function<QCoro::Task<>(MeetingNotificationTap tap)> meetingTap;
        std::function<QCoro::Task<>()> remoteNotification;
        std::function<QCoro::Task<>(IosPushRegistration registration)> pushToken;
    };

    // `channel` is the application's end; null when the host offers none.
    IosPlatformService(MethodChannelEnd* channel, Callbacks callbacks);
    ~IosPlatformService();
    IosPlatformService(const IosPlatformService&) = delete;
    IosPlatformService& operator=(const IosPlatformService&) = delete;

    // Installs the handler of host calls, then opens the launch mailto link
    // and the launch notification tap, in that order. A host without a
    // handler ends it quietly; any other failure (an error answer, an
    // answer of the wrong kind, a launch link that does not parse) is
    // thrown.
    QCoro::Task<> initialize();
    // Hands the alerts to the host; a host without a handler is ignored.
    QCoro::Task<> scheduleMeetingAlerts(QList<ScheduledMeetingAlert> alerts);

    // One host call; an error answer when the arguments have the wrong kind.
    MethodCallResult handleHostCall(const QString& method, const QVariant& argument);

    static QVariantMap alertMap(const ScheduledMeetingAlert& alert);

private:
    // What a tap opens: nothing, a thread or an event.
    struct Tap
    {
        std::optional<RemoteMailNotification> mail;
        std::optional<MeetingNotificationTap> meeting;
    };
    static Tap parseTap(const QVariantMap& map);
    QCoro::Task<> tapped(Tap tap);
    // The answer's value; throws for an error answer. Nothing for a host without a handler.
    static std::optional<QVariant> valueOf(const MethodCallResult& result, const QString& method);

    QPointer<MethodChannelEnd> m_channel;
    Callbacks m_callbacks;
    // Expires with this object: a start-up call that resumes later stops.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
