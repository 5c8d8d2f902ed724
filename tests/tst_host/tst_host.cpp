#include "desktop_notifications.h"
#include "fake_launcher.h"
#include "fake_tray.h"
#include "host_window.h"
#include "platform_host_end.h"
#include "program_instance.h"
#include "platform/form_factor.h"
#include "notification_stand_in.h"
#include "test_async.h"
#include "tst_shell/shell_rig.h"

#include "compose/compose_sheet.h"
#include "compose/recipient_line.h"

#include "platform/clock.h"
#include "platform/method_channel.h"
#include "storage/app_data_directory.h"

#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTextStream>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <csignal>
#include <memory>

#include <sys/prctl.h>

namespace {

const QString kNotificationsPath = QStringLiteral("/org/freedesktop/Notifications");

// True when the 32-pixel icon has the red dot in its upper right corner.
bool hasRedDot(const QIcon& icon)
{
    // One sample right of centre and near the top stands for the whole dot. The thresholds leave
    // room for shading at the edge. A null icon gives an invalid colour with red 0, hence false.
    const QColor c = icon.pixmap(32, 32).toImage().pixelColor(26, 5);
    return c.red() > 200 && c.green() < 100 && c.blue() < 100;
}

// Builds the argument of a "notify" call.
QVariantMap meeting(const QString& id, const QString& title, const QString& body, const QString& joinUrl = {})
{
    QVariantMap map{{QStringLiteral("id"), id}, {QStringLiteral("title"), title}, {QStringLiteral("body"), body}};
    // Tests for null, not for empty: leaving the parameter out omits the key, while an empty
    // string that is not null would still be sent as a joinUrl.
    if (!joinUrl.isNull())
        map.insert(QStringLiteral("joinUrl"), joinUrl);
    return map;
}

}  // namespace

// Qt Test runs the private slots in the order of their declaration. A slot ending in _data
// supplies rows for the slot without that ending, and init and cleanup run around every row too,
// so each row gets a window of its own.
class TestHost : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void channelCalls_data();
    void channelCalls();
    void trayMenuAndClicksBringTheWindowBack();
    void closeHidesWithTheBalloonOncePerRun();
    void closeWithoutTrayEndsTheProgram();
    void quitFromTheTrayMenuEndsTheProgram();
    void windowShowsWithTheApplicationView();
    void firstSizeFitsTheScreen_data();
    void firstSizeFitsTheScreen();
    void phoneFormOpensAtPhoneSize();
    void phoneFormHandsOverTheLaunchLink();
    void phoneFormReportsClicksAsTaps();
    void phoneFormOpensTheLaunchLinkInTheComposer();
    void desktopFormHasNoMobileChannel();
    void notifyWithJoinLinkSendsOneNotification();
    void joinLink_data();
    void joinLink();
    void notificationOfAnotherLinkHasNoJoin();
    void bodyIsEscapedForMarkupServices();
    void sameIdReplacesTheNotification();
    void actionsOfOtherNotificationsAreIgnored();
    void actionsFromAnotherSenderAreIgnored();
    void missingServiceFallsBackToBalloon();
    void refusedBalloonKeepsTheShownOnesId();
    void noServiceAndNoTrayShowsNothing();
    void laterStartHandsItsLinkToTheRunningCopy_data();
    void laterStartHandsItsLinkToTheRunningCopy();
    void killedCopyLeavesNoStuckLock();

private:
    // Besides returning the window, it points m_tray and m_launcher at the new window's fakes, so
    // both change with each call.
    std::unique_ptr<HostWindow> makeHost();
    MethodCallResult call(const QString& method, const QVariant& argument = {});
    // Called only by tests that want a notification service. Without it nobody owns the service
    // name on the private bus, and the window has to use tray balloons.
    void startStandIn();
    void stopStandIn();

    QProcess m_daemon;
    QString m_address;
    QThread* m_standInThread = nullptr;
    NotificationStandIn* m_standIn = nullptr;
    std::unique_ptr<HostWindow> m_host;
    // Not owned: the tray is moved into the window, so this pointer must not be used once that
    // window is gone.
    FakeTray* m_tray = nullptr;
    // Shared with the window, so a test can read which links were opened.
    std::shared_ptr<FakeLauncher> m_launcher;
    QStringList m_clicked;  // "notificationClicked" ids the application got
};

void TestHost::initTestCase()
{
    // A private session bus: no test talks to the user's desktop. The bus
    // ends with the test, even when the test dies.
    m_daemon.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // With --nofork the daemon stays the direct child of this process, so the death signal set
    // above and the terminate() in cleanupTestCase reach it. With --print-address it writes its
    // address to standard output, which is read below.
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    QVERIFY2(m_daemon.waitForStarted(), "dbus-daemon is missing");
    // Output may arrive in pieces, so the loop goes on until a whole line is there. A wait of 10
    // seconds without new data fails the run.
    while (!m_daemon.canReadLine())
        QVERIFY(m_daemon.waitForReadyRead(10000));
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    QVERIFY(!m_address.isEmpty());
    // Registers the connection under the name "host". makeHost later finds the same connection by
    // that name alone.
    QVERIFY(QDBusConnection::connectToBus(m_address, QStringLiteral("host")).isConnected());
}

void TestHost::cleanupTestCase()
{
    // Leaves the bus before the daemon is stopped, so the test does not lose a connection still in
    // use.
    QDBusConnection::disconnectFromBus(QStringLiteral("host"));
    m_daemon.terminate();
    m_daemon.waitForFinished();
}

void TestHost::init()
{
    // One TestHost object serves the whole run, so clicks recorded by the test before would
    // otherwise still be in the list.
    m_clicked.clear();
    m_host = makeHost();
}

