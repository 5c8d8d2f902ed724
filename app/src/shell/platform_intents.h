#pragma once

#include "models/compose_draft.h"
#include "shell/meeting_notification_tap.h"
#include "shell/remote_mail_notification.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

class MailAppState;
class Navigator;
class QWidget;

// Requests to open something that come from outside the inbox (a mailto
// link, a tapped mail or meeting notification) wait here, the newest of
// each kind, until the inbox is ready; a drain after the next frame opens
// them one at a time: the thread, then the event, then the composer.
class PlatformIntents : public QObject
{
    Q_OBJECT
public:
    // `screen` gives the navigator's first screen, the context of what opens.
    PlatformIntents(MailAppState& state, Navigator* navigator, std::function<QWidget*()> screen,
                    QObject* parent = nullptr);

    void receiveMailto(ComposeDraft draft);
    void receiveNotificationTap(RemoteMailNotification notification);
    void receiveMeetingTap(MeetingNotificationTap tap);
    // A composer to open again over the inbox once it is ready (one an
    // earlier run left with text); `open` is given the inbox.
    void receiveComposerToReopen(std::function<QCoro::Task<>(QWidget*)> open);

    // Runs a drain after the next frame.
    void schedulePlatformIntentDrain();

    bool drainingIntents() const { return m_draining; }
    const std::optional<ComposeDraft>& pendingMailto() const { return m_pendingMailto; }
    const std::optional<RemoteMailNotification>& pendingNotification() const { return m_pendingNotification; }
    const std::optional<MeetingNotificationTap>& pendingMeetingTap() const { return m_pendingMeetingTap; }

private:
    QCoro::Task<> drainPlatformIntents();
    QCoro::Task<> openNotificationThread(RemoteMailNotification notification);
    QCoro::Task<> openMeetingNotification(MeetingNotificationTap tap);
    QCoro::Task<> openComposer(ComposeDraft draft);
    bool anyPending() const
    {
        return m_pendingMailto || m_pendingNotification || m_pendingMeetingTap || m_pendingReopen;
    }

    MailAppState& m_state;
    QPointer<Navigator> m_navigator;
    std::function<QWidget*()> m_screen;
    std::optional<ComposeDraft> m_pendingMailto;
    std::optional<RemoteMailNotification> m_pendingNotification;
    std::optional<MeetingNotificationTap> m_pendingMeetingTap;
    std::function<QCoro::Task<>(QWidget*)> m_pendingReopen;
    bool m_draining = false;
};
