#pragma once

#include "app_exception.h"

#include <QCoroTask>
#include <QString>

#include <optional>

// A failure of the platform's secure storage.
class SecureStoreException : public AppException
{
public:
    using AppException::AppException;
};

// Secure key-value storage of strings (the Google sessions, the reminders).
// Every operation may fail with SecureStoreException; deleting a key that is
// not there succeeds.
class SecureStore
{
public:
    virtual ~SecureStore() = default;
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    virtual QCoro::Task<> remove(QString key) = 0;
};

// The system keychain through QtKeychain, with the plain-text fallback off.
class KeychainSecureStore final : public SecureStore
{
public:
    explicit KeychainSecureStore(QString service = QStringLiteral("Mirl Mail"));
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

private:
    QString m_service;
};