void TestHost::cleanup()
{
    // A failed check returns from a phone test at once, possibly before its own switch back.
    // Resetting here keeps the phone form out of the next test's window.
    setFormFactor(FormFactor::desktop);
    // The window goes first, while the service it may have talked to is still on the bus.
    m_host.reset();
    stopStandIn();
}

std::unique_ptr<HostWindow> TestHost::makeHost()
{
    auto tray = std::make_unique<FakeTray>();
    // Taken before the move below, after which the local unique_ptr is empty.
    m_tray = tray.get();
    m_launcher = std::make_shared<FakeLauncher>();
    HostWindow::Options options;
    options.launcher = m_launcher;
    options.tray = std::move(tray);
    // Looks up the connection opened in initTestCase; it does not connect. A name that was never
    // connected would give a connection that is not usable.
    options.bus = QDBusConnection(QStringLiteral("host"));
    auto host = std::make_unique<HostWindow>(std::move(options));
    // Plays the application's side of the window channel. Other methods are answered with success
    // but not recorded, so m_clicked holds nothing but the reported meeting ids.
    host->windowChannel()->appEnd()->setMethodCallHandler([this](const QString& method, const QVariant& argument) {
        if (method == QLatin1String("notificationClicked"))
            m_clicked.append(argument.toString());
        return MethodCallResult::success();
    });
    return host;
}

MethodCallResult TestHost::call(const QString& method, const QVariant& argument)
{
    // The channel answers asynchronously; waiting here lets the tests read the result on the next
    // line.
    return waitTask(m_host->windowChannel()->appEnd()->invokeMethod(method, argument));
}

// Puts a notification service on the private bus. It lives in a thread of its own, so it can
// answer while the test's thread is busy waiting for that answer.
void TestHost::startStandIn()
{
    m_standInThread = new QThread;
    m_standIn = new NotificationStandIn;
    m_standIn->moveToThread(m_standInThread);
    m_standInThread->start();
    QDBusConnection bus = QDBusConnection::connectToBus(m_address, QStringLiteral("standIn"));
    // Registered from the stand-in's own thread, where the bus makes its helpers.
    bool registered = false;
    // The blocking call makes it sound to capture locals by reference and to read registered right
    // after it. It needs the other thread's event loop, so the thread is started first; with a
    // receiver in the calling thread it would deadlock.
    QMetaObject::invokeMethod(
        m_standIn,
        [&] {
            // The object is registered before the name is claimed: whoever sees the name on the
            // bus finds an object behind it. If the object fails, the name is not claimed at all.
            registered = bus.registerObject(kNotificationsPath, m_standIn,
                                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) &&
                         bus.registerService(DesktopNotifications::kService);
        },
        Qt::BlockingQueuedConnection);
    QVERIFY(registered);
}

void TestHost::stopStandIn()
{
    if (!m_standInThread)
        return;
    QMetaObject::invokeMethod(
        m_standIn,
        [] {
            // The name is withdrawn before the object, the reverse of startStandIn, so the name is
            // not left pointing at a missing object.
            QDBusConnection bus(QStringLiteral("standIn"));
            bus.unregisterService(DesktopNotifications::kService);
            bus.unregisterObject(kNotificationsPath);
        },
        Qt::BlockingQueuedConnection);
    QDBusConnection::disconnectFromBus(QStringLiteral("standIn"));
    // The object belongs to the other thread, so its deletion is posted there; deferred deletions
    // are still carried out when that thread finishes.
    m_standIn->deleteLater();
    m_standInThread->quit();
    // A QThread must have finished before it is deleted; deleting a running one aborts the
    // program.
    m_standInThread->wait();
    delete m_standInThread;
    // Cleared so that the next cleanup stops at the guard above instead of touching deleted
    // objects.
    m_standInThread = nullptr;
    m_standIn = nullptr;
}

void TestHost::channelCalls_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariant>("argument");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("tip");
    QTest::addColumn<bool>("unreadIcon");

    const int ok = int(MethodCallResult::Kind::Success);
    const int missing = int(MethodCallResult::Kind::NotImplemented);
    const QString plain = QStringLiteral("Mirl Mail");
    // Zero and negative counts mean the same: no count in the tip and no dot on the icon.
    QTest::newRow("setUnread 0") << "setUnread" << QVariant(0) << ok << QVariant() << plain << false;
    QTest::newRow("setUnread negative") << "setUnread" << QVariant(-4) << ok << QVariant() << plain << false;
    QTest::newRow("setUnread 3") << "setUnread" << QVariant(3) << ok << QVariant()
                                 << QStringLiteral("Mirl Mail \u00B7 3 unread") << true;
    // The integer's width does not matter, only whether the value fits: a 64-bit 7 counts as 7.
    QTest::newRow("setUnread 64-bit that fits") << "setUnread" << QVariant(qlonglong(7)) << ok << QVariant()
                                                << QStringLiteral("Mirl Mail \u00B7 7 unread") << true;
    // 1 shifted by 40 is 1,099,511,627,776, above the 32-bit limit of 2,147,483,647. The call
    // still succeeds, but the count is taken as none.
    QTest::newRow("setUnread beyond 32 bits") << "setUnread" << QVariant(qlonglong(1) << 40) << ok << QVariant()
                                              << plain << false;
    // QVariant could convert the text "3" or the fraction 3.0 to an integer, but neither is
    // accepted as a count. As with a missing argument, the call succeeds and the old count is
    // cleared.
    QTest::newRow("setUnread text") << "setUnread" << QVariant(QStringLiteral("3")) << ok << QVariant() << plain
                                    << false;
    QTest::newRow("setUnread fraction") << "setUnread" << QVariant(3.0) << ok << QVariant() << plain << false;
    QTest::newRow("setUnread nothing") << "setUnread" << QVariant() << ok << QVariant() << plain << false;
    // Method names are case-sensitive. A wrong spelling is answered with NotImplemented and
    // changes nothing.
    QTest::newRow("SetUnread") << "SetUnread" << QVariant(3) << missing << QVariant() << plain << false;
    // An argument that is not a map is no failed call: it answers success with the value false,
    // meaning that nothing was shown.
    QTest::newRow("notify list") << "notify" << QVariant(QVariantList{QStringLiteral("id")}) << ok << QVariant(false)
                                 << plain << false;
    // The id alone is enough; title and body may be absent.
    QTest::newRow("notify only id") << "notify" << QVariant(QVariantMap{{QStringLiteral("id"), QStringLiteral("a")}})
                                    << ok << QVariant(true) << plain << false;
    QTest::newRow("notify map") << "notify" << QVariant(meeting("a@x.com/e1", "Standup", "In 5 minutes")) << ok
                                << QVariant(true) << plain << false;
    QTest::newRow("Notify") << "Notify" << QVariant(meeting("a@x.com/e1", "Standup", "In 5 minutes")) << missing
                            << QVariant() << plain << false;
    QTest::newRow("focusAppView") << "focusAppView" << QVariant() << ok << QVariant() << plain << false;
    QTest::newRow("focusappview") << "focusappview" << QVariant() << missing << QVariant() << plain << false;
    QTest::newRow("unknown") << "openWindow" << QVariant() << missing << QVariant() << plain << false;
}

