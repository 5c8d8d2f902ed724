/*
 * Checks the text that dates turn into in the inbox list and in an open message. Two table-driven
 * tests pass a fixed "now" and a time straight to the label functions, and a third goes through
 * MailThread and MailMessage with a clock that it moves by hand. No row reads the real time, but
 * the rows do depend on the local time zone: it has to be two hours ahead of UTC in May and change
 * its clocks on 31 March and 27 October 2024.
 */
#include "record_tests.h"

#include "manual_clock.h"
#include "models/mail_models.h"

namespace {

class TimeLabelTests : public QObject
{
    Q_OBJECT

private slots:
    // QtTest pairs a slot with the slot of the same name plus "_data" and runs it once per row, so
    // the two must be renamed together.
    void inboxLabels_data();
    void inboxLabels();
    void messageLabels_data();
    void messageLabels();
    void gettersReadTheClock();
};

using T = Timestamp;

void TimeLabelTests::inboxLabels_data()
{
    QTest::addColumn<Timestamp>("now");
    QTest::addColumn<Timestamp>("time");
    QTest::addColumn<QString>("label");

    // 13 May 2024 is a Monday; the weekday labels below count from it.
    const T monday = T::local(2024, 5, 13, 10, 0);
    QTest::newRow("just after midnight") << monday << T::local(2024, 5, 13, 0, 5) << u"12:05 AM"_s;
    QTest::newRow("noon") << monday << T::local(2024, 5, 13, 12, 0) << u"12:00 PM"_s;
    QTest::newRow("afternoon") << monday << T::local(2024, 5, 13, 13, 7) << u"1:07 PM"_s;
    // 22:30 UTC on the 12th is 00:30 on the 13th locally, so both the day and the hour must be
    // taken after conversion.
    QTest::newRow("utc time shown local") << monday << T::utc(2024, 5, 12, 22, 30) << u"12:30 AM"_s;
    QTest::newRow("yesterday late") << monday << T::local(2024, 5, 12, 23, 59) << u"Yesterday"_s;
    // Only 31 minutes have passed, but midnight lies between: the calendar day decides, not the
    // elapsed time.
    QTest::newRow("yesterday under an hour ago")
        << T::local(2024, 5, 13, 0, 30) << T::local(2024, 5, 12, 23, 59) << u"Yesterday"_s;
    QTest::newRow("two days") << monday << T::local(2024, 5, 11, 10, 0) << u"Sat"_s;
    // Six whole days have passed, so the weekday is still used. Two hours earlier, in the next
    // row, it is seven and the date takes over.
    QTest::newRow("6 days 23 hours") << monday << T::local(2024, 5, 6, 11, 0) << u"Mon"_s;
    QTest::newRow("7 days 1 hour") << monday << T::local(2024, 5, 6, 9, 0) << u"5/6/24"_s;
    QTest::newRow("tomorrow") << monday << T::local(2024, 5, 14, 9, 0) << u"Tue"_s;
    // The seven-day limit holds for the past only; a future time keeps its weekday however far
    // ahead it is.
    QTest::newRow("two weeks ahead") << monday << T::local(2024, 5, 27, 9, 0) << u"Mon"_s;
    QTest::newRow("old year") << monday << T::local(2009, 1, 5, 9, 0) << u"1/5/09"_s;
    QTest::newRow("day before 1 March, leap year")
        << T::local(2024, 3, 1, 8, 0) << T::local(2024, 2, 29, 22, 0) << u"Yesterday"_s;
    // 29 February lies between the two dates, so this is two days back and not "Yesterday".
    QTest::newRow("two days before 1 March, leap year")
        << T::local(2024, 3, 1, 8, 0) << T::local(2024, 2, 28, 22, 0) << u"Wed"_s;
    QTest::newRow("day before 1 March")
        << T::local(2023, 3, 1, 8, 0) << T::local(2023, 2, 28, 22, 0) << u"Yesterday"_s;
    QTest::newRow("new year's eve")
        << T::local(2025, 1, 1, 9, 0) << T::local(2024, 12, 31, 23, 0) << u"Yesterday"_s;
    QTest::newRow("spring change day, before the change")
        << T::local(2024, 3, 31, 10, 0) << T::local(2024, 3, 31, 0, 30) << u"12:30 AM"_s;
    // The day before has 23 hours. Going back 24 hours from 00:30 would land on 30 March at 23:30
    // and miss "Yesterday".
    QTest::newRow("spring change day, yesterday")
        << T::local(2024, 4, 1, 0, 30) << T::local(2024, 3, 31, 1, 0) << u"Yesterday"_s;
    // Whole days count elapsed time, and the spring day is an hour short.
    QTest::newRow("a week by the calendar across spring change")
        << T::local(2024, 4, 1, 10, 0) << T::local(2024, 3, 25, 9, 30) << u"Mon"_s;
    // The clock times are 7 days and 90 minutes apart; less the lost hour, 7 days and 30 minutes
    // remain, which is enough for the date.
    QTest::newRow("a week and an hour across spring change")
        << T::local(2024, 4, 1, 10, 0) << T::local(2024, 3, 25, 8, 30) << u"3/25/24"_s;
    // The reverse case: 6 days 23.5 hours by the clock, plus the extra autumn hour, makes 7 days
    // and 30 minutes.
    QTest::newRow("under a week by the calendar across autumn change")
        << T::local(2024, 10, 28, 10, 0) << T::local(2024, 10, 21, 10, 30) << u"10/21/24"_s;
    QTest::newRow("autumn change day")
        << T::local(2024, 10, 27, 23, 30) << T::local(2024, 10, 27, 1, 30) << u"1:30 AM"_s;
}

void TimeLabelTests::inboxLabels()
{
    QFETCH(Timestamp, now);
    QFETCH(Timestamp, time);
    QFETCH(QString, label);
    // The time comes first and "now" second, the other way round from the columns.
    QCOMPARE(inboxTimeLabel(time, now), label);
}

void TimeLabelTests::messageLabels_data()
{
    QTest::addColumn<Timestamp>("now");
    QTest::addColumn<Timestamp>("time");
    QTest::addColumn<QString>("label");

    const T monday = T::local(2024, 5, 13, 10, 0);
    QTest::newRow("today") << monday << T::local(2024, 5, 13, 9, 5) << u"Today 9:05 AM"_s;
    QTest::newRow("today after midnight")
        << monday << T::local(2024, 5, 13, 0, 0) << u"Today 12:00 AM"_s;
    QTest::newRow("yesterday") << monday << T::local(2024, 5, 12, 23, 59) << u"Yesterday 11:59 PM"_s;
    // The same time gives a date in the inbox table. A message label keeps the weekday at any age,
    // as the row from 2023 also shows.
    QTest::newRow("last week") << monday << T::local(2024, 5, 6, 9, 0) << u"Mon 9:00 AM"_s;
    QTest::newRow("a year old") << monday << T::local(2023, 5, 2, 15, 4) << u"Tue 3:04 PM"_s;
    QTest::newRow("tomorrow") << monday << T::local(2024, 5, 14, 8, 0) << u"Tue 8:00 AM"_s;
    QTest::newRow("across 1 March")
        << T::local(2023, 3, 1, 0, 10) << T::local(2023, 2, 28, 12, 0) << u"Yesterday 12:00 PM"_s;
    QTest::newRow("utc time")
        << monday << T::utc(2024, 5, 13, 11, 0) << u"Today 1:00 PM"_s;
}

void TimeLabelTests::messageLabels()
{
    QFETCH(Timestamp, now);
    QFETCH(Timestamp, time);
    QFETCH(QString, label);
    QCOMPARE(messageTimeLabel(time, now), label);
}

void TimeLabelTests::gettersReadTheClock()
{
    ManualClock clock(T::local(2024, 5, 13, 10, 0));
    MailThread thread(u"t"_s, u"Bo"_s, u"bo@x.org"_s, u"Hi"_s, u""_s, u""_s, u"May 1"_s);
    // Without a date the thread falls back on the label it was built with.
    QCOMPARE(thread.timeLabel(clock), u"May 1"_s);
    thread.date = T::local(2024, 5, 13, 9, 0);
    QCOMPARE(thread.timeLabel(clock), u"9:00 AM"_s);
    // Only the clock moves here; the thread is untouched, so the new label shows that it is worked
    // out on each call.
    clock.setNow(T::local(2024, 5, 14, 9, 0));
    QCOMPARE(thread.timeLabel(clock), u"Yesterday"_s);
    QCOMPARE(thread.storedTimeLabel(), u"May 1"_s);

    MailMessage message(u"Bo"_s, u"bo@x.org"_s, u"to me"_s, u"stored"_s, u"body"_s);
    QCOMPARE(message.timeLabel(clock), u"stored"_s);
    // The clock now stands at 14 May, which makes this time "Today".
    message.sentAt = T::local(2024, 5, 14, 8, 15);
    QCOMPARE(message.timeLabel(clock), u"Today 8:15 AM"_s);
}

}  // namespace

// Stands outside the unnamed namespace so that other source files can link to it. The object has
// no parent, so deleting it is left to the caller.
QObject* newTimeLabelTests() { return new TimeLabelTests; }

#include "time_label_tests.moc"
