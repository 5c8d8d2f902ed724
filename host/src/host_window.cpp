/*
 * Builds the main window with its tray icon, notifications and channels, and hosts the
 * application's widget. startApplication() awaits that widget, and setApplicationView() puts it in
 * the window, shows it and passes on a mailto request that came too early. Calls from the
 * application arrive in onWindowChannelCall(), which raises notifications and sets the unread
 * state of the tray; clicks go back through sendNotificationClicked(). m_quitting decides whether
 * closing hides the window to the tray or ends in closed().
 */
#include "host_window.h"

#include "desktop_notifications.h"
#include "host_icons.h"
#include "platform_host_end.h"
#include "tray_icon.h"

#include "content/links.h"
#include "models/mailto_draft.h"
#include "platform/app_exception.h"
#include "platform/async.h"
#include "platform/debug_log.h"
#include "platform/form_factor.h"
#include "platform/graphics_backend.h"
#include "platform/launcher.h"
#include "platform/method_channel.h"
#include "shell/mail_app.h"
#include "widgets/window_focus_return.h"

#include <QAction>
#include <QApplication>
#include <QScreen>
#include <QCloseEvent>
#include <QMenu>
#include <QOpenGLWidget>
#include <QVariantMap>

#include <limits>

#ifndef QT_NO_SESSIONMANAGER
#include <QSessionManager>
#endif

const QString HostWindow::kChannelName = QStringLiteral("mirl_mail/window");
const QString HostWindow::kCloseBalloonTitle = QStringLiteral("Mirl Mail is still running");
const QString HostWindow::kCloseBalloonText =
    QStringLiteral("It's in the tray. Click the icon to open it, or right-click to quit.");

namespace {

const QString kAppName = QStringLiteral("Mirl Mail");
constexpr int kTipLimit = 127;
constexpr int kBalloonTitleLimit = 63;
constexpr int kBalloonTextLimit = 255;

// The value under `key` when it is a string, else empty.
QString stringArgument(const QVariantMap& map, const QString& key)
{
    const QVariant value = map.value(key);
    // The type is tested first because toString() would also convert numbers: 5 gives an empty
    // string here, not "5".
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

bool isMap(const QVariant& value)
{
    return value.typeId() == QMetaType::QVariantMap || value.typeId() == QMetaType::QVariantHash;
}

// An integer that fits in 32 bits, else 0 (absent, text, a fraction, or too
// large all count as nothing).
int int32Argument(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong: {
        // The range is tested before the cast so that large values do not wrap: 3000000000 gives
        // 0, not -1294967296. Negative values that fit are kept.
        const qlonglong v = value.toLongLong();
        return v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max() ? int(v) : 0;
    }
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong v = value.toULongLong();
        return v <= qulonglong(std::numeric_limits<int>::max()) ? int(v) : 0;
    }
    default:
        return 0;
    }
}

// Both parameters are taken by value, so the coroutine owns them across the wait. References could
// dangle once the caller has returned.
QCoro::Task<> openJoinLink(std::shared_ptr<Launcher> launcher, QUrl url)
{
    auto opening = launcher->openUrl(url);
    const bool opened = co_await opening;
    if (!opened)
        qCDebug(mirlDebug) << "Could not open the meeting link.";
}

}  // namespace

