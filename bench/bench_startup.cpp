// Start-up: from startMailApp to the first painted inbox row with a cached
// mailbox of 10,000 threads in three accounts, against loading that mailbox
// cache alone in the same run (target: at most 1.3 times). Runs headless;
// the accounts' sessions point at a closed local port, so the background
// reloads fail at once and never reach a network.

#include "bench_mailbox.h"
#include "controller/mail_controller.h"
#include "google/google_oauth_service.h"
#include "inbox/inbox_screen.h"
#include "models/mail_models.h"
#include "platform/build_settings.h"
#include "platform/clock.h"
#include "platform/file_ops.h"
#include "platform/method_channel.h"
#include "platform/workers.h"
#include "shell/mail_app.h"
#include "shell/mail_app_state.h"
#include "mail/mail_sync_engine.h"
#include "storage/mail_local_store.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QListView>
#include <QMap>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

namespace {


// Keeps secrets in memory. Its coroutines never suspend, so the system's key store adds nothing to
// the measured start. Env writes the sessions here and each started app reads the same object.
class BenchSecureStore final : public SecureStore
{
public:
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        auto it = values.find(key);
        co_return it == values.end() ? std::nullopt : std::optional<QString>(*it);
    }
    QCoro::Task<> write(QString key, QString value) override
    {
        values.insert(key, value);
        co_return;
    }
    QCoro::Task<> remove(QString key) override
    {
        values.remove(key);
        co_return;
    }
    QMap<QString, QString> values;
};

// Refuses every URL, so neither the sign-in service nor the app can open a browser during a run.
class NoBrowser final : public Launcher
{
public:
    QCoro::Task<bool> openUrl(QUrl) override { co_return false; }
};

using namespace bench_mailbox;

// Notes the first paint of the inbox list while it shows rows.
class FirstRowPaint final : public QObject
{
public:
    bool painted = false;
    std::chrono::steady_clock::time_point at;

protected:
    // Installed on the application, this sees the events of every object. A list view paints
    // through its viewport, so the view is looked up as the parent of the watched object. The
    // filter runs before the event is delivered, so `at` marks the start of that paint, and
    // returning false lets the paint go on.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!painted && event->type() == QEvent::Paint) {
            auto* view = qobject_cast<QListView*>(watched->parent());
            // A paint of the still empty list must not count, hence the row check. An object
            // without a parent gives a null view and is passed over.
            if (view && view->objectName() == QStringLiteral("inboxThreadList") && view->model()
                && view->model()->rowCount() > 0) {
                painted = true;
                at = std::chrono::steady_clock::now();
            }
        }
        return false;
    }
};

// The mailbox on disk and the saved sessions that both benchmarks work from. Members are built in
// the order declared, so `dir` must stay above `paths`, which is made from it, and `secrets` and
// `endpoints` must be ready before the constructor body uses them.
struct Env
{
    // MIRL_BENCH_DIR moves the data to another disk; unset or empty, the system's temporary folder
    // is used. QTemporaryDir replaces the XXXXXX with a unique ending and deletes the folder when
    // Env is destroyed.
    QTemporaryDir dir{(qEnvironmentVariableIsEmpty("MIRL_BENCH_DIR") ? QDir::tempPath()
                                                                      : qEnvironmentVariable("MIRL_BENCH_DIR"))
                      + "/mirl_bench_XXXXXX"};
    AppPaths paths = AppPaths::under(dir.path());
    std::shared_ptr<BenchSecureStore> secrets = std::make_shared<BenchSecureStore>();
    GoogleEndpoints endpoints = GoogleEndpoints::local(QUrl(QStringLiteral("http://127.0.0.1:9")));

