#pragma once

#include "widgets/painted_icon.h"

#include <QString>

// The glyph in front of a folder's name in the folder panel.
PaintedIcon::PaintFunction folderIcon(const QString& folderId);
