/*
 * Runs keychain reads, writes and removals as coroutines over QtKeychain jobs. Each operation
 * creates its job, lets runJob start it and wait, copies the outcome out, schedules the job for
 * deletion and only then looks at the error code. An error ends in fail, which has
 * KeychainSecureStore::failure choose the exception and throws it; read and remove accept a
 * missing entry instead. A timeout is thrown by runJob itself, with the kind other.
 */
#include "secure_store.h"

#include "debug_log.h"

#include <QCoroSignal>

#include <qt6keychain/keychain.h>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// The keychain daemon can hang; never wait on it forever.
constexpr auto kKeychainTimeout = 30s;

// QtKeychain says "no backend" for some operations only; the others report
// the same missing service as a D-Bus failure, or as "Unknown error" when
// its keyring library cannot be used at all.
bool namesMissingService(const QString& text)
{
    // Compared whole, unlike the signs below, which may stand anywhere in a longer message.
    if (text.compare(QLatin1String("Unknown error"), Qt::CaseInsensitive) == 0)
        return true;
    static const char* const signs[] = {
        "org.freedesktop.DBus.Error.ServiceUnknown",  // KWallet not running
        "org.freedesktop.DBus.Error.NoServer",        // no session bus
        "org.freedesktop.secrets",                    // no Secret Service provider
        "autolaunch",                                 // no session bus to start one on
    };
    for (const char* sign : signs)
        if (text.contains(QLatin1String(sign), Qt::CaseInsensitive))
            return true;
    return false;
}

// One debug line per run for the missing keyring, however many stores meet it.
bool toldMissingKeyring = false;

[[noreturn]] void fail(int error, const QString& text)
{
    SecureStoreException failure = KeychainSecureStore::failure(error, text);
    if (failure.kind() == SecureStoreException::Kind::noService && !toldMissingKeyring) {
        toldMissingKeyring = true;
        // The raw text is logged here because the noService exception carries fixed advice and
        // drops the backend's own words.
        qCDebug(mirlDebug).noquote() << QStringLiteral("System keyring unavailable: ") + text;
    }
    throw failure;
}

template<typename Job>
QCoro::Task<> runJob(Job* job)
{
    // A job normally deletes itself after finishing, but the callers still read its error and text
    // once this returns. From then on the caller must delete it.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->start();
    auto finished = co_await qCoro(job, &QKeychain::Job::finished, kKeychainTimeout);
    if (!finished) {
        // The throw skips the caller's own deleteLater, so the job is released here. After a
        // timeout nobody may touch it again.
        job->deleteLater();
        throw SecureStoreException(QStringLiteral("Secure storage did not answer."));
    }
}

}  // namespace

bool isMissingKeyring(std::exception_ptr failure)
{
    // An exception_ptr can only be inspected by rethrowing it. A null one, or one holding another
    // type, falls through to false.
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const SecureStoreException& e) {
        return e.kind() == SecureStoreException::Kind::noService;
    } catch (...) {
    }
    return false;
}

SecureStoreException SecureStoreException::noService()
{
    return SecureStoreException(
        QStringLiteral("Mirl Mail keeps your Google sign-in in the system keyring, but no keyring service is "
                       "running. Install and start a Secret Service provider such as GNOME Keyring or KWallet, "
                       "unlock it, then open Mirl Mail again."),
        Kind::noService);
}

SecureStoreException SecureStoreException::accessDenied()
{
    return SecureStoreException(QStringLiteral("The system keyring is locked or refused access to Mirl Mail. "
                                               "Unlock your keyring (GNOME Keyring or KWallet), then open Mirl "
                                               "Mail again."),
                                Kind::accessDenied);
}

SecureStoreException KeychainSecureStore::failure(int keychainError, const QString& keychainText)
{
    // The text is consulted only for the catch-all OtherError code; a more specific code is taken
    // at its word. OtherError with "Unknown error" gives noService, while OtherError with " bad
    // reply " gives the kind other and "The system keyring failed: bad reply".
    if (keychainError == QKeychain::NoBackendAvailable
        || (keychainError == QKeychain::OtherError && namesMissingService(keychainText)))
        return SecureStoreException::noService();
    if (keychainError == QKeychain::AccessDenied || keychainError == QKeychain::AccessDeniedByUser)
        return SecureStoreException::accessDenied();
    const QString detail = keychainText.trimmed();
    return SecureStoreException(detail.isEmpty() ? QStringLiteral("The system keyring failed.")
                                                 : QStringLiteral("The system keyring failed: ") + detail);
}

KeychainSecureStore::KeychainSecureStore(QString service) : m_service(std::move(service)) {}

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString key)
{
    auto* job = new QKeychain::ReadPasswordJob(m_service);
    job->setKey(key);
    co_await runJob(job);
    const auto error = job->error();
    const QString text = job->textData();
    const QString message = job->errorString();
    job->deleteLater();
    // A missing key gives an empty optional, which keeps it apart from an entry whose text is
    // empty.
    if (error == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (error != QKeychain::NoError)
        fail(error, message);
    co_return text;
}

QCoro::Task<> KeychainSecureStore::write(QString key, QString value)
{
    auto* job = new QKeychain::WritePasswordJob(m_service);
    job->setKey(key);
    job->setTextData(value);
    co_await runJob(job);
    const auto error = job->error();
    const QString message = job->errorString();
    job->deleteLater();
    if (error != QKeychain::NoError)
        fail(error, message);
}

QCoro::Task<> KeychainSecureStore::remove(QString key)
{
    auto* job = new QKeychain::DeletePasswordJob(m_service);
    job->setKey(key);
    co_await runJob(job);
    const auto error = job->error();
    const QString message = job->errorString();
    job->deleteLater();
    // A missing entry counts as success, so removing the same key twice does not fail.
    if (error != QKeychain::NoError && error != QKeychain::EntryNotFound)
        fail(error, message);
}
