/*
 * Checks how an iCalendar mail becomes a MailInvite, how that value survives a trip through JSON,
 * and what bytes replyIcs() writes back as an answer. Most tests build calendar text with vevent()
 * or kInviteLines, pass it through parsed(), and compare the fields; the reply tests then feed the
 * parsed or hand-changed invite to replyIcs(). Slots ending in _data supply the rows that the slot
 * of the same name fetches by column name. Expected times rest on the process running in the
 * Berlin time zone, so a changed TZ breaks many rows at once. Two tests compare against fixture
 * files byte for byte.
 */
#include "tst_calendar_records.h"

#include "models/mail_invite.h"
#include "platform/app_exception.h"

#include <QFile>
#include <algorithm>
#include <QJsonDocument>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// The letter case is mixed on purpose for the comparisons below: the lower-case method must come
// out as REQUEST, attendee addresses in lower case, and the organiser's address unchanged. Lines
// end in a bare LF, which the CRLF variants depend on when they replace it.
const QString kInviteLines = QStringLiteral(
    "BEGIN:VCALENDAR\n"
    "PRODID:-//Example//Calendar//EN\n"
    "METHOD:request\n"
    "BEGIN:VTIMEZONE\n"
    "TZID:Europe/Berlin\n"
    "BEGIN:STANDARD\n"
    "TZOFFSETFROM:+0200\n"
    "TZOFFSETTO:+0100\n"
    "END:STANDARD\n"
    "END:VTIMEZONE\n"
    "BEGIN:VEVENT\n"
    "DTSTART;TZID=Europe/Berlin:20240603T100000\n"
    "DTEND;TZID=Europe/Berlin:20240603T110000\n"
    "SUMMARY:Quarterly planning with the whole product and design group, room 4\n"
    "UID:evt-123@example.com\n"
    "SEQUENCE:2\n"
    "ORGANIZER;CN=Ana Lima:mailto:Ana.Lima@Example.com\n"
    "ATTENDEE;CN=Bo;ROLE=REQ-PARTICIPANT:mailto:Bo@Example.com\n"
    "ATTENDEE;PARTSTAT=NEEDS-ACTION:MAILTO:me@example.com\n"
    "DESCRIPTION:Join at https://meet.google.com/abc-defg-hij\n"
    "END:VEVENT\n"
    "END:VCALENDAR\n");

// Folds every line longer than 30 characters with CRLF and a blank or a tab.
QString foldedCrlf(const QString& lf)
{
    // The first piece of a line has 30 characters and later ones 20, so the 42 characters of the
    // DTSTART line become 30 and 12. The cuts ignore word and parameter borders, so a parser that
    // fails to join the pieces exactly would show it.
    QString out;
    // Counts folds over the whole text, not per line, so blank and tab keep alternating even where
    // lines have only one fold. The first fold uses a blank.
    int n = 0;
    for (const QString& line : lf.split(u'\n', Qt::SkipEmptyParts)) {
        QString rest = line;
        out += rest.left(30);
        rest = rest.mid(30);
        while (!rest.isEmpty()) {
            out += (n++ % 2) ? QStringLiteral("\r\n\t") : QStringLiteral("\r\n ");
            out += rest.left(20);
            rest = rest.mid(20);
        }
        out += QStringLiteral("\r\n");
    }
    return out;
}

QByteArray fixture(const QString& name)
{
    // The directory macro must expand to a string literal, because it is joined to the rest of the
    // path at compile time.
    QFile f(QStringLiteral(MIRL_FIXTURES_DIR "/calendar_records/") + name);
    // QVERIFY cannot be used in these helpers, since on failure it returns without a value; qFatal
    // ends the whole test run instead.
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return f.readAll();
}

MailInvite parsed(const QString& text)
{
    // Stops the run when there is no invite, so this helper is only for text with a usable UID.
    // Tests that expect no invite call MailInvite::parse() themselves.
    const auto invite = MailInvite::parse(text);
    if (!invite)
        qFatal("invite did not parse");
    return *invite;
}

// Wraps the body in one event with the UID u1. The body must end with a newline, or its last line
// would run into END:VEVENT.
QString vevent(const QString& body, const QString& method = QStringLiteral("REQUEST"))
{
    // The two-argument form of arg() fills both places in one pass, so a percent sign followed by
    // a digit in the body is not taken for a place marker.
    return QStringLiteral("BEGIN:VCALENDAR\nMETHOD:%1\nBEGIN:VEVENT\nUID:u1\n%2END:VEVENT\nEND:VCALENDAR\n")
        .arg(method, body);
}

MailInvite sampleInvite()
{
    return parsed(kInviteLines);
}

}  // namespace

// The rows hold the same invite in three line formats, and the test expects identical fields from
// each. A row added here must therefore carry the same content.
void TstCalendarRecords::inviteParsesLineEndingsAndFolding_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("LF") << kInviteLines;
    QString crlf = kInviteLines;
    crlf.replace(u"\n"_s, u"\r\n"_s);
    QTest::newRow("CRLF") << crlf;
    QTest::newRow("CRLF folded with blank and tab") << foldedCrlf(kInviteLines);
}

