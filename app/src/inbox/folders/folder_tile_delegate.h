#pragma once

#include <QStyledItemDelegate>

// Paints the folder panel's rows from the model and the current palette;
// compact (the phone's dialog) marks the open tile with a check mark.
class FolderTileDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    static constexpr int kTileHeight = 44;
    static constexpr int kSectionHeight = 44;  // 14 above the header line
    static constexpr int kHeadingHeight = 30;
    static constexpr int kDividerHeight = 17;
    static constexpr int kEmptyHeight = 44;
    static constexpr int kSideInset = 10;

    using QStyledItemDelegate::QStyledItemDelegate;

    void setCompact(bool compact) { m_compact = compact; }
    bool isCompact() const { return m_compact; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    bool m_compact = false;
};
