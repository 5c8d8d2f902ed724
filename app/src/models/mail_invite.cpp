/*
 * Reads calendar invitation text into a MailInvite, stores and restores it as JSON, and writes the
 * calendar reply that answers it. parse joins folded lines, walks the properties once and leaves
 * the times until the end, when the time zone blocks they may depend on have been gathered. It
 * also keeps some raw lines in echo and timeZones, which replyIcs later repeats so that the reply
 * names the same event in the same terms. Sender text passes through withoutControls before it
 * enters a reply, and folding comes last because it adds line breaks itself.
 */
#include "models/mail_invite.h"

#include "models/record_json.h"
#include "platform/ecma_regex.h"
#include "platform/json_writer.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>

namespace {

// Leading blanks are kept; only the tail goes, so stored lines otherwise stay as the sender wrote
// them.
QString trimRight(QStringView s)
{
    qsizetype end = s.size();
    while (end > 0 && ecma::isSpace(s[end - 1]))
        --end;
    return s.left(end).toString();
}

// Position of the first ":" outside double quotes, or -1.
qsizetype valueColon(QStringView line)
{
    // In ATTENDEE;CN="Smith: Jo":mailto:a@b the colon after Smith is skipped, since the quote is
    // still open, and the one before mailto is found.
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] == u'"')
            quoted = !quoted;
        else if (line[i] == u':' && !quoted)
            return i;
    }
    return -1;
}

// The scheme is matched in any case and is 7 characters long; a value without it comes back
// unchanged.
QString withoutMailto(const QString& value)
{
    if (value.startsWith(u"mailto:", Qt::CaseInsensitive))
        return value.mid(7);
    return value;
}

// The first mailbox of an ORGANIZER value: a mailto URI names one address,
// yet some writers put a list there ("mailto:boss@x,other@y"); only the
// first that reads as an address is the organiser. The value as it stands
// when none does.
QString firstMailbox(const QString& value)
{
    const QString address = withoutMailto(value);
    // The question mark is a separator too, so header fields after an address in a mailto URI are
    // cut off.
    static const QRegularExpression separators = ecma::regex(QStringLiteral("[,;?\\s]+"));
    for (const QString& piece : address.split(separators, Qt::SkipEmptyParts)) {
        // There must be text on both sides of the "@", so pieces such as "@x" or "boss@" are
        // passed over.
        const qsizetype at = piece.indexOf(u'@');
        if (at > 0 && at < piece.size() - 1)
            return piece;
    }
    return address;
}

// Group 1 holds a quoted value and group 2 a bare one. The name must follow the start or a ";", so
// asking for CN does not match the end of a longer name. It goes into the pattern unescaped and
// must be free of regex characters.
QRegularExpression parameterPattern(const QString& name)
{
    return ecma::regex(QStringLiteral("(?:^|;)%1=(?:\"([^\"]*)\"|([^;]*))").arg(name),
                       ecma::IgnoreCase);
}

// A parameter's value (quoted or up to the next ";"), or none when absent.
std::optional<QString> parameter(const QString& params, const QRegularExpression& re)
{
    const QRegularExpressionMatch m = re.match(params);
    if (!m.hasMatch())
        return std::nullopt;
    // The start position tells a quoted but empty value, CN="", from a group that took no part in
    // the match.
    if (m.capturedStart(1) >= 0)
        return m.captured(1);
    return m.captured(2);
}

// Looks for a host name anywhere in the text, so a link in the middle of a description is enough.
// The tests run in order and the first hit wins.
std::optional<QString> provider(const QString& value)
{
    const QString v = value.toLower();
    if (v.contains(u"meet.google.com"))
        return QStringLiteral("Google Meet");
    if (v.contains(u"zoom.us"))
        return QStringLiteral("Zoom");
    if (v.contains(u"teams.microsoft.com") || v.contains(u"teams.live.com"))
        return QStringLiteral("Microsoft Teams");
    if (v.contains(u"webex.com"))
        return QStringLiteral("Webex");
    return std::nullopt;
}

// A moment together with whether the source gave a date alone; parse turns dateOnly of the start
// into allDay.
struct ParsedTime
{
    Timestamp time;
    bool dateOnly = false;
};

