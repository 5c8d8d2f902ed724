/*
 * Converts between microseconds since the epoch, calendar parts, QDateTime and ISO 8601 text. A
 * Timestamp holds the count and a flag that selects UTC or the local zone when calendar fields are
 * worked out. The checked factories and the parser give none for an instant beyond maxMillis on
 * either side, while the plain ones pin it to the limit. Calendar fields go through toQDateTime,
 * which carries milliseconds only, so the last three microsecond digits travel separately.
 * Splitting the count rounds down, which keeps instants before 1970 consistent.
 */
#include "timestamp.h"

#include <QDebug>
#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace {

// QTimeZone::systemTimeZone() finds the zone again on every call (a file
// check each time), and the calendar turns thousands of instants into local
// times per frame. The zone is kept for as long as TZ reads the same; each
// thread keeps its own copy.
const QTimeZone& localZone()
{
    thread_local std::optional<QTimeZone> zone;
    thread_local bool tzSet = false;
    thread_local std::string tz;
    const char* now = std::getenv("TZ");
    // The flag tells an unset TZ from an empty one, since both leave tz empty. It is compared
    // first, and now is checked before the string comparison, so a null pointer is never compared.
    if (!zone || tzSet != (now != nullptr) || (now && tz != now)) {
        tzSet = now != nullptr;
        tz = now ? now : "";
        zone = QTimeZone::systemTimeZone();
    }
    return *zone;
}

