// Search over a 10,000-thread mailbox. "localKeystroke": MailSearch alone,
// each step one more letter of a query and the rows it matches at once
// (target under 30 ms per keystroke). "typeInInbox": the whole inbox
// screen with its search installed, each step one key typed into the search
// field and the event-loop turns it queues, among them the repaint of what
// changed in the shown window, as in a frame of the program; the longest such
// stretch is "max_block_ms" (target under 16 ms).
#include "bench_inbox_fixture.h"
#include "controller/mail_controller.h"
#include "inbox/desktop_inbox_toolbar.h"
#include "inbox/desktop_search_field.h"
#include "inbox/inbox_screen.h"
#include "inbox/inbox_thread_list_model.h"
#include "inbox/search/inbox_search.h"
#include "mail/mail_search.h"
#include "platform/clock.h"
#include "widgets/navigator.h"
#include "widgets/toast_host.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QListView>
#include <QVBoxLayout>

namespace {

using namespace benchinbox;

// The letters typed, over and over: a sender's name, then a word of the subjects.
const QString kTyped = QStringLiteral("number 12 topic");

// Time stands still and timers never fire: the pause before Gmail never ends,
// so every step measures the local search alone.
class StillClock final : public Clock
{
public:
    Timestamp now() const override { return Timestamp::local(2026, 3, 2, 9, 0); }
    std::unique_ptr<ClockTimer> startTimer(std::chrono::milliseconds, std::function<void()>, bool) override
    {
        return std::make_unique<Idle>();
    }

private:
    struct Idle final : ClockTimer
    {
        bool isActive() const override { return true; }
        void stop() override {}
    };
};

QCoro::Task<MailPage> noPage(QString, QString, std::optional<QString>)
{
    co_return MailPage{};
}

void localKeystroke(benchmark::State& state)
{
    const QList<MailThreadPtr> threads = makeThreads(QStringLiteral("i"));
    StillClock clock;
    MailSearch search(&noPage, clock);
    int typed = 0;
    qsizetype rows = 0;
    measure(
        state,
        [&] {
            typed = typed % kTyped.size() + 1;
            search.update(QStringLiteral("ana@x.org"), kTyped.left(typed));
            const QList<MailThreadPtr> shown = search.resultsFrom(threads);
            rows = shown.size();
            benchmark::DoNotOptimize(shown.constData());
        },
        [] {});
    state.counters["rows_last"] = double(rows);
}
BENCHMARK(localKeystroke)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(150);

struct Screen
{
    Screen() : threads(makeThreads(QStringLiteral("i"))), controller({makeAccount(threads, QStringLiteral("INBOX"))}, outbox, clock)
    {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* navigator = new Navigator(&window);
        layout->addWidget(navigator);
        new ToastHost(&window, clock);
        InboxScreenInputs in;
        in.controller = &controller;
        in.searchThreads = &noPage;
        screen = new InboxScreen(in, clock);
        screen->installSearch();
        navigator->resetTo(screen);
        window.resize(1480, 900);
        window.show();
        settle();
        screen->focusSearch();
        settle();
    }

    void settle()
    {
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    }

    // One frame: the key into the field and the turns it queued. The window is
    // shown, so those turns repaint it; rendering it again whole into an image
    // would count the painting twice.
    void key(Qt::Key key, const QString& text)
    {
        QWidget* field = screen->toolbar()->searchField();
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(field, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QApplication::sendEvent(field, &release);
        settle();
    }

    StillClock clock;
    NullOutbox outbox;
    QList<MailThreadPtr> threads;
    MailController controller;
    QWidget window;
    InboxScreen* screen = nullptr;
};

void typeInInbox(benchmark::State& state)
{
    Screen s;
    int typed = 0;
    measure(
        state,
        [&] {
            const QChar c = kTyped.at(typed++);
            const Qt::Key key = c == u' ' ? Qt::Key_Space : c.isDigit() ? Qt::Key(Qt::Key_0 + c.digitValue())
                                                                         : Qt::Key(Qt::Key_A + (c.unicode() - 'a'));
            s.key(key, QString(c));
        },
        [&] {
            // Untimed: the query is cleared and typed again from its start.
            if (typed == kTyped.size()) {
                s.screen->clearSearch();
                s.screen->focusSearch();
                s.settle();
                typed = 0;
            }
        });
    state.counters["rows_last"] = s.screen->model()->threadCount();
}
BENCHMARK(typeInInbox)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(150);

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
