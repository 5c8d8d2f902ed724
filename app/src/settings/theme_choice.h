#pragma once

#include <QCoroTask>
#include <QString>

struct MailPalette;

// Where the chosen palette is remembered: the folder of "theme.txt", set
// once at start. Without one, a choice holds for this run only.
void setThemeStoreFolder(QString applicationSupport);

// Makes `palette` the current one at once (the whole program follows).
void applyPalette(const MailPalette& palette);
// Stores the palette's id; never fails.
QCoro::Task<> storePaletteChoice(QString id);
