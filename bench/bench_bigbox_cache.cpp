// Memory of the mailbox cache on a big mailbox: the stand-in's made-up
// mailbox of 10,000 Inbox messages, parsed as the Gmail client parses full
// threads, saved as the cache; then a fresh store loads it and writes it once
// more (what the start from the cache does), and the counters tell how much
// heap that leaves held, and what a save costs (its time and peak) the first
// time and after one thread changed; then the peak of reading one folder's
// page; last, the message bodies: the time to read every one of them, to
// store them again, and the heap they hold. Then the big Inbox from the
// cache: read whole with its first rows early (a start), its first rows, the
// whole page, the CPU of both (of the process and of the calling thread); a
// folder switch to it (first rows only) and the rest read when scrolled to;
// and the bytes and encodes of the save after it and of an archive. MIRL_BENCH_KEEP_CACHE=<folder> keeps a
// copy of the inbox's page (to start a real client from it).

#include "bench_mailbox.h"
#include "content/gmail_message_parser.h"
#include "fake_gmail.h"
#include "fake_gmail_samples.h"
#include "fake_google_server.h"
#include "models/mail_models.h"
#include "platform/clock.h"
#include "platform/file_ops.h"
#include "platform/workers.h"
#include "storage/mail_local_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <malloc.h>
#include <optional>

#include "malloc_accounting.h"

using malloc_accounting::liveBytes;
using malloc_accounting::peakBytes;

