// The phone inbox over a 10,000-thread mailbox. Building the day sections
// and row heights should take under 20 ms; a flick through the list and a
// swipe to archive (the slide, the 160 ms collapse and the thread leaving)
// report their longest frame as "max_block_ms", which should stay under 16 ms.
// Animations run on a clock the benchmark advances by one 16 ms frame at a time.
#include "bench_inbox_fixture.h"
#include "controller/mail_controller.h"
#include "inbox/inbox_screen.h"
#include "inbox/phone/phone_inbox.h"
#include "inbox/phone/phone_list_items.h"
#include "inbox/phone/phone_thread_list.h"
#include "platform/clock.h"
#include "platform/form_factor.h"
#include "widgets/navigator.h"
#include "widgets/toast_host.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

namespace {

using namespace benchinbox;
using namespace std::chrono_literals;

// Time moves only when the benchmark says; due timers fire in order.
class FrameClock final : public Clock
{
public:
    Timestamp now() const override { return m_now; }
    std::unique_ptr<ClockTimer> startTimer(std::chrono::milliseconds interval, std::function<void()> callback,
                                           bool repeating) override
    {
        const quint64 id = m_next++;
        const qint64 period = std::max<qint64>(interval.count(), 0) * 1000;
        m_timers[id] = Entry{m_now.microsSinceEpoch() + period, period, repeating, std::move(callback)};
        return std::make_unique<Timer>(this, id, m_alive);
    }
    void advance(std::chrono::milliseconds by)
    {
        const qint64 until = m_now.microsSinceEpoch() + by.count() * 1000;
        while (true) {
            auto due = m_timers.end();
            for (auto it = m_timers.begin(); it != m_timers.end(); ++it)
                if (it->second.due <= until && (due == m_timers.end() || it->second.due < due->second.due))
                    due = it;
            if (due == m_timers.end())
                break;
            m_now = Timestamp::fromMicros(std::max(m_now.microsSinceEpoch(), due->second.due));
            std::function<void()> callback = due->second.callback;
            if (due->second.repeating)
                due->second.due += std::max<qint64>(due->second.period, 1000);
            else
                m_timers.erase(due);
            callback();
        }
        m_now = Timestamp::fromMicros(until);
    }

private:
    struct Entry
    {
        qint64 due;
        qint64 period;
        bool repeating;
        std::function<void()> callback;
    };
    class Timer final : public ClockTimer
    {
    public:
        Timer(FrameClock* clock, quint64 id, std::shared_ptr<bool> alive) : m_clock(clock), m_id(id), m_alive(alive) {}
        ~Timer() override { stop(); }
        bool isActive() const override { return *m_alive && m_clock->m_timers.count(m_id) > 0; }
        void stop() override
        {
            if (*m_alive)
                m_clock->m_timers.erase(m_id);
        }

    private:
        FrameClock* m_clock;
        quint64 m_id;
        std::shared_ptr<bool> m_alive;
    };

    Timestamp m_now = Timestamp::local(2026, 3, 2, 9, 0);
    quint64 m_next = 1;
    std::map<quint64, Entry> m_timers;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The inbox screen in its phone form at 390 x 844.
struct PhoneScreen
{
    PhoneScreen() : threads(makeThreads(QStringLiteral("i")))
    {
        setFormFactor(FormFactor::phone);
        controller = std::make_unique<MailController>(QList<MailAccount>{makeAccount(threads, QStringLiteral("INBOX"))},
                                                      outbox, clock);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* navigator = new Navigator(&window);
        layout->addWidget(navigator);
        toasts = new ToastHost(&window, clock);
        InboxScreenInputs in;
        in.controller = controller.get();
        screen = new InboxScreen(in, clock);
        navigator->resetTo(screen);
        window.resize(390, 844);
        window.show();
        frame = QImage(window.size(), QImage::Format_ARGB32_Premultiplied);
        settle();
    }
    ~PhoneScreen() { setFormFactor(FormFactor::desktop); }

