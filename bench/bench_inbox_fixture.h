/*
 * Builds a synthetic mailbox and times work on it one step at a time. makeThreads fills a list of
 * shared threads, makeAccount wraps such a list with two folders and a selected one, and
 * NullOutbox completes a controller's changes at once, so no benchmark waits on a server. measure
 * then drives the caller's step and reports the longest run beside the usual mean.
 */
#pragma once

// A 10,000-thread mailbox for the inbox benchmarks.
#include "controller/mail_change_outbox.h"
#include "models/mail_models.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>

#include <algorithm>

namespace benchinbox {

constexpr int kThreads = 10'000;

// Takes every change and keeps nothing.
class NullOutbox final : public MailChangeOutbox
{
public:
    QCoro::Task<> markRead(QString, QString) override { co_return; }
    QCoro::Task<> markUnread(QString, QString) override { co_return; }
    QCoro::Task<> archive(QString, QString) override { co_return; }
    QCoro::Task<> restoreToInbox(QString, QString) override { co_return; }
    QCoro::Task<> modifyLabels(QString, QString, QStringList, QStringList) override { co_return; }
    QCoro::Task<> blockSenderAndReportSpam(QString, QString, QString) override { co_return; }
    QCoro::Task<MailFolder> createLabel(QString, QString name) override
    {
        co_return MailFolder{QStringLiteral("Label_9"), name, false};
    }
};

// The id is prefix plus index, so lists made with "i" and "l" have no id in common, while
// repeating a prefix repeats the ids.
inline QList<MailThreadPtr> makeThreads(const QString& prefix)
{
    QList<MailThreadPtr> threads;
    threads.reserve(kThreads);
    const Timestamp start = Timestamp::local(2026, 3, 2, 8, 0);
    for (int i = 0; i < kThreads; ++i) {
        const QString id = prefix + QString::number(i);
        auto t = std::make_shared<MailThread>(id, QStringLiteral("Sender number %1").arg(i), id + QStringLiteral("@x.org"),
                                              QStringLiteral("Subject line of thread %1 about a topic").arg(i),
                                              QStringLiteral("The first words of the latest message in thread %1, long enough to be cut").arg(i),
                                              QString(), QString());
        // Each thread is ten minutes older than the one before, so the list is newest first; row
        // 144 falls exactly one day before row 0.
        t->date = start.addSecs(-600LL * i);
        t->unread = i % 3 == 0;
        if (i % 7 == 0)
            t->labelIds.insert(QStringLiteral("Label_1"));
        threads.append(t);
    }
    return threads;
}

// Only pointers are handed over: accounts built from the same list share its thread objects, and a
// change to one shows in both.
inline MailAccount makeAccount(QList<MailThreadPtr> threads, const QString& folder)
{
    MailAccount a;
    a.id = QStringLiteral("ana@x.org");
    a.email = a.id;
    a.name = QStringLiteral("Ana");
    a.threads = std::move(threads);
    a.selectedFolderId = folder;
    a.folders = {MailFolder{QStringLiteral("INBOX"), QStringLiteral("Inbox"), true},
                 MailFolder{QStringLiteral("Label_1"), QStringLiteral("Work"), false}};
    return a;
}


// Runs `step` once untimed (fonts and styles load once per process), then
// times each step as a manual iteration and reports the longest as
// "max_block_ms"; `between` runs untimed after each step.
template<typename Step, typename Between>
void measure(benchmark::State& state, Step step, Between between)
{
    // A step that keeps state has already advanced once when timing starts: a toggle enters its
    // first timed run from the flipped side.
    step();
    between();
    double worst = 0;
    QElapsedTimer timer;
    for (auto _ : state) {
        timer.start();
        step();
        const double ms = timer.nsecsElapsed() / 1e6;
        worst = std::max(worst, ms);
        // The library expects seconds here, so 12 ms is passed as 0.012.
        state.SetIterationTime(ms / 1000);
        between();
    }
    state.counters["max_block_ms"] = worst;
}

}  // namespace benchinbox
