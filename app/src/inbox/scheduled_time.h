#pragma once

#include <QString>

class Timestamp;

// A send-later time as "3/7 at 9:05 AM" (local time, 12-hour clock).
QString scheduledTime(const Timestamp& time);
