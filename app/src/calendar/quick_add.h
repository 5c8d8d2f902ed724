#pragma once

#include "platform/timestamp.h"

// `date` moved by `n` calendar days at the same local hour and minute (seconds
// dropped): a midnight stays a midnight across daylight-saving changes, where
// adding n times 24 hours would not.
Timestamp addDays(const Timestamp& date, int n);
