// The calendar's English date and time words and the quick add line reader.
// Runs with TZ=Europe/Berlin: summer time starts 2026-03-29 02:00 and ends
// 2026-10-25 03:00. 2026-03-04 is a Wednesday.
#include "manual_clock.h"

#include "calendar/calendar_format.h"
#include "calendar/quick_add.h"
#include "models/calendar_models.h"

#include <QtTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// "2026-03-04 10:07" as local time.
Timestamp at(const QString& text)
{
    // The text carries no zone, so it is read in the zone the test runs in. It has to parse: the
    // assertion holds callers to that before the optional is read.
    const std::optional<Timestamp> t = Timestamp::parseIso8601(text);
    Q_ASSERT(t);
    return *t;
}

// Turns a result back into the form that at() reads, so rows can state expected times as plain
// text. The time is made local first, and the cut at 16 characters drops seconds and any offset:
// "2026-03-04T10:30:00" becomes "2026-03-04 10:30". Two instants in the repeated autumn hour
// therefore look alike here.
QString iso(const Timestamp& t) { return t.toLocal().toIso8601().left(16).replace(u'T', u' '); }

// Sets just the id, the times and the all-day flag, as the rows vary nothing else. For an all-day
// event the end is the midnight after its last day.
CalendarEvent makeEvent(const Timestamp& start, const Timestamp& end, bool allDay)
{
    CalendarEvent e;
    e.id = u"e1"_s;
    e.start = start;
    e.end = end;
    e.allDay = allDay;
    return e;
}

}  // namespace

// Checks the text functions and the line reader mostly through tables: Qt Test calls a slot's
// "_data" partner first, then runs the slot once for each row. The tests share no state. Where the
// current time matters, it comes from the row or from a ManualClock and is passed in, so results
// don't depend on the day of the run.
class TstCalendarText : public QObject
{
    Q_OBJECT

private slots:
    void clockLabel_data();
    void clockLabel();
    void timeRange_data();
    void timeRange();
    void dates_data();
    void dates();
    void eventWhen_data();
    void eventWhen();
    void inviteWhen_data();
    void inviteWhen();
    void startsIn_data();
    void startsIn();

    void quickAdd_data();
    void quickAdd();
    // This slot and addDaysKeepsTheWallClock have no table, because they compare several times
    // with each other in one run.
    void quickAddFollowsTheClock();
    void quickAddNeverFailsOnHugeNumbers_data();
    void quickAddNeverFailsOnHugeNumbers();
    void addDaysKeepsTheWallClock();
};

void TstCalendarText::clockLabel_data()
{
    QTest::addColumn<Timestamp>("time");
    QTest::addColumn<bool>("suffix");
    QTest::addColumn<QString>("expected");
    // Hour 0 shows as 12, and zero minutes are left out, so midnight is "12 AM" rather than "12:00
    // AM".
    QTest::newRow("midnight") << at(u"2026-03-04 00:00"_s) << true << u"12 AM"_s;
    QTest::newRow("minutes two digits") << at(u"2026-03-04 09:05"_s) << true << u"9:05 AM"_s;
    QTest::newRow("noon") << at(u"2026-03-04 12:00"_s) << true << u"12 PM"_s;
    QTest::newRow("afternoon") << at(u"2026-03-04 13:30"_s) << true << u"1:30 PM"_s;
    QTest::newRow("last minute") << at(u"2026-03-04 23:59"_s) << true << u"11:59 PM"_s;
    QTest::newRow("no suffix") << at(u"2026-03-04 09:05"_s) << false << u"9:05"_s;
    // Without the suffix, half past midnight and half past noon read the same; the caller has to
    // make the half of the day clear.
    QTest::newRow("no suffix after midnight") << at(u"2026-03-04 00:30"_s) << false << u"12:30"_s;
    // Seconds are cut off, not rounded: rounding 11:59:59 would give "12 PM" and change the half
    // of the day as well.
    QTest::newRow("seconds ignored") << at(u"2026-03-04 11:59:59"_s) << true << u"11:59 AM"_s;
    // A UTC time reads as local time.
    QTest::newRow("utc in winter") << Timestamp::utc(2026, 3, 4, 23, 15) << true << u"12:15 AM"_s;
    // Berlin is two hours ahead in July, so 10:00 UTC is noon; the winter row above adds one hour
    // and passes midnight.
    QTest::newRow("utc in summer") << Timestamp::utc(2026, 7, 4, 10, 0) << true << u"12 PM"_s;
    // 01:00 UTC is the very instant the clocks jump from 2 to 3, so the label must already use the
    // summer offset.
    QTest::newRow("summer time starts") << Timestamp::utc(2026, 3, 29, 1, 0) << true << u"3 AM"_s;
}

void TstCalendarText::clockLabel()
{
    QFETCH(Timestamp, time);
    QFETCH(bool, suffix);
    QFETCH(QString, expected);
    // The leading "::" is needed: inside the class the plain name means the test slot, which hides
    // the function under test.
    QCOMPARE(::clockLabel(time, suffix), expected);
    // The suffix is the default, so a call without the second argument must give the same text.
    if (suffix)
        QCOMPARE(::clockLabel(time), expected);
}

