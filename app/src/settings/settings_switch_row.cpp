/*
 * Builds a settings row around a switch and leads both a click on the switch and a tap on the row
 * into one callback. The value is fixed at construction, so a repeated tap asks for the same new
 * value again.
 */
#include "settings/settings_switch_row.h"

#include "settings/settings_switch.h"

namespace {
SettingsRowFields switchFields(QString title, std::optional<QString> subtitle, PaintedIcon::PaintFunction icon,
                               QWidget* leading, bool value, const std::function<void(bool)>& onChanged)
{
    auto* toggle = new SettingsSwitch(value);
    toggle->setObjectName(QStringLiteral("settings-switch"));
    QObject::connect(toggle, &SettingsSwitch::changeRequested, toggle, [onChanged](bool on) {
        if (onChanged)
            onChanged(on);
    });
    SettingsRowFields fields;
    fields.title = std::move(title);
    fields.subtitle = std::move(subtitle);
    fields.icon = icon;
    fields.leading = leading;
    fields.trailing = toggle;
    // Calls the callback directly instead of clicking the switch, so one tap gives one call; with
    // value true it sends false.
    fields.onTap = [onChanged, value] {
        if (onChanged)
            onChanged(!value);
    };
    return fields;
}
}  // namespace

SettingsSwitchRow::SettingsSwitchRow(QString title, std::optional<QString> subtitle, PaintedIcon::PaintFunction icon,
                                     QWidget* leading, bool value, std::function<void(bool)> onChanged,
                                     QWidget* parent)
    : SettingsRow(switchFields(std::move(title), std::move(subtitle), icon, leading, value, onChanged), parent),
      m_value(value)
{
    setAccessibleDescription(value ? QStringLiteral("on") : QStringLiteral("off"));
}

SettingsSwitch* SettingsSwitchRow::toggle() const
{
    // The cast holds because switchFields puts a SettingsSwitch into the trailing field.
    return static_cast<SettingsSwitch*>(trailingPart());
}