void TstCalendarRecords::inviteParsesLineEndingsAndFolding()
{
    QFETCH(QString, text);
    const MailInvite invite = parsed(text);
    QCOMPARE(invite.uid, u"evt-123@example.com"_s);
    QCOMPARE(invite.method, u"REQUEST"_s);
    QVERIFY(invite.isRequest());
    QCOMPARE(invite.title, u"Quarterly planning with the whole product and design group, room 4"_s);
    QCOMPARE(invite.start, Timestamp::local(2024, 6, 3, 10));
    QCOMPARE(invite.end, Timestamp::local(2024, 6, 3, 11));
    QVERIFY(!invite.allDay);
    QCOMPARE(invite.organizerName, u"Ana Lima"_s);
    QCOMPARE(invite.organizerEmail, u"Ana.Lima@Example.com"_s);
    // The provider comes from the link in DESCRIPTION, as this invite has no LOCATION.
    QCOMPARE(invite.meetingProvider, u"Google Meet"_s);
    QCOMPARE(invite.sequence, 2);
    QCOMPARE(invite.attendees, (QStringList{u"bo@example.com"_s, u"me@example.com"_s}));
    // The second attendee does have a PARTSTAT, but the method is REQUEST, so it is not taken as
    // an answer.
    QCOMPARE(invite.answer, std::nullopt);
    // The echo keeps the raw lines that a reply repeats, parameters included, but unfolded.
    // DESCRIPTION, UID and the people are not among them.
    QCOMPARE(invite.echo,
             (QStringList{u"DTSTART;TZID=Europe/Berlin:20240603T100000"_s,
                          u"DTEND;TZID=Europe/Berlin:20240603T110000"_s,
                          u"SUMMARY:Quarterly planning with the whole product and design group, room 4"_s}));
    QCOMPARE(invite.timeZones,
             (QStringList{u"BEGIN:VTIMEZONE"_s, u"TZID:Europe/Berlin"_s, u"BEGIN:STANDARD"_s,
                          u"TZOFFSETFROM:+0200"_s, u"TZOFFSETTO:+0100"_s, u"END:STANDARD"_s,
                          u"END:VTIMEZONE"_s}));
}

// The value starts at the first colon outside quotes. Cutting at the first colon of any kind would
// leave a broken name and a wrong address.
void TstCalendarRecords::inviteQuotedCommonNameWithColon()
{
    const MailInvite invite =
        parsed(vevent(u"ORGANIZER;CN=\"Doe: Jane\";ROLE=CHAIR:mailto:jane@example.com\n"_s));
    QCOMPARE(invite.organizerName, u"Doe: Jane"_s);
    QCOMPARE(invite.organizerEmail, u"jane@example.com"_s);
}

// Reading goes on through events until one with a UID ends. Title and provider come from the first
// event here, the UID from the second, and the third adds nothing, so the sequence stays 0 and not
// 9.
void TstCalendarRecords::inviteReadsOnlyTheFirstEventWithUid()
{
    const MailInvite invite = parsed(QStringLiteral(
        "BEGIN:VCALENDAR\n"
        "BEGIN:VEVENT\nSUMMARY:Draft without id\nLOCATION:https://zoom.us/j/1\nEND:VEVENT\n"
        "BEGIN:VEVENT\nUID:first\nDTSTART:20240603T100000Z\nEND:VEVENT\n"
        "BEGIN:VEVENT\nUID:second\nSUMMARY:Second\nSEQUENCE:9\nATTENDEE:mailto:x@y.z\nEND:VEVENT\n"
        "METHOD:CANCEL\n"
        "END:VCALENDAR\n"));
    QCOMPARE(invite.uid, u"first"_s);
    QCOMPARE(invite.title, u"Draft without id"_s);  // an earlier event without UID still counts
    QCOMPARE(invite.meetingProvider, u"Zoom"_s);
    QCOMPARE(invite.sequence, 0);
    QVERIFY(invite.attendees.isEmpty());
    // REQUEST is the default when no METHOD was met in time. Time zone blocks are the exception to
    // the stop: inviteZoneFromItsOwnBlock() expects one placed after the event to count.
    QCOMPARE(invite.method, u"REQUEST"_s);  // nothing after the stop is read
}

void TstCalendarRecords::inviteWithoutUidIsNone_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("no uid") << u"BEGIN:VEVENT\nSUMMARY:x\nEND:VEVENT\n"_s;
    // A UID made only of blanks counts as missing.
    QTest::newRow("empty uid") << u"BEGIN:VEVENT\nUID:  \nEND:VEVENT\n"_s;
    // A UID counts only between BEGIN:VEVENT and END:VEVENT.
    QTest::newRow("uid outside event") << u"UID:abc\nBEGIN:VEVENT\nEND:VEVENT\n"_s;
    QTest::newRow("empty") << QString();
    // Broken text must lead to an empty result, not to an exception.
    QTest::newRow("garbage") << u"\r\r\n\"\"::;;\n\t\n"_s;
}

void TstCalendarRecords::inviteWithoutUidIsNone()
{
    QFETCH(QString, text);
    QCOMPARE(MailInvite::parse(text).has_value(), false);
}

