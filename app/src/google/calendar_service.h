#pragma once

#include "google/gmail_rate_limited_client.h"
#include "google/google_session_provider.h"
#include "google/google_api_url.h"
#include "google/session_renewal.h"
#include "models/calendar_models.h"
#include "models/gmail_service_exception.h"
#include "platform/clock.h"
#include "platform/http_transport.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

// The client of the Google Calendar API v3. It keeps no state: every call
// names its account and goes out with that account's stored session through
// a rate-limited client of its own. Its reads are background work: they
// yield to what the user waits for. The operations are virtual so that the
// calendar's tests can stand in for Google.
class CalendarService
{
public:
    // Without a client, one is made over the network transport.
    explicit CalendarService(GoogleSessionProvider& auth,
                             std::unique_ptr<GmailRateLimitedClient> client = nullptr);
    virtual ~CalendarService();
    CalendarService(const CalendarService&) = delete;
    CalendarService& operator=(const CalendarService&) = delete;

    // The account's calendars the user can at least read, in Google's order.
    virtual QCoro::Task<QList<MailCalendar>> listCalendars(QString accountId);
    // The single events of one calendar between `from` and `to`, by start;
    // cancelled ones and invitations the user declined are left out.
    virtual QCoro::Task<QList<CalendarEvent>> listEvents(MailCalendar calendar, Timestamp from,
                                                         Timestamp to);
    // The created event, coloured `color`, with the draft's calendar id as given.
    virtual QCoro::Task<CalendarEvent> createEvent(EventDraft draft, QRgb color);
    // Fails with "Only an invited guest can respond." and sends nothing when
    // the user is not a guest of the event.
    virtual QCoro::Task<void> respond(CalendarEvent event, RsvpStatus status);
    // An event that is gone already counts as deleted.
    virtual QCoro::Task<void> deleteEvent(CalendarEvent event);

    // Time of the meeting-link request ids.
    void setClock(Clock& clock) { m_clock = &clock; }

protected:
    CalendarService() = default;  // for stand-ins that call no Google

private:
    // Sends one request with the account's session; a body is JSON text.
    QCoro::Task<HttpResponse> send(QString accountId, QByteArray method, QUrl url,
                                   std::optional<QByteArray> jsonBody = std::nullopt);
    // Follows "nextPageToken" and gives every page's object.
    QCoro::Task<QList<QJsonObject>> pages(QString accountId, QStringList segments, GoogleQuery query,
                                          QString action);
    // Throws the worded GmailServiceException for any status outside 200..299.
    static void ensure(const HttpResponse& response, const QString& action);

    GoogleSessionProvider* m_auth = nullptr;
    std::unique_ptr<GmailRateLimitedClient> m_client;
    std::unique_ptr<SessionRenewal> m_renewal;
    Clock* m_clock = &Clock::system();
    // Looked at after each wait: the service goes when the program quits.
    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
};