void TestHost::channelCalls()
{
    QFETCH(QString, method);
    QFETCH(QVariant, argument);
    QFETCH(int, kind);
    QFETCH(QVariant, value);
    QFETCH(QString, tip);
    QFETCH(bool, unreadIcon);

    // Start from a count, so that a call that must set 0 is seen doing it.
    QVERIFY(call(QStringLiteral("setUnread"), 12).isSuccess());
    QCOMPARE(m_tray->tip, QStringLiteral("Mirl Mail \u00B7 12 unread"));
    // The other methods start from 0, so the plain tip they expect shows that they left the count
    // alone. The comparison is case-sensitive: the "SetUnread" row is reset here too, or its tip
    // would still read 12 unread.
    if (!method.startsWith(QLatin1String("setUnread")))
        QVERIFY(call(QStringLiteral("setUnread"), 0).isSuccess());

    const MethodCallResult result = call(method, argument);
    QCOMPARE(int(result.kind), kind);
    QCOMPARE(result.value, value);
    QCOMPARE(m_tray->tip, tip);
    QCOMPARE(hasRedDot(m_tray->icon), unreadIcon);
    // The dot belongs to the tray icon alone; the window's own icon stays plain whatever the
    // count.
    QVERIFY(!hasRedDot(m_host->windowIcon()));
}

void TestHost::trayMenuAndClicksBringTheWindowBack()
{
    // The tray must hold the window's own menu, added once during construction; otherwise the
    // actions tested below would not be the ones the user sees.
    QCOMPARE(m_tray->menu, m_host->trayMenu());
    QCOMPARE(m_tray->adds, 1);
    const QList<QAction*> actions = m_host->trayMenu()->actions();
    QCOMPARE(actions.size(), 3);
    QCOMPARE(actions.at(0)->text(), QStringLiteral("Open Mirl Mail"));
    QCOMPARE(m_host->trayMenu()->defaultAction(), actions.at(0));
    QVERIFY(actions.at(1)->isSeparator());
    QCOMPARE(actions.at(2)->text(), QStringLiteral("Quit"));

    // A new window starts hidden, so the visibility checked next comes from the menu action.
    QVERIFY(!m_host->isVisible());
    m_host->openAction()->trigger();
    QVERIFY(m_host->isVisible());

    m_host->close();
    QVERIFY(!m_host->isVisible());
    m_tray->click();
    QVERIFY(m_host->isVisible());

    // Minimized differs from hidden: the window still counts as visible, so the click has to
    // restore it and not just show it.
    m_host->showMinimized();
    m_tray->click();
    QVERIFY(!m_host->isMinimized());
}

void TestHost::closeHidesWithTheBalloonOncePerRun()
{
    QSignalSpy closed(m_host.get(), &HostWindow::closed);
    m_host->show();
    // close() returns false because the window refuses the close event and hides instead, which
    // keeps the program running.
    QVERIFY(!m_host->close());
    QVERIFY(!m_host->isVisible());
    QCOMPARE(m_tray->messages.size(), 1);
    QCOMPARE(m_tray->messages.at(0).first, QStringLiteral("Mirl Mail is still running"));
    QCOMPARE(m_tray->messages.at(0).second,
             QStringLiteral("It's in the tray. Click the icon to open it, or right-click to quit."));

    // Clicking the first-close balloon only brings the window back.
    m_tray->clickMessage();
    QVERIFY(m_host->isVisible());

    // The second close hides the window as before but adds no balloon, so the message count stays
    // at 1.
    QVERIFY(!m_host->close());
    QVERIFY(!m_host->isVisible());
    QCOMPARE(m_tray->messages.size(), 1);
    QCOMPARE(closed.count(), 0);
    // Lets queued calls arrive first. Without this, an unwanted "notificationClicked" could still
    // be under way when the list is checked.
    QCoreApplication::processEvents();
    QVERIFY(m_clicked.isEmpty());
}

void TestHost::closeWithoutTrayEndsTheProgram()
{
    m_host.reset();
    m_host = makeHost();
    // Set after the window was built, so the outcome depends on the tray's state at the time of
    // closing, not at construction. With no icon to come back from, hiding would leave the program
    // out of reach.
    m_tray->shown = false;
    QSignalSpy closed(m_host.get(), &HostWindow::closed);
    m_host->show();
    // Here the close event is accepted: close() returns true, closed is emitted once, and no
    // balloon promises a tray icon.
    QVERIFY(m_host->close());
    QVERIFY(!m_host->isVisible());
    QCOMPARE(closed.count(), 1);
    QVERIFY(m_tray->messages.isEmpty());
}

