#include "scheduled_time.h"

QString scheduledTime(const Timestamp& given)
{
    const Timestamp time = given.toLocal();
    const int hour12 = time.hour() % 12 == 0 ? 12 : time.hour() % 12;
    return QStringLiteral("%1/%2 at %3:%4 %5")
        .arg(time.month())
        .arg(time.day())
        .arg(hour12)
        .arg(time.minute(), 2, 10, QLatin1Char('0'))
        .arg(time.hour() < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
}
