#pragma once

#include "calendar/calendar_list.h"
#include "models/calendar_models.h"
#include "models/mail_models.h"
#include "platform/timestamp.h"

#include <QCoroTask>
#include <QList>

#include <functional>
#include <optional>

class CalendarController;
class QWidget;

using CalendarLoadContacts = std::function<QCoro::Task<QList<MailContact>>()>;

// The cards and dialogs that the calendar screens open, filled in by the
// parts of the program that own them. One left empty is not offered: its
// key or button does nothing.
struct CalendarScreenSeams
{
    // The event's details; completes when they close.
    std::function<QCoro::Task<>(QWidget* context, CalendarController* controller, CalendarEvent event)>
        showEventDetails;
    // The new-event editor, with a start or none and the account chosen at
    // first (none lets it choose); completes when it closes.
    std::function<QCoro::Task<>(QWidget* context, QList<CalendarAccountEntry> accounts, CalendarController* controller,
                                CalendarLoadContacts loadContacts, std::optional<Timestamp> start,
                                std::optional<QString> accountId)>
        showEventEditor;
    // The invitations to answer; completes when closed.
    std::function<QCoro::Task<>(QWidget* context, CalendarController* controller)> showInvitations;
    // Opens a meeting's video link.
    std::function<void(MeetingLink link)> joinMeeting;
    // The invitation card of the banner for the first invitation, with the
    // open and review-all actions of the screen.
    std::function<QWidget*(CalendarController* controller, CalendarEvent event, int more, std::function<void()> open,
                           std::function<void()> reviewAll, QWidget* parent)>
        buildInviteCard;
};

// The process-wide set, filled in once at start.
CalendarScreenSeams& calendarScreenSeams();
