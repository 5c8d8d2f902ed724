/*
 * Keeps a copy of unsent typed text on disk, one JSON file per key, so that it can be read back
 * later. Writes and removals go through enqueue(), which puts them on a chain for their key, finds
 * the data folder and runs the file work on the workers. Reading first waits for that key's chain,
 * so it sees what was queued before it. Failures of queued jobs are logged and go no further, so
 * callers of write() and remove() never learn of them.
 */
#include "mail/typed_text_copies.h"

#include "platform/debug_log.h"
#include "platform/file_ops.h"
#include "platform/json_writer.h"
#include "platform/workers.h"
#include "storage/app_data_directory.h"
#include "storage/crash_safe_file.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Permissions are set on every call, so a folder that already exists is narrowed to its owner too.
void makePrivateFolder(const QString& folder)
{
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Attachments are dropped from a local copy, leaving the caller's draft whole. Without an id the
// "draftId" key is left out, which read() turns back into an empty optional.
QByteArray copyText(const ComposeDraft& draft, const std::optional<QString>& draftId)
{
    ComposeDraft text = draft;
    text.attachments.clear();
    JsonWriter out;
    out.beginObject();
    out.key(QStringLiteral("draft"));
    text.writeJson(out);
    if (draftId) {
        out.key(QStringLiteral("draftId"));
        out.value(*draftId);
    }
    out.endObject();
    return out.bytes();
}

}  // namespace

TypedTextCopies::TypedTextCopies(QString applicationSupport, Workers& workers, FileOps& ops)
    : m_base(std::move(applicationSupport)), m_workers(workers), m_ops(ops)
{
}

QString TypedTextCopies::composerKey()
{
    return QStringLiteral("compose");
}

QString TypedTextCopies::replyKey(const QString& accountId, const QString& threadId)
{
    // The newline keeps the two ids apart: "ab" with "c" and "a" with "bc" would otherwise hash
    // alike. Hashing also gives a file name of fixed length and plain characters, "reply-" plus 32
    // hex digits.
    const QByteArray hash =
        QCryptographicHash::hash((accountId + u'\n' + threadId).toUtf8(), QCryptographicHash::Sha256).toHex();
    return QStringLiteral("reply-") + QString::fromLatin1(hash.left(32));
}

QString TypedTextCopies::pathOf(const QString& dataFolder, const QString& key)
{
    return dataFolder + QStringLiteral("/typed/") + key + QStringLiteral(".json");
}

void TypedTextCopies::write(const QString& key, ComposeDraft draft, std::optional<QString> draftId)
{
    // Serialised before queueing, so the job holds the text as it was at this call.
    const QByteArray text = copyText(draft, draftId);
    FileOps* ops = &m_ops;
    enqueue(key, [key, text, ops](const QString& dataFolder) {
        const QString path = pathOf(dataFolder, key);
        makePrivateFolder(QFileInfo(path).path());
        // Private from its first byte, then moved over the older copy in one step.
        CrashSafeFile::writeTemporary(path, [&text](QFile& file) {
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
            if (file.write(text) != text.size())
                throw FileStoreException(QStringLiteral("Could not write %1").arg(file.fileName()));
        });
        const int code = ops->rename(CrashSafeFile::tmpPath(path), path);
        if (code != FileOps::Ok) {
            QFile::remove(CrashSafeFile::tmpPath(path));
            throw FileStoreException(QStringLiteral("Could not keep the typed text (error %1).").arg(code), code);
        }
    });
}

void TypedTextCopies::remove(const QString& key)
{
    enqueue(key, [key](const QString& dataFolder) {
        const QString path = pathOf(dataFolder, key);
        CrashSafeFile::removeIfExists(path);
        // An interrupted write can leave typed text in the temporary file, so that goes as well.
        CrashSafeFile::removeIfExists(CrashSafeFile::tmpPath(path));
    });
}

void TypedTextCopies::enqueue(const QString& key, std::function<void(const QString& dataFolder)> job)
{
    Workers* workers = &m_workers;
    // The job takes copies and the workers pointer instead of this; the workers must outlive
    // whatever is queued.
    const QString base = m_base;
    m_chains[key].enqueue([workers, base, job]() -> QCoro::Task<> {
        try {
            const QString dataFolder = co_await appDataDirectory(base);
            auto running = workers->run([job, dataFolder] { job(dataFolder); });
            co_await running;
        } catch (...) {
            // The composer still holds the text; the next pause tries again.
            qCDebug(mirlDebug) << "A copy of the typed text could not be kept.";
        }
    });
}

QCoro::Task<std::optional<TypedTextCopies::Copy>> TypedTextCopies::read(QString key)
{
    // Checking first keeps operator[] from adding an empty chain for a key that was never written.
    if (m_chains.contains(key)) {
        auto waiting = m_chains[key].idle();
        co_await waiting;
    }
    QString dataFolder;
    try {
        dataFolder = co_await appDataDirectory(m_base);
    } catch (...) {
        co_return std::nullopt;
    }
    const QString path = pathOf(dataFolder, key);
    auto reading = m_workers.run([path] { return CrashSafeFile::readJsonFile(path).object; });
    const std::optional<QJsonObject> object = co_await reading;
    if (!object || !object->value(u"draft").isObject())
        co_return std::nullopt;
    Copy copy;
    try {
        copy.draft = ComposeDraft::fromJson(object->value(u"draft").toObject());
    } catch (...) {
        co_return std::nullopt;
    }
    if (object->value(u"draftId").isString())
        copy.draftId = object->value(u"draftId").toString();
    co_return copy;
}

QCoro::Task<> TypedTextCopies::idle()
{
    // Iterates over a copy because m_chains may gain keys while this is suspended; chains added
    // after the call are not waited for.
    const QList<WriteChain> chains = m_chains.values();
    for (const WriteChain& chain : chains) {
        auto waiting = chain.idle();
        co_await waiting;
    }
}
