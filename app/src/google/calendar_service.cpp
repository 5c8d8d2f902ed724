/*
 * Lists calendars and events, creates and deletes events and answers invitations over Google's
 * calendar API. Each operation builds an address and, for a change, a JSON body, and hands them to
 * send(), which fetches the account's session, adds the headers and waits for the reply. ensure()
 * then turns a status outside 200 to 299 into an exception, and objectOf() parses replies whose
 * content is needed. The two listings go through pages(), which repeats these steps until Google
 * names no further page. Work waiting on the network watches m_alive, so that it stops when the
 * service is destroyed meanwhile.
 */
#include "google/calendar_service.h"

#include "platform/app_exception.h"
#include "platform/debug_log.h"
#include "platform/ecma_regex.h"
#include "platform/google_endpoints.h"
#include "platform/json_writer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace {

const QString kCalendars = QStringLiteral("calendars");
const QString kEvents = QStringLiteral("events");

QUrl calendarUrl(const QStringList& segments, const GoogleQuery& query = {})
{
    return googleApiUrl(GoogleEndpoints::current().calendar, segments, query);
}

// Has Google notify all guests of a change. createEvent() spells out the same parameter itself
// because it needs a second one beside it.
const GoogleQuery& sendUpdates()
{
    static const GoogleQuery query{{QStringLiteral("sendUpdates"), {QStringLiteral("all")}}};
    return query;
}

// Throws FormatException both for text that does not parse, an empty body included, and for valid
// JSON whose top level is not an object, such as an array.
QJsonObject objectOf(const HttpResponse& response)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(response.body, &error);
    if (error.error != QJsonParseError::NoError)
        throw FormatException(QStringLiteral("Google Calendar sent a reply that is not JSON: ") + error.errorString());
    if (!doc.isObject())
        throw FormatException(QStringLiteral("Google Calendar sent a reply of an unexpected shape."));
    return doc.object();
}

// A date-time as sent to Google: UTC with milliseconds and "Z".
QString utcText(const Timestamp& time) { return time.toUtc().toIso8601(); }

// The day is taken in local time, unlike utcText(). Midnight on 5 March at UTC+2 is 22:00 on 4
// March in UTC, so a UTC date would put an all-day event a day early.
QString dateText(const Timestamp& time)
{
    return time.toLocal().date().toString(QStringLiteral("yyyy-MM-dd"));
}

// Google takes either a plain date or a date-time here. An all-day end is sent as given and Google
// reads it as exclusive: an event covering only 5 March needs an end on 6 March.
void writeTime(JsonWriter& json, QStringView key, const Timestamp& time, bool allDay)
{
    json.key(key).beginObject();
    if (allDay)
        json.field(u"date", dateText(time));
    else
        json.field(u"dateTime", utcText(time));
    json.endObject();
}

// "Name <address>" (the name optionally quoted) or a bare address.
void writeGuest(JsonWriter& json, const QString& guest)
{
    // Group 1 is the name without its quotes, group 2 the text between the angle brackets. Text
    // that does not fit this form is sent whole, trimmed, as the email.
    static const QRegularExpression named =
        ecma::regex(QStringLiteral("^\\s*\"?([^<\"]*?)\"?\\s*<([^>]+)>\\s*$"));
    json.beginObject();
    const QRegularExpressionMatch m = named.match(guest);
    if (!m.hasMatch()) {
        json.field(u"email", ecma::trim(guest));
    } else {
        json.field(u"email", ecma::trim(m.captured(2)));
        // The name is empty when the guest is written as just an address in angle brackets; the
        // field is then left out.
        const QString name = ecma::trim(m.captured(1));
        if (!name.isEmpty())
            json.field(u"displayName", name);
    }
    json.endObject();
}

// The summary is written even when empty, while the other optional parts appear only when the
// draft has them.
QByteArray eventBody(const EventDraft& draft, qint64 nowMicros)
{
    JsonWriter json;
    json.beginObject();
    json.field(u"summary", draft.summary);
    if (!draft.location.isEmpty())
        json.field(u"location", draft.location);
    if (!draft.description.isEmpty())
        json.field(u"description", draft.description);
    if (draft.colorId)
        json.field(u"colorId", *draft.colorId);
    writeTime(json, u"start", draft.start, draft.allDay);
    writeTime(json, u"end", draft.end, draft.allDay);
    if (!draft.attendees.isEmpty()) {
        json.key(u"attendees").beginArray();
        for (const QString& guest : draft.attendees)
            writeGuest(json, guest);
        json.endArray();
    }
    if (draft.addMeet) {
        // Google acts on this block only when the request carries conferenceDataVersion=1, which
        // createEvent() sends.
        json.key(u"conferenceData").beginObject();
        json.key(u"createRequest").beginObject();
        // Google ignores a repeated request id instead of making another conference, so the id is
        // built from the current time in microseconds to differ from one event to the next.
        json.field(u"requestId", QStringLiteral("mirl-") + QString::number(nowMicros));
        json.key(u"conferenceSolutionKey").beginObject().field(u"type", "hangoutsMeet").endObject();
        json.endObject();
        json.endObject();
    }
    json.endObject();
    return json.bytes();
}

}  // namespace

