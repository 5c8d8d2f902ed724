// Wording rules of the reader: time zones, dates, receipt texts, recipient
// names and the link pattern of plain-text bodies.
#include "fake_launcher.h"

#include "calendar/calendar_format.h"
#include "content/links.h"
#include "reader/linked_text.h"
#include "reader/reader_texts.h"
#include "theme/mail_colors.h"
#include "reader/receipt_person.h"

#include <QLabel>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;

// Most tests here are tables: Qt Test runs a slot once for each row added by the slot of the same
// name with _data, and QFETCH reads a row's values by column name, so names and types must match
// on both sides. The clicking tests swap the program-wide link launcher and mailto handler, and
// reset what they set before they end.
class ReaderTextTests : public QObject
{
    Q_OBJECT

private slots:
    void zoneAbbreviation_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("pacific") << u"Pacific Standard Time"_s << u"PST"_s;
        // One letter is taken from each word and punctuation is dropped: W., Europe, Standard,
        // Time give W, E, S, T.
        QTest::newRow("w europe") << u"W. Europe Standard Time"_s << u"WEST"_s;
        QTest::newRow("utc words") << u"Coordinated Universal Time"_s << u"CUT"_s;
        QTest::newRow("one word") << u"UTC"_s << u"UTC"_s;
        // A single word counts as an abbreviation already and comes back whole, only trimmed.
        // Taking its first letter would give just C.
        QTest::newRow("one word trimmed") << u"  CET "_s << u"CET"_s;
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("blank") << u"   "_s << QString();
        // Blanks and tabs in a row separate words once, and the letters are raised to capitals:
        // central, european, summer, time give CEST.
        QTest::newRow("runs of blanks and lower case") << u" central\t european  summer time"_s << u"CEST"_s;
    }

    void zoneAbbreviation()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        // The leading :: is needed because this slot has the same name as the function under test.
        // Without it the call would find the slot, which takes no argument.
        QCOMPARE(::zoneAbbreviation(name), expected);
    }

    void dates_data()
    {
        QTest::addColumn<Timestamp>("time");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("clock");
        // The clock column leaves out the minutes on a full hour, so 9:00 reads 9 AM, while 14:30
        // keeps them as 2:30 PM.
        QTest::newRow("monday morning") << Timestamp::local(2026, 1, 5, 9, 0) << u"Monday, January 5, 2026"_s
                                        << u"9 AM"_s;
        // Hour 0 reads as 12 AM and hour 12 as 12 PM; a plain remainder by 12 would print 0 for
        // both.
        QTest::newRow("midnight") << Timestamp::local(2026, 3, 1, 0, 7) << u"Sunday, March 1, 2026"_s << u"12:07 AM"_s;
        QTest::newRow("noon") << Timestamp::local(2025, 12, 31, 12, 0) << u"Wednesday, December 31, 2025"_s
                              << u"12 PM"_s;
        QTest::newRow("afternoon") << Timestamp::local(2026, 7, 4, 14, 30) << u"Saturday, July 4, 2026"_s
                                   << u"2:30 PM"_s;
        // A UTC time reads in local time (Berlin in tests).
        QTest::newRow("utc late") << Timestamp::utc(2026, 1, 5, 23, 30) << u"Tuesday, January 6, 2026"_s
                                  << u"12:30 AM"_s;
    }

    void dates()
    {
        QFETCH(Timestamp, time);
        QFETCH(QString, date);
        QFETCH(QString, clock);
        QCOMPARE(sentDate(time), date);
        // The clock label is given local time here, which moves 23:30 UTC on January 5 to 12:30 AM
        // on January 6 in Berlin, one hour ahead in winter.
        QCOMPARE(clockLabel(time.toLocal()), clock);
        // The long date carries no year, so adding it must give exactly the sent date: "Monday,
        // January 5" and ", 2026". The year is read after the conversion to local time because a
        // UTC time late on December 31 can already lie in the next year.
        QCOMPARE(longDate(time.toLocal()) + u", "_s + QString::number(time.toLocal().year()), date);
    }

    void localZoneNameIsTheZonesAbbreviation()
    {
        // TZ=Europe/Berlin in the tests: one word, kept as it is.
        QCOMPARE(::zoneAbbreviation(localZoneName(Timestamp::local(2026, 1, 5, 9, 0))), u"CET"_s);
        // The same zone has another name in July, when daylight saving is on, so the name depends
        // on the time passed in.
        QCOMPARE(::zoneAbbreviation(localZoneName(Timestamp::local(2026, 7, 5, 9, 0))), u"CEST"_s);
    }

    void receiptTime_data()
    {
        QTest::addColumn<Timestamp>("open");
        QTest::addColumn<Timestamp>("now");
        QTest::addColumn<QString>("expected");
        const Timestamp now = Timestamp::local(2026, 3, 4, 15, 0);  // a Wednesday
        QTest::newRow("half past midnight today") << Timestamp::local(2026, 3, 4, 0, 30) << now << u"Today 12:30 AM"_s;
        // Receipts keep the minutes on a full hour, 12:00 PM, where the clock label above shortens
        // noon to 12 PM.
        QTest::newRow("noon today") << Timestamp::local(2026, 3, 4, 12, 0) << now << u"Today 12:00 PM"_s;
        // Only 15 minutes lie between the two times, but midnight does too. Days are counted by
        // calendar date, not by 24-hour spans.
        QTest::newRow("late yesterday, read after midnight")
            << Timestamp::local(2026, 3, 3, 23, 50) << Timestamp::local(2026, 3, 4, 0, 5) << u"Yesterday 11:50 PM"_s;
        QTest::newRow("two days") << Timestamp::local(2026, 3, 2, 9, 5) << now << u"Mon 9:05 AM"_s;
        // Weekday names serve for two to six days back. Seven days back is a Wednesday again, the
        // same as the current day, so the next row changes to day and month.
        QTest::newRow("six days") << Timestamp::local(2026, 2, 26, 18, 45) << now << u"Thu 6:45 PM"_s;
        QTest::newRow("seven days") << Timestamp::local(2026, 2, 25, 9, 5) << now << u"25 Feb 9:05 AM"_s;
        QTest::newRow("january") << Timestamp::local(2026, 1, 5, 9, 5) << now << u"5 Jan 9:05 AM"_s;
        // Across the spring change the day before is 23 hours long and still yesterday.
        QTest::newRow("over daylight saving")
            << Timestamp::local(2026, 3, 28, 23, 0) << Timestamp::local(2026, 3, 29, 22, 30)
            << u"Yesterday 11:00 PM"_s;
        // Berlin is still one hour ahead of UTC on March 4, so 8:00 UTC reads as 9:00.
        QTest::newRow("utc open read locally") << Timestamp::utc(2026, 3, 4, 8, 0) << now << u"Today 9:00 AM"_s;
    }

    void receiptTime()
    {
        QFETCH(Timestamp, open);
        QFETCH(Timestamp, now);
        QFETCH(QString, expected);
        QCOMPARE(::receiptTime(open, now), expected);
    }

    void receiptAgo_data()
    {
        QTest::addColumn<qint64>("elapsedMicros");
        QTest::addColumn<QString>("expected");
        // One second in microseconds. Being qint64, it makes every product below qint64 too, the
        // type the column demands.
        constexpr qint64 s = 1'000'000;
        // A negative span, with the open later than the current time, reads as no time passed
        // instead of a negative count.
        QTest::newRow("in the future") << -5 * s << u"just now"_s;
        // The cast is needed: a bare 0 is an int, and Qt Test does not accept a row value of
        // another type than its column.
        QTest::newRow("0") << qint64(0) << u"just now"_s;
        QTest::newRow("59 s") << 59 * s << u"just now"_s;
        QTest::newRow("60 s") << 60 * s << u"1m ago"_s;
        // Units are cut off, not rounded: 3599 seconds are 59 whole minutes, one second short of
        // the hour.
        QTest::newRow("59:59") << (59 * 60 + 59) * s << u"59m ago"_s;
        QTest::newRow("1 h") << 3600 * s << u"1h ago"_s;
        QTest::newRow("23:59") << (23 * 3600 + 59 * 60) * s << u"23h ago"_s;
        // One microsecond less than 86,400 seconds, the last value that is still told in hours.
        QTest::newRow("last microsecond") << qint64(86'399'999'999) << u"23h ago"_s;
        // From a full day on, the wording is that of receiptTime. The test's fixed time is March 4
        // at 15:00, so 24 hours earlier is yesterday at 3:00 PM.
        QTest::newRow("24 h") << 24 * 3600 * s << u"Yesterday 3:00 PM"_s;
    }

    void receiptAgo()
    {
        QFETCH(qint64, elapsedMicros);
        QFETCH(QString, expected);
        const Timestamp now = Timestamp::local(2026, 3, 4, 15, 0);
        // The open time goes in as UTC and the current time as local, so the span must come from
        // the instants and not from their clock readings.
        QCOMPARE(::receiptAgo(now.addMicros(-elapsedMicros).toUtc(), now), expected);
    }

    void receiptHeadline()
    {
        QCOMPARE(::receiptHeadline(u"Ann"_s, 1), u"Opened by Ann"_s);
        // With a known name the count is left out, whatever it is. Only an open without a name
        // tells the count, and only above one.
        QCOMPARE(::receiptHeadline(u"Ann"_s, 7), u"Opened by Ann"_s);
        QCOMPARE(::receiptHeadline(std::nullopt, 1), u"Opened"_s);
        QCOMPARE(::receiptHeadline(std::nullopt, 3), u"Opened 3 times"_s);
    }

    void receiptPerson_data()
    {
        QTest::addColumn<QString>("recipient");
        QTest::addColumn<QString>("name");
        QTest::newRow("name and address") << u"Ann Lee <ann@lee.org>"_s << u"Ann Lee"_s;
        // The enclosing quotes go, while the comma between them stays part of the name.
        QTest::newRow("quoted name") << u"\"Lee, Ann\" <ann@lee.org>"_s << u"Lee, Ann"_s;
        QTest::newRow("bare address") << u"ann.lee@lee.org"_s << u"ann.lee"_s;
        QTest::newRow("trailing blanks") << u"  Bo Sten <bo@x.org>   "_s << u"Bo Sten"_s;
        // Without a name, the part of the address before the @ stands in. The next two rows treat
        // an empty or blank quoted name the same way.
        QTest::newRow("angle address only") << u"<bo@x.org>"_s << u"bo"_s;
        QTest::newRow("quoted empty name") << u"\"\" <bo@x.org>"_s << u"bo"_s;
        QTest::newRow("quoted blank name") << u"\" \" <bo@x.org>"_s << u"bo"_s;
        QTest::newRow("address without at") << u"postmaster"_s << u"postmaster"_s;
        // Quotes are removed only as a pair, so a single opening quote remains in the name.
        QTest::newRow("one quote is kept") << u"\"Ann <ann@x.org>"_s << u"\"Ann"_s;
    }

    void receiptPerson()
    {
        QFETCH(QString, recipient);
        QFETCH(QString, name);
        QCOMPARE(ReceiptPerson::parse(recipient).name, name);
    }

    void linkRuns_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("links");
        // The characters ?, = and & belong to the link, but a comma at its end belongs to the
        // sentence.
        QTest::newRow("query then comma")
            << u"See https://x.org/a?b=1&c=2, then more"_s << QStringList{u"https://x.org/a?b=1&c=2"_s};
        QTest::newRow("www in parentheses") << u"(www.example.com)"_s << QStringList{u"www.example.com"_s};
        // The last dot ends the sentence and is left out, while the dot inside a.b stays.
        QTest::newRow("sentence end") << u"Go to http://a.b/c."_s << QStringList{u"http://a.b/c"_s};
        QTest::newRow("capitals") << u"HTTPS://EXAMPLE.COM/X and WWW.EXAMPLE.ORG"_s
                                  << QStringList{u"HTTPS://EXAMPLE.COM/X"_s, u"WWW.EXAMPLE.ORG"_s};
        QTest::newRow("email") << u"write to ann.lee+news@mail.lee.org!"_s << QStringList{u"ann.lee+news@mail.lee.org"_s};
        QTest::newRow("quotes end a link") << u"<a href=\"http://q.org/x\">"_s << QStringList{u"http://q.org/x"_s};
        QTest::newRow("none") << u"Nothing to see here."_s << QStringList{};
        // Only http, https, www and mail addresses turn into links. Other schemes stay plain text
        // and so can't be clicked.
        QTest::newRow("other schemes are text") << u"javascript:alert(1) file:///etc/passwd ftp://x"_s
                                                << QStringList{};
        QTest::newRow("brackets") << u"[see https://x.org/a]"_s << QStringList{u"https://x.org/a"_s};
    }

    void linkRuns()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, links);
        // The runs come in text order, so collecting the link runs gives the links in order, and
        // joining all runs must give the input back.
        const QList<LinkedText::Run> runs = LinkedText::splitRuns(text);
        QStringList found;
        QString whole;
        for (const LinkedText::Run& run : runs) {
            if (run.link)
                found << run.text;
            whole += run.text;
        }
        QCOMPARE(found, links);
        QCOMPARE(whole, text);  // nothing lost or repeated
        // The widget is built from the same text and must count the same links as the bare split.
        LinkedText widget(text, 15, 1.45, &MailColors::readerCardText);
        QCOMPARE(widget.linkCount(), links.size());
        if (links.isEmpty()) {
            QCOMPARE(runs.size(), 1);  // one plain run
        }
    }

    void linkTarget_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("url");
        QTest::newRow("https") << u"https://x.org/a?b=1"_s << u"https://x.org/a?b=1"_s;
        // Scheme and host ignore case and are lowered, but the path may depend on case, so /X
        // keeps its capital.
        QTest::newRow("capital scheme") << u"HTTP://EXAMPLE.COM/X"_s << u"http://example.com/X"_s;
        // An address starting with www has no scheme of its own and is given https.
        QTest::newRow("www") << u"www.example.com"_s << u"https://www.example.com"_s;
        QTest::newRow("capital www") << u"WWW.EXAMPLE.ORG"_s << u"https://www.example.org"_s;
        QTest::newRow("email") << u"ann@lee.org"_s << u"mailto:ann@lee.org"_s;
        // The user name and password in front of the host are dropped from the target.
        QTest::newRow("user information") << u"https://user:pw@example.com/a"_s << u"https://example.com/a"_s;
    }

    void linkTarget()
    {
        QFETCH(QString, text);
        QFETCH(QString, url);
        const std::optional<QUrl> target = ::linkTarget(text);
        // Must come before the next line, since reading an empty optional is undefined. A failed
        // QVERIFY leaves the slot at once.
        QVERIFY(target);
        QCOMPARE(target->toString(), url);
    }

    void clickedLinksOpenThroughTheLauncher()
    {
        auto launcher = std::make_shared<FakeLauncher>();
        setLinkLauncher(launcher);
        // An empty handler leaves mail addresses to the launcher, which then receives them as
        // mailto: URLs.
        setMailtoHandler({});
        LinkedText text(u"Docs at (www.example.com) or mail ann@lee.org, javascript:alert(1)"_s, 15, 1.45,
                        &MailColors::readerCardText);
        QCOMPARE(text.linkCount(), 2);
        // The label hands back the address; only one of the runs' own opens.
        emit text.label()->linkActivated(u"https://www.example.com"_s);
        QTRY_COMPARE(launcher->opened.size(), 1);
        QCOMPARE(launcher->opened[0], QUrl(u"https://www.example.com"_s));
        // The index counts links, not runs: 0 is the www address and 1 the mail address, whatever
        // plain text lies between them.
        text.openLinkAt(1);
        QTRY_COMPARE(launcher->opened.size(), 2);
        QCOMPARE(launcher->opened[1], QUrl(u"mailto:ann@lee.org"_s));
        // None of these three is the address of a link in this text, so nothing may open. That
        // includes "0", which is a valid index but no address.
        emit text.label()->linkActivated(u"javascript:alert(1)"_s);
        emit text.label()->linkActivated(u"file:///etc/passwd"_s);
        emit text.label()->linkActivated(u"0"_s);
        // The valid indexes are 0 and 1. One past the end and a negative one must both be ignored.
        text.openLinkAt(2);
        text.openLinkAt(-1);
        // Opening goes through the event loop, as the waits above show. Without this turn of the
        // loop, a wrong launch could come after the count is checked.
        QTest::qWait(0);
        QCOMPARE(launcher->opened.size(), 2);
        setLinkLauncher(nullptr);
    }

    void mailtoGoesToTheComposer()
    {
        auto launcher = std::make_shared<FakeLauncher>();
        setLinkLauncher(launcher);
        QList<ComposeDraft> drafts;
        // The handler stores into a local list by reference, so it has to be removed again before
        // the list goes out of scope. The co_return makes the lambda a coroutine, as its Task
        // return type requires.
        setMailtoHandler([&drafts](ComposeDraft draft) -> QCoro::Task<> {
            drafts.append(draft);
            co_return;
        });
        LinkedText text(u"ann@lee.org"_s, 15, 1.45, &MailColors::readerCardText);
        text.openLinkAt(0);
        QTRY_COMPARE(drafts.size(), 1);
        QCOMPARE(drafts[0].to, u"ann@lee.org"_s);
        // With a handler set, a mail address becomes a draft addressed to it and the launcher is
        // passed over.
        QVERIFY(launcher->opened.isEmpty());
        setMailtoHandler({});
        setLinkLauncher(nullptr);
    }

    void labelTextIsEscaped()
    {
        LinkedText text(u"<b>bold</b> & https://x.org/?a=1&b=\"2\""_s, 15, 1.45, &MailColors::readerCardText);
        QVERIFY(!text.label()->text().contains(u"<b>"_s));
        QVERIFY(text.label()->text().contains(u"&lt;b&gt;bold"_s));
        // The link ends before the first quote, so the address stops at b=. Inside the attribute
        // its & must be written as &amp;, or the rich text would not be well formed.
        QVERIFY(text.label()->text().contains(u"href=\"https://x.org/?a=1&amp;b=\""_s));
        auto launcher = std::make_shared<FakeLauncher>();
        setLinkLauncher(launcher);
        emit text.label()->linkActivated(u"https://x.org/?a=1&b="_s);  // as the label unescapes it
        QTRY_COMPARE(launcher->opened.size(), 1);
        QCOMPARE(launcher->opened[0], QUrl(u"https://x.org/?a=1&b="_s));
        setLinkLauncher(nullptr);
    }
};

// Gives other source files a way to create the class, which is defined in this one alone. The
// object has no parent, so the caller has to delete it.
QObject* newReaderTextTests()
{
    return new ReaderTextTests;
}

#include "tst_reader_texts.moc"