void TstCalendarText::timeRange_data()
{
    QTest::addColumn<Timestamp>("start");
    QTest::addColumn<Timestamp>("end");
    QTest::addColumn<QString>("expected");
    // When both ends fall in the same half of the same day, the suffix is written once, after the
    // end.
    QTest::newRow("morning") << at(u"2026-03-03 09:00"_s) << at(u"2026-03-03 10:30"_s) << u"9 – 10:30 AM"_s;
    QTest::newRow("across noon") << at(u"2026-03-03 11:00"_s) << at(u"2026-03-03 13:00"_s) << u"11 AM – 1 PM"_s;
    // Both times are PM, yet each keeps its suffix because the days differ; "2 – 3 PM" would read
    // as a single hour.
    QTest::newRow("next day same half") << at(u"2026-03-03 14:00"_s) << at(u"2026-03-04 15:00"_s)
                                        << u"2 PM – 3 PM"_s;
    QTest::newRow("half past eleven to half past twelve")
        << at(u"2026-03-03 11:30"_s) << at(u"2026-03-03 12:30"_s) << u"11:30 AM – 12:30 PM"_s;
    // Noon already counts as PM, so it shares its suffix with 1 PM, while 11:30 AM in the row
    // above does not.
    QTest::newRow("noon to one") << at(u"2026-03-03 12:00"_s) << at(u"2026-03-03 13:00"_s) << u"12 – 1 PM"_s;
    // Midnight belongs to the next day and to AM, so both suffixes stay.
    QTest::newRow("to midnight") << at(u"2026-03-03 23:00"_s) << at(u"2026-03-04 00:00"_s)
                                 << u"11 PM – 12 AM"_s;
    // The label shows wall-clock times, although just one real hour lies between 1 and 3 on this
    // day.
    QTest::newRow("over the summer time gap") << at(u"2026-03-29 01:00"_s) << at(u"2026-03-29 03:00"_s)
                                              << u"1 – 3 AM"_s;
    QTest::newRow("evening") << at(u"2026-03-03 18:00"_s) << at(u"2026-03-03 23:45"_s) << u"6 – 11:45 PM"_s;
}

void TstCalendarText::timeRange()
{
    QFETCH(Timestamp, start);
    QFETCH(Timestamp, end);
    QFETCH(QString, expected);
    QCOMPARE(::timeRange(start, end), expected);
}

void TstCalendarText::dates_data()
{
    QTest::addColumn<Timestamp>("time");
    QTest::addColumn<QString>("shortText");
    QTest::addColumn<QString>("longText");
    QTest::newRow("tuesday") << at(u"2026-03-03 09:00"_s) << u"Tue, Mar 3"_s << u"Tuesday, March 3"_s;
    QTest::newRow("sunday") << at(u"2026-03-29 23:59"_s) << u"Sun, Mar 29"_s << u"Sunday, March 29"_s;
    QTest::newRow("monday") << at(u"2026-09-14 00:00"_s) << u"Mon, Sep 14"_s << u"Monday, September 14"_s;
    // Neither form carries a year, even for a date in another year; inviteWhen is the function
    // that adds one.
    QTest::newRow("new year") << at(u"2027-01-01 00:00"_s) << u"Fri, Jan 1"_s << u"Friday, January 1"_s;
    // 23:30 UTC is 00:30 in Berlin, so weekday, month and day must all be taken after the change
    // to local time.
    QTest::newRow("utc late is the next local day")
        << Timestamp::utc(2026, 12, 31, 23, 30) << u"Fri, Jan 1"_s << u"Friday, January 1"_s;
}

void TstCalendarText::dates()
{
    QFETCH(Timestamp, time);
    QFETCH(QString, shortText);
    QFETCH(QString, longText);
    QCOMPARE(::shortDate(time), shortText);
    QCOMPARE(::longDate(time), longText);
}

void TstCalendarText::eventWhen_data()
{
    QTest::addColumn<Timestamp>("start");
    QTest::addColumn<Timestamp>("end");
    QTest::addColumn<bool>("allDay");
    QTest::addColumn<QString>("expected");
    QTest::newRow("all day") << at(u"2026-03-03 00:00"_s) << at(u"2026-03-04 00:00"_s) << true
                             << u"All day · Tuesday, March 3"_s;
    // The end is exclusive: an end at midnight on March 6 makes March 5 the last day shown.
    QTest::newRow("all day three days") << at(u"2026-03-03 00:00"_s) << at(u"2026-03-06 00:00"_s) << true
                                        << u"Tue, Mar 3 – Thu, Mar 5"_s;
    // An end equal to the start still counts as one day. Stepping back from it blindly would give
    // March 2, a last day before the first.
    QTest::newRow("all day without a whole day") << at(u"2026-03-03 00:00"_s) << at(u"2026-03-03 00:00"_s)
                                                 << true << u"All day · Tuesday, March 3"_s;
    // These three days last 71 real hours, so dividing the span by 24 hours and cutting the rest
    // would lose a day. The last day has to come from the calendar.
    QTest::newRow("all day over summer time") << at(u"2026-03-28 00:00"_s) << at(u"2026-03-31 00:00"_s) << true
                                              << u"Sat, Mar 28 – Mon, Mar 30"_s;
    // This day has 23 hours and the one in the next row 25; both must still read as exactly one
    // day.
    QTest::newRow("all day on the short day") << at(u"2026-03-29 00:00"_s) << at(u"2026-03-30 00:00"_s) << true
                                              << u"All day · Sunday, March 29"_s;
    QTest::newRow("all day on the long day") << at(u"2026-10-25 00:00"_s) << at(u"2026-10-26 00:00"_s) << true
                                             << u"All day · Sunday, October 25"_s;
    QTest::newRow("all day over the year end") << at(u"2026-12-31 00:00"_s) << at(u"2027-01-02 00:00"_s) << true
                                               << u"Thu, Dec 31 – Fri, Jan 1"_s;
    QTest::newRow("meeting") << at(u"2026-03-03 09:00"_s) << at(u"2026-03-03 10:30"_s) << false
                             << u"Tuesday, March 3 · 9 – 10:30 AM"_s;
    // A timed event that touches two dates gets a short date and a full time on each side, since
    // one heading could not cover both.
    QTest::newRow("night train") << at(u"2026-03-03 21:00"_s) << at(u"2026-03-04 07:00"_s) << false
                                 << u"Tue, Mar 3 9 PM – Wed, Mar 4 7 AM"_s;
    // The exclusive end applies to all-day events alone. Here midnight is a real end time, so the
    // text names March 4 as well.
    QTest::newRow("ends at midnight") << at(u"2026-03-03 23:00"_s) << at(u"2026-03-04 00:00"_s) << false
                                      << u"Tue, Mar 3 11 PM – Wed, Mar 4 12 AM"_s;
    QTest::newRow("over the summer time gap") << at(u"2026-03-29 01:30"_s) << at(u"2026-03-29 03:30"_s) << false
                                              << u"Sunday, March 29 · 1:30 – 3:30 AM"_s;
    // 00:30 UTC is 2:30 in summer time and 01:30 UTC is 2:30 in winter time. The event lasts an
    // hour, though both ends show the same label.
    QTest::newRow("repeated hour") << Timestamp::utc(2026, 10, 25, 0, 30) << Timestamp::utc(2026, 10, 25, 1, 30)
                                   << false << u"Sunday, October 25 · 2:30 – 2:30 AM"_s;
    QTest::newRow("utc times read locally") << Timestamp::utc(2026, 7, 1, 7, 0) << Timestamp::utc(2026, 7, 1, 8, 0)
                                            << false << u"Wednesday, July 1 · 9 – 10 AM"_s;
}