void TestHost::quitFromTheTrayMenuEndsTheProgram()
{
    QSignalSpy closed(m_host.get(), &HostWindow::closed);
    m_host->show();
    m_host->quitAction()->trigger();
    // Waits, since the signal may come through the event loop after trigger() has returned.
    // Quitting skips the hide-to-tray path, as the missing balloon below shows.
    QTRY_COMPARE(closed.count(), 1);
    QVERIFY(!m_host->isVisible());
    QVERIFY(m_tray->messages.isEmpty());
}

void TestHost::windowShowsWithTheApplicationView()
{
    QCOMPARE(m_host->windowTitle(), QStringLiteral("Mirl Mail"));
    QCOMPARE(m_host->minimumSize(), QSize(900, 600));
    const QScreen* screen = QGuiApplication::primaryScreen();
    QCOMPARE(m_host->size(), HostWindow::firstSize(false, screen->availableGeometry().size()));
    QVERIFY(m_host->size().width() >= 900 && m_host->size().height() >= 600);
    // The window stays hidden until it has something to show; setApplicationView both installs the
    // view and shows the window.
    QVERIFY(!m_host->isVisible());

    auto* view = new QLabel(QStringLiteral("app"));
    // Gives the label a focus policy, so that "focusAppView" has a widget able to take the focus.
    view->setFocusPolicy(Qt::StrongFocus);
    m_host->setApplicationView(view);
    QVERIFY(m_host->isVisible());
    QCOMPARE(m_host->centralWidget(), view);
    QVERIFY(call(QStringLiteral("focusAppView")).isSuccess());
}

void TestHost::firstSizeFitsTheScreen_data()
{
    QTest::addColumn<bool>("phone");
    QTest::addColumn<QSize>("available");
    QTest::addColumn<QSize>("size");
    // A desktop window takes the smaller of 1280x800 and the available space, but never less than
    // 900x600. So 1280x768 gives 1280x768, while 800x560 is raised to 900x600 and is then larger
    // than the screen.
    QTest::newRow("large screen") << false << QSize(1920, 1050) << QSize(1280, 800);
    QTest::newRow("laptop at scale 2, a panel") << false << QSize(1280, 768) << QSize(1280, 768);
    QTest::newRow("smaller than the minimum") << false << QSize(800, 560) << QSize(900, 600);
    // A default QSize is -1 by -1, which is invalid. It must be told apart from a tiny screen,
    // which would give 900x600; here the full 1280x800 is expected.
    QTest::newRow("no screen") << false << QSize() << QSize(1280, 800);
    // A phone window is 390x844 with its height cut to what is available: 770 stays 770, while
    // 1000 leaves the full 844.
    QTest::newRow("phone on an 800-high screen") << true << QSize(1280, 770) << QSize(390, 770);
    QTest::newRow("phone on a tall screen") << true << QSize(1280, 1000) << QSize(390, 844);
}

void TestHost::firstSizeFitsTheScreen()
{
    QFETCH(bool, phone);
    QFETCH(QSize, available);
    QFETCH(QSize, size);
    QCOMPARE(HostWindow::firstSize(phone, available), size);
}

void TestHost::phoneFormOpensAtPhoneSize()
{
    // The form factor is a global setting that the window reads while it is built, so it has to be
    // set before the constructor runs.
    setFormFactor(FormFactor::phone);
    HostWindow::Options options;
    options.launcher = std::make_shared<FakeLauncher>();
    options.tray = std::make_unique<FakeTray>();
    options.bus = QDBusConnection(QStringLiteral("host"));
    auto phone = std::make_unique<HostWindow>(std::move(options));
    // Switched back as soon as the window exists, before any check can return early. The window
    // keeps the phone form it was built with.
    setFormFactor(FormFactor::desktop);
    QCOMPARE(phone->size(), HostWindow::firstSize(true, QGuiApplication::primaryScreen()->availableGeometry().size()));
    // The desktop minimum of 900x600 would force a phone window wider than its 390 pixels, so the
    // phone form has no minimum.
    QCOMPARE(phone->minimumSize(), QSize(0, 0));
}

void TestHost::phoneFormHandsOverTheLaunchLink()
{
    setFormFactor(FormFactor::phone);
    HostWindow::Options options;
    options.launcher = std::make_shared<FakeLauncher>();
    options.tray = std::make_unique<FakeTray>();
    options.bus = QDBusConnection(QStringLiteral("host"));
    options.launchMailto = QStringLiteral("mailto:bob@example.com?subject=Hi");
    auto phone = std::make_unique<HostWindow>(std::move(options));
    setFormFactor(FormFactor::desktop);
    // The platform channel exists in the phone form only, so this pointer is checked before it is
    // used.
    QVERIFY(phone->platformHost());
    MethodChannelEnd* app = phone->platformHost()->channel()->appEnd();
    QCOMPARE(app->name(), QStringLiteral("app.mirlmail.mail/platform"));

    MethodCallResult link = waitTask(app->invokeMethod(QStringLiteral("consumeInitialMailto")));
    QVERIFY(link.isSuccess());
    QCOMPARE(link.value, QVariant(QStringLiteral("mailto:bob@example.com?subject=Hi")));
    // Once only.
    link = waitTask(app->invokeMethod(QStringLiteral("consumeInitialMailto")));
    QCOMPARE(link.value, QVariant(QString()));
    // The program was not started by a tap on a notification: that is a success with an invalid
    // value, not an error.
    const MethodCallResult tap = waitTask(app->invokeMethod(QStringLiteral("consumeInitialNotification")));
    QVERIFY(tap.isSuccess());
    QVERIFY(!tap.value.isValid());
    // Reminders come through the window channel: alerts fixed in advance are not taken.
    const MethodCallResult alerts =
        waitTask(app->invokeMethod(QStringLiteral("scheduleMeetingAlerts"), QVariantList{}));
    QCOMPARE(alerts.kind, MethodCallResult::Kind::NotImplemented);
}