namespace {

using bench_mailbox::run;

const QString kEmail = QStringLiteral("ada@example.com");

double millisSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Resident anonymous memory of the process, from the kernel (what PSS counts
// of the heap, freed-but-kept arenas included).
double anonymousMB()
{
    QFile f(QStringLiteral("/proc/self/smaps_rollup"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("Anonymous:"))
            return line.mid(10).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

double cpuMs(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The page's head and its chunks.
qint64 folderBytes(const QString& head)
{
    qint64 total = 0;
    const QFileInfoList files = QDir(QFileInfo(head).path()).entryInfoList(QDir::Files);
    for (const QFileInfo& f : files)
        total += f.size();
    return total;
}

// The stand-in's mailbox as the client holds it after loading its Inbox in full.
MailAccount bigInbox()
{
    FakeGoogleServer server;
    server.addAccount(kEmail, QStringLiteral("Ada Lovelace"));
    // For a client's data folder: the stand-in's sample mail comes first, as
    // the stand-in program makes it, so the made-up threads get its ids.
    if (!qEnvironmentVariableIsEmpty("MIRL_BENCH_CACHE_BASE"))
        FakeGmailSamples(server.gmail(), kEmail).addAll();
    // The stand-in's mailbox: the same made-up messages for the same count and seed.
    const int messages = qEnvironmentVariableIsSet("MIRL_BENCH_MESSAGES") ? qEnvironmentVariableIntValue("MIRL_BENCH_MESSAGES")
                                                                           : 10000;
    const uint seed = qEnvironmentVariableIsSet("MIRL_BENCH_SEED") ? uint(qEnvironmentVariableIntValue("MIRL_BENCH_SEED"))
                                                                   : 1u;
    FakeGmailSamples(server.gmail(), kEmail, QDateTime::currentDateTimeUtc().addSecs(-60)).addGenerated(messages, seed);
    FakeGmail& gmail = server.gmail();
    const FakeGmail::Mailbox& box = gmail.mailbox(kEmail);
    MailAccount account;
    account.id = kEmail;
    account.email = kEmail;
    account.name = QStringLiteral("Ada Lovelace");
    account.initials = QStringLiteral("AL");
    account.accent = 0xFFAAA0FFu;
    account.subtitle = QStringLiteral("Work");
    for (const FakeGmail::Label& l : box.labels)
        account.folders.append(MailFolder{l.id, l.name, l.type == QLatin1String("system")});
    const QStringList ids = gmail.findThreads(box, QString(), {QStringLiteral("INBOX")}, false);
    for (const QString& id : ids) {
        const FakeGmail::Thread* thread = const_cast<FakeGmail::Mailbox&>(box).thread(id);
        account.threads.append(
            GmailMessageParser::parseThread(id, kEmail, gmail.threadJson(box, *thread, QStringLiteral("full"))));
    }
    return account;
}

struct Env
{
    QTemporaryDir dir{(qEnvironmentVariableIsEmpty("MIRL_BENCH_DIR") ? QDir::tempPath()
                                                                      : qEnvironmentVariable("MIRL_BENCH_DIR")) +
                      "/mirl_bench_XXXXXX"};
    qsizetype threads = 0;
    qsizetype messages = 0;
    // The inbox's page: the one file a start reads and an inbox change writes.
    QString file() const { return dir.path() + "/mirl_mail/" + MailLocalStore::cachedPageName(kEmail, "INBOX"); }
};

Env& env()
{
    static Env e;
    static bool made = false;
    if (!made) {
        made = true;
        MailLocalStore store(e.dir.path(), Clock::system(), FileOps::system(), Workers::shared());
        MailAccount account = bigInbox();
        e.threads = account.threads.size();
        for (const MailThreadPtr& t : account.threads)
            e.messages += t->messages.size();
        run(store.saveAccounts({account}));
        // The same cache put into a data folder of the client (scripts/bench_bigbox --big-cache).
        const QString base = qEnvironmentVariable("MIRL_BENCH_CACHE_BASE");
        if (!base.isEmpty()) {
            MailLocalStore into(base, Clock::system(), FileOps::system(), Workers::shared());
            run(into.saveAccounts({account}));
            // And as Starred's page: a big cached folder that the start's reload leaves alone.
            MailAccount starred = account;
            starred.selectedFolderId = QStringLiteral("STARRED");
            run(into.saveAccountSnapshot(starred));
        }
        const QString keep = qEnvironmentVariable("MIRL_BENCH_KEEP_CACHE");
        if (!keep.isEmpty()) {
            QDir(keep).removeRecursively();
            QDir().mkpath(keep);
            const QFileInfoList files = QDir(QFileInfo(e.file()).path()).entryInfoList(QDir::Files);
            for (const QFileInfo& f : files)
                QFile::copy(f.filePath(), keep + u'/' + f.fileName());
        }
    }
    malloc_trim(0);
    return e;
}

// The start from the cache: load, then the write the new controller makes at once.
void BM_LoadBigCacheHeld(benchmark::State& state)
{
    Env& e = env();
    for (auto _ : state) {
        const long long before = liveBytes.load();
        const double anonBefore = anonymousMB();
        peakBytes.store(before);
        MailLocalStore store(e.dir.path(), Clock::system(), FileOps::system(), Workers::shared());
        const auto loadStart = std::chrono::steady_clock::now();
        QList<MailAccount> loaded = run(store.loadAccounts());
        state.counters["load_ms"] = millisSince(loadStart);
        if (loaded.size() != 1 || loaded.first().threads.size() != e.threads)
            state.SkipWithError("the load lost threads");
        const long long afterLoad = liveBytes.load();
        const long long loadPeak = peakBytes.load();
        const double anonAfterLoad = anonymousMB();
        peakBytes.store(afterLoad);
        const auto firstStart = std::chrono::steady_clock::now();
        run(store.saveAccounts(loaded));
        const double firstSaveMs = millisSince(firstStart);
        const long long afterSave = liveBytes.load();
        state.counters["held_after_load_MB"] = double(afterLoad - before) / 1e6;
        state.counters["peak_during_load_MB"] = double(loadPeak - before) / 1e6;
        state.counters["held_after_save_MB"] = double(afterSave - before) / 1e6;
        state.counters["store_held_after_save_MB"] = double(afterSave - afterLoad) / 1e6;
        state.counters["first_save_peak_MB"] = double(peakBytes.load() - afterLoad) / 1e6;
        state.counters["first_save_ms"] = firstSaveMs;
        state.counters["anon_after_load_MB"] = anonAfterLoad - anonBefore;
        state.counters["anon_after_save_MB"] = anonymousMB() - anonBefore;
        // What the debounced write after one change costs: one thread encoded, the file written.
        loaded.first().threads.first()->unread = !loaded.first().threads.first()->unread;
        peakBytes.store(afterSave);
        const auto secondStart = std::chrono::steady_clock::now();
        run(store.saveAccounts(loaded));
        state.counters["second_save_ms"] = millisSince(secondStart);
        state.counters["second_save_peak_MB"] = double(peakBytes.load() - afterSave) / 1e6;
        state.counters["store_held_after_second_save_MB"] = double(liveBytes.load() - afterLoad) / 1e6;
        // One folder's page, as a folder switch or a reconcile reads it.
        const long long beforeOne = liveBytes.load();
        peakBytes.store(beforeOne);
        const std::optional<MailAccount> one = run(store.loadAccount(kEmail, QStringLiteral("INBOX")));
        if (!one || one->threads.size() != e.threads)
            state.SkipWithError("the snapshot lost threads");
        state.counters["peak_during_snapshot_read_MB"] = double(peakBytes.load() - beforeOne) / 1e6;
        // Every body read once, as a search over the whole mailbox does.
        QElapsedTimer decode;
        decode.start();
        qsizetype chars = 0;
        for (const MailThreadPtr& t : loaded.first().threads) {
            for (const MailMessagePtr& m : t->messages) {
                chars += m->body().size();
                if (const std::optional<QString> html = m->htmlBody())
                    chars += html->size();
            }
        }
        state.counters["decode_all_bodies_ms"] = double(decode.nsecsElapsed()) / 1e6;
        state.counters["body_chars_M"] = double(chars) / 1e6;
        {
            // What a load spends on storing them: each set again from its text.
            QList<std::pair<QString, std::optional<QString>>> texts;
            for (const MailThreadPtr& t : loaded.first().threads) {
                for (const MailMessagePtr& m : t->messages)
                    texts.append({m->body(), m->htmlBody()});
            }
            QElapsedTimer encode;
            encode.start();
            qsizetype next = 0;
            for (const MailThreadPtr& t : loaded.first().threads) {
                for (const MailMessagePtr& m : t->messages) {
                    m->setBody(texts.at(next).first);
                    m->setHtmlBody(texts.at(next).second);
                    ++next;
                }
            }
            state.counters["encode_all_bodies_ms"] = double(encode.nsecsElapsed()) / 1e6;
        }
        // What the loaded bodies hold: the heap they give back when dropped.
        const long long withBodies = liveBytes.load();
        for (const MailThreadPtr& t : loaded.first().threads) {
            for (const MailMessagePtr& m : t->messages) {
                m->setBody(QString());
                m->setHtmlBody(std::nullopt);
            }
        }
        state.counters["bodies_held_MB"] = double(withBodies - liveBytes.load()) / 1e6;
    }
    state.counters["file_MB"] = double(folderBytes(e.file())) / 1e6;
    state.counters["threads"] = double(e.threads);
    state.counters["messages"] = double(e.messages);
}

// Renames for real and adds up the bytes of every file a write puts in place.
class CountingFileOps final : public FileOps
{
public:
    int rename(const QString& from, const QString& to) override
    {
        const int result = FileOps::system().rename(from, to);
        if (result == Ok && from.endsWith(".tmp"))
            written += QFileInfo(to).size();
        return result;
    }
    qint64 written = 0;
};

// What a folder switch and an archive write with the big inbox cached: a
// switch to a small folder and back, then one thread archived.
void BM_SwitchAndArchiveWrites(benchmark::State& state)
{
    Env& e = env();
    for (auto _ : state) {
        CountingFileOps ops;
        MailLocalStore store(e.dir.path(), Clock::system(), ops, Workers::shared());
        std::optional<MailAccount> inbox = run(store.loadAccount(kEmail, "INBOX"));
        if (!inbox || inbox->threads.size() != e.threads) {
            state.SkipWithError("the load lost threads");
            break;
        }
        MailAccount account = *inbox;
        run(store.saveAccounts({account}));  // the start's save
        const auto timedSave = [&](const MailAccount& a, const char* name) {
            const qint64 before = ops.written;
            const auto start = std::chrono::steady_clock::now();
            run(store.saveAccounts({a}));
            state.counters[std::string(name) + "_ms"] = millisSince(start);
            state.counters[std::string(name) + "_kB"] = double(ops.written - before) / 1e3;
        };
        MailAccount sent = account;
        sent.selectedFolderId = QStringLiteral("SENT");
        sent.threads = account.threads.mid(0, 50);
        timedSave(sent, "switch_to_sent");
        timedSave(account, "switch_to_inbox");
        account.threads.removeAt(3);
        timedSave(account, "archive");
    }
    state.counters["inbox_file_MB"] = double(folderBytes(e.file())) / 1e6;
}

// A load of the big Inbox from the cache with its first rows early, as a start
// makes it, and a switch to it (its first rows alone, then the rest as the
// list is scrolled to it); then the save that follows and an archive.
void BM_FolderSwitchFromCache(benchmark::State& state)
{
    Env& e = env();
    for (auto _ : state) {
        CountingFileOps ops;
        MailLocalStore store(e.dir.path(), Clock::system(), ops, Workers::shared());
        run(store.loadAccount(kEmail, QStringLiteral("SENT")));  // the store is up, the data folder known
        const auto start = std::chrono::steady_clock::now();
        const double process0 = cpuMs(CLOCK_PROCESS_CPUTIME_ID);
        const double thread0 = cpuMs(CLOCK_THREAD_CPUTIME_ID);
        double firstMs = -1;
        double firstCpu = -1;
        qsizetype firstRows = 0;
        std::optional<MailAccount> inbox = run(store.loadAccount(kEmail, QStringLiteral("INBOX"), [&](MailAccount a) {
            firstMs = millisSince(start);
            firstCpu = cpuMs(CLOCK_PROCESS_CPUTIME_ID) - process0;
            firstRows = a.threads.size();
        }));
        state.counters["first_rows_ms"] = firstMs;
        state.counters["first_rows_cpu_ms"] = firstCpu;
        state.counters["first_rows"] = double(firstRows);
        state.counters["whole_page_ms"] = millisSince(start);
        state.counters["whole_page_cpu_ms"] = cpuMs(CLOCK_PROCESS_CPUTIME_ID) - process0;
        state.counters["calling_thread_cpu_ms"] = cpuMs(CLOCK_THREAD_CPUTIME_ID) - thread0;
        // The benchmarks before archived a few.
        if (!inbox || inbox->threads.size() < e.threads / 2) {
            std::fprintf(stderr, "loaded %lld of %lld threads\n", inbox ? (long long)inbox->threads.size() : -1LL,
                         (long long)e.threads);
            state.SkipWithError("the load lost threads");
            break;
        }
        state.counters["threads"] = double(inbox->threads.size());
        // A folder switch as the client makes it: the first rows alone, the
        // rest when the list is scrolled to it.
        {
            MailLocalStore switching(e.dir.path(), Clock::system(), ops, Workers::shared());
            run(switching.loadAccount(kEmail, QStringLiteral("SENT")));
            const auto switchStart = std::chrono::steady_clock::now();
            const double cpu0 = cpuMs(CLOCK_PROCESS_CPUTIME_ID);
            const std::optional<MailAccount> first = run(switching.loadAccountFirstRows(kEmail, QStringLiteral("INBOX")));
            state.counters["switch_ms"] = millisSince(switchStart);
            state.counters["switch_cpu_ms"] = cpuMs(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
            state.counters["switch_rows"] = first ? double(first->threads.size()) : -1;
            const double rest0 = cpuMs(CLOCK_PROCESS_CPUTIME_ID);
            const auto rest = first ? run(switching.loadCachedRest(first->cachedRest)) : std::nullopt;
            state.counters["rest_on_scroll_cpu_ms"] = cpuMs(CLOCK_PROCESS_CPUTIME_ID) - rest0;
            state.counters["rest_on_scroll_rows"] = rest ? double(rest->size()) : -1;
        }
        const auto encodes = [&] { return store.encodeCounts().inlined + store.encodeCounts().background; };
        const auto timedSave = [&](const MailAccount& a, const char* name) {
            const qint64 before = ops.written;
            const qint64 encodedBefore = encodes();
            const auto saveStart = std::chrono::steady_clock::now();
            const double cpu = cpuMs(CLOCK_PROCESS_CPUTIME_ID);
            run(store.saveAccounts({a}));
            state.counters[std::string(name) + "_ms"] = millisSince(saveStart);
            state.counters[std::string(name) + "_cpu_ms"] = cpuMs(CLOCK_PROCESS_CPUTIME_ID) - cpu;
            state.counters[std::string(name) + "_kB"] = double(ops.written - before) / 1e3;
            state.counters[std::string(name) + "_encodes"] = double(encodes() - encodedBefore);
        };
        timedSave(*inbox, "save_after_switch");
        inbox->threads.removeAt(3);
        timedSave(*inbox, "archive");
        inbox->threads[100]->unread = !inbox->threads[100]->unread;
        timedSave(*inbox, "mark_read");
    }
    state.counters["inbox_MB"] = double(folderBytes(e.file())) / 1e6;
}

}  // namespace

BENCHMARK(BM_LoadBigCacheHeld)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SwitchAndArchiveWrites)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FolderSwitchFromCache)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
