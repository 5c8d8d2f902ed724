#pragma once

#include "models/recent_search.h"
#include "platform/file_ops.h"

#include <QCoroTask>
#include <QList>
#include <QString>

// The last searches, newest first, in "recent_searches.json". Saves write at
// once, unqueued.
class RecentSearchStore
{
public:
    static constexpr qsizetype maxSearches = 8;

    explicit RecentSearchStore(QString applicationSupport, FileOps& fileOps = FileOps::system())
        : m_base(std::move(applicationSupport)), m_ops(&fileOps)
    {
    }

    // The stored searches that have a query, at most 8; empty when the file is
    // missing or bad (a bad file is set aside). Never fails.
    QCoro::Task<QList<RecentSearch>> load() const;
    // Writes the first 8 searches; errors are dropped.
    QCoro::Task<> save(QList<RecentSearch> searches) const;

private:
    QString m_base;
    FileOps* m_ops;
};

// `search` first, then the entries of `searches` with another query text, at most 8.
QList<RecentSearch> withRecentSearch(const QList<RecentSearch>& searches, const RecentSearch& search);
