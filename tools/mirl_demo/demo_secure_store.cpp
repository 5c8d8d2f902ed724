/*
 * Keeps string values by key in a single JSON file. Nothing is held in memory between calls:
 * reading loads the file afresh, and a change loads it, alters the object and writes it back
 * whole. Failures of the file surface as SecureStoreException.
 */
#include "demo_secure_store.h"

#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>

DemoSecureStore::DemoSecureStore(QString path) : m_path(std::move(path)) {}

QCoro::Task<std::optional<QString>> DemoSecureStore::read(QString key)
{
    const QJsonValue value = load().value(key);
    // A missing key and a value that is not a string both count as absent.
    if (!value.isString())
        co_return std::nullopt;
    co_return value.toString();
}

QCoro::Task<> DemoSecureStore::write(QString key, QString value)
{
    put(key, value);
    co_return;
}

QCoro::Task<> DemoSecureStore::remove(QString key)
{
    QJsonObject entries = load();
    // An unknown key leaves the file untouched and creates none.
    if (entries.contains(key)) {
        entries.remove(key);
        save(entries);
    }
    co_return;
}

void DemoSecureStore::put(const QString& key, const QString& value)
{
    QJsonObject entries = load();
    entries.insert(key, value);
    save(entries);
}

QJsonObject DemoSecureStore::load() const
{
    QFile file(m_path);
    // No file yet means an empty store; one that exists but cannot be read or parsed throws, so a
    // following save cannot replace it with an almost empty one.
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        throw SecureStoreException(QStringLiteral("The demo's secure store cannot be read."));
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw SecureStoreException(QStringLiteral("The demo's secure store is damaged."));
    return doc.object();
}

void DemoSecureStore::save(const QJsonObject& entries) const
{
    // The data goes to a temporary file that replaces the old one only in commit(), so a failed
    // write keeps the old entries. commit() also reports earlier write errors, which is why
    // write() is not checked.
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        throw SecureStoreException(QStringLiteral("The demo's secure store cannot be written."));
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(entries).toJson(QJsonDocument::Compact));
    if (!file.commit())
        throw SecureStoreException(QStringLiteral("The demo's secure store cannot be written."));
}
