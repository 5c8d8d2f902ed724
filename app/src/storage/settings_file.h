#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QJsonDocument>
#include <QString>

#include <optional>

// The small settings files that lie directly in the application data folder
// and are overwritten in place.

// The file `name` in the application data folder under `base`.
QCoro::Task<QString> settingsFilePath(QString base, QString name);

// The file's bytes, or none when it does not exist. Throws FileStoreException
// when it exists but cannot be read.
std::optional<QByteArray> readSettingsFile(const QString& path);

// Strict UTF-8 JSON; throws FormatException otherwise.
QJsonDocument parseSettingsJson(const QByteArray& bytes);

// The parsed file `name` in the application data folder under `base`, or
// none when it does not exist. Throws when it cannot be read or parsed.
QCoro::Task<std::optional<QJsonDocument>> readSettingsJson(QString base, QString name);

// Writes the whole file, creating its folder first when `createFolder`.
// Throws FileStoreException.
void overwriteSettingsFile(const QString& path, const QByteArray& bytes, bool createFolder = true);
