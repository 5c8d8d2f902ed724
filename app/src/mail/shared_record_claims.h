#pragma once

#include "google/drive_app_data_records.h"
#include "platform/app_exception.h"
#include "platform/timestamp.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <exception>
#include <optional>

// Claims the due entries among one account's shared records for this device.
// A due entry is saved in the local store before its shared record is
// deleted (the claim), so a stop in between cannot lose it, and dropped again
// when another device won the claim. Records that are not entries stay on
// Drive untouched. Gives the entries not due yet, or none once `guard` has
// gone (the store and records belong to it). A failed claim passes on after
// its local copy was dropped.
template <typename Record, typename Store>
QCoro::Task<std::optional<QList<Record>>> claimDueRecords(DriveAppDataRecords& records, Store& store,
                                                          QString accountId, QList<SharedRecord> shared,
                                                          Timestamp now, QSet<QString> localIds,
                                                          QPointer<QObject> guard)
{
    QList<Record> pending;
    for (const SharedRecord& record : shared) {
        Record entry;
        try {
            entry = Record::fromJson(record.json);
        } catch (const AppException&) {
            continue;
        }
        if (entry.dueAt.isAfter(now)) {
            pending.append(entry);
            continue;
        }
        const bool kept = !localIds.contains(entry.id);
        if (kept) {
            auto save = store.save(entry);
            co_await save;
            if (!guard)
                co_return std::nullopt;
        }
        bool won = false;
        std::exception_ptr failure;
        try {
            auto claim = records.claim(accountId, record.id);
            won = co_await claim;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!guard)
            co_return std::nullopt;
        if (!won && kept) {
            auto drop = store.remove(entry.id);
            co_await drop;
            if (!guard)
                co_return std::nullopt;
        }
        if (failure)
            std::rethrow_exception(failure);
    }
    co_return pending;
}
