/*
 * Hands the URL to QDesktopServices and returns its answer without suspending.
 */
#include "launcher.h"

#include <QDesktopServices>

QCoro::Task<bool> DesktopLauncher::openUrl(QUrl url)
{
    co_return QDesktopServices::openUrl(url);
}
