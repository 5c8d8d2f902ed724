#include "secure_store.h"

#include <QCoroSignal>

#include <qt6keychain/keychain.h>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// The keychain daemon can hang; never wait on it forever.
constexpr auto kKeychainTimeout = 30s;

template<typename Job>
QCoro::Task<> runJob(Job* job)
{
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->start();
    auto finished = co_await qCoro(job, &QKeychain::Job::finished, kKeychainTimeout);
    if (!finished) {
        job->deleteLater();
        throw SecureStoreException(QStringLiteral("Secure storage did not answer."));
    }
}

}  // namespace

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
    if (error == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (error != QKeychain::NoError)
        throw SecureStoreException(message);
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
        throw SecureStoreException(message);
}

QCoro::Task<> KeychainSecureStore::remove(QString key)
{
    auto* job = new QKeychain::DeletePasswordJob(m_service);
    job->setKey(key);
    co_await runJob(job);
    const auto error = job->error();
    const QString message = job->errorString();
    job->deleteLater();
    if (error != QKeychain::NoError && error != QKeychain::EntryNotFound)
        throw SecureStoreException(message);
}