// The answer is the PARTSTAT of the first attendee that has one: A has none, B gives ACCEPTED, and
// C's DECLINED comes too late. Parameter names match in any letter case and the value is put in
// upper case.
void TstCalendarRecords::inviteAnswerOnlyForReply()
{
    const QString attendees = QStringLiteral(
        "ATTENDEE;CN=A:mailto:a@example.com\n"
        "ATTENDEE;CN=B;partstat=accepted:mailto:b@example.com\n"
        "ATTENDEE;PARTSTAT=DECLINED:mailto:c@example.com\n");
    const MailInvite reply = parsed(vevent(attendees, u"reply"_s));
    QCOMPARE(reply.method, u"REPLY"_s);
    QVERIFY(!reply.isRequest());
    QCOMPARE(reply.answer, u"ACCEPTED"_s);
    // The same attendees under the default REQUEST method give no answer.
    QCOMPARE(parsed(vevent(attendees)).answer, std::nullopt);
}

// Each row gives one DTSTART line with the local start and all-day flag it must lead to. An empty
// start means that the value could not be read; the invite itself is still parsed.
void TstCalendarRecords::inviteTimes_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<std::optional<Timestamp>>("start");
    QTest::addColumn<bool>("allDay");
    using T = std::optional<Timestamp>;
    QTest::newRow("date") << u"DTSTART;VALUE=DATE:20240603"_s << T(Timestamp::local(2024, 6, 3)) << true;
    // Berlin is two hours ahead of UTC in June, so 14:30 becomes 16:30; in January it is one hour
    // ahead, which gives 15:30 in the next row.
    QTest::newRow("utc") << u"DTSTART:20240603T143000Z"_s << T(Timestamp::local(2024, 6, 3, 16, 30)) << false;
    QTest::newRow("utc in winter") << u"DTSTART:20240103T143000Z"_s << T(Timestamp::local(2024, 1, 3, 15, 30)) << false;
    // Local time is Berlin's (the tests' TZ).
    QTest::newRow("IANA zone") << u"DTSTART;TZID=America/New_York:20240603T143000"_s
                               << T(Timestamp::local(2024, 6, 3, 20, 30)) << false;
    // São Paulo is at UTC-3, so 14:00 there is 17:00 UTC and 19:00 in Berlin.
    QTest::newRow("IANA zone quoted") << u"DTSTART;TZID=\"America/Sao_Paulo\":20240603T140000"_s
                                      << T(Timestamp::local(2024, 6, 3, 19, 0)) << false;
    QTest::newRow("Windows zone in winter") << u"DTSTART;TZID=\"Pacific Standard Time\":20240103T140000"_s
                                            << T(Timestamp::local(2024, 1, 3, 23, 0)) << false;
    // Despite the word Standard, the Windows name covers daylight time too. In June 14:00 is 21:00
    // UTC, and in January 22:00 UTC; both are 23:00 in Berlin because both places shift by an
    // hour.
    QTest::newRow("Windows zone in summer") << u"DTSTART;TZID=Pacific Standard Time:20240603T140000"_s
                                            << T(Timestamp::local(2024, 6, 3, 23, 0)) << false;
    // A zone that cannot be resolved does not cost the invite its start: the clock time is kept
    // and read as local.
    QTest::newRow("unknown zone, read as local")
        << u"DTSTART;TZID=Mars/Olympus_Mons:20240603T143000"_s << T(Timestamp::local(2024, 6, 3, 14, 30)) << false;
    QTest::newRow("zone that is a path, read as local")
        << u"DTSTART;TZID=../../../../etc/passwd:20240603T143000"_s << T(Timestamp::local(2024, 6, 3, 14, 30))
        << false;
    // Read in New York time this would be 20:30, but the trailing Z makes it 14:30 UTC, which is
    // 16:30 in Berlin.
    QTest::newRow("Z wins over zone") << u"DTSTART;TZID=America/New_York:20240603T143000Z"_s
                                      << T(Timestamp::local(2024, 6, 3, 16, 30)) << false;
    // A date has no clock time to convert, so the zone is ignored; shifting it could move the
    // event to another day.
    QTest::newRow("date with zone") << u"DTSTART;VALUE=DATE;TZID=America/New_York:20240603"_s
                                    << T(Timestamp::local(2024, 6, 3)) << true;
    // Fields out of range carry over before the zone is applied: 30 February 2024 is 1 March, and
    // hour 25 makes it 2 March, 01:00 in New York. That is 06:00 UTC and 07:00 in Berlin.
    QTest::newRow("zone with carried fields") << u"DTSTART;TZID=America/New_York:20240230T250000"_s
                                              << T(Timestamp::local(2024, 3, 2, 7, 0)) << false;
    // February 2023 has 28 days, so day 30 becomes 2 March. The value has no time part, which
    // makes it all-day even without VALUE=DATE.
    QTest::newRow("30 February carries") << u"DTSTART:20230230"_s << T(Timestamp::local(2023, 3, 2)) << true;
    // The time needs all six digits, and the UTC mark must be a capital Z; near misses give no
    // start instead of a guess.
    QTest::newRow("four time digits") << u"DTSTART:20240603T1430"_s << T() << false;
    QTest::newRow("lower-case z") << u"DTSTART:20240603T143000z"_s << T() << false;
    QTest::newRow("not digits") << u"DTSTART:2024-06-03"_s << T() << false;
    QTest::newRow("year zero") << u"DTSTART:00000101"_s << T() << false;
}

