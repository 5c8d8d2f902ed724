/*
 * Finds or creates the application's private data folder and moves older data to its present
 * names. appDataDirectory() shares one lookup per base path through a process-wide table, and
 * forgetTriageAi() uses it to find its file. readMigrating() does for a secure-store key what
 * resolve() does for the folder: the new name wins, and the old one is tried only when it is
 * missing.
 */
#include "app_data_directory.h"

#include "platform/app_exception.h"
#include "platform/async.h"
#include "platform/shared_result.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

namespace {

const QString kFolder = QStringLiteral("mirl_mail");
const QString kLegacyFolder = QStringLiteral("vesk_mail");

void makePrivate(const QString& path)
{
    // The owner needs the execute bit to enter the folder.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QCoro::Task<QString> resolve(QString base)
{
    const QString path = base + u'/' + kFolder;
    const QString legacy = base + u'/' + kLegacyFolder;
    if (QFileInfo(path).isDir()) {
        makePrivate(path);
        co_return path;
    }
    // Reached only when the new folder is missing, so the move never has to merge two folders.
    if (QFileInfo(legacy).isDir()) {
        // A failed move leaves the old folder alone and starts with a new one.
        if (QDir().rename(legacy, path)) {
            makePrivate(path);
            co_return path;
        }
    }
    if (!QDir().mkpath(path))
        throw AppException(QStringLiteral("Could not create the application data folder."));
    makePrivate(path);
    co_return path;
}

// The table has no lock, so callers must stay on one thread.
QHash<QString, SharedResult<QString>>& directories()
{
    static QHash<QString, SharedResult<QString>> memo;
    return memo;
}

}  // namespace

QCoro::Task<QString> appDataDirectory(QString base)
{
    auto& memo = directories();
    auto it = memo.find(base);
    if (it == memo.end())
        it = memo.insert(base, SharedResult<QString>::start(resolve(base)));
    // Copied out before waiting, because another call may insert into the table meanwhile and
    // invalidate the iterator.
    SharedResult<QString> result = it.value();
    co_return co_await result;
}

QCoro::Task<std::optional<QString>> readMigrating(SecureStore& store, QString key, QString legacyKey)
{
    if (auto value = co_await store.read(key))
        co_return value;
    auto legacy = co_await store.read(legacyKey);
    if (!legacy)
        co_return std::nullopt;
    // Written before the old key is removed: if the write throws, the value is still under the old
    // key and the next read tries again.
    co_await store.write(key, *legacy);
    co_await store.remove(legacyKey);
    co_return legacy;
}

QCoro::Task<> forgetTriageAi(SecureStore& store, QString base)
{
    // The first failure ends the whole sequence, including the steps after it.
    try {
        static const char* const providers[] = {"anthropic", "openai", "gemini"};
        for (const char* provider : providers)
            co_await store.remove(QStringLiteral("mirl_mail_triage_ai_key_") + QLatin1String(provider));
        const QString dir = co_await appDataDirectory(base);
        const QString file = dir + QStringLiteral("/triage_ai.json");
        if (QFileInfo::exists(file))
            QFile::remove(file);
    } catch (...) {
        // Nothing to report: the settings are simply left for the next start.
    }
}