// Seconds east of UTC from "+HHMM" or "-HHMMSS".
std::optional<int> utcOffset(const QString& value)
{
    static const QRegularExpression re = ecma::regex(QStringLiteral("^([+-])(\\d{2})(\\d{2})(\\d{2})?$"));
    const QRegularExpressionMatch m = re.match(value);
    if (!m.hasMatch())
        return std::nullopt;
    // Missing seconds read as 0. For "-0530" this is 5 * 3600 + 30 * 60 = 19800, returned as
    // -19800.
    const int seconds = m.captured(2).toInt() * 3600 + m.captured(3).toInt() * 60 + m.captured(4).toInt();
    return m.captured(1) == u"-" ? -seconds : seconds;
}

// One STANDARD or DAYLIGHT part of a VTIMEZONE block.
struct Observance
{
    QDateTime start;  // wall clock, held as UTC
    int offsetFrom = 0;
    int offsetTo = 0;
    QString rrule;
};

// Reads the digits as they stand, with no zone applied; UTC is only a carrier without summer time
// gaps. The pattern has no end anchor, so a trailing "Z" is ignored, and a date alone gives
// midnight. Text that does not match or names an impossible date gives an invalid QDateTime, which
// callers test for.
QDateTime wallClock(const QString& value)
{
    static const QRegularExpression re =
        ecma::regex(QStringLiteral("^(\\d{4})(\\d{2})(\\d{2})(?:T(\\d{2})(\\d{2})(\\d{2}))?"));
    const QRegularExpressionMatch m = re.match(value);
    if (!m.hasMatch())
        return {};
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time, QTimeZone::utc());
}

// The value of one part of a recurrence rule in upper case, or empty when the part is absent:
// BYMONTH of "FREQ=YEARLY;BYMONTH=3" is "3".
QString rulePart(const QString& rrule, QStringView key)
{
    for (const QString& part : rrule.split(u';')) {
        const qsizetype eq = part.indexOf(u'=');
        if (eq > 0 && QStringView(part).left(eq).compare(key, Qt::CaseInsensitive) == 0)
            return part.mid(eq + 1).toUpper();
    }
    return {};
}