// The provider is kept by address and must outlive the service. Without a client the service makes
// its own; the test looks at m_client because the parameter has already been moved from.
CalendarService::CalendarService(GoogleSessionProvider& auth, std::unique_ptr<GmailRateLimitedClient> client)
    : m_auth(&auth), m_client(std::move(client)), m_renewal(std::make_unique<SessionRenewal>(auth))
{
    if (!m_client)
        m_client = std::make_unique<GmailRateLimitedClient>(std::make_shared<NetworkHttpTransport>());
}

CalendarService::~CalendarService() = default;

QCoro::Task<HttpResponse> CalendarService::send(QString accountId, QByteArray method, QUrl url,
                                                std::optional<QByteArray> jsonBody)
{
    // This weak copy lives in the coroutine's own frame, so it can still be read after the service
    // is gone, when no member can. It has to be taken before the first wait.
    const std::weak_ptr<const bool> alive = m_alive;
    const GoogleAuthSession session = co_await m_renewal->sessionFor(accountId);
    if (alive.expired())
        throw GmailServiceException(QStringLiteral("The calendar service was closed."));
    HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.headers = googleApiHeaders(session.accessToken);
    // Sent on every request, with the charset whenever a body goes along.
    request.headers.append({QByteArrayLiteral("Content-Type"), jsonBody ? QByteArrayLiteral("application/json; charset=utf-8")
                                                                        : QByteArrayLiteral("application/json")});
    if (jsonBody)
        request.body = *jsonBody;
    // Reads use the background lane, while requests that change something go to the client itself.
    // The lane is chosen before the request, whose method decides it, is moved away.
    HttpTransport& lane = request.method == "GET" ? m_client->backgroundLane() : *m_client;
    HttpResponse response = co_await m_renewal->send(lane, std::move(request));
    // Throwing here also stops the callers, which would otherwise carry on after the wait as if
    // the service still existed.
    if (alive.expired())
        throw GmailServiceException(QStringLiteral("The calendar service was closed."));
    co_return response;
}

// The action completes the sentence "Could not ...": status 403 with "load events" and the message
// "Forbidden" gives "Could not load events (403): Forbidden". The parsed refusal travels with the
// exception.
void CalendarService::ensure(const HttpResponse& response, const QString& action)
{
    if (response.status >= 200 && response.status <= 299)
        return;
    QString text = QStringLiteral("Could not ") + action + QStringLiteral(" (") + QString::number(response.status)
                   + u')';
    GoogleRefusal refusal = GoogleRefusal::read(response.status, response.body);
    if (!refusal.message.isEmpty())
        text += QStringLiteral(": ") + refusal.message;
    throw GmailServiceException(text, std::move(refusal));
}

// Returns the raw page objects in the order received. A failure on a later page throws, so a
// partial list is never returned.
QCoro::Task<QList<QJsonObject>> CalendarService::pages(QString accountId, QStringList segments, GoogleQuery query,
                                                       QString action)
{
    const std::weak_ptr<const bool> alive = m_alive;
    QList<QJsonObject> result;
    std::optional<QString> pageToken;
    do {
        if (alive.expired())
            throw GmailServiceException(QStringLiteral("The calendar service was closed."));
        // Each request starts from a fresh copy of the query, so it carries one page token at
        // most; appending to the original would pile up the old ones.
        GoogleQuery pageQuery = query;
        if (pageToken)
            pageQuery.append({QStringLiteral("pageToken"), {*pageToken}});
        const QUrl url = calendarUrl(segments, pageQuery);
        const QByteArray method = QByteArrayLiteral("GET");
        const std::optional<QByteArray> noBody;
        const HttpResponse response = co_await send(accountId, method, url, noBody);
        ensure(response, action);
        QJsonObject page = objectOf(response);
        const QJsonValue next = page.value(u"nextPageToken");
        // The last page has no token, which ends the loop.
        pageToken = next.isString() ? std::optional(next.toString()) : std::nullopt;
        result.append(std::move(page));
    } while (pageToken);
    co_return result;
}

QCoro::Task<QList<MailCalendar>> CalendarService::listCalendars(QString accountId)
{
    const QStringList segments{QStringLiteral("users"), QStringLiteral("me"), QStringLiteral("calendarList")};
    // Leaves out calendars that show the account only free or busy times.
    const GoogleQuery query{{QStringLiteral("minAccessRole"), {QStringLiteral("reader")}}};
    const QString action = QStringLiteral("load calendars");
    const QList<QJsonObject> all = co_await pages(accountId, segments, query, action);
    QList<MailCalendar> calendars;
    for (const QJsonObject& page : all) {
        for (const QJsonValue& entry : page.value(u"items").toArray())
            calendars.append(MailCalendar::fromApi(entry.toObject(), accountId));
    }
    co_return calendars;
}

