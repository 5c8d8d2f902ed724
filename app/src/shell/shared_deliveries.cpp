/*
 * Lets the root state drive the send-later and reminder services through its own interfaces. Each
 * class owns a local store and the service built on it, and holds no scheduling logic itself:
 * entries are filed with schedule(), dueTimes() reads back when they fall due, and deliverDue()
 * runs the service's delivery. Errors from filing and delivering pass to the caller, while an
 * unreadable list only shortens what dueTimes() gives.
 */
#include "shell/shared_deliveries.h"

#include "mail/reminder_service.h"
#include "mail/scheduled_send_service.h"
#include "platform/async.h"
#include "storage/reminder_store.h"
#include "storage/scheduled_send_store.h"


#include <utility>

namespace {

// The due times of every entry the service keeps on this device; an
// unreadable list gives none, so the root state still arms its 300 s wake-up.
template<typename Service>
QCoro::Task<QList<Timestamp>> readDueTimes(Service& service, QString list)
{
    QList<Timestamp> times;
    try {
        auto load = service.load();
        const auto records = co_await load;
        for (const auto& r : records)
            times.append(r.dueAt);
    } catch (...) {
        // Logged and not rethrown, so to the caller an unreadable list looks the same as an empty
        // one.
        debugCurrentFailure(list + QStringLiteral(" list unreadable: "));
    }
    co_return times;
}

}  // namespace

// The store must be built before the service, which is given *m_store. The order of the member
// declarations decides this, not the order here, and it also makes the service go first on
// destruction.
ScheduledSendDelivery::ScheduledSendDelivery(SharedDeliveryServices services, QString applicationSupport,
                                             SecureStore& secureStore, FileOps& fileOps)
    : m_store(std::make_unique<ScheduledSendStore>(std::move(applicationSupport), secureStore, fileOps)),
      m_service(std::make_unique<ScheduledSendService>(services.gmail, *m_store, std::move(services.accountIds),
                                                       services.records, services.clock))
{
}

// Defined here because the header only forward-declares the store and the service, and unique_ptr
// needs the full types to delete them.
ScheduledSendDelivery::~ScheduledSendDelivery() = default;

std::optional<QString> ScheduledSendDelivery::takeLoadProblem()
{
    return m_store->takeLoadProblem();
}

QCoro::Task<> ScheduledSendDelivery::schedule(QString accountId, ComposeDraft draft, Timestamp dueAt)
{
    auto add = m_service->schedule(std::move(accountId), std::move(draft), dueAt);
    co_await add;
}

QCoro::Task<QList<Timestamp>> ScheduledSendDelivery::dueTimes()
{
    // The helper keeps a reference to the service while it waits, so this object must outlive the
    // returned task.
    return readDueTimes(*m_service, QStringLiteral("Send Later"));
}

QCoro::Task<int> ScheduledSendDelivery::deliverDue()
{
    auto run = m_service->deliverDue();
    const int delivered = co_await run;
    co_return delivered;
}

// Completes at once and leaves the service untouched, unlike the reminder side, which passes the
// removal on.
QCoro::Task<> ScheduledSendDelivery::removeAccount(QString)
{
    co_return;
}

ReminderDelivery::ReminderDelivery(SharedDeliveryServices services, SecureStore& secureStore)
    : m_store(std::make_unique<ReminderStore>(secureStore)),
      m_service(std::make_unique<ReminderService>(services.gmail, *m_store, std::move(services.accountIds),
                                                  services.records, services.clock))
{
}

ReminderDelivery::~ReminderDelivery() = default;

QCoro::Task<> ReminderDelivery::schedule(QString accountId, Timestamp dueAt, MailThreadPtr thread)
{
    auto add = m_service->schedule(std::move(accountId), dueAt, std::move(thread));
    co_await add;
}

QCoro::Task<> ReminderDelivery::cancel(QString accountId, QString threadId)
{
    auto cancel = m_service->cancel(std::move(accountId), std::move(threadId));
    co_await cancel;
}

QCoro::Task<QList<Timestamp>> ReminderDelivery::dueTimes()
{
    // The name only goes into the debug message.
    return readDueTimes(*m_service, QStringLiteral("Reminder"));
}

QCoro::Task<int> ReminderDelivery::deliverDue()
{
    auto run = m_service->deliverDue();
    const int delivered = co_await run;
    co_return delivered;
}

QCoro::Task<> ReminderDelivery::removeAccount(QString email)
{
    auto remove = m_service->removeAccount(std::move(email));
    co_await remove;
}