// When a yearly rule ("FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU") starts the
// observance in `year`; without a rule only the year of its DTSTART has one.
std::optional<QDateTime> onsetIn(const Observance& o, int year)
{
    if (o.rrule.isEmpty()) {
        if (o.start.date().year() == year)
            return o.start;
        return std::nullopt;
    }
    // Only yearly rules are worked out; another frequency yields no onset.
    if (rulePart(o.rrule, u"FREQ") != u"YEARLY")
        return std::nullopt;
    bool ok = true;
    const QString byMonth = rulePart(o.rrule, u"BYMONTH");
    // Without BYMONTH the month of DTSTART applies; from a list only the first entry is used.
    const int month = byMonth.isEmpty() ? o.start.date().month() : byMonth.section(u',', 0, 0).toInt(&ok);
    if (!ok || month < 1 || month > 12)
        return std::nullopt;
    QDate day;
    const QString byDay = rulePart(o.rrule, u"BYDAY").section(u',', 0, 0);
    if (byDay.isEmpty()) {
        // The day is capped at the month's length: a DTSTART on 29 February gives 28 February in a
        // common year.
        day = QDate(year, month, std::min(o.start.date().day(), QDate(year, month, 1).daysInMonth()));
    } else {
        static const QStringList names{"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
        // The list order matches QDate::dayOfWeek, where Monday is 1. An unknown name gives -1 + 1
        // = 0 and is rejected below.
        const int weekday = int(names.indexOf(byDay.right(2))) + 1;
        const QString ordinalText = byDay.left(byDay.size() - 2);
        // "-1SU" splits into the weekday SU and the ordinal -1; a plain "SU" gets 0, which later
        // picks the first match.
        const int ordinal = ordinalText.isEmpty() ? 0 : ordinalText.toInt(&ok);
        if (weekday < 1 || !ok || ordinal < -5 || ordinal > 5)
            return std::nullopt;
        const QDate first(year, month, 1);
        const int last = first.daysInMonth();
        // Older writers name the week by BYMONTHDAY (8..14 for the second).
        const QStringList monthDays = rulePart(o.rrule, u"BYMONTHDAY").split(u',', Qt::SkipEmptyParts);
        // Collects, in ascending order, the days of the month that fall on the weekday and, if
        // BYMONTHDAY is given, are listed there.
        QList<QDate> matches;
        for (int d = 1; d <= last; ++d) {
            const QDate candidate(year, month, d);
            if (candidate.dayOfWeek() != weekday)
                continue;
            if (!monthDays.isEmpty() && !monthDays.contains(QString::number(d)))
                continue;
            matches.append(candidate);
        }
        if (matches.isEmpty())
            return std::nullopt;
        // Negative ordinals count from the end. In March 2024 the Sundays are 3, 10, 17, 24 and
        // 31, so -1 reads index 5 - 1 = 4, the 31st. An ordinal beyond the matches gives an
        // invalid date and thus no onset.
        if (ordinal > 0)
            day = ordinal <= matches.size() ? matches[ordinal - 1] : QDate();
        else if (ordinal < 0)
            day = -ordinal <= matches.size() ? matches[matches.size() + ordinal] : QDate();
        else
            day = matches.first();
    }
    if (!day.isValid())
        return std::nullopt;
    const QDateTime onset(day, o.start.time(), QTimeZone::utc());
    // The rule does not reach back before its own DTSTART.
    if (onset < o.start)
        return std::nullopt;
    const QString until = rulePart(o.rrule, u"UNTIL");
    if (!until.isEmpty()) {
        // Compared by date alone, so an onset on the UNTIL day still counts whatever the hour. An
        // unreadable UNTIL sets no limit.
        const QDateTime end = wallClock(until);
        if (end.isValid() && end.date() < day)
            return std::nullopt;
    }
    return onset;
}

// The UTC offset that the invitation's own VTIMEZONE block named `tzid`
// gives at the wall-clock time `wall`.
std::optional<int> offsetFromBlocks(const QStringList& timeZones, const QString& tzid, const QDateTime& wall)
{
    // Observances are gathered for one VTIMEZONE block at a time, because the TZID that decides
    // whether they matter may come after them.
    QList<Observance> observances;
    bool inBlock = false;
    bool matches = false;
    std::optional<Observance> current;
    for (const QString& line : timeZones) {
        const qsizetype colon = valueColon(line);
        if (colon < 0)
            continue;
        const QString name = line.left(colon).section(u';', 0, 0).toUpper();
        const QString value = ecma::trim(QStringView(line).mid(colon + 1));
        const QString upperValue = value.toUpper();
        if (name == u"BEGIN" && upperValue == u"VTIMEZONE") {
            inBlock = true;
            matches = false;
        } else if (name == u"END" && upperValue == u"VTIMEZONE") {
            // The wanted block ends the scan with its observances in hand; those of another block
            // are dropped so they cannot mix with the next.
            if (matches)
                break;
            inBlock = false;
            observances.clear();
        } else if (!inBlock) {
            continue;
        } else if (name == u"BEGIN" && (upperValue == u"STANDARD" || upperValue == u"DAYLIGHT")) {
            current = Observance();
        } else if (name == u"END" && (upperValue == u"STANDARD" || upperValue == u"DAYLIGHT")) {
            // An observance without a readable DTSTART has no onset to compare and is left out.
            if (current && current->start.isValid())
                observances.append(*current);
            current.reset();
        } else if (current) {
            if (name == u"DTSTART")
                current->start = wallClock(value);
            else if (name == u"TZOFFSETFROM")
                current->offsetFrom = utcOffset(value).value_or(0);
            else if (name == u"TZOFFSETTO")
                current->offsetTo = utcOffset(value).value_or(0);
            else if (name == u"RRULE")
                current->rrule = value;
        } else if (name == u"TZID") {
            // Reached only outside STANDARD and DAYLIGHT parts. The comparison is exact, including
            // case.
            matches = value == tzid;
        }
    }
    if (!matches || observances.isEmpty())
        return std::nullopt;

    // The observance in force is the one with the latest onset at or before the wall time. The
    // previous year is tried as well: on 15 January 2024 this November's change to standard time
    // is still ahead, so last November's decides.
    std::optional<QDateTime> latest;
    int offset = 0;
    const Observance* earliest = nullptr;
    for (const Observance& o : observances) {
        if (!earliest || o.start < earliest->start)
            earliest = &o;
        for (int year : {wall.date().year() - 1, wall.date().year()}) {
            const std::optional<QDateTime> onset = onsetIn(o, year);
            if (onset && *onset <= wall && (!latest || *onset > *latest)) {
                latest = onset;
                offset = o.offsetTo;
            }
        }
        // A part without a rule that began years ago still holds.
        if (o.rrule.isEmpty() && o.start <= wall && (!latest || o.start > *latest)) {
            latest = o.start;
            offset = o.offsetTo;
        }
    }
    // With no onset at or before the wall time, the offset that the earliest observance changes
    // from applies.
    if (!latest)
        return earliest->offsetFrom;
    return offset;
}

// The wall-clock time `wall` (fields held as UTC) in the zone the TZID
// names: an IANA name, a Windows name, or the invitation's own VTIMEZONE.
std::optional<Timestamp> zonedTime(const QDateTime& wall, const QString& tzid, const QStringList& timeZones)
{
    const QByteArray id = tzid.toUtf8();
    QByteArray iana;
    // Only names from the zone list are looked up: the id names no file.
    if (QTimeZone::isTimeZoneIdAvailable(id))
        iana = id;
    else if (const QByteArray mapped = QTimeZone::windowsIdToDefaultIanaId(id);
             !mapped.isEmpty() && QTimeZone::isTimeZoneIdAvailable(mapped))
        iana = mapped;
    // Known zones are resolved by Qt's zone data, summer time included; the blocks in the mail are
    // consulted only when the name leads to no valid zone.
    if (!iana.isEmpty()) {
        const QTimeZone zone(iana);
        if (zone.isValid())
            return Timestamp::fromMillis(QDateTime(wall.date(), wall.time(), zone).toMSecsSinceEpoch());
    }
    // The offset is east of UTC, so it is subtracted: 10:00 at +0200 is 10:00 less 7200 seconds,
    // or 08:00 UTC.
    if (const std::optional<int> offset = offsetFromBlocks(timeZones, tzid, wall))
        return Timestamp::fromMillis((wall.toMSecsSinceEpoch() - qint64(*offset) * 1000));
    return std::nullopt;
}

// "YYYYMMDD" or "YYYYMMDDTHHMMSS[Z]"; out-of-range fields carry over. A time
// without "Z" is in the zone `tzid` names, else in local time.
std::optional<ParsedTime> readTime(const QString& value, const QString& tzid, const QStringList& timeZones)
{
    static const QRegularExpression re =
        ecma::regex(QStringLiteral("^(\\d{4})(\\d{2})(\\d{2})(?:T(\\d{2})(\\d{2})(\\d{2})(Z)?)?$"));
    const QRegularExpressionMatch m = re.match(value);
    if (!m.hasMatch())
        return std::nullopt;
    const int year = m.captured(1).toInt();
    // The calendar has no year 0; such a date reads as no time.
    if (year < 1)
        return std::nullopt;
    const int month = m.captured(2).toInt();
    const int day = m.captured(3).toInt();
    // An absent group 4 means the value was a date alone, which becomes local midnight.
    if (m.capturedStart(4) < 0)
        return ParsedTime{Timestamp::local(year, month, day), true};
    const int hour = m.captured(4).toInt();
    const int minute = m.captured(5).toInt();
    const int second = m.captured(6).toInt();
    // A trailing "Z" is checked before the TZID and overrides it.
    if (m.capturedStart(7) >= 0)
        return ParsedTime{Timestamp::utc(year, month, day, hour, minute, second).toLocal(), false};
    if (!tzid.isEmpty()) {
        // Building the wall clock as UTC carries out-of-range fields over before the zone is
        // applied.
        const QDateTime wall = Timestamp::utc(year, month, day, hour, minute, second).toQDateTime();
        if (const std::optional<Timestamp> zoned = zonedTime(wall, tzid, timeZones))
            return ParsedTime{zoned->toLocal(), false};
    }
    return ParsedTime{Timestamp::local(year, month, day, hour, minute, second), false};
}

// The end of an event that gives its length instead ("P1D", "PT1H30M",
// "P2W"): weeks and days in calendar days, so that a day stays a day across
// a change of summer time, then the hours, minutes and seconds. None for a
// value that is no length or not after the start.
std::optional<Timestamp> endAfter(const Timestamp& start, const QString& value)
{
    // The digit limits keep the arithmetic in range: at most 999999 * 7 + 999999 = 7999992 days
    // fit an int, while hours turned into seconds need 64 bits.
    static const QRegularExpression re = ecma::regex(
        QStringLiteral("^\\+?P(?:(\\d{1,6})W)?(?:(\\d{1,6})D)?(?:T(?:(\\d{1,7})H)?(?:(\\d{1,9})M)?(?:(\\d{1,10})S)?)?$"),
        ecma::IgnoreCase);
    const QRegularExpressionMatch m = re.match(value);
    // As the time parts are optional, the pattern also accepts "P1DT"; the test for a final "T"
    // turns that down.
    if (!m.hasMatch() || value.endsWith(u'T', Qt::CaseInsensitive))
        return std::nullopt;
    // "P1W2D" gives 1 * 7 + 2 = 9 days, and "PT1H30M" gives 3600 + 1800 = 5400 seconds.
    const int days = m.captured(1).toInt() * 7 + m.captured(2).toInt();
    const qint64 seconds =
        m.captured(3).toLongLong() * 3600 + m.captured(4).toLongLong() * 60 + m.captured(5).toLongLong();
    // Catches a bare "P" as well as lengths written out as zero.
    if (days == 0 && seconds == 0)
        return std::nullopt;
    return start.addDays(days).addSecs(seconds);
}

QString unescapeText(QString s)
{
    // Escaped line breaks become blanks, which keeps a title on one line.
    s.replace(QStringLiteral("\\n"), QStringLiteral(" "));
    s.replace(QStringLiteral("\\N"), QStringLiteral(" "));
    s.replace(QStringLiteral("\\,"), QStringLiteral(","));
    s.replace(QStringLiteral("\\;"), QStringLiteral(";"));
    s.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
    return s;
}

// Pads with zeros on the left, so 7 at width 2 is "07"; a longer number is not cut.
QString pad(int v, int width) { return QString::number(v).rightJustified(width, u'0'); }

// Local date-time with milliseconds and no zone.
QString localIso(const Timestamp& t)
{
    // Gives text such as "2024-03-05T09:07:00.000", which fromJson reads back through
    // parseIso8601.
    const Timestamp l = t.toLocal();
    return pad(l.year(), 4) + u'-' + pad(l.month(), 2) + u'-' + pad(l.day(), 2) + u'T'
           + pad(l.hour(), 2) + u':' + pad(l.minute(), 2) + u':' + pad(l.second(), 2) + u'.'
           + pad(l.millisecond(), 3);
}

bool isLineBreakingControl(QChar c)
{
    // The control category covers carriage return, line feed and tab; the Unicode line and
    // paragraph separators belong to other categories and need naming.
    return c.category() == QChar::Other_Control || c == QChar(0x2028) || c == QChar(0x2029);
}

// Sender text must not be able to start a line of its own in the reply.
QString withoutControls(QString s)
{
    s.removeIf(isLineBreakingControl);
    return s;
}

// Prepares a name for a quoted CN parameter. A double quote would end the value early, so it
// becomes an apostrophe. Line breaks turn into blanks first, since withoutControls alone would
// delete them and run the words together.
QString cnValue(QString name)
{
    name.replace(u'"', u'\'');
    name.replace(u'\r', u' ');
    name.replace(u'\n', u' ');
    return withoutControls(std::move(name));
}

// Counts octets without encoding the text. An unpaired surrogate lies below 0x10000 and so counts
// as 3.
int utf8Length(char32_t cp)
{
    if (cp < 0x80)
        return 1;
    if (cp < 0x800)
        return 2;
    if (cp < 0x10000)
        return 3;
    return 4;
}

// Cuts a line into pieces of at most 75 octets (74 after the first, which
// the continuation blank brings back to 75) without splitting a character.
QString fold(const QString& line)
{
    QString out;
    qsizetype pieceOctets = 0;
    int limit = 75;
    for (qsizetype i = 0; i < line.size();) {
        qsizetype units = 1;
        char32_t cp = line[i].unicode();
        // A surrogate pair is taken as one character of two units, so a fold cannot fall between
        // its halves.
        if (line[i].isHighSurrogate() && i + 1 < line.size() && line[i + 1].isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(line[i], line[i + 1]);
            units = 2;
        }
        const int octets = utf8Length(cp);
        // Tested before the character is added. A line of 100 ASCII characters gives a piece of
        // 75, then a blank and the other 25.
        if (pieceOctets + octets > limit) {
            out += QStringLiteral("\r\n ");
            pieceOctets = 0;
            limit = 74;
        }
        out += QStringView(line).mid(i, units);
        pieceOctets += octets;
        i += units;
    }
    return out;
}

}  // namespace