void TestHost::phoneFormReportsClicksAsTaps()
{
    setFormFactor(FormFactor::phone);
    auto tray = std::make_unique<FakeTray>();
    // Kept because the tray moves into the window, and m_tray still points at the tray of m_host,
    // not of this window.
    FakeTray* fakeTray = tray.get();
    HostWindow::Options options;
    options.launcher = std::make_shared<FakeLauncher>();
    options.tray = std::move(tray);
    options.bus = QDBusConnection(QStringLiteral("host"));
    auto phone = std::make_unique<HostWindow>(std::move(options));
    setFormFactor(FormFactor::desktop);
    QStringList clicked;
    // Records every method on the window channel, so the empty list at the end proves that the
    // click was not reported there as well.
    phone->windowChannel()->appEnd()->setMethodCallHandler([&](const QString& method, const QVariant&) {
        clicked.append(method);
        return MethodCallResult::success();
    });
    QList<QVariant> taps;
    phone->platformHost()->channel()->appEnd()->setMethodCallHandler(
        [&](const QString& method, const QVariant& argument) {
            if (method == QLatin1String("onNotificationTap"))
                taps.append(argument);
            return MethodCallResult::success();
        });
    QVERIFY(phone->showNotification(QStringLiteral("ann/x@example.com/ev7"), QStringLiteral("Standup"),
                                    QStringLiteral("In 10 minutes"), QString()));
    fakeTray->clickMessage();
    QTRY_COMPARE(taps.size(), 1);
    const QVariantMap map = taps.at(0).toMap();
    QCOMPARE(map.value(QStringLiteral("kind")), QVariant(QStringLiteral("meeting")));
    QCOMPARE(map.value(QStringLiteral("accountEmail")), QVariant(QStringLiteral("ann/x@example.com")));
    QCOMPARE(map.value(QStringLiteral("eventId")), QVariant(QStringLiteral("ev7")));
    QVERIFY(phone->isVisible());
    QCoreApplication::processEvents();
    QVERIFY(clicked.isEmpty());
}

void TestHost::phoneFormOpensTheLaunchLinkInTheComposer()
{
    ShellRig rig;
    // The composer needs an account to write from, so a session is in place before the application
    // starts.
    rig.addSession(QStringLiteral("ann@example.com"), QStringLiteral("Ann"));
    setFormFactor(FormFactor::phone);
    HostWindow::Options options;
    options.launcher = rig.launcher;
    options.tray = std::make_unique<FakeTray>();
    options.bus = QDBusConnection(QStringLiteral("host"));
    options.launchMailto = QStringLiteral("mailto:bob@example.com?subject=From%20the%20phone");
    auto phone = std::make_unique<HostWindow>(std::move(options));
    MailAppEnvironment environment = rig.environment();
    QVERIFY(waitTask(phone->startApplication(environment)));
    ComposeSheet* sheet = nullptr;
    // The assignment is part of the condition: the search is repeated until a composer exists, for
    // up to 10 seconds. The phone form stays set until then, so the whole start runs under it.
    QTRY_VERIFY_WITH_TIMEOUT((sheet = phone->findChild<ComposeSheet*>()), 10000);
    setFormFactor(FormFactor::desktop);
    QCOMPARE(sheet->subjectField()->text(), QStringLiteral("From the phone"));
    QCOMPARE(sheet->line(RecipientKind::to)->chips(), QStringList{QStringLiteral("bob@example.com")});
    // Requests still running would come back to a window that is being torn down. So they finish
    // first, then the window goes, and its remaining events are handled while the rig still
    // exists.
    QTRY_COMPARE(rig.http->inFlight, 0);
    phone.reset();
    drainEvents();
}

void TestHost::desktopFormHasNoMobileChannel()
{
    QVERIFY(!m_host->platformHost());
}

void TestHost::notifyWithJoinLinkSendsOneNotification()
{
    startStandIn();
    // The query holds an ampersand, so a link that was escaped or encoded again on its way would
    // no longer match.
    const QString link = QStringLiteral("https://meet.example.com/abc-defg?authuser=1&hs=2");
    const MethodCallResult result = call(
        QStringLiteral("notify"),
        meeting("ada@example.com/ev1", "Design review", "In 5 minutes\n\nRoom 4\nThird line", link));
    QVERIFY(result.isSuccess());
    QCOMPARE(result.value, QVariant(true));

    const QList<NotificationStandIn::Call> calls = m_standIn->calls();
    QCOMPARE(calls.size(), 1);
    const NotificationStandIn::Call& n = calls.at(0);
    QCOMPARE(n.appName, QStringLiteral("Mirl Mail"));
    QCOMPARE(n.replacesId, 0u);
    QCOMPARE(n.summary, QStringLiteral("Design review"));
    // Blank lines are dropped and the first two remaining lines kept: "In 5 minutes" and "Room 4"
    // stay, "Third line" goes.
    QCOMPARE(n.body, QStringLiteral("In 5 minutes\nRoom 4"));
    // The protocol sends actions as a flat list of pairs, key first and label second; "default" is
    // the click on the notification itself.
    QCOMPARE(n.actions, (QStringList{"default", "Open", "join", "Join", "dismiss", "Dismiss"}));
    QCOMPARE(n.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("app.mirlmail.mail"));
    // In the notification protocol 0 means that the notification does not expire by itself.
    QCOMPARE(n.expireTimeout, 0);
    QVERIFY(m_tray->messages.isEmpty());

    // Join opens the link and tells the application nothing.
    m_standIn->invokeAction(n.number, QStringLiteral("join"));
    QTRY_COMPARE(m_launcher->opened, QList<QUrl>{QUrl(link)});
    // Two equal QUrls need not come from the same text, so the encoded form is compared with the
    // link as well.
    QCOMPARE(m_launcher->opened.at(0).toString(QUrl::FullyEncoded), link);
    QVERIFY(m_clicked.isEmpty());
    QVERIFY(!m_host->isVisible());

    // A click on the notification raises the window and names the meeting.
    m_standIn->invokeAction(n.number, QStringLiteral("default"));
    // The notification was already used for Join, so this also shows that one action does not make
    // the window forget it.
    QTRY_COMPARE(m_clicked, QStringList{QStringLiteral("ada@example.com/ev1")});
    QVERIFY(m_host->isVisible());

    // Dismiss closes it.
    m_standIn->invokeAction(n.number, QStringLiteral("dismiss"));
    QTRY_COMPARE(m_standIn->closeRequests(), QList<uint>{n.number});
}

