/*
 * Turns timestamps, zone names and open counts into the English wording of the details panel and
 * the receipt list. Nothing is stored, and the current time is passed in, so the same arguments
 * give the same text in a given local zone. receiptAgo handles the first 24 hours and hands older
 * opens to receiptTime.
 */
#include "reader_texts.h"

#include "calendar/calendar_format.h"
#include "platform/ecma_regex.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <array>

namespace {

// Monday comes first because the lookup uses weekday() - 1.
const std::array<const char*, 7> kShortWeekdays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const std::array<const char*, 12> kShortMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

QString clockText(const Timestamp& t)
{
    const int hour = t.hour();
    // Hours 0 and 12 both show as 12: 0:05 is "12:05 AM" and 13:05 is "1:05 PM".
    const int twelve = hour % 12 == 0 ? 12 : hour % 12;
    return QStringLiteral("%1:%2 %3")
        .arg(twelve)
        .arg(t.minute(), 2, 10, QChar(u'0'))
        .arg(hour < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
}

}  // namespace

QString zoneAbbreviation(const QString& zoneName)
{
    static const QRegularExpression spaces = ecma::regex(QStringLiteral("\\s+"));
    const QString trimmed = ecma::trim(zoneName);
    const QStringList words = trimmed.split(spaces, Qt::SkipEmptyParts);
    if (words.size() < 2)
        return trimmed;
    QString out;
    // Empty parts were skipped in the split, so at(0) has a character to read.
    for (const QString& word : words)
        out += word.at(0).toUpper();
    return out;
}

QString sentDate(const Timestamp& time)
{
    const Timestamp local = time.toLocal();
    return longDate(local) + QStringLiteral(", ") + QStringLiteral("%1").arg(local.year(), 4, 10, QChar(u'0'));
}

QString localZoneName(const Timestamp& time)
{
    return time.toLocal().toQDateTime().timeZoneAbbreviation();
}

QString receiptTime(const Timestamp& open, const Timestamp& now)
{
    const Timestamp t = open.toLocal();
    // Calendar days, so a day that a daylight-saving change made 23 or 25
    // hours long still counts as one.
    const qint64 days = t.date().daysTo(now.toLocal().date());
    const QString clock = clockText(t);
    if (days == 0)
        return QStringLiteral("Today ") + clock;
    if (days == 1)
        return QStringLiteral("Yesterday ") + clock;
    // Stops at six days, since after seven the weekday would be the same as today's.
    if (days < 7)
        return QString::fromLatin1(kShortWeekdays[size_t(t.weekday() - 1)]) + u' ' + clock;
    return QString::number(t.day()) + u' ' + QString::fromLatin1(kShortMonths[size_t(t.month() - 1)]) + u' '
           + clock;
}

QString receiptAgo(const Timestamp& open, const Timestamp& now)
{
    constexpr qint64 second = 1'000'000;
    const qint64 elapsed = open.microsTo(now);
    // Counted in microseconds. An open stamped later than `now` is negative and also reads "just
    // now".
    if (elapsed < 60 * second)
        return QStringLiteral("just now");
    if (elapsed < 3600 * second)
        return QString::number(elapsed / (60 * second)) + QStringLiteral("m ago");
    if (elapsed < 24 * 3600 * second)
        return QString::number(elapsed / (3600 * second)) + QStringLiteral("h ago");
    return receiptTime(open.toLocal(), now);
}

QString receiptHeadline(const std::optional<QString>& name, int count)
{
    // A known name wins, and the count is then left out.
    if (name)
        return QStringLiteral("Opened by ") + *name;
    if (count == 1)
        return QStringLiteral("Opened");
    return QStringLiteral("Opened %1 times").arg(count);
}
