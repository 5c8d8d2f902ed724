// Loading a 25-thread page of realistic mail (long designed newsletters,
// conversations quoting each other, invitations, cid images, reminder
// threads) must never hold the UI thread: the figure that matters is the
// longest stretch between two turns of the event loop while the page loads,
// reported as the counter "max_block_ms" (the aim is at most 16 ms, one
// frame). The fake Gmail server runs on its own thread, so only the client's
// work is measured.
//
// Cases: a cold page fetched in full, the same page served from the raw
// thread cache (parsing stored bodies), from the parsed-thread cache, and a
// cold headers-only page.
#include "fast_clock.h"
#include "fake_gmail.h"
#include "fake_gmail_samples.h"
#include "fake_google_server.h"
#include "fake_oauth.h"

#include "platform/google_endpoints.h"
#include "platform/workers.h"
#include "google/gmail_quota_budget.h"
#include "google/gmail_rate_limited_client.h"
#include "google/gmail_service.h"
#include "storage/thread_store.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace {

const QString kAccount = QStringLiteral("ada@example.com");

class TokenSessions final : public GoogleSessionProvider
{
public:
    GoogleAuthSession session;
    QCoro::Task<QList<GoogleAuthSession>> loadSessions() override
    {
        QList<GoogleAuthSession> list{session};
        co_return list;
    }
    QCoro::Task<GoogleAuthSession> validSession(GoogleAuthSession s) override { co_return s; }
};

// The fake server with its mailbox, serving from a thread of its own.
struct Server
{
    QThread thread;
    FakeGoogleServer* server = new FakeGoogleServer;
    QString accessToken;

    Server()
    {
        server->addAccount(kAccount, QStringLiteral("Ada Lovelace"));
        accessToken = server->oauth().grant(kAccount).accessToken;
        FakeGmailSamples samples(server->gmail(), kAccount);
        samples.addRealistic(25);
        server->moveToThread(&thread);
        thread.start();
        bool ok = false;
        QMetaObject::invokeMethod(server, [this, &ok] { ok = server->listen(); }, Qt::BlockingQueuedConnection);
        if (!ok)
            qFatal("fake server did not start");
        GoogleEndpoints::setCurrent(GoogleEndpoints::local(server->baseUrl()));
    }
    ~Server()
    {
        QMetaObject::invokeMethod(server, [this] { delete server; }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }
};

Server& server()
{
    static Server s;
    return s;
}

// One client with its own caches.
struct Client
{
    QTemporaryDir dir;
    FastClock clock{50};  // the quota budget refills 50 times faster
    GmailQuotaBudget budget{clock};
    Workers workers;
    TokenSessions sessions;
    std::shared_ptr<ThreadStore> store = std::make_shared<ThreadStore>(dir.path(), Clock::system(), workers);
    GmailService gmail{sessions, std::make_unique<GmailRateLimitedClient>(std::make_shared<NetworkHttpTransport>(),
                                                                          clock, budget)};

    Client()
    {
        sessions.session.email = kAccount;
        sessions.session.name = QStringLiteral("Ada Lovelace");
        sessions.session.accessToken = server().accessToken;
        gmail.setThreadStore(store);
    }
};

struct Run
{
    double maxBlockMs = 0;
    double totalMs = 0;
    int threads = 0;
};

// Loads the account's first page while a zero timer notes every turn of
// the event loop; the longest gap between two turns is the longest block.
Run loadPage(Client& client, bool headersOnly)
{
    Run run;
    QElapsedTimer total;
    QElapsedTimer sinceTurn;
    qint64 longest = 0;
    QTimer heartbeat;
    heartbeat.setInterval(0);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        longest = std::max(longest, sinceTurn.nsecsElapsed());
        sinceTurn.restart();
    });
    bool done = false;
    MailAccount account;
    auto task = [](GmailService* gmail, GoogleAuthSession session, bool headersOnly, MailAccount* out,
                   bool* finished) -> QCoro::Task<> {
        *out = co_await gmail->loadAccount(session, QStringLiteral("INBOX"), headersOnly);
        *finished = true;
    };
    total.start();
    sinceTurn.start();
    heartbeat.start();
    QCoro::Task<> loading = task(&client.gmail, client.sessions.session, headersOnly, &account, &done);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    longest = std::max(longest, sinceTurn.nsecsElapsed());
    heartbeat.stop();
    run.totalMs = double(total.nsecsElapsed()) / 1e6;
    run.maxBlockMs = double(longest) / 1e6;
    run.threads = int(account.threads.size());
    return run;
}

void report(benchmark::State& state, const QList<Run>& runs)
{
    double worst = 0, total = 0;
    int threads = 0;
    for (const Run& r : runs) {
        worst = std::max(worst, r.maxBlockMs);
        total += r.totalMs;
        threads = r.threads;
    }
    state.counters["max_block_ms"] = worst;
    state.counters["page_ms"] = runs.isEmpty() ? 0 : total / double(runs.size());
    state.counters["threads"] = threads;
}

void coldFullPage(benchmark::State& state)
{
    server();
    QList<Run> runs;
    for (auto _ : state) {
        Client client;  // empty caches every time
        const Run r = loadPage(client, false);
        state.SetIterationTime(r.totalMs / 1000);
        runs.append(r);
    }
    report(state, runs);
}
BENCHMARK(coldFullPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void storedFullPage(benchmark::State& state)
{
    server();
    QList<Run> runs;
    for (auto _ : state) {
        state.PauseTiming();
        Client warm;
        loadPage(warm, false);  // fills the raw thread cache
        // A second service over the same raw cache parses every stored body.
        Client client;
        client.gmail.setThreadStore(warm.store);
        state.ResumeTiming();
        const Run r = loadPage(client, false);
        state.SetIterationTime(r.totalMs / 1000);
        runs.append(r);
    }
    report(state, runs);
}
BENCHMARK(storedFullPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void parsedCachePage(benchmark::State& state)
{
    server();
    Client client;
    loadPage(client, false);
    loadPage(client, false);  // the parse cache now holds every thread
    QList<Run> runs;
    for (auto _ : state) {
        const Run r = loadPage(client, false);
        state.SetIterationTime(r.totalMs / 1000);
        runs.append(r);
    }
    report(state, runs);
}
BENCHMARK(parsedCachePage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void coldHeadersOnlyPage(benchmark::State& state)
{
    server();
    QList<Run> runs;
    for (auto _ : state) {
        Client client;
        const Run r = loadPage(client, true);
        state.SetIterationTime(r.totalMs / 1000);
        runs.append(r);
    }
    report(state, runs);
}
BENCHMARK(coldHeadersOnlyPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
