/*
 * Keeps one boolean on disk as a small JSON object. Saves go through the write chain one after
 * another, while a load reads the file directly, without waiting for queued saves.
 */
#include "inbox_mode_store.h"

#include "platform/app_exception.h"
#include "platform/json_writer.h"
#include "storage/settings_file.h"

#include <QJsonObject>

namespace {

const QString kFile = QStringLiteral("inbox_mode.json");

QCoro::Task<> writeFlag(QString base, FileOps* ops, bool unified)
{
    // A failed write ends here, so the awaiting save still completes and the flag is not stored.
    try {
        const QString path = co_await settingsFilePath(base, kFile);
        JsonWriter w;
        w.beginObject().field(u"unified", unified).endObject();
        writeSettingsFile(*ops, path, w.bytes());
    } catch (...) {
    }
}

}  // namespace

QCoro::Task<bool> InboxModeStore::load() const
{
    const QString base = m_base;
    QString path;
    try {
        path = co_await settingsFilePath(base, kFile);
        const std::optional<QJsonDocument> file = readSettingsJson(path);
        if (!file)
            co_return false;
        const QJsonDocument& doc = *file;
        if (!doc.isObject())
            throw FormatException(QStringLiteral("The inbox mode is not an object."));
        // A missing key or a non-boolean such as 1 gives false without setting the file aside.
        co_return doc.object().value(u"unified").toBool(false);
    } catch (...) {
        setAsideSettingsFile(path);
        co_return false;
    }
}

QCoro::Task<> InboxModeStore::save(bool unified)
{
    const QString base = m_base;
    FileOps* ops = m_ops;
    SharedResult<> write = m_chain.enqueue([base, ops, unified] { return writeFlag(base, ops, unified); });
    co_await write;
}
