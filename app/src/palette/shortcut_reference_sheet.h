#pragma once

#include <QCoroTask>
#include <QWidget>

class QScrollArea;
class ShortcutReferenceGrid;

// Every row of the shortcut reference table in two columns, left cell then
// right cell, each the action and its key cap; the shortcuts this program
// offers are highlighted, the others dimmed.
class ShortcutReferenceGrid : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMargin = 18;
    static constexpr int kColumnGap = 16;
    static constexpr int kCellHeight = 44;

    explicit ShortcutReferenceGrid(QWidget* parent = nullptr);

    int cellCount() const;
    // Cell `index` (the table's row) within the grid.
    QRect cellRect(int index) const;
    // The action text as painted (elided to fit its column).
    QString shownAction(int index) const;
    QString shownKeys(int index) const;
    // The colour the action text is painted in.
    QColor actionColor(int index) const;

    QSize sizeHint() const override;
    // The same for every width: the lines do not wrap.
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRectF keyCapRect(int index) const;
};

// The reference sheet: a box of 880 by 680 with its title, a close button
// and the scrolling grid.
class ShortcutReferenceSheet : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kWidth = 880;
    static constexpr int kHeight = 680;

    explicit ShortcutReferenceSheet(QWidget* parent = nullptr);

    ShortcutReferenceGrid* grid() const { return m_grid; }
    QScrollArea* scrollArea() const { return m_scroll; }

    QSize sizeHint() const override { return {kWidth, kHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    // Down and Up scroll by a line, Page Down and Page Up by a page, Home and End to the ends.
    void keyPressEvent(QKeyEvent* event) override;

private:
    ShortcutReferenceGrid* m_grid = nullptr;
    QScrollArea* m_scroll = nullptr;
};

// Opens the sheet over the window of `context`; completes when it has closed.
QCoro::Task<> showShortcutReference(QWidget* context);
