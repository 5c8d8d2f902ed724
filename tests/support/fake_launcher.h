#pragma once

#include "platform/launcher.h"

#include <QList>

#include <functional>

// Records the URLs it is asked to open. `handler` (when set) stands in for
// the browser and decides the answer; else `result` is returned.
class FakeLauncher final : public Launcher
{
public:
    QCoro::Task<bool> openUrl(QUrl url) override
    {
        opened.append(url);
        if (handler)
            co_return handler(url);
        co_return result;
    }

    QList<QUrl> opened;
    bool result = true;
    std::function<bool(const QUrl&)> handler;
};
