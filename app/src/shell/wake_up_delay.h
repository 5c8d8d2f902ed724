#pragma once

#include "platform/timestamp.h"

#include <QList>

#include <chrono>
#include <optional>

// The longest a send-later or reminder wake-up waits.
inline constexpr std::chrono::milliseconds kMaxWakeUpDelay{300'000};

// How long until the next delivery run: the time to the earliest entry (0 for
// one due now or overdue), at most 300 s, and 300 s when nothing is pending.
// An entry that was already due when the last run started (`lastRunStarted`)
// and is still pending failed in that run: it is left to the 300 s retry and
// does not hold the timer at 0. One that fell due after that start was never
// tried and is due at once.
std::chrono::milliseconds nextWakeUpDelay(const QList<Timestamp>& dueTimes, const Timestamp& now,
                                          const std::optional<Timestamp>& lastRunStarted = std::nullopt);
