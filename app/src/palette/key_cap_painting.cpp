/*
 * Measures and paints one key cap from ShortcutKey's constants and colours. Both steps use the
 * same font, so a box made by size leaves the text its padding.
 */
#include "palette/key_cap_painting.h"

#include "widgets/avatar_painting.h"
#include "widgets/shortcut_key.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>

#include <cmath>

namespace keycap {

QFont font()
{
    return avatar::fontAt(QGuiApplication::font(), ShortcutKey::kTextSize, 600);
}

QSizeF size(const QString& shown)
{
    const QFontMetricsF fm(font());
    // Rounding up keeps fractional text widths from being cut; the extra 2 leaves one pixel of
    // border on either side.
    return {std::ceil(fm.horizontalAdvance(shown)) + 2 * ShortcutKey::kPaddingX + 2,
            std::ceil(fm.height()) + 2 * ShortcutKey::kPaddingY + 2};
}

void paint(QPainter& painter, const QRectF& box, const QString& shown, bool highlighted)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const ShortcutKey::Colors colors = ShortcutKey::colorsFor(highlighted);
    painter.setPen(QPen(colors.border, 1));
    painter.setBrush(colors.background);
    // The half-pixel inset puts the 1-wide pen on whole pixels and inside the box.
    painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), ShortcutKey::kRadius, ShortcutKey::kRadius);
    painter.setFont(font());
    painter.setPen(colors.text);
    painter.drawText(box, Qt::AlignCenter, shown);
    painter.restore();
}

}  // namespace keycap
