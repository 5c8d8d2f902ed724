#include "app_paths.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <unistd.h>

namespace {

QString ensurePrivateDir(const QString& path)
{
    QDir().mkpath(path);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

}  // namespace

AppPaths AppPaths::standard()
{
    AppPaths p;
    // The generic data location, so that the data folder name ("mirl_mail") is ours to choose.
    p.applicationSupport = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // Our temporary files live in a folder of our own, never at fixed names in a shared /tmp.
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        runtime = QDir::tempPath() + QStringLiteral("/mirl_mail-") + QString::number(getuid());
    p.temporary = ensurePrivateDir(runtime + QStringLiteral("/mirl_mail_tmp"));
    p.downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    p.documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return p;
}

AppPaths AppPaths::under(const QString& root)
{
    AppPaths p;
    p.applicationSupport = root + QStringLiteral("/support");
    p.temporary = root + QStringLiteral("/tmp");
    p.downloads = root + QStringLiteral("/downloads");
    p.documents = root + QStringLiteral("/documents");
    for (const QString& dir : {p.applicationSupport, p.temporary, p.downloads, p.documents})
        QDir().mkpath(dir);
    return p;
}
