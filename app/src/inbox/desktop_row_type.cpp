/*
 * Prepares fonts, colours, pens, brushes and icon outlines ahead of time, so that painting a row
 * only reads finished values. The constructor copies its colours from MailColors, which makes the
 * object a snapshot that does not follow later theme changes by itself. current() therefore
 * replaces the whole object when the palette differs, and a reference from an earlier call is then
 * dangling: fetch it anew for each paint instead of storing it.
 */
#include "inbox/desktop_row_type.h"

#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "widgets/avatar_painting.h"

#include <QGuiApplication>
#include <QPainterPathStroker>

#include <memory>

namespace {

// The metrics are measured from the finished font, so a later change to the font would need new
// metrics too.
DesktopRowType::Text text(double pixelSize, int weight, const QColor& color)
{
    DesktopRowType::Text t;
    t.font = avatar::fontAt(QGuiApplication::font(), pixelSize, weight);
    t.color = color;
    t.pen = QPen(color);
    t.metrics = QFontMetricsF(t.font);
    return t;
}

// Scales the colour's own alpha instead of replacing it: 0.5 with a factor of 0.34 gives 0.17.
QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(color.alphaF() * alpha));
    return color;
}

QPainterPath stroked(const QPainterPath& path, double width)
{
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(path);
}

}  // namespace

const DesktopRowType& DesktopRowType::current()
{
    static std::unique_ptr<DesktopRowType> cache;
    const MailPalette& palette = mailPalette().value();
    if (!cache || cache->m_palette != &palette)
        cache.reset(new DesktopRowType(palette));
    return *cache;
}

DesktopRowType::DesktopRowType(const MailPalette& palette) : m_palette(&palette)
{
    senderUnread = text(12.5, 600, MailColors::text());
    senderRead = text(12.5, 500, MailColors::textMuted());
    subject = text(12.5, 500, MailColors::text());
    snippet = text(12, 400, MailColors::textFaint());
    time = text(11.5, 400, MailColors::textFaint());
    userChip = text(10.5, 600, MailColors::textMuted());
    labelChip = text(9, 700, MailColors::labelText());

    hairline = withAlpha(MailColors::line(), 0.34);
    activeEdge = MailColors::lavender();
    unreadDot = MailColors::blue();
    checkedBg = withAlpha(MailColors::lavender(), 0.11);
    selectedBg = MailColors::rowSelected();
    // The theme sets no hover colour of its own: a faint wash of the text colour.
    hoverBg = withAlpha(MailColors::text(), 0.05);
    chipBorder = MailColors::line();
    labelChipDefault = MailColors::peach();
    checkOn = MailColors::lavender();
    checkOff = MailColors::textFaint();
    clip = MailColors::textFaint();
    spinner = MailColors::lavender();
    // The pens and brushes copy the colour members, so they must come after the assignments above.
    chipPen = QPen(chipBorder, 1);
    spinnerPen = QPen(spinner, 2, Qt::SolidLine, Qt::FlatCap);
    unreadDotBrush = QBrush(unreadDot);
    labelChipDefaultBrush = QBrush(labelChipDefault);
    checkOnBrush = QBrush(checkOn);
    checkOffBrush = QBrush(checkOff);
    clipBrush = QBrush(clip);

    QPainterPath square;
    square.addRoundedRect(QRectF(3, 3, 18, 18), 2, 2);
    QPainterPath inner;
    inner.addRoundedRect(QRectF(5, 5, 14, 14), 0.5, 0.5);
    // The outer square spans 3 to 21 and the inner one 5 to 19, which leaves a frame 2 units
    // thick.
    checkBoxEmpty = square.subtracted(inner);
    QPainterPath tick;
    tick.moveTo(7, 12.3);
    tick.lineTo(10.2, 15.5);
    tick.lineTo(17, 8.7);
    // The tick is cut out of the full square, so the row's background shows through it.
    checkBoxTicked = square.subtracted(stroked(tick, 2));

    // A paper clip drawn along its middle line.
    QPainterPath clipLine;
    clipLine.moveTo(16.5, 6);
    clipLine.lineTo(16.5, 17.5);
    // Each arc begins exactly where the path stands, here at (16.5, 17.5), the right end of its
    // box; otherwise arcTo would add a joining line. The negative sweep runs clockwise, under the
    // bottom to (8.5, 17.5).
    clipLine.arcTo(QRectF(8.5, 13.5, 8, 8), 0, -180);
    clipLine.lineTo(8.5, 5);
    clipLine.arcTo(QRectF(8.5, 2.5, 5, 5), 180, -180);
    clipLine.lineTo(13.5, 15.5);
    clipLine.arcTo(QRectF(11.5, 14.5, 2, 2), 0, -180);
    clipLine.lineTo(11.5, 6);
    paperclip = stroked(clipLine, 1.5);
}
