/*
 * Translates between the host channel's loosely typed values and the program's own types, in both
 * directions. At start-up initialize() installs the call handler and then asks for the launch link
 * and the launch tap; later ones come through handleHostCall, which shares the same parsing.
 * Values of the wrong kind throw PlatformCallException: start-up passes it to the caller, while a
 * host call turns it into an error answer. Coroutines that wait for the host check that this
 * object still exists before touching it again.
 */
#include "shell/ios_platform_service.h"

#include "models/mailto_draft.h"
#include "platform/async.h"

#include <QVariantHash>
#include <QVariantList>
#include <QVariantMap>

const QString IosPlatformService::kChannelName = QStringLiteral("app.mirlmail.mail/platform");

namespace {

// Two forms count as absent: an invalid variant, as a missing map key gives, and an explicit null.
bool isAbsent(const QVariant& value)
{
    return !value.isValid() || value.typeId() == QMetaType::Nullptr;
}

// Both of Qt's string-keyed containers are accepted; mapOf turns either into a QVariantMap.
bool isMap(const QVariant& value)
{
    return value.typeId() == QMetaType::QVariantMap || value.typeId() == QMetaType::QVariantHash;
}

QString kindName(const QVariant& value)
{
    return isAbsent(value) ? QStringLiteral("nothing") : QString::fromLatin1(value.typeName());
}

// A text, "" when absent; any other kind of value is a failure.
QString textOf(const QVariant& value, const QString& what)
{
    if (isAbsent(value))
        return QString();
    if (value.typeId() != QMetaType::QString)
        throw PlatformCallException(what + QStringLiteral(" must be a text, not ") + kindName(value) + u'.');
    return value.toString();
}

// A missing key reads as "", the same as a null value, so callers test for empty text rather than
// for the key.
QString textAt(const QVariantMap& map, const QString& key)
{
    return textOf(map.value(key), QStringLiteral("\"") + key + QStringLiteral("\""));
}

// A map, empty when absent; any other kind of value is a failure.
QVariantMap mapOf(const QVariant& value, const QString& what)
{
    if (isAbsent(value))
        return {};
    if (!isMap(value))
        throw PlatformCallException(what + QStringLiteral(" must be a map, not ") + kindName(value) + u'.');
    return value.toMap();
}

}  // namespace

IosPlatformService::IosPlatformService(MethodChannelEnd* channel, Callbacks callbacks)
    : m_channel(channel), m_callbacks(std::move(callbacks))
{
}

IosPlatformService::~IosPlatformService()
{
    // The handler reaches this object.
    if (m_channel)
        m_channel->setMethodCallHandler({});
}

// Keeps three outcomes apart: a value (which may itself be null), no value when nobody handles the
// method, and an exception for an error answer. Callers must not take an empty optional for a null
// answer.
std::optional<QVariant> IosPlatformService::valueOf(const MethodCallResult& result, const QString& method)
{
    switch (result.kind) {
    case MethodCallResult::Kind::Success:
        return result.value;
    case MethodCallResult::Kind::NotImplemented:
        return std::nullopt;
    case MethodCallResult::Kind::Error:
        break;
    }
    // Code "busy" with message "try later" gives: "consumeInitialMailto" failed: busy: try later.
    // Without a message the text stops after the code.
    QString text = QStringLiteral("\"") + method + QStringLiteral("\" failed: ") + result.errorCode;
    if (!result.errorMessage.isEmpty())
        text += QStringLiteral(": ") + result.errorMessage;
    throw PlatformCallException(text);
}

QCoro::Task<> IosPlatformService::initialize()
{
    if (!m_channel)
        co_return;
    // Both are locals because they are needed after a wait, when this object and its members may
    // be gone. The weak pointer expires with m_alive.
    QPointer<MethodChannelEnd> channel = m_channel;
    const std::weak_ptr<int> alive = m_alive;
    // Installed before the first question, so a link or tap that arrives while the launch answers
    // are awaited already has a handler.
    channel->setMethodCallHandler(
        [this](const QString& method, const QVariant& argument) { return handleHostCall(method, argument); });

    auto askMailto = channel->invokeMethod(QStringLiteral("consumeInitialMailto"));
    const MethodCallResult mailtoAnswer = co_await askMailto;
    // valueOf is static, so it can run before the check that this object is still alive. An error
    // answer therefore throws even when the object has gone.
    const std::optional<QVariant> link = valueOf(mailtoAnswer, QStringLiteral("consumeInitialMailto"));
    if (!link || !channel || alive.expired())
        co_return;
    const QString text = textOf(*link, QStringLiteral("The launch link"));
    // An empty text means there was no launch link; the launch notification is still asked for.
    if (!text.isEmpty()) {
        ComposeDraft draft = parseMailtoDraft(text);
        if (m_callbacks.mailto) {
            auto opening = m_callbacks.mailto(std::move(draft));
            co_await opening;
        }
        // Opening the draft may have taken any length of time, so both checks are made again
        // before the next question.
        if (!channel || alive.expired())
            co_return;
    }

    auto askNotification = channel->invokeMethod(QStringLiteral("consumeInitialNotification"));
    const MethodCallResult notificationAnswer = co_await askNotification;
    const std::optional<QVariant> notification =
        valueOf(notificationAnswer, QStringLiteral("consumeInitialNotification"));
    // A null answer here means no notification to open, and is not a failure.
    if (!notification || !channel || alive.expired() || isAbsent(*notification))
        co_return;
    Tap tap = parseTap(mapOf(*notification, QStringLiteral("The launch notification")));
    auto opening = tapped(std::move(tap));
    co_await opening;
}

