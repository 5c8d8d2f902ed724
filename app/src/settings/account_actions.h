#pragma once

#include <QWidget>

#include <functional>

class LabelButton;

// The last row of the accounts card: "Add Gmail account" taking the free
// width, a short divider, then "Reconnect".
class AccountActions : public QWidget
{
    Q_OBJECT

public:
    AccountActions(std::function<void()> onAdd, std::function<void()> onReconnect, QWidget* parent = nullptr);

    LabelButton* addButton() const { return m_add; }
    LabelButton* reconnectButton() const { return m_reconnect; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LabelButton* m_add;
    LabelButton* m_reconnect;
};
