#pragma once

#include "widgets/painted_icon.h"

#include <QWidget>

#include <functional>
#include <optional>

class PaintedText;

// The fields of a settings row.
struct SettingsRowFields
{
    QString title;
    std::optional<QString> subtitle;
    PaintedIcon::PaintFunction icon = nullptr;
    QWidget* leading = nullptr;  // shown instead of the icon (ownership taken)
    QWidget* trailing = nullptr;  // at the right end (ownership taken)
    std::function<void()> onTap;
};

// One line of a settings card: leading part or icon, title and subtitle,
// trailing part; with onTap the whole row reacts to a click.
class SettingsRow : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMinHeight = 44;

    explicit SettingsRow(SettingsRowFields fields, QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;
    int heightForWidth(int width) const override;

    PaintedText* titleText() const { return m_title; }
    PaintedText* subtitleText() const { return m_subtitle; }
    QWidget* leadingPart() const { return m_leading; }
    QWidget* trailingPart() const { return m_trailing; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

    std::function<void()> m_onTap;

private:
    PaintedText* m_title = nullptr;
    PaintedText* m_subtitle = nullptr;
    QWidget* m_leading = nullptr;
    QWidget* m_trailing = nullptr;
    bool m_hovered = false;
    bool m_pressed = false;
};
