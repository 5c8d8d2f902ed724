#include "models/mail_invite.h"

#include "models/record_json.h"
#include "platform/ecma_regex.h"
#include "platform/json_writer.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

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
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] == u'"')
            quoted = !quoted;
        else if (line[i] == u':' && !quoted)
            return i;
    }
    return -1;
}

QString withoutMailto(const QString& value)
{
    if (value.startsWith(u"mailto:", Qt::CaseInsensitive))
        return value.mid(7);
    return value;
}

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
    if (m.capturedStart(1) >= 0)
        return m.captured(1);
    return m.captured(2);
}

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

struct ParsedTime
{
    Timestamp time;
    bool dateOnly = false;
};

// "YYYYMMDD" or "YYYYMMDDTHHMMSS[Z]"; out-of-range fields carry over.
std::optional<ParsedTime> readTime(const QString& value)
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
    if (m.capturedStart(4) < 0)
        return ParsedTime{Timestamp::local(year, month, day), true};
    const int hour = m.captured(4).toInt();
    const int minute = m.captured(5).toInt();
    const int second = m.captured(6).toInt();
    if (m.capturedStart(7) >= 0)
        return ParsedTime{Timestamp::utc(year, month, day, hour, minute, second).toLocal(), false};
    return ParsedTime{Timestamp::local(year, month, day, hour, minute, second), false};
}

QString unescapeText(QString s)
{
    s.replace(QStringLiteral("\\n"), QStringLiteral(" "));
    s.replace(QStringLiteral("\\N"), QStringLiteral(" "));
    s.replace(QStringLiteral("\\,"), QStringLiteral(","));
    s.replace(QStringLiteral("\\;"), QStringLiteral(";"));
    s.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
    return s;
}

QString pad(int v, int width) { return QString::number(v).rightJustified(width, u'0'); }

// Local date-time with milliseconds and no zone.
QString localIso(const Timestamp& t)
{
    const Timestamp l = t.toLocal();
    return pad(l.year(), 4) + u'-' + pad(l.month(), 2) + u'-' + pad(l.day(), 2) + u'T'
           + pad(l.hour(), 2) + u':' + pad(l.minute(), 2) + u':' + pad(l.second(), 2) + u'.'
           + pad(l.millisecond(), 3);
}

bool isLineBreakingControl(QChar c)
{
    return c.category() == QChar::Other_Control || c == QChar(0x2028) || c == QChar(0x2029);
}

// Sender text must not be able to start a line of its own in the reply.
QString withoutControls(QString s)
{
    s.removeIf(isLineBreakingControl);
    return s;
}

QString cnValue(QString name)
{
    name.replace(u'"', u'\'');
    name.replace(u'\r', u' ');
    name.replace(u'\n', u' ');
    return withoutControls(std::move(name));
}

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
        if (line[i].isHighSurrogate() && i + 1 < line.size() && line[i + 1].isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(line[i], line[i + 1]);
            units = 2;
        }
        const int octets = utf8Length(cp);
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

QString MailInvite::eventId() const
{
    const qsizetype at = uid.indexOf(u'@');
    return at < 0 ? uid : uid.left(at);
}

