/*
 * Stores one id as plain UTF-8 text, with loading and saving both turning failures into a quiet
 * default.
 */
#include "theme_store.h"

#include "platform/app_exception.h"
#include "platform/ecma_regex.h"
#include "storage/settings_file.h"

namespace {

const QString kFile = QStringLiteral("theme.txt");

std::optional<QString> readId(const QString& path)
{
    const auto bytes = readSettingsFile(path);
    if (!bytes)
        return std::nullopt;
    if (!bytes->isValidUtf8())
        throw FormatException(QStringLiteral("The file is not UTF-8 text."));
    const QString id = ecma::trim(QString::fromUtf8(*bytes));
    // Blank text counts as no choice rather than damage: returning none instead of throwing leaves
    // the file where it is.
    if (id.isEmpty())
        return std::nullopt;
    return id;
}

}  // namespace

QCoro::Task<std::optional<QString>> ThemeStore::load() const
{
    QString path;
    try {
        path = co_await settingsFilePath(m_base, kFile);
        co_return readId(path);
    } catch (...) {
        setAsideSettingsFile(path);
        co_return std::nullopt;
    }
}

QCoro::Task<> ThemeStore::save(QString id) const
{
    // Copies for use after the suspension, when the store may be gone; the FileOps object itself
    // must still exist.
    const QString base = m_base;
    FileOps* ops = m_ops;
    try {
        const QString path = co_await settingsFilePath(base, kFile);
        writeSettingsFile(*ops, path, id.toUtf8());
    } catch (...) {
    }
}