// Options may bring its own launcher, tray and bus; the desktop versions fill in for those left
// out.
HostWindow::HostWindow(Options options, QWidget* parent)
    : QMainWindow(parent),
      m_launcher(options.launcher ? std::move(options.launcher) : std::make_shared<DesktopLauncher>()),
      m_tray(options.tray ? std::move(options.tray) : std::make_unique<SystemTrayIcon>()),
      m_normalIcon(markIcon()),
      m_unreadIcon(unreadMarkIcon())
{
    setWindowTitle(kAppName);
    new WindowFocusReturn(this);
    setWindowIcon(m_normalIcon);
    move(10, 10);
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a screen this rectangle is invalid, and firstSize() then answers with its preferred
    // size.
    const QRect available = screen ? screen->availableGeometry() : QRect();
    if (isPhoneForm()) {
        // No desktop minimum; the whole screen of a phone, else a common phone's size.
        if (screen && available.width() < kPhoneScreenWidth)
            setGeometry(available);
        else
            resize(firstSize(true, available.size()));
    } else {
        setMinimumSize(900, 600);
        resize(firstSize(false, available.size()));
    }

    // The window handles the host end of the channel; the application is given the other end in
    // startApplication().
    m_channel = new MethodChannel(kChannelName, this);
    m_channel->hostEnd()->setMethodCallHandler(
        [this](const QString& method, const QVariant& argument) { return onWindowChannelCall(method, argument); });
    // Made only in phone form. Later code tests this pointer to tell whether a phone is being
    // hosted.
    if (isPhoneForm())
        m_platform = new PlatformHostEnd(std::move(options.launchMailto), this);

    m_notifications = new DesktopNotifications(options.bus ? *options.bus : QDBusConnection::sessionBus(), this);
    connect(m_notifications, &DesktopNotifications::clicked, this, &HostWindow::onNotificationClicked);
    connect(m_notifications, &DesktopNotifications::joinRequested, this,
            [this](const QUrl& url) { fireAndForget(openJoinLink(m_launcher, url), QStringLiteral("Join")); });

    m_trayMenu = new QMenu(this);
    m_openAction = m_trayMenu->addAction(QStringLiteral("Open Mirl Mail"));
    m_trayMenu->setDefaultAction(m_openAction);
    m_trayMenu->addSeparator();
    m_quitAction = m_trayMenu->addAction(QStringLiteral("Quit"));
    connect(m_openAction, &QAction::triggered, this, &HostWindow::bringToFront);
    connect(m_quitAction, &QAction::triggered, this, &HostWindow::quit);

    connect(m_tray.get(), &TrayIcon::activated, this, &HostWindow::bringToFront);
    connect(m_tray.get(), &TrayIcon::messageClicked, this, &HostWindow::onBalloonClicked);
    // The icon is added last, when its menu and both connections exist, so an early click is not
    // lost.
    addTrayIcon();

#ifndef QT_NO_SESSIONMANAGER
    // The session is ending: closing must not only hide.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { m_quitting = true; });
#endif
}

QSize HostWindow::firstSize(bool phone, QSize available)
{
    // A laptop at scale 2 is 1280 x 800 logical pixels less its panels: the
    // window fits the area it is given, and the desktop keeps its minimum.
    const QSize wanted = phone ? QSize(390, 844) : QSize(1280, 800);
    // An unknown or empty area must not shrink the window to nothing.
    if (!available.isValid() || available.isEmpty())
        return wanted;
    // On the desktop, 1280 x 760 available gives 1280 x 760, but 800 x 500 gives 900 x 600, since
    // the minimum wins over the area. A phone area of 360 x 800 gives exactly that, with no lower
    // limit.
    const QSize fitted = wanted.boundedTo(available);
    return phone ? fitted : fitted.expandedTo(QSize(900, 600));
}

HostWindow::~HostWindow()
{
    // The tray icon goes before the window it belongs to.
    m_tray.reset();
}

// Yields true once the application is in the window, and false when the start failed or the window
// went away meanwhile. Exceptions thrown while starting are logged here and do not reach the
// caller.
QCoro::Task<bool> HostWindow::startApplication(MailAppEnvironment environment)
{
    // The window may be destroyed while the coroutine waits. This pointer then turns null, so
    // after the wait members are reached only through it.
    QPointer<HostWindow> self(this);
    if (environment.webViews)
        prepareGpuSurface();
    // The channel ends are fetched, and the environment completed, before the environment is moved
    // into startMailApp().
    MethodChannelEnd* appEnd = m_channel->appEnd();
    if (m_platform)
        environment.platformChannel = m_platform->channel()->appEnd();
    try {
        auto starting = startMailApp(std::move(environment), appEnd, nullptr);
        MailApp* app = co_await starting;
        if (!self) {
            // With the window gone nothing would take ownership of the widget, so it is deleted
            // here. Otherwise setCentralWidget() makes the window its owner.
            delete app;
            co_return false;
        }
        self->setApplicationView(app);
        co_return true;
    } catch (...) {
        qWarning().noquote() << "Mirl Mail could not start:" << currentExceptionText();
    }
    co_return false;
}

