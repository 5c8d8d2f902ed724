/*
 * Answers five calendar endpoints of a fake Google server from memory, and lets callers set up and
 * inspect the same data directly. Calendars with their events live in m_calendars and each
 * account's view of them in m_lists; primary() fills in both on first use. The event handlers
 * authenticate, resolve the calendar through access(), check parameters and body, then read or
 * change the stored events. A series is stored once and expand() computes its occurrences on
 * demand; an occurrence becomes a stored exception under the same id when it is patched or
 * deleted. Deleted events stay in the store as cancelled, and a change to a stored event has to go
 * through touch() so that its etag and update time move on.
 */
#include "fake_calendar.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>

namespace {

QString str(const char* text) { return QString::fromUtf8(text); }

// Must stay above the scope lists: constants in one source file are initialised from top to
// bottom, and scopes() reads this prefix while the lists are being built.
const QString kScopePrefix = str("https://www.googleapis.com/auth/");

QStringList scopes(std::initializer_list<const char*> names)
{
    QStringList out;
    for (const char* name : names)
        out << kScopePrefix + QString::fromLatin1(name);
    return out;
}

const QStringList kListScopes =
    scopes({"calendar", "calendar.readonly", "calendar.calendarlist", "calendar.calendarlist.readonly"});
const QStringList kReadScopes = scopes({"calendar", "calendar.readonly", "calendar.events", "calendar.events.readonly"});
// Insert, patch and delete hand this list to authenticate(), so the read-only scopes must not
// appear in it.
const QStringList kWriteScopes = scopes({"calendar", "calendar.events"});

FakeResponse badRequest(const QString& message = str("Bad Request"), const QString& reason = str("badRequest"))
{
    return FakeResponse::googleError(400, message, str("INVALID_ARGUMENT"), reason);
}

FakeResponse invalidValue() { return badRequest(str("Invalid Value"), str("invalid")); }

FakeResponse notFound() { return FakeResponse::googleError(404, str("Not Found"), str("NOT_FOUND"), str("notFound")); }

// For an event that is still stored but cancelled; an id that leads to nothing gets notFound()
// instead. Patch and delete tell the two apart by looking at the stored event first.
FakeResponse gone()
{
    return FakeResponse::googleError(410, str("Resource has been deleted"), str("FAILED_PRECONDITION"), str("deleted"));
}

// A query parameter as Google reads it: form encoding, so "+" is a blank.
std::optional<QString> param(const FakeRequest& request, const QString& key)
{
    // The query is split while still percent-encoded, so an escaped "&" or "=" inside a value
    // (%26, %3D) does not cut the pair in two. Decoding happens per name and value further down.
    const QString query = request.url.query(QUrl::FullyEncoded);
    if (query.isEmpty())
        return std::nullopt;
    for (const QString& pair : query.split(u'&')) {
        const qsizetype eq = pair.indexOf(u'=');
        QByteArray name = pair.left(eq < 0 ? pair.size() : eq).toUtf8();
        QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1).toUtf8();
        // The blanks must be put in before percent-decoding, or a real plus sent as %2B would be
        // turned into a blank too. A caller that sends timeMin=2024-05-01T00:00:00+02:00 unescaped
        // therefore ends up with "00:00:00 02:00", which parseDateTime() refuses. When a name
        // occurs twice, the first pair wins.
        name.replace('+', ' ');
        value.replace('+', ' ');
        if (QString::fromUtf8(QByteArray::fromPercentEncoding(name)) == key)
            return QString::fromUtf8(QByteArray::fromPercentEncoding(value));
    }
    return std::nullopt;
}

// A boolean parameter; none when present but neither "true" nor "false".
std::optional<bool> flagParam(const FakeRequest& request, const QString& key)
{
    const std::optional<QString> value = param(request, key);
    // Absence means false, whereas an empty result means malformed. Callers must test the optional
    // itself before its value: "TRUE", "1" or a bare name without "=" all end up there.
    if (!value)
        return false;
    if (*value == u"true")
        return true;
    if (*value == u"false")
        return false;
    return std::nullopt;
}

// maxResults within 1..`limit`; none when malformed.
std::optional<qsizetype> pageSize(const FakeRequest& request, qsizetype fallback, qsizetype limit)
{
    const std::optional<QString> value = param(request, str("maxResults"));
    if (!value)
        return fallback;
    bool ok = false;
    const qsizetype n = value->toLongLong(&ok);
    if (!ok || n < 1)
        return std::nullopt;
    // Too large a size is cut down and not refused: with a limit of 2500, maxResults=5000 gives
    // 2500, while 0 or "ten" was already turned away above.
    return std::min(n, limit);
}

// Page tokens wrap an offset so that callers cannot mistake them for numbers.
QString tokenFor(qsizetype offset)
{
    // An offset of 100 becomes the text "100", then "MTAw" in base64, so the token is "EjYKMTAw".
    // The token carries nothing but the offset: the handlers rebuild and filter the whole list on
    // every page, so a caller has to repeat the same parameters to get matching pages.
    return str("EjYK") + QString::fromLatin1(QByteArray::number(offset).toBase64(QByteArray::Base64UrlEncoding
                                                                                  | QByteArray::OmitTrailingEquals));
}

// Reverses tokenFor(). A missing token means the first page, offset 0; a wrong prefix, broken
// base64, a non-number or a negative number gives no value. The upper bound is left to the
// handlers, which know the length of the list.
std::optional<qsizetype> offsetOf(const FakeRequest& request)
{
    const std::optional<QString> token = param(request, str("pageToken"));
    if (!token)
        return 0;
    if (!token->startsWith(str("EjYK")))
        return std::nullopt;
    // The abort flag matters because Qt skips invalid characters by default, and a damaged token
    // could then decode to some other offset.
    const auto decoded = QByteArray::fromBase64Encoding(token->mid(4).toLatin1(), QByteArray::Base64UrlEncoding
                                                                                      | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    bool ok = false;
    const qsizetype offset = decoded.decoded.toLongLong(&ok);
    return ok && offset >= 0 ? std::optional(offset) : std::nullopt;
}

// Fixed width and always UTC, so comparing two such texts also orders them in time. The "updated"
// ordering in listEvents() relies on that.
QString rfc3339Utc(const QDateTime& time) { return time.toUTC().toString(str("yyyy-MM-ddTHH:mm:ss.zzzZ")); }

// An RFC 3339 date-time. Without an offset the text is read in `zone`
// when one is given, else refused.
std::optional<QDateTime> parseDateTime(const QString& text, const std::optional<QTimeZone>& zone = std::nullopt)
{
    static const QRegularExpression re(
        str("^(\\d{4})-(\\d\\d)-(\\d\\d)[Tt](\\d\\d):(\\d\\d):(\\d\\d)(?:\\.(\\d+))?([Zz]|[+-]\\d\\d:\\d\\d)?$"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    // Pads and cuts the fraction to three digits: ".5" becomes "500", that is 500 ms, and
    // ".123456" becomes 123 ms. Reading the digits as a plain number would make ".5" 5 ms.
    const int ms = m.captured(7).isEmpty() ? 0 : (m.captured(7) + str("00")).left(3).toInt();
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), ms);
    // The pattern checks digits only, so ranges are left to Qt: 2024-02-30 and 25:00:00 match the
    // pattern but are refused here.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    const QString offset = m.captured(8);
    if (offset.isEmpty()) {
        // An unknown zone name arrives as an invalid QTimeZone and is treated like no zone at all.
        // When the text has its own offset, this branch is not entered and the zone plays no part.
        if (!zone || !zone->isValid())
            return std::nullopt;
        return QDateTime(date, time, *zone);
    }
    if (offset.compare(str("z"), Qt::CaseInsensitive) == 0)
        return QDateTime(date, time, Qt::UTC);
    const int sign = offset.startsWith(u'-') ? -1 : 1;
    // "-05:30" gives -1 * (5 * 3600 + 30 * 60) = -19800 seconds. The sign applies to hours and
    // minutes together.
    const int seconds = sign * (offset.mid(1, 2).toInt() * 3600 + offset.mid(4, 2).toInt() * 60);
    return QDateTime(date, time, Qt::OffsetFromUTC, seconds);
}

// One start or end of an event.
struct When
{
    // Decides which fields count: when true, date is what gets written out and instant serves for
    // comparing; when false, date stays invalid and instant holds everything.
    bool allDay = false;
    QDate date;
    QDateTime instant;  // all-day: midnight in the calendar's zone
    QString timeZone;   // the event's own, when given
};

// Reads the JSON form of a start or end; no value means it is missing or malformed. The calendar's
// zone is needed for all-day dates, which have no zone of their own, to place them on the time
// line next to timed events.
std::optional<When> readWhen(const QJsonValue& value, const QTimeZone& calendarZone)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    When w;
    w.timeZone = o.value(u"timeZone").toString();
    // A date takes precedence when both date and dateTime are present, so the entry is then
    // treated as all-day and the time is ignored.
    if (o.value(u"date").isString()) {
        w.allDay = true;
        w.date = QDate::fromString(o.value(u"date").toString(), Qt::ISODate);
        if (!w.date.isValid())
            return std::nullopt;
        w.instant = QDateTime(w.date, QTime(0, 0), calendarZone);
        return w;
    }
    if (!o.value(u"dateTime").isString())
        return std::nullopt;
    std::optional<QTimeZone> own;
    // Left unset when the event names no zone, so that parseDateTime() insists on an offset in the
    // text instead of assuming the calendar's zone.
    if (!w.timeZone.isEmpty())
        own = QTimeZone(w.timeZone.toUtf8());
    const std::optional<QDateTime> t = parseDateTime(o.value(u"dateTime").toString(), own);
    if (!t)
        return std::nullopt;
    w.instant = *t;
    return w;
}

