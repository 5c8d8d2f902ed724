#pragma once

#include "mail_palette.h"

#include <QColor>
#include <QFont>
#include <QPalette>

#include <array>
#include <optional>

// One text style; every unset part is inherited from the font it is applied to.
struct MailTextStyle
{
    std::optional<double> size;           // logical pixels
    std::optional<int> weight;            // 100 .. 900
    std::optional<double> letterSpacing;  // logical pixels
    std::optional<double> height;         // line height as a multiple of the size
    std::optional<QColor> color;
    std::optional<int> widthAxis;         // variable-font "wdth" axis

    // `base` with the set parts of this style.
    QFont font(QFont base = QFont()) const;
    // This style with the parts that `over` sets taken from `over`.
    MailTextStyle merged(const MailTextStyle& over) const;
};

// Makes Inter the program's font when it is installed: the sizes of the
// layouts (a 58 px time column, 47 px rows) are drawn for a compact face,
// and the desktop's default may be much wider.
void installMailFont();

enum class MailTextRole {
    displayLarge, displayMedium, displaySmall,
    headlineLarge, headlineMedium, headlineSmall,
    titleLarge, titleMedium, titleSmall,
    bodyLarge, bodyMedium, bodySmall,
    labelLarge, labelMedium, labelSmall,
};

struct MailTextTheme
{
    std::array<std::optional<MailTextStyle>, 15> styles;

    std::optional<MailTextStyle>& operator[](MailTextRole role) { return styles[size_t(role)]; }
    const std::optional<MailTextStyle>& operator[](MailTextRole role) const { return styles[size_t(role)]; }
};

struct MailPopupMenuTheme
{
    QColor background;
    double radius = 18;
    QColor borderColor;
    double borderWidth = 1;
    int paddingTop = 8;
    int paddingBottom = 8;
    int paddingSides = 0;
    double elevation = 3;
    QColor shadow;
    bool surfaceTint = false;
};

struct MailToastTheme
{
    QColor background;
    QColor actionText;
    MailTextStyle content;
    double radius = 14;
    bool floating = true;
};

struct MailSheetTheme
{
    QColor background;
    QColor modalBackground;
    bool dragHandle = false;
};

// The widget theme of one palette.
struct MailTheme
{
    MailBrightness brightness = MailBrightness::dark;
    QPalette palette;  // for QApplication::setPalette
    QColor windowBackground;
    QColor divider;
    MailTextTheme textTheme;
    MailTextTheme primaryTextTheme;
    MailPopupMenuTheme popupMenu;
    MailToastTheme toast;
    MailSheetTheme bottomSheet;
};

// The theme of the current palette (`mailPalette()`); the shell builds it
// again after every palette change.
MailTheme buildMailTheme();

// The style of button labels: the theme's labelLarge, or an empty style.
MailTextStyle buttonText(const MailTextTheme& theme);