// Must run before the window's native handle is created; after that the call does nothing. It also
// does nothing when the helper already exists.
void HostWindow::prepareGpuSurface()
{
    // Mail pages draw through the GPU. Once the first one joins a window that
    // was made for plain drawing, Qt destroys the window and makes it again
    // (a black or missing frame, a new window id). A hidden GL child from the
    // start has the window made GPU-backed before it is first shown.
    // Drawing on the CPU, the window never changes kind.
    if (m_surfacePrimer || testAttribute(Qt::WA_WState_Created) || graphicsBackend() == GraphicsBackend::software)
        return;
    m_surfacePrimer = new QOpenGLWidget(this);
    // The helper stays hidden and takes neither clicks nor focus, so it has no part in the visible
    // interface. The window owns it as its parent.
    m_surfacePrimer->setObjectName(QStringLiteral("gpuSurfacePrimer"));
    m_surfacePrimer->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_surfacePrimer->setFocusPolicy(Qt::NoFocus);
    m_surfacePrimer->setGeometry(0, 0, 1, 1);
    m_surfacePrimer->hide();
}

void HostWindow::setApplicationView(QWidget* view)
{
    // Set before the pending request is replayed, because openRequest() holds requests back while
    // there is no view.
    m_view = view;
    setCentralWidget(view);
    // The window appears only now, with the application's first frame in it.
    show();
    view->setFocus(Qt::OtherFocusReason);
    // The pending request is emptied before the call, not after it: openRequest() may store the
    // request again when no handler is registered, and clearing afterwards would lose it.
    if (m_pendingMailto)
        openRequest(*std::exchange(m_pendingMailto, std::nullopt));
}

void HostWindow::bringToFront()
{
    if (!isVisible())
        show();
    // Clears only the minimised bit, so a maximised window comes back maximised.
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    raise();
    activateWindow();
}

// Brings the window forward for whatever request arrives, once there is a view. Only text starting
// with "mailto:", in either case, goes further.
void HostWindow::openRequest(const QString& request)
{
    if (m_view)
        bringToFront();
    if (!request.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive))
        return;
    const MailtoHandler handler = mailtoHandler();
    // A single request is kept; a later one takes the place of the earlier.
    if (!m_view || !handler) {
        m_pendingMailto = request;
        return;
    }
    try {
        // Parsing can throw FormatException on a malformed link. That is only logged, and the
        // window has already come forward.
        ComposeDraft draft = parseMailtoDraft(request);
        fireAndForget(handler(std::move(draft)), QStringLiteral("Could not open the mailto link"));
    } catch (const FormatException&) {
        qCDebug(mirlDebug) << "A later start handed over a link that is no mailto link.";
    }
}