    void settle()
    {
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    }
    PhoneThreadList& list() const { return *screen->phone()->list(); }
    void mouse(QEvent::Type type, QPointF at)
    {
        QWidget* viewport = list().viewport();
        QMouseEvent event(type, at, viewport->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
    }
    // One frame: 16 ms on the clock, the turns it queued, the window painted.
    void frameStep()
    {
        clock.advance(16ms);
        settle();
        window.render(&frame);
    }

    FrameClock clock;
    NullOutbox outbox;
    QList<MailThreadPtr> threads;
    std::unique_ptr<MailController> controller;
    QWidget window;
    ToastHost* toasts = nullptr;
    InboxScreen* screen = nullptr;
    QImage frame;
};

// The day sections, time texts and item heights of 10,000 threads, computed
// from nothing (the first phone build); then again after a change of the
// mailbox, when every thread's heading is known already.
void daySections(benchmark::State& state)
{
    const QList<MailThreadPtr> threads = makeThreads(QStringLiteral("i"));
    PhoneListMemo::ExtentInputs in;
    in.width = 390;
    std::unique_ptr<PhoneListMemo> memo;
    measure(state, [&] {
        memo = std::make_unique<PhoneListMemo>();
        memo->ensureMetrics({1, PhoneListMemo::baseFont().key()});
        memo->listItems(threads, QDate(2026, 3, 2), 1, false, false);
        memo->ensureExtents(threads, in);
    }, [&] {
        state.counters["items"] = double(memo->items().size());
        memo.reset();
    });
}
BENCHMARK(daySections)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(50);

void daySectionsAfterAChange(benchmark::State& state)
{
    const QList<MailThreadPtr> threads = makeThreads(QStringLiteral("i"));
    PhoneListMemo memo;
    memo.ensureMetrics({1, PhoneListMemo::baseFont().key()});
    PhoneListMemo::ExtentInputs in;
    in.width = 390;
    int version = 0;
    measure(state, [&] {
        memo.listItems(threads, QDate(2026, 3, 2), ++version, false, false);
        memo.ensureExtents(threads, in);
    }, [] {});
}
BENCHMARK(daySectionsAfterAChange)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(50);

// A finger flicking down the list: each frame scrolls on and paints the window.
void flick(benchmark::State& state)
{
    PhoneScreen phone;
    double offset = 0;
    const double step = 120;  // 7,500 px/s at 16 ms a frame
    measure(state, [&] {
        offset += step;
        if (offset > phone.list().scrollMaximum())
            offset = 0;
        phone.list().jumpTo(offset);
        phone.frameStep();
    }, [] {});
    state.counters["items"] = phone.list().listModel()->rowCount();
}
BENCHMARK(flick)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(400);

// A row dragged left past the middle, released, slid out, collapsed and
// archived; the thread comes back between runs.
void swipeToArchive(benchmark::State& state)
{
    PhoneScreen phone;
    phone.list().jumpTo(20'000);
    phone.frameStep();
    double worst = 0;
    int worstFrame = -1;
    int frameIndex = 0;
    QElapsedTimer timer;
    const auto timed = [&](const std::function<void()>& step) {
        timer.start();
        step();
        const double ms = timer.nsecsElapsed() / 1e6;
        if (ms > worst) {
            worst = ms;
            worstFrame = frameIndex;
        }
        ++frameIndex;
    };
    for (auto _ : state) {
        PhoneThreadList& list = phone.list();
        const int item = list.itemAt(list.scrollOffset() + 300);
        const QPointF from(195, list.itemTop(item) - list.scrollOffset() + 30);
        QElapsedTimer run;
        run.start();
        frameIndex = 0;
        timed([&] {
            phone.mouse(QEvent::MouseButtonPress, from);
            phone.frameStep();
        });
        for (int i = 1; i <= 8; ++i)
            timed([&] {
                phone.mouse(QEvent::MouseMove, from + QPointF(-30.0 * i, 0));
                phone.frameStep();
            });
        timed([&] {
            phone.mouse(QEvent::MouseButtonRelease, from + QPointF(-240, 0));
            phone.frameStep();
        });
        // The slide (at most 90 ms here), the 160 ms collapse and the archive.
        for (int i = 0; i < 20; ++i)
            timed([&] { phone.frameStep(); });
        state.SetIterationTime(run.nsecsElapsed() / 1e9);
        phone.controller->undoArchive();
        phone.settle();
        phone.clock.advance(1000ms);
        phone.settle();
    }
    state.counters["max_block_ms"] = worst;
    state.counters["worst_frame"] = worstFrame;  // 0 press, 1-8 moves, 9 release, then the animation
}
BENCHMARK(swipeToArchive)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
