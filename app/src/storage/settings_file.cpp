/*
 * Shared reading, parsing and writing for small settings files. Reading tells a missing file,
 * which gives none, from one that cannot be used, which throws, so that callers can move only the
 * latter aside. Writing optionally prepares the folder and then hands the bytes to CrashSafeFile.
 */
#include "settings_file.h"

#include "crash_safe_file.h"
#include "storage/app_data_directory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

QCoro::Task<QString> settingsFilePath(QString base, QString name)
{
    const QString dir = co_await appDataDirectory(base);
    co_return dir + u'/' + name;
}

std::optional<QByteArray> readSettingsFile(const QString& path)
{
    // Tested before exists(), which follows links: a link to a missing target would otherwise pass
    // for a missing file.
    if (QFileInfo(path).isSymLink())
        throw FileStoreException(QStringLiteral("%1 is a link").arg(path));
    QFile file(path);
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        throw FileStoreException(QStringLiteral("Could not read %1: %2").arg(path, file.errorString()));
    QByteArray bytes = file.readAll();
    // readAll() returns what it got even when reading breaks off, so only the error state shows
    // that the bytes are incomplete.
    if (file.error() != QFileDevice::NoError)
        throw FileStoreException(QStringLiteral("Could not read %1: %2").arg(path, file.errorString()));
    return bytes;
}

QJsonDocument parseSettingsJson(const QByteArray& bytes)
{
    if (!bytes.isValidUtf8())
        throw FormatException(QStringLiteral("The file is not UTF-8 text."));
    QJsonParseError error{};
    QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        throw FormatException(error.errorString());
    return doc;
}

std::optional<QJsonDocument> readSettingsJson(const QString& path)
{
    const std::optional<QByteArray> bytes = readSettingsFile(path);
    if (!bytes)
        return std::nullopt;
    return parseSettingsJson(*bytes);
}

void setAsideSettingsFile(const QString& path)
{
    // Callers pass an empty path when they failed before the path was known.
    if (!path.isEmpty())
        setAsideDamagedFile(path, QFileInfo(path).fileName());
}

void writeSettingsFile(FileOps& ops, const QString& path, const QByteArray& bytes, bool createFolder)
{
    if (createFolder) {
        const QString dir = QFileInfo(path).absolutePath();
        if (!QDir().mkpath(dir))
            throw FileStoreException(QStringLiteral("Could not create %1").arg(dir));
        // Applied on every such save, also to a folder that already existed; the result is
        // ignored, so a refusal does not stop the save.
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    CrashSafeFile::replaceFile(ops, path, bytes);
}
