#include "inbox_mode_store.h"

#include "platform/json_writer.h"
#include "storage/settings_file.h"

#include <QJsonObject>

namespace {

const QString kFile = QStringLiteral("inbox_mode.json");

QCoro::Task<> writeFlag(QString base, bool unified)
{
    try {
        const QString path = co_await settingsFilePath(base, kFile);
        JsonWriter w;
        w.beginObject().field(u"unified", unified).endObject();
        overwriteSettingsFile(path, w.bytes());
    } catch (...) {
    }
}

}  // namespace

QCoro::Task<bool> InboxModeStore::load() const
{
    const QString base = m_base;
    try {
        const std::optional<QJsonDocument> file = co_await readSettingsJson(base, kFile);
        if (!file)
            co_return false;
        const QJsonDocument& doc = *file;
        co_return doc.isObject() && doc.object().value(u"unified").toBool(false);
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<> InboxModeStore::save(bool unified)
{
    const QString base = m_base;
    SharedResult<> write = m_chain.enqueue([base, unified] { return writeFlag(base, unified); });
    co_await write;
}
