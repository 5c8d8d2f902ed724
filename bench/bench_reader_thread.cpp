// Opening a 25-message thread whose HTML bodies were prerendered through the
// page pool, as the inbox does when the cursor rests on a row.
// "first_body_ms": from pushing the thread screen to the newest message's
// body shown in its adopted page at the height the page reported.
// "max_block_ms": the longest single turn of the event loop from the push
// until every open body shows its page (the push itself counts as a turn).
// "max_gap_ms": the longest gap between ticks of a 1 ms timer over the same
// stretch, as a user would feel it.
// "all_bodies_ms": until every open body shows its page (on the phone, also
// until every older message is built). The first open of the process is left
// out of these and reported as "cold_block_ms". "push_ms": building the
// screen and its cards, before the event loop runs.
// With --phone: the phone reader in a 390 x 844 window (its first frame lays
// out only the subject, the next the newest message, the next ones the older
// messages a few at a time);
// the goal for "max_block_ms" is under 16 ms, one frame.
// dragOverHtmlBody (--phone only): a finger dragged over the newest HTML body
// of an open thread, a move every 8 ms and one loop turn after each, then the
// fling to its end; "max_frame_ms" is the longest move with its turn (or turn
// of the fling), "mean_frame_ms" the mean of the moves, "scrolled_px" how far the reader
// moved. The goal for "max_frame_ms" is under 16 ms.
#include "bench_inbox_fixture.h"
#include "controller/mail_controller.h"
#include "platform/form_factor.h"
#include "platform/app_paths.h"
#include "platform/graphics_backend.h"
#include "reader/phone/phone_reader.h"
#include "reader/reader_message.h"
#include "reader/thread_screen.h"
#include "reader/web/email_body_metrics.h"
#include "reader/web/email_document.h"
#include "reader/web/email_scheme.h"
#include "reader/web/email_web_view.h"
#include "reader/web/email_web_view_pool.h"
#include "reader/web/email_web_view_pool_host.h"
#include "reader/web/pooled_email_view.h"
#include "reader/web/rich_email_body.h"
#include "theme/mail_colors.h"
#include "test_async.h"
#include "widgets/navigator.h"
#include "widgets/toast_host.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string_view>

#include <QApplication>
#include <QMouseEvent>
#include <QThread>
#include <QScrollArea>
#include <QScrollBar>
#include <QWebEngineView>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

using namespace benchinbox;

constexpr int kMessages = 25;
constexpr int kNewMessages = 3;  // the newest ones, open when the thread opens

// One message of a long conversation: a few paragraphs, a signature table
// and the quoted text of the message before it.
QString conversationHtml(int thread, int n)
{
    QString html = QStringLiteral("<div dir=\"ltr\"><p>Hi all,</p>");
    for (int p = 0; p < 3 + n % 3; ++p)
        html += QStringLiteral("<p>Point %1 of message %2 in round %3: ").arg(p).arg(n).arg(thread)
                + QStringLiteral("the schedule moves by a week, the budget stays as agreed. ").repeated(4)
                + QStringLiteral("</p>");
    html += QStringLiteral("<table style=\"font:12px Arial;color:#666\"><tr><td><b>Sender %1</b></td></tr>"
                           "<tr><td>Planning office &middot; +1 555 0100</td></tr></table>")
                .arg(n);
    if (n > 0)
        html += QStringLiteral("<blockquote style=\"border-left:2px solid #ccc;padding-left:8px\">")
                + QStringLiteral("<p>Earlier text of message %1.</p>").arg(n - 1).repeated(3)
                + QStringLiteral("</blockquote>");
    return html + QStringLiteral("</div>");
}