void TstCalendarText::eventWhen()
{
    QFETCH(Timestamp, start);
    QFETCH(Timestamp, end);
    QFETCH(bool, allDay);
    QFETCH(QString, expected);
    QCOMPARE(::eventWhen(makeEvent(start, end, allDay)), expected);
}

void TstCalendarText::inviteWhen_data()
{
    QTest::addColumn<Timestamp>("start");
    QTest::addColumn<std::optional<Timestamp>>("end");
    QTest::addColumn<bool>("allDay");
    QTest::addColumn<QString>("expected");
    // Stands for an invitation that names no end; the text then gives the start alone.
    const std::optional<Timestamp> none;
    QTest::newRow("all day") << at(u"2026-03-03 00:00"_s) << std::optional(at(u"2026-03-04 00:00"_s)) << true
                             << u"Tue, Mar 3 · All day"_s;
    // The year appears because the start lies outside the year of the current time, which the test
    // sets to 2026.
    QTest::newRow("next year") << at(u"2027-03-03 09:00"_s) << std::optional(at(u"2027-03-03 10:00"_s)) << false
                               << u"Wed, Mar 3, 2027 · 9 – 10 AM"_s;
    QTest::newRow("last year all day") << at(u"2025-12-30 00:00"_s) << none << true
                                       << u"Tue, Dec 30, 2025 · All day"_s;
    QTest::newRow("no end") << at(u"2026-03-03 09:00"_s) << none << false << u"Tue, Mar 3 · 9 AM"_s;
    QTest::newRow("several days") << at(u"2026-03-03 21:00"_s) << std::optional(at(u"2026-03-04 07:30"_s)) << false
                                  << u"Tue, Mar 3 9 PM – Wed, Mar 4 7:30 AM"_s;
    // The start decides about the year. It lies in 2026, the current year, so none is written,
    // even though the end falls in 2027.
    QTest::newRow("the end's year is never added")
        << at(u"2026-12-31 22:00"_s) << std::optional(at(u"2027-01-01 01:00"_s)) << false
        << u"Thu, Dec 31 10 PM – Fri, Jan 1 1 AM"_s;
    QTest::newRow("summer time gap") << at(u"2026-03-29 01:00"_s) << std::optional(at(u"2026-03-29 04:00"_s))
                                     << false << u"Sun, Mar 29 · 1 – 4 AM"_s;
}

void TstCalendarText::inviteWhen()
{
    QFETCH(Timestamp, start);
    QFETCH(std::optional<Timestamp>, end);
    QFETCH(bool, allDay);
    QFETCH(QString, expected);
    // Any moment in 2026 would serve for these rows; the middle of the year keeps the zone from
    // shifting it into another one.
    const ManualClock clock(at(u"2026-06-15 12:00"_s));
    QCOMPARE(::inviteWhen(start, end, allDay, clock.now()), expected);
}

