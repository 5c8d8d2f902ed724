/*
 * Builds a calendar service for tests in two forms: over a scripted transport whose recorded
 * requests can be read back, or over the fixture's client against an in-process server. In both,
 * the rig owns the sessions object and hands it to the service, and a test awaits the service's
 * tasks while the rig is alive. expectFailure turns an awaited exception into a value that a test
 * can inspect.
 */
#pragma once

#include "fake_google_fixture.h"
#include "fake_sessions.h"
#include "manual_clock.h"
#include "scripted_http_transport.h"
#include "test_async.h"

#include "fake_calendar.h"
#include "fake_google_server.h"
#include "fake_oauth.h"

#include "google/calendar_service.h"
#include "google/gmail_quota_budget.h"
#include "google/gmail_rate_limited_client.h"
#include "google/google_session_provider.h"
#include "platform/google_endpoints.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <functional>
#include <memory>
#include <stdexcept>

// The calendar tests' sessions hand out their own token.
struct CalendarSessions final : FakeSessions
{
    CalendarSessions() : FakeSessions(QStringLiteral("ya29.calendar")) {}
};

// The calendar client over a scripted transport with its own clock and budget.
struct ScriptedCalendarRig
{
    static inline const QString me = QStringLiteral("me@example.com");
    static inline const QString base = QStringLiteral("https://www.googleapis.com/calendar/v3/");

    ManualClock clock{Timestamp::local(2026, 3, 2, 9, 0, 0, 123, 456)};
    std::shared_ptr<ScriptedHttpTransport> transport = std::make_shared<ScriptedHttpTransport>(&clock);
    GmailQuotaBudget budget{clock};
    CalendarSessions sessions;
    // Declared last so that it is destroyed first, before the sessions and clock it was given.
    std::unique_ptr<CalendarService> service;

    ScriptedCalendarRig()
    {
        // The endpoints are set through a static call, not per rig, so this comes before the
        // service is built.
        GoogleEndpoints::setCurrent(GoogleEndpoints::production());
        sessions.add(me);
        auto client = std::make_unique<GmailRateLimitedClient>(transport, clock, budget);
        // A constant in place of a random draw makes the client repeatable. It has to be set
        // before the client is moved into the service.
        client->setRandomSource([] { return 0.5; });
        service = std::make_unique<CalendarService>(sessions, std::move(client));
        service->setClock(clock);
    }

    const HttpRequest& sent(qsizetype i) const { return transport->requests.at(i); }
    QString url(qsizetype i) const { return sent(i).url.toString(QUrl::FullyEncoded); }
};

// The real client over the network transport, talking to the in-process fake.
struct FakeCalendarRig : FakeGoogleFixture
{
    static inline const QString me = QStringLiteral("ada@example.com");
    static inline const QString other = QStringLiteral("grace@example.com");

    CalendarSessions sessions;
    std::unique_ptr<CalendarService> service;

    FakeCalendarRig()
    {
        for (const QString& email : {me, other}) {
            server.addAccount(email);
            sessions.add(email);
        }
        // Sends the token the server granted to that account instead of the fixed one. The lambda
        // captures this, so the rig must stay where it was built.
        sessions.tokenFor = [this](const QString& email) { return server.oauth().grant(email).accessToken; };
        calendar().defaultTimeZone = QStringLiteral("Europe/Berlin");
        service = std::make_unique<CalendarService>(sessions, client());
    }

    FakeCalendar& calendar() { return FakeCalendar::of(server); }

    // A raw GET below the Calendar API root with the account's token.
    HttpResponse get(const QString& pathAndQuery, const QString& account = me)
    {
        // A transport of its own bypasses the service, so an error status comes back as a plain
        // response. The caller must percent-encode the path and query.
        NetworkHttpTransport transport;
        HttpRequest request;
        request.url = QUrl(server.baseUrl().toString() + QStringLiteral("/calendar/v3/") + pathAndQuery);
        request.headers.append({"Authorization", "Bearer " + server.oauth().grant(account).accessToken.toUtf8()});
        return waitTask(transport.send(request));
    }
};

// The caller names E and T is deduced. An exception of another type passes through to the test.
template<typename E, typename T>
E expectFailure(QCoro::Task<T> task)
{
    try {
        waitTask(std::move(task));
    } catch (const E& e) {
        return e;
    }
    // Stands outside the try block, so the handler cannot catch it even when E is a base such as
    // std::exception.
    throw std::runtime_error("the operation did not fail as expected");
}
