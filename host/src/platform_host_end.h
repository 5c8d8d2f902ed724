#pragma once

#include "platform/method_channel.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>

// The phone form's host end of the mobile-host channel
// ("app.mirlmail.mail/platform"): the mailto link the program was started
// with is handed over once, and a clicked meeting notification arrives as a
// tap. A Linux phone has no push service, so no push token is ever sent, and
// its meeting reminders come from the application's own checks on the window
// channel, so scheduled alerts are not taken.
class PlatformHostEnd : public QObject
{
    Q_OBJECT
public:
    static const QString kChannelName;  // "app.mirlmail.mail/platform"

    explicit PlatformHostEnd(std::optional<QString> launchMailto, QObject* parent = nullptr);

    MethodChannel* channel() const { return m_channel; }

    // A clicked notification of the meeting `id` (account e-mail, "/", event id).
    void notificationClicked(const QString& id);

    MethodCallResult onCall(const QString& method, const QVariant& argument);

private:
    MethodChannel* m_channel;
    std::optional<QString> m_launchMailto;
};