void TstCalendarRecords::inviteTimes()
{
    QFETCH(QString, line);
    QFETCH(std::optional<Timestamp>, start);
    QFETCH(bool, allDay);
    const MailInvite invite = parsed(vevent(line + u'\n'));
    QCOMPARE(invite.start, start);
    // The start must be held as local time even when the line was in UTC, not merely name the
    // right instant.
    if (start)
        QVERIFY(!invite.start->isUtc());
    QCOMPARE(invite.allDay, allDay);
    QCOMPARE(invite.echo, QStringList{line});  // echoed whether or not it was readable
}

// The rows cover the two sources of an end, DTEND and DURATION. An end that cannot be worked out,
// or would not lie after the start, is left empty.
void TstCalendarRecords::inviteEnds_data()
{
    QTest::addColumn<QString>("lines");
    QTest::addColumn<std::optional<Timestamp>>("end");
    using T = std::optional<Timestamp>;
    QTest::newRow("end") << u"DTSTART:20240603T143000Z\nDTEND:20240603T153000Z\n"_s
                         << T(Timestamp::local(2024, 6, 3, 17, 30));
    // Without DTEND the end is the start plus the duration.
    QTest::newRow("duration in hours and minutes") << u"DTSTART:20240603T143000Z\nDURATION:PT1H30M\n"_s
                                                   << T(Timestamp::local(2024, 6, 3, 18, 0));
    QTest::newRow("duration in seconds") << u"DTSTART:20240603T143000Z\nDURATION:PT90S\n"_s
                                         << T(Timestamp::local(2024, 6, 3, 16, 31, 30));
    QTest::newRow("duration of a day") << u"DTSTART;VALUE=DATE:20240603\nDURATION:P1D\n"_s
                                       << T(Timestamp::local(2024, 6, 4));
    // One week and two days make nine days, so 3 June 10:00 moves to 12 June, and the three hours
    // make it 13:00. A leading plus sign is allowed.
    QTest::newRow("duration in weeks, days and time") << u"DTSTART:20240603T100000\nDURATION:+P1W2DT3H\n"_s
                                                      << T(Timestamp::local(2024, 6, 12, 13, 0));
    // A day stays a calendar day across the change to winter time.
    QTest::newRow("day across summer time") << u"DTSTART;TZID=Europe/Berlin:20241026T100000\nDURATION:P1D\n"_s
                                            << T(Timestamp::local(2024, 10, 27, 10, 0));
    // The duration has to be held back until the start is known, because the lines may come in
    // either order.
    QTest::newRow("duration before the start")
        << u"DURATION:PT1H\nDTSTART:20240603T143000Z\n"_s << T(Timestamp::local(2024, 6, 3, 17, 30));
    // With the duration the end would be 21:30 local time; DTEND at 15:00 UTC gives 17:00.
    QTest::newRow("DTEND wins over duration") << u"DTSTART:20240603T143000Z\nDURATION:PT5H\nDTEND:20240603T150000Z\n"_s
                                              << T(Timestamp::local(2024, 6, 3, 17, 0));
    QTest::newRow("negative duration") << u"DTSTART:20240603T143000Z\nDURATION:-PT1H\n"_s << T();
    QTest::newRow("empty duration") << u"DTSTART:20240603T143000Z\nDURATION:PT\n"_s << T();
    QTest::newRow("zero duration") << u"DTSTART:20240603T143000Z\nDURATION:P0D\n"_s << T();
    QTest::newRow("duration without a start") << u"DURATION:PT1H\n"_s << T();
    QTest::newRow("not a duration") << u"DTSTART:20240603T143000Z\nDURATION:1 hour\n"_s << T();
}

void TstCalendarRecords::inviteEnds()
{
    QFETCH(QString, lines);
    QFETCH(std::optional<Timestamp>, end);
    const MailInvite invite = parsed(vevent(lines));
    QCOMPARE(invite.end, end);
    if (end)
        QVERIFY(!invite.end->isUtc());
}

void TstCalendarRecords::inviteOrganizer_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("email");
    QTest::newRow("one address") << u"ORGANIZER;CN=Ana:mailto:Ana@Example.com"_s << u"Ana"_s << u"Ana@Example.com"_s;
    QTest::newRow("quoted name with colon") << u"ORGANIZER;CN=\"Doe: Jane\":mailto:jane@example.com"_s
                                            << u"Doe: Jane"_s << u"jane@example.com"_s;
    // The answer goes to one organiser, never to a list the sender wrote there.
    QTest::newRow("list of addresses") << u"ORGANIZER;CN=Boss:mailto:boss@x.example,attacker@y.example"_s
                                       << u"Boss"_s << u"boss@x.example"_s;
    QTest::newRow("list after semicolons") << u"ORGANIZER:MAILTO:boss@x.example;attacker@y.example"_s << u""_s
                                           << u"boss@x.example"_s;
    // A piece without an at sign is passed over, so the first real address is taken, not simply
    // the first piece.
    QTest::newRow("first piece no address") << u"ORGANIZER:mailto:boss,attacker@y.example"_s << u""_s
                                            << u"attacker@y.example"_s;
    QTest::newRow("blank-separated") << u"ORGANIZER:mailto:boss@x.example attacker@y.example"_s << u""_s
                                     << u"boss@x.example"_s;
    // The question mark ends the address, so header fields of a mailto link do not reach the
    // reply.
    QTest::newRow("mailto headers") << u"ORGANIZER:mailto:boss@x.example?cc=attacker@y.example"_s << u""_s
                                    << u"boss@x.example"_s;
    // When no piece looks like an address, the text is kept whole, blank included.
    QTest::newRow("no address at all") << u"ORGANIZER;CN=Desk:mailto:front desk"_s << u"Desk"_s << u"front desk"_s;
}

