#pragma once

#include "platform/secure_store.h"

#include <QMap>
#include <QStringList>

// In-memory secure storage with failure injection and a call log.
class MemorySecureStore final : public SecureStore
{
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

    QMap<QString, QString> values;
    QStringList calls;  // "read:key", "write:key", "remove:key"
    // The next N operations of that kind (or every one, with -1) fail.
    int failReads = 0;
    int failWrites = 0;
    int failRemoves = 0;
    // What the injected failures say: the store's own test texts, or the
    // keyring's failure of that kind.
    SecureStoreException::Kind failureKind = SecureStoreException::Kind::other;

private:
    static bool consume(int& counter);
    SecureStoreException injected(const QString& text) const;
};
