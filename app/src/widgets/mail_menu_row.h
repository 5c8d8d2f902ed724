#pragma once

#include "mail_menu.h"

#include <QAbstractButton>

// The row of one menu entry (or the line of a divider), painted at the
// desktop metrics. Rows take the keyboard focus; Up and Down move between
// the enabled ones, Enter and Space choose.
class MailMenuRow : public QAbstractButton
{
    Q_OBJECT

public:
    static constexpr int paddingSides = 16;
    static constexpr int paddingVertical = 9;
    static constexpr int iconSize = 18;
    static constexpr int leadingGap = 12;
    static constexpr int checkSize = 17;
    static constexpr int chevronSize = 18;
    static constexpr int trailingGap = 12;
    static constexpr int shortcutGap = 18;
    static constexpr double shortcutTextSize = 12.5;
    static constexpr int dividerHeight = 17;
    static constexpr double dividerThickness = 0.8;

    explicit MailMenuRow(MailMenuEntry entry, QWidget* parent = nullptr);

    const MailMenuEntry& entry() const { return m_entry; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    QFont labelFont() const;
    QFont shortcutFont() const;
    // Where the label is drawn (for tests and the leading widget's place).
    QRect labelRect() const;

    // Paints the stock icons used by rows and buttons into `box`.
    static void paintCheck(QPainter& p, const QRectF& box, const QColor& color);
    static void paintChevron(QPainter& p, const QRectF& box, const QColor& color);
    static void paintMoreVertical(QPainter& p, const QRectF& box, const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    int trailingWidth() const;
    int leadingWidth() const;

    MailMenuEntry m_entry;
    QWidget* m_leading = nullptr;
    bool m_hovered = false;
};
