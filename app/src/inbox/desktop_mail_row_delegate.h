#pragma once

#include <QBrush>
#include <QPen>
#include <QHash>
#include <QList>
#include <QPersistentModelIndex>
#include <QRegularExpression>
#include <QString>
#include <QStyledItemDelegate>

#include <optional>

class QListView;

// Paints the 47-pixel desktop inbox rows of InboxThreadListModel: gutter
// (unread dot or check box), sender, user-label chips, label chip, subject,
// snippet, paper clip, account dot and time, over the cursor, checked or
// hover background. Everything comes from the model's roles and the current
// palette; a row's shortened texts are kept per row revision and width, so
// repainting a row seen before allocates nothing.
//
// Clicks: a click on the check box (shown while any row is checked) asks for
// toggleRequested; any other click on a row asks for openRequested.
class DesktopMailRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    static constexpr int kRowHeight = 47;

    struct ColumnWidths
    {
        double sender = 118;
        double subject = 190;
    };
    // The columns for an inbox area `areaWidth` wide (rail and side pane included).
    static ColumnWidths columnWidths(double areaWidth, bool calendarSidebarShown);
    // The side pane's (or the calendar day sidebar's) width in an area that wide.
    static double sidePaneWidth(double areaWidth, bool calendarSidebarShown);

    explicit DesktopMailRowDelegate(QObject* parent = nullptr);

    void setColumnWidths(ColumnWidths widths);
    ColumnWidths columnWidths() const { return m_widths; }
    // The search words to mark in subjects and snippets (none: nothing marked).
    void setHighlights(const QStringList& terms);
    const QStringList& highlights() const { return m_highlights; }
    // Rotation of the loading item's arc, in degrees.
    void setSpinnerAngle(double degrees) { m_spinnerAngle = degrees; }

    // Uniform rows, hover tracking, no item selection, per-pixel scrolling, hand cursor.
    static void setUpView(QListView& view);

    // Where the parts of a row lie, for hit tests and tests.
    static QRectF gutterRect(const QRect& row);
    static QRectF accountDotRect(const QRect& row);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

signals:
    void openRequested(const QModelIndex& index);
    void toggleRequested(const QModelIndex& index);

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

private:
    // Stretches of a shown text to mark: (start, length).
    using Marks = QList<QPair<qsizetype, qsizetype>>;
    struct Chip
    {
        QString text;
        double width = 0;  // the whole chip
    };
    // The texts of one row as drawn at one width.
    struct Layout
    {
        QString sender;
        QList<Chip> userChips;
        std::optional<Chip> labelChip;
        QString subject;
        QString snippet;
        Marks subjectMarks;
        Marks snippetMarks;
        QString time;
        double timeWidth = 0;
        QBrush labelChipBrush;
        QPen labelChipPen;
        QBrush accountBrush;
    };

    const Layout& layoutFor(const QModelIndex& index, int rowWidth) const;
    void paintSpinner(QPainter& painter, const QRect& rect) const;

    QStringList m_highlights;
    QRegularExpression m_highlightPattern;
    ColumnWidths m_widths;
    double m_spinnerAngle = 0;
    mutable QHash<quint64, Layout> m_layouts;
    mutable int m_layoutWidth = -1;
    mutable const void* m_layoutType = nullptr;
    QPersistentModelIndex m_pressed;
};