    Env()
    {
        MailLocalStore store(paths.applicationSupport, Clock::system(), FileOps::system(), Workers::shared());
        run(store.saveAccounts(fixture()));
        NetworkHttpTransport http;
        NoBrowser browser;
        GoogleOAuthService auth(*secrets, http, browser, Clock::system(), endpoints,
                                BuildSettings::current());
        for (int a = 0; a < kAccounts; ++a) {
            GoogleAuthSession session;
            session.email = QStringLiteral("user%1@example.com").arg(a);
            session.name = session.email;
            session.accessToken = QStringLiteral("access");
            session.refreshToken = QStringLiteral("refresh");
            // A day ahead, 86,400 seconds, so no access token reaches its expiry time while the
            // benchmarks run.
            session.expiresAt = Clock::system().now().addSecs(24 * 3600);
            run(auth.saveSession(session));
        }
    }
};

// Built on the first call and then kept, so the mailbox is written once. Both benchmarks call this
// before their loops, which keeps the writing out of the timed parts.
Env& env()
{
    static Env e;
    return e;
}

// Sums and counts over all iterations, from which main works out the ratio of the two means.
double startupSeconds = 0;
int startupRuns = 0;
double loadSeconds = 0;
int loadRuns = 0;

void BM_StartToFirstInboxRow(benchmark::State& state)
{
    Env& e = env();
    for (auto _ : state) {
        MethodChannel channel(QStringLiteral("mirl_mail/window"));
        MailAppEnvironment environment;
        environment.endpoints = e.endpoints;
        environment.paths = e.paths;
        environment.secureStore = e.secrets;
        environment.launcher = std::make_shared<NoBrowser>();
        FirstRowPaint probe;
        // The probe is in place before the clock starts, so no paint can slip by unseen.
        qApp->installEventFilter(&probe);
        const auto t0 = std::chrono::steady_clock::now();
        std::unique_ptr<MailApp> app(run(startMailApp(environment, channel.appEnd())));
        app->resize(1280, 800);
        app->show();
        while (!probe.painted)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        // The end is the probe's own time stamp, not the moment the loop notices it, so events
        // handled after the paint in the same pass are left out.
        const double seconds = std::chrono::duration<double>(probe.at - t0).count();
        qApp->removeEventFilter(&probe);
        state.SetIterationTime(seconds);
        startupSeconds += seconds;
        ++startupRuns;
        // Let the start-up's own cache write end before the next run reads the file.
        if (MailController* controller = app->state().controller())
            run(app->state().sync().cacheAccounts(controller->accounts()));
        // The app goes first, while the channel and environment it was given still exist. The pass
        // after it handles events left queued, so they do not fall into the next iteration's time.
        app.reset();
        QCoreApplication::processEvents();
    }
}

void BM_CacheLoadAlone(benchmark::State& state)
{
    Env& e = env();
    for (auto _ : state) {
        // A new store for each iteration, so nothing held in an earlier store object can shorten
        // the load.
        MailLocalStore store(e.paths.applicationSupport, Clock::system(), FileOps::system(), Workers::shared());
        const auto t0 = std::chrono::steady_clock::now();
        QList<MailAccount> loaded = run(store.loadAccounts());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // A load that returns too few accounts would look fast and spoil the ratio, so it is
        // reported as an error.
        if (loaded.size() != kAccounts)
            state.SkipWithError("load lost accounts");
        state.SetIterationTime(seconds);
        loadSeconds += seconds;
        ++loadRuns;
    }
}

}  // namespace

// Benchmarks run in the order registered: the load is measured on the file Env wrote, before any
// start-up writes the cache again.
BENCHMARK(BM_CacheLoadAlone)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StartToFirstInboxRow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv)
{
    // Qt picks its platform plugin when QApplication is constructed, so this must come first. A
    // platform already set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // A benchmark filter can leave one of the two out, and its count of zero would then be a
    // divisor. Means of 0.26 s and 0.20 s print 1.30. The ratio is only printed; the exit code
    // does not depend on it.
    if (startupRuns && loadRuns)
        std::printf("start to first inbox row / cache load alone: %.2f (target <= 1.3)\n",
                    (startupSeconds / startupRuns) / (loadSeconds / loadRuns));
    return 0;
}