QJsonObject writeWhen(const When& w)
{
    QJsonObject o;
    if (w.allDay) {
        o.insert(str("date"), w.date.toString(Qt::ISODate));
    } else {
        // The ISO form keeps the offset the instant was built with and drops milliseconds. The
        // zone name is written beside it since an offset alone does not tell how the zone changes
        // over the year.
        o.insert(str("dateTime"), w.instant.toString(Qt::ISODate));
        if (!w.timeZone.isEmpty())
            o.insert(str("timeZone"), w.timeZone);
    }
    return o;
}

// Falls back to UTC for an empty or unknown zone name, so callers can build dates with the result
// without checking it first.
QTimeZone zoneOf(const QString& id)
{
    const QTimeZone zone(id.toUtf8());
    return zone.isValid() ? zone : QTimeZone::utc();
}

// The repeat rule of a series, in the part of RFC 5545 this fake knows.
struct Rule
{
    bool weekly = false;
    // Steps in days or weeks, depending on weekly. Never below 1 after parseRule(); with 0,
    // expand() would produce the same days over and over.
    int interval = 1;
    std::optional<int> count;
    // At most one kind of end applies: parseRule() refuses count together with either until or
    // untilDate. With none of them set the series is endless and expand() needs another bound.
    std::optional<QDateTime> until;  // inclusive
    std::optional<QDate> untilDate;  // inclusive
    // Sorted ascending by parseRule(), and empty when the rule names no days, in which case
    // expand() uses the weekday of the first day.
    QList<int> days;                 // ISO weekdays for weekly rules, Monday 1
};

// Turns an event's recurrence array into a Rule, or gives no value for anything it does not
// understand. Refusing unknown parts matters because checkTimes() uses this as its validity test:
// a part that was silently skipped would yield a series with the wrong occurrences.
std::optional<Rule> parseRule(const QJsonValue& recurrence)
{
    if (!recurrence.isArray())
        return std::nullopt;
    QString line;
    for (const QJsonValue& v : recurrence.toArray()) {
        const QString text = v.toString();
        if (text.startsWith(str("RRULE:"), Qt::CaseInsensitive)) {
            // Only one RRULE line is taken. A second one is refused, as is any line of another
            // kind, such as EXDATE or RDATE, in the branch below.
            if (!line.isEmpty())
                return std::nullopt;
            line = text.mid(6);
        } else {
            return std::nullopt;
        }
    }
    if (line.isEmpty())
        return std::nullopt;
    static const QStringList dayNames{str("MO"), str("TU"), str("WE"), str("TH"), str("FR"), str("SA"), str("SU")};
    Rule rule;
    bool haveFreq = false;
    for (const QString& part : line.split(u';', Qt::SkipEmptyParts)) {
        const qsizetype eq = part.indexOf(u'=');
        if (eq < 0)
            return std::nullopt;
        const QString key = part.left(eq).toUpper();
        const QString value = part.mid(eq + 1).toUpper();
        bool ok = true;
        if (key == u"FREQ") {
            if (value != u"DAILY" && value != u"WEEKLY")
                return std::nullopt;
            rule.weekly = value == u"WEEKLY";
            haveFreq = true;
        } else if (key == u"INTERVAL") {
            rule.interval = value.toInt(&ok);
            if (!ok || rule.interval < 1)
                return std::nullopt;
        } else if (key == u"COUNT") {
            rule.count = value.toInt(&ok);
            if (!ok || *rule.count < 1)
                return std::nullopt;
        } else if (key == u"UNTIL") {
            // Eight characters are a plain date, which expand() compares with the occurrence's
            // day. Anything else is read as a moment and compared with the occurrence's start
            // instant.
            if (value.size() == 8) {
                rule.untilDate = QDate::fromString(value, str("yyyyMMdd"));
                if (!rule.untilDate->isValid())
                    return std::nullopt;
            } else {
                // Takes the first 15 characters, so "20240601T080000Z" is read as
                // "20240601T080000" and the Z is left off. Setting the zone afterwards keeps those
                // digits and declares them to be UTC; converting to UTC instead would shift them
                // by the machine's own offset.
                QDateTime t = QDateTime::fromString(value.left(15), str("yyyyMMdd'T'HHmmss"));
                if (!t.isValid())
                    return std::nullopt;
                t.setTimeZone(QTimeZone::utc());
                rule.until = t;
            }
        } else if (key == u"BYDAY") {
            for (const QString& day : value.split(u',', Qt::SkipEmptyParts)) {
                const qsizetype index = dayNames.indexOf(day);
                if (index < 0)
                    return std::nullopt;
                rule.days.append(int(index) + 1);
            }
        } else if (key != u"WKST") {
            // WKST gets past this check and has no effect, as expand() counts its weeks from
            // Monday. Any other unknown key makes the whole rule invalid.
            return std::nullopt;
        }
    }
    // FREQ is required, COUNT and UNTIL exclude each other, and BYDAY is taken for weekly rules
    // only. These tests wait until the loop is over because the parts may come in any order.
    if (!haveFreq || (rule.count && (rule.until || rule.untilDate)) || (!rule.weekly && !rule.days.isEmpty()))
        return std::nullopt;
    // expand() stops at the first day past the end, so it needs the days of a week in ascending
    // order. BYDAY=FR,MO is stored as 1, 5; left as 5, 1, a Friday past the end would cut off the
    // Monday before it.
    std::sort(rule.days.begin(), rule.days.end());
    return rule;
}

// At most this many occurrences of an endless series are made.
constexpr int kOccurrenceLimit = 1000;

// The part of an occurrence's id after the underscore. An all-day start on 15 May 2024 gives
// "20240515"; a start at 09:00 in Berlin that day gives "20240515T070000Z". occurrence() parses
// this form back, so the two must change together.
QString instanceSuffix(const When& start)
{
    if (start.allDay)
        return start.date.toString(str("yyyyMMdd"));
    return start.instant.toUTC().toString(str("yyyyMMdd'T'HHmmss'Z'"));
}

bool isCancelled(const QJsonObject& event) { return event.value(u"status").toString() == u"cancelled"; }

