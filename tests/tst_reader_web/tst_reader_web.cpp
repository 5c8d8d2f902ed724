#include "content/email_body_cleaner.h"
#include "content/links.h"
#include "fake_launcher.h"
#include "finger_drag.h"
#include "manual_clock.h"
#include "platform/form_factor.h"
#include "platform/method_channel.h"
#include "reader/web/email_document.h"
#include "reader/web/email_document_folder.h"
#include "reader/web/email_scheme.h"
#include "reader/web/email_web_page.h"
#include "reader/web/email_web_view.h"
#include "reader/web/email_web_view_pool.h"
#include "reader/web/email_web_view_pool_host.h"
#include "reader/web/pooled_email_view.h"
#include "reader/phone/phone_reader.h"
#include "reader/web/rich_email_body.h"
#include "test_async.h"
#include "tst_html/sanitizer_vectors.h"
#include "widgets/touch_scroll.h"

#include <cmath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QDir>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>
#include <QtTest>

#include <memory>

using namespace std::chrono_literals;

namespace {

// Records every request the pages make; blocks all that would leave the
// machine (there is no network here, and a blocked request is still seen).
class RequestLog final : public QWebEngineUrlRequestInterceptor
{
public:
    QList<QUrl> requests;
    QList<QWebEngineUrlRequestInfo::ResourceType> types;

    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        requests.append(info.requestUrl());
        types.append(info.resourceType());
        if (info.requestUrl().scheme() != QLatin1String(emailSchemeName))
            info.block(true);
    }
};

// Clicks every link, then marks the page settled (run from outside the page,
// so the page's policy does not apply to it).
const char* const kProbe =
    "for (const a of document.querySelectorAll('a')) {"
    "  try { a.dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true})); } catch (e) {}"
    "}"
    "setTimeout(() => { document.title = 'settled'; }, 150);";

QVariant run(QWebEnginePage* page, const QString& script)
{
    return waitTask(runPageScript(page, script), 20s);
}

QString docWithContent(const QString& html)
{
    return buildRichEmailDocument(html, {});
}

// A pool whose every request is logged, and one page made in it as a card
// holds it.
struct LoggedPool
{
    explicit LoggedPool(const QString& folder) : pool(AppPaths::under(folder))
    {
        pool.documentFolder();  // makes the profile
        pool.profile()->setUrlRequestInterceptor(&log);
        view = waitTask(pool.create(true));
        page = view->page();
    }
    ~LoggedPool() { pool.profile()->setUrlRequestInterceptor(nullptr); }

    RequestLog log;  // outlives the pool's pages
    EmailWebViewPool pool;
    PooledEmailView* view = nullptr;
    EmailWebPage* page = nullptr;
};

struct Probe
{
    QStringList dialogs;
    QList<QUrl> refused;
    int loads = 0;
};

// A pool and a 900 x 700 window with its host laid out at a 600 px body width.
struct HostWindow
{
    explicit HostWindow(const QString& folder) : pool(AppPaths::under(folder))
    {
        window.resize(900, 700);
        layout = new QVBoxLayout(&window);
        host = new EmailWebViewPoolHost(&pool, &window);
        host->setBodyWidth(600);
    }

    EmailWebViewPool pool;
    QWidget window;
    QVBoxLayout* layout = nullptr;
    EmailWebViewPoolHost* host = nullptr;
};

// The phone form, and a 360 x 640 window whose touch-scrolled column holds
// one mail body of `html`; the desktop again when it goes.
struct PhoneBodyWindow
{
    PhoneBodyWindow(const QString& folder, const QString& html) : pool(AppPaths::under(folder))
    {
        setFormFactor(FormFactor::phone);
        window.resize(360, 640);
        auto* outer = new QVBoxLayout(&window);
        outer->setContentsMargins(0, 0, 0, 0);
        area = new QScrollArea(&window);
        area->setWidgetResizable(true);
        outer->addWidget(area);
        auto* column = new QWidget;
        auto* layout = new QVBoxLayout(column);
        area->setWidget(column);
        TouchScroll::attach(area, clock);
        body = new RichEmailBody({html, Qt::black, "plain", {}, {}, {}}, {}, &pool, channel.appEnd(), column);
        layout->addWidget(body);
        layout->addStretch(1);
        window.show();
    }
    ~PhoneBodyWindow() { setFormFactor(FormFactor::desktop); }

    ManualClock clock;
    EmailWebViewPool pool;
    QWidget window;
    QScrollArea* area = nullptr;
    MethodChannel channel{QStringLiteral("mirl_mail/window")};
    RichEmailBody* body = nullptr;
};

}  // namespace

class TstReaderWeb : public QObject
{
    Q_OBJECT

private slots:
    void init() { QVERIFY(m_dir.isValid()); }

