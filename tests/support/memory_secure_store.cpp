/*
 * Serves reads, writes and removals from a map that a test can preset or inspect. Each operation
 * logs its call first, then asks consume() whether to fail, and only then touches the map, so an
 * injected failure is logged but changes nothing.
 */
#include "memory_secure_store.h"

// True when this operation must fail. A counter of 2 fails two calls and stops at 0; a negative
// one is not counted down and fails every call.
bool MemorySecureStore::consume(int& counter)
{
    if (counter == 0)
        return false;
    if (counter > 0)
        --counter;
    return true;
}

SecureStoreException MemorySecureStore::injected(const QString& text) const
{
    switch (failureKind) {
    case SecureStoreException::Kind::noService:
        return SecureStoreException::noService();
    case SecureStoreException::Kind::accessDenied:
        return SecureStoreException::accessDenied();
    case SecureStoreException::Kind::other:
        break;
    }
    return SecureStoreException(text);
}

QCoro::Task<std::optional<QString>> MemorySecureStore::read(QString key)
{
    calls << QStringLiteral("read:") + key;
    if (consume(failReads))
        throw injected(QStringLiteral("Injected read failure"));
    if (!values.contains(key))
        co_return std::nullopt;
    co_return values.value(key);
}

QCoro::Task<> MemorySecureStore::write(QString key, QString value)
{
    calls << QStringLiteral("write:") + key;
    if (consume(failWrites))
        throw injected(QStringLiteral("Injected write failure"));
    values.insert(key, value);
    co_return;
}

QCoro::Task<> MemorySecureStore::remove(QString key)
{
    calls << QStringLiteral("remove:") + key;
    if (consume(failRemoves))
        throw injected(QStringLiteral("Injected delete failure"));
    values.remove(key);
    co_return;
}