// What Google still tells of a deleted event.
QJsonObject cancelledForm(const QJsonObject& event)
{
    QJsonObject o{{str("kind"), str("calendar#event")},
                  {str("etag"), event.value(u"etag")},
                  {str("id"), event.value(u"id")},
                  {str("status"), str("cancelled")}};
    // A cancelled occurrence also has to say which series it belongs to and which slot it filled,
    // or a client could not tell which occurrence to drop.
    if (event.contains(u"recurringEventId")) {
        o.insert(str("recurringEventId"), event.value(u"recurringEventId"));
        o.insert(str("originalStartTime"), event.value(u"originalStartTime"));
    }
    return o;
}

// Ordered from least to most access. listCalendars() compares positions in this list, so a new
// role must go in at its rank.
const QStringList& roles()
{
    static const QStringList r{str("freeBusyReader"), str("reader"), str("writer"), str("owner")};
    return r;
}

// Addresses match regardless of case. Lookups of calendars by id do not go through here and are
// exact, so "Ann@x" and "ann@x" are the same guest but two different calendar ids.
bool sameAddress(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// The size must not exceed the length of the alphabet, since bounded(size) yields an index from 0
// to size - 1.
QString randomLetters(int count, const char* alphabet, int size)
{
    QString out;
    for (int i = 0; i < count; ++i)
        out.append(QLatin1Char(alphabet[QRandomGenerator::global()->bounded(size)]));
    return out;
}

// Checks a new or changed event's times (Google's rules for them).
std::optional<FakeResponse> checkTimes(const QJsonObject& event, const QTimeZone& calendarZone)
{
    for (const char* key : {"start", "end"}) {
        const QJsonValue v = event.value(QLatin1String(key));
        if (!v.isObject())
            return badRequest(str("Missing ") + QLatin1String(key) + str(" time."), str("required"));
        const QJsonObject o = v.toObject();
        // Separates two errors for a dateTime that has neither offset nor zone. If the text
        // becomes readable once UTC is supplied, as with "2024-05-01T09:00:00", only the zone was
        // missing and the message says so; "tomorrow" stays unreadable and is a plain bad request.
        if (o.value(u"dateTime").isString() && !o.value(u"timeZone").isString()
            && !parseDateTime(o.value(u"dateTime").toString())) {
            if (!parseDateTime(o.value(u"dateTime").toString(), QTimeZone::utc()))
                return badRequest();
            return badRequest(str("Missing time zone definition for ") + QLatin1String(key) + str(" time."),
                              str("required"));
        }
        if (!readWhen(v, calendarZone))
            return badRequest();
    }
    // Both can be dereferenced without a test because the loop above has already returned for any
    // start or end that readWhen() cannot read.
    const When start = *readWhen(event.value(u"start"), calendarZone);
    const When end = *readWhen(event.value(u"end"), calendarZone);
    if (start.allDay != end.allDay)
        return badRequest();
    // A timed event may have no length, so equal instants pass. An all-day end is the day after
    // the last one, so a single day is 2024-05-01 to 2024-05-02 and equal dates would be empty.
    if (end.instant < start.instant || (start.allDay && end.date <= start.date))
        return badRequest(str("The specified time range is empty."), str("timeRangeEmpty"));
    if (event.contains(u"recurrence")) {
        if (!parseRule(event.value(u"recurrence")))
            return badRequest(str("Invalid recurrence rule."), str("invalid"));
        // An offset is enough for a single event but not for a series: expand() repeats the
        // wall-clock time, and only a named zone tells how its offset changes during the year.
        if (!start.allDay && start.timeZone.isEmpty())
            return badRequest(str("Missing time zone definition for start time."), str("required"));
    }
    return std::nullopt;
}

}  // namespace

// The server becomes the QObject parent, so it owns this object and of() can find it among the
// server's children. The handlers capture this, and the groups in the patterns reach them as
// request.arg(1), the calendar id, and request.arg(2), the event id.
FakeCalendar::FakeCalendar(FakeGoogleServer& server) : QObject(&server), m_server(server)
{
    server.addRoute(str("calendar.calendarList.list"), "GET", str("/calendar/v3/users/me/calendarList"),
                    [this](FakeRequest& r) { return listCalendars(r); });
    server.addRoute(str("calendar.events.list"), "GET", str("/calendar/v3/calendars/([^/]+)/events"),
                    [this](FakeRequest& r) { return listEvents(r); });
    server.addRoute(str("calendar.events.insert"), "POST", str("/calendar/v3/calendars/([^/]+)/events"),
                    [this](FakeRequest& r) { return insertEvent(r); });
    server.addRoute(str("calendar.events.patch"), "PATCH", str("/calendar/v3/calendars/([^/]+)/events/([^/]+)"),
                    [this](FakeRequest& r) { return patchEvent(r); });
    server.addRoute(str("calendar.events.delete"), "DELETE", str("/calendar/v3/calendars/([^/]+)/events/([^/]+)"),
                    [this](FakeRequest& r) { return deleteEvent(r); });
}

// Requires that a FakeCalendar has already been created for this server; the result of the search
// is dereferenced without a test.
FakeCalendar& FakeCalendar::of(FakeGoogleServer& server)
{
    return *server.findChild<FakeCalendar*>(QString(), Qt::FindDirectChildrenOnly);
}

// ------------------------------------------------------------------ set-up

FakeCalendar::Calendar& FakeCalendar::primary(const QString& email)
{
    // Creates the account's own calendar on demand, with the address as both id and name. The list
    // entry is checked separately below because the calendar may already exist without one, for
    // instance when addEvent() made it. The returned reference leads into the store, so a caller
    // can edit the calendar through it.
    auto it = m_calendars.find(email);
    if (it == m_calendars.end()) {
        StoredCalendar c;
        c.info.id = email;
        c.info.summary = email;
        c.info.timeZone = defaultTimeZone;
        it = m_calendars.emplace(email, std::move(c)).first;
    }
    std::vector<ListEntry>& list = m_lists[email];
    const bool listed = std::any_of(list.begin(), list.end(),
                                    [&](const ListEntry& e) { return e.calendarId == email; });
    if (!listed) {
        ListEntry entry;
        entry.calendarId = email;
        entry.primary = true;
        // Put in front so that the primary calendar heads the list even when other entries were
        // added earlier.
        list.insert(list.begin(), entry);
    }
    return it->second.info;
}

// Puts a calendar into the account's list. Its stored contents are shared: adding the same id for
// a second account gives that account its own entry, with its own role, onto the same events.
void FakeCalendar::addCalendar(const QString& email, const Calendar& calendar, ListEntry entry)
{
    primary(email);
    // An id that already exists keeps its stored details and events, and those passed in are
    // ignored; only the list entry is new.
    if (!m_calendars.count(calendar.id))
        m_calendars.emplace(calendar.id, StoredCalendar{calendar, {}});
    entry.calendarId = calendar.id;
    std::vector<ListEntry>& list = m_lists[email];
    // Removes an earlier entry first, so that a calendar appears once per account and access()
    // finds a single role for it. Adding it again thus replaces the role and moves the entry to
    // the end.
    list.erase(std::remove_if(list.begin(), list.end(), [&](const ListEntry& e) { return e.calendarId == calendar.id; }),
               list.end());
    list.push_back(entry);
}

void FakeCalendar::addCalendar(const QString& email, const Calendar& calendar)
{
    addCalendar(email, calendar, ListEntry());
}

// The alphabet has no underscore, so a generated id cannot be mistaken for an occurrence's id,
// where the last underscore separates series and start. It also fits the pattern insertEvent()
// demands of ids chosen by clients.
QString FakeCalendar::newEventId()
{
    // Google's event ids are base32hex.
    return randomLetters(26, "0123456789abcdefghijklmnopqrstuv", 32);
}