void TstCalendarRecords::inviteOrganizer()
{
    QFETCH(QString, line);
    const MailInvite invite = parsed(vevent(line + u'\n'));
    QTEST(invite.organizerName, "name");
    QTEST(invite.organizerEmail, "email");
    // The answer is written to that one address.
    const QString reply = invite.replyIcs(u"me@example.com"_s, QString(), Timestamp::utc(2024, 6, 1), u"ACCEPTED"_s);
    // Folds are removed before splitting, since a long ORGANIZER line may be cut in the middle of
    // the address. The copy is needed because remove() changes the string in place.
    const QStringList lines = QString(reply).remove(u"\r\n "_s).split(u"\r\n"_s);
    const auto organizer = std::find_if(lines.begin(), lines.end(),
                                        [](const QString& l) { return l.startsWith(u"ORGANIZER"_s); });
    QVERIFY(organizer != lines.end());
    QVERIFY(organizer->endsWith(u":mailto:"_s + invite.organizerEmail));
}

// Lines are tried in order and the first that names a known provider decides: DESCRIPTION has no
// link, LOCATION gives Zoom, and the later Teams link is ignored. The host matches in any letter
// case and with a subdomain in front.
void TstCalendarRecords::inviteMeetingProviderFirstLineWins()
{
    const MailInvite invite = parsed(vevent(QStringLiteral(
        "DESCRIPTION:Agenda attached\n"
        "LOCATION:https://us02web.ZOOM.us/j/123\n"
        "X-GOOGLE-CONFERENCE:https://teams.microsoft.com/l/meetup-join/1\n")));
    QCOMPARE(invite.meetingProvider, u"Zoom"_s);
    QCOMPARE(parsed(vevent(u"LOCATION:Room 4\n"_s)).meetingProvider, std::nullopt);
}

// In the title an escaped n or N becomes a blank, and an escaped comma, semicolon or backslash
// stands for itself. The echo keeps the escapes, because the reply repeats the line as it was
// written.
void TstCalendarRecords::inviteSummaryEscapes()
{
    const MailInvite invite = parsed(vevent(u"SUMMARY:Lunch\\, then talk\\nabout \\;plans\\N\\\\o/\n"_s));
    QCOMPARE(invite.title, u"Lunch, then talk about ;plans \\o/"_s);
    QCOMPARE(invite.echo, QStringList{u"SUMMARY:Lunch\\, then talk\\nabout \\;plans\\N\\\\o/"_s});
}

void TstCalendarRecords::inviteEventId_data()
{
    QTest::addColumn<QString>("uid");
    QTest::addColumn<QString>("eventId");
    QTest::newRow("name at host") << u"abc123@google.com"_s << u"abc123"_s;
    QTest::newRow("no at") << u"abc123"_s << u"abc123"_s;
    QTest::newRow("two ats") << u"a@b@c"_s << u"a"_s;
}

// The event id is the part of the UID before the first at sign, or the whole UID if there is none.
void TstCalendarRecords::inviteEventId()
{
    QFETCH(QString, uid);
    QFETCH(QString, eventId);
    MailInvite invite;
    invite.uid = uid;
    QCOMPARE(invite.eventId(), eventId);
}

void TstCalendarRecords::inviteJsonFixtureBytes()
{
    MailInvite invite = parsed(vevent(QStringLiteral(
        "DTSTART:20240603T143000Z\nDTEND;VALUE=DATE:20240604\n"
        "SUMMARY:Plan\nSEQUENCE:3\nORGANIZER;CN=\"Doe: Jane\":mailto:Jane@Example.com\n"
        "ATTENDEE;PARTSTAT=TENTATIVE:mailto:Me@Example.com\n"
        "LOCATION:https://example.webex.com/meet/jane\n"), u"REPLY"_s));
    // vevent() writes no time zone block, so the lines are set by hand to bring that key into the
    // JSON.
    invite.timeZones = {u"BEGIN:VTIMEZONE"_s, u"END:VTIMEZONE"_s};
    // Trimming lets the fixture file end in a newline, which toJson() does not write. Everything
    // else, key order included, must match.
    const QByteArray expected = fixture(QStringLiteral("mail_invite.json")).trimmed();
    QCOMPARE(invite.toJson(), expected);

    const MailInvite back = MailInvite::fromJson(QJsonDocument::fromJson(expected).object());
    // Writing the value again must give the same bytes, which shows that reading loses none of the
    // written fields.
    QCOMPARE(back.toJson(), expected);
    QCOMPARE(back.start, invite.start);
    QVERIFY(!back.start->isUtc());
    QCOMPARE(back.answer, u"TENTATIVE"_s);
}