    void hostileCorpusDoesNotRun()
    {
        LoggedPool rig(freshFolder());
        auto& [log, pool, view, page] = rig;
        // On screen, so the page's timers run at full speed.
        QWebEngineView surface;
        surface.setPage(page);
        surface.resize(600, 400);
        surface.show();
        Probe probe;
        QStringList links;
        connect(page, &EmailWebPage::scriptDialogRefused, this, [&](const QString& m) { probe.dialogs << m; });
        connect(page, &EmailWebPage::navigationRefused, this, [&](const QUrl& u) { probe.refused << u; });
        connect(page, &QWebEnginePage::loadStarted, this, [&] { ++probe.loads; });
        view->setMessageHandler([&](const QString& channel, const QString& message) {
            if (channel == QLatin1String("EmailLink"))
                links << message;
        });

        // Each raw vector alone (the policy is all that stands in the way),
        // then every vector as the sanitiser leaves it, in one page.
        QList<std::pair<QString, QString>> pages;
        for (const auto& v : kVectors)
            pages.append({QString::fromUtf8(v[0]), QString::fromUtf8(v[1])});
        QString sanitised;
        for (const auto& v : kVectors)
            sanitised += "<div>" + EmailBodyCleaner::richHtml("<table></table>" + QString::fromUtf8(v[1]), false)
                                       .value_or(QString()) + "</div>";
        for (const auto& [name, html] : generatedVectors())
            sanitised += "<div>" + EmailBodyCleaner::richHtml("<table></table>" + html, false).value_or(QString())
                         + "</div>";
        pages.append({"sanitised", sanitised});

        for (const auto& [name, html] : pages) {
            probe = {};
            log.requests.clear();
            log.types.clear();
            waitTask(view->show(docWithContent(html)), 30s);
            run(page, kProbe);
            QTRY_COMPARE_WITH_TIMEOUT(page->title(), QStringLiteral("settled"), 20000);
            QVERIFY2(probe.dialogs.isEmpty(), qPrintable(name + ": " + probe.dialogs.join(',')));
            QVERIFY2(probe.loads == 1, qPrintable(name));
            QCOMPARE(page->url(), view->pageUrl());
            for (qsizetype i = 0; i < log.requests.size(); ++i) {
                // Our document, and pictures over the web where a mail names one.
                const bool document = log.requests[i] == view->pageUrl();
                const bool picture = log.types[i] == QWebEngineUrlRequestInfo::ResourceTypeImage
                                     && (log.requests[i].scheme() == "https" || log.requests[i].scheme() == "http");
                QVERIFY2(document || picture, qPrintable(name + ": " + log.requests[i].toString()));
            }
            // Clicked links are reported, never followed.
            QVERIFY2(probe.refused.isEmpty(), qPrintable(name + ": " + probe.refused.value(0).toString()));
        }

        // Control: the probe sees what does run. A script run from outside
        // the page opens a dialog, tries to leave and fetches a picture.
        auto launcher = std::make_shared<FakeLauncher>();
        setLinkLauncher(launcher);
        probe = {};
        log.requests.clear();
        run(page, "alert('control'); new Image().src = 'https://probe.example/p.png';");
        QCOMPARE(probe.dialogs, QStringList({"control"}));
        QTRY_VERIFY_WITH_TIMEOUT(log.requests.contains(QUrl("https://probe.example/p.png")), 10000);
        run(page, "location.href = 'https://probe.example/away';");
        QTRY_COMPARE_WITH_TIMEOUT(probe.refused, QList<QUrl>({QUrl("https://probe.example/away")}), 10000);
        QCOMPARE(page->url(), view->pageUrl());
        setLinkLauncher(nullptr);
        // And our own page script ran in every page: it reported heights.
        QVERIFY(view->height().has_value());

        // A file without our head is not served.
        pool.documentFolder()->write("99-1.html", "<p>no policy</p>");
        QSignalSpy finished(page, &QWebEnginePage::loadFinished);
        page->setPageUrl(emailDocumentUrl("99-1.html"));
        page->load(emailDocumentUrl("99-1.html"));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        QCOMPARE(finished.at(0).at(0).toBool(), false);
    }

