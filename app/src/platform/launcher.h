#pragma once

#include <QCoroTask>
#include <QUrl>

// Opens a URL in the system (browser, mail or protocol handler) and reports
// whether that could be done.
class Launcher
{
public:
    virtual ~Launcher() = default;
    virtual QCoro::Task<bool> openUrl(QUrl url) = 0;
};

class DesktopLauncher final : public Launcher
{
public:
    QCoro::Task<bool> openUrl(QUrl url) override;
};
