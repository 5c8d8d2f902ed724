// The inbox list over a 10,000-thread mailbox. Each case does one change and
// paints the list at once (as the next frame would) and reports the longest
// turn as "max_block_ms": a folder switch should rebuild the list in under
// 50 ms, archiving one thread or moving the cursor should fit a 16 ms frame.
#include "bench_inbox_fixture.h"
#include "controller/mail_controller.h"
#include "inbox/desktop_mail_row_delegate.h"
#include "inbox/inbox_thread_list_model.h"
#include "theme/mail_colors.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QListView>

#include <algorithm>

namespace {

using namespace benchinbox;

// A 10,000-thread inbox shown in a list as the desktop inbox shows it.
struct Inbox
{
    Inbox()
        : inboxThreads(makeThreads(QStringLiteral("i"))),
          labelThreads(makeThreads(QStringLiteral("l"))),
          controller({makeAccount(inboxThreads, QStringLiteral("INBOX"))}, outbox),
          model(controller)
    {
        view.setModel(&model);
        view.setItemDelegate(&delegate);
        DesktopMailRowDelegate::setUpView(view);
        delegate.setColumnWidths(DesktopMailRowDelegate::columnWidths(1480, false));
        view.resize(1100, 800);
        view.show();
        frame.fill(Qt::black);
    }

    // One frame: an event-loop turn (the list lays out changed rows on it) and the list painted.
    void paint()
    {
        QApplication::processEvents();
        view.render(&frame);
    }

    NullOutbox outbox;
    QList<MailThreadPtr> inboxThreads;
    QList<MailThreadPtr> labelThreads;
    MailController controller;
    InboxThreadListModel model;
    DesktopMailRowDelegate delegate;
    QListView view;
    QImage frame{1100, 800, QImage::Format_ARGB32_Premultiplied};
};

// Switching between two 10,000-thread folders: the controller takes the new
// page, the model is rebuilt and the list is laid out and painted.
void folderSwitch(benchmark::State& state)
{
    Inbox inbox;
    inbox.paint();
    bool inLabel = false;
    measure(state, [&] {
        inLabel = !inLabel;
        inbox.controller.addOrReplaceAccount(makeAccount(inLabel ? inbox.labelThreads : inbox.inboxThreads,
                                                         inLabel ? QStringLiteral("Label_1") : QStringLiteral("INBOX")));
        inbox.paint();
    }, [] {});
    state.counters["rows"] = inbox.model.rowCount();
}
BENCHMARK(folderSwitch)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);

// The model alone for the same switch (no view attached).
void folderSwitchModelOnly(benchmark::State& state)
{
    NullOutbox outbox;
    const QList<MailThreadPtr> inbox = makeThreads(QStringLiteral("i"));
    const QList<MailThreadPtr> label = makeThreads(QStringLiteral("l"));
    MailController controller({makeAccount(inbox, QStringLiteral("INBOX"))}, outbox);
    InboxThreadListModel model(controller);
    bool inLabel = false;
    measure(state, [&] {
        inLabel = !inLabel;
        controller.addOrReplaceAccount(makeAccount(inLabel ? label : inbox,
                                                   inLabel ? QStringLiteral("Label_1") : QStringLiteral("INBOX")));
    }, [] {});
}
BENCHMARK(folderSwitchModelOnly)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);

// Archiving the cursor thread in the middle of the list; undone between turns.
void archiveOne(benchmark::State& state)
{
    Inbox inbox;
    inbox.model.setCursor(kThreads / 2);
    inbox.view.scrollTo(inbox.model.index(kThreads / 2));
    inbox.paint();
    measure(state, [&] {
        inbox.controller.archive(inbox.model.selectedThread());
        inbox.paint();
    }, [&] {
        inbox.controller.undoArchive();
        inbox.paint();
        QApplication::processEvents();
    });
    state.counters["rows"] = inbox.model.rowCount();
}
BENCHMARK(archiveOne)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(100);

// Marking the cursor thread read: one row repainted.
void markReadOne(benchmark::State& state)
{
    Inbox inbox;
    inbox.model.setCursor(3);
    inbox.paint();
    measure(state, [&] {
        const MailThreadPtr t = inbox.model.selectedThread();
        if (t->unread)
            inbox.controller.markRead(t);
        else
            inbox.controller.markUnread(t);
        inbox.paint();
    }, [] { QApplication::processEvents(); });
}
BENCHMARK(markReadOne)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(100);

// J held down: the cursor moves one row and the list keeps it in view.
void cursorStep(benchmark::State& state)
{
    Inbox inbox;
    inbox.paint();
    int row = 0;
    measure(state, [&] {
        row = (row + 1) % kThreads;
        inbox.model.setCursor(row);
        inbox.view.scrollTo(inbox.model.index(row));
        inbox.paint();
    }, [] {});
}
BENCHMARK(cursorStep)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