// Sequence, attendees, answer, echo and time zones are left out at their defaults, while a missing
// start, end or provider is written as null. Reading must restore the same defaults for absent
// keys.
void TstCalendarRecords::inviteJsonLeavesOutEmptyValues()
{
    MailInvite invite;
    invite.uid = u"u"_s;
    QCOMPARE(invite.toJson(),
             QByteArray(R"({"uid":"u","method":"REQUEST","title":"","start":null,"end":null,)"
                        R"("allDay":false,"organizerName":"","organizerEmail":"","meetingProvider":null})"));

    // A start that is a string but not a time becomes empty without an error, whereas
    // inviteJsonErrors() expects a number there to throw. The end at 10:00 UTC is read as 12:00
    // local time.
    const MailInvite read = MailInvite::fromJson(QJsonDocument::fromJson(
        R"({"uid":"u","start":"not a time","end":"2024-06-03T10:00:00.000Z"})").object());
    QCOMPARE(read.method, u"REQUEST"_s);
    QCOMPARE(read.start, std::nullopt);
    QCOMPARE(read.end, Timestamp::local(2024, 6, 3, 12));
    QCOMPARE(read.sequence, 0);
    QCOMPARE(read.meetingProvider, std::nullopt);
    QCOMPARE(read.answer, std::nullopt);
    QVERIFY(read.attendees.isEmpty() && read.echo.isEmpty() && read.timeZones.isEmpty());
}

// Only the uid is required, but a key that is present must have the right type. Values are not
// converted: the text "true" is no flag, and 1.5 is not cut to 1.
void TstCalendarRecords::inviteJsonErrors_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("uid missing") << QByteArray(R"({"method":"REQUEST"})");
    QTest::newRow("uid number") << QByteArray(R"({"uid":7})");
    QTest::newRow("uid null") << QByteArray(R"({"uid":null})");
    QTest::newRow("method number") << QByteArray(R"({"uid":"u","method":1})");
    QTest::newRow("start number") << QByteArray(R"({"uid":"u","start":1})");
    QTest::newRow("allDay text") << QByteArray(R"({"uid":"u","allDay":"true"})");
    QTest::newRow("sequence fraction") << QByteArray(R"({"uid":"u","sequence":1.5})");
    QTest::newRow("sequence text") << QByteArray(R"({"uid":"u","sequence":"2"})");
    QTest::newRow("attendees object") << QByteArray(R"({"uid":"u","attendees":{}})");
    QTest::newRow("echo with number") << QByteArray(R"({"uid":"u","echo":["a",1]})");
    QTest::newRow("answer list") << QByteArray(R"({"uid":"u","answer":[]})");
}

void TstCalendarRecords::inviteJsonErrors()
{
    QFETCH(QByteArray, json);
    QVERIFY_THROWS_EXCEPTION(FormatException, MailInvite::fromJson(QJsonDocument::fromJson(json).object()));
}

// The changes add cases that the sample lacks: quotes inside the organiser's name, letters outside
// ASCII in the attendee's name, a local time stamp and one more echoed line. A change to the
// reply's wording, order or folding needs a new fixture.
void TstCalendarRecords::inviteReplyBytes()
{
    MailInvite invite = sampleInvite();
    invite.organizerName = u"Ana \"The Boss\" Lima"_s;
    invite.echo.append(u"RECURRENCE-ID;TZID=Europe/Berlin:20240603T100000"_s);
    const QString reply = invite.replyIcs(u"me@example.com"_s, u"Zoë Müller-Lüdenscheidt"_s,
                                          Timestamp::local(2024, 5, 31, 9, 15, 7), u"ACCEPTED"_s);
    QCOMPARE(reply.toUtf8(), fixture(QStringLiteral("invite_reply.ics")));
}

void TstCalendarRecords::inviteReplyWithoutZonesAndOrganizer()
{
    // Only the parameter on the event's times is removed; the time zone block stays in the text.
    // The next check confirms this, so its absence from the reply is due to replyIcs(), which has
    // no echoed line that refers to a zone.
    MailInvite invite = parsed(QString(kInviteLines).replace(u";TZID=Europe/Berlin"_s, QString()));
    QVERIFY(!invite.timeZones.isEmpty());
    invite.organizerEmail.clear();
    const QString reply =
        invite.replyIcs(u"me@example.com"_s, QString(), Timestamp::utc(2024, 1, 2, 3, 4, 5), u"DECLINED"_s);
    // An empty organiser address drops the whole ORGANIZER line, and an empty name drops the CN
    // parameter. The SUMMARY line has 74 octets, one below the limit, so it stays unfolded.
    QCOMPARE(reply,
             u"BEGIN:VCALENDAR\r\nPRODID:-//Mirl Mail//Mirl Mail//EN\r\nVERSION:2.0\r\n"
             "CALSCALE:GREGORIAN\r\nMETHOD:REPLY\r\nBEGIN:VEVENT\r\nUID:evt-123@example.com\r\n"
             "SEQUENCE:2\r\nDTSTAMP:20240102T030405Z\r\n"
             "ATTENDEE;PARTSTAT=DECLINED:mailto:me@example.com\r\n"
             "DTSTART:20240603T100000\r\nDTEND:20240603T110000\r\n"
             "SUMMARY:Quarterly planning with the whole product and design group, room 4\r\n"
             "END:VEVENT\r\nEND:VCALENDAR\r\n"_s);
}

