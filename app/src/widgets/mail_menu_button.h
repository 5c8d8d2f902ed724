#pragma once

#include "mail_menu.h"

#include <QAbstractButton>

// A button that opens a mail menu built afresh at every opening. Its face is
// the given child (in a clickable area with corner radius 8) or an icon
// button showing the given icon or three vertical dots.
class MailMenuButton : public QAbstractButton
{
    Q_OBJECT

public:
    enum class Position { over, under };

    struct Options
    {
        std::function<QList<MailMenuEntry>()> itemBuilder;
        std::function<void(QVariant)> onSelected;
        QString tooltip;
        bool enabled = true;
        std::optional<QVariant> initialValue;
        Position position = Position::over;
        QPoint offset;
        std::optional<MailMenuConstraints> constraints;
        QWidget* child = nullptr;  // taken over
        QIcon icon;
    };

    explicit MailMenuButton(Options options, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QWidget* child() const { return m_options.child; }
    // Opens the menu (what a press does).
    void open();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QCoro::Task<> openMenu();

    Options m_options;
    bool m_hovered = false;
};
