#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

#include <compare>
#include <optional>

// A point in time with microsecond precision that remembers whether it is
// held as UTC or as local wall time (QDateTime alone has only milliseconds).
// Local components come from the system time zone (TZ in tests).
class Timestamp
{
public:
    Timestamp() = default;  // the epoch, UTC

    // Instants further from the epoch than this (about 275,000 years) are out
    // of range: readers reject them like a bad date, and the constructors that
    // cannot fail stop at the edge.
    static constexpr qint64 maxMillis = 8'640'000'000'000'000;

    static Timestamp fromMicros(qint64 microsSinceEpoch, bool utc = false);  // clamped to the range
    static Timestamp fromMillis(qint64 millisSinceEpoch, bool utc = false);  // clamped to the range
    // For values from a server or a file: none when out of range (or, for a
    // JSON number, not finite; a fraction is cut off).
    static std::optional<Timestamp> fromMillisChecked(qint64 millisSinceEpoch, bool utc = false);
    static std::optional<Timestamp> fromMillisNumber(double millisSinceEpoch, bool utc = false);
    static Timestamp fromQDateTime(const QDateTime& dt);
    // Wall-clock components in the local zone or in UTC.
    static Timestamp local(int year, int month = 1, int day = 1, int hour = 0, int minute = 0,
                           int second = 0, int millisecond = 0, int microsecond = 0);
    static Timestamp utc(int year, int month = 1, int day = 1, int hour = 0, int minute = 0,
                         int second = 0, int millisecond = 0, int microsecond = 0);

    // ISO 8601 / RFC 3339 reader: date, optional "T" or blank and time with
    // optional fraction, optional "Z" or offset. Without a zone the text is
    // local time; with a zone the result is UTC. None when out of range.
    static std::optional<Timestamp> parseIso8601(QStringView text);

    qint64 microsSinceEpoch() const { return m_micros; }
    qint64 millisSinceEpoch() const;  // floored
    qint64 secsSinceEpoch() const;    // floored
    bool isUtc() const { return m_utc; }

    Timestamp toUtc() const { return fromMicros(m_micros, true); }
    Timestamp toLocal() const { return fromMicros(m_micros, false); }

    // "2024-03-01T10:00:00.000" (local) or "2024-03-01T09:00:00.000Z" (UTC);
    // three more digits follow the milliseconds when microseconds are set.
    QString toIso8601() const;

    // Components in this timestamp's own zone (UTC or local).
    QDateTime toQDateTime() const;  // milliseconds only
    QDate date() const;
    QTime time() const;
    int year() const { return date().year(); }
    int month() const { return date().month(); }
    int day() const { return date().day(); }
    int hour() const { return time().hour(); }
    int minute() const { return time().minute(); }
    int second() const { return time().second(); }
    int millisecond() const { return time().msec(); }
    int microsecond() const;  // 0..999 beyond the millisecond
    int weekday() const { return date().dayOfWeek(); }  // Monday 1 .. Sunday 7

    Timestamp addMicros(qint64 us) const { return fromMicros(m_micros + us, m_utc); }
    Timestamp addMillis(qint64 ms) const { return addMicros(ms * 1000); }
    Timestamp addSecs(qint64 s) const { return addMicros(s * 1000000); }
    // Calendar arithmetic on the wall clock (keeps the time of day across DST changes).
    Timestamp addDays(int days) const;

    qint64 microsTo(const Timestamp& other) const { return other.m_micros - m_micros; }
    qint64 millisTo(const Timestamp& other) const { return (other.m_micros - m_micros) / 1000; }

    bool isBefore(const Timestamp& o) const { return m_micros < o.m_micros; }
    bool isAfter(const Timestamp& o) const { return m_micros > o.m_micros; }
    bool isAtSameMomentAs(const Timestamp& o) const { return m_micros == o.m_micros; }

    // Equal when the same instant and the same zone flag.
    bool operator==(const Timestamp& o) const = default;
    // Ordered by instant only.
    std::strong_ordering operator<=>(const Timestamp& o) const { return m_micros <=> o.m_micros; }

private:
    Timestamp(qint64 micros, bool utc) : m_micros(micros), m_utc(utc) {}
    static Timestamp fromParts(const QDate& date, int hour, int minute, int second, int ms, int us,
                               bool utc);
    static std::optional<Timestamp> fromPartsChecked(const QDate& date, int hour, int minute, int second,
                                                     int ms, int us, bool utc);

    qint64 m_micros = 0;
    bool m_utc = true;
};

QDebug operator<<(QDebug dbg, const Timestamp& t);
