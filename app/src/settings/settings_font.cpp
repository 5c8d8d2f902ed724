#include "settings/settings_font.h"

QFont settingsFont(double pixelSize, int weight)
{
    QFont font;
    // Point sizes keep fractional pixel sizes; 1 px is 0.75 pt at the logical 96 dpi.
    font.setPointSizeF(pixelSize * 0.75);
    font.setWeight(QFont::Weight(weight));
    return font;
}
