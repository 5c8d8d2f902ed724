#pragma once

#include <QCoroTask>
#include <QUrl>
#include <QVariant>
#include <QWebEnginePage>

// The page of one pooled e-mail view. It only ever shows its own document,
// loaded once by us: every other navigation is cancelled (a link the user
// clicked goes to the system through openLink), no window is ever opened,
// and script dialogs and permission requests are refused.
class EmailWebPage final : public QWebEnginePage
{
    Q_OBJECT
public:
    explicit EmailWebPage(QWebEngineProfile* profile, QObject* parent = nullptr);

    // The address of the document this page may show. The next navigation
    // to it is our load of it; the page itself may never load it again.
    void setPageUrl(const QUrl& url)
    {
        m_pageUrl = url;
        m_pageLoadExpected = true;
    }
    QUrl pageUrl() const { return m_pageUrl; }

signals:
    // A navigation away from the document was cancelled.
    void navigationRefused(const QUrl& url);
    // The page tried to open an alert, confirm or prompt (never shown).
    void scriptDialogRefused(const QString& message);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    void javaScriptAlert(const QUrl& securityOrigin, const QString& msg) override;
    bool javaScriptConfirm(const QUrl& securityOrigin, const QString& msg) override;
    bool javaScriptPrompt(const QUrl& securityOrigin, const QString& msg, const QString& defaultValue,
                          QString* result) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int lineNumber,
                                  const QString& sourceID) override;

private:
    QUrl m_pageUrl;
    bool m_pageLoadExpected = false;
};

// Runs a script in the page and gives its result (an invalid value when it
// failed or the page went away).
QCoro::Task<QVariant> runPageScript(QWebEnginePage* page, QString script);
