// A busy week on the time grid and a month view must each fit in one frame:
// every case does its change and paints the whole window at once (as the next
// frame would) and reports the longest such turn as "max_block_ms" (the aim:
// at most 16 ms).
#include "bench_frames.h"
#include "calendar/month_grid.h"
#include "calendar/time_grid.h"

#include "platform/clock.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QVBoxLayout>

#include <algorithm>

namespace {

Timestamp L(int y, int mo, int d, int h = 0, int mi = 0)
{
    return Timestamp::local(y, mo, d, h, mi);
}

// `count` events spread over the week from Sunday 4 January 2026, many of
// them overlapping, a few all day.
QList<CalendarEvent> busyWeek(int count, int shift = 0)
{
    static const QRgb colours[] = {0xFF4285F4, 0xFF33B679, 0xFFF4511E, 0xFF8E24AA, 0xFFF6BF26, 0xFF039BE5};
    QList<CalendarEvent> events;
    for (int i = 0; i < count; ++i) {
        CalendarEvent e;
        e.id = QStringLiteral("e%1").arg(i);
        e.title = QStringLiteral("Meeting %1 about the quarterly numbers").arg(i + shift);
        const Timestamp day = L(2026, 1, 4 + i % 7);
        const int startMinute = 6 * 60 + (i * 37) % (15 * 60);
        e.start = day.addSecs(startMinute * 60);
        e.end = e.start.addSecs((15 + (i * 13) % 120) * 60);
        e.allDay = i % 25 == 0;
        if (e.allDay) {
            e.start = day;
            e.end = day.addDays(1);
        }
        e.color = colours[i % 6];
        events.append(e);
    }
    return events;
}

using benchframes::measure;

struct Window
{
    Window()
    {
        window.resize(1280, 800);
        layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        window.show();
    }
    // The next frame: the change's update request paints the window's
    // backing store (a repaint here as well would paint it twice).
    void paint() { QApplication::processEvents(); }
    // Laid out and shown at once, as a page that is built shows.
    void add(QWidget* widget)
    {
        layout->addWidget(widget);
        layout->activate();
        widget->show();
    }

    QWidget window;
    QVBoxLayout* layout;
};

QList<Timestamp> week()
{
    QList<Timestamp> days;
    for (int i = 0; i < 7; ++i)
        days.append(L(2026, 1, 4 + i));
    return days;
}

// The owner hands the grid a new set of 300 events (a reload) and it paints.
void weekNewEvents(benchmark::State& state)
{
    // The grid's 60 s redraw never comes due within a run.
    Clock& clock = Clock::system();
    Window w;
    TimeGridInputs in{week(), busyWeek(300), L(2026, 1, 6, 10)};
    in.showHeaders = true;
    auto* grid = new TimeGrid(in, clock);
    w.add(grid);
    // Two different loads, made beforehand: the owner already holds its events.
    const QList<CalendarEvent> loads[] = {busyWeek(300, 1), busyWeek(300, 2)};
    int round = 0;
    measure(state, [&] {
        in.events = loads[++round % 2];
        grid->setInputs(in);
        w.paint();
    });
}
BENCHMARK(weekNewEvents)->Unit(benchmark::kMillisecond);

// A new week grid (a new period) built and painted.
void weekBuild(benchmark::State& state)
{
    // The grid's 60 s redraw never comes due within a run.
    Clock& clock = Clock::system();
    Window w;
    TimeGridInputs in{week(), busyWeek(300), L(2026, 1, 6, 10)};
    in.showHeaders = true;
    TimeGrid* grid = nullptr;
    measure(state, [&] {
        delete grid;
        grid = new TimeGrid(in, clock);
        w.add(grid);
        w.paint();
    });
}
BENCHMARK(weekBuild)->Unit(benchmark::kMillisecond);

// A month view built from a per-day index, as the controller answers, and painted.
void monthBuild(benchmark::State& state)
{
    Window w;
    QHash<QDate, QList<CalendarEvent>> byDay;
    for (int shift = -1; shift < 6; ++shift)
        for (CalendarEvent e : busyWeek(300)) {
            e.start = e.start.addDays(7 * shift);
            e.end = e.end.addDays(7 * shift);
            byDay[e.start.date()].append(e);
        }
    MonthGridInputs in{L(2025, 12, 28), 1, L(2026, 1, 6, 10),
                       [&byDay](Timestamp day) { return byDay.value(day.date()); }};
    MonthGrid* grid = nullptr;
    measure(state, [&] {
        delete grid;
        grid = new MonthGrid(in);
        w.add(grid);
        w.paint();
    });
}
BENCHMARK(monthBuild)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
