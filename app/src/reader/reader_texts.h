#pragma once

#include "platform/timestamp.h"

#include <QString>

#include <optional>

// Wording of the reader's message details and read-receipt opens.

// "PST" for "Pacific Standard Time"; a one-word name ("UTC", "CET") unchanged;
// empty for a blank name.
QString zoneAbbreviation(const QString& zoneName);
// "Monday, January 5, 2026" in local time.
QString sentDate(const Timestamp& time);
// The time-zone name of the local zone at `time` as the system gives it
// (an abbreviation such as "CET" on this platform).
QString localZoneName(const Timestamp& time);

// An open time for the list: "Today 9:05 AM", "Yesterday 9:05 AM", "Tue 9:05 AM"
// within a week, else "5 Jan 9:05 AM". Both times are read in local time.
QString receiptTime(const Timestamp& open, const Timestamp& now);
// "just now", "5m ago", "3h ago", else receiptTime of the open.
QString receiptAgo(const Timestamp& open, const Timestamp& now);
// "Opened by Ann", or "Opened" for one open, else "Opened 3 times".
QString receiptHeadline(const std::optional<QString>& name, int count);
