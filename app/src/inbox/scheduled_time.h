#pragma once

#include "platform/timestamp.h"

#include <QString>

// A local date-time as the toasts of scheduled mail say it: "3/7 at 9:05 AM".
QString scheduledTime(const Timestamp& time);
