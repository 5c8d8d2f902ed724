#pragma once

#include "tray_icon.h"

#include <QList>
#include <QPair>

// A tray that records what the window shows in it. `shown` is whether the
// desktop has a tray; `acceptMessages` whether balloons get on screen.
class FakeTray final : public TrayIcon
{
    Q_OBJECT
public:
    bool add() override
    {
        ++adds;
        return shown;
    }
    bool isShown() const override { return shown; }
    void update(const QIcon& newIcon, const QString& newTip) override
    {
        icon = newIcon;
        tip = newTip;
    }
    void setMenu(QMenu* newMenu) override { menu = newMenu; }
    bool showMessage(const QString& title, const QString& body) override
    {
        if (!shown || !acceptMessages)
            return false;
        messages.append({title, body});
        return true;
    }

    void click() { emit activated(); }
    void clickMessage() { emit messageClicked(); }

    bool shown = true;
    bool acceptMessages = true;
    int adds = 0;
    QIcon icon;
    QString tip;
    QMenu* menu = nullptr;
    QList<QPair<QString, QString>> messages;
};
