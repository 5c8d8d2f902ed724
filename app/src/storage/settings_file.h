#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QJsonDocument>
#include <QString>

#include <optional>

class FileOps;

// The small settings files that lie directly in the application data folder.
// Each is replaced whole by every save (new copy, then one rename).

// The file `name` in the application data folder under `base`.
QCoro::Task<QString> settingsFilePath(QString base, QString name);

// The file's bytes, or none when it does not exist. Throws FileStoreException
// when it exists but cannot be read, and when it is a link (not followed).
std::optional<QByteArray> readSettingsFile(const QString& path);

// Strict UTF-8 JSON; throws FormatException otherwise.
QJsonDocument parseSettingsJson(const QByteArray& bytes);

// The parsed file at `path`, or none when it does not exist. Throws when it
// cannot be read or parsed.
std::optional<QJsonDocument> readSettingsJson(const QString& path);

// A settings file that exists but could not be read or understood is moved
// to "<name>.corrupt" before a save replaces it; the store then uses its
// defaults.
void setAsideSettingsFile(const QString& path);

// Writes the whole file crash-safely: a temporary copy beside it, flushed,
// renamed over it through `ops` (a link there is replaced, never written
// through). Creates the folder first when `createFolder`. Throws
// FileStoreException.
void writeSettingsFile(FileOps& ops, const QString& path, const QByteArray& bytes, bool createFolder = true);
