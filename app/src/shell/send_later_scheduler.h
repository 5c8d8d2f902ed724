#pragma once

#include "models/compose_draft.h"
#include "platform/timestamp.h"

#include <QCoroTask>
#include <QString>

// Where the root state files a message to be sent later: the send-later
// service once it exists. Scheduling only saves the entry; delivery runs
// through the service's DueDelivery side.
class SendLaterScheduler
{
public:
    virtual ~SendLaterScheduler() = default;
    virtual QCoro::Task<> schedule(QString accountId, ComposeDraft draft, Timestamp dueAt) = 0;
};
