// The reader's pooled mail pages: adopting a prerendered page must not load
// it again ("loads" per adoption: the aim is 0), a prerendered body should
// report its height soon after it is asked for ("first_height_ms"), and a
// pooled page costs memory in this process and in the web engine's helper
// processes ("rss_mb_per_view", summed over both). Hostile pages against a
// newsletter of the same size: the time to the first height and the time of
// one run of the page's fit step ("fit_ms"), each also as "x_newsletter".
#include "platform/app_paths.h"
#include "platform/graphics_backend.h"
#include "reader/web/email_document.h"
#include "reader/web/email_scheme.h"
#include "reader/web/email_web_page.h"
#include "reader/web/email_web_view.h"
#include "reader/web/email_web_view_pool.h"
#include "reader/web/email_web_view_pool_host.h"
#include "reader/web/pooled_email_view.h"
#include "test_async.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWebEnginePage>

#include <memory>
#include <unistd.h>

namespace {

// A designed newsletter: a header, a table of twelve stories, a footer.
QString newsletter(int n)
{
    // The number goes into the heading, so every value of n gives a different document text. The
    // benchmarks depend on that, because they find a page and its height by the document string.
    // One arg() call fills both places where a story row uses %1.
    QString html = QStringLiteral("<style>td{padding:8px;font:14px Arial}</style><table width=\"600\">"
                                  "<tr><td><h1>Weekly news %1</h1></td></tr>")
                       .arg(n);
    for (int i = 0; i < 12; ++i)
        html += QStringLiteral("<tr><td><h2>Story %1</h2><p>%2</p><a href=\"https://news.example/%1\">Read more</a>"
                               "</td></tr>")
                    .arg(i)
                    .arg(QString("Lorem ipsum dolor sit amet, consectetur adipiscing elit. ").repeated(6));
    html += QStringLiteral("</table><p>You get this because you subscribed. www.news.example/unsubscribe</p>");
    return buildRichEmailDocument(html, {});
}

// Resident memory of this process and every process below it, in bytes.
qint64 treeRss()
{
    // The kernel gives resident size in pages, so this factor turns it into bytes.
    const long page = sysconf(_SC_PAGESIZE);
    QHash<qint64, qint64> parentOf;
    QHash<qint64, qint64> rss;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        // Entries of /proc whose names are not numbers are no processes and are skipped.
        if (!ok)
            continue;
        QFile stat("/proc/" + entry + "/stat");
        QFile statm("/proc/" + entry + "/statm");
        // A process can end between the directory listing and this open; it is then left out of
        // the sum.
        if (!stat.open(QIODevice::ReadOnly) || !statm.open(QIODevice::ReadOnly))
            continue;
        const QByteArray s = stat.readAll();
        // The command name stands in parentheses and may itself hold spaces or parentheses, so the
        // split starts after the last one. "42 (a b) S 7 ..." gives "S", "7", ..., which puts the
        // parent's pid at index 1.
        const QList<QByteArray> fields = s.mid(s.lastIndexOf(')') + 2).split(' ');
        parentOf.insert(pid, fields.value(1).toLongLong());
        // The second number of statm is the resident page count: 1000 pages of 4096 bytes are
        // 4,096,000 bytes. Memory shared between processes is counted once for each process that
        // maps it.
        rss.insert(pid, statm.readAll().split(' ').value(1).toLongLong() * page);
    }
    qint64 total = 0;
    const qint64 self = getpid();
    for (auto it = rss.begin(); it != rss.end(); ++it) {
        // Climbs from each process through its parents and adds it if the climb meets this
        // process, which counts itself at the first step. A parent missing from the table yields
        // 0, which ends the climb like pid 1 does.
        for (qint64 p = it.key(); p > 1; p = parentOf.value(p, 0)) {
            if (p == self) {
                total += it.value();
                break;
            }
        }
    }
    return total;
}

// The order of the members matters: the pool is built on a path inside dir, and the host, a child
// of window, is given the pool's address, so pool comes after dir and before window.
struct Rig
{
    Rig() : pool(AppPaths::under(dir.path()))
    {
        window.resize(1280, 900);
        layout = new QVBoxLayout(&window);
        host = new EmailWebViewPoolHost(&pool, &window);
        host->setBodyWidth(940);
        window.show();
    }
    QTemporaryDir dir;
    EmailWebViewPool pool;
    QWidget window;
    QVBoxLayout* layout = nullptr;
    EmailWebViewPoolHost* host = nullptr;
};

