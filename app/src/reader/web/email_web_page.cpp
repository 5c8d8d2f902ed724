#include "email_web_page.h"

#include "content/links.h"
#include "platform/async.h"

#include <QColor>
#include <QCoroFuture>
#include <QWebEngineFullScreenRequest>
#include <QPointer>
#include <QPromise>

#include <memory>

EmailWebPage::EmailWebPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent)
{
    setBackgroundColor(QColor(Qt::white));
    connect(this, &QWebEnginePage::featurePermissionRequested, this,
            [this](const QUrl& origin, Feature feature) {
                setFeaturePermission(origin, feature, PermissionDeniedByUser);
            });
    connect(this, &QWebEnginePage::fullScreenRequested, this,
            [](QWebEngineFullScreenRequest request) { request.reject(); });
}

bool EmailWebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame)
{
    const QUrl bare = url.adjusted(QUrl::RemoveFragment);
    // A page that loads itself again (a refresh) would fetch its remote
    // pictures again on every load: only our own load goes through.
    if (isMainFrame && m_pageLoadExpected && bare == m_pageUrl.adjusted(QUrl::RemoveFragment)) {
        m_pageLoadExpected = false;
        return true;
    }
    if (isMainFrame && url == QUrl(QStringLiteral("about:blank")))
        return true;
    emit navigationRefused(url);
    // Only a link the user clicked leaves for the system; a page that moves
    // by itself (refresh, redirect, form) goes nowhere.
    if (isMainFrame && type == NavigationTypeLinkClicked && isOpenableLink(url))
        fireAndForget(
            [](QUrl link) -> QCoro::Task<> { co_await openLink(link); }(url),
            QStringLiteral("Opening a mail link failed"));
    return false;
}

QWebEnginePage* EmailWebPage::createWindow(WebWindowType)
{
    return nullptr;
}

void EmailWebPage::javaScriptAlert(const QUrl&, const QString& msg)
{
    emit scriptDialogRefused(msg);
}

bool EmailWebPage::javaScriptConfirm(const QUrl&, const QString& msg)
{
    emit scriptDialogRefused(msg);
    return false;
}

bool EmailWebPage::javaScriptPrompt(const QUrl&, const QString& msg, const QString&, QString*)
{
    emit scriptDialogRefused(msg);
    return false;
}

void EmailWebPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&)
{
    // Mail content is not logged.
}

QCoro::Task<QVariant> runPageScript(QWebEnginePage* page, QString script)
{
    auto result = std::make_shared<QVariant>();
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> done = promise->future();
    page->runJavaScript(script, [result, promise](const QVariant& value) {
        *result = value;
        promise->finish();
    });
    co_await done;
    QVariant value = *result;
    co_return value;
}
