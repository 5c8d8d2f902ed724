#pragma once

#include "platform/file_ops.h"
#include "storage/write_chain.h"

#include <QCoroTask>
#include <QString>

// Whether the inbox shows all accounts together, in "inbox_mode.json".
class InboxModeStore
{
public:
    explicit InboxModeStore(QString applicationSupport, FileOps& fileOps = FileOps::system())
        : m_base(std::move(applicationSupport)), m_ops(&fileOps)
    {
    }

    // The stored flag; false when missing, not a flag or unreadable (an
    // unreadable file is set aside). Never fails.
    QCoro::Task<bool> load() const;
    // Queues a write behind the earlier ones; the result never fails.
    QCoro::Task<> save(bool unified);

private:
    QString m_base;
    FileOps* m_ops;
    WriteChain m_chain;
};
