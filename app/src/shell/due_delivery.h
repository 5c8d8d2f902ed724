#pragma once

#include "platform/timestamp.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <optional>

// What the root state asks of the send-later and follow-up reminder
// deliveries: the due times of every entry it keeps, and one delivery run of
// the entries that are due (a run in progress is joined; a run never fails).
class DueDelivery
{
public:
    virtual ~DueDelivery() = default;
    virtual QCoro::Task<QList<Timestamp>> dueTimes() = 0;
    // How many entries the run delivered.
    virtual QCoro::Task<int> deliverDue() = 0;
    // Forgets the entries kept on this device for the account.
    virtual QCoro::Task<> removeAccount(QString email) = 0;
    // Once: what the user should hear about entries that could not be read.
    virtual std::optional<QString> takeLoadProblem() { return std::nullopt; }
};