    void heightsAdoptionLinksAndKeys()
    {
        HostWindow shown(freshFolder());
        auto& [pool, window, layout, host] = shown;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        const QString html = "<div style=\"height:500px\">tall</div>"
                             "<p><a href=\"https://x.example/a\">a</a> see www.y.example. or "
                             "<a href=\"javascript:alert(1)\">js</a></p>";
        const QString document = docWithContent(html);
        waitTask(pool.prerender(document), 30s);
        QTRY_VERIFY_WITH_TIMEOUT(pool.heightFor(document).value_or(0) >= 500, 20000);
        PooledEmailView* prerendered = pool.views().last();
        QCOMPARE(prerendered->document(), std::optional<QString>(document));
        QPointer<QWebEngineView> hostedSurface = host->surfaceFor(prerendered);
        QVERIFY(hostedSurface);
        QCOMPARE(QWebEngineView::forPage(prerendered->page()), hostedSurface.data());
        QSignalSpy loads(prerendered->page(), &QWebEnginePage::loadStarted);

        auto launcher = std::make_shared<FakeLauncher>();
        setLinkLauncher(launcher);
        MethodChannel channel(QStringLiteral("mirl_mail/window"));
        QStringList order;
        channel.hostEnd()->setMethodCallHandler([&](const QString& method, const QVariant&) {
            order << method;
            return MethodCallResult::success();
        });
        RichEmailBody::Callbacks callbacks;
        callbacks.onKey = [&](const QString& key) { order << key; };
        auto* body = new RichEmailBody({html, Qt::black, "plain", {}, {}, {}}, callbacks, &pool,
                                       channel.appEnd(), &window);
        layout->addWidget(body);
        // Adopted as it is: the remembered height from the first frame, no reload.
        QCOMPARE(body->webView()->attachedView(), prerendered);
        QCOMPARE(body->bodyHeight(), *pool.heightFor(document));
        // The surface the host made moved onto the card: nothing new is made
        // while the thread opens.
        QCOMPARE(body->webView()->surface(), hostedSurface.data());
        QCOMPARE(QWebEngineView::forPage(prerendered->page()), hostedSurface.data());
        QVERIFY(!host->surfaceFor(prerendered));
        QTest::qWait(300);
        QCOMPARE(loads.count(), 0);
        QVERIFY(!pool.hostedViews().contains(prerendered));

        // Heights keep coming over the channel and are remembered.
        run(prerendered->page(), "document.getElementById('mirl-mail-content')"
                                 ".insertAdjacentHTML('beforeend', '<div style=\"height:900px\"></div>');");
        QTRY_VERIFY_WITH_TIMEOUT(body->bodyHeight() >= 1400, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(pool.heightFor(document).value_or(0) >= 1400, 20000);

        // Links go to openLink: the page reports them; a bare address became one.
        run(prerendered->page(), "document.querySelectorAll('a')[0].click();"
                                 "document.querySelectorAll('a')[1].click();"
                                 "document.querySelectorAll('a')[2].click();");
        QTRY_COMPARE_WITH_TIMEOUT(launcher->opened.size(), 2, 10000);
        QCOMPARE(launcher->opened, QList<QUrl>({QUrl("https://x.example/a"), QUrl("https://www.y.example/")}));
        QTest::qWait(100);
        QCOMPARE(launcher->opened.size(), 2);

        // Keys: the focus goes back first, then the key reaches the screen;
        // copy stays with the page.
        run(prerendered->page(),
            "window.dispatchEvent(new KeyboardEvent('keydown', {key: 'c', ctrlKey: true, cancelable: true}));"
            "window.dispatchEvent(new KeyboardEvent('keydown', {key: 'j', cancelable: true}));");
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), 2, 10000);
        QCOMPARE(order, QStringList({"focusAppView",
                                     "{\"key\":\"j\",\"ctrl\":false,\"meta\":false,\"shift\":false,\"alt\":false}"}));