MailThreadPtr makeThread(int serial)
{
    const QString id = QStringLiteral("long-") + QString::number(serial);
    QList<MailMessagePtr> messages;
    for (int n = 0; n < kMessages; ++n) {
        auto m = std::make_shared<MailMessage>(QStringLiteral("Sender %1").arg(n),
                                               QStringLiteral("sender%1@x.org").arg(n), QStringLiteral("to me"),
                                               QStringLiteral("8:%1 AM").arg(n, 2, 10, QLatin1Char('0')),
                                               QStringLiteral("Plain text of message %1").arg(n));
        m->gmailId = id + QStringLiteral("-m") + QString::number(n);
        m->setHtmlBody(conversationHtml(serial, n));
        m->isNew = n >= kMessages - kNewMessages;
        messages.append(m);
    }
    auto t = std::make_shared<MailThread>(id, QStringLiteral("Sender 24"), QStringLiteral("sender24@x.org"),
                                          QStringLiteral("Planning round %1").arg(serial), QStringLiteral("Hi all"),
                                          QString(), QStringLiteral("8:24 AM"), messages);
    t->date = Timestamp::local(2026, 3, 2, 8, 0);
    t->unread = true;
    return t;
}

struct Rig
{
    Rig() : pool(AppPaths::under(dir.path())), controller({makeAccount({}, QStringLiteral("INBOX"))}, outbox)
    {
        if (isPhoneForm())
            window.resize(390, 844);
        else
            window.resize(1280, 900);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        navigator = new Navigator(&window);
        layout->addWidget(navigator);
        toasts = new ToastHost(&window, Clock::system());
        host = new EmailWebViewPoolHost(&pool, &window);
        host->setBodyWidth(isPhoneForm() ? phoneEmailBodyWidth(window.width())
                                         : desktopEmailBodyWidth(window.width()));
        host->setVisibleHeight(window.height());
        navigator->resetTo(new QWidget);
        // Cards get their HTML bodies from this pool, as the program's cards do.
        EmailWebViewPool* bodies = &pool;
        ThreadScreen::cardPartsHook() = [bodies](ReaderCardParts& parts, const ThreadScreenConfig&) {
            parts.richBody = [bodies](const MailMessagePtr& message, QWidget* parent) -> QWidget* {
                RichEmailBody::Inputs inputs;
                inputs.html = message->htmlBody().value_or(QString());
                inputs.textColor = MailColors::readerCardText();
                inputs.plainText = message->body();
                return new RichEmailBody(std::move(inputs), {}, bodies, nullptr, parent);
            };
        };
        window.show();
    }

    QTemporaryDir dir;
    EmailWebViewPool pool;
    NullOutbox outbox;
    MailController controller;
    QWidget window;
    Navigator* navigator = nullptr;
    ToastHost* toasts = nullptr;
    EmailWebViewPoolHost* host = nullptr;
};

Rig& rig()
{
    static Rig* r = new Rig;
    return *r;
}