// The part of the UID before its first "@", or the whole UID without one: "abc@host" gives "abc".
QString MailInvite::eventId() const
{
    const qsizetype at = uid.indexOf(u'@');
    return at < 0 ? uid : uid.left(at);
}

// Returns none only when no event with a non-empty UID is found. Other properties may be missing
// or unreadable; they then keep their defaults or stay unset.
std::optional<MailInvite> MailInvite::parse(QStringView text)
{
    QString source = text.toString();
    source.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QString unfolded;
    unfolded.reserve(source.size());
    // Undoes folding before the text is split: a line feed followed by a blank or tab is dropped
    // with that one character, so "SUMM", a break and " ARY:x" join to "SUMMARY:x". Line ends were
    // reduced to "\n" above so that one test is enough.
    for (qsizetype i = 0; i < source.size(); ++i) {
        if (source[i] == u'\n' && i + 1 < source.size()
            && (source[i + 1] == u' ' || source[i + 1] == u'\t')) {
            ++i;
            continue;
        }
        unfolded += source[i];
    }

    static const QRegularExpression partstatParam = parameterPattern(QStringLiteral("PARTSTAT"));
    static const QRegularExpression cnParam = parameterPattern(QStringLiteral("CN"));
    static const QRegularExpression tzidParam = parameterPattern(QStringLiteral("TZID"));

    MailInvite invite;
    std::optional<QString> uid;
    std::optional<QString> method;
    std::optional<QString> answer;
    bool answerFound = false;
    bool inEvent = false;
    int nested = 0;  // depth of components inside the event (alarms)
    bool inTimeZone = false;
    // DTSTART and DTEND are read once every VTIMEZONE block is known.
    struct PendingTime
    {
        QString value;
        QString tzid;
    };
    std::optional<PendingTime> startTime;
    std::optional<PendingTime> endTime;
    // Kept as text, because DURATION may come before the DTSTART it is counted from.
    std::optional<QString> duration;

    const QStringList lines = unfolded.split(u'\n');
    for (const QString& line : lines) {
        const qsizetype colon = valueColon(line);
        if (colon < 0)
            continue;
        const QStringView namePart = QStringView(line).left(colon);
        // A property line splits at the colon into name, parameters and value; the name ends at
        // the first ";" and is upper-cased, since names are compared without case.
        const QString value = ecma::trim(QStringView(line).mid(colon + 1));
        const qsizetype semi = namePart.indexOf(u';');
        const QString name = (semi < 0 ? namePart : namePart.left(semi)).toString().toUpper();
        const QString params = semi < 0 ? QString() : namePart.mid(semi + 1).toString();

        if (name == u"BEGIN" && value.toUpper() == u"VEVENT") {
            // The first event that gives a UID is the one kept. A later VEVENT, such as a changed
            // occurrence of a series, ends the scan so that it cannot overwrite the fields.
            if (uid)
                break;
            inEvent = true;
            continue;
        }
        if (name == u"END" && value.toUpper() == u"VEVENT") {
            inEvent = false;
            // Resetting the depth keeps an alarm that was not closed from hiding the properties of
            // a following event.
            nested = 0;
            continue;
        }

        if (inEvent) {
            // Properties of a component inside the event (a VALARM's SUMMARY,
            // DESCRIPTION, ATTENDEE) are not the event's.
            if (name == u"BEGIN") {
                ++nested;
                continue;
            }
            if (name == u"END" && nested > 0) {
                --nested;
                continue;
            }
            if (nested > 0)
                continue;
            if (name == u"UID") {
                uid = value;
            } else if (name == u"SUMMARY") {
                invite.title = unescapeText(value);
                // The title is unescaped for display, while echo keeps the line still escaped and
                // with its parameters, as the reply needs it.
                invite.echo.append(trimRight(line));
            } else if (name == u"DTSTART") {
                startTime = PendingTime{value, ecma::trim(parameter(params, tzidParam).value_or(QString()))};
                invite.echo.append(trimRight(line));
            } else if (name == u"DTEND") {
                endTime = PendingTime{value, ecma::trim(parameter(params, tzidParam).value_or(QString()))};
                invite.echo.append(trimRight(line));
            } else if (name == u"DURATION") {
                duration = value;
            } else if (name == u"RECURRENCE-ID") {
                invite.echo.append(trimRight(line));
            } else if (name == u"SEQUENCE") {
                bool ok = false;
                const qint64 n = value.toLongLong(&ok, 10);
                // An unreadable number counts as 0, the same value a missing SEQUENCE is stored
                // as.
                invite.sequence = ok ? n : 0;
            } else if (name == u"ATTENDEE") {
                // Addresses are kept in lower case, in file order, with duplicates left in.
                const QString address = withoutMailto(value).toLower();
                if (!address.isEmpty())
                    invite.attendees.append(address);
                // The first attendee line that carries PARTSTAT supplies the answer; later ones do
                // not replace it.
                if (!answerFound) {
                    if (const auto partstat = parameter(params, partstatParam)) {
                        answerFound = true;
                        answer = partstat->toUpper();
                    }
                }
            } else if (name == u"ORGANIZER") {
                invite.organizerEmail = firstMailbox(value);
                invite.organizerName = parameter(params, cnParam).value_or(QString());
            } else if (name == u"X-GOOGLE-CONFERENCE" || name == u"DESCRIPTION"
                       || name == u"LOCATION") {
                // The three properties share one slot, filled by the first that names a known
                // provider, in the order they appear.
                if (!invite.meetingProvider)
                    invite.meetingProvider = provider(value);
            }
            continue;
        }

        // Blocks outside the event are kept whole, from BEGIN to END, both for looking up offsets
        // and for repeating in the reply.
        if (inTimeZone) {
            invite.timeZones.append(trimRight(line));
            if (name == u"END" && value.toUpper() == u"VTIMEZONE")
                inTimeZone = false;
        } else if (name == u"BEGIN" && value.toUpper() == u"VTIMEZONE") {
            inTimeZone = true;
            invite.timeZones.append(trimRight(line));
        } else if (name == u"METHOD") {
            method = value.toUpper();
        }
    }

    if (!uid || uid->isEmpty())
        return std::nullopt;
    // Read only now, because a VTIMEZONE block may follow the event. An unreadable start leaves
    // start unset and allDay false.
    if (startTime) {
        const auto t = readTime(startTime->value, startTime->tzid, invite.timeZones);
        invite.start = t ? std::optional(t->time) : std::nullopt;
        invite.allDay = t && t->dateOnly;
    }
    // A DTEND line takes precedence over DURATION, even if its value cannot be read; DURATION also
    // needs a start to count from.
    if (endTime) {
        const auto t = readTime(endTime->value, endTime->tzid, invite.timeZones);
        invite.end = t ? std::optional(t->time) : std::nullopt;
    } else if (duration && invite.start) {
        invite.end = endAfter(*invite.start, *duration);
    }
    invite.uid = *uid;
    // Text without a METHOD line is treated as an invitation.
    invite.method = method.value_or(QStringLiteral("REQUEST"));
    // In a request, PARTSTAT only describes the invited people, so the answer is kept for replies
    // alone.
    if (invite.method == u"REPLY")
        invite.answer = answer;
    return invite;
}

