// Warming the logos of 100 senders: the record lookups, certificate downloads,
// checks (on workers), files and decoding of 100 domains, each with its own
// mark certificate. Reports the longest single pass of the UI event loop
// while it runs as "max_block_ms" (the aim: at most 16 ms).
#include "content/brand_logos.h"

#include "platform/clock.h"
#include "platform/workers.h"

#include "test_mark_ca.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <functional>

using namespace test_mark_ca;

namespace {

constexpr int kSenders = 100;

const QByteArray kSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 64 64\">"
                        "<circle cx=\"32\" cy=\"32\" r=\"30\" fill=\"#1a73e8\"/>"
                        "<path d=\"M16 34 L28 46 L48 20\" stroke=\"#fff\" stroke-width=\"6\" fill=\"none\"/></svg>";

// Answers every request at once from a table, as a fast network would.
class TableTransport final : public HttpTransport
{
public:
    QCoro::Task<HttpResponse> send(HttpRequest request) override
    {
        HttpResponse response;
        const auto it = answers.constFind(request.url.toString());
        response.status = it == answers.constEnd() ? 404 : 200;
        if (it != answers.constEnd())
            response.body = *it;
        response.finalUrl = request.url;
        co_return response;
    }
    QHash<QString, QByteArray> answers;
};

QCoro::Task<QList<QHostAddress>> publicAddress(QString)
{
    co_return QList<QHostAddress>{QHostAddress(QStringLiteral("198.51.100.7"))};
}

struct Fixture
{
    Fixture()
    {
        Issued root;
        root.key = newKey();
        root.cert = makeCert(QStringLiteral("Bench Mark Root"), root.key, nullptr, true, Validity());
        roots = QStringList{fingerprint(root.cert)};
        const Key markKey = newKey();
        transport = std::make_shared<TableTransport>();
        for (int i = 0; i < kSenders; ++i) {
            const QString domain = QStringLiteral("brand%1.example").arg(i);
            MarkOptions o;
            o.dnsName = domain;
            o.logoBytes = gzip(kSvg);
            o.key = markKey;
            o.validity.notBefore = QDateTime::currentDateTimeUtc().addDays(-30);
            o.validity.notAfter = QDateTime::currentDateTimeUtc().addDays(300);
            const QByteArray pem = toPem(makeMark(root, o)) + toPem(root.cert);
            const QString evidence = QStringLiteral("https://marks.example/%1.pem").arg(domain);
            transport->answers.insert(evidence, pem);
            transport->answers.insert(
                QStringLiteral("https://dns.test/dns-query?name=default._bimi.%1&type=TXT").arg(domain),
                "{\"Status\":0,\"Answer\":[{\"type\":16,\"data\":\"\\\"v=BIMI1; l=https://marks.example/l.svg; a="
                    + evidence.toUtf8() + "\\\"\"}]}");
            senders << QStringLiteral("news@") + domain;
        }
    }

    std::shared_ptr<TableTransport> transport;
    QStringList roots;
    QStringList senders;
};

// Runs the event loop until `done`, one pass at a time, and keeps the longest
// pass: no single piece of work the loop ran can have held it longer.
qint64 longestPass(const std::function<bool()>& done)
{
    qint64 longest = 0;
    QElapsedTimer pass;
    while (!done()) {
        pass.start();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        longest = std::max(longest, pass.nsecsElapsed());
        QThread::usleep(100);  // idle: the workers and timers get on
    }
    return longest;
}

void BM_WarmHundredSenders(benchmark::State& state)
{
    static Fixture fixture;
    Workers workers;
    double worst = 0;
    for (auto _ : state) {
        QTemporaryDir dir;
        BrandLogosEnvironment env;
        env.applicationSupport = dir.path();
        env.http = fixture.transport;
        env.workers = &workers;
        env.resolver = QUrl(QStringLiteral("https://dns.test/dns-query"));
        env.hostResolver = publicAddress;
        env.trustedRoots = fixture.roots;
        BrandLogos logos(std::move(env));
        logos.start();
        bool done = false;
        const auto run = [](BrandLogos* l, QStringList senders, bool* flag) -> QCoro::Task<> {
            co_await l->prefetch(std::move(senders));
            *flag = true;
        };
        auto task = run(&logos, fixture.senders, &done);
        qint64 longest = longestPass([&done] { return done; });
        // The debounced index write lands a second later.
        QElapsedTimer wait;
        wait.start();
        longest = std::max(longest, longestPass([&wait] {
            return wait.elapsed() > BrandLogos::indexSaveDelay.count() + 100;
        }));
        if (logos.logoCount() != kSenders)
            state.SkipWithError("not every logo was found");
        worst = std::max(worst, double(longest) / 1e6);
    }
    state.counters["max_block_ms"] = worst;
    state.counters["senders"] = kSenders;
}
BENCHMARK(BM_WarmHundredSenders)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
