#pragma once

#include <QIcon>
#include <QObject>
#include <QString>

#include <memory>

class QMenu;
class QSystemTrayIcon;

// The icon in the desktop's notification area, as the main window uses it.
// An interface so that the window's tray behaviour runs without a desktop.
class TrayIcon : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Puts the icon in the tray; true when the desktop has a tray for it.
    virtual bool add() = 0;
    // Whether the icon is in a tray now (a tray may come and go).
    virtual bool isShown() const = 0;
    virtual void update(const QIcon& icon, const QString& tip) = 0;
    virtual void setMenu(QMenu* menu) = 0;
    // A balloon from the icon; true when it was shown.
    virtual bool showMessage(const QString& title, const QString& body) = 0;

signals:
    // A click on the icon, or the icon chosen with the keyboard.
    void activated();
    // A click on the balloon shown last.
    void messageClicked();
};

// The tray icon of the desktop, through QSystemTrayIcon.
class SystemTrayIcon final : public TrayIcon
{
    Q_OBJECT
public:
    explicit SystemTrayIcon(QObject* parent = nullptr);
    ~SystemTrayIcon() override;

    bool add() override;
    bool isShown() const override;
    void update(const QIcon& icon, const QString& tip) override;
    void setMenu(QMenu* menu) override;
    bool showMessage(const QString& title, const QString& body) override;

private:
    std::unique_ptr<QSystemTrayIcon> m_icon;
};
