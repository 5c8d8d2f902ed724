#pragma once

#include "models/triage_models.h"
#include "storage/write_chain.h"

#include <QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

class Workers;

// What one account's triage scan has gathered so far.
struct TriageState
{
    bool complete = true;
    QList<TriageItem> items;
    std::optional<QString> nextPageToken;
};

// The triage badge: whether it is on and the group signature last seen.
struct TriageNotification
{
    bool ready = false;
    std::optional<QString> viewedSignature;
};

// Keeps each account's triage scan and the triage badge in files under
// "triage" in the application data folder, so both survive a restart.
// Nothing here fails: unreadable files read as nothing stored and failed
// writes are dropped. File work runs on the workers.
class TriageStore
{
public:
    TriageStore(QString applicationSupport, Workers& workers);

    // Queued behind the account's earlier writes; the state is copied now.
    QCoro::Task<> saveState(QString account, TriageState state);
    // Sees every write queued for the account before it.
    QCoro::Task<TriageState> loadState(QString account);
    QCoro::Task<> saveNotification(TriageNotification notification);
    QCoro::Task<TriageNotification> loadNotification();
    // Deletes the account's file after its queued writes; the badge stays.
    QCoro::Task<> remove(QString account);

    // The workers the files are written on; others may share them for plain-data work.
    Workers& workers() const { return m_workers; }

    // "<account lower-cased, odd characters as _>.json".
    static QString fileNameFor(const QString& account);

    // The stored forms, in their fixed key order.
    static QByteArray encodeState(const TriageState& state);
    static QByteArray encodeNotification(const TriageNotification& notification);
    static TriageState decodeState(const std::optional<QJsonObject>& object);
    static TriageNotification decodeNotification(const std::optional<QJsonObject>& object);

private:
    QString m_base;
    Workers& m_workers;
    // Never removed: a removal waits on the account's queue like a read.
    QHash<QString, WriteChain> m_accountChains;
    WriteChain m_badgeChain;
};
