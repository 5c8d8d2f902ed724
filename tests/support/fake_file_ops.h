#pragma once

#include "platform/file_ops.h"

#include <QList>
#include <QPair>
#include <QStringList>

#include <functional>

// Renames for real unless an error code is scripted for the next attempts.
class FakeFileOps final : public FileOps
{
public:
    int rename(const QString& from, const QString& to) override
    {
        attempts.append({from, to});
        if (decide) {
            if (const int code = decide(from, to); code != Ok)
                return code;
        }
        if (!failures.isEmpty())
            return failures.takeFirst();
        if (failAlways != Ok)
            return failAlways;
        return FileOps::system().rename(from, to);
    }

    // Asked first: a code other than Ok fails the attempt.
    std::function<int(const QString& from, const QString& to)> decide;
    QList<int> failures;  // consumed one per attempt
    int failAlways = Ok;
    QList<QPair<QString, QString>> attempts;
};
