#include "calendar/quick_add.h"

Timestamp addDays(const Timestamp& date, int n)
{
    const Timestamp local = date.toLocal();
    const QDate day = local.date().addDays(n);
    return Timestamp::local(day.year(), day.month(), day.day(), local.hour(), local.minute());
}
