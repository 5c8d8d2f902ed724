#pragma once

#include "models/mail_models.h"

#include <QWidget>

#include <functional>

class MailMenuButton;

// One signed-in account in the settings sheet: avatar, name and address,
// the active mark, the loaded thread count and a menu with Reconnect and
// Remove. A click outside the menu button selects the account.
class AccountTile : public QWidget
{
    Q_OBJECT

public:
    AccountTile(const MailAccount& account, bool active, std::function<void()> onTap,
                std::function<void()> onReconnect, std::function<void()> onRemove, QWidget* parent = nullptr);

    bool isActive() const { return m_active; }
    MailMenuButton* menuButton() const { return m_menu; }
    // The display name: the profile's name, else the subtitle.
    static QString displayName(const MailAccount& account);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_active;
    bool m_pressed = false;
    std::function<void()> m_onTap;
    MailMenuButton* m_menu = nullptr;
};
