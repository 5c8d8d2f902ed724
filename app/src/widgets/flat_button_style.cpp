#include "flat_button_style.h"

#include "theme/mail_colors.h"

QString flatButtonStyle(const QColor& color)
{
    return QStringLiteral("QPushButton { background: transparent; color: %1; border: none; border-radius: 18px;"
                          " padding: 0 16px; min-height: 36px; font-size: 14px; font-weight: 600; }"
                          "QPushButton:focus, QPushButton:hover { background: %2; }"
                          "QPushButton:disabled { color: %3; }")
        .arg(color.name(QColor::HexArgb), MailColors::surfaceSoft().name(QColor::HexArgb),
             MailColors::textFaint().name(QColor::HexArgb));
}
