/*
 * Builds the calendar's date and time phrases from a few small pieces. One helper names a day and
 * another a clock time; the range, event and invitation texts join these, choosing the wording by
 * whether the span is all-day, within one day or across days. Timestamps are converted to local
 * time before a date or hour is read, so those choices follow the user's clock. Only constant
 * tables are shared, so calls may come in any order.
 */
#include "calendar/calendar_format.h"

#include "models/calendar_models.h"

#include <array>

namespace {

constexpr std::array<const char*, 7> kShortWeekdays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<const char*, 7> kLongWeekdays = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                      "Friday", "Saturday", "Sunday"};
constexpr std::array<const char*, 12> kShortMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<const char*, 12> kLongMonths = {"January", "February", "March",     "April",
                                                     "May",     "June",     "July",      "August",
                                                     "September", "October", "November", "December"};

const QString kDash = QStringLiteral(" \u2013 ");
const QString kDot = QStringLiteral(" \u00B7 ");

QString dateText(const QDate& date, const std::array<const char*, 7>& weekdays,
                 const std::array<const char*, 12>& months)
{
    // QDate counts weekdays and months from 1, hence the subtractions. The date must be valid: an
    // invalid one reports 0 for both and would index outside the tables.
    return QString::fromLatin1(weekdays[size_t(date.dayOfWeek() - 1)]) + QStringLiteral(", ")
           + QString::fromLatin1(months[size_t(date.month() - 1)]) + u' ' + QString::number(date.day());
}

QString shortDate(const QDate& date) { return dateText(date, kShortWeekdays, kShortMonths); }

}  // namespace

QString clockLabel(const Timestamp& time, bool suffix)
{
    const QTime t = time.toLocal().time();
    const int hour = t.hour();
    QString out = QString::number(hour % 12 == 0 ? 12 : hour % 12);
    if (t.minute() != 0)
        out += u':' + QStringLiteral("%1").arg(t.minute(), 2, 10, QChar(u'0'));
    if (suffix)
        out += hour < 12 ? QStringLiteral(" AM") : QStringLiteral(" PM");
    return out;
}

QString timeRange(const Timestamp& start, const Timestamp& end)
{
    const Timestamp s = start.toLocal();
    const Timestamp e = end.toLocal();
    // 9:00 Monday to 10:00 Tuesday shares the half of the day but not the date, so both suffixes
    // stay: "9 AM – 10 AM".
    const bool sameHalf = (s.hour() < 12) == (e.hour() < 12);
    const bool sameDay = s.date() == e.date();
    return clockLabel(s, !(sameHalf && sameDay)) + kDash + clockLabel(e);
}

QString shortDate(const Timestamp& time) { return shortDate(time.toLocal().date()); }

QString longDate(const Timestamp& time)
{
    return dateText(time.toLocal().date(), kLongWeekdays, kLongMonths);
}

QString eventWhen(const CalendarEvent& event)
{
    const Timestamp start = event.start.toLocal();
    const Timestamp end = event.end.toLocal();
    if (event.allDay) {
        // The end is the midnight after the last day.
        const QDate lastDay = end.date().addDays(-1);
        // A March 3 start with a stored end of March 6 gives "Tue, Mar 3 – Thu, Mar 5"; an end of
        // March 4 leaves one day and takes the wording below.
        if (lastDay > start.date())
            return shortDate(start) + kDash + shortDate(lastDay);
        return QStringLiteral("All day") + kDot + longDate(start);
    }
    // A timed event ending exactly at midnight already has the next date as its end, so it takes
    // the two-date form.
    if (start.date() == end.date())
        return longDate(start) + kDot + timeRange(start, end);
    return shortDate(start) + u' ' + clockLabel(start) + kDash + shortDate(end) + u' ' + clockLabel(end);
}

QString inviteWhen(const Timestamp& start, const std::optional<Timestamp>& end, bool allDay,
                   const Timestamp& now)
{
    const Timestamp s = start.toLocal();
    QString head = shortDate(s);
    if (s.year() != now.toLocal().year())
        head += QStringLiteral(", ") + QString::number(s.year());
    // An all-day invitation names its start day only, even when an end is given.
    if (allDay)
        return head + kDot + QStringLiteral("All day");
    if (!end)
        return head + kDot + clockLabel(s);
    const Timestamp e = end->toLocal();
    if (e.date() == s.date())
        return head + kDot + timeRange(s, e);
    return head + u' ' + clockLabel(s) + kDash + shortDate(e) + u' ' + clockLabel(e);
}

QString startsIn(const Timestamp& start, const Timestamp& now)
{
    // Whole minutes, cut towards zero.
    const qint64 minutes = now.microsTo(start) / (qint64(60) * 1000 * 1000);
    // A start in the past gives a negative count and also reads as "now".
    if (minutes < 1)
        return QStringLiteral("now");
    // Rounds to the nearest hour: 89 minutes give 119 / 60 = 1, while 90 give 120 / 60 = 2.
    if (minutes > 59)
        return QStringLiteral("in ") + QString::number((minutes + 30) / 60) + QStringLiteral(" h");
    return QStringLiteral("in ") + QString::number(minutes) + QStringLiteral(" min");
}
