#pragma once

#include "calendar/duplicates.h"
#include "platform/clock.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

class CalendarController;

// One reminder fixed in advance, for a host that schedules its own notifications.
struct ScheduledMeetingAlert
{
    QString id;  // account "/" event id "@" start in ms since the epoch
    QString accountEmail;
    QString eventId;
    QString title;
    QString body;
    Timestamp fireAt;
};

// Reminds the user of each meeting ten minutes before it starts: a check
// every 30 s hands every meeting starting within that lead time to `notify`,
// once per meeting and start time (a moved meeting is reminded again).
class MeetingReminders
{
public:
    using Notify = std::function<void(const CalendarEvent& event, const QString& title, const QString& body)>;

    static constexpr qint64 leadSeconds = 600;

    MeetingReminders(CalendarController& controller, Notify notify, Clock& clock = Clock::system());
    ~MeetingReminders();

    // Checks at once and then every 30 s; a second start only checks.
    void start();
    void check();
    // No check runs afterwards.
    void dispose();

    static bool isMeeting(const CalendarEvent& event);
    static QString reminderKey(const CalendarEvent& event);
    static QString meetingAlertBody(const CalendarEvent& event, const Timestamp& now);
    static QString meetingStartsIn(const Timestamp& start, const Timestamp& now);
    // The 48 earliest meetings whose reminder time is still ahead.
    static QList<ScheduledMeetingAlert> upcomingMeetingAlerts(const QList<CalendarEventPtr>& events,
                                                              const Timestamp& now);

private:
    QPointer<CalendarController> m_controller;
    Notify m_notify;
    Clock& m_clock;
    QSet<QString> m_reminded;
    std::unique_ptr<ClockTimer> m_timer;
    bool m_disposed = false;
};