void TestHost::joinLink_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("usable");
    // A link is usable when it parses, has the scheme http or https in any letter case, and names
    // a host. The rows below each break one of these conditions.
    QTest::newRow("https") << "https://meet.example.com/abc" << true;
    QTest::newRow("http") << "http://example.com/j/123?pwd=x" << true;
    QTest::newRow("upper-case scheme") << "HTTPS://meet.example.com/abc" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("script") << "javascript:alert(1)" << false;
    // This one has a host and parses, so the scheme alone rules it out.
    QTest::newRow("custom scheme") << "zoommtg://zoom.us/join?confno=1" << false;
    QTest::newRow("no host") << "https:///path" << false;
    QTest::newRow("not a URL") << "https://exa mple.com/" << false;
}

void TestHost::joinLink()
{
    QFETCH(QString, link);
    QFETCH(bool, usable);
    // joinLink answers with an empty result for an unusable link, so emptiness is the whole
    // verdict.
    QCOMPARE(!DesktopNotifications::joinLink(link).isEmpty(), usable);
}

void TestHost::notificationOfAnotherLinkHasNoJoin()
{
    startStandIn();
    // An unusable link costs the notification its Join button, not its display: the call still
    // answers true.
    QCOMPARE(call(QStringLiteral("notify"), meeting("a/1", "Sync", "Now", "file:///etc/passwd")).value,
             QVariant(true));
    const QList<NotificationStandIn::Call> calls = m_standIn->calls();
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.at(0).actions, (QStringList{"default", "Open", "dismiss", "Dismiss"}));

    // Sent although "join" was never offered. Both signals come from the same sender in order, so
    // once the click behind it has arrived, the join has been handled and the launcher must still
    // be empty.
    m_standIn->invokeAction(calls.at(0).number, QStringLiteral("join"));
    m_standIn->invokeAction(calls.at(0).number, QStringLiteral("default"));
    QTRY_COMPARE(m_clicked.size(), 1);
    QVERIFY(m_launcher->opened.isEmpty());
}

void TestHost::bodyIsEscapedForMarkupServices()
{
    startStandIn();
    // Set before the "notify" call, since a service that announces "body-markup" reads the body as
    // markup. Unescaped, the i tags in this text would become formatting instead of being shown.
    m_standIn->setCapabilities({QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("body-markup")});
    QCOMPARE(call(QStringLiteral("notify"), meeting("a/1", "Q&A <b>", "Q&A <i>now</i>")).value, QVariant(true));
    const QList<NotificationStandIn::Call> calls = m_standIn->calls();
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.at(0).summary, QStringLiteral("Q&A <b>"));  // the title is never markup
    QCOMPARE(calls.at(0).body, QStringLiteral("Q&amp;A &lt;i&gt;now&lt;/i&gt;"));
}

void TestHost::sameIdReplacesTheNotification()
{
    startStandIn();
    QVERIFY(call(QStringLiteral("notify"), meeting("a/1", "One", "x")).value.toBool());
    QVERIFY(call(QStringLiteral("notify"), meeting("a/2", "Two", "x")).value.toBool());
    QVERIFY(call(QStringLiteral("notify"), meeting("a/1", "One again", "x")).value.toBool());
    const QList<NotificationStandIn::Call> calls = m_standIn->calls();
    QCOMPARE(calls.size(), 3);
    // The third call must name the first call's number, not the latest one: numbers are remembered
    // per meeting id, and "a/2" came in between.
    QCOMPARE(calls.at(2).replacesId, calls.at(0).number);

    // A replacement keeps the number it replaces, so the first call's number still leads to "a/1".
    m_standIn->invokeAction(calls.at(0).number, QStringLiteral("default"));
    QTRY_COMPARE(m_clicked, QStringList{QStringLiteral("a/1")});
}

void TestHost::actionsOfOtherNotificationsAreIgnored()
{
    startStandIn();
    QVERIFY(call(QStringLiteral("notify"), meeting("a/1", "One", "x", "https://meet.example.com/a")).value.toBool());
    const uint number = m_standIn->calls().at(0).number;
    m_standIn->invokeAction(number + 100, QStringLiteral("default"));
    m_standIn->invokeAction(number + 100, QStringLiteral("join"));
    // Closed by the desktop: a late action on it is not ours either.
    m_standIn->closeFromDesktop(number);
    m_standIn->invokeAction(number, QStringLiteral("default"));
    // A marker behind them on the same path: once it arrives, the others have.
    QVERIFY(call(QStringLiteral("notify"), meeting("a/2", "Two", "x")).value.toBool());
    const uint marker = m_standIn->calls().at(1).number;
    m_standIn->invokeAction(marker, QStringLiteral("default"));
    // Compares the whole list: an earlier click that was wrongly accepted would stand in front of
    // "a/2".
    QTRY_COMPARE(m_clicked, QStringList{QStringLiteral("a/2")});
    QVERIFY(m_launcher->opened.isEmpty());
}

