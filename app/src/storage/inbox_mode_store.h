#pragma once

#include "storage/write_chain.h"

#include <QCoroTask>
#include <QString>

// Whether the inbox shows all accounts together, in "inbox_mode.json".
class InboxModeStore
{
public:
    explicit InboxModeStore(QString applicationSupport) : m_base(std::move(applicationSupport)) {}

    // The stored flag; false when missing, not a flag or unreadable. Never fails.
    QCoro::Task<bool> load() const;
    // Queues a write behind the earlier ones; the result never fails.
    QCoro::Task<> save(bool unified);

private:
    QString m_base;
    WriteChain m_chain;
};
