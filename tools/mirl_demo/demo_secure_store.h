#pragma once

#include "platform/secure_store.h"

#include <QJsonObject>
#include <QString>

// The demo's secure store: one JSON file (owner-only) in the demo's
// throwaway data folder. It holds only the stand-in's tokens.
class DemoSecureStore final : public SecureStore
{
public:
    explicit DemoSecureStore(QString path);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

    // Writes at once (to fill the store before the program starts).
    void put(const QString& key, const QString& value);

private:
    QJsonObject load() const;
    void save(const QJsonObject& entries) const;

    QString m_path;
};
