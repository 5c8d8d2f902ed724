#pragma once

#include "settings/settings_row.h"

// A settings row that leads to another page: a chevron at its end.
class SettingsLinkRow : public SettingsRow
{
    Q_OBJECT

public:
    SettingsLinkRow(QString title, QString subtitle, PaintedIcon::PaintFunction icon, std::function<void()> onTap,
                    QWidget* parent = nullptr);
};