// Counterpart of writeJson: fields that it leaves out come back with the defaults given here. Only
// uid is read as required. Times that do not parse are left unset, and the others are converted to
// local time.
MailInvite MailInvite::fromJson(const QJsonObject& json)
{
    using namespace recordjson;
    MailInvite invite;
    invite.uid = requiredString(json, u"uid");
    invite.method = stringOr(json, u"method", QStringLiteral("REQUEST"));
    invite.title = stringOr(json, u"title");
    if (const auto s = optionalString(json, u"start"))
        if (const auto t = Timestamp::parseIso8601(*s))
            invite.start = t->toLocal();
    if (const auto s = optionalString(json, u"end"))
        if (const auto t = Timestamp::parseIso8601(*s))
            invite.end = t->toLocal();
    invite.allDay = boolOr(json, u"allDay", false);
    invite.organizerName = stringOr(json, u"organizerName");
    // Records kept before the organiser was read as one address hold the value as it stood.
    invite.organizerEmail = firstMailbox(stringOr(json, u"organizerEmail"));
    invite.meetingProvider = optionalString(json, u"meetingProvider");
    invite.sequence = integerOr(json, u"sequence", 0);
    invite.attendees = stringList(json, u"attendees");
    invite.answer = optionalString(json, u"answer");
    invite.echo = stringList(json, u"echo");
    invite.timeZones = stringList(json, u"timeZones");
    return invite;
}