// The expected sizes count the octets of each piece without the line break and the leading blank.
// The limit of 75 includes that blank, so a continuation holds at most 74: 200 becomes 75, 74 and
// 51.
void TstCalendarRecords::inviteReplyFolding_data()
{
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QList<int>>("octets");
    QTest::newRow("200 ASCII") << QString(200 - 8, u'x') << QList<int>{75, 74, 51};
    QTest::newRow("exactly 75") << QString(75 - 8, u'x') << QList<int>{75};
    // The eight octets of the property name and 33 letters make 74; the next letter would end at
    // 76, so it moves down whole. The last seven letters make 14.
    QTest::newRow("two-octet letters") << QString(40, QChar(0xE9)) << QList<int>{74, 14};
    // The emoji takes four octets and would run from 74 to 78, so the line breaks before it,
    // leaving four octets and the y.
    QTest::newRow("emoji across the edge")
        << QString(66, u'x') + QString::fromUtf8("\xF0\x9F\x98\x80") + u'y' << QList<int>{74, 5};
    QTest::newRow("three-octet signs") << QString(30, QChar(0x20AC)) << QList<int>{74, 24};
}

void TstCalendarRecords::inviteReplyFolding()
{
    QFETCH(QString, summary);
    QFETCH(QList<int>, octets);
    MailInvite invite;
    invite.uid = u"u"_s;
    invite.echo = {u"SUMMARY:"_s + summary};
    const QByteArray reply =
        invite.replyIcs(u"a@b.c"_s, QString(), Timestamp::utc(2024, 1, 1), u"ACCEPTED"_s).toUtf8();
    const qsizetype from = reply.indexOf("SUMMARY:");
    // The summary is the only echoed line, so it is the last one before END:VEVENT. Extra output
    // between the two would be measured as part of it.
    const qsizetype to = reply.indexOf("\r\nEND:VEVENT");
    const QList<QByteArray> physical = reply.mid(from, to - from).split('\n');
    QList<int> sizes;
    QString rejoined;
    for (qsizetype i = 0; i < physical.size(); ++i) {
        QByteArray line = physical[i];
        // Splitting at LF leaves a CR on every piece but the last, whose line break lies outside
        // the cut range.
        if (line.endsWith('\r'))
            line.chop(1);
        if (i > 0) {
            QVERIFY(line.startsWith(' '));
            line.remove(0, 1);
        }
        sizes.append(int(line.size()));
        // Each piece is valid UTF-8 on its own: no character was split.
        QStringDecoder decoder(QStringDecoder::Utf8);
        rejoined += decoder.decode(line);
        QVERIFY(!decoder.hasError());
    }
    QCOMPARE(sizes, octets);
    QCOMPARE(rejoined, u"SUMMARY:"_s + summary);
}

// A line break inside a value must not begin a new line in the reply. In quoted names it becomes a
// blank, as in "Eve ATTENDEE"; in other values it is dropped, as in "HiEND:VEVENT".
void TstCalendarRecords::inviteReplyStripsInjectedLines()
{
    MailInvite invite = parsed(vevent(QStringLiteral(
        "ORGANIZER;CN=\"Eve\rATTENDEE:mailto:x@evil\":mailto:eve@example.com\rMETHOD:CANCEL\n"
        "SUMMARY:Hi\rEND:VEVENT\n")));
    invite.uid += u"\r\nX-INJECTED:1"_s;
    // Adds line breaks and control characters other than CR and LF: the Unicode line separator,
    // NEL and a vertical tab.
    invite.echo.append(u"DTSTART:20240101\u2028BEGIN:VALARM\u0085\x0b"_s);
    const QString reply = invite.replyIcs(u"me@example.com\r\nATTENDEE:mailto:boss@example.com"_s,
                                          u"Me\nX: y"_s, Timestamp::utc(2024, 1, 1), u"ACCEPTED"_s);
    const QStringList lines = QString(reply).remove(u"\r\n "_s).split(u"\r\n"_s);
    // Comparing the full list also catches lines that should not be there. The empty string at the
    // end comes from the final CRLF.
    QCOMPARE(lines,
             (QStringList{u"BEGIN:VCALENDAR"_s, u"PRODID:-//Mirl Mail//Mirl Mail//EN"_s, u"VERSION:2.0"_s,
                          u"CALSCALE:GREGORIAN"_s, u"METHOD:REPLY"_s, u"BEGIN:VEVENT"_s,
                          u"UID:u1X-INJECTED:1"_s, u"SEQUENCE:0"_s, u"DTSTAMP:20240101T000000Z"_s,
                          // The organiser is the one address before the (lone CR) break.
                          u"ORGANIZER;CN=\"Eve ATTENDEE:mailto:x@evil\":mailto:eve@example.com"_s,
                          u"ATTENDEE;PARTSTAT=ACCEPTED;CN=\"Me X: y\":mailto:me@example.comATTENDEE:mailto:boss@example.com"_s,
                          u"SUMMARY:HiEND:VEVENT"_s, u"DTSTART:20240101BEGIN:VALARM"_s, u"END:VEVENT"_s,
                          u"END:VCALENDAR"_s, QString()}));
    // Checks the raw reply, folds included. The Unicode line separator is not in the control
    // category, so only the list comparison above covers it.
    for (QChar c : reply)
        QVERIFY(c == u'\r' || c == u'\n' || c.category() != QChar::Other_Control);
}

