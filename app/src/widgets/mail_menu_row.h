#pragma once

#include "mail_menu.h"

#include <QAbstractButton>

// The row of one menu entry (or the line of a divider), painted at the
// desktop metrics or, on a phone, at the phone's. Rows take the keyboard
// focus; Up and Down move between the enabled ones, Enter and Space choose.
class MailMenuRow : public QAbstractButton
{
    Q_OBJECT

public:
    // The sizes that differ between the desktop and the phone.
    struct Metrics
    {
        int paddingSides;
        int paddingVertical;
        int iconSize;
        int leadingGap;
        int checkSize;
        int chevronSize;
        int dividerIndent;
    };
    static constexpr Metrics desktopMetrics{16, 9, 18, 12, 17, 18, 16};
    static constexpr Metrics phoneMetrics{17, 10, 17, 13, 16, 17, 17};
    // The metrics of the running form.
    static const Metrics& metrics();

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
