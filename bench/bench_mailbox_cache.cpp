// Mailbox cache: cost of a save after one thread changed against a full save,
// cost of loading the cache against parsing its bytes alone, and the memory a
// load adds. The data folder is a temporary folder below $MIRL_BENCH_DIR
// (default: the system temporary folder).

#include "bench_mailbox.h"
#include "models/mail_models.h"
#include "platform/clock.h"
#include "platform/file_ops.h"
#include "platform/workers.h"
#include "storage/mail_local_store.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <sys/resource.h>

#include "malloc_accounting.h"

using malloc_accounting::liveBytes;
using malloc_accounting::peakBytes;

namespace {


using namespace bench_mailbox;

// The same threads as new objects, so that the cache knows none of them.
QList<MailAccount> freshCopies(const QList<MailAccount>& accounts)
{
    // The list copies share storage until the loops below write to them; that detaches them, so
    // the caller's accounts keep pointing at the old thread objects.
    QList<MailAccount> out = accounts;
    for (MailAccount& a : out) {
        for (MailThreadPtr& t : a.threads)
            t = t->copy();
    }
    return out;
}

// User plus system time of the whole process, so work done on worker threads counts too and the
// result can exceed the wall time.
double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Env
{
    // Declared before the store, which needs its path; members are destroyed in reverse, so the
    // store is gone before the folder is removed.
    QTemporaryDir dir{(qEnvironmentVariableIsEmpty("MIRL_BENCH_DIR") ? QDir::tempPath()
                                                                      : qEnvironmentVariable("MIRL_BENCH_DIR")) +
                      "/mirl_bench_XXXXXX"};
    MailLocalStore store{dir.path(), Clock::system(), FileOps::system(), Workers::shared()};
    QList<MailAccount> accounts = fixture();
    // The biggest page: the first account's inbox.
    QString file() const
    {
        return dir.path() + "/mirl_mail/" + MailLocalStore::cachedPageName(accounts.first().id, "INBOX");
    }
    // The page's head and chunk files: what a load reads.
    QFileInfoList pageFiles() const { return QDir(QFileInfo(file()).path()).entryInfoList(QDir::Files); }
    qint64 pageBytes() const
    {
        qint64 total = 0;
        for (const QFileInfo& f : pageFiles())
            total += f.size();
        return total;
    }
};

// The first call builds the mailbox and saves it, so every benchmark finds a filled cache even
// when a filter runs it alone. Callers fetch it before their timing loop, which keeps this save
// out of the results. The same object is shared, so changes to its accounts carry over to later
// benchmarks.
Env& env()
{
    static Env e;
    static bool saved = false;
    if (!saved) {
        run(e.store.saveAccounts(e.accounts));
        saved = true;
    }
    return e;
}

struct Totals
{
    double wall = 0;
    double cpu = 0;
    int runs = 0;
    void add(double w, double c)
    {
        wall += w;
        cpu += c;
        ++runs;
    }
    double meanWall() const { return runs ? wall / runs : 0; }
    double meanCpu() const { return runs ? cpu / runs : 0; }
};
// Filled by timed across all iterations and read by main for the closing ratios; a run count of 0
// means that benchmark was not selected.
Totals fullSave, oneChanged, load, parse;
double peakRatio = 0;

// Measures one call of body and feeds it to both the library and the totals. The cpu_s counter is
// overwritten on each iteration and so shows the last one, while the totals keep the sum for a
// mean.
template<typename F>
void timed(benchmark::State& state, Totals& totals, F&& body)
{
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = cpuSeconds();
    body();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = cpuSeconds() - c0;
    totals.add(wall, cpu);
    state.SetIterationTime(wall);
    state.counters["cpu_s"] = cpu;
}

void BM_FullSave(benchmark::State& state)
{
    Env& e = env();
    for (auto _ : state) {
        // Copying stays outside the timed body. Without new objects, the save could find threads
        // it already knows and would no longer be a full one.
        e.accounts = freshCopies(e.accounts);
        timed(state, fullSave, [&] { run(e.store.saveAccounts(e.accounts)); });
    }
    state.counters["file_MB"] = double(e.pageBytes()) / 1e6;
}

void BM_SaveAfterOneThreadChanged(benchmark::State& state)
{
    Env& e = env();
    // An untimed save first, so that the toggled thread is the only difference the first timed
    // save meets.
    run(e.store.saveAccounts(e.accounts));
    for (auto _ : state) {
        // The second account has 3,333 threads, so index 500 exists; flipping the flag makes a
        // real change on each iteration.
        MailThreadPtr t = e.accounts[1].threads[500];
        t->unread = !t->unread;
        timed(state, oneChanged, [&] { run(e.store.saveAccounts(e.accounts)); });
    }
}

void BM_LoadAccounts(benchmark::State& state)
{
    Env& e = env();
    for (auto _ : state) {
        // Declared outside the timed body so that freeing the loaded mailbox is not counted as
        // loading.
        QList<MailAccount> loaded;
        timed(state, load, [&] { loaded = run(e.store.loadAccounts()); });
        if (loaded.size() != kAccounts)
            state.SkipWithError("load lost accounts");
    }
}

void BM_ParseBytesOnly(benchmark::State& state)
{
    Env& e = env();
    // The bytes are read into memory before the loop, so the baseline holds parsing alone and no
    // disk access.
    QList<QByteArray> files;
    for (const QFileInfo& f : e.pageFiles()) {
        QFile file(f.filePath());
        file.open(QIODevice::ReadOnly);
        files.append(file.readAll());
    }
    for (auto _ : state) {
        timed(state, parse, [&] {
            for (const QByteArray& bytes : files) {
                const QJsonDocument doc = QJsonDocument::fromJson(bytes);
                benchmark::DoNotOptimize(doc.isNull());
            }
        });
    }
}

void BM_LoadPeakMemory(benchmark::State& state)
{
    Env& e = env();
    const double size = double(e.pageBytes());
    for (auto _ : state) {
        const long long before = liveBytes.load();
        // Lowering the peak to the current level makes the later difference the growth during this
        // load alone. With 50 MB live before, a peak of 80 MB and 10 MB of files, the load added
        // 30 MB and the ratio is 3.
        peakBytes.store(before);
        QList<MailAccount> loaded = run(e.store.loadAccounts());
        peakRatio = double(peakBytes.load() - before) / size;
        state.counters["peak_added_MB"] = double(peakBytes.load() - before) / 1e6;
        state.counters["peak_over_file"] = peakRatio;
    }
}

}  // namespace

BENCHMARK(BM_FullSave)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SaveAfterOneThreadChanged)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_LoadAccounts)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ParseBytesOnly)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
// No manual time here: this case never sets an iteration time, and its results are the two memory
// counters.
BENCHMARK(BM_LoadPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // A ratio needs both of its benchmarks; if a filter left one out, its mean would be 0 and the
    // line is skipped. Means of 0.05 s and 0.5 s print 0.100. The targets are only printed and do
    // not affect the exit code.
    if (fullSave.runs && oneChanged.runs)
        std::printf("save after one change / full save: wall %.3f, cpu %.3f (target <= 0.1)\n",
                    oneChanged.meanWall() / fullSave.meanWall(), oneChanged.meanCpu() / fullSave.meanCpu());
    if (load.runs && parse.runs)
        std::printf("load / parse alone: wall %.2f (target <= 1.5)\n", load.meanWall() / parse.meanWall());
    if (peakRatio > 0)
        std::printf("peak memory added by a load / file size: %.2f (target <= 4)\n", peakRatio);
    return 0;
}