void TestHost::actionsFromAnotherSenderAreIgnored()
{
    startStandIn();
    QVERIFY(call(QStringLiteral("notify"), meeting("a/1", "One", "x", "https://meet.example.com/a")).value.toBool());
    const uint number = m_standIn->calls().at(0).number;

    // Any program on the bus can send a signal of that name; only the
    // service's own count.
    QDBusConnection intruder = QDBusConnection::connectToBus(m_address, QStringLiteral("intruder"));
    // Path, interface and signal name match the genuine signal, and the number added below is that
    // of a live notification. The sender is the one thing left to tell them apart.
    QDBusMessage forged = QDBusMessage::createSignal(kNotificationsPath, DesktopNotifications::kInterface,
                                                     QStringLiteral("ActionInvoked"));
    forged << number << QStringLiteral("join");
    QVERIFY(intruder.send(forged));
    forged = QDBusMessage::createSignal(kNotificationsPath, DesktopNotifications::kInterface,
                                        QStringLiteral("ActionInvoked"));
    forged << number << QStringLiteral("default");
    QVERIFY(intruder.send(forged));
    // A round trip to the bus: the forged signals are routed before it answers.
    QVERIFY(intruder.interface()->isServiceRegistered(DesktopNotifications::kService));
    QDBusConnection::disconnectFromBus(QStringLiteral("intruder"));

    // A genuine click as a marker: when "a/2" arrives, the forged signals have had their turn, so
    // an empty launcher and a single id show that they were ignored.
    QVERIFY(call(QStringLiteral("notify"), meeting("a/2", "Two", "x")).value.toBool());
    m_standIn->invokeAction(m_standIn->calls().at(1).number, QStringLiteral("default"));
    QTRY_COMPARE(m_clicked, QStringList{QStringLiteral("a/2")});
    QVERIFY(m_launcher->opened.isEmpty());
}

void TestHost::missingServiceFallsBackToBalloon()
{
    const QString title(80, u't');
    const QString body(300, u'b');
    QCOMPARE(call(QStringLiteral("notify"), meeting("a/1", title, body, "https://meet.example.com/a")).value,
             QVariant(true));
    QCOMPARE(m_tray->messages.size(), 1);
    // A balloon has less room than a notification: the title of 80 characters is cut to 63 and the
    // body of 300 to 255.
    QCOMPARE(m_tray->messages.at(0).first, title.left(63));
    QCOMPARE(m_tray->messages.at(0).second, body.left(255));
    QCOMPARE(m_host->pendingBalloonId(), QStringLiteral("a/1"));

    // A new balloon takes the place of the old one, and the pending id with it, so the click below
    // reports "a/2" and not "a/1".
    QVERIFY(call(QStringLiteral("notify"), meeting("a/2", "Second", "x")).value.toBool());
    m_tray->clickMessage();
    QVERIFY(m_host->isVisible());
    QTRY_COMPARE(m_clicked, QStringList{QStringLiteral("a/2")});
    // The click uses up the id.
    QVERIFY(m_host->pendingBalloonId().isEmpty());

    // A second click has nothing to report.
    m_tray->clickMessage();
    QCoreApplication::processEvents();
    QCOMPARE(m_clicked.size(), 1);
}

void TestHost::refusedBalloonKeepsTheShownOnesId()
{
    QVERIFY(call(QStringLiteral("notify"), meeting("a/1", "Shown", "x")).value.toBool());
    // From here the tray refuses balloons, as the false answer below tells the application.
    m_tray->acceptMessages = false;
    QCOMPARE(call(QStringLiteral("notify"), meeting("a/2", "Refused", "x")).value, QVariant(false));
    // The pending id may change only once a balloon is accepted. "a/1" is still the one on the
    // screen, so a click must still report it.
    QCOMPARE(m_host->pendingBalloonId(), QStringLiteral("a/1"));
    m_tray->clickMessage();
    QTRY_COMPARE(m_clicked, QStringList{QStringLiteral("a/1")});
}

void TestHost::noServiceAndNoTrayShowsNothing()
{
    m_tray->shown = false;
    QCOMPARE(call(QStringLiteral("notify"), meeting("a/1", "One", "x")).value, QVariant(false));
    // With neither way to show it, the call leaves no pending id behind that a later click could
    // report.
    QVERIFY(m_host->pendingBalloonId().isEmpty());
    QVERIFY(m_tray->messages.isEmpty());
}

namespace {

// This test program as a start of the Mirl Mail program of its own, making
// the same decision: `--start <data folder> <socket folder> [mailto link]`.
// Ends with the handed-over start's code, or prints "running" and runs.
QProcess* startProgram(QObject* parent, const QString& data, const QString& sockets, const QString& mailto = {})
{
    auto* process = new QProcess(parent);
    // SIGKILL arrives when the test dies, so a copy that would otherwise run on in its event loop
    // is not left behind.
    process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    QStringList arguments{QStringLiteral("--start"), data, sockets};
    // Without a link the argument is left out, so the child passes no link at all instead of an
    // empty one.
    if (!mailto.isEmpty())
        arguments.append(mailto);
    process->start(QCoreApplication::applicationFilePath(), arguments);
    return process;
}

int runAsProgram(int argc, char** argv)
{
    // No window is needed, so the child runs without a connection to a display.
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    std::optional<QString> mailto;
    // The arguments are the program, --start, the data folder, the socket folder and the link, so
    // a fifth entry means that a link was given.
    if (arguments.size() > 4)
        mailto = arguments.at(4);
    InstanceStart start = startInstance(arguments.at(2), arguments.at(3), mailto);
    // A set exit code means that this start has handed over to a running copy and must end.
    // Otherwise start stays in scope below and keeps the instance alive as long as the event loop
    // runs.
    if (start.exitCode)
        return *start.exitCode;
    // Flushed at once: output to a pipe is buffered, and the test waits for this line before it
    // goes on.
    QTextStream(stdout) << "running\n" << Qt::flush;
    return app.exec();
}

}  // namespace

