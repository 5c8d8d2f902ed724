// The triage scan over a 5,000-thread Inbox must never hold the UI thread:
// the counter "max_block_ms" is the longest stretch between two turns of the
// event loop while the scan runs and the screen reads the groups after every
// notification (aim: at most 16 ms). Grouping 5,000 items is measured on its
// own (aim: under 50 ms). Gmail is an in-memory source that answers each
// read on a later turn of the event loop, as the network would.
#include "controller/mail_change_outbox.h"
#include "controller/mail_controller.h"
#include "mail/triage_session.h"
#include "platform/clock.h"
#include "platform/workers.h"
#include "storage/triage_store.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoroTimer>

#include <algorithm>

namespace {

// Builds a made-up Inbox of 5,000 threads and times two things on it: a whole scan and one
// grouping of the full list. itemAt makes an item from its index alone, and memorySource serves
// those items as the pages and messages a TriageSession asks for. scanInbox pumps the event loop
// by hand, so the source's timers, the session's notifications and a heartbeat timer take turns on
// the same loop. groupItems calls groupForTriage directly, with no session and no event loop.
const QString kAccount = QStringLiteral("ada@example.com");
constexpr int kThreads = 5000;
// Indexes are dealt round the senders, so 5,000 threads give senders 0 to 139 28 threads each and
// the other 40 27 each.
constexpr int kSenders = 180;

// Each change completes at once without suspending, so the controller has the outbox it must be
// given and no delivery work enters the timing.
class NoOutbox final : public MailChangeOutbox
{
public:
    QCoro::Task<> markRead(QString, QString) override { co_return; }
    QCoro::Task<> markUnread(QString, QString) override { co_return; }
    QCoro::Task<> archive(QString, QString) override { co_return; }
    QCoro::Task<> restoreToInbox(QString, QString) override { co_return; }
    QCoro::Task<> modifyLabels(QString, QString, QStringList, QStringList) override { co_return; }
    QCoro::Task<> blockSenderAndReportSpam(QString, QString, QString) override { co_return; }
    QCoro::Task<MailFolder> createLabel(QString, QString) override { co_return MailFolder{}; }
};

// The result depends on i alone, so a message read during the scan equals the one built for
// groupItems. Index 185, for example, gives thread t185 from sender 5.
TriageItem itemAt(int i)
{
    const int k = i % kSenders;
    TriageItem item;
    item.accountId = kAccount;
    item.threadId = QStringLiteral("t%1").arg(i);
    item.messageId = QStringLiteral("m%1").arg(i);
    item.sender = QStringLiteral("Sender %1").arg(k);
    item.senderEmail = QStringLiteral("news%1@shop%1.example").arg(k);
    item.subject = QStringLiteral("Weekly deals %1: save %2% on everything").arg(i).arg(i % 70);
    item.snippet = QStringLiteral("This week's offers and more");
    // One hour (3.6 billion microseconds) older per index, so a higher index is older mail, as in
    // a newest-first Inbox.
    item.date = Timestamp::local(2026, 3, 1).addMicros(-qint64(i) * 3'600'000'000LL);
    if (k % 3 == 0)
        item.listId = QStringLiteral("offers.shop%1.example").arg(k);
    item.labelIds.insert(QStringLiteral("INBOX"));
    // 180 is a multiple of 4, so i % 4 equals k % 4: a sender's threads are either all unread or
    // all read.
    if (i % 4 == 0)
        item.labelIds.insert(QStringLiteral("UNREAD"));
    item.labelIds.insert(QStringLiteral("CATEGORY_PROMOTIONS"));
    return item;
}

// The zero timer can fire only when control is back in the event loop, which is what forces the
// caller to suspend. The timer lives in the coroutine's frame until then.
QCoro::Task<> nextTurn()
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(0);
    co_await timer;
}

// The lambdas capture nothing: a coroutine's parameters are kept in its frame, while captures
// would stay in the lambda object and could die before it resumes.
TriageSession::Source memorySource()
{
    TriageSession::Source s;
    s.inboxPage = [](QString, std::optional<QString> token) -> QCoro::Task<GmailService::InboxPage> {
        co_await nextTurn();
        // The page token is the index of the first message as decimal text; no token means the
        // start.
        const int start = token ? token->toInt() : 0;
        GmailService::InboxPage page;
        for (int i = start; i < std::min(start + TriageSession::kPageMessages, kThreads); ++i)
            page.messages.append({QStringLiteral("m%1").arg(i), QStringLiteral("t%1").arg(i)});
        // The last page leaves the token unset, which marks the end of the list.
        if (start + TriageSession::kPageMessages < kThreads)
            page.nextPageToken = QString::number(start + TriageSession::kPageMessages);
        co_return page;
    };
    s.item = [](QString, QString, QString message) -> QCoro::Task<std::optional<TriageItem>> {
        co_await nextTurn();
        // Drops the leading letter: "m42" becomes 42, then itemAt(42).
        co_return itemAt(message.mid(1).toInt());
    };
    s.inboxCount = [](QString) -> QCoro::Task<std::optional<int>> { co_return kThreads; };
    return s;
}

void scanInbox(benchmark::State& state)
{
    // The subject patterns compile on the first grouping of the process;
    // that one-time cost is reported on its own.
    QElapsedTimer first;
    first.start();
    // Indexes 0 and 180 both belong to sender 0, so this grouping has two items from one sender.
    groupForTriage({itemAt(0), itemAt(kSenders)}, {kAccount});
    state.counters["first_grouping_ms"] = double(first.nsecsElapsed()) / 1e6;
    double worst = 0;
    double slowestRead = 0;
    int reads = 0;
    double readTotal = 0;
    int slowReads = 0;  // over 16 ms
    int groups = 0;
    for (auto _ : state) {
        // Declared first so that it is destroyed last, after the session, store and workers that
        // may still use the folder.
        QTemporaryDir dir;
        Workers workers;
        NoOutbox outbox;
        MailAccount account;
        account.id = kAccount;
        account.email = kAccount;
        MailController controller({account}, outbox, Clock::system());
        TriageStore store(dir.path(), workers);
        TriageSession session(&controller, memorySource(), &store, {}, Clock::system());
        session.setViewing(true);
        // The screen reads the groups after every notification.
        QObject::connect(&session, &TriageSession::changed, [&session, &slowestRead, &reads, &slowReads, &readTotal] {
            // This slot runs inside the notification, so the heartbeat cannot fire meanwhile and
            // the read counts towards the longest block as well.
            QElapsedTimer read;
            read.start();
            session.groups();
            const double ms = double(read.nsecsElapsed()) / 1e6;
            slowestRead = std::max(slowestRead, ms);
            ++reads;
            readTotal += ms;
            slowReads += ms > 16 ? 1 : 0;
        });

        QElapsedTimer total;
        QElapsedTimer sinceTurn;
        qint64 longest = 0;
        // With a zero interval it fires on each turn of the loop, so the time between two timeouts
        // is how long the loop was held.
        QTimer heartbeat;
        heartbeat.setInterval(0);
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            longest = std::max(longest, sinceTurn.nsecsElapsed());
            sinceTurn.restart();
        });
        bool done = false;
        auto run = [](TriageSession* s, bool* finished) -> QCoro::Task<> {
            co_await s->scan();
            *finished = true;
        };
        // The clocks start before the coroutine does, because a QCoro task runs at once up to its
        // first suspension and that stretch must count.
        total.start();
        sinceTurn.start();
        heartbeat.start();
        QCoro::Task<> scanning = run(&session, &done);
        while (!done)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        // The loop stops as soon as done is set, so the stretch since the last heartbeat has to be
        // added here.
        longest = std::max(longest, sinceTurn.nsecsElapsed());
        heartbeat.stop();
        // In seconds, and taken before the teardown, so neither setup nor cleanup is part of the
        // reported time.
        state.SetIterationTime(double(total.nsecsElapsed()) / 1e9);
        worst = std::max(worst, double(longest) / 1e6);
        groups = int(session.groups().size());
        // This marks the run as failed but does not leave the function, so the cleanup below still
        // runs.
        if (session.total() != kThreads)
            state.SkipWithError("the scan did not read every thread");
        session.dispose();
        // The last writes end before the folder goes.
        auto settle = [](TriageStore* s) -> QCoro::Task<> { co_await s->loadState(kAccount); };
        QCoro::Task<> settling = settle(&store);
        bool settled = false;
        // The task is moved into the parameter, so this coroutine's frame owns it while waiting.
        auto mark = [](QCoro::Task<> t, bool* flag) -> QCoro::Task<> {
            co_await std::move(t);
            *flag = true;
        };
        QCoro::Task<> marking = mark(std::move(settling), &settled);
        while (!settled)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    // The block and read figures cover all iterations together; the group count is from the last
    // one.
    state.counters["max_block_ms"] = worst;
    state.counters["max_group_read_ms"] = slowestRead;
    state.counters["group_reads"] = reads;
    state.counters["mean_group_read_ms"] = reads ? readTotal / reads : 0;
    state.counters["slow_group_reads"] = slowReads;
    state.counters["groups"] = groups;
}
// Manual time makes the library use the value from SetIterationTime.
BENCHMARK(scanInbox)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void groupItems(benchmark::State& state)
{
    // Built before the timed loop, so only the grouping is measured.
    QList<TriageItem> items;
    for (int i = 0; i < kThreads; ++i)
        items.append(itemAt(i));
    const QStringList mine{kAccount};
    int groups = 0;
    for (auto _ : state) {
        const QList<TriageGroup> grouped = groupForTriage(items, mine);
        groups = int(grouped.size());
        // Keeps the compiler from dropping a result that is otherwise barely used.
        benchmark::DoNotOptimize(grouped);
    }
    state.counters["groups"] = groups;
}
BENCHMARK(groupItems)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    // The timers and event loop need an application object, so it comes before the benchmarks run.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