std::optional<MailInvite> MailInvite::parse(QStringView text)
{
    QString source = text.toString();
    source.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QString unfolded;
    unfolded.reserve(source.size());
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

    MailInvite invite;
    std::optional<QString> uid;
    std::optional<QString> method;
    std::optional<QString> answer;
    bool answerFound = false;
    bool inEvent = false;
    bool inTimeZone = false;

    const QStringList lines = unfolded.split(u'\n');
    for (const QString& line : lines) {
        const qsizetype colon = valueColon(line);
        if (colon < 0)
            continue;
        const QStringView namePart = QStringView(line).left(colon);
        const QString value = ecma::trim(QStringView(line).mid(colon + 1));
        const qsizetype semi = namePart.indexOf(u';');
        const QString name = (semi < 0 ? namePart : namePart.left(semi)).toString().toUpper();
        const QString params = semi < 0 ? QString() : namePart.mid(semi + 1).toString();

        if (name == u"BEGIN" && value.toUpper() == u"VEVENT") {
            if (uid)
                break;
            inEvent = true;
            continue;
        }
        if (name == u"END" && value.toUpper() == u"VEVENT") {
            inEvent = false;
            continue;
        }

        if (inEvent) {
            if (name == u"UID") {
                uid = value;
            } else if (name == u"SUMMARY") {
                invite.title = unescapeText(value);
                invite.echo.append(trimRight(line));
            } else if (name == u"DTSTART") {
                const auto t = readTime(value);
                invite.start = t ? std::optional(t->time) : std::nullopt;
                invite.allDay = t && t->dateOnly;
                invite.echo.append(trimRight(line));
            } else if (name == u"DTEND") {
                const auto t = readTime(value);
                invite.end = t ? std::optional(t->time) : std::nullopt;
                invite.echo.append(trimRight(line));
            } else if (name == u"RECURRENCE-ID") {
                invite.echo.append(trimRight(line));
            } else if (name == u"SEQUENCE") {
                bool ok = false;
                const qint64 n = value.toLongLong(&ok, 10);
                invite.sequence = ok ? n : 0;
            } else if (name == u"ATTENDEE") {
                const QString address = withoutMailto(value).toLower();
                if (!address.isEmpty())
                    invite.attendees.append(address);
                if (!answerFound) {
                    if (const auto partstat = parameter(params, partstatParam)) {
                        answerFound = true;
                        answer = partstat->toUpper();
                    }
                }
            } else if (name == u"ORGANIZER") {
                invite.organizerEmail = withoutMailto(value);
                invite.organizerName = parameter(params, cnParam).value_or(QString());
            } else if (name == u"X-GOOGLE-CONFERENCE" || name == u"DESCRIPTION"
                       || name == u"LOCATION") {
                if (!invite.meetingProvider)
                    invite.meetingProvider = provider(value);
            }
            continue;
        }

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
    invite.uid = *uid;
    invite.method = method.value_or(QStringLiteral("REQUEST"));
    if (invite.method == u"REPLY")
        invite.answer = answer;
    return invite;
}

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
    invite.organizerEmail = stringOr(json, u"organizerEmail");
    invite.meetingProvider = optionalString(json, u"meetingProvider");
    invite.sequence = integerOr(json, u"sequence", 0);
    invite.attendees = stringList(json, u"attendees");
    invite.answer = optionalString(json, u"answer");
    invite.echo = stringList(json, u"echo");
    invite.timeZones = stringList(json, u"timeZones");
    return invite;
}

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
    const bool zoned = std::any_of(echo.begin(), echo.end(), [](const QString& line) {
        return line.toUpper().contains(u"TZID=");
    });
    if (zoned) {
        for (const QString& line : timeZones)
            lines.append(withoutControls(line));
    }
    lines.append(QStringLiteral("BEGIN:VEVENT"));
    lines.append(QStringLiteral("UID:") + withoutControls(uid));
    lines.append(QStringLiteral("SEQUENCE:") + QString::number(sequence));
    const Timestamp u = stamp.toUtc();
    lines.append(QStringLiteral("DTSTAMP:") + pad(u.year(), 4) + pad(u.month(), 2) + pad(u.day(), 2) + u'T'
                 + pad(u.hour(), 2) + pad(u.minute(), 2) + pad(u.second(), 2) + u'Z');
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
    for (const QString& line : echo)
        lines.append(withoutControls(line));
    lines.append(QStringLiteral("END:VEVENT"));
    lines.append(QStringLiteral("END:VCALENDAR"));

    QString out;
    for (const QString& line : lines)
        out += fold(line) + QStringLiteral("\r\n");
    return out;
}