QVariantMap IosPlatformService::alertMap(const ScheduledMeetingAlert& alert)
{
    QVariantMap map;
    map.insert(QStringLiteral("id"), alert.id);
    map.insert(QStringLiteral("accountEmail"), alert.accountEmail);
    map.insert(QStringLiteral("eventId"), alert.eventId);
    map.insert(QStringLiteral("title"), alert.title);
    map.insert(QStringLiteral("body"), alert.body);
    // Sent as a 64-bit count of milliseconds since the epoch; a 32-bit number could not hold it.
    map.insert(QStringLiteral("fireAt"), qint64(alert.fireAt.millisSinceEpoch()));
    return map;
}

QCoro::Task<> IosPlatformService::scheduleMeetingAlerts(QList<ScheduledMeetingAlert> alerts)
{
    if (!m_channel)
        co_return;
    QVariantList list;
    // An empty list is sent as well, so the host hears that there are no alerts.
    for (const ScheduledMeetingAlert& alert : alerts)
        list.append(alertMap(alert));
    auto sending = m_channel->invokeMethod(QStringLiteral("scheduleMeetingAlerts"), list);
    const MethodCallResult answer = co_await sending;
    // The value is not needed. The call is made for its exception when the host answered with an
    // error.
    valueOf(answer, QStringLiteral("scheduleMeetingAlerts"));
}

// Sets at most one of the two targets. A "meeting" tap that lacks its account or event opens
// nothing and is not tried as mail; any other kind, a missing one included, is read as mail.
IosPlatformService::Tap IosPlatformService::parseTap(const QVariantMap& map)
{
    Tap tap;
    if (textAt(map, QStringLiteral("kind")) == u"meeting") {
        MeetingNotificationTap meeting{textAt(map, QStringLiteral("accountEmail")),
                                       textAt(map, QStringLiteral("eventId"))};
        if (!meeting.accountEmail.isEmpty() && !meeting.eventId.isEmpty())
            tap.meeting = std::move(meeting);
        return tap;
    }
    RemoteMailNotification mail{textAt(map, QStringLiteral("accountEmail")), textAt(map, QStringLiteral("threadId"))};
    // Checked for its kind only: the thread is what opens.
    textAt(map, QStringLiteral("messageId"));
    if (mail.isValid())
        tap.mail = std::move(mail);
    return tap;
}

// A target whose callback is empty is dropped quietly.
QCoro::Task<> IosPlatformService::tapped(Tap tap)
{
    if (tap.meeting && m_callbacks.meetingTap) {
        auto opening = m_callbacks.meetingTap(std::move(*tap.meeting));
        co_await opening;
    } else if (tap.mail && m_callbacks.notificationTap) {
        auto opening = m_callbacks.notificationTap(std::move(*tap.mail));
        co_await opening;
    }
}

// Callbacks are started and not waited for, so the answer says that the arguments were understood,
// not that the thing has opened. An unknown method name is answered with success. Parsing runs
// inside the try block, so no exception reaches the channel.
MethodCallResult IosPlatformService::handleHostCall(const QString& method, const QVariant& argument)
{
    try {
        if (method == u"onMailto") {
            const QString text = textOf(argument, QStringLiteral("The link"));
            if (text.isEmpty())
                return MethodCallResult::success();
            ComposeDraft draft = parseMailtoDraft(text);
            if (m_callbacks.mailto)
                fireAndForget(m_callbacks.mailto(std::move(draft)), QStringLiteral("Could not open the mailto link"));
        } else if (method == u"onNotificationTap") {
            Tap tap = parseTap(mapOf(argument, QStringLiteral("The tap")));
            fireAndForget(tapped(std::move(tap)), QStringLiteral("Could not open the notification"));
        } else if (method == u"onRemoteNotification") {
            if (m_callbacks.remoteNotification)
                fireAndForget(m_callbacks.remoteNotification(), QStringLiteral("Could not check for new mail"));
        } else if (method == u"onPushToken") {
            const QVariantMap map = mapOf(argument, QStringLiteral("The push token"));
            // The texts are thrown away here: reading them rejects a value of the wrong kind
            // before fromMap sees it.
            for (const char* key : {"token", "environment", "bundleId", "error"})
                textAt(map, QString::fromLatin1(key));
            IosPushRegistration registration = IosPushRegistration::fromMap(map);
            if (m_callbacks.pushToken)
                fireAndForget(m_callbacks.pushToken(std::move(registration)),
                              QStringLiteral("Could not register for new-mail alerts"));
        }
        return MethodCallResult::success();
    } catch (...) {
        return MethodCallResult::error(QStringLiteral("error"), currentExceptionText());
    }
}
