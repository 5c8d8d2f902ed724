#include "shell/wake_up_delay.h"

#include <optional>

std::chrono::milliseconds nextWakeUpDelay(const QList<Timestamp>& dueTimes, const Timestamp& now)
{
    std::optional<qint64> smallest;
    for (const Timestamp& due : dueTimes) {
        const qint64 micros = now.microsTo(due);
        if (micros < 0)
            continue;
        if (!smallest || micros < *smallest)
            smallest = micros;
    }
    const qint64 maxMicros = qint64(kMaxWakeUpDelay.count()) * 1000;
    if (!smallest || *smallest > maxMicros)
        return kMaxWakeUpDelay;
    // Rounded up, so the timer never fires before the entry is due.
    return std::chrono::milliseconds((*smallest + 999) / 1000);
}