void FakeCalendar::touch(QJsonObject& event)
{
    // One counter serves all calendars, so no two changes share an etag. listEvents() builds its
    // own etag from the same counter, which means that a change in any calendar alters it.
    event.insert(str("etag"), QStringLiteral("\"%1\"").arg(3100000000000000 + m_etag++));
    event.insert(str("updated"), rfc3339Utc(m_server.now()));
}

// Stores an event and completes it, filling in what the caller left out and keeping what is given,
// except for kind, etag and updated, which are always set. Neither times nor duplicate ids are
// checked here; insertEvent() does that before calling.
QString FakeCalendar::addEvent(const QString& calendarId, QJsonObject event)
{
    StoredCalendar* calendar = stored(calendarId);
    if (!calendar) {
        // A calendar made here is in no account's list, so requests for it get a 404 from access()
        // until primary() or addCalendar() lists it.
        m_calendars.emplace(calendarId, StoredCalendar{Calendar{calendarId, calendarId, {}, defaultTimeZone}, {}});
        calendar = stored(calendarId);
    }
    if (!event.value(u"id").isString())
        event.insert(str("id"), newEventId());
    const QString id = event.value(u"id").toString();
    event.insert(str("kind"), str("calendar#event"));
    if (!event.contains(u"status"))
        event.insert(str("status"), str("confirmed"));
    if (!event.contains(u"iCalUID"))
        event.insert(str("iCalUID"), id + str("@google.com"));
    if (!event.contains(u"organizer"))
        event.insert(str("organizer"), QJsonObject{{str("email"), calendarId}});
    if (!event.contains(u"creator"))
        event.insert(str("creator"), event.value(u"organizer"));
    if (!event.contains(u"created"))
        event.insert(str("created"), rfc3339Utc(m_server.now()));
    if (!event.contains(u"htmlLink")) {
        event.insert(str("htmlLink"), str("https://www.google.com/calendar/event?eid=")
                                          + QString::fromLatin1((id + u' ' + calendarId).toUtf8().toBase64(
                                              QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)));
    }
    if (event.contains(u"attendees")) {
        QJsonArray attendees;
        for (const QJsonValue& v : event.value(u"attendees").toArray()) {
            QJsonObject a = v.toObject();
            if (!a.contains(u"responseStatus"))
                a.insert(str("responseStatus"), str("needsAction"));
            attendees.append(a);
        }
        event.insert(str("attendees"), attendees);
    }
    // Has to come before the push_back, which stores a copy; stamping the local object afterwards
    // would leave the stored event without etag and update time.
    touch(event);
    calendar->events.push_back(event);
    return id;
}

// ------------------------------------------------------------------ inspection

FakeCalendar::StoredCalendar* FakeCalendar::stored(const QString& calendarId)
{
    const auto it = m_calendars.find(calendarId);
    return it == m_calendars.end() ? nullptr : &it->second;
}

const FakeCalendar::StoredCalendar* FakeCalendar::stored(const QString& calendarId) const
{
    const auto it = m_calendars.find(calendarId);
    return it == m_calendars.end() ? nullptr : &it->second;
}

const FakeCalendar::Calendar* FakeCalendar::calendar(const QString& calendarId) const
{
    const StoredCalendar* c = stored(calendarId);
    return c ? &c->info : nullptr;
}

// Not const, because asking for the list of a new account creates its primary calendar first.
std::vector<FakeCalendar::ListEntry> FakeCalendar::calendarList(const QString& email)
{
    primary(email);
    return m_lists[email];
}

QList<QJsonObject> FakeCalendar::events(const QString& calendarId) const
{
    const StoredCalendar* c = stored(calendarId);
    return c ? QList<QJsonObject>(c->events.begin(), c->events.end()) : QList<QJsonObject>();
}

// Stored events are searched before any series is expanded. A changed or cancelled occurrence is
// stored under the id that the computed one has, so the other order would return the unchanged
// version.
std::optional<QJsonObject> FakeCalendar::event(const QString& calendarId, const QString& eventId) const
{
    const StoredCalendar* c = stored(calendarId);
    if (!c)
        return std::nullopt;
    for (const QJsonObject& e : c->events) {
        if (e.value(u"id").toString() == eventId)
            return e;
    }
    return occurrence(*c, eventId);
}

// Gives an empty string both when the event does not exist and when the address is not among its
// guests.
QString FakeCalendar::responseStatus(const QString& calendarId, const QString& eventId, const QString& email) const
{
    const std::optional<QJsonObject> e = event(calendarId, eventId);
    if (!e)
        return {};
    for (const QJsonValue& a : e->value(u"attendees").toArray()) {
        if (sameAddress(a.toObject().value(u"email").toString(), email))
            return a.toObject().value(u"responseStatus").toString();
    }
    return {};
}

// ------------------------------------------------------------------ series

QList<QJsonObject> FakeCalendar::expand(const StoredCalendar& calendar, const QJsonObject& series,
                                        const std::optional<QDateTime>& until) const
{
    // Produces the occurrences in ascending order of start, up to but not including the optional
    // until. They come from the rule alone: stored exceptions are not considered, and listEvents()
    // puts those in place itself. A series with an unreadable rule, start or end gives an empty
    // list.
    QList<QJsonObject> out;
    const std::optional<Rule> rule = parseRule(series.value(u"recurrence"));
    const QTimeZone calendarZone = zoneOf(calendar.info.timeZone);
    const std::optional<When> start = readWhen(series.value(u"start"), calendarZone);
    const std::optional<When> end = readWhen(series.value(u"end"), calendarZone);
    if (!rule || !start || !end)
        return out;

    // Occurrences keep the wall-clock time of the first one in the series' zone.
    const QTimeZone zone = start->allDay ? calendarZone
                                         : (start->timeZone.isEmpty() ? start->instant.timeZone() : zoneOf(start->timeZone));
    // Taken in the series' own zone because both the weekday and the time of day depend on it:
    // 23:30 UTC on a Monday is already Tuesday in Berlin.
    const QDateTime firstLocal = start->instant.toTimeZone(zone);
    const QDate firstDay = start->allDay ? start->date : firstLocal.date();
    // Timed events keep their elapsed length and all-day events their number of days. All-day from
    // 1 to 3 May is 2 days, and staying with dates avoids errors on days that are 23 or 25 hours
    // long.
    const qint64 lengthMs = start->instant.msecsTo(end->instant);
    const qint64 lengthDays = start->date.daysTo(end->date);

    auto occurrenceOn = [&](const QDate& day) {
        When s = *start;
        When e = *end;
        if (start->allDay) {
            s.date = day;
            s.instant = QDateTime(day, QTime(0, 0), calendarZone);
            e.date = day.addDays(lengthDays);
            e.instant = QDateTime(e.date, QTime(0, 0), calendarZone);
        } else {
            // Rebuilt from day and time of day instead of adding 24 hours at a time. A 09:00
            // meeting in Berlin then stays at 09:00 when summer time begins, while its UTC start
            // moves from 08:00 to 07:00.
            s.instant = QDateTime(day, firstLocal.time(), zone);
            e.instant = s.instant.addMSecs(lengthMs);
        }
        // Starts as a full copy of the series, so guests, texts and iCalUID carry over. Without
        // recurrence and with recurringEventId set, the result counts as an occurrence wherever
        // the handlers distinguish the two.
        QJsonObject o = series;
        o.remove(str("recurrence"));
        o.insert(str("id"), series.value(u"id").toString() + u'_' + instanceSuffix(s));
        o.insert(str("recurringEventId"), series.value(u"id"));
        o.insert(str("start"), writeWhen(s));
        o.insert(str("end"), writeWhen(e));
        // Records the slot the rule assigned. It is equal to start here, but patchEvent() may move
        // start later and leaves this field alone.
        o.insert(str("originalStartTime"), writeWhen(s));
        return std::pair(o, s);
    };

    // Monday of the week the series starts in; weekly steps count from it so that an interval
    // skips whole calendar weeks. A start on Wednesday 15 May 2024 with INTERVAL=2 and BYDAY=MO,WE
    // looks at 13 and 15 May, then at 27 and 29 May.
    const QDate weekOfFirst = firstDay.addDays(1 - firstDay.dayOfWeek());
    const QList<int> days = rule->days.isEmpty() ? QList<int>{firstDay.dayOfWeek()} : rule->days;
    int made = 0;
    for (qint64 step = 0; made < kOccurrenceLimit; ++step) {
        QList<QDate> candidates;
        if (rule->weekly) {
            const QDate week = weekOfFirst.addDays(step * 7 * rule->interval);
            for (int d : days)
                candidates.append(week.addDays(d - 1));
        } else {
            candidates.append(firstDay.addDays(step * rule->interval));
        }
        for (const QDate& day : candidates) {
            // Days of the first week that lie before the start are not occurrences and must not
            // use up the count: in a series from Wednesday 15 May on MO,WE, Monday the 13th is
            // skipped and COUNT=3 gives the 15th, 20th and 22nd.
            if (day < firstDay)
                continue;
            auto [o, s] = occurrenceOn(day);
            const bool pastUntil = (rule->untilDate && day > *rule->untilDate)
                                   || (rule->until && s.instant > *rule->until);
            // Returning at the first day out of range is right only because days arrive in
            // ascending order. The rule's own ends are inclusive and so compare with ">", while
            // the caller's until is exclusive and compares with ">=".
            if (pastUntil || (rule->count && made >= *rule->count) || (until && s.instant >= *until))
                return out;
            out.append(o);
            ++made;
        }
    }
    return out;
}

