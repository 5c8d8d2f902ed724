#pragma once

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>

namespace benchframes {

// Times each `step` with the event-loop turn it queues (the frame it asks
// for) and reports the longest as "max_block_ms". One untimed turn first:
// fonts and styles load once per process.
template<typename Step>
void measure(benchmark::State& state, Step step)
{
    step();
    QApplication::processEvents();
    double worst = 0;
    QElapsedTimer timer;
    for (auto _ : state) {
        timer.start();
        step();
        QApplication::processEvents();
        worst = std::max(worst, timer.nsecsElapsed() / 1e6);
    }
    state.counters["max_block_ms"] = worst;
}

}  // namespace benchframes