void waitFor(const std::function<bool()>& done, int ms = 20000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

void idle(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

// The open bodies of the shown thread, newest first.
QList<RichEmailBody*> openBodies(ThreadScreen* screen)
{
    QList<RichEmailBody*> out;
    if (!screen)
        return out;
    const int count = int(screen->currentThread()->messages.size());
    for (int i = count - 1; i >= 0; --i)
        if (auto* card = qobject_cast<ReaderMessage*>(screen->messageWidget(i)))
            if (auto* body = qobject_cast<RichEmailBody*>(card->body()))
                out.append(body);
    return out;
}

// Visible, in the page the pool prerendered, at the height that page reported.
bool bodyShown(const EmailWebViewPool& pool, RichEmailBody* body)
{
    if (!body->isVisible() || !body->webView()->attachedView())
        return false;
    const std::optional<double> height = pool.heightFor(body->document());
    return height && body->height() == int(std::ceil(std::max(120.0, *height)));
}

void openPrerenderedThread(benchmark::State& state)
{
    Rig& r = rig();
    waitTask(r.pool.warmUp(), std::chrono::seconds(30));
    idle(500);
    static int serial = 0;
    double firstTotal = 0;
    double allTotal = 0;
    double maxBlock = 0;
    double maxGap = 0;
    double pushTotal = 0;
    int firstMissed = 0;
    double coldBlock = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const MailThreadPtr thread = makeThread(++serial);
        MailAccount account = makeAccount({thread}, QStringLiteral("INBOX"));
        r.controller.addOrReplaceAccount(account);
        QList<MailMessagePtr> pages = readerEmailPages(*thread);
        QStringList documents;
        for (const MailMessagePtr& message : pages)
            documents.append(emailDocumentForMessage(*message, {}));
        for (const QString& document : documents)
            waitTask(r.pool.prerender(document), std::chrono::seconds(30));
        waitFor([&] {
            return std::all_of(documents.begin(), documents.end(),
                               [&](const QString& d) { return r.pool.heightFor(d).has_value(); });
        });
        // The pool replaces the spares the prerendering used once it is left
        // alone; a user who opens the thread at once delays that instead.
        idle(EmailWebViewPool::replenishDelayMs + 500);
        state.ResumeTiming();

        ThreadScreenConfig config;
        config.services.controller = &r.controller;
        config.thread = r.controller.visibleThreads().value(0);
        QElapsedTimer clock;
        double lastTick = 0;
        double gap = 0;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const double now = clock.nsecsElapsed() / 1e6;
            gap = std::max(gap, now - lastTick);
            lastTick = now;
        });
        clock.start();
        ticker.start();
        auto* screen = new ThreadScreen(std::move(config));
        r.navigator->push(screen);
        const double pushed = clock.nsecsElapsed() / 1e6;
        double block = pushed;
        std::optional<double> first;
        std::optional<double> all;
        while (clock.elapsed() < 5000 && !all) {
            const qint64 before = clock.nsecsElapsed();
            // One pass of the loop (the 1 ms ticker wakes it): with a time
            // limit, processEvents runs pass after pass and the figure would
            // be of several turns together.
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            block = std::max(block, (clock.nsecsElapsed() - before) / 1e6);
            const QList<RichEmailBody*> bodies = openBodies(screen);
            if (!first && !bodies.isEmpty() && bodyShown(r.pool, bodies.first()))
                first = clock.nsecsElapsed() / 1e6;
            // The phone column builds the older messages in the next frames.
            if (bodies.size() == kNewMessages && (!isPhoneForm() || screen->phoneMessagesShown())
                && std::all_of(bodies.begin(), bodies.end(), [&](RichEmailBody* b) { return bodyShown(r.pool, b); }))
                all = clock.nsecsElapsed() / 1e6;
        }
        ticker.stop();
        state.PauseTiming();
        if (!first)
            ++firstMissed;
        // The first open of the process also loads the reader's fonts and
        // icons; it is reported on its own.
        if (serial == 1) {
            coldBlock = block;
            r.navigator->pop();
            idle(300);
            state.ResumeTiming();
            continue;
        }
        firstTotal += first.value_or(5000);
        allTotal += all.value_or(5000);
        maxBlock = std::max(maxBlock, block);
        pushTotal += pushed;
        maxGap = std::max(maxGap, gap);
        r.navigator->pop();
        idle(300);
        state.ResumeTiming();
    }
    const double n = double(state.iterations() - 1);
    state.counters["first_body_ms"] = firstTotal / n;
    state.counters["all_bodies_ms"] = allTotal / n;
    state.counters["push_ms"] = pushTotal / n;
    state.counters["max_block_ms"] = maxBlock;
    state.counters["max_gap_ms"] = maxGap;
    state.counters["first_missed"] = firstMissed;
    state.counters["cold_block_ms"] = coldBlock;
}
BENCHMARK(openPrerenderedThread)->Unit(benchmark::kMillisecond)->Iterations(9);