void TestHost::laterStartHandsItsLinkToTheRunningCopy_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("subject");  // of the composer that opens; null: none opens
    QTest::newRow("mailto") << QStringLiteral("mailto:bob@example.com?subject=From%20a%20link")
                            << QStringLiteral("From a link");
    QTest::newRow("no link") << QString() << QString();
    // The window still comes to the front for a link of another scheme, but no composer opens.
    QTest::newRow("not a mailto link") << QStringLiteral("https://example.com/") << QString();
}

void TestHost::laterStartHandsItsLinkToTheRunningCopy()
{
    QFETCH(QString, link);
    QFETCH(QString, subject);
    ShellRig rig;
    rig.addSession(QStringLiteral("ann@example.com"), QStringLiteral("Ann"));
    // Both copies must use the same data folder, so it is derived from the rig's paths just once
    // and handed to the child as it is.
    const QString data = waitTask(appDataDirectory(rig.paths.applicationSupport));
    // This test process itself is the running copy; the child started below is the later one.
    InstanceStart running = startInstance(data, rig.paths.temporary, std::nullopt);
    QVERIFY(running.instance && !running.exitCode);
    QVERIFY(running.instance->listening());
    answerLaterStarts(*running.instance, *m_host);
    QVERIFY(waitTask(m_host->startApplication(rig.environment())));
    QTRY_COMPARE(rig.http->inFlight, 0);
    // Hidden after the start has settled, so the visibility checked later can come only from the
    // later start's request.
    m_host->hide();

    QProcess* later = startProgram(this, data, rig.paths.temporary, link);
    QSignalSpy ended(later, &QProcess::finished);
    // Waiting through the spy keeps this thread's event loop running, which the running copy needs
    // to answer the child. A blocking waitForFinished would leave the child without an answer.
    QVERIFY(ended.wait(20000));
    QCOMPARE(later->exitStatus(), QProcess::NormalExit);
    QCOMPARE(later->exitCode(), 0);
    // No output means that the child did not get as far as printing "running": it handed over and
    // ended.
    QCOMPARE(later->readAllStandardOutput(), QByteArray());
    QTRY_VERIFY(m_host->isVisible());
    if (subject.isNull()) {
        // Gives a composer opened by mistake the chance to appear before its absence is checked.
        drainEvents();
        QVERIFY(!m_host->findChild<ComposeSheet*>());
    } else {
        ComposeSheet* sheet = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((sheet = m_host->findChild<ComposeSheet*>()), 10000);
        QCOMPARE(sheet->subjectField()->text(), subject);
        QCOMPARE(sheet->line(RecipientKind::to)->chips(), QStringList{QStringLiteral("bob@example.com")});
    }
    delete later;
    // Same order as in the phone test: requests finish, the window goes, then the remaining events
    // are handled while the rig is alive.
    QTRY_COMPARE(rig.http->inFlight, 0);
    m_host.reset();
    drainEvents();
}

void TestHost::killedCopyLeavesNoStuckLock()
{
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("data"));
    const QString sockets = dir.filePath(QStringLiteral("run"));
    QVERIFY(QDir().mkpath(data));
    QProcess* first = startProgram(this, data, sockets);
    // Once the line is there, the first copy holds its place, so the second start cannot overtake
    // it.
    QTRY_VERIFY_WITH_TIMEOUT(first->canReadLine(), 20000);
    QCOMPARE(first->readLine(), QByteArray("running\n"));
    // While it runs, a later start hands over and ends.
    QProcess* second = startProgram(this, data, sockets);
    // Blocking is fine here, because the copy that answers is another process with an event loop
    // of its own.
    QVERIFY(second->waitForFinished(20000));
    QCOMPARE(second->exitCode(), 0);
    QCOMPARE(second->readAllStandardOutput(), QByteArray());

    // A kill gives the process no chance to clean up, so whatever is released afterwards is
    // released by the system.
    first->kill();
    QVERIFY(first->waitForFinished(20000));
    QCOMPARE(first->exitStatus(), QProcess::CrashExit);
    // Its lock went with it; its socket is left behind and taken over.
    QVERIFY(QFileInfo::exists(SingleInstance(data, sockets, Clock::system()).socketPath()));
    // This process now becomes the running copy, in the same folders as the killed one.
    InstanceStart next = startInstance(data, sockets, std::nullopt);
    QVERIFY(next.instance && !next.exitCode);
    QVERIFY(next.instance->listening());
    QSignalSpy requested(next.instance.get(), &SingleInstance::requested);
    QProcess* third = startProgram(this, data, sockets, QStringLiteral("mailto:bob@example.com"));
    QSignalSpy ended(third, &QProcess::finished);
    // As this process answers the third start, its event loop has to run while it waits.
    QVERIFY(ended.wait(20000));
    QCOMPARE(third->exitCode(), 0);
    // Exactly one request, with the link unchanged: the socket taken over works like a new one.
    QCOMPARE(requested.count(), 1);
    QCOMPARE(requested.at(0).at(0).toString(), QStringLiteral("mailto:bob@example.com"));
    delete first;
    delete second;
    delete third;
}

int main(int argc, char** argv)
{
    // Four entries are the program, --start and the two folders, which runAsProgram reads without
    // checking. The choice comes before QApplication is made, because runAsProgram creates its own
    // application object and a process may have only one.
    if (argc >= 4 && qstrcmp(argv[1], "--start") == 0)
        return runAsProgram(argc, argv);
    QApplication app(argc, argv);
    // Fixes the logical resolution at 96 dots per inch, so font sizes do not depend on the screen
    // the test runs on.
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestHost test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_host.moc"
