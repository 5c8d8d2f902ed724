#pragma once

#include "tray_icon.h"

#include "shell/mail_app_environment.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QIcon>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

class DesktopNotifications;
class Launcher;
class MethodChannel;
class PlatformHostEnd;
class QAction;
class QMenu;
struct MethodCallResult;

// The program's one main window "Mirl Mail": it holds the application's view,
// answers the application on the host end of the window channel
// ("mirl_mail/window"), keeps the tray icon with the unread count, hides to
// the tray on close, and shows meeting notifications on the desktop or, when
// the desktop has no notification service, as tray balloons.
class HostWindow : public QMainWindow
{
    Q_OBJECT
public:
    struct Options
    {
        std::shared_ptr<Launcher> launcher;    // opens Join links; the desktop's when empty
        std::unique_ptr<TrayIcon> tray;        // the desktop's tray icon when empty
        std::optional<QDBusConnection> bus;    // of the notification service; the session bus when empty
        // The phone form's launch mailto link, handed over on the mobile-host channel.
        std::optional<QString> launchMailto;
    };

    static const QString kChannelName;  // "mirl_mail/window"

    explicit HostWindow(Options options = {}, QWidget* parent = nullptr);
    // The window's first size on a screen whose free area is `available`.
    static QSize firstSize(bool phone, QSize available);
    ~HostWindow() override;

    // The window channel; the application gets its appEnd().
    MethodChannel* windowChannel() const { return m_channel; }
    // The mobile-host channel, in the phone form only; the application gets its appEnd().
    PlatformHostEnd* platformHost() const { return m_platform; }

    // Starts the application in this window and shows the window once the
    // application's view is in place. False when the application could not
    // be started (the window then stays hidden).
    QCoro::Task<bool> startApplication(MailAppEnvironment environment);
    // Puts the application's view in the window and shows the window.
    void setApplicationView(QWidget* view);

    // Shows, restores and raises the window.
    void bringToFront();
    // A later start's request ("show" or a mailto link): the window comes to
    // the front and a mailto link opens the composer (once the application
    // runs, when it does not yet).
    void openRequest(const QString& request);
    // Quit from the tray menu: the next close really closes.
    void quit();

    // The host end's handler of the window channel.
    MethodCallResult onWindowChannelCall(const QString& method, const QVariant& argument);
    // A meeting notification on the desktop, else as a tray balloon; true
    // when either was shown.
    bool showNotification(const QString& id, const QString& title, const QString& body, const QString& joinUrl);

    int unreadCount() const { return m_unreadCount; }
    QString pendingBalloonId() const { return m_pendingBalloonId; }
    QMenu* trayMenu() const { return m_trayMenu; }
    QAction* openAction() const { return m_openAction; }
    QAction* quitAction() const { return m_quitAction; }
    // The tray tip for an unread count.
    static QString trayTip(int unreadCount);

    static const QString kCloseBalloonTitle;
    static const QString kCloseBalloonText;

signals:
    // The window closed for real; the program ends.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void prepareGpuSurface();
    void addTrayIcon();
    void updateTrayIcon();
    void onBalloonClicked();
    void onNotificationClicked(const QString& id);
    void sendNotificationClicked(const QString& id);

    std::shared_ptr<Launcher> m_launcher;
    std::unique_ptr<TrayIcon> m_tray;
    MethodChannel* m_channel = nullptr;
    PlatformHostEnd* m_platform = nullptr;
    DesktopNotifications* m_notifications = nullptr;
    QMenu* m_trayMenu = nullptr;
    QAction* m_openAction = nullptr;
    QAction* m_quitAction = nullptr;
    QIcon m_normalIcon;
    QIcon m_unreadIcon;
    QPointer<QWidget> m_view;
    QWidget* m_surfacePrimer = nullptr;
    bool m_quitting = false;
    bool m_closeBalloonShown = false;
    QString m_pendingBalloonId;
    std::optional<QString> m_pendingMailto;
    int m_unreadCount = 0;
};