// Recomputes an occurrence from its id alone, for one that is not stored. "abc_20240515" is split
// at the last underscore into the series "abc" and its start; a cancelled series yields nothing.
std::optional<QJsonObject> FakeCalendar::occurrence(const StoredCalendar& calendar, const QString& eventId) const
{
    const qsizetype underscore = eventId.lastIndexOf(u'_');
    if (underscore <= 0)
        return std::nullopt;
    const QString seriesId = eventId.left(underscore);
    for (const QJsonObject& series : calendar.events) {
        if (series.value(u"id").toString() != seriesId || !series.contains(u"recurrence") || isCancelled(series))
            continue;
        // The occurrence's start is in its id; make the series up to just after it.
        const QString suffix = eventId.mid(underscore + 1);
        std::optional<QDateTime> until;
        if (suffix.size() == 8) {
            const QDate day = QDate::fromString(suffix, str("yyyyMMdd"));
            // Midnight after the day in question, because expand() leaves out starts at or after
            // until.
            if (day.isValid())
                until = QDateTime(day.addDays(1), QTime(0, 0), zoneOf(calendar.info.timeZone));
        } else {
            QDateTime t = QDateTime::fromString(suffix.left(15), str("yyyyMMdd'T'HHmmss"));
            // Reinterprets the parsed digits as UTC, the zone instanceSuffix() wrote them in. The
            // second added below makes the exclusive bound of expand() include the occurrence
            // itself.
            t.setTimeZone(QTimeZone::utc());
            if (t.isValid())
                until = t.addSecs(1);
        }
        if (!until)
            return std::nullopt;
        for (const QJsonObject& o : expand(calendar, series, until)) {
            // The id is compared again because a well-formed suffix may name a moment at which the
            // series has no occurrence.
            if (o.value(u"id").toString() == eventId)
                return o;
        }
    }
    return std::nullopt;
}

// Gives a pointer to the stored event itself, so writing through it changes the calendar. With
// materialise set, an occurrence known only from its series is first added to the store as an
// exception; without it the store stays as it was, which suits mere existence checks.
QJsonObject* FakeCalendar::find(StoredCalendar& calendar, const QString& eventId, bool materialise)
{
    for (QJsonObject& e : calendar.events) {
        if (e.value(u"id").toString() == eventId)
            return &e;
    }
    if (!materialise)
        return nullptr;
    std::optional<QJsonObject> o = occurrence(calendar, eventId);
    if (!o)
        return nullptr;
    calendar.events.push_back(*o);
    return &calendar.events.back();
}

// Prepares a copy for an answer and leaves the stored event untouched. The marks depend on the
// calendar being viewed, so they are added here; patchEvent() likewise drops them from incoming
// guests.
QJsonObject FakeCalendar::present(const StoredCalendar& calendar, const QJsonObject& event) const
{
    // "self" marks the entries that stand for the calendar this copy is in.
    QJsonObject o = event;
    const QString me = calendar.info.id;
    for (const char* key : {"organizer", "creator"}) {
        QJsonObject person = o.value(QLatin1String(key)).toObject();
        if (person.isEmpty())
            continue;
        if (sameAddress(person.value(u"email").toString(), me))
            person.insert(str("self"), true);
        o.insert(QLatin1String(key), person);
    }
    if (o.contains(u"attendees")) {
        const QString organizer = o.value(u"organizer").toObject().value(u"email").toString();
        QJsonArray attendees;
        for (const QJsonValue& v : o.value(u"attendees").toArray()) {
            QJsonObject a = v.toObject();
            if (sameAddress(a.value(u"email").toString(), me))
                a.insert(str("self"), true);
            if (sameAddress(a.value(u"email").toString(), organizer))
                a.insert(str("organizer"), true);
            attendees.append(a);
        }
        o.insert(str("attendees"), attendees);
    }
    return o;
}

// ------------------------------------------------------------------ routes

FakeCalendar::Access FakeCalendar::access(const FakeAccount& caller, const QString& calendarId, bool write)
{
    // Resolves a calendar id for one account. On success calendar is set; otherwise it is null and
    // error holds the answer to send, so callers test calendar first.
    Access a;
    primary(caller.email);
    // The alias "primary" stands for the caller's own address. Only calendars in the caller's list
    // are found, so one that exists but is not listed gets the same 404 as one that does not
    // exist.
    const QString id = calendarId == u"primary" ? caller.email : calendarId;
    for (const ListEntry& entry : m_lists[caller.email]) {
        if (entry.calendarId == id) {
            a.calendar = stored(id);
            a.role = entry.accessRole;
        }
    }
    if (!a.calendar) {
        a.error = notFound();
        return a;
    }
    // Writing needs one of the two named roles, while reading is refused to freeBusyReader alone.
    // The pointer is cleared in both cases because callers take a set pointer as permission.
    if (write && a.role != u"writer" && a.role != u"owner") {
        a.calendar = nullptr;
        a.error = FakeResponse::googleError(403, str("You need to have writer access to this calendar."),
                                            str("PERMISSION_DENIED"), str("requiredAccessLevel"));
    } else if (!write && a.role == u"freeBusyReader") {
        a.calendar = nullptr;
        a.error = FakeResponse::googleError(403, str("You need to have reader access to this calendar."),
                                            str("PERMISSION_DENIED"), str("requiredAccessLevel"));
    }
    return a;
}

