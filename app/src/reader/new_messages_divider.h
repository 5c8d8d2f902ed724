#pragma once

#include <QWidget>

// "New message" between two rules, before the first new message.
class NewMessagesDivider : public QWidget
{
    Q_OBJECT

public:
    explicit NewMessagesDivider(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont m_font;
};