Rig& rig()
{
    // Built at the first call, which has to come after the QApplication exists because a Rig holds
    // widgets. It is never deleted, so the benchmarks that call this share one pool and one
    // window.
    static Rig* r = new Rig;
    return *r;
}

// Shared by all benchmarks here, so that no document text comes up twice in a run; a repeated one
// could be answered by a page or height left from an earlier round.
int serial = 0;

void waitFor(const std::function<bool()>& done)
{
    QElapsedTimer t;
    t.start();
    // Gives up after 20 seconds and returns just as on success; a caller that must know the
    // difference has to test the condition again.
    while (!done() && t.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

void adoptPrerendered(benchmark::State& state)
{
    Rig& r = rig();
    int loads = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString doc = newsletter(++serial);
        waitTask(r.pool.prerender(doc), std::chrono::seconds(30));
        waitFor([&] { return r.pool.heightFor(doc).has_value(); });
        PooledEmailView* view = nullptr;
        for (PooledEmailView* v : r.pool.views())
            if (v->document() == doc)
                view = v;
        // Connected once the prerendered page has reported its height, so the count covers loads
        // from the adoption on. The lambda writes to this local, hence the disconnect before the
        // round ends.
        int started = 0;
        const auto counting =
            QObject::connect(view->page(), &QWebEnginePage::loadStarted, [&started] { ++started; });
        state.ResumeTiming();
        auto* onScreen = new EmailWebView(&r.pool, doc, {}, nullptr, &r.window);
        r.layout->addWidget(onScreen);
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(onScreen->attachedView());
        state.PauseTiming();
        // Outside the timed part, the event loop runs 200 ms more so that a load that starts late
        // is still counted.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 200)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        loads += started;
        QObject::disconnect(counting);
        delete onScreen;
        state.ResumeTiming();
    }
    // The sum is divided by the iterations: one reload in ten adoptions reads 0.1.
    state.counters["loads"] = benchmark::Counter(loads, benchmark::Counter::kAvgIterations);
}
BENCHMARK(adoptPrerendered)->Unit(benchmark::kMillisecond)->Iterations(10);

void firstHeightOfPrerender(benchmark::State& state)
{
    Rig& r = rig();
    double total = 0;
    for (auto _ : state) {
        const QString doc = newsletter(++serial);
        QElapsedTimer t;
        t.start();
        // The height can be there before the task has finished, so the task is awaited only after
        // the clock is read. The library's own time per iteration includes that wait, the counter
        // does not.
        auto task = r.pool.prerender(doc);
        waitFor([&] { return r.pool.heightFor(doc).has_value(); });
        total += t.nsecsElapsed() / 1e6;
        waitTask(std::move(task), std::chrono::seconds(30));
    }
    state.counters["first_height_ms"] = benchmark::Counter(total, benchmark::Counter::kAvgIterations);
}
BENCHMARK(firstHeightOfPrerender)->Unit(benchmark::kMillisecond)->Iterations(10);

// Stories of the newsletter above, and 8,000 scroll boxes with wider content.
QString newsletterRows(int rows)
{
    QString html = QStringLiteral("<table width=\"600\">");
    for (int i = 0; i < rows; ++i)
        html += QStringLiteral("<tr><td><h2>Story %1</h2><p>Lorem ipsum dolor sit amet.</p>"
                               "<a href=\"https://news.example/%1\">Read more</a></td></tr>")
                    .arg(i);
    return html + QStringLiteral("</table>");
}

QString overflowRows(int rows)
{
    QString html = QStringLiteral("<table><tr><td>x</td></tr></table>");
    for (int i = 0; i < rows; ++i)
        html += QStringLiteral("<div style=\"overflow:auto\"><div style=\"width:2000px\">row %1</div></div>").arg(i);
    return html;
}

struct PageTimes
{
    double firstHeightMs = 0;
    double fitMs = 0;
};

// The first height of a page made from `html`, then the best of five runs of its fit step.
PageTimes pageTimes(const QString& html)
{
    Rig& r = rig();
    // Callers may pass the same HTML again; the serial number in a trailing HTML comment changes
    // the source text without adding visible content.
    const QString doc = buildRichEmailDocument(html + QStringLiteral("<!-- %1 -->").arg(++serial), {});
    QElapsedTimer t;
    t.start();
    auto task = r.pool.prerender(doc);
    waitFor([&] { return r.pool.heightFor(doc).has_value(); });
    PageTimes out;
    out.firstHeightMs = t.nsecsElapsed() / 1e6;
    waitTask(std::move(task), std::chrono::seconds(30));
    QWebEnginePage* page = nullptr;
    for (PooledEmailView* v : r.pool.views())
        if (v->document() == doc)
            page = v->page();
    // Start value for the minimum below; it stays if no view holds the document.
    out.fitMs = 1e9;
    for (int i = 0; page && i < 5; ++i) {
        std::optional<double> ms;
        // Timed by the page's own clock, so the trip to the web engine's process and back is not
        // part of the figure. The result arrives through the event loop, which waitFor keeps
        // running.
        page->runJavaScript(QStringLiteral("(function(){var t=performance.now();window.mirlMailFit();"
                                           "return performance.now()-t;})()"),
                            [&ms](const QVariant& v) { ms = v.toDouble(); });
        waitFor([&] { return ms.has_value(); });
        out.fitMs = std::min(out.fitMs, ms.value_or(1e9));
    }
    return out;
}

void hostilePages(benchmark::State& state)
{
    const QString hostile = overflowRows(8000);
    int stories = 1;
    // Doubling overshoots quickly, then single steps go back to the largest story count that is no
    // longer than the hostile page. If 100 stories fit, the count goes 1, 2, 4 ... 128 and then
    // down to 100.
    while (newsletterRows(stories).size() < hostile.size())
        stories *= 2;
    while (newsletterRows(stories).size() > hostile.size())
        --stories;
    const QString plain = newsletterRows(stories);
    PageTimes a;
    PageTimes b;
    for (auto _ : state) {
        a = pageTimes(plain);
        b = pageTimes(hostile);
    }
    state.counters["newsletter_first_height_ms"] = a.firstHeightMs;
    state.counters["newsletter_fit_ms"] = a.fitMs;
    state.counters["overflow_first_height_ms"] = b.firstHeightMs;
    state.counters["overflow_fit_ms"] = b.fitMs;
    // How many times slower the hostile page is: 150 ms against 50 ms reads 3.
    state.counters["first_height_x_newsletter"] = b.firstHeightMs / a.firstHeightMs;
    state.counters["fit_x_newsletter"] = b.fitMs / a.fitMs;
}
BENCHMARK(hostilePages)->Unit(benchmark::kMillisecond)->Iterations(1);

void memoryPerPooledView(benchmark::State& state)
{
    for (auto _ : state) {
        QTemporaryDir dir;
        // A pool of its own, so "views" counts no pages of the shared rig. Window and host are
        // declared later and so are destroyed before the pool.
        auto pool = std::make_unique<EmailWebViewPool>(AppPaths::under(dir.path()));
        QWidget window;
        auto* host = new EmailWebViewPoolHost(pool.get(), &window);
        host->setBodyWidth(940);
        window.show();
        // One page first, so the engine's own start-up is not counted.
        waitTask(pool->prerender(newsletter(++serial)), std::chrono::seconds(30));
        QElapsedTimer warm;
        warm.start();
        while (warm.elapsed() < 1500)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Taken after 1.5 seconds of event loop, so that work left over from the first page falls
        // before the baseline. Whatever earlier benchmarks still hold is in both readings and
        // cancels out.
        const qint64 before = treeRss();
        constexpr int added = 5;
        for (int i = 0; i < added; ++i)
            waitTask(pool->prerender(newsletter(++serial)), std::chrono::seconds(30));
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 1500)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        const qint64 after = treeRss();
        // Growth per added page in units of 1024 x 1024 bytes: 524,288,000 bytes more after 5
        // pages reads 100.
        state.counters["rss_mb_per_view"] = double(after - before) / added / (1024.0 * 1024.0);
        state.counters["views"] = double(pool->views().size());
    }
}
BENCHMARK(memoryPerPooledView)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv)
{
    prepareGraphicsBeforeApp();
    // Web engine URL schemes have to be registered before the application object is built.
    registerEmailScheme();
    QApplication app(argc, argv);
    // Runs after QApplication has taken its own options out of argv, and removes the library's
    // flags in turn.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