// Rounds toward minus infinity, where C++ division rounds toward zero. For -1 and 1000, the
// quotient 0 has remainder -1 and the signs differ, so the result is -1.
qint64 floorDiv(qint64 a, qint64 b)
{
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// For a positive b the result lies in 0 to b - 1: -1 modulo 1000 is -1 + 1000 = 999.
qint64 floorMod(qint64 a, qint64 b) { return a - floorDiv(a, b) * b; }

bool millisInRange(qint64 ms) { return ms >= -Timestamp::maxMillis && ms <= Timestamp::maxMillis; }

QString pad(qint64 v, int width)
{
    // The sign stands outside the padded width: -44 at width 6 becomes "-000044".
    const bool neg = v < 0;
    QString digits = QString::number(neg ? -v : v).rightJustified(width, u'0');
    return neg ? u'-' + digits : digits;
}

// A small cursor over the ISO text.
struct Reader
{
    QStringView s;
    qsizetype i = 0;
    bool atEnd() const { return i >= s.size(); }
    QChar peek() const { return atEnd() ? QChar() : s[i]; }
    bool eat(QChar c)
    {
        if (!atEnd() && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    }
    // Reads exactly n digits.
    std::optional<int> digits(int n)
    {
        // Too few characters or a non-digit gives none without moving the cursor, so the caller
        // may try something else at the same place.
        if (i + n > s.size())
            return std::nullopt;
        int v = 0;
        for (int k = 0; k < n; ++k) {
            const QChar c = s[i + k];
            if (c < u'0' || c > u'9')
                return std::nullopt;
            v = v * 10 + (c.unicode() - u'0');
        }
        i += n;
        return v;
    }
};

}  // namespace

Timestamp Timestamp::fromMicros(qint64 microsSinceEpoch, bool utc)
{
    // Beyond the range the millisecond and second arithmetic overflows.
    return Timestamp(std::clamp(microsSinceEpoch, -maxMillis * 1000, maxMillis * 1000 + 999), utc);
}

Timestamp Timestamp::fromMillis(qint64 millisSinceEpoch, bool utc)
{
    // Clamped before the multiplication, which could otherwise overflow.
    return Timestamp(std::clamp(millisSinceEpoch, -maxMillis, maxMillis) * 1000, utc);
}

std::optional<Timestamp> Timestamp::fromMillisChecked(qint64 millisSinceEpoch, bool utc)
{
    if (!millisInRange(millisSinceEpoch))
        return std::nullopt;
    return Timestamp(millisSinceEpoch * 1000, utc);
}

std::optional<Timestamp> Timestamp::fromMillisNumber(double millisSinceEpoch, bool utc)
{
    // Compared as a double first: converting one beyond qint64 is undefined.
    if (!std::isfinite(millisSinceEpoch) || std::abs(millisSinceEpoch) > double(maxMillis))
        return std::nullopt;
    // The conversion drops the fraction toward zero: 1.9 becomes 1 and -1.9 becomes -1.
    return fromMillisChecked(qint64(millisSinceEpoch), utc);
}

Timestamp Timestamp::fromQDateTime(const QDateTime& dt)
{
    // A fixed offset is not kept: the instant stays the same but its fields then read in UTC. Any
    // other zone reads as local.
    const bool utc = dt.timeSpec() == Qt::UTC || dt.timeSpec() == Qt::OffsetFromUTC;
    return fromMillis(dt.toMSecsSinceEpoch(), utc);
}

std::optional<Timestamp> Timestamp::fromPartsChecked(const QDate& date, int hour, int minute, int second, int ms,
                                                     int us, bool utc)
{
    // Let overflowing fields carry like a calendar would (hour 24 is the next day).
    qint64 totalMs = ((qint64(hour) * 60 + minute) * 60 + second) * 1000 + ms;
    // Negative fields borrow from the day before: hour 0 with minute -1 is -60000 ms, giving a
    // shift of -1 day and 86340000 ms, which is 23:59.
    const qint64 dayShift = floorDiv(totalMs, 86400000);
    totalMs = floorMod(totalMs, 86400000);
    const QDate d = date.addDays(dayShift);
    const QTime t = QTime::fromMSecsSinceStartOfDay(int(totalMs));
    const QDateTime dt(d, t, utc ? QTimeZone::utc() : localZone());
    if (!dt.isValid())
        return std::nullopt;
    const qint64 msecs = dt.toMSecsSinceEpoch();
    if (!millisInRange(msecs))
        return std::nullopt;
    const qint64 micros = msecs * 1000 + us;  // cannot overflow once msecs is in range
    // The microseconds argument is not limited to 999, so it can push the instant past the limit
    // after the first check.
    if (!millisInRange(floorDiv(micros, 1000)))
        return std::nullopt;
    return Timestamp(micros, utc);
}

Timestamp Timestamp::fromParts(const QDate& date, int hour, int minute, int second, int ms, int us, bool utc)
{
    if (auto t = fromPartsChecked(date, hour, minute, second, ms, us, utc))
        return *t;
    // Parts that give no timestamp are pinned to an end of the range, chosen by the year alone.
    return Timestamp((date.year() < 1970 ? -maxMillis : maxMillis) * 1000, utc);
}

Timestamp Timestamp::local(int year, int month, int day, int hour, int minute, int second,
                           int millisecond, int microsecond)
{
    // Month and day may overflow. Starting from the first of January keeps the month step from
    // shortening the day: month 3, day 0 of 2024 goes to 1 March, then back to 29 February.
    const QDate base = QDate(year, 1, 1).addMonths(month - 1).addDays(day - 1);
    return fromParts(base, hour, minute, second, millisecond, microsecond, false);
}

Timestamp Timestamp::utc(int year, int month, int day, int hour, int minute, int second,
                         int millisecond, int microsecond)
{
    const QDate base = QDate(year, 1, 1).addMonths(month - 1).addDays(day - 1);
    return fromParts(base, hour, minute, second, millisecond, microsecond, true);
}

std::optional<Timestamp> Timestamp::parseIso8601(QStringView text)
{
    Reader r{text.trimmed()};
    int sign = 1;
    bool signed_ = false;
    if (r.eat(u'+')) {
        signed_ = true;
    } else if (r.eat(u'-')) {
        sign = -1;
        signed_ = true;
    }
    // Year: four digits, or six after a sign.
    std::optional<int> year = r.digits(4);
    if (!year)
        return std::nullopt;
    // The two further digits extend the first four: "+012024" reads 120, then 24, giving 12024.
    if (signed_) {
        auto more = r.digits(2);
        if (!more)
            return std::nullopt;
        *year = *year * 100 + *more;
    }
    *year *= sign;
    const bool extended = r.eat(u'-');
    auto month = r.digits(2);
    if (!month)
        return std::nullopt;
    if (extended && !r.eat(u'-'))
        return std::nullopt;
    auto day = r.digits(2);
    if (!day || *month < 1 || *month > 12 || *day < 1 || *day > 31)
        return std::nullopt;
    // The first of the month is used to learn the month's length, so 30 February is refused here.
    // QDate has no year 0, so "0000" fails too.
    const QDate date(*year, *month, 1);
    if (!date.isValid() || *day > date.daysInMonth())
        return std::nullopt;

    int hour = 0, minute = 0, second = 0;
    qint64 fractionUs = 0;
    bool hasZone = false;
    qint64 offsetMinutes = 0;
    if (!r.atEnd()) {
        if (!r.eat(u'T') && !r.eat(u't') && !r.eat(u' '))
            return std::nullopt;
        auto h = r.digits(2);
        if (!h)
            return std::nullopt;
        hour = *h;
        // The separator after the hour sets the style: "10:30:15" needs the second colon, "103015"
        // must go without it. "10" alone is a full time, but "10:" is not.
        const bool colon = r.eat(u':');
        if (auto m = r.digits(2)) {
            minute = *m;
            if (colon ? r.eat(u':') : r.peek().isDigit()) {
                auto sec = r.digits(2);
                if (!sec)
                    return std::nullopt;
                second = *sec;
                if (r.eat(u'.') || r.eat(u',')) {
                    int count = 0;
                    qint64 value = 0;
                    while (!r.atEnd() && r.peek().isDigit()) {
                        // Digits after the sixth are consumed but dropped, so the fraction is cut
                        // off, not rounded.
                        if (count < 6) {
                            value = value * 10 + (r.peek().unicode() - u'0');
                            ++count;
                        }
                        ++r.i;
                    }
                    if (count == 0)
                        return std::nullopt;
                    // Scales a short fraction to microseconds: ".5" gives 5, then five zeros, so
                    // 500000.
                    while (count < 6) {
                        value *= 10;
                        ++count;
                    }
                    fractionUs = value;
                }
            }
        } else if (colon) {
            return std::nullopt;
        }
        // Hour 24 passes and carries into the next day when the parts are combined.
        if (hour > 24 || minute > 59 || second > 59)
            return std::nullopt;
        r.eat(u' ');
        if (r.eat(u'Z') || r.eat(u'z')) {
            hasZone = true;
        } else if (r.peek() == u'+' || r.peek() == u'-') {
            const int zsign = r.peek() == u'-' ? -1 : 1;
            ++r.i;
            auto oh = r.digits(2);
            if (!oh)
                return std::nullopt;
            int om = 0;
            r.eat(u':');
            if (auto m = r.digits(2))
                om = *m;
            hasZone = true;
            offsetMinutes = zsign * (qint64(*oh) * 60 + om);
        }
        if (!r.atEnd())
            return std::nullopt;
    }

    const QDate d = QDate(*year, *month, *day);
    // Six-digit years reach beyond what a timestamp holds.
    const std::optional<Timestamp> t = fromPartsChecked(d, hour, minute, second, 0, 0, hasZone);
    if (!t)
        return std::nullopt;
    // With a zone, the parts were read as if in UTC, so the offset is taken off: 12:00+02:00 loses
    // 120 minutes and becomes 10:00 UTC. Without one they were read as local time and need no
    // correction.
    const qint64 micros = t->m_micros + fractionUs - (hasZone ? offsetMinutes * 60 * 1000000 : 0);
    // The offset can move an instant past the limit even when its parts fitted.
    if (!millisInRange(floorDiv(micros, 1000)))
        return std::nullopt;
    return Timestamp(micros, hasZone);
}

qint64 Timestamp::millisSinceEpoch() const { return floorDiv(m_micros, 1000); }
qint64 Timestamp::secsSinceEpoch() const { return floorDiv(m_micros, 1000000); }
int Timestamp::microsecond() const { return int(floorMod(m_micros, 1000)); }

QDateTime Timestamp::toQDateTime() const
{
    return QDateTime::fromMSecsSinceEpoch(millisSinceEpoch(),
                                          m_utc ? QTimeZone::utc() : localZone());
}

QDate Timestamp::date() const { return toQDateTime().date(); }
QTime Timestamp::time() const { return toQDateTime().time(); }

Timestamp Timestamp::addDays(int days) const
{
    const QDateTime dt = toQDateTime();
    const QTime t = dt.time();
    // Rebuilding from calendar parts keeps the local clock time across a daylight saving change,
    // where adding 24 hours would shift it.
    return fromParts(dt.date().addDays(days), t.hour(), t.minute(), t.second(), t.msec(),
                     microsecond(), m_utc);
}

QString Timestamp::toIso8601() const
{
    const QDateTime dt = toQDateTime();
    const QDate d = dt.date();
    const QTime t = dt.time();
    QString out;
    // Fits the longest form with a six-digit year: 7 for the year, 6 for month and day, 9 for the
    // time, 7 for the fraction and 1 for Z.
    out.reserve(30);
    const int y = d.year();
    out += (y >= 0 && y <= 9999) ? pad(y, 4) : (y < 0 ? pad(y, 6) : u'+' + pad(y, 6));
    out += u'-' + pad(d.month(), 2) + u'-' + pad(d.day(), 2);
    out += u'T' + pad(t.hour(), 2) + u':' + pad(t.minute(), 2) + u':' + pad(t.second(), 2);
    out += u'.' + pad(t.msec(), 3);
    // The fraction has three digits, or six when microseconds remain: 5 microseconds past the
    // second gives ".000005".
    if (const int us = microsecond())
        out += pad(us, 3);
    // Local times carry no suffix, and parseIso8601 reads text without a zone as local again.
    if (m_utc)
        out += u'Z';
    return out;
}

QDebug operator<<(QDebug dbg, const Timestamp& t)
{
    // Restores the stream's spacing on return, so nospace affects this value alone.
    QDebugStateSaver saver(dbg);
    dbg.nospace() << "Timestamp(" << t.toIso8601() << ')';
    return dbg;
}