        // Leaving the screen gives the page back with its document.
        delete body;
        QVERIFY(pool.hostedViews().contains(prerendered));
        QTRY_COMPARE_WITH_TIMEOUT(QWebEngineView::forPage(prerendered->page()), host->surfaceFor(prerendered), 5000);
        QCOMPARE(host->surfaceFor(prerendered), hostedSurface.data());
        QCOMPARE(prerendered->document(), std::optional<QString>(document));
        QCOMPARE(loads.count(), 0);
        setLinkLauncher(nullptr);
    }

    // A mail's height never follows its own view's height: viewport units
    // are read against a fixed height and fixed boxes are drawn in the flow,
    // so the height settles where the same mail in pixels would.
    void viewportUnitsDoNotGrowTheMail_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("natural");
        QTest::addColumn<QString>("box");
        const QString table = "<table><tr><td>news</td></tr></table>";
        QTest::newRow("100vh") << "<div id=box style=\"height:100vh\">hero</div>" + table
                               << "<div style=\"height:800px\">hero</div>" + table << "static";
        QTest::newRow("150vh") << "<div id=box style=\"height:150vh;background:#eee\">hero</div>" + table
                               << "<div style=\"height:1200px;background:#eee\">hero</div>" + table << "static";
        QTest::newRow("min-height 100vh in a sheet")
            << "<style>.hero{min-height:100vh}</style><div id=box class=hero>hero</div>" + table
            << "<style>.hero{min-height:800px}</style><div class=hero>hero</div>" + table << "static";
        QTest::newRow("fixed box over the view")
            << "<p>before</p><div id=box style=\"position:fixed;top:0;left:0;width:100vw;height:100vh;"
               "z-index:9\"><a href=\"https://x.example\">covering link</a></div>" + table
            << "<p>before</p><div style=\"top:0;left:0;width:100vw;height:800px;z-index:9\">"
               "<a href=\"https://x.example\">covering link</a></div>" + table << "static";
        QTest::newRow("sticky box") << "<div id=box style=\"position:sticky;top:0;height:50vh\">s</div>" + table
                                    << "<div style=\"height:400px\">s</div>" + table << "static";
    }

    void viewportUnitsDoNotGrowTheMail()
    {
        QFETCH(QString, html);
        QFETCH(QString, natural);
        QFETCH(QString, box);
        const std::optional<QString> cleaned = EmailBodyCleaner::richHtml(html, false);
        const std::optional<QString> reference = EmailBodyCleaner::richHtml(natural, false);
        QVERIFY(cleaned && reference);

        HostWindow shown(freshFolder());
        auto& [pool, window, layout, host] = shown;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The same mail in pixels, at the same width.
        auto* inPixels = new RichEmailBody({*reference, Qt::black, "plain", {}, {}, {}}, {}, &pool, nullptr, &window);
        layout->addWidget(inPixels);
        QTRY_VERIFY_WITH_TIMEOUT(inPixels->bodyHeight() >= 400, 20000);
        QTest::qWait(500);
        const double expected = inPixels->bodyHeight();

        auto* body = new RichEmailBody({*cleaned, Qt::black, "plain", {}, {}, {}}, {}, &pool, nullptr, &window);
        layout->addWidget(body);
        QTRY_VERIFY2_WITH_TIMEOUT(std::abs(body->bodyHeight() - expected) <= 1,
                                  qPrintable(QString("%1 vs %2").arg(body->bodyHeight()).arg(expected)), 20000);
        // The view now has the mail's height; measuring again finds the same.
        QTRY_VERIFY_WITH_TIMEOUT(body->webView()->surface()->height() >= int(expected) - 1, 10000);
        QTest::qWait(1200);
        QVERIFY2(std::abs(body->bodyHeight() - expected) <= 1,
                 qPrintable(QString("%1 vs %2").arg(body->bodyHeight()).arg(expected)));
        PooledEmailView* page = body->webView()->attachedView();
        QVERIFY(page);
        QCOMPARE(run(page->page(), "getComputedStyle(document.getElementById('box')).position").toString(), box);
        // A taller view changes nothing either.
        window.resize(900, 2600);
        QTest::qWait(800);
        QVERIFY2(std::abs(body->bodyHeight() - expected) <= 1,
                 qPrintable(QString("%1 vs %2").arg(body->bodyHeight()).arg(expected)));
    }

    // A hosted page is laid out no taller than the window; the card that
    // adopts it gives it its full height.
    // A mail wider than its view is scaled to fit: by the widest box that
    // scrolls or clips sideways holding more than it shows, not by text
    // clipped to one line; a box is counted however many like it precede it.
    void fitScalesToTheWidestScrollBox_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<int>("width");  // of the widest counted box; 0: not scaled
        const QString box = QStringLiteral("<div style=\"overflow:auto\"><div style=\"width:%1px\">row</div></div>");
        QTest::newRow("scroll box") << box.arg(3000) << 3000;
        QTest::newRow("rows of alike boxes") << box.arg(3000).repeated(200) << 3000;
        QTest::newRow("wider box after narrower ones") << box.arg(1500).repeated(20) + box.arg(3000) << 3000;
        QTest::newRow("narrower box after a wider one") << box.arg(3000) + box.arg(1500) << 3000;
        QTest::newRow("clipped box holding a table")
            << QStringLiteral("<div style=\"overflow:hidden\"><table width=\"2400\"><tr><td>x</td></tr></table></div>") << 2400;
        QTest::newRow("text clipped to one line")
            << QStringLiteral("<div style=\"overflow:hidden;white-space:nowrap;text-overflow:ellipsis\">%1</div>")
                   .arg(QStringLiteral("long words ").repeated(400))
            << 0;
    }
    void fitScalesToTheWidestScrollBox()
    {
        QFETCH(QString, html);
        QFETCH(int, width);
        HostWindow shown(freshFolder());
        auto& [pool, window, layout, host] = shown;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QString document = docWithContent(html);
        waitTask(pool.prerender(document), 30s);
        QTRY_VERIFY_WITH_TIMEOUT(pool.heightFor(document).has_value(), 20000);
        QWebEnginePage* page = nullptr;
        for (PooledEmailView* v : pool.views()) {
            if (v->document() == document)
                page = v->page();
        }
        QVERIFY(page);
        const double scale = run(page, QStringLiteral("window.mirlMailFit(); window.mirlMailScale || 1")).toDouble();
        const double available = run(page, QStringLiteral("document.getElementById('mirl-mail-fit').clientWidth")).toDouble();
        QVERIFY(available > 100);
        if (width == 0)
            QCOMPARE(scale, 1.0);
        else
            QVERIFY2(qAbs(scale - available / width) < 0.01, qPrintable(QString::number(scale * width / available)));
    }

    void hostedPagesNoTallerThanTheWindow()
    {
        HostWindow shown(freshFolder());
        auto& [pool, window, layout, host] = shown;
        host->setVisibleHeight(300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        const QString html = "<div style=\"height:800px\">tall</div>";
        const QString document = docWithContent(html);
        waitTask(pool.prerender(document), 30s);
        QTRY_VERIFY_WITH_TIMEOUT(pool.heightFor(document).value_or(0) >= 800, 20000);
        PooledEmailView* prerendered = pool.views().last();
        QTRY_VERIFY(host->surfaceFor(prerendered));
        QCOMPARE(host->surfaceFor(prerendered)->height(), 300);
        // The page measured itself all the same.
        QVERIFY(*prerendered->height() >= 800);
        // Without a window height the full height again.
        host->setVisibleHeight(0);
        QCOMPARE(host->surfaceFor(prerendered)->height(), int(std::ceil(*prerendered->height())));
        host->setVisibleHeight(300);
        QCOMPARE(host->surfaceFor(prerendered)->height(), 300);

        auto* body = new RichEmailBody({html, Qt::black, "plain", {}, {}, {}}, {}, &pool, nullptr, &window);
        layout->addWidget(body);
        QCOMPARE(body->webView()->attachedView(), prerendered);
        QCOMPARE(body->bodyHeight(), *pool.heightFor(document));
        QTRY_VERIFY(body->webView()->surface()->height() >= 800);
    }

    // Only pages likely to be shown next are drawn off stage: a spare has
    // nothing to draw and a page a card gave back rests, loaded and measured,
    // until a card or a prerender wants it again.
    void sparesAndLeftPagesAreNotDrawn()
    {
        HostWindow shown(freshFolder());
        auto& [pool, window, layout, host] = shown;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        waitTask(pool.warmUp(), 30s);
        QCOMPARE(pool.views().size(), 2);
        for (PooledEmailView* spare : pool.views()) {
            QTRY_VERIFY(host->surfaceFor(spare));
            QCOMPARE(host->surfaceFor(spare)->size(), QSize(600, 1));
        }

        const QString html = "<div style=\"height:500px\">tall</div>";
        const QString document = docWithContent(html);
        waitTask(pool.prerender(document), 30s);
        QTRY_VERIFY_WITH_TIMEOUT(pool.heightFor(document).value_or(0) >= 500, 20000);
        PooledEmailView* page = pool.views().last();
        QCOMPARE(page->document(), std::optional<QString>(document));
        QTRY_COMPARE(host->surfaceFor(page)->height(), int(std::ceil(*page->height())));
        QSignalSpy loads(page->page(), &QWebEnginePage::loadStarted);

        for (int round = 0; round < 2; ++round) {
            auto* body = new RichEmailBody({html, Qt::black, "plain", {}, {}, {}}, {}, &pool, nullptr, &window);
            layout->addWidget(body);
            QCOMPARE(body->webView()->attachedView(), page);
            QCOMPARE(body->bodyHeight(), *pool.heightFor(document));
            QTRY_VERIFY(body->webView()->surface()->height() >= 500);
            delete body;
            // Given back: kept with its document and its width, one pixel
            // high, then hidden (the engine drops its tiles).
            QVERIFY(page->isResting());
            QTRY_VERIFY(host->surfaceFor(page));
            QTRY_COMPARE(host->surfaceFor(page)->size(), QSize(600, 1));
            QTRY_VERIFY(host->surfaceFor(page)->isHidden());
            QCOMPARE(page->document(), std::optional<QString>(document));
            QCOMPARE(*page->height(), *pool.heightFor(document));
        }

        // A wider window: the resting page is shown at the new width long
        // enough to measure itself there, then hidden again.
        host->setBodyWidth(500);
        QCOMPARE(host->surfaceFor(page)->size(), QSize(500, 1));
        QVERIFY(host->surfaceFor(page)->isVisible());
        QTRY_VERIFY(host->surfaceFor(page)->isHidden());

        // Prerendered again: drawn again, nothing reloaded.
        waitTask(pool.prerender(document), 30s);
        QVERIFY(!page->isResting());
        QTRY_COMPARE(host->surfaceFor(page)->height(), int(std::ceil(*page->height())));
        QVERIFY(host->surfaceFor(page)->isVisible());
        QTest::qWait(200);
        QCOMPARE(loads.count(), 0);
    }

    void poolStaysBoundedInTouchOrder()
    {
        EmailWebViewPool pool(AppPaths::under(freshFolder()));
        QWidget window;
        auto* host = new EmailWebViewPoolHost(&pool, &window);
        host->setBodyWidth(400);
        window.show();

        waitTask(pool.warmUp(), 30s);
        QCOMPARE(pool.views().size(), 2);
        PooledEmailView* firstSpare = pool.views().first();
        QStringList docs;
        for (int i = 0; i < 8; ++i)
            docs << docWithContent(QStringLiteral("<p>message %1</p>").arg(i));
        waitTask(pool.prerender(docs[0]), 30s);
        // The least recently touched spare is used first.
        QCOMPARE(firstSpare->document(), std::optional<QString>(docs[0]));
        const QString firstFile = pool.documentFolder()->path() + "/" + firstSpare->documentFile();
        QVERIFY(QFile::exists(firstFile));
        for (int i = 1; i <= 6; ++i)
            waitTask(pool.prerender(docs[i]), 30s);
        const auto shows = [&](const QString& doc) {
            for (PooledEmailView* v : pool.views())
                if (v->document() == doc)
                    return v;
            return static_cast<PooledEmailView*>(nullptr);
        };
        // Six hosted pages at most: the oldest document went, with its file.
        QCOMPARE(pool.hostedViews().size(), EmailWebViewPool::mostHostedViews);
        QVERIFY(!shows(docs[0]));
        QTRY_VERIFY(!QFile::exists(firstFile));
        for (int i = 1; i <= 6; ++i)
            QVERIFY(shows(docs[i]));
        QCOMPARE(QDir(pool.documentFolder()->path()).entryList(QDir::Files).size(), 6);
        // No spare left and nothing shows this: nothing to adopt.
        QCOMPARE(pool.adopt(docWithContent("<p>unknown</p>")), nullptr);

        // Prerendering a shown document again only touches it.
        PooledEmailView* sixth = shows(docs[6]);
        PooledEmailView* third = shows(docs[3]);
        QSignalSpy loads(third->page(), &QWebEnginePage::loadStarted);
        waitTask(pool.prerender(docs[3]), 30s);
        QCOMPARE(loads.count(), 0);
        QCOMPARE(pool.views().last(), third);

        // An adopted page is never trimmed; adoption warms two spares again.
        PooledEmailView* adopted = pool.adopt(docs[1]);
        QCOMPARE(adopted, shows(docs[1]));
        QVERIFY(adopted->isAdopted());
        QTRY_COMPARE_WITH_TIMEOUT(pool.views().size(), 8, 20000);
        waitTask(pool.prerender(docs[7]), 30s);
        QVERIFY(pool.views().contains(adopted));
        QCOMPARE(pool.hostedViews().size(), EmailWebViewPool::mostHostedViews);
        QVERIFY(!shows(docs[2]));  // the least recently touched hosted page
        QVERIFY(shows(docs[6]) == sixth);
        pool.release(adopted);
        QVERIFY(!adopted->isAdopted());
        QCOMPARE(pool.hostedViews().size(), EmailWebViewPool::mostHostedViews);
        QVERIFY(pool.views().contains(adopted));  // just touched: kept
    }

    void newestDocumentWins()
    {
        EmailWebViewPool pool(AppPaths::under(freshFolder()));
        PooledEmailView* view = waitTask(pool.create(true));
        auto first = view->show(docWithContent("<p>one</p>"));
        auto second = view->show(docWithContent("<p>two</p>"));
        waitTask(std::move(second), 30s);
        waitTask(std::move(first), 30s);
        QCOMPARE(QDir(pool.documentFolder()->path()).entryList(QDir::Files), QStringList({view->documentFile()}));
        QCOMPARE(view->page()->url(), view->pageUrl());
        // A height that is not a number changes nothing but still reaches the card.
        QStringList seen;
        view->setMessageHandler([&](const QString& c, const QString& m) { seen << c + "=" + m; });
        QTRY_VERIFY_WITH_TIMEOUT(view->height().has_value(), 20000);
        const double before = *view->height();
        view->handleMessage("EmailHeight", "abc");
        QCOMPARE(view->height(), std::optional<double>(before));
        QVERIFY(seen.contains("EmailHeight=abc"));

        // The copy action reads the focused page's selection; none when empty.
        QWebEngineView surface;
        surface.setPage(view->page());
        surface.resize(400, 300);
        surface.show();
        pool.setFocusedView(view);
        QCOMPARE(waitTask(pool.selectedText()), std::nullopt);
        run(view->page(), "getSelection().selectAllChildren(document.getElementById('mirl-mail-content'));");
        const std::optional<QString> selected = waitTask(pool.selectedText());
        QVERIFY(selected);
        QCOMPARE(selected->trimmed(), QStringLiteral("two"));
        // Given back and adopted again (the thread opened once more): no selection is left.
        pool.release(view);
        QCOMPARE(pool.adopt(docWithContent("<p>two</p>")), view);
        pool.setFocusedView(view);
        QCOMPARE(waitTask(pool.selectedText()), std::nullopt);

        // Paused with the application: every page freezes, a new one starts frozen.
        surface.hide();
        pool.setPaused(true);
        QCOMPARE(view->page()->lifecycleState(), QWebEnginePage::LifecycleState::Frozen);
        PooledEmailView* late = waitTask(pool.create(false));
        QVERIFY(late->isSuspended());
        pool.setPaused(false);
        QVERIFY(!late->isSuspended());
        QCOMPARE(view->page()->lifecycleState(), QWebEnginePage::LifecycleState::Active);
        QCOMPARE(late->page()->lifecycleState(), QWebEnginePage::LifecycleState::Active);
        pool.release(view);
    }

    // At the end of a run the pool goes after the window that showed its
    // pages and before the application: every page before the profile.
    void pagesGoBeforeTheirProfile_data()
    {
        QTest::addColumn<bool>("processPool");
        QTest::newRow("pool deleted with its owner") << false;
        QTest::newRow("process pool released") << true;
    }

    void pagesGoBeforeTheirProfile()
    {
        QFETCH(bool, processPool);
        QStandardPaths::setTestModeEnabled(true);
        auto owner = std::make_unique<QObject>();
        EmailWebViewPool* pool = processPool ? &emailWebViewPool()
                                             : new EmailWebViewPool(AppPaths::under(freshFolder()), owner.get());
        QStandardPaths::setTestModeEnabled(false);
        auto window = std::make_unique<QWidget>();
        window->resize(900, 700);
        auto* host = new EmailWebViewPoolHost(pool, window.get());
        host->setBodyWidth(600);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        waitTask(pool->warmUp(), 30s);
        waitTask(pool->prerender(docWithContent("<p>next</p>")), 30s);
        PooledEmailView* adopted = waitTask(pool->create(true));
        QWidget card;
        QVERIFY(adopted->ensureSurface(&card, false));
        QVERIFY(pool->views().size() >= 3);

        QStringList gone;
        for (PooledEmailView* view : pool->views())
            connect(view->page(), &QObject::destroyed, this, [&gone] { gone << QStringLiteral("page"); });
        const QStringList pages(pool->views().size(), QStringLiteral("page"));
        QPointer<QWebEngineProfile> profile = pool->profile();
        connect(profile, &QObject::destroyed, this, [&gone] { gone << QStringLiteral("profile"); });

        // The window goes first and takes the hosted surfaces with it.
        window.reset();
        QVERIFY(gone.isEmpty());
        if (processPool)
            releaseEmailWebViewPool();
        else
            owner.reset();
        QVERIFY(!profile);
        QCOMPARE(gone, pages + QStringList{QStringLiteral("profile")});
        // A program that asks again gets a new, empty pool.
        if (processPool) {
            QVERIFY(emailWebViewPool().views().isEmpty());
            releaseEmailWebViewPool();
        }
    }

    void pageLoadsOnce()
    {
        LoggedPool rig(freshFolder());
        auto& [log, pool, view, page] = rig;
        // A refused navigation still reports a start and a failed finish:
        // what counts is what was fetched and what finished loading.
        QList<bool> finished;
        connect(page, &QWebEnginePage::loadFinished, this, [&](bool ok) { finished << ok; });
        QSignalSpy refused(page, &EmailWebPage::navigationRefused);
        // Built without the sanitiser, so the refresh reaches the page.
        const QUrl picture("https://tracker.example/p.png");
        waitTask(view->show(docWithContent("<meta http-equiv=\"refresh\" content=\"0\"><img src=\""
                                           + picture.toString() + "\">")),
                 30s);
        QTRY_VERIFY_WITH_TIMEOUT(!refused.isEmpty(), 20000);
        QCOMPARE(refused.first().first().toUrl(), view->pageUrl());
        QCOMPARE(log.requests.count(view->pageUrl()), 1);
        QCOMPARE(log.requests.count(picture), 1);
        QCOMPARE(finished.count(true), 1);
        QCOMPARE(page->url(), view->pageUrl());

        // Our own next document still loads.
        waitTask(view->show(docWithContent("<p>next</p>")), 30s);
        QCOMPARE(log.requests.count(view->pageUrl()), 1);
        // The finish signal may trail the page's own word that it loaded.
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(true), 2, 10000);
        QCOMPARE(page->url(), view->pageUrl());
    }

    void releasedPageStops()
    {
        // A picture server that never answers keeps the page loading.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        QList<QTcpSocket*> held;
        connect(&silent, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket* socket = silent.nextPendingConnection())
                held << socket;
        });
        EmailWebViewPool pool(AppPaths::under(freshFolder()));
        PooledEmailView* view = waitTask(pool.create(true));  // as a card holds it
        QSignalSpy finished(view->page(), &QWebEnginePage::loadFinished);
        auto showing = view->show(docWithContent(
            QStringLiteral("<img src=\"http://127.0.0.1:%1/p.png\">").arg(silent.serverPort())));
        QTRY_VERIFY_WITH_TIMEOUT(!held.isEmpty(), 20000);
        QCOMPARE(finished.count(), 0);

        pool.release(view);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
        waitTask(std::move(showing), 30s);
        // Half loaded, so nothing finds it again as a prerendered page.
        QCOMPARE(view->document(), std::nullopt);
        QVERIFY(pool.views().contains(view));
    }

    // On a phone a drag on a mail body scrolls the reader around it, as a
    // touch or as the pointer emulated from one, and never selects; so does
    // the wheel over it.
    void phoneDragOnABodyScrollsTheReader_data() { addFingerInputs(); }
    void phoneDragOnABodyScrollsTheReader()
    {
        QFETCH(FingerInput, input);
        QString html;
        for (int i = 0; i < 40; ++i)
            html += QStringLiteral("<p>Paragraph %1 of a long letter, with words to select.</p>").arg(i);
        PhoneBodyWindow shown(freshFolder(), html);
        auto& [clock, pool, window, area, channel, body] = shown;
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY_WITH_TIMEOUT(body->bodyHeight() > 1200, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(area->verticalScrollBar()->maximum() > 600, 10000);
        QWebEngineView* surface = body->webView()->surface();
        QVERIFY(surface && surface->focusProxy());
        QWidget* page = surface->focusProxy();
        const QPoint from = page->mapFrom(&window, QPoint(120, 500));
        QCOMPARE(window.childAt(QPoint(120, 500)), page);
        fingerDrag(input, page, from, from - QPoint(0, 300), &clock, 10, 60ms);
        QCOMPARE(area->verticalScrollBar()->value(), 300);
        QTest::qWait(200);
        const QString selected = run(body->webView()->surface()->page(), "window.getSelection().toString()").toString();
        QCOMPARE(selected, QString());
        // The wheel over the body turns the reader's bar.
        QWheelEvent wheel(QPointF(100, 100), page->mapToGlobal(QPointF(100, 100)), {}, QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(page, &wheel);
        QVERIFY(area->verticalScrollBar()->value() > 300);
    }

    // A sideways swipe that starts on a mail body takes the reader back and
    // selects nothing, as a touch or as the pointer emulated from one.
    void phoneBackSwipeOnABodySelectsNothing_data() { addFingerInputs(); }
    void phoneBackSwipeOnABodySelectsNothing()
    {
        QFETCH(FingerInput, input);
        setFormFactor(FormFactor::phone);
        const auto desktop = qScopeGuard([] { setFormFactor(FormFactor::desktop); });
        QString html;
        for (int i = 0; i < 40; ++i)
            html += QStringLiteral("<p>Paragraph %1 of a long letter, with words to select.</p>").arg(i);
        ManualClock clock;
        EmailWebViewPool pool(AppPaths::under(freshFolder()));
        MethodChannel channel{QStringLiteral("mirl_mail/window")};
        QWidget window;
        window.resize(360, 640);
        auto* outer = new QVBoxLayout(&window);
        outer->setContentsMargins(0, 0, 0, 0);
        auto* reader = new PhoneReader(clock, &window);
        outer->addWidget(reader);
        RichEmailBody* body = nullptr;
        reader->setItems({ReaderItem{QStringLiteral("body"), [&]() -> QWidget* {
                                         body = new RichEmailBody({html, Qt::black, "plain", {}, {}, {}}, {}, &pool,
                                                                  channel.appEnd());
                                         return body;
                                     }}});
        reader->setShowMessages(true, {});
        int backs = 0;
        reader->setOnSwipeBack([&] { ++backs; });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(body);
        QTRY_VERIFY_WITH_TIMEOUT(body->bodyHeight() > 1200, 20000);
        QWebEngineView* surface = body->webView()->surface();
        QVERIFY(surface && surface->focusProxy());
        QWidget* page = surface->focusProxy();
        const QPoint at = body->mapTo(&window, QPoint(30, 200));
        QTRY_COMPARE(window.childAt(at), page);
        const QPoint from = page->mapFrom(&window, at);
        fingerDrag(input, page, from, from + QPoint(200, 0), &clock, 10, 16ms);
        QCOMPARE(backs, 1);
        QCOMPARE(reader->backSwipeDistance(), 200.0);
        QTest::qWait(200);
        QCOMPARE(run(surface->page(), "window.getSelection().toString()").toString(), QString());
        // The reader did not scroll either.
        QCOMPARE(reader->scrollArea()->verticalScrollBar()->value(), 0);
    }

    // On a phone a finger on a link: a tap opens it, a long press asks the
    // page for its link menu (the page's context menu), as touch or pointer.
    void phoneTapAndLongPressOnALink_data() { addFingerInputs(); }
    void phoneTapAndLongPressOnALink()
    {
        QFETCH(FingerInput, input);
        const auto noLauncher = qScopeGuard([] { setLinkLauncher(nullptr); });
        auto launcher = std::make_shared<FakeLauncher>();
        setLinkLauncher(launcher);
        QString html = QStringLiteral("<p><a href=\"https://x.example/a\" style=\"display:block;height:120px\">a link</a></p>");
        for (int i = 0; i < 40; ++i)
            html += QStringLiteral("<p>Paragraph %1</p>").arg(i);
        PhoneBodyWindow shown(freshFolder(), html);
        auto& [clock, pool, window, area, channel, body] = shown;
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY_WITH_TIMEOUT(body->bodyHeight() > 800, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(area->verticalScrollBar()->maximum() > 0, 10000);
        QWebEnginePage* page = body->webView()->surface()->page();
        run(page, "window.menus = 0; document.addEventListener('contextmenu', function () { window.menus++; }, true);");
        QWidget* surface = body->webView()->surface()->focusProxy();
        const QRect link = QRect(body->mapTo(&window, QPoint(0, 0)), QSize(body->width(), 140));
        const QPoint at = surface->mapFrom(&window, link.center());
        fingerDrag(input, surface, at, at, &clock, 1, 50ms);
        QTRY_COMPARE_WITH_TIMEOUT(launcher->opened, QList<QUrl>({QUrl("https://x.example/a")}), 10000);
        // Held for half a second: the menu, and nothing opened.
        QWidget* target = window.childAt(link.center());
        if (input == FingerInput::touch)
            QTest::touchEvent(&window, fingerTouchDevice()).press(0, link.center(), &window);
        else
            QTest::mousePress(target, Qt::LeftButton, {}, target->mapFrom(&window, link.center()));
        clock.advance(TouchScroll::kLongPress);
        QTRY_COMPARE_WITH_TIMEOUT(run(page, "window.menus").toInt(), 1, 10000);
        if (input == FingerInput::touch)
            QTest::touchEvent(&window, fingerTouchDevice()).release(0, link.center(), &window);
        else
            QTest::mouseRelease(target, Qt::LeftButton, {}, target->mapFrom(&window, link.center()));
        QTest::qWait(200);
        QCOMPARE(launcher->opened.size(), 1);
        QCOMPARE(area->verticalScrollBar()->value(), 0);
    }

private:
    // The engine writes its profile files a little after the profile is
    // gone, so every pool's folder lives until the whole test ends.
    QString freshFolder() { return m_dir.path() + QStringLiteral("/%1").arg(++m_folders); }

    QTemporaryDir m_dir;
    int m_folders = 0;
};

QObject* newReaderWebTest()
{
    return new TstReaderWeb;
}

#include "tst_reader_web.moc"
