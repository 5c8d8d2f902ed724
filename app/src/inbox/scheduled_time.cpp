/*
 * Builds the text for a send-later time from the timestamp's local fields.
 */
#include "scheduled_time.h"

#include "platform/timestamp.h"

QString scheduledTime(const Timestamp& time)
{
    const Timestamp local = time.toLocal();
    const int hour = local.hour();
    // Hours 0 and 12 both show as 12, and 13 as 1; the suffix tells them apart.
    const int hour12 = hour % 12 == 0 ? 12 : hour % 12;
    return QStringLiteral("%1/%2 at %3:%4 %5")
        .arg(local.month())
        .arg(local.day())
        .arg(hour12)
        .arg(local.minute(), 2, 10, QChar(u'0'))
        .arg(hour < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
}
