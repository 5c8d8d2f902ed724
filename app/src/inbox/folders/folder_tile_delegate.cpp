/*
 * Paints the rows of both folder lists and tells the view how tall each one is. The two methods
 * switch on the row's kind, read from the model by role, and paint() fetches its other values the
 * same way, so nothing is cached between calls. They have to agree on each kind, since painting
 * centres its content in the height that sizeHint() reserved. m_compact changes the look of tiles,
 * not their height.
 */
#include "inbox/folders/folder_tile_delegate.h"

#include "inbox/folders/folder_icon.h"
#include "inbox/folders/folder_panel_model.h"
#include "theme/mail_colors.h"
#include "widgets/mail_glyphs.h"

#include <QPainter>
#include <QPainterPath>

namespace {

QFont pixelFont(double size, int weight)
{
    QFont font;
    // setPixelSize() takes whole numbers, so a fractional size is set in points instead: 12.5 px
    // becomes 12.5 * 0.75 = 9.375 pt, which equals it at 96 dpi. For 13 the pixel size stands.
    font.setPixelSize(qRound(size));
    if (size != qRound(size))
        font.setPointSizeF(size * 0.75);
    font.setWeight(QFont::Weight(weight));
    return font;
}

QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(alpha);
    return color;
}

}  // namespace

QSize FolderTileDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const int width = option.rect.width();
    switch (FolderPanelModel::Kind(index.data(FolderPanelModel::KindRole).toInt())) {
    case FolderPanelModel::Kind::tile:
        return {width, kTileHeight};
    case FolderPanelModel::Kind::divider:
        return {width, kDividerHeight};
    case FolderPanelModel::Kind::section:
        return {width, kSectionHeight};
    case FolderPanelModel::Kind::accountHeading:
        return {width, kHeadingHeight};
    case FolderPanelModel::Kind::empty:
        return {width, kEmptyHeight};
    }
    return {width, kTileHeight};
}

void FolderTileDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRectF rect = QRectF(option.rect).adjusted(kSideInset, 0, -kSideInset, 0);
    const QString text = index.data(Qt::DisplayRole).toString();
    switch (FolderPanelModel::Kind(index.data(FolderPanelModel::KindRole).toInt())) {
    case FolderPanelModel::Kind::tile: {
        const bool open = index.data(FolderPanelModel::OpenRole).toBool();
        const bool highlighted = index.data(FolderPanelModel::HighlightedRole).toBool();
        QColor fill = Qt::transparent;
        // Open wins over highlighted; a tile that is neither keeps alpha 0 and gets no background.
        if (open)
            fill = withAlpha(MailColors::lavender(), m_compact ? 0.12 : 0.16);
        else if (highlighted)
            fill = MailColors::surfaceSoft();
        // Leaves 4 px between the fills of neighbouring tiles.
        const QRectF tile = rect.adjusted(0, 2, 0, -2);
        if (fill.alpha() > 0) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(fill);
            painter->drawRoundedRect(tile, 10, 10);
        }
        const QColor ink = open ? MailColors::lavender() : MailColors::text();
        // In compact mode the open tile's icon is coloured but its name is not; the check mark on
        // the right marks it as well.
        const QColor nameInk = open && !m_compact ? MailColors::lavender() : MailColors::text();
        const double glyph = 20;
        painter->save();
        // The origin is moved to the glyph's top left corner, and the inner save and restore keep
        // that move from shifting the rest of the tile.
        painter->translate(tile.left() + 12, tile.center().y() - glyph / 2);
        folderIcon(index.data(FolderPanelModel::FolderIdRole).toString())(*painter, glyph, ink);
        painter->restore();
        const int count = index.data(FolderPanelModel::CountRole).toInt();
        // The right limit for the name, moved left by whatever is drawn there. With a tile ending
        // at 360 it starts at 348; the 20 px check mark and a 10 px gap bring it to 318, and the
        // name is elided at that point.
        double right = tile.right() - 12;
        if (open && m_compact) {
            painter->save();
            painter->translate(right - glyph, tile.center().y() - glyph / 2);
            glyphs::checkMark(*painter, glyph, MailColors::lavender());
            painter->restore();
            right -= glyph + 10;
        } else if (open && count > 0) {
            const QFont countFont = pixelFont(12.5, 600);
            painter->setFont(countFont);
            const QString number = QString::number(count);
            const double w = QFontMetricsF(countFont).horizontalAdvance(number);
            painter->setPen(ink);
            painter->drawText(QRectF(right - w, tile.top(), w + 1, tile.height()), Qt::AlignVCenter | Qt::AlignRight,
                              number);
            right -= w + 10;
        }
        const QFont nameFont = pixelFont(15, open ? 600 : 500);
        painter->setFont(nameFont);
        painter->setPen(nameInk);
        // Inset 12, icon 20 and gap 14: names start 46 px into the tile, whether or not it is
        // open.
        const double left = tile.left() + 12 + glyph + 14;
        const QString shown = QFontMetricsF(nameFont).elidedText(text, Qt::ElideRight, right - left);
        painter->drawText(QRectF(left, tile.top(), right - left, tile.height()), Qt::AlignVCenter | Qt::AlignLeft,
                          shown);
        break;
    }
    case FolderPanelModel::Kind::divider: {
        painter->setPen(QPen(MailColors::line(), 1));
        const double y = rect.center().y() + 0.5;
        painter->drawLine(QPointF(rect.left() + 4, y), QPointF(rect.right() - 4, y));
        break;
    }
    case FolderPanelModel::Kind::section: {
        // The 14 px taken off the top set the header apart from the rows above; text and chevron
        // are centred in what remains.
        const QRectF line = rect.adjusted(12, 14, -12, 0);
        const QFont font = pixelFont(13, 600);
        painter->setFont(font);
        painter->setPen(MailColors::textMuted());
        painter->drawText(line, Qt::AlignVCenter | Qt::AlignLeft, text);
        const double w = QFontMetricsF(font).horizontalAdvance(text);
        const double size = 16;
        painter->save();
        // The origin goes to the chevron's centre, so that rotate(90) turns it in place from right
        // to down; the second translate then steps back to its top left corner.
        painter->translate(line.left() + w + 4 + size / 2, line.center().y());
        if (index.data(FolderPanelModel::ExpandedRole).toBool())
            painter->rotate(90);
        painter->translate(-size / 2, -size / 2);
        glyphs::chevronRight(*painter, size, MailColors::textMuted());
        painter->restore();
        break;
    }
    case FolderPanelModel::Kind::accountHeading: {
        const QRectF line = rect.adjusted(12, 0, -12, 0);
        painter->setPen(Qt::NoPen);
        painter->setBrush(index.data(FolderPanelModel::AccentRole).value<QColor>());
        painter->drawEllipse(QPointF(line.left() + 3.5, line.center().y()), 3.5, 3.5);
        const QFont font = pixelFont(12.5, 400);
        painter->setFont(font);
        painter->setPen(MailColors::textFaint());
        // The dot's 7 px plus a gap of 8.
        const QRectF textRect = line.adjusted(7 + 8, 0, 0, 0);
        painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                          QFontMetricsF(font).elidedText(text, Qt::ElideRight, textRect.width()));
        break;
    }
    case FolderPanelModel::Kind::empty: {
        painter->setFont(pixelFont(14, 400));
        painter->setPen(MailColors::textMuted());
        painter->drawText(rect.adjusted(12, 0, -12, 0), Qt::AlignVCenter | Qt::AlignLeft, text);
        break;
    }
    }
    painter->restore();
}
