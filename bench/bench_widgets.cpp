// A toast, a sheet or a page change must fit in one frame: each case does the
// change and paints the whole window at once (as the next frame would), and
// reports the longest such turn as "max_block_ms" (the aim: at most 16 ms).
#include "bench_frames.h"
#include "widgets/account_badged.h"
#include "widgets/adaptive_sheet.h"
#include "widgets/navigator.h"
#include "widgets/sender_avatar.h"
#include "widgets/toast_host.h"

#include "platform/clock.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Gives each case a shown 1280 by 800 window with a navigator, a toast host and a home page of 30
// rows, and paints it into an image of the same size. A case builds one such window, then hands
// measure a lambda that makes its change and calls paint directly, without waiting for the event
// loop. Each lambda leaves the window ready for its next run: pages and sheets are popped, and a
// toast is cleared when the next run begins.
struct Window
{
    Window()
    {
        window.resize(1280, 800);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        navigator = new Navigator;
        layout->addWidget(navigator);
        toasts = new ToastHost(&window, Clock::system());
        auto* home = new QWidget;
        auto* rows = new QVBoxLayout(home);
        for (int i = 0; i < 30; ++i)
            rows->addWidget(new QLabel(QStringLiteral("Row %1 of the inbox with a subject line").arg(i)));
        navigator->push(home);
        window.show();
        frame.fill(Qt::black);
    }

    // One frame: the whole window painted.
    void paint() { window.render(&frame); }

    QWidget window;
    Navigator* navigator;
    ToastHost* toasts;
    QImage frame{1280, 800, QImage::Format_ARGB32_Premultiplied};
};

// Returns a new widget without a parent on each call, so every opening pays for building its 40
// labels.
QWidget* sheetContent()
{
    auto* w = new QWidget;
    auto* layout = new QVBoxLayout(w);
    for (int i = 0; i < 40; ++i)
        layout->addWidget(new QLabel(QStringLiteral("Sheet line %1").arg(i)));
    return w;
}

using benchframes::measure;

void toastShowAndClose(benchmark::State& state)
{
    Window w;
    measure(state, [&] {
        // Clears the toast left by the previous run, so from the second run on one turn covers
        // both a close and an open.
        w.toasts->clearSnackBars();
        w.toasts->showSnackBar(mailSnackBar(QStringLiteral("Archived"), SnackBarAction{QStringLiteral("Undo"), [] {}}));
        w.paint();
    });
}
BENCHMARK(toastShowAndClose)->Unit(benchmark::kMillisecond);

void sheetOpenAndClose(benchmark::State& state)
{
    Window w;
    measure(state, [&] {
        // The task is held until the lambda ends, so it outlives the pop that closes the sheet.
        auto task = showAdaptiveSheet(w.navigator, sheetContent());
        w.paint();
        w.navigator->pop();
        w.paint();
    });
}
BENCHMARK(sheetOpenAndClose)->Unit(benchmark::kMillisecond);

void pagePushAndPop(benchmark::State& state)
{
    Window w;
    measure(state, [&] {
        // Built inside the measured lambda, so creating the 30 badged avatars counts as part of
        // the page change.
        auto* page = new QWidget;
        auto* layout = new QVBoxLayout(page);
        for (int i = 0; i < 30; ++i) {
            layout->addWidget(new AccountBadged(std::nullopt, 46,
                                                new SenderAvatar(QStringLiteral("Sender %1").arg(i), QString(), true, 46)));
        }
        w.navigator->push(page);
        w.paint();
        // Brings back the home page, so the stack does not grow from run to run.
        w.navigator->pop();
        w.paint();
    });
}
BENCHMARK(pagePushAndPop)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    // Widgets may only be created once a QApplication exists; the cases create theirs when the
    // benchmarks run below.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
