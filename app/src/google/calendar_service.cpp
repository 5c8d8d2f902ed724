#include "google/calendar_service.h"

#include "platform/app_exception.h"

CalendarService::CalendarService(GoogleSessionProvider& auth, std::unique_ptr<GmailRateLimitedClient> client)
    : m_auth(&auth), m_client(std::move(client))
{
}

CalendarService::~CalendarService() = default;

QCoro::Task<QList<MailCalendar>> CalendarService::listCalendars(QString accountId)
{
    Q_UNUSED(accountId);
    throw GmailServiceException(QStringLiteral("Could not load calendars"));
    co_return {};
}

QCoro::Task<QList<CalendarEvent>> CalendarService::listEvents(MailCalendar calendar, Timestamp from, Timestamp to)
{
    Q_UNUSED(calendar);
    Q_UNUSED(from);
    Q_UNUSED(to);
    throw GmailServiceException(QStringLiteral("Could not load events"));
    co_return {};
}

QCoro::Task<CalendarEvent> CalendarService::createEvent(EventDraft draft, QRgb color)
{
    Q_UNUSED(draft);
    Q_UNUSED(color);
    throw GmailServiceException(QStringLiteral("Could not create the event"));
    co_return {};
}

QCoro::Task<void> CalendarService::respond(CalendarEvent event, RsvpStatus status)
{
    Q_UNUSED(event);
    Q_UNUSED(status);
    throw GmailServiceException(QStringLiteral("Could not answer the invitation"));
    co_return;
}

QCoro::Task<void> CalendarService::deleteEvent(CalendarEvent event)
{
    Q_UNUSED(event);
    throw GmailServiceException(QStringLiteral("Could not delete the event"));
    co_return;
}
