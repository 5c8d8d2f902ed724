// The whole inbox screen (rail, toolbar, list, side pane) over a 10,000-thread
// mailbox, driven by keys as a user drives it. Each step is one key event,
// the event-loop turns it queues, and the window painted, as the next frame
// would be; "max_block_ms" is the longest such stretch. J held for 200
// repeats and E on one thread should each fit a 16 ms frame; a folder switch
// should rebuild in under 50 ms, and so should the rest of a cached page
// appended as the list is scrolled to it.
#include "bench_inbox_fixture.h"
#include "controller/mail_controller.h"
#include "inbox/inbox_screen.h"
#include "inbox/inbox_thread_list_model.h"
#include "platform/clock.h"
#include "widgets/navigator.h"
#include "widgets/toast_host.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QListView>
#include <QVBoxLayout>

#include <algorithm>

namespace {

using namespace benchinbox;

struct Screen
{
    Screen()
        : inboxThreads(makeThreads(QStringLiteral("i"))),
          labelThreads(makeThreads(QStringLiteral("l"))),
          controller({account(inboxThreads, QStringLiteral("INBOX"))}, outbox)
    {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* navigator = new Navigator(&window);
        layout->addWidget(navigator);
        toasts = new ToastHost(&window, Clock::system());
        InboxScreenInputs in;
        in.controller = &controller;
        in.selectFolder = [this](MailFolder folder) -> QCoro::Task<> {
            const bool label = folder.id != QLatin1String("INBOX");
            controller.addOrReplaceAccount(account(label ? labelThreads : inboxThreads, folder.id));
            co_return;
        };
        screen = new InboxScreen(in, Clock::system());
        navigator->resetTo(screen);
        window.resize(1480, 900);
        window.show();
        frame = QImage(window.size(), QImage::Format_ARGB32_Premultiplied);
        settle();
        screen->threadList()->setFocus();
    }

    static MailAccount account(QList<MailThreadPtr> threads, const QString& folder)
    {
        MailAccount a = makeAccount(std::move(threads), folder);
        a.folders.append(MailFolder{QStringLiteral("STARRED"), QStringLiteral("Starred"), true});
        return a;
    }

    void settle()
    {
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    }

    // One frame: the key, the turns it queued, the window painted.
    void key(Qt::Key key, const QString& text, bool repeat = false)
    {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text, repeat);
        QApplication::sendEvent(screen->threadList(), &press);
        settle();
        window.render(&frame);
    }

    NullOutbox outbox;
    QList<MailThreadPtr> inboxThreads;
    QList<MailThreadPtr> labelThreads;
    MailController controller;
    QWidget window;
    ToastHost* toasts = nullptr;
    InboxScreen* screen = nullptr;
    QImage frame;
};

// J held down: 200 auto-repeats, each one row down with the row kept in view.
void holdJ(benchmark::State& state)
{
    Screen s;
    measure(state, [&] { s.key(Qt::Key_J, QStringLiteral("j"), true); }, [] {});
    state.counters["cursor"] = s.screen->model()->cursorRow();
}
BENCHMARK(holdJ)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);

// E on a thread in the middle of the list, undone between turns.
void archiveKey(benchmark::State& state)
{
    Screen s;
    s.screen->model()->setCursor(kThreads / 2);
    s.screen->scrollDesktopSelectionIntoView();
    s.settle();
    measure(state, [&] { s.key(Qt::Key_E, QStringLiteral("e")); }, [&] {
        s.controller.undoArchive();
        s.toasts->clearSnackBars();
        s.settle();
    });
    state.counters["rows"] = s.screen->model()->threadCount();
}
BENCHMARK(archiveKey)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(100);

// G then S and G then I: Starred (10,000 threads) and the Inbox in turn.
void folderSwitch(benchmark::State& state)
{
    Screen s;
    bool starred = false;
    measure(state, [&] {
        starred = !starred;
        s.key(Qt::Key_G, QStringLiteral("g"));
        s.key(starred ? Qt::Key_S : Qt::Key_I, starred ? QStringLiteral("s") : QStringLiteral("i"));
    }, [] {});
    state.counters["rows"] = s.screen->model()->threadCount();
}
BENCHMARK(folderSwitch)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);

// A cached page's rest, read when the list is scrolled to its end: 5,940
// threads appended after the 60 a folder switch showed.
void cachedRestAppended(benchmark::State& state)
{
    Screen s;
    const auto showFirstRows = [&] {
        s.controller.addOrReplaceAccount(Screen::account(s.labelThreads.mid(0, 60), QStringLiteral("STARRED")));
        s.settle();
        s.window.render(&s.frame);
    };
    showFirstRows();
    measure(state, [&] {
        s.controller.appendPage(s.controller.activeAccount().id, MailPage{s.labelThreads.mid(60, 5940), {}});
        s.settle();
        s.window.render(&s.frame);
    }, showFirstRows);
    state.counters["rows"] = s.screen->model()->threadCount();
}
BENCHMARK(cachedRestAppended)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