void TstCalendarText::startsIn_data()
{
    QTest::addColumn<qint64>("aheadMs");
    QTest::addColumn<QString>("expected");
    // Less than a minute ahead counts as "now", and so does a start that has passed, however long
    // ago.
    QTest::newRow("40 s") << qint64(40'000) << u"now"_s;
    QTest::newRow("passed") << qint64(-600'000) << u"now"_s;
    QTest::newRow("just under a minute ago") << qint64(-59'999) << u"now"_s;
    QTest::newRow("1 min") << qint64(60'000) << u"in 1 min"_s;
    // Minutes are cut down, not rounded: 3,599 s is 59 full minutes, so the text changes to hours
    // only at 60.
    QTest::newRow("59 min 59 s") << qint64(3'599'000) << u"in 59 min"_s;
    QTest::newRow("60 min") << qint64(3'600'000) << u"in 1 h"_s;
    // Hours are rounded to the nearest one, with the half going up: 89 min is 1.48 h and gives 1,
    // 90 min is 1.5 h and gives 2, 149 min is 2.48 h and gives 2.
    QTest::newRow("89 min") << qint64(89 * 60'000) << u"in 1 h"_s;
    QTest::newRow("90 min") << qint64(90 * 60'000) << u"in 2 h"_s;
    QTest::newRow("149 min") << qint64(149 * 60'000) << u"in 2 h"_s;
    // Hours are the largest unit, so two days stay "in 48 h".
    QTest::newRow("two days") << qint64(48 * 3'600'000) << u"in 48 h"_s;
}

void TstCalendarText::startsIn()
{
    QFETCH(qint64, aheadMs);
    QFETCH(QString, expected);
    ManualClock clock(at(u"2026-03-04 10:07:30"_s));
    QCOMPARE(::startsIn(clock.now().addMillis(aheadMs), clock.now()), expected);
    // Real time counts, not the wall clock: an hour across the gap.
    clock.setNow(at(u"2026-03-29 01:30"_s));
    // 01:30 is 00:30 UTC and 03:30 is 01:30 UTC. Subtracting the wall-clock times would give 2 h.
    QCOMPARE(::startsIn(at(u"2026-03-29 03:30"_s), clock.now()), u"in 1 h"_s);
}

// ---- quick add ----

// Flags: "a" all day, "d" a day named, "t" a time named.
static void row(const char* name, const QString& line, const QString& now, const QString& title,
                const QString& start, const QString& end, const QString& flags)
{
    // The values are matched to the columns by position, so this order must follow the addColumn
    // calls in quickAdd_data. All six are strings, so Qt Test cannot notice two that are swapped.
    QTest::newRow(name) << line << now << title << start << end << flags;
}

void TstCalendarText::quickAdd_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("now");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("flags");
    // At 10:07 on this Wednesday the default slot is 10:30, a morning time such as 8:00 has
    // passed, and the afternoon is still ahead.
    const QString wed = u"2026-03-04 10:07"_s;

    // The default slot: the next half hour, 30 minutes long.
    row("empty", u""_s, wed, u""_s, u"2026-03-04 10:30"_s, u"2026-03-04 11:00"_s, u""_s);
    // The slot starts strictly after the current time: at exactly 10:30 it is 11:00, not 10:30.
    row("empty on the half hour", u"  "_s, u"2026-03-04 10:30"_s, u""_s, u"2026-03-04 11:00"_s,
        u"2026-03-04 11:30"_s, u""_s);
    // Moving over midnight changes the date, but no day was named, so the "d" flag stays off.
    row("empty before midnight", u""_s, u"2026-03-04 23:40"_s, u""_s, u"2026-03-05 00:00"_s,
        u"2026-03-05 00:30"_s, u""_s);
    row("empty at the year end", u""_s, u"2026-12-31 23:59"_s, u""_s, u"2027-01-01 00:00"_s,
        u"2027-01-01 00:30"_s, u""_s);
    row("title only", u"  Plan   the\tweek "_s, wed, u"Plan the week"_s, u"2026-03-04 10:30"_s,
        u"2026-03-04 11:00"_s, u""_s);

    // Clock times.
    row("tomorrow at 1", u"Lunch tomorrow at 1"_s, wed, u"Lunch"_s, u"2026-03-05 13:00"_s, u"2026-03-05 13:30"_s,
        u"dt"_s);
    // After "at", an hour without am or pm is read as the likelier half of the day: 1 and 3 become
    // 13:00 and 15:00, while 8 stays in the morning.
    row("at 3 is afternoon", u"Call at 3"_s, wed, u"Call"_s, u"2026-03-04 15:00"_s, u"2026-03-04 15:30"_s, u"t"_s);
    // 8:00 is over at 10:07, so the event moves to tomorrow. The flags report what was typed,
    // hence "t" without "d".
    row("at 8 is morning, passed", u"Call at 8"_s, wed, u"Call"_s, u"2026-03-05 08:00"_s, u"2026-03-05 08:30"_s,
        u"t"_s);
    row("at 12 is noon", u"Call at 12"_s, wed, u"Call"_s, u"2026-03-04 12:00"_s, u"2026-03-04 12:30"_s, u"t"_s);
    row("3pm", u"Call 3pm"_s, wed, u"Call"_s, u"2026-03-04 15:00"_s, u"2026-03-04 15:30"_s, u"t"_s);
    row("3:30", u"Call 3:30"_s, wed, u"Call"_s, u"2026-03-04 15:30"_s, u"2026-03-04 16:00"_s, u"t"_s);
    // A number needs "at", minutes, or am or pm to count as a time; otherwise it remains part of
    // the title.
    row("bare number stays", u"Call 3"_s, wed, u"Call 3"_s, u"2026-03-04 10:30"_s, u"2026-03-04 11:00"_s, u""_s);
    // The short "p" is too weak by itself and stays in the title; in the next row "at" makes it a
    // time.
    row("bare hour needs am or pm", u"Call 3p"_s, wed, u"Call 3p"_s, u"2026-03-04 10:30"_s, u"2026-03-04 11:00"_s,
        u""_s);
    row("at 3p", u"Call at 3p"_s, wed, u"Call"_s, u"2026-03-04 15:00"_s, u"2026-03-04 15:30"_s, u"t"_s);
    row("12am", u"Backup at 12am"_s, wed, u"Backup"_s, u"2026-03-05 00:00"_s, u"2026-03-05 00:30"_s, u"t"_s);
    row("at sign", u"Sync @4:45"_s, wed, u"Sync"_s, u"2026-03-04 16:45"_s, u"2026-03-04 17:15"_s, u"t"_s);
    row("upper case", u"LUNCH TOMORROW AT 1PM"_s, wed, u"LUNCH"_s, u"2026-03-05 13:00"_s, u"2026-03-05 13:30"_s,
        u"dt"_s);
    row("passed today moves to tomorrow", u"Standup at 9:15 for 15 min"_s, u"2026-03-04 10:00"_s, u"Standup"_s,
        u"2026-03-05 09:15"_s, u"2026-03-05 09:30"_s, u"t"_s);
    // Naming the day switches off the move to tomorrow, so this event starts in the past.
    row("named today stays", u"Standup today at 9:15"_s, u"2026-03-04 10:00"_s, u"Standup"_s,
        u"2026-03-04 09:15"_s, u"2026-03-04 09:45"_s, u"dt"_s);
    row("noon", u"noon"_s, wed, u""_s, u"2026-03-04 12:00"_s, u"2026-03-04 12:30"_s, u"t"_s);
    // One second after noon is enough for noon to count as passed.
    row("noon passed", u"Lunch at noon"_s, u"2026-03-04 12:00:01"_s, u"Lunch"_s, u"2026-03-05 12:00"_s,
        u"2026-03-05 12:30"_s, u"t"_s);
    row("midnight", u"midnight"_s, wed, u""_s, u"2026-03-05 00:00"_s, u"2026-03-05 00:30"_s, u"t"_s);
    // Both words leave the title, though just one of them sets the time.
    row("midnight wins over noon", u"noon midnight"_s, wed, u""_s, u"2026-03-05 00:00"_s, u"2026-03-05 00:30"_s,
        u"t"_s);
    // "tonight" names today and also brings a default time of 19:00, so both flags are set. As the
    // day is named, 19:00 stays although it is already 20:15.
    row("tonight", u"tonight"_s, u"2026-03-04 20:15"_s, u""_s, u"2026-03-04 19:00"_s, u"2026-03-04 19:30"_s,
        u"dt"_s);
    row("tonight at 9:30", u"Dinner tonight at 9:30pm"_s, wed, u"Dinner"_s, u"2026-03-04 21:30"_s,
        u"2026-03-04 22:00"_s, u"dt"_s);
    // A written "am" beats the evening that "tonight" suggests, and the day still does not move.
    row("tonight at 8am", u"Dinner tonight at 8am"_s, wed, u"Dinner"_s, u"2026-03-04 08:00"_s,
        u"2026-03-04 08:30"_s, u"dt"_s);

    // Durations and ranges of times.
    row("1.5h", u"Review 1.5h"_s, wed, u"Review"_s, u"2026-03-04 10:30"_s, u"2026-03-04 12:00"_s, u""_s);
    row("for 1 hour", u"Meeting at 3 for 1 hour"_s, wed, u"Meeting"_s, u"2026-03-04 15:00"_s,
        u"2026-03-04 16:00"_s, u"t"_s);
    // Half a minute becomes a whole one, which keeps the event from having no length.
    row("half minutes round up", u"Tea for 0.5 min"_s, wed, u"Tea"_s, u"2026-03-04 10:30"_s,
        u"2026-03-04 10:31"_s, u""_s);
    // Unlike a bare number, two numbers joined by a dash are read as times, with the same guess at
    // the afternoon as after "at".
    row("3-5 is times", u"Trip 3-5"_s, wed, u"Trip"_s, u"2026-03-04 15:00"_s, u"2026-03-04 17:00"_s, u"t"_s);
    row("2-4pm", u"Meeting 2-4pm"_s, wed, u"Meeting"_s, u"2026-03-04 14:00"_s, u"2026-03-04 16:00"_s, u"t"_s);
    // The "pm" belongs to the end alone here: 9 PM would lie after 5 PM, so the start is 9 AM.
    // That has passed at 10:07, so start and end both move to tomorrow.
    row("9-5pm", u"Shift 9-5pm"_s, wed, u"Shift"_s, u"2026-03-05 09:00"_s, u"2026-03-05 17:00"_s, u"t"_s);
    // The start is taken as 11 PM, two hours before the end, and the end falls on the next day.
    row("11-1am", u"Party 11-1am"_s, wed, u"Party"_s, u"2026-03-04 23:00"_s, u"2026-03-05 01:00"_s, u"t"_s);
    row("from 10pm to 2am", u"Party from 10pm to 2am"_s, wed, u"Party"_s, u"2026-03-04 22:00"_s,
        u"2026-03-05 02:00"_s, u"t"_s);
    row("en dash times", u"Talk 4:15–5pm"_s, wed, u"Talk"_s, u"2026-03-04 16:15"_s, u"2026-03-04 17:00"_s,
        u"t"_s);
    // A duration keeps a named day from becoming all-day. The start takes the default slot's 10:30
    // on that day, and "t" stays off because no time was typed.
    row("day and duration, no time", u"Review in 2 days for 1.5 hours"_s, wed, u"Review"_s,
        u"2026-03-06 10:30"_s, u"2026-03-06 12:00"_s, u"d"_s);

    // Days.
    row("weekday ahead", u"Dentist friday"_s, wed, u"Dentist"_s, u"2026-03-06 00:00"_s, u"2026-03-07 00:00"_s,
        u"ad"_s);
    // The name of today's weekday means a week from now, so on Friday March 6 it gives March 13.
    row("weekday of today is next week", u"Dentist friday"_s, u"2026-03-06 08:00"_s, u"Dentist"_s,
        u"2026-03-13 00:00"_s, u"2026-03-14 00:00"_s, u"ad"_s);
    row("weekday past", u"Gym on mon."_s, wed, u"Gym"_s, u"2026-03-09 00:00"_s, u"2026-03-10 00:00"_s, u"ad"_s);
    // "next" skips the coming Friday, March 6, and takes the one a week later.
    row("next weekday", u"Dentist next fri at 4"_s, wed, u"Dentist"_s, u"2026-03-13 16:00"_s,
        u"2026-03-13 16:30"_s, u"dt"_s);
    // On a Wednesday, "next Wednesday" is 7 days on, not 14: the week is counted from today, not
    // from what the plain name would give.
    row("next of today", u"Sync next Wednesday"_s, wed, u"Sync"_s, u"2026-03-11 00:00"_s, u"2026-03-12 00:00"_s,
        u"ad"_s);
    // Weekdays match as whole words, so the "fri" in "friends" is left alone. The "at" with
    // nothing after it is dropped.
    row("friends is no weekday", u"Dinner with friends at"_s, wed, u"Dinner with friends"_s,
        u"2026-03-04 10:30"_s, u"2026-03-04 11:00"_s, u""_s);
    row("in 3 days", u"Party in 3 days"_s, wed, u"Party"_s, u"2026-03-07 00:00"_s, u"2026-03-08 00:00"_s, u"ad"_s);
    row("tmrw noon", u"Lunch tmrw noon"_s, wed, u"Lunch"_s, u"2026-03-05 12:00"_s, u"2026-03-05 12:30"_s, u"dt"_s);
    row("month day ahead", u"Flight mar 31 at 7:05am"_s, wed, u"Flight"_s, u"2026-03-31 07:05"_s,
        u"2026-03-31 07:35"_s, u"dt"_s);
    // A date without a year means its next occurrence: March 2 is over on March 4, so 2027 is
    // taken. In the next row today's own date still counts as ahead.
    row("day month past is next year", u"Bday on 2nd march"_s, wed, u"Bday"_s, u"2027-03-02 00:00"_s,
        u"2027-03-03 00:00"_s, u"ad"_s);
    row("month day today", u"Party March 4th"_s, wed, u"Party"_s, u"2026-03-04 00:00"_s, u"2026-03-05 00:00"_s,
        u"ad"_s);
    row("month/day", u"Taxes 4/15 9am for 2h"_s, wed, u"Taxes"_s, u"2026-04-15 09:00"_s, u"2026-04-15 11:00"_s,
        u"dt"_s);
    // April has 30 days, so the surplus day runs on into May 1 instead of making the line
    // unreadable.
    row("31st of a 30-day month", u"Bday 4/31"_s, wed, u"Bday"_s, u"2026-05-01 00:00"_s, u"2026-05-02 00:00"_s,
        u"ad"_s);
    row("later day wins", u"Lunch tomorrow friday"_s, wed, u"Lunch"_s, u"2026-03-06 00:00"_s,
        u"2026-03-07 00:00"_s, u"ad"_s);

    // Ranges of days.
    row("march 3-5 this year", u"Trip march 3-5"_s, u"2026-02-10 09:00"_s, u"Trip"_s, u"2026-03-03 00:00"_s,
        u"2026-03-06 00:00"_s, u"ad"_s);
    // The first day decides whether a range has passed. On March 4 the range is half over, yet all
    // of it moves to 2027.
    row("march 3-5 passed", u"Trip march 3-5"_s, wed, u"Trip"_s, u"2027-03-03 00:00"_s, u"2027-03-06 00:00"_s,
        u"ad"_s);
    row("en dash days", u"Trip Mar. 3–5"_s, u"2026-02-10 09:00"_s, u"Trip"_s, u"2026-03-03 00:00"_s,
        u"2026-03-06 00:00"_s, u"ad"_s);
    // The typed last day is included, so the exclusive end is the midnight after it, February 3.
    row("across the month end", u"Offsite from Jan 30th to Feb 2nd"_s, u"2026-01-05 09:00"_s, u"Offsite"_s,
        u"2026-01-30 00:00"_s, u"2026-02-03 00:00"_s, u"ad"_s);
    // January comes before December, so the end is placed in the year after the start.
    row("across the year end", u"Holiday dec 30 - jan 2"_s, wed, u"Holiday"_s, u"2026-12-30 00:00"_s,
        u"2027-01-03 00:00"_s, u"ad"_s);
    row("numbers across the year end", u"Offsite 12/30 - 1/2"_s, wed, u"Offsite"_s, u"2026-12-30 00:00"_s,
        u"2027-01-03 00:00"_s, u"ad"_s);
    row("number range", u"Trip 3/4 to 3/6"_s, wed, u"Trip"_s, u"2026-03-04 00:00"_s, u"2026-03-07 00:00"_s,
        u"ad"_s);
    // Capital "TO" does not join the two dates. The first becomes a single day, and the rest stays
    // in the title as typed.
    row("number range words are lower case", u"Trip 3/4 TO 3/6"_s, wed, u"Trip TO 3/6"_s, u"2026-03-04 00:00"_s,
        u"2026-03-05 00:00"_s, u"ad"_s);
    // The month is written after the last day. As 28 is greater than 3, the first day must lie in
    // the month before, February; with 3 - 28 both days stay in March.
    row("month last, back a month", u"Move 28 - 3 march"_s, u"2026-01-10 09:00"_s, u"Move"_s,
        u"2026-02-28 00:00"_s, u"2026-03-04 00:00"_s, u"ad"_s);
    row("month last", u"Move 3 - 28 march"_s, u"2026-01-10 09:00"_s, u"Move"_s, u"2026-03-03 00:00"_s,
        u"2026-03-29 00:00"_s, u"ad"_s);
    row("month last, of", u"Course the 3rd to 5th of march"_s, u"2026-01-10 09:00"_s, u"Course"_s,
        u"2026-03-03 00:00"_s, u"2026-03-06 00:00"_s, u"ad"_s);
    row("month last, january goes back to december", u"Ski 28 - 3 jan"_s, wed, u"Ski"_s, u"2026-12-28 00:00"_s,
        u"2027-01-04 00:00"_s, u"ad"_s);
    // The time applies to both ends: the event starts at 9:00 on the first day and ends 30
    // minutes, the default length, after 9:00 on the last.
    row("range of days with a time", u"Trip march 3-5 at 9am"_s, u"2026-02-10 09:00"_s, u"Trip"_s,
        u"2026-03-03 09:00"_s, u"2026-03-05 09:30"_s, u"dt"_s);
    // A weekday after the range replaces it altogether, so the length of the range must not
    // survive: the event covers Friday alone.
    row("day after the range", u"Trip march 3-5 friday"_s, u"2026-03-01 09:00"_s, u"Trip"_s,
        u"2026-03-06 00:00"_s, u"2026-03-07 00:00"_s, u"ad"_s);
    row("day after the range, timed", u"Trip march 3-5 friday at 9am"_s, u"2026-03-01 09:00"_s, u"Trip"_s,
        u"2026-03-06 09:00"_s, u"2026-03-06 09:30"_s, u"dt"_s);

    // All day.
    row("all day today", u"Workshop all day"_s, wed, u"Workshop"_s, u"2026-03-04 00:00"_s, u"2026-03-05 00:00"_s,
        u"a"_s);
    // For all-day events a duration is counted in days: 72 hours make 3.
    row("all day for 72 hours", u"Sprint all day for 72 hours"_s, wed, u"Sprint"_s, u"2026-03-04 00:00"_s,
        u"2026-03-07 00:00"_s, u"a"_s);
    row("all day for 30 min", u"Sprint all-day for 30 min"_s, wed, u"Sprint"_s, u"2026-03-04 00:00"_s,
        u"2026-03-05 00:00"_s, u"a"_s);
    // A started day counts in full, so 25 hours make 2 days; likewise the 30 minutes above still
    // fill one.
    row("all day for 25 hours", u"Fest all day 25h"_s, wed, u"Fest"_s, u"2026-03-04 00:00"_s,
        u"2026-03-06 00:00"_s, u"a"_s);
    // 2000 hours would be 84 days. The limit of 60, counted from March 4, puts the end at May 3.
    row("all day at most 60 days", u"Leave all day for 2000 hours"_s, wed, u"Leave"_s, u"2026-03-04 00:00"_s,
        u"2026-05-03 00:00"_s, u"a"_s);
    // The time is still taken out of the title, but it sets neither the start nor the "t" flag.
    row("all day drops the time", u"Fair tomorrow all day at 3pm"_s, wed, u"Fair"_s, u"2026-03-05 00:00"_s,
        u"2026-03-06 00:00"_s, u"ad"_s);

    // Half-typed lines.
    row("dangling at", u"Meet at"_s, wed, u"Meet"_s, u"2026-03-04 10:30"_s, u"2026-03-04 11:00"_s, u""_s);
    row("dangling on", u"Meet ON "_s, wed, u"Meet"_s, u"2026-03-04 10:30"_s, u"2026-03-04 11:00"_s, u""_s);
    // Lines are read while being typed, so the beginning of "tomorrow" stays in the title until
    // the word is recognised.
    row("half a weekday", u"Lunch tom"_s, wed, u"Lunch tom"_s, u"2026-03-04 10:30"_s, u"2026-03-04 11:00"_s,
        u""_s);
    // The time already counts, and the dash waits in the title until a second time turns it into a
    // range.
    row("half a range of times", u"Meet at 3 -"_s, wed, u"Meet -"_s, u"2026-03-04 15:00"_s, u"2026-03-04 15:30"_s,
        u"t"_s);
    row("half a range of days", u"Trip march 3-"_s, wed, u"Trip -"_s, u"2027-03-03 00:00"_s,
        u"2027-03-04 00:00"_s, u"ad"_s);

    // Daylight-saving days.
    row("range over the start of summer time", u"Retreat march 27-30"_s, wed, u"Retreat"_s,
        u"2026-03-27 00:00"_s, u"2026-03-31 00:00"_s, u"ad"_s);
    // The wall clock decides the end: this night lasts 7 real hours, the autumn one in the next
    // row 9, and both end at 6:00.
    row("night over the start of summer time", u"Shift tonight 10pm-6am"_s, u"2026-03-28 12:00"_s, u"Shift"_s,
        u"2026-03-28 22:00"_s, u"2026-03-29 06:00"_s, u"dt"_s);
    row("night over the end of summer time", u"Shift tonight 10pm-6am"_s, u"2026-10-24 12:00"_s, u"Shift"_s,
        u"2026-10-24 22:00"_s, u"2026-10-25 06:00"_s, u"dt"_s);
    // These three days last 73 real hours. Adding 72 hours to the start would end the event at
    // 23:00 on October 26.
    row("all day over the end of summer time", u"Conference oct 24 all day for 72 hours"_s, wed, u"Conference"_s,
        u"2026-10-24 00:00"_s, u"2026-10-27 00:00"_s, u"ad"_s);
    // Tomorrow is reached by calendar day: 24 real hours after 11:00 on March 28 would be 12:00.
    row("next day over the start of summer time", u"Brunch tomorrow at 11"_s, u"2026-03-28 12:00"_s, u"Brunch"_s,
        u"2026-03-29 11:00"_s, u"2026-03-29 11:30"_s, u"dt"_s);
    row("passed time moves over the gap", u"Run at 9am"_s, u"2026-03-28 12:00"_s, u"Run"_s,
        u"2026-03-29 09:00"_s, u"2026-03-29 09:30"_s, u"t"_s);
}

void TstCalendarText::quickAdd()
{
    QFETCH(QString, line);
    QFETCH(QString, now);
    QFETCH(QString, title);
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(QString, flags);
    const ManualClock clock(at(now));
    const QuickAdd r = parseQuickAdd(line, clock.now());
    QCOMPARE(r.title, title);
    QCOMPARE(iso(r.start), start);
    QCOMPARE(iso(r.end), end);
    QCOMPARE(r.allDay, flags.contains(u'a'));
    QCOMPARE(r.hasDate, flags.contains(u'd'));
    QCOMPARE(r.hasTime, flags.contains(u't'));
    // iso() converts to local time and would hide a result left in UTC, so this is checked on the
    // values themselves.
    QVERIFY(!r.start.isUtc());
    QVERIFY(!r.end.isUtc());
    QVERIFY2(r.end >= r.start, "an event never ends before it starts");
}

void TstCalendarText::quickAddFollowsTheClock()
{
    ManualClock clock(at(u"2026-03-04 10:07"_s));
    QCOMPARE(iso(parseQuickAdd(u"Call"_s, clock.now()).start), u"2026-03-04 10:30"_s);
    // 10:07 plus 23 minutes is exactly 10:30, the edge at which the slot has to move on.
    clock.advance(std::chrono::minutes(23));
    QCOMPARE(iso(parseQuickAdd(u"Call"_s, clock.now()).start), u"2026-03-04 11:00"_s);
    // The slot is real time: at 02:40 summer time on the day it ends, the next
    // half hour is the repeated 02:00 in winter time, 20 minutes on.
    clock.setNow(Timestamp::utc(2026, 10, 25, 0, 40));
    const QuickAdd r = parseQuickAdd(QString(), clock.now());
    // Measured as a span because iso() drops the offset and could not tell the two 02:00s of this
    // night apart.
    QCOMPARE(clock.now().microsTo(r.start), qint64(20) * 60 * 1'000'000);
    QCOMPARE(r.start.microsTo(r.end), qint64(30) * 60 * 1'000'000);
}

void TstCalendarText::quickAddNeverFailsOnHugeNumbers_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("allDay");
    // This number is too large for a 64-bit integer, and the 400 nines in the next row exceed even
    // the largest double.
    QTest::newRow("in N days") << u"Exam in 99999999999999999999999 days"_s << true;
    QTest::newRow("hours") << (u"Nap for "_s + QString(400, u'9') + u" hours"_s) << false;
    QTest::newRow("all day hours") << u"Nap all day for 99999999999999999999 h"_s << true;
    // Neither 99 is a month or a day, yet the line must still give an all-day event of some
    // length.
    QTest::newRow("month and day 99") << u"Trip 99/99 - 99/99"_s << true;
}

void TstCalendarText::quickAddNeverFailsOnHugeNumbers()
{
    QFETCH(QString, line);
    QFETCH(bool, allDay);
    const ManualClock clock(at(u"2026-03-04 10:07"_s));
    const QuickAdd r = parseQuickAdd(line, clock.now());
    QCOMPARE(r.allDay, allDay);
    // The exact dates are left open. What must hold is that no overflow gives an empty or reversed
    // event or, as checked next, a start before today.
    QVERIFY(r.end > r.start);
    QVERIFY(r.start >= at(u"2026-03-04 00:00"_s));
}

void TstCalendarText::addDaysKeepsTheWallClock()
{
    const Timestamp evening = at(u"2026-03-28 22:15"_s);
    QCOMPARE(iso(addDays(evening, 1)), u"2026-03-29 22:15"_s);
    // 22:15 is 21:15 UTC before the change and 20:15 UTC after it, so keeping the wall clock makes
    // this step 23 hours long.
    QCOMPARE(evening.microsTo(addDays(evening, 1)), qint64(23) * 3600 * 1'000'000);
    // This day has 25 hours; adding 24 would stop at 23:00 on the same date.
    QCOMPARE(iso(addDays(at(u"2026-10-25 00:00"_s), 1)), u"2026-10-26 00:00"_s);
    QCOMPARE(iso(addDays(at(u"2026-12-31 00:00"_s), 1)), u"2027-01-01 00:00"_s);
    QCOMPARE(iso(addDays(at(u"2026-03-01 00:00"_s), -1)), u"2026-02-28 00:00"_s);
}

// A core application is enough, since the tests compare only text and times and open no window.
QTEST_GUILESS_MAIN(TstCalendarText)
#include "tst_calendar_text.moc"
