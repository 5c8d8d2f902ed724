// Calendar: UI-thread time of loading and merging a month of 5,000 events of
// 3 accounts and 10 calendars (target < 100 ms), and of the week query over
// that cache (target < 2 ms). Google is a stand-in that answers at once.

#include "calendar/calendar_controller.h"
#include "scripted_calendar_service.h"
#include "storage/calendar_visibility.h"
#include "test_async.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <random>

namespace {

const QStringList kAccounts{QStringLiteral("ann@example.com"), QStringLiteral("bob@example.com"),
                            QStringLiteral("cat@example.com")};

// Fills the service with 10 calendars and 5,000 events. Calendar ids start again at cal-0 for each
// account, so a calendar is told apart by account and id together.
std::shared_ptr<ScriptedCalendarService> makeService()
{
    auto service = std::make_shared<ScriptedCalendarService>();
    const int perAccount[] = {4, 3, 3};
    QList<MailCalendar> all;
    for (int a = 0; a < 3; ++a) {
        for (int c = 0; c < perAccount[a]; ++c) {
            MailCalendar cal = ScriptedCalendarService::calendar(kAccounts[a], QStringLiteral("cal-%1").arg(c), c == 0);
            service->add(cal);
            all.append(cal);
        }
    }
    const QStringList titles{"Standup", "1:1", "Design review", "Lunch", "Planning", "Flight BA 117", "Gym",
                             "Customer call", "Interview", "Retro"};
    // The fixed seed gives the same random sequence on every run, so timings compare like with
    // like.
    std::mt19937 random(7);
    const Timestamp monthStart = Timestamp::local(2026, 3, 1);
    for (int i = 0; i < 5000; ++i) {
        // Deals the events out in turn, 500 to a calendar: event 14 goes to index 4, the second
        // account's first calendar.
        const MailCalendar& cal = all[i % all.size()];
        CalendarEvent e;
        e.id = QStringLiteral("e%1").arg(i);
        e.accountEmail = cal.accountEmail;
        e.calendarId = cal.id;
        e.title = titles[random() % titles.size()] + (i % 3 ? QStringLiteral(" %1").arg(i) : QString());
        const int day = int(random() % 31);
        // Starts 7 h to 18 h 45 min into the day, in quarter-hour steps; the end below follows 30
        // minutes to 2 hours later.
        e.start = monthStart.addSecs(qint64(day) * 86400 + qint64(7 + random() % 12) * 3600 + (random() % 4) * 900);
        e.end = e.start.addSecs(1800 + (random() % 4) * 1800);
        e.allDay = i % 25 == 0;
        if (e.allDay) {
            // The start is cut to its day first, because the end is counted from it. This applies
            // to every 25th event, 200 in all.
            e.start = CalendarController::dayOf(e.start);
            e.end = e.start.addSecs(86400);
        }
        // One in ten stands in two calendars: the same invitation accepted twice.
        e.iCalUID = QStringLiteral("uid-%1@example.org").arg(i % 10 == 1 ? i - 1 : i);
        service->put(e);
    }
    return service;
}

// Member order matters: visibility is built from the folder's path, so dir has to come before it,
// and the folder is then also removed after it. The constructor waits for the visibility to load,
// which keeps that work out of the timings.
struct Fixture
{
    QTemporaryDir dir;
    std::shared_ptr<ScriptedCalendarService> service = makeService();
    std::shared_ptr<CalendarVisibility> visibility = std::make_shared<CalendarVisibility>(dir.path());
    Fixture() { waitTask(visibility->load()); }
    std::unique_ptr<CalendarController> controller()
    {
        return std::make_unique<CalendarController>(service, [] { return kAccounts; }, visibility);
    }
};

// Slowest iteration of each benchmark in milliseconds, printed by main at the end.
double loadMs = 0;
double weekMs = 0;

// Each iteration gets a new controller, so no iteration starts from events an earlier controller
// had loaded. Only the load and the query are timed; making and disposing of the controller are
// not.
void BM_LoadAndMergeMonth(benchmark::State& state)
{
    Fixture fixture;
    for (auto _ : state) {
        auto calendar = fixture.controller();
        const auto start = std::chrono::steady_clock::now();
        waitTask(calendar->ensureLoaded(Timestamp::local(2026, 3, 1), Timestamp::local(2026, 4, 1)));
        // March 1 to April 12 is 42 days, six full weeks.
        const auto shown = calendar->eventsBetween(Timestamp::local(2026, 3, 1), Timestamp::local(2026, 4, 12));
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(shown);
        // The library wants seconds here: 80 ms is passed as 0.08.
        state.SetIterationTime(ms / 1000);
        loadMs = std::max(loadMs, ms);
        state.counters["cached"] = calendar->cachedEventCount();
        state.counters["shown"] = double(shown.size());
        calendar->dispose();
    }
}

// Loads the month once, before the loop, so the iterations time the query alone over events
// already held.
void BM_WeekQuery(benchmark::State& state)
{
    Fixture fixture;
    auto calendar = fixture.controller();
    waitTask(calendar->ensureLoaded(Timestamp::local(2026, 3, 1), Timestamp::local(2026, 4, 1)));
    for (auto _ : state) {
        // Stays ahead of the clock, so dropping the memos is not timed but building them again is.
        calendar->notifyListeners();  // every derived memo dropped, as after any change
        const auto start = std::chrono::steady_clock::now();
        const auto week = calendar->eventsBetween(Timestamp::local(2026, 3, 8), Timestamp::local(2026, 3, 15));
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(week);
        state.SetIterationTime(ms / 1000);
        weekMs = std::max(weekMs, ms);
        state.counters["events"] = double(week.size());
    }
}

}  // namespace

// Manual time makes the library report what SetIterationTime was given instead of the whole loop
// body.
BENCHMARK(BM_LoadAndMergeMonth)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_WeekQuery)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // A benchmark left out by a command-line filter shows as zero here. The targets are only
    // printed: missing one does not change the exit code.
    std::printf("slowest month load and merge: %.2f ms (target < 100)\n", loadMs);
    std::printf("slowest week query: %.3f ms (target < 2)\n", weekMs);
    return 0;
}
