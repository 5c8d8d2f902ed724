/*
 * Finds an icon's colour by walking up its parents to the nearest button.
 */
#include "icon_colour.h"

#include "theme/mail_colors.h"

#include <QAbstractButton>

QColor iconColour(const QWidget* icon, const std::optional<QColor>& given)
{
    if (given)
        return *given;
    // The walk ends at the icon's window, so buttons outside it have no say.
    for (auto* p = icon && !icon->isWindow() ? icon->parentWidget() : nullptr; p; p = p->parentWidget()) {
        if (auto* button = qobject_cast<const QAbstractButton*>(p))
            return button->palette().color(QPalette::ButtonText);
        if (p->isWindow())
            break;
    }
    return MailColors::text();
}
