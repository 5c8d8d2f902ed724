/*
 * Keeps the smallest wait in microseconds, caps it and rounds it up to milliseconds: 1001 µs gives
 * 2 ms.
 */
#include "shell/wake_up_delay.h"

#include <optional>

std::chrono::milliseconds nextWakeUpDelay(const QList<Timestamp>& dueTimes, const Timestamp& now,
                                          const std::optional<Timestamp>& lastRunStarted)
{
    std::optional<qint64> smallest;
    for (const Timestamp& due : dueTimes) {
        qint64 micros = now.microsTo(due);
        if (micros < 0) {
            // With a run started at 10:00 and now 10:05, an entry due at 9:59 is skipped, while
            // one due at 10:02 gives 0.
            if (lastRunStarted && !due.isAfter(*lastRunStarted))
                continue;
            micros = 0;
        }
        if (!smallest || micros < *smallest)
            smallest = micros;
    }
    const qint64 maxMicros = qint64(kMaxWakeUpDelay.count()) * 1000;
    if (!smallest || *smallest > maxMicros)
        return kMaxWakeUpDelay;
    // Rounded up, so the timer never fires before the entry is due.
    return std::chrono::milliseconds((*smallest + 999) / 1000);
}
