#pragma once

#include "settings/settings_row.h"

class SettingsSwitch;

// A settings row whose trailing part is a switch showing `value`; the switch
// and a click anywhere else on the row both call onChanged with the new value.
class SettingsSwitchRow : public SettingsRow
{
    Q_OBJECT

public:
    SettingsSwitchRow(QString title, std::optional<QString> subtitle, PaintedIcon::PaintFunction icon,
                      QWidget* leading, bool value, std::function<void(bool)> onChanged, QWidget* parent = nullptr);

    SettingsSwitch* toggle() const;
    bool value() const { return m_value; }

private:
    bool m_value;
};
