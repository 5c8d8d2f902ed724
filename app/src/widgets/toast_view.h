#pragma once

#include "snack_bar.h"

#include <QAbstractButton>
#include <QWidget>

class QLabel;

// The text button of a toast: the action colour, 10 px of side padding, at least 30 high.
class ToastActionButton : public QAbstractButton
{
    Q_OBJECT

public:
    explicit ToastActionButton(const QString& label, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool m_hovered = false;
};

// The pill of a toast (key "toast"): at most 320 wide, as narrow as its text,
// the text centred and wrapping, then the action button when there is one.
class ToastView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int maxWidth = 320;
    static constexpr double radius = 18;

    explicit ToastView(const SnackBar& snackBar, QWidget* parent = nullptr);

    QLabel* label() const { return m_label; }
    ToastActionButton* actionButton() const { return m_button; }
    QMargins padding() const;
    QSize sizeHint() const override;

signals:
    void actionPressed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* m_label;
    ToastActionButton* m_button = nullptr;
    QColor m_background;
};
