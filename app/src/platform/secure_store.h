#pragma once

#include "app_exception.h"

#include <QCoroTask>
#include <QString>

#include <exception>
#include <optional>

// A failure of the platform's secure storage. Its message is the text the
// user sees.
class SecureStoreException : public AppException
{
public:
    enum class Kind {
        noService,     // no keyring service to talk to (none installed or running)
        accessDenied,  // the keyring is locked or refused access
        other,
    };
    explicit SecureStoreException(QString message, Kind kind = Kind::other)
        : AppException(std::move(message)), m_kind(kind)
    {
    }
    Kind kind() const { return m_kind; }

    // The failures whose text tells the user what to do about the keyring.
    static SecureStoreException noService();
    static SecureStoreException accessDenied();

private:
    Kind m_kind;
};

// Whether the failure only says that no keyring service is there. The store
// that met it has said so once already; its users add no line of their own.
bool isMissingKeyring(std::exception_ptr failure);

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

    // The failure for a QtKeychain error code (QKeychain::Error) and its text.
    static SecureStoreException failure(int keychainError, const QString& keychainText);

private:
    QString m_service;
};
