#include "theme_store.h"

#include "platform/ecma_regex.h"
#include "storage/settings_file.h"

namespace {

const QString kFile = QStringLiteral("theme.txt");

QCoro::Task<std::optional<QString>> loadFrom(QString base)
{
    const QString path = co_await settingsFilePath(base, kFile);
    const auto bytes = readSettingsFile(path);
    if (!bytes || !bytes->isValidUtf8())
        co_return std::nullopt;
    const QString id = ecma::trim(QString::fromUtf8(*bytes));
    if (id.isEmpty())
        co_return std::nullopt;
    co_return id;
}

}  // namespace

QCoro::Task<std::optional<QString>> ThemeStore::load() const
{
    try {
        co_return co_await loadFrom(m_base);
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<> ThemeStore::save(QString id) const
{
    const QString base = m_base;
    try {
        const QString path = co_await settingsFilePath(base, kFile);
        overwriteSettingsFile(path, id.toUtf8());
    } catch (...) {
    }
}
