/*
 * Builds English date and time labels from the fields of a Timestamp, with fixed name tables
 * instead of the locale, so the user's language does not change them.
 */
#include "calendar_labels.h"

#include <array>

namespace {

const std::array<const char*, 7> kWeekdays = {"Monday", "Tuesday", "Wednesday", "Thursday",
                                              "Friday", "Saturday", "Sunday"};
const std::array<const char*, 12> kMonths = {"January", "February", "March",     "April",   "May",      "June",
                                             "July",    "August",   "September", "October", "November", "December"};

}  // namespace

QString longDate(const Timestamp& time)
{
    // Needs a valid date: QDate counts weekdays from 1 (Monday) to 7 and months from 1 to 12,
    // hence the minus one for both tables.
    const QDate date = time.date();
    return QString::fromLatin1(kWeekdays[size_t(date.dayOfWeek() - 1)]) + QStringLiteral(", ")
           + QString::fromLatin1(kMonths[size_t(date.month() - 1)]) + u' ' + QString::number(date.day());
}

QString clockLabel(const Timestamp& time)
{
    const int hour = time.hour();
    const int minute = time.minute();
    // Hours 0 and 12 both leave no remainder and show as 12, so 0:05 gives "12:05 AM" and 13:00
    // gives "1 PM".
    const int twelve = hour % 12 == 0 ? 12 : hour % 12;
    QString out = QString::number(twelve);
    if (minute != 0)
        out += u':' + QStringLiteral("%1").arg(minute, 2, 10, QChar(u'0'));
    return out + (hour < 12 ? QStringLiteral(" AM") : QStringLiteral(" PM"));
}
