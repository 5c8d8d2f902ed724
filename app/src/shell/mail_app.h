#pragma once

#include "models/compose_draft.h"
#include "shell/mail_app_environment.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>

class EmailWebViewPoolHost;
class KeyboardRouteObserver;
class MailAppState;
class MethodChannelEnd;
class Navigator;
class NavigatorRoute;
class NoticeBanner;
class PermissionBanner;
class QLabel;
class PlatformIntents;
class ToastHost;

// The one root component of the application. The host puts it into its main
// window and reaches it only through the window channel ("mirl_mail/window").
// It shows the screen of the root state's phase: loading, connect account or
// the inbox.
class MailApp : public QWidget
{
    Q_OBJECT
public:
    MailApp(MailAppEnvironment environment, MethodChannelEnd* windowChannel, QWidget* parent = nullptr);
    ~MailApp() override;

    // The root state (the shell's own screens and tests read it).
    MailAppState& state() const { return *m_state; }
    // The screen of the current phase (the navigator's first route).
    QWidget* currentScreen() const { return m_screen; }
    Navigator* navigator() const { return m_navigator; }
    ToastHost* toasts() const { return m_toasts; }
    // The banner at the top of the window, while one is shown.
    PermissionBanner* permissionBanner() const;
    // The strip that tells, while it lasts, that changes cannot be saved.
    NoticeBanner* storageBanner() const;
    // The standing notices at the top of the window, while they are shown.
    NoticeBanner* signInNotice() const;
    NoticeBanner* staleMailNotice() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Fills in the sheets and pickers the mail screens open.
    void installScreenSeams();
    // Pooled web views for mail bodies: the off-screen host, prerendering and warm-up.
    void installEmailViews(MethodChannelEnd* windowChannel);
    void rebuild(NavigatorRoute* inPlaceOf = nullptr);
    void paletteChanged();
    void showToast(const QString& text);
    void tell(const QString& text);
    void showPermissionBanner(const QString& email, const QString& text);
    void showStorageNotice(const QString& text);
    // Shows, re-words or hides the state's standing notices; only over the inbox.
    void showNotices();

    MailAppState* m_state;
    Navigator* m_navigator;
    KeyboardRouteObserver* m_routeObserver;
    ToastHost* m_toasts;
    QPointer<EmailWebViewPoolHost> m_poolHost;
    bool m_poolWarmed = false;
    QPointer<QWidget> m_screen;
    QPointer<PermissionBanner> m_permissionBanner;
    NoticeBanner* m_storageNotice = nullptr;
    NoticeBanner* m_signInNotice = nullptr;
    NoticeBanner* m_staleMailNotice = nullptr;
    // What the current screen was built from.
    int m_builtPhase = -1;
    QPointer<QObject> m_builtController;
    // Mailto links and tapped notifications waiting for the inbox.
    PlatformIntents* m_intents = nullptr;
};

// The entry point: loads the saved palette, makes it current and builds the
// root component. The command-line arguments are not read.
QCoro::Task<MailApp*> startMailApp(MailAppEnvironment environment, MethodChannelEnd* windowChannel,
                                   QWidget* parent = nullptr);
