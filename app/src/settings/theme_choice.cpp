/*
 * Switches the current palette and saves the chosen id through a ThemeStore, in a folder held by
 * one process-wide optional that setThemeStoreFolder must fill before a save can happen.
 */
#include "settings/theme_choice.h"

#include "storage/theme_store.h"
#include "theme/mail_palette.h"

#include <optional>

namespace {
std::optional<QString>& storeFolder()
{
    static std::optional<QString> folder;
    return folder;
}
}  // namespace

void setThemeStoreFolder(QString applicationSupport)
{
    storeFolder() = std::move(applicationSupport);
}

void applyPalette(const MailPalette& palette)
{
    mailPalette().setValue(palette);
}

QCoro::Task<> storePaletteChoice(QString id)
{
    // Copied, so a later folder change leaves a running save alone.
    const std::optional<QString> folder = storeFolder();
    if (!folder)
        co_return;
    const ThemeStore store(*folder);
    auto save = store.save(std::move(id));
    co_await save;
}
