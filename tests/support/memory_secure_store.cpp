#include "memory_secure_store.h"

bool MemorySecureStore::consume(int& counter)
{
    if (counter == 0)
        return false;
    if (counter > 0)
        --counter;
    return true;
}

QCoro::Task<std::optional<QString>> MemorySecureStore::read(QString key)
{
    calls << QStringLiteral("read:") + key;
    if (consume(failReads))
        throw SecureStoreException(QStringLiteral("Injected read failure"));
    if (!values.contains(key))
        co_return std::nullopt;
    co_return values.value(key);
}

QCoro::Task<> MemorySecureStore::write(QString key, QString value)
{
    calls << QStringLiteral("write:") + key;
    if (consume(failWrites))
        throw SecureStoreException(QStringLiteral("Injected write failure"));
    values.insert(key, value);
    co_return;
}

QCoro::Task<> MemorySecureStore::remove(QString key)
{
    calls << QStringLiteral("remove:") + key;
    if (consume(failRemoves))
        throw SecureStoreException(QStringLiteral("Injected delete failure"));
    values.remove(key);
    co_return;
}