QCoro::Task<QList<CalendarEvent>> CalendarService::listEvents(MailCalendar calendar, Timestamp from, Timestamp to)
{
    const QStringList segments{kCalendars, calendar.id, kEvents};
    // Google returns events that overlap the range, not just those starting in it. singleEvents
    // turns a recurring event into its occurrences and is required for ordering by start time. 250
    // is the size of a page, not a limit on the result: 600 events take at least three requests.
    const GoogleQuery query{
        {QStringLiteral("timeMin"), {utcText(from)}},
        {QStringLiteral("timeMax"), {utcText(to)}},
        {QStringLiteral("singleEvents"), {QStringLiteral("true")}},
        {QStringLiteral("orderBy"), {QStringLiteral("startTime")}},
        {QStringLiteral("maxResults"), {QStringLiteral("250")}},
    };
    const QString action = QStringLiteral("load events");
    const QList<QJsonObject> all = co_await pages(calendar.accountEmail, segments, query, action);
    QList<CalendarEvent> events;
    for (const QJsonObject& page : all) {
        for (const QJsonValue& item : page.value(u"items").toArray()) {
            const QJsonObject json = item.toObject();
            // Tested before the start, so that a cancelled entry lacking one is dropped without a
            // log line.
            if (json.value(u"status").toString() == u"cancelled")
                continue;
            // Without a start the event would land on "now".
            if (!json.value(u"start").isObject()) {
                qCDebug(mirlDebug) << "calendar: skipped an event without a start in" << calendar.id;
                continue;
            }
            // Declared outside the try block so it can be used after it; an unreadable event costs
            // only itself, not the whole listing.
            CalendarEvent event;
            try {
                event = CalendarEvent::fromApi(json, calendar.accountEmail, calendar.id, calendar.color, *m_clock);
            } catch (const FormatException& e) {
                qCDebug(mirlDebug) << "calendar: skipped an unreadable event in" << calendar.id << ":" << e.message();
                continue;
            }
            // Hides events the account declined as a guest. Events without an entry for the
            // account stay, and so do those it organizes, whatever their status.
            const std::optional<CalendarAttendee> me = event.me();
            if (me && !me->organizer && me->status == RsvpStatus::declined)
                continue;
            events.append(std::move(event));
        }
    }
    co_return events;
}

// The returned event is read from Google's reply, so it holds what was stored rather than what was
// drafted; only the colour, account and calendar come from the caller's side.
QCoro::Task<CalendarEvent> CalendarService::createEvent(EventDraft draft, QRgb color)
{
    const GoogleQuery query{
        {QStringLiteral("conferenceDataVersion"), {QStringLiteral("1")}},
        {QStringLiteral("sendUpdates"), {QStringLiteral("all")}},
    };
    const QUrl url = calendarUrl({kCalendars, draft.calendarId, kEvents}, query);
    const std::optional<QByteArray> body = eventBody(draft, m_clock->now().microsSinceEpoch());
    const QByteArray method = QByteArrayLiteral("POST");
    Clock* clock = m_clock;  // outlives the service
    const HttpResponse response = co_await send(draft.accountId, method, url, body);
    ensure(response, QStringLiteral("create the event"));
    const QJsonObject resource = objectOf(response);
    CalendarEvent created = CalendarEvent::fromApi(resource, draft.accountId, draft.calendarId, color, *clock);
    co_return created;
}

QCoro::Task<void> CalendarService::respond(CalendarEvent event, RsvpStatus status)
{
    const std::optional<CalendarAttendee> me = event.me();
    // Checked before anything is sent. The order matters, since the entry can be read only once it
    // is known to exist.
    if (!me || me->organizer || me->email.isEmpty())
        throw AppException(QStringLiteral("Only an invited guest can respond."));
    JsonWriter json;
    json.beginObject();
    // Tells Google that the guest list below is partial. Without it, a list holding only this
    // guest would replace the full one and drop the others.
    json.field(u"attendeesOmitted", true);
    json.key(u"attendees").beginArray();
    json.beginObject().field(u"email", me->email).field(u"responseStatus", rsvpStatusName(status)).endObject();
    json.endArray();
    json.endObject();
    const QUrl url = calendarUrl({kCalendars, event.calendarId, kEvents, event.id}, sendUpdates());
    const std::optional<QByteArray> body = json.bytes();
    const QByteArray method = QByteArrayLiteral("PATCH");
    const HttpResponse response = co_await send(event.accountEmail, method, url, body);
    ensure(response, QStringLiteral("answer the invitation"));
}

// The reply is not parsed, because a successful delete comes back without a body.
QCoro::Task<void> CalendarService::deleteEvent(CalendarEvent event)
{
    const QUrl url = calendarUrl({kCalendars, event.calendarId, kEvents, event.id}, sendUpdates());
    const QByteArray method = QByteArrayLiteral("DELETE");
    const std::optional<QByteArray> noBody;
    const HttpResponse response = co_await send(event.accountEmail, method, url, noBody);
    // Gone already: what the caller wanted.
    if (response.status == 404 || response.status == 410)
        co_return;
    ensure(response, QStringLiteral("delete the event"));
}
