#include "content/email_body_cleaner.h"
#include "platform/graphics_backend.h"
#include "tst_html/sanitizer_vectors.h"

#include <QApplication>
#include <QWebEnginePage>
#include <QtTest>

// The injection vectors, sanitised, in a real browser engine: nothing may
// run. A script of ours clicks every link once the page has loaded; the
// page records every alert, confirm and prompt the content tries.
namespace {

class ProbePage : public QWebEnginePage
{
public:
    QStringList calls;
    bool loading = true;

protected:
    void javaScriptAlert(const QUrl&, const QString& message) override { calls << message; }
    bool javaScriptConfirm(const QUrl&, const QString& message) override
    {
        calls << message;
        return false;
    }
    bool javaScriptPrompt(const QUrl&, const QString& message, const QString&, QString*) override
    {
        calls << message;
        return false;
    }
    bool acceptNavigationRequest(const QUrl&, NavigationType, bool) override
    {
        // Our page loads; clicked links go nowhere.
        const bool accept = loading;
        loading = false;
        return accept;
    }
};

const char* const kProbe =
    "<script>"
    "window.addEventListener('load', () => {"
    "  for (const a of document.querySelectorAll('a')) {"
    "    try { a.dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true})); } catch (e) {}"
    "  }"
    "  setTimeout(() => { document.title = 'settled'; }, 300);"
    "});"
    "</script>";

// The dialogs that content tried to open, loaded as the body of one page.
QStringList dialogsOf(const QString& body)
{
    ProbePage page;
    page.setHtml("<!DOCTYPE html><html><head><meta charset=\"utf-8\">" + QString::fromLatin1(kProbe)
                     + "</head><body>" + body + "</body></html>",
                 QUrl("about:blank"));
    if (!QTest::qWaitFor([&] { return page.title() == u"settled"; }, 60000))
        return {"(page did not settle)"};
    return page.calls;
}

}  // namespace

class TstHtmlWeb : public QObject
{
    Q_OBJECT

private slots:
    void probeSeesScriptThatRuns()
    {
        QCOMPARE(dialogsOf("<img src=x onerror=alert(1)><a href=\"java&#9;script:alert(2)\">x</a>"),
                 QStringList({"1", "2"}));
        // A style element written with its SVG comment ends early in HTML.
        QCOMPARE(dialogsOf("<style><!--</style><img src=x onerror=alert(3)>--></style>"), QStringList({"3"}));
    }

    void sanitisedVectorsDoNotRun()
    {
        // All vectors in one page (one page load keeps this quick); each
        // sanitised fragment is balanced, so they do not reach into each other.
        QString body;
        for (const auto& v : kVectors) {
            const std::optional<QString> rich =
                EmailBodyCleaner::richHtml("<table></table>" + QString::fromUtf8(v[1]), false);
            QVERIFY(rich);
            body += "<div>" + *rich + "</div>";
        }
        QCOMPARE(dialogsOf(body), QStringList());
    }

    void generatedVectorsDoNotRun()
    {
        QString body;
        for (const auto& [name, html] : generatedVectors()) {
            const std::optional<QString> rich = EmailBodyCleaner::richHtml("<table></table>" + html, false);
            QVERIFY2(rich, qPrintable(name));
            body += "<div>" + *rich + "</div>";
        }
        QCOMPARE(dialogsOf(body), QStringList());
    }
};

int main(int argc, char** argv)
{
    prepareGraphicsBeforeApp();
    QApplication app(argc, argv);
    TstHtmlWeb t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_html_web.moc"