void TstCalendarRecords::inviteZoneFromItsOwnBlock_data()
{
    QTest::addColumn<QString>("zones");
    QTest::addColumn<QString>("tzid");
    QTest::addColumn<QString>("value");
    QTest::addColumn<Timestamp>("start");

    // A made-up name with the United States' rules, as some servers write.
    const QString eastern = QStringLiteral(
        "BEGIN:VTIMEZONE\nTZID:Custom Eastern\n"
        "BEGIN:STANDARD\nDTSTART:19701101T020000\nRRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=1SU\n"
        "TZOFFSETFROM:-0400\nTZOFFSETTO:-0500\nEND:STANDARD\n"
        "BEGIN:DAYLIGHT\nDTSTART:19700308T020000\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=2SU\n"
        "TZOFFSETFROM:-0500\nTZOFFSETTO:-0400\nEND:DAYLIGHT\nEND:VTIMEZONE\n");
    // In June the block's offset is -0400, so 14:30 is 18:30 UTC and 20:30 in Berlin. In January
    // it is -0500, which gives 19:30 UTC and again 20:30, as Berlin is then an hour closer to UTC.
    QTest::newRow("daylight part") << eastern << u"Custom Eastern"_s << u"20240603T143000"_s
                                   << Timestamp::local(2024, 6, 3, 20, 30);
    QTest::newRow("standard part") << eastern << u"Custom Eastern"_s << u"20240115T143000"_s
                                   << Timestamp::local(2024, 1, 15, 20, 30);
    // The first Sunday of November 2024 is the 3rd, so by the 10th the standard offset applies
    // again.
    QTest::newRow("standard part after the autumn change")
        << eastern << u"Custom Eastern"_s << u"20241110T143000"_s << Timestamp::local(2024, 11, 10, 20, 30);
    // 14:00 less five and a half hours is 08:30 UTC, which is 10:30 in Berlin.
    QTest::newRow("one fixed offset")
        << u"BEGIN:VTIMEZONE\nTZID:(UTC+05:30) Chennai\nBEGIN:STANDARD\nDTSTART:16010101T000000\n"
           "TZOFFSETFROM:+0530\nTZOFFSETTO:+0530\nEND:STANDARD\nEND:VTIMEZONE\n"_s
        << u"(UTC+05:30) Chennai"_s << u"20240603T140000"_s << Timestamp::local(2024, 6, 3, 10, 30);
    // A block counts only for the TZID it names, so this time falls back to local.
    QTest::newRow("block of another zone") << eastern << u"Custom Western"_s << u"20240603T143000"_s
                                           << Timestamp::local(2024, 6, 3, 14, 30);
}

void TstCalendarRecords::inviteZoneFromItsOwnBlock()
{
    QFETCH(QString, zones);
    QFETCH(QString, tzid);
    QFETCH(QString, value);
    QFETCH(Timestamp, start);
    // The quotes are needed because one of the zone names contains a colon, which would otherwise
    // end the parameters.
    const QString event = QStringLiteral("BEGIN:VEVENT\nUID:u1\nDTSTART;TZID=\"%1\":%2\nEND:VEVENT\n").arg(tzid, value);
    // The block may come before or after the event.
    for (const QString& text : {u"BEGIN:VCALENDAR\n"_s + zones + event + u"END:VCALENDAR\n"_s,
                                u"BEGIN:VCALENDAR\n"_s + event + zones + u"END:VCALENDAR\n"_s}) {
        const MailInvite invite = parsed(text);
        QCOMPARE(invite.start, start);
        QVERIFY(!invite.start->isUtc());
    }
}

// The alarm repeats properties that the event also has, so reading them would change the title,
// attendees, provider and start. Two event lines follow END:VALARM to show that reading resumes
// after the nested part.
void TstCalendarRecords::inviteIgnoresNestedComponents()
{
    const MailInvite invite = parsed(vevent(QStringLiteral(
        "SUMMARY:Design review\n"
        "BEGIN:VALARM\nACTION:EMAIL\nSUMMARY:Reminder\nDESCRIPTION:https://zoom.us/j/1\n"
        "ATTENDEE:mailto:alarm@example.com\nTRIGGER:-PT10M\nDTSTART:20200101T000000Z\nEND:VALARM\n"
        "ATTENDEE:mailto:bo@example.com\n"
        "DTSTART:20240603T100000Z\n")));
    QCOMPARE(invite.title, u"Design review"_s);
    QCOMPARE(invite.attendees, QStringList{u"bo@example.com"_s});
    QCOMPARE(invite.meetingProvider, std::nullopt);
    QCOMPARE(invite.start, Timestamp::local(2024, 6, 3, 12));
    QCOMPARE(invite.echo, (QStringList{u"SUMMARY:Design review"_s, u"DTSTART:20240603T100000Z"_s}));
    const QString reply =
        invite.replyIcs(u"bo@example.com"_s, QString(), Timestamp::local(2024, 6, 1, 9), u"ACCEPTED"_s);
    // The alarm's summary must not reach the reply through the echo either.
    QCOMPARE(reply.count(u"SUMMARY:"_s), 1);
}