void HostWindow::quit()
{
    // The flag must be set before the close event arrives, or closeEvent() would just hide the
    // window. Queuing the close lets the menu action that led here return first.
    m_quitting = true;
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

MethodCallResult HostWindow::onWindowChannelCall(const QString& method, const QVariant& argument)
{
    if (method == QLatin1String("focusAppView")) {
        if (m_view)
            m_view->setFocus(Qt::OtherFocusReason);
        return MethodCallResult::success();
    }
    if (method == QLatin1String("notify")) {
        // Malformed arguments count as a notification that was not shown, so the application gets
        // false and not an error.
        if (!isMap(argument))
            return MethodCallResult::success(false);
        const QVariantMap map = argument.toMap();
        const bool shown = showNotification(stringArgument(map, QStringLiteral("id")),
                                            stringArgument(map, QStringLiteral("title")),
                                            stringArgument(map, QStringLiteral("body")),
                                            stringArgument(map, QStringLiteral("joinUrl")));
        return MethodCallResult::success(shown);
    }
    if (method == QLatin1String("setUnread")) {
        // Values that are not whole numbers or do not fit become 0, which brings back the normal
        // icon.
        m_unreadCount = int32Argument(argument);
        updateTrayIcon();
        return MethodCallResult::success();
    }
    return MethodCallResult::notImplemented();
}

bool HostWindow::showNotification(const QString& id, const QString& title, const QString& body,
                                  const QString& joinUrl)
{
    // The desktop service comes first because it can offer Join. The balloon below is the
    // fallback: it has no use for `joinUrl`, and it cuts the title to 63 characters and the text
    // to 255.
    if (m_notifications->show(id, title, body, joinUrl))
        return true;
    if (!m_tray->isShown())
        return false;
    if (!m_tray->showMessage(title.left(kBalloonTitleLimit), body.left(kBalloonTextLimit)))
        return false;
    // Remembered only once the balloon is on screen: a refused balloon must
    // not take the place of the one that is.
    m_pendingBalloonId = id;
    return true;
}

QString HostWindow::trayTip(int unreadCount)
{
    // Zero and negative counts show the bare name; 3 gives "Mirl Mail · 3 unread".
    if (unreadCount <= 0)
        return kAppName;
    return (kAppName + QStringLiteral(" \u00B7 ") + QString::number(unreadCount) + QStringLiteral(" unread"))
        .left(kTipLimit);
}

void HostWindow::closeEvent(QCloseEvent* event)
{
    // Hiding makes sense only while the tray icon is there to bring the window back. Without it,
    // or when quitting, the close is real.
    if (m_quitting || !m_tray->isShown()) {
        QMainWindow::closeEvent(event);
        // closed() quits the program, so it is sent only when the close was accepted.
        if (event->isAccepted())
            emit closed();
        return;
    }
    // Ignoring the event keeps the window and the application in it alive; only its visibility
    // changes.
    event->ignore();
    hide();
    // The hint appears once in the window's lifetime. The remembered id is cleared first, so a
    // click on the hint is not reported as a click on an earlier notification.
    if (!m_closeBalloonShown) {
        m_closeBalloonShown = true;
        m_pendingBalloonId.clear();
        m_tray->showMessage(kCloseBalloonTitle, kCloseBalloonText);
    }
}

void HostWindow::addTrayIcon()
{
    m_tray->setMenu(m_trayMenu);
    // Icon and tip are set before add(), so the tray entry does not start out blank.
    updateTrayIcon();
    m_tray->add();
}

void HostWindow::updateTrayIcon()
{
    m_tray->update(m_unreadCount > 0 ? m_unreadIcon : m_normalIcon, trayTip(m_unreadCount));
}

void HostWindow::onBalloonClicked()
{
    bringToFront();
    // The id is empty for the closing hint, and such a click only opens the window. It is cleared
    // afterwards so that one balloon is reported at most once.
    if (!m_pendingBalloonId.isEmpty())
        sendNotificationClicked(m_pendingBalloonId);
    m_pendingBalloonId.clear();
}

void HostWindow::onNotificationClicked(const QString& id)
{
    // The service's signal carries its own id, so the remembered balloon id plays no part here.
    bringToFront();
    sendNotificationClicked(id);
}

void HostWindow::sendNotificationClicked(const QString& id)
{
    // A phone reports the tap on the mobile-host channel, as a phone's own notifications do.
    if (m_platform) {
        m_platform->notificationClicked(id);
        return;
    }
    // On the desktop the id goes to the application over the same channel that brought the notify
    // call.
    m_channel->hostEnd()->send(QStringLiteral("notificationClicked"), id);
}