FakeResponse FakeCalendar::listCalendars(FakeRequest& request)
{
    const FakeGoogleServer::Caller c = m_server.authenticate(request, kListScopes);
    if (!c)
        return c.error;
    primary(c.account->email);

    qsizetype minRole = 0;
    if (const std::optional<QString> role = param(request, str("minAccessRole"))) {
        // The position in roles() serves as the rank: minAccessRole=writer gives 2 and keeps
        // writer and owner. An unknown role gives -1 and is refused.
        minRole = roles().indexOf(*role);
        if (minRole < 0)
            return invalidValue();
    }
    const std::optional<bool> showHidden = flagParam(request, str("showHidden"));
    const std::optional<qsizetype> size = pageSize(request, 100, 250);
    const std::optional<qsizetype> offset = offsetOf(request);
    if (!showHidden || !size)
        return invalidValue();
    if (!offset)
        return badRequest(str("Invalid page token value."), str("invalid"));

    QJsonArray all;
    for (const ListEntry& entry : m_lists[c.account->email]) {
        if (roles().indexOf(entry.accessRole) < minRole || (entry.hidden && !*showHidden))
            continue;
        const StoredCalendar* cal = stored(entry.calendarId);
        if (!cal)
            continue;
        QJsonObject item{{str("kind"), str("calendar#calendarListEntry")},
                         {str("etag"), QStringLiteral("\"%1\"").arg(qHash(entry.calendarId) % 1000000000)},
                         {str("id"), cal->info.id},
                         {str("summary"), cal->info.summary},
                         {str("timeZone"), cal->info.timeZone},
                         {str("colorId"), entry.colorId},
                         {str("backgroundColor"), entry.backgroundColor},
                         {str("foregroundColor"), entry.foregroundColor},
                         {str("accessRole"), entry.accessRole},
                         {str("defaultReminders"), QJsonArray()},
                         {str("conferenceProperties"),
                          QJsonObject{{str("allowedConferenceSolutionTypes"), QJsonArray{str("hangoutsMeet")}}}}};
        if (!cal->info.description.isEmpty())
            item.insert(str("description"), cal->info.description);
        if (!entry.summaryOverride.isEmpty())
            item.insert(str("summaryOverride"), entry.summaryOverride);
        if (entry.selected)
            item.insert(str("selected"), true);
        if (entry.hidden)
            item.insert(str("hidden"), true);
        if (entry.primary)
            item.insert(str("primary"), true);
        all.append(item);
    }
    // An offset equal to the number of entries passes and gives an empty page; only one beyond the
    // end is an error. The test has to wait until the list is filtered, since the offset counts
    // filtered entries.
    if (*offset > all.size())
        return badRequest(str("Invalid page token value."), str("invalid"));

    QJsonArray items;
    for (qsizetype i = *offset; i < all.size() && i < *offset + *size; ++i)
        items.append(all.at(i));
    QJsonObject json{{str("kind"), str("calendar#calendarList")},
                     {str("etag"), str("\"p33k9lxqhqrj8a0o\"")},
                     {str("items"), items}};
    // A token is sent only while entries remain. With 250 entries and a page size of 100, the
    // pages at 0 and 100 carry one, and the page at 200 does not, as 300 is not below 250.
    if (*offset + *size < all.size())
        json.insert(str("nextPageToken"), tokenFor(*offset + *size));
    return FakeResponse::json(json);
}

// Checks all parameters first, then gathers matching events into found, sorts them if asked and
// cuts out one page. With singleEvents each occurrence is an item of its own; without it a series
// appears once, as stored, next to its exceptions.
FakeResponse FakeCalendar::listEvents(FakeRequest& request)
{
    const FakeGoogleServer::Caller c = m_server.authenticate(request, kReadScopes);
    if (!c)
        return c.error;
    const Access a = access(*c.account, request.arg(1), false);
    if (!a.calendar)
        return a.error;
    const StoredCalendar& calendar = *a.calendar;

    // timeMin and timeMax need an offset ("Z" or +hh:mm).
    std::optional<QDateTime> timeMin;
    std::optional<QDateTime> timeMax;
    if (const std::optional<QString> v = param(request, str("timeMin"))) {
        timeMin = parseDateTime(*v);
        if (!timeMin)
            return badRequest();
    }
    if (const std::optional<QString> v = param(request, str("timeMax"))) {
        timeMax = parseDateTime(*v);
        if (!timeMax)
            return badRequest();
    }
    if (timeMin && timeMax && *timeMax <= *timeMin)
        return badRequest(str("The specified time range is empty."), str("timeRangeEmpty"));
    const std::optional<bool> single = flagParam(request, str("singleEvents"));
    const std::optional<bool> showDeleted = flagParam(request, str("showDeleted"));
    const std::optional<qsizetype> size = pageSize(request, 250, 2500);
    if (!single || !showDeleted || !size)
        return invalidValue();
    const QString orderBy = param(request, str("orderBy")).value_or(QString());
    if (!orderBy.isEmpty() && orderBy != u"startTime" && orderBy != u"updated")
        return invalidValue();
    // A series listed as a whole has no single start to sort by, so this order requires
    // singleEvents.
    if (orderBy == u"startTime" && !*single)
        return badRequest(str("The requested ordering is not available for the particular query."));
    const std::optional<qsizetype> offset = offsetOf(request);
    if (!offset)
        return badRequest(str("Invalid page token value."), str("invalid"));

    const QTimeZone zone = zoneOf(calendar.info.timeZone);
    // An event is in the span when it ends after timeMin and starts before timeMax. One from 09:00
    // to 10:00 is left out with timeMin=10:00, and one starting exactly at timeMax is left out
    // too.
    auto inSpan = [&](const QJsonObject& e) {
        const std::optional<When> s = readWhen(e.value(u"start"), zone);
        const std::optional<When> t = readWhen(e.value(u"end"), zone);
        if (!s || !t)
            return false;
        // An event of no length counts at its start.
        const bool afterMin = !timeMin || t->instant > *timeMin || (s->instant == t->instant && s->instant >= *timeMin);
        return afterMin && (!timeMax || s->instant < *timeMax);
    };

    struct Item
    {
        QJsonObject json;
        QDateTime start;
    };
    std::vector<Item> found;
    auto keep = [&](const QJsonObject& e) {
        // Cancelled events are dropped, or reduced to their short form when showDeleted is set.
        // Callers of this lambda have already settled the question of the time span.
        if (isCancelled(e)) {
            if (*showDeleted)
                found.push_back({cancelledForm(e), {}});
            return;
        }
        const std::optional<When> s = readWhen(e.value(u"start"), zone);
        found.push_back({present(calendar, e), s ? s->instant : QDateTime()});
    };

    // Exceptions of occurrences by id, to stand in for the occurrence.
    std::map<QString, const QJsonObject*> exceptions;
    for (const QJsonObject& e : calendar.events) {
        // The pointers lead into calendar.events, so nothing may be added to or removed from it
        // while this map is in use.
        if (e.contains(u"recurringEventId"))
            exceptions[e.value(u"id").toString()] = &e;
    }

    for (const QJsonObject& e : calendar.events) {
        const bool isException = e.contains(u"recurringEventId");
        if (e.contains(u"recurrence")) {
            if (isCancelled(e)) {
                if (*showDeleted)
                    found.push_back({cancelledForm(e), {}});
                continue;
            }
            // Passing timeMax on keeps an endless series from being expanded further than needed.
            // Without it, expansion ends with the rule or at kOccurrenceLimit.
            const QList<QJsonObject> occurrences = expand(calendar, e, timeMax);
            if (!*single) {
                // The occurrences decide here, not the start and end stored with the series, which
                // describe the first one only. A weekly meeting begun last year is thus still
                // found when asking for this week.
                if (std::any_of(occurrences.begin(), occurrences.end(), inSpan))
                    keep(e);
                continue;
            }
            for (const QJsonObject& o : occurrences) {
                const auto ex = exceptions.find(o.value(u"id").toString());
                const QJsonObject& shown = ex == exceptions.end() ? o : *ex->second;
                // A cancelled exception is judged by the slot it would have filled, a live one by
                // the times it has now. If an occurrence at 09:00 was moved to 15:00, a query from
                // 12:00 on the same day finds it.
                if (isCancelled(shown) ? inSpan(o) : inSpan(shown))
                    keep(shown);
            }
        } else if (isException && *single) {
            continue;  // listed in place of its occurrence
        } else if (inSpan(e)) {
            keep(e);
        }
    }
    if (orderBy == u"startTime") {
        // A stable sort keeps storage order among equal starts. Every page sorts the list afresh,
        // so a changing order among equals could repeat or lose items between pages.
        std::stable_sort(found.begin(), found.end(), [](const Item& x, const Item& y) { return x.start < y.start; });
    } else if (orderBy == u"updated") {
        std::stable_sort(found.begin(), found.end(), [](const Item& x, const Item& y) {
            return x.json.value(u"updated").toString() < y.json.value(u"updated").toString();
        });
    }
    if (*offset > qsizetype(found.size()))
        return badRequest(str("Invalid page token value."), str("invalid"));

    QJsonArray items;
    for (qsizetype i = *offset; i < qsizetype(found.size()) && i < *offset + *size; ++i)
        items.append(found[size_t(i)].json);
    QJsonObject json{{str("kind"), str("calendar#events")},
                     {str("etag"), QStringLiteral("\"%1\"").arg(3100000000000000 + m_etag)},
                     {str("summary"), calendar.info.summary},
                     {str("updated"), rfc3339Utc(m_server.now())},
                     {str("timeZone"), calendar.info.timeZone},
                     {str("accessRole"), a.role},
                     {str("defaultReminders"), QJsonArray()},
                     {str("items"), items}};
    if (!calendar.info.description.isEmpty())
        json.insert(str("description"), calendar.info.description);
    if (*offset + *size < qsizetype(found.size()))
        json.insert(str("nextPageToken"), tokenFor(*offset + *size));
    return FakeResponse::json(json);
}