void sendMouse(QWidget* target, QEvent::Type type, QPointF local, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, local, target->mapToGlobal(local), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

void dragOverHtmlBody(benchmark::State& state)
{
    if (!isPhoneForm()) {
        state.SkipWithError("the drag is measured in the phone form (--phone)");
        return;
    }
    Rig& r = rig();
    waitTask(r.pool.warmUp(), std::chrono::seconds(30));
    const MailThreadPtr thread = makeThread(1000);
    r.controller.addOrReplaceAccount(makeAccount({thread}, QStringLiteral("INBOX")));
    ThreadScreenConfig config;
    config.services.controller = &r.controller;
    config.thread = r.controller.visibleThreads().value(0);
    auto* screen = new ThreadScreen(std::move(config));
    r.navigator->push(screen);
    waitFor([&] {
        const QList<RichEmailBody*> bodies = openBodies(screen);
        return screen->phoneMessagesShown() && bodies.size() == kNewMessages
               && std::all_of(bodies.begin(), bodies.end(), [&](RichEmailBody* b) { return bodyShown(r.pool, b); });
    });
    QScrollArea* area = screen->phoneReader()->scrollArea();
    QScrollBar* bar = area->verticalScrollBar();
    double maxFrame = 0;
    double frames = 0;
    double frameTotal = 0;
    double scrolled = 0;
    for (auto _ : state) {
        RichEmailBody* body = openBodies(screen).value(0);
        QWebEngineView* surface = body ? body->webView()->surface() : nullptr;
        if (!surface || !surface->focusProxy()) {
            state.SkipWithError("the newest body shows no page");
            break;
        }
        // Down the column to where the newest body's page is in view, from its middle.
        area->ensureWidgetVisible(body, 0, area->viewport()->height() / 3);
        idle(100);
        QWidget* page = surface->focusProxy();
        const QPoint visible = page->mapFrom(area->viewport(), QPoint(area->viewport()->width() / 2,
                                                                       area->viewport()->height() / 2));
        const bool up = bar->value() > bar->maximum() / 2;
        const int start = bar->value();
        QElapsedTimer clock;
        clock.start();
        const auto frame = [&](const std::function<void()>& step, bool move = true) {
            const qint64 before = clock.nsecsElapsed();
            step();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            const double ms = (clock.nsecsElapsed() - before) / 1e6;
            maxFrame = std::max(maxFrame, ms);
            if (move) {
                frameTotal += ms;
                ++frames;
            }
        };
        QPointF at = visible;
        frame([&] { sendMouse(page, QEvent::MouseButtonPress, at, Qt::LeftButton); });
        for (int i = 0; i < 30; ++i) {
            const double waitUntil = clock.nsecsElapsed() / 1e6 + 8;
            while (clock.nsecsElapsed() / 1e6 < waitUntil)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            at += QPointF(0, up ? 10 : -10);
            frame([&] { sendMouse(page, QEvent::MouseMove, at, Qt::LeftButton); });
        }
        frame([&] { sendMouse(page, QEvent::MouseButtonRelease, at, Qt::NoButton); });
        // The fling on the real clock: each turn does what came due while it slept.
        const qint64 flingEnd = clock.nsecsElapsed() + 1'200'000'000;
        while (clock.nsecsElapsed() < flingEnd) {
            QThread::msleep(2);
            frame([] {}, false);
        }
        scrolled += std::abs(bar->value() - start);
    }
    r.navigator->pop();
    idle(300);
    state.counters["max_frame_ms"] = maxFrame;
    state.counters["mean_frame_ms"] = frames > 0 ? frameTotal / frames : 0;
    state.counters["scrolled_px"] = scrolled / double(std::max<qint64>(1, state.iterations()));
}
BENCHMARK(dragOverHtmlBody)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv)
{
    prepareGraphicsBeforeApp();
    registerEmailScheme();
    QApplication app(argc, argv);
    // "--phone" measures the phone reader; the rest goes to the benchmark library.
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--phone") {
            setFormFactor(FormFactor::phone);
            std::copy(argv + i + 1, argv + argc, argv + i);
            --argc;
            break;
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
