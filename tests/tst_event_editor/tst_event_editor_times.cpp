// The editor's date and time arithmetic and labels.

#include "calendar/event_editor_times.h"

#include <QtTest>

namespace {

// Builds a local time in 2026 from month and day, with midnight as the default clock time: at(3,
// 3) is the midnight that opens 3 March.
Timestamp at(int month, int day, int hour = 0, int minute = 0)
{
    return Timestamp::local(2026, month, day, hour, minute);
}

// Sets the end directly instead of through setEnd, so a row keeps exactly the end it names.
// lastDay must agree with it and is the midnight opening the end's calendar day: an end of at(3,
// 3, 1) gives at(3, 3).
EventEditorTimes timed(const Timestamp& start, const Timestamp& end)
{
    EventEditorTimes times = EventEditorTimes::at(start);
    times.end = end;
    times.lastDay = Timestamp::local(end.year(), end.month(), end.day());
    return times;
}

}  // namespace

class EventEditorTimesTests : public QObject
{
    Q_OBJECT

private slots:
    void timeBoxLabels_data()
    {
        QTest::addColumn<Timestamp>("time");
        QTest::addColumn<QString>("label");
        QTest::newRow("morning") << at(3, 2, 9, 5) << "9:05 AM";
        QTest::newRow("noon") << at(3, 2, 12, 0) << "12:00 PM";
        QTest::newRow("after midnight") << at(3, 2, 0, 30) << "12:30 AM";
        QTest::newRow("evening") << at(3, 2, 23, 45) << "11:45 PM";
    }
    void timeBoxLabels()
    {
        QFETCH(Timestamp, time);
        QFETCH(QString, label);
        QCOMPARE(timeBoxLabel(time), label);
    }

    void durationLabels_data()
    {
        QTest::addColumn<qint64>("minutes");
        QTest::addColumn<QString>("label");
        QTest::newRow("minutes") << qint64(45) << "45 min";
        QTest::newRow("hour") << qint64(60) << "1 hr";
        QTest::newRow("hour and a half") << qint64(90) << "1 hr 30 min";
        QTest::newRow("hours") << qint64(120) << "2 hr";
        QTest::newRow("day") << qint64(1440) << "1 day";
        // 1470 minutes are a day and 30 minutes; from one day up, the label counts days and hours.
        QTest::newRow("day, minutes dropped") << qint64(1470) << "1 day";
        QTest::newRow("day and hours") << qint64(1620) << "1 day 3 hr";
        QTest::newRow("days and hours") << qint64(2 * 1440 + 180) << "2 days 3 hr";
    }
    void durationLabels()
    {
        QFETCH(qint64, minutes);
        QFETCH(QString, label);
        QCOMPARE(durationLabel(minutes), label);
    }

    void quarterHoursOfTheStartsDay()
    {
        // The list starts at midnight, not at the 14:10 passed in. It holds 24 × 4 = 96 clock
        // times even on the day that loses an hour.
        const QList<Timestamp> times = editorTimes(at(3, 29, 14, 10));  // the day clocks go forward
        QCOMPARE(times.size(), 96);
        QCOMPARE(times.first(), at(3, 29));
        QCOMPARE(times.at(1), at(3, 29, 0, 15));
        QCOMPARE(times.last(), at(3, 29, 23, 45));
    }

    void startKeepsLengthAndEndStaysAfterStart()
    {
        EventEditorTimes times = timed(at(3, 2, 10), at(3, 2, 11));
        // The start moves four hours and takes the end along, from 11:00 to 15:00, so the event
        // stays one hour long.
        times.setStart(at(3, 2, 14));
        QVERIFY(times.timeTouched);
        QCOMPARE(times.end, at(3, 2, 15));
        // 13:45 lies before the 14:00 start, so the end becomes the start plus a quarter hour.
        times.setEnd(at(3, 2, 13, 45));
        QCOMPARE(times.end, at(3, 2, 14, 15));
        times.setEnd(at(3, 2, 16, 30));
        QCOMPARE(times.end, at(3, 2, 16, 30));
        QCOMPARE(times.lengthMinutes(), 150);
    }