// Start, end and provider are written as null when unset, whereas a zero sequence, an unset answer
// and empty lists are omitted altogether.
void MailInvite::writeJson(JsonWriter& out) const
{
    const auto list = [&out](QStringView key, const QStringList& values) {
        out.key(key).beginArray();
        for (const QString& v : values)
            out.value(v);
        out.endArray();
    };
    out.beginObject();
    out.field(u"uid", uid);
    out.field(u"method", method);
    out.field(u"title", title);
    if (start)
        out.field(u"start", localIso(*start));
    else
        out.nullField(u"start");
    if (end)
        out.field(u"end", localIso(*end));
    else
        out.nullField(u"end");
    out.field(u"allDay", allDay);
    out.field(u"organizerName", organizerName);
    out.field(u"organizerEmail", organizerEmail);
    if (meetingProvider)
        out.field(u"meetingProvider", *meetingProvider);
    else
        out.nullField(u"meetingProvider");
    if (sequence != 0)
        out.field(u"sequence", sequence);
    if (!attendees.isEmpty())
        list(u"attendees", attendees);
    if (answer)
        out.field(u"answer", *answer);
    if (!echo.isEmpty())
        list(u"echo", echo);
    if (!timeZones.isEmpty())
        list(u"timeZones", timeZones);
    out.endObject();
}

