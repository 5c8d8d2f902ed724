/*
 * Opens a local file through the desktop's URL handler, ignoring the MIME type.
 */
#include "platform/share_target.h"

#include <QDesktopServices>
#include <QUrl>

QCoro::Task<bool> DesktopShareTarget::shareFile(QString path, QString mimeType)
{
    Q_UNUSED(mimeType);
    co_return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}
