// Pages of the e-mail pool stay out of the main window until a reader shows
// them, so the window's frames compose without them.
#include "tst_shell/shell_rig.h"

#include "fake_gmail_samples.h"

#include "inbox/inbox_thread_list_model.h"
#include "reader/thread_screen.h"
#include "reader/web/email_web_view.h"
#include "reader/web/email_web_view_pool.h"
#include "reader/web/pooled_email_view.h"
#include "widgets/navigator.h"
#include "widgets/navigator_route.h"

#include <QListView>
#include <QPointer>
#include <QWebEngineView>
#include <QWindow>
#include <QtTest>

namespace {

const QString ann = QStringLiteral("ada@example.com");

}  // namespace

class TstPoolHost : public QObject
{
    Q_OBJECT

private slots:
    void pooledPagesStayOutOfTheWindow();
};

void TstPoolHost::pooledPagesStayOutOfTheWindow()
{
    ShellRig rig;
    rig.webViews = true;
    rig.addSession(ann, QStringLiteral("Ada"));
    const auto samples = FakeGmailSamples(rig.server->gmail(), ann).addAll();
    rig.start();
    QTRY_COMPARE_WITH_TIMEOUT(rig.shownSubjects().size(), int(samples.size()), 15000);
    QWidget* window = rig.app->window();
    // Surfaces of pooled pages; -1 when one draws in the window.
    const auto outside = [&] {
        int surfaces = 0;
        for (PooledEmailView* view : emailWebViewPool().views()) {
            if (QWebEngineView* surface = view->surface()) {
                ++surfaces;
                if (surface->window() == window || window->isAncestorOf(surface))
                    return -1;
                // Laid out and rendered, though never on screen.
                if (!surface->isVisible() || surface->window()->windowHandle()->isVisible())
                    return -1;
            }
        }
        return surfaces;
    };
    // Web views drawing in the window itself.
    const auto inWindow = [&] {
        int n = 0;
        const QList<QWebEngineView*> views = window->findChildren<QWebEngineView*>();
        for (QWebEngineView* view : views)
            n += view->window() == window ? 1 : 0;
        return n;
    };
    QTRY_VERIFY_WITH_TIMEOUT(outside() > 0, 15000);
    QCOMPARE(inWindow(), 0);

    // Opened, a body's page joins the window on the surface it was laid out on.
    const QString subject = QStringLiteral("This week: 12 new offers");
    const int row = int(rig.shownSubjects().indexOf(subject));
    QVERIFY(row >= 0);
    QListView* list = rig.inbox()->threadList();
    list->setFocus();
    auto* model = qobject_cast<InboxThreadListModel*>(list->model());
    while (model->cursor() != row)
        QTest::keyClick(list, model->cursor() < row ? Qt::Key_J : Qt::Key_K);
    QTest::keyClick(list, Qt::Key_Return);
    const auto reader = [&]() -> ThreadScreen* {
        NavigatorRoute* route = rig.app->navigator()->currentRoute();
        return route ? qobject_cast<ThreadScreen*>(route->widget()) : nullptr;
    };
    QTRY_VERIFY(reader());
    QPointer<EmailWebView> shown;
    QTRY_VERIFY_WITH_TIMEOUT((shown = reader()->findChild<EmailWebView*>()) && shown->surface()
                                 && shown->attachedView() && shown->attachedView()->height(),
                             15000);
    QCOMPARE(shown->surface()->window(), window);
    QVERIFY(shown->surface()->isVisible());
    QPointer<QWebEngineView> surface = shown->surface();

    // Back in the inbox, no page is left in the window.
    QTest::keyClick(reader(), Qt::Key_Escape);
    QTRY_COMPARE(rig.app->navigator()->routes().size(), 1);
    QTRY_COMPARE(inWindow(), 0);
    QTRY_VERIFY(outside() > 0);
    QVERIFY(!surface || surface->window() != window);
}

QObject* newPoolHostTest() { return new TstPoolHost; }

#include "tst_pool_host.moc"
