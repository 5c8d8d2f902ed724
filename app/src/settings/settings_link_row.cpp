/*
 * Fills in the fields of a settings row with a chevron at the end; layout, input and painting are
 * all left to SettingsRow.
 */
#include "settings/settings_link_row.h"

#include "theme/mail_colors.h"
#include "widgets/mail_glyphs.h"

namespace {
SettingsRowFields linkFields(QString title, QString subtitle, PaintedIcon::PaintFunction icon,
                             std::function<void()> onTap)
{
    SettingsRowFields fields;
    fields.title = std::move(title);
    fields.subtitle = std::move(subtitle);
    fields.icon = icon;
    // Created without a parent; the SettingsRow constructor adopts it.
    fields.trailing = new PaintedIcon(&glyphs::chevronRight, 26, MailColors::textMuted(), nullptr);
    fields.onTap = std::move(onTap);
    return fields;
}
}  // namespace

// The fields are built before the base class exists, so the helper must not depend on this object.
SettingsLinkRow::SettingsLinkRow(QString title, QString subtitle, PaintedIcon::PaintFunction icon,
                                 std::function<void()> onTap, QWidget* parent)
    : SettingsRow(linkFields(std::move(title), std::move(subtitle), icon, std::move(onTap)), parent)
{
}