// Checks everything before storing anything, so a refused request leaves the calendar unchanged.
// The event is built from selected fields of the body, completed by addEvent() and returned as
// present() shows it.
FakeResponse FakeCalendar::insertEvent(FakeRequest& request)
{
    const FakeGoogleServer::Caller c = m_server.authenticate(request, kWriteScopes);
    if (!c)
        return c.error;
    const Access a = access(*c.account, request.arg(1), true);
    if (!a.calendar)
        return a.error;
    StoredCalendar& calendar = *a.calendar;
    const std::optional<QString> conferenceVersion = param(request, str("conferenceDataVersion"));
    if (conferenceVersion && *conferenceVersion != u"0" && *conferenceVersion != u"1")
        return invalidValue();
    // The value is checked against the accepted words and has no other effect here. Patch and
    // delete treat it the same way.
    const std::optional<QString> sendUpdates = param(request, str("sendUpdates"));
    if (sendUpdates && *sendUpdates != u"all" && *sendUpdates != u"externalOnly" && *sendUpdates != u"none")
        return invalidValue();

    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(request.body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return badRequest(str("Parse Error"), str("parseError"));
    const QJsonObject body = doc.object();
    if (const std::optional<FakeResponse> refused = checkTimes(body, zoneOf(calendar.info.timeZone)))
        return *refused;
    if (body.contains(u"colorId")) {
        // The id has to be a string: a JSON number gives an empty text here, therefore 0, and is
        // refused like any value outside 1 to 11.
        const int color = body.value(u"colorId").toString().toInt();
        if (color < 1 || color > 11)
            return invalidValue();
    }

    QJsonObject event;
    // Only these fields are copied as sent; attendees, id and conferenceData are handled one by
    // one below, and anything else in the body is dropped.
    for (const char* key : {"summary", "description", "location", "colorId", "start", "end", "recurrence",
                            "transparency", "visibility", "reminders"}) {
        if (body.contains(QLatin1String(key)))
            event.insert(QLatin1String(key), body.value(QLatin1String(key)));
    }
    if (body.value(u"id").isString()) {
        const QString id = body.value(u"id").toString();
        // The pattern allows no underscore, which keeps a client's id from looking like that of an
        // occurrence.
        static const QRegularExpression base32hex(str("^[a-v0-9]{5,1024}$"));
        if (!base32hex.match(id).hasMatch())
            return invalidValue();
        // Deleted events stay in the store, so their ids still count as taken. The search must not
        // materialise anything, as it only asks whether the id exists.
        if (find(calendar, id, false))
            return FakeResponse::googleError(409, str("The requested identifier already exists."), str("ALREADY_EXISTS"),
                                             str("duplicate"));
        event.insert(str("id"), id);
    }
    // On a shared calendar the calendar itself becomes the organizer, with its name, and the
    // caller appears only as creator. On the caller's own calendar both have the same address.
    const bool ownCalendar = sameAddress(calendar.info.id, c.account->email);
    const QJsonObject organizer = ownCalendar ? QJsonObject{{str("email"), calendar.info.id}}
                                              : QJsonObject{{str("email"), calendar.info.id},
                                                            {str("displayName"), calendar.info.summary}};
    event.insert(str("organizer"), organizer);
    event.insert(str("creator"), QJsonObject{{str("email"), c.account->email}});
    if (body.contains(u"attendees")) {
        QJsonArray attendees;
        bool organizerListed = false;
        for (const QJsonValue& v : body.value(u"attendees").toArray()) {
            QJsonObject guest = v.toObject();
            if (!v.isObject() || !guest.value(u"email").isString() || guest.value(u"email").toString().isEmpty())
                return badRequest(str("Missing attendee email."), str("required"));
            QJsonObject attendee{{str("email"), guest.value(u"email").toString().trimmed()}};
            for (const char* key : {"displayName", "optional", "comment", "additionalGuests"}) {
                if (guest.contains(QLatin1String(key)))
                    attendee.insert(QLatin1String(key), guest.value(QLatin1String(key)));
            }
            attendee.insert(str("responseStatus"), guest.value(u"responseStatus").toString(str("needsAction")));
            // Remembers whether the calendar's address is already among the guests, so that the
            // organiser is not added a second time below.
            organizerListed = organizerListed || sameAddress(attendee.value(u"email").toString(), calendar.info.id);
            attendees.append(attendee);
        }
        // The organiser of a meeting with guests is one of them, having accepted.
        if (ownCalendar && !organizerListed && !attendees.isEmpty()) {
            attendees.prepend(QJsonObject{{str("email"), calendar.info.id},
                                          {str("responseStatus"), str("accepted")}});
        }
        if (!attendees.isEmpty())
            event.insert(str("attendees"), attendees);
    }
    const QJsonObject createRequest = body.value(u"conferenceData").toObject().value(u"createRequest").toObject();
    // The conference request counts only with conferenceDataVersion=1; with 0, or without the
    // parameter, it is ignored and the event is stored with no link.
    if (conferenceVersion == u"1" && !createRequest.isEmpty()) {
        const QString type = createRequest.value(u"conferenceSolutionKey").toObject().value(u"type").toString();
        if (type != u"hangoutsMeet")
            return badRequest(str("Invalid conference type value."), str("invalid"));
        if (createRequest.value(u"requestId").toString().isEmpty())
            return badRequest(str("Invalid conference request id."), str("invalid"));
        const char* letters = "abcdefghijklmnopqrstuvwxyz";
        const QString code = randomLetters(3, letters, 26) + u'-' + randomLetters(4, letters, 26) + u'-'
                             + randomLetters(3, letters, 26);
        const QString uri = str("https://meet.google.com/") + code;
        QJsonObject created = createRequest;
        // The conference is reported as ready at once, so a client does not have to ask again
        // until a pending request is finished.
        created.insert(str("status"), QJsonObject{{str("statusCode"), str("success")}});
        event.insert(str("hangoutLink"), uri);
        event.insert(str("conferenceData"),
                     QJsonObject{{str("createRequest"), created},
                                 {str("entryPoints"), QJsonArray{QJsonObject{{str("entryPointType"), str("video")},
                                                                             {str("uri"), uri},
                                                                             {str("label"), str("meet.google.com/") + code}}}},
                                 {str("conferenceSolution"),
                                  QJsonObject{{str("key"), QJsonObject{{str("type"), str("hangoutsMeet")}}},
                                              {str("name"), str("Google Meet")}}},
                                 {str("conferenceId"), code}});
    }
    event.insert(str("sequence"), 0);
    event.insert(str("eventType"), str("default"));
    if (!event.contains(u"reminders"))
        event.insert(str("reminders"), QJsonObject{{str("useDefault"), true}});
    const QString id = addEvent(calendar.info.id, event);
    // Looked up again by id because addEvent() completes its own copy: the local event lacks the
    // etag, the times and perhaps the id that the answer has to contain.
    return FakeResponse::json(present(calendar, *find(calendar, id, false)));
}

// Works on a copy of the event and writes it back in one step at the end, so an error found
// halfway leaves no partly changed fields. Fields absent from the body keep their stored values.
FakeResponse FakeCalendar::patchEvent(FakeRequest& request)
{
    const FakeGoogleServer::Caller c = m_server.authenticate(request, kWriteScopes);
    if (!c)
        return c.error;
    const Access a = access(*c.account, request.arg(1), true);
    if (!a.calendar)
        return a.error;
    StoredCalendar& calendar = *a.calendar;
    const std::optional<QString> sendUpdates = param(request, str("sendUpdates"));
    if (sendUpdates && *sendUpdates != u"all" && *sendUpdates != u"externalOnly" && *sendUpdates != u"none")
        return invalidValue();
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(request.body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return badRequest(str("Parse Error"), str("parseError"));
    const QJsonObject body = doc.object();

    // The first search covers stored events only, to answer 410 for one that was deleted. An
    // occurrence is materialised only after that, so that the change has an event of its own to go
    // into.
    QJsonObject* target = find(calendar, request.arg(2), false);
    if (target && isCancelled(*target))
        return gone();
    if (!target)
        target = find(calendar, request.arg(2), true);
    if (!target)
        return notFound();

    QJsonObject changed = *target;
    for (auto it = body.begin(); it != body.end(); ++it) {
        // Keys the patch loop must not copy. Most belong to the server, and a client sending back
        // a whole event would otherwise overwrite them; attendees are in the list because they are
        // merged separately below.
        static const QStringList fixed{str("id"), str("kind"), str("etag"), str("iCalUID"), str("organizer"),
                                       str("creator"), str("created"), str("updated"), str("htmlLink"),
                                       str("recurringEventId"), str("originalStartTime"), str("attendeesOmitted"),
                                       str("attendees"), str("hangoutLink"), str("conferenceData")};
        if (!fixed.contains(it.key()))
            changed.insert(it.key(), it.value());
    }
    QList<QPair<QString, QString>> answers;
    if (body.contains(u"attendees")) {
        const bool omitted = body.value(u"attendeesOmitted").toBool();
        // With attendeesOmitted the body names just some guests, which are merged into the stored
        // list. Without it the body is the whole new list: a stored guest who is not named
        // disappears, and one named without responseStatus goes back to needsAction.
        QJsonArray attendees = omitted ? changed.value(u"attendees").toArray() : QJsonArray();
        for (const QJsonValue& v : body.value(u"attendees").toArray()) {
            const QJsonObject guest = v.toObject();
            const QString email = guest.value(u"email").toString().trimmed();
            if (!v.isObject() || email.isEmpty())
                return badRequest(str("Missing attendee email."), str("required"));
            qsizetype at = -1;
            for (qsizetype i = 0; i < attendees.size(); ++i) {
                if (sameAddress(attendees.at(i).toObject().value(u"email").toString(), email))
                    at = i;
            }
            QJsonObject merged = at >= 0 ? attendees.at(at).toObject() : QJsonObject{{str("email"), email}};
            // Both skipped fields are computed by present() for the calendar being viewed. Stored,
            // they would show up wrongly once the event is seen differently.
            for (auto field = guest.begin(); field != guest.end(); ++field) {
                if (field.key() != u"self" && field.key() != u"organizer")
                    merged.insert(field.key(), field.value());
            }
            if (!merged.contains(u"responseStatus"))
                merged.insert(str("responseStatus"), str("needsAction"));
            static const QStringList statuses{str("needsAction"), str("declined"), str("tentative"), str("accepted")};
            if (!statuses.contains(merged.value(u"responseStatus").toString()))
                return invalidValue();
            // Only a status the caller actually sent counts as an answer to pass on; a value that
            // was defaulted or already stored does not.
            if (guest.contains(u"responseStatus"))
                answers.append({email, merged.value(u"responseStatus").toString()});
            if (at >= 0)
                attendees.replace(at, merged);
            else
                attendees.append(merged);
        }
        changed.insert(str("attendees"), attendees);
    }
    if (body.contains(u"start") || body.contains(u"end")) {
        // The merged event is checked, not the body: a patch that sends only a new end must still
        // be measured against the stored start.
        if (const std::optional<FakeResponse> refused = checkTimes(changed, zoneOf(calendar.info.timeZone)))
            return *refused;
    }
    touch(changed);
    *target = changed;
    const QJsonObject answer = present(calendar, changed);
    // Copies of an occurrence elsewhere would need exceptions of their own; answers reach whole events only.
    if (!changed.contains(u"recurringEventId")) {
        for (const auto& [email, status] : answers)
            propagateAnswer(calendar.info.id, changed, email, status);
    }
    return FakeResponse::json(answer);
}

// Carries a guest's answer to the copies of the event in other calendars, which are recognised by
// their shared iCalUID. It changes only guests already listed there and adds none.
void FakeCalendar::propagateAnswer(const QString& fromCalendar, const QJsonObject& event, const QString& email,
                                   const QString& status)
{
    const QString uid = event.value(u"iCalUID").toString();
    if (uid.isEmpty())
        return;
    for (auto& [id, calendar] : m_calendars) {
        if (id == fromCalendar)
            continue;
        for (QJsonObject& copy : calendar.events) {
            // A materialised occurrence inherits the iCalUID of its series, so the uid alone would
            // also match exceptions; recurringEventId tells them apart and they are passed over.
            if (copy.value(u"iCalUID").toString() != uid || copy.contains(u"recurringEventId"))
                continue;
            QJsonArray attendees = copy.value(u"attendees").toArray();
            bool changed = false;
            for (qsizetype i = 0; i < attendees.size(); ++i) {
                QJsonObject a = attendees.at(i).toObject();
                // Comparing the status as well leaves a copy that already has the answer alone, so
                // its etag and update time do not move without a change.
                if (sameAddress(a.value(u"email").toString(), email)
                    && a.value(u"responseStatus").toString() != status) {
                    a.insert(str("responseStatus"), status);
                    attendees.replace(i, a);
                    changed = true;
                }
            }
            if (changed) {
                copy.insert(str("attendees"), attendees);
                touch(copy);
            }
        }
    }
}

// Marks the event as cancelled and keeps it, which lets listEvents() report it with showDeleted
// and makes a second delete answer 410 instead of 404.
FakeResponse FakeCalendar::deleteEvent(FakeRequest& request)
{
    const FakeGoogleServer::Caller c = m_server.authenticate(request, kWriteScopes);
    if (!c)
        return c.error;
    const Access a = access(*c.account, request.arg(1), true);
    if (!a.calendar)
        return a.error;
    StoredCalendar& calendar = *a.calendar;
    const std::optional<QString> sendUpdates = param(request, str("sendUpdates"));
    if (sendUpdates && *sendUpdates != u"all" && *sendUpdates != u"externalOnly" && *sendUpdates != u"none")
        return invalidValue();

    QJsonObject* target = find(calendar, request.arg(2), false);
    if (target && isCancelled(*target))
        return gone();
    // An occurrence has to be stored before it can be cancelled. The series still produces it on
    // each expansion, and the stored cancelled exception is what takes its place in listEvents().
    if (!target)
        target = find(calendar, request.arg(2), true);
    if (!target)
        return notFound();
    const QString id = target->value(u"id").toString();
    target->insert(str("status"), str("cancelled"));
    touch(*target);
    // A deleted series takes its exceptions along.
    if (target->contains(u"recurrence")) {
        for (QJsonObject& e : calendar.events) {
            // Exceptions are stored events of their own and would otherwise still be found by id
            // and listed after their series is gone. Those already cancelled are skipped, so they
            // keep their etag and update time.
            if (e.value(u"recurringEventId").toString() == id && !isCancelled(e)) {
                e.insert(str("status"), str("cancelled"));
                touch(e);
            }
        }
    }
    return FakeResponse::empty(204);
}
