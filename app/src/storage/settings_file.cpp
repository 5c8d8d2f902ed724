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
    QFile file(path);
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        throw FileStoreException(QStringLiteral("Could not read %1: %2").arg(path, file.errorString()));
    QByteArray bytes = file.readAll();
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

QCoro::Task<std::optional<QJsonDocument>> readSettingsJson(QString base, QString name)
{
    const QString path = co_await settingsFilePath(base, name);
    const std::optional<QByteArray> bytes = readSettingsFile(path);
    if (!bytes)
        co_return std::nullopt;
    co_return parseSettingsJson(*bytes);
}

void overwriteSettingsFile(const QString& path, const QByteArray& bytes, bool createFolder)
{
    if (createFolder) {
        const QString dir = QFileInfo(path).absolutePath();
        if (!QDir().mkpath(dir))
            throw FileStoreException(QStringLiteral("Could not create %1").arg(dir));
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush())
        throw FileStoreException(QStringLiteral("Could not write %1: %2").arg(path, file.errorString()));
}
