#pragma once

#include "platform/timestamp.h"

#include <QList>

#include <chrono>

// The longest a send-later or reminder wake-up waits.
inline constexpr std::chrono::milliseconds kMaxWakeUpDelay{300'000};

// How long until the next delivery run: the time to the earliest entry still
// ahead (0 for one due right now), at most 300 s, and 300 s when nothing is
// ahead. Overdue entries (normally ones whose delivery just failed) are left
// to the 300 s retry and do not delay entries that fall due sooner.
std::chrono::milliseconds nextWakeUpDelay(const QList<Timestamp>& dueTimes, const Timestamp& now);