QByteArray MailInvite::toJson() const
{
    JsonWriter out;
    writeJson(out);
    return out.bytes();
}

// Builds the complete reply text from the stored event and the given attendee. The partstat goes
// in exactly as passed, so it must be a bare status word such as ACCEPTED.
QString MailInvite::replyIcs(const QString& attendeeEmail, const QString& attendeeName,
                             const Timestamp& stamp, const QString& partstat) const
{
    QStringList lines{
        QStringLiteral("BEGIN:VCALENDAR"),
        QStringLiteral("PRODID:-//Mirl Mail//Mirl Mail//EN"),
        QStringLiteral("VERSION:2.0"),
        QStringLiteral("CALSCALE:GREGORIAN"),
        QStringLiteral("METHOD:REPLY"),
    };
    // The time zone blocks are repeated only if an echoed line refers to a zone by TZID; otherwise
    // the reply does without them.
    const bool zoned = std::any_of(echo.begin(), echo.end(), [](const QString& line) {
        return line.toUpper().contains(u"TZID=");
    });
    if (zoned) {
        for (const QString& line : timeZones)
            lines.append(withoutControls(line));
    }
    lines.append(QStringLiteral("BEGIN:VEVENT"));
    // UID and sequence repeat those of the invitation, which lets the organiser's calendar match
    // the answer to the event and its revision.
    lines.append(QStringLiteral("UID:") + withoutControls(uid));
    lines.append(QStringLiteral("SEQUENCE:") + QString::number(sequence));
    // The "Z" at the end claims UTC, so the stamp has to be converted first; 09:07 UTC on 5 March
    // 2024 gives 20240305T090700Z.
    const Timestamp u = stamp.toUtc();
    lines.append(QStringLiteral("DTSTAMP:") + pad(u.year(), 4) + pad(u.month(), 2) + pad(u.day(), 2) + u'T'
                 + pad(u.hour(), 2) + pad(u.minute(), 2) + pad(u.second(), 2) + u'Z');
    // Without a known organiser the line is left out instead of being written with an empty
    // address.
    if (!organizerEmail.isEmpty()) {
        QString line = QStringLiteral("ORGANIZER");
        if (!organizerName.isEmpty())
            line += QStringLiteral(";CN=\"") + cnValue(organizerName) + u'"';
        line += QStringLiteral(":mailto:") + withoutControls(organizerEmail);
        lines.append(line);
    }
    QString attendee = QStringLiteral("ATTENDEE;PARTSTAT=") + partstat;
    if (!attendeeName.isEmpty())
        attendee += QStringLiteral(";CN=\"") + cnValue(attendeeName) + u'"';
    attendee += QStringLiteral(":mailto:") + withoutControls(attendeeEmail);
    lines.append(attendee);
    // The event's own title, times and recurrence id follow as received, only stripped of control
    // characters.
    for (const QString& line : echo)
        lines.append(withoutControls(line));
    lines.append(QStringLiteral("END:VEVENT"));
    lines.append(QStringLiteral("END:VCALENDAR"));

    // Folding works on finished lines, so the 75 octet limit counts names and parameters too. Each
    // line, the last included, ends in CRLF.
    QString out;
    for (const QString& line : lines)
        out += fold(line) + QStringLiteral("\r\n");
    return out;
}
