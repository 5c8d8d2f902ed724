#include "flat_button_style.h"

#include "theme/mail_colors.h"

QString flatButtonStyle(const QColor& color)
{
    // The focus shows as the pill's own ring: the style's square focus frame
    // would sit inside the pill and cut into the label.
    return QStringLiteral("QPushButton { background: transparent; color: %1; border: 2px solid transparent;"
                          " border-radius: 18px; outline: none; padding: 0 14px; min-height: 32px; font-size: 14px;"
                          " font-weight: 600; }"
                          "QPushButton:hover { background: %2; }"
                          "QPushButton:focus { background: %2; border-color: %4; }"
                          "QPushButton:disabled { color: %3; }")
        .arg(color.name(QColor::HexArgb), MailColors::surfaceSoft().name(QColor::HexArgb),
             MailColors::textFaint().name(QColor::HexArgb), color.name(QColor::HexArgb));
}
