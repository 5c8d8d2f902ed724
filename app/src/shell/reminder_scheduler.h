#pragma once

#include "models/mail_models.h"
#include "platform/timestamp.h"

#include <QCoroTask>
#include <QString>

// Where the root state sets and cancels follow-up reminders: the reminder
// service once it exists.
class ReminderScheduler
{
public:
    virtual ~ReminderScheduler() = default;
    // Replaces an earlier reminder of the same thread.
    virtual QCoro::Task<> schedule(QString accountId, Timestamp dueAt, MailThreadPtr thread) = 0;
    // Failures to delete the shared records pass to the caller.
    virtual QCoro::Task<> cancel(QString accountId, QString threadId) = 0;
};
