#pragma once

#include "platform/file_ops.h"

#include <QCoroTask>
#include <QString>

#include <optional>

// The chosen palette id in "theme.txt". Saves write at once, unqueued.
class ThemeStore
{
public:
    explicit ThemeStore(QString applicationSupport, FileOps& fileOps = FileOps::system())
        : m_base(std::move(applicationSupport)), m_ops(&fileOps)
    {
    }

    // The stored id with surrounding white space removed; none when missing,
    // blank or unreadable (an unreadable file is set aside). Never fails.
    QCoro::Task<std::optional<QString>> load() const;
    // Writes `id` as the whole file; errors are dropped.
    QCoro::Task<> save(QString id) const;

private:
    QString m_base;
    FileOps* m_ops;
};
