#pragma once

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QBrush>
#include <QPainterPath>
#include <QPen>

struct MailPalette;

// The styles every desktop inbox row draws with, built once per palette and
// shared by all rows. current() compares the palette by identity and builds
// the styles again after a palette change.
class DesktopRowType
{
public:
    struct Text
    {
        QFont font;
        QColor color;
        QPen pen;  // made once: painting sets it without building a new pen
        QFontMetricsF metrics{QFont()};
    };

    static const DesktopRowType& current();

    Text senderUnread;  // text, 12.5 px, 600
    Text senderRead;    // textMuted, 12.5 px, 500
    Text subject;       // text, 12.5 px, 500
    Text snippet;       // textFaint, 12 px
    Text time;          // textFaint, 11.5 px
    Text userChip;      // textMuted, 10.5 px, 600
    Text labelChip;     // labelText, 9 px, 700

    QColor hairline;       // bottom line of every row: line at 34 %
    QColor activeEdge;     // 3 px left edge of the cursor row
    QColor unreadDot;
    QColor checkedBg;      // lavender at 11 %
    QColor selectedBg;     // the cursor row
    QColor hoverBg;
    QColor chipBorder;
    QColor labelChipDefault;  // a label without its own colour
    QColor checkOn;
    QColor checkOff;
    QColor clip;
    QColor spinner;

    // Pens and brushes made once per palette, so painting a row builds none.
    QPen chipPen;
    QPen spinnerPen;
    QBrush unreadDotBrush;
    QBrush labelChipDefaultBrush;
    QBrush checkOnBrush;
    QBrush checkOffBrush;
    QBrush clipBrush;

    // Icon shapes in a 24-unit box.
    QPainterPath checkBoxEmpty;
    QPainterPath checkBoxTicked;
    QPainterPath paperclip;

private:
    explicit DesktopRowType(const MailPalette& palette);
    const MailPalette* m_palette;
};