    void sameDay_data()
    {
        QTest::addColumn<Timestamp>("start");
        QTest::addColumn<Timestamp>("end");
        QTest::addColumn<bool>("same");
        QTest::newRow("within the day") << at(3, 2, 10) << at(3, 2, 11) << true;
        // An end at midnight closes the start's own day and doesn't count as a second one.
        QTest::newRow("ends at the midnight after") << at(3, 2, 23) << at(3, 3) << true;
        QTest::newRow("runs past midnight") << at(3, 2, 23) << at(3, 3, 1) << false;
        // Same end as two rows up, but a start at midnight makes it a whole day, which isn't the
        // same day.
        QTest::newRow("a whole day from midnight") << at(3, 2) << at(3, 3) << false;
    }
    void sameDay()
    {
        QFETCH(Timestamp, start);
        QFETCH(Timestamp, end);
        QFETCH(bool, same);
        const EventEditorTimes times = timed(start, end);
        QCOMPARE(times.sameDay(), same);
        QCOMPARE(times.showsLastDay(), !same);
    }

    void allDayOnAndOffRestoresTheTimes()
    {
        EventEditorTimes times = timed(at(3, 2, 22), at(3, 3, 1));
        times.setAllDay(true);
        QVERIFY(times.allDay);
        QCOMPARE(times.lastDay, at(3, 3));
        QCOMPARE(times.dayCount(), 2);
        QCOMPARE(times.savedStart(), at(3, 2));
        // The saved end is exclusive: the midnight after the last day, so 3 March is saved as 4
        // March.
        QCOMPARE(times.savedEnd(), at(3, 4));
        times.setAllDay(false);
        QCOMPARE(times.start, at(3, 2, 22));
        QCOMPARE(times.end, at(3, 3, 1));
    }

    void allDayOffWithAnEndBeforeTheStart()
    {
        EventEditorTimes times = timed(at(3, 2, 22), at(3, 3, 1));
        times.setAllDay(true);
        // The kept end time of 1:00 on 2 March would precede the 22:00 start, so switching back
        // gives the start plus 30 minutes.
        times.pickLastDay(QDate(2026, 3, 2));
        times.setAllDay(false);
        QCOMPARE(times.end, at(3, 2, 22, 30));
    }

    void oneDayAllDayShowsItsLastDay()
    {
        EventEditorTimes times = timed(at(3, 2, 10), at(3, 2, 11));
        times.setAllDay(true);
        QVERIFY(times.showsLastDay());
        QCOMPARE(times.shownLastDay(), QDate(2026, 3, 2));
        QCOMPARE(times.dayCount(), 1);
    }

    void pickedDayKeepsLengthAndDaysAcrossDaylightSaving()
    {
        EventEditorTimes times = timed(at(3, 2, 10), at(3, 2, 11));
        times.setAllDay(true);
        times.pickLastDay(QDate(2026, 3, 4));
        QCOMPARE(times.dayCount(), 3);
        // The days move by calendar, not by elapsed hours: three days from the 28th end on the
        // 30th, and the kept 11:00 end isn't shifted by the clock change.
        times.pickDay(QDate(2026, 3, 28));  // clocks go forward on the 29th
        QCOMPARE(times.start, at(3, 28, 10));
        QCOMPARE(times.lastDay, at(3, 30));
        QCOMPARE(times.savedStart(), at(3, 28));
        QCOMPARE(times.savedEnd(), at(3, 31));
        times.setAllDay(false);
        QCOMPARE(times.end, at(3, 30, 11));
    }

    void pickedLastDayMovesATimedEnd()
    {
        // lastDay is 3 March here, although sameDay counts the midnight end as part of 2 March.
        EventEditorTimes times = timed(at(3, 2, 23), at(3, 3, 0));
        QVERIFY(times.sameDay());
        times.pickLastDay(QDate(2026, 3, 4));
        QCOMPARE(times.end, at(3, 4, 0));
        QCOMPARE(times.lastDay, at(3, 4));
        QVERIFY(!times.sameDay());
        // The start's own day with an end time before the start: a quarter hour.
        times.pickLastDay(QDate(2026, 3, 2));
        QCOMPARE(times.end, at(3, 2, 23, 15));
    }
};

// The class exists only in this source file, so a runner gets it through this function. The object
// has no parent; the caller must see to its deletion.
QObject* newEventEditorTimesTests()
{
    return new EventEditorTimesTests;
}

#include "tst_event_editor_times.moc"
