#pragma once

#include "platform/clock.h"
#include "platform/http_transport.h"
#include "google/gmail_quota_budget.h"

#include <QString>

#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>

// The HTTP client of every Gmail, People, Drive and Calendar call. Gmail
// requests take their price from the shared quota budget; at most eight
// requests of one client wait for an answer at once (the rest wait in order;
// a request gives its place up when its answer's head has come).
// Refusals are told apart by Google's error body: rate-limited answers are
// retried with back-off and pause the API that gave them (Gmail's through the
// shared budget, any other in this client); a lock-out whose message names
// its end ("Retry after <time>") is answered from memory for that account and
// API until then; 500, 502, 503, 504 and a page of HTML with a success status
// are retried for idempotent requests; anything else is returned at once. A
// GET or HEAD whose connection dropped or timed out is sent once more.
// Foreground requests (what the user waits for) go before background ones,
// both at the budget and for a place on the wire.
//
// A client gone while its requests run touches nothing of itself: each caller gets what is at hand.
class GmailRateLimitedClient final : public HttpTransport
{
public:
    static constexpr int inFlightLimit = 8;
    static constexpr int retryLimit = 4;
    static constexpr std::chrono::seconds baseDelay{1};
    static constexpr std::chrono::seconds maxRetryAfter{60};
    // No one answer of Google's is read past this (unless the request sets a
    // limit of its own); a longer one fails as unreadable.
    static constexpr qint64 maxAnswerBytes = 16 * 1024 * 1024;
    // Used when a caller leaves a request without a time-out of its own.
    static constexpr std::chrono::milliseconds defaultTimeout{60000};

    explicit GmailRateLimitedClient(std::shared_ptr<HttpTransport> inner, Clock& clock = Clock::system(),
                                    GmailQuotaBudget& budget = gmailQuotaBudget());
    ~GmailRateLimitedClient() override;

    QCoro::Task<HttpResponse> send(HttpRequest request) override;  // foreground
    QCoro::Task<HttpResponse> send(HttpRequest request, QuotaPriority priority);

    QCoro::Task<HttpResponse> get(QUrl url, HttpHeaders headers = {});
    QCoro::Task<HttpResponse> head(QUrl url, HttpHeaders headers = {});
    QCoro::Task<HttpResponse> post(QUrl url, HttpHeaders headers = {}, QByteArray body = {});
    QCoro::Task<HttpResponse> put(QUrl url, HttpHeaders headers = {}, QByteArray body = {});
    QCoro::Task<HttpResponse> patch(QUrl url, HttpHeaders headers = {}, QByteArray body = {});
    QCoro::Task<HttpResponse> deleteResource(QUrl url, HttpHeaders headers = {});

    // This client as a transport whose requests are all background ones.
    HttpTransport& backgroundLane() { return m_backgroundLane; }

    // Lets go of the inner client; later requests fail as a closed client does.
    void close();

    // Source of the back-off jitter, uniform in [0, 1).
    void setRandomSource(std::function<double()> source) { m_random = std::move(source); }

    // The end of a pause of the API at `apiUrl` that this client keeps (not
    // Gmail's: the budget has that one), or none.
    std::optional<Timestamp> pausedUntil(const QUrl& apiUrl) const;

    int inFlight() const { return m_inFlight; }
    int waiting() const { return int(m_waiters.size() + m_backgroundWaiters.size()); }

private:
    struct PermitAwaiter;
    class BackgroundLane final : public HttpTransport
    {
    public:
        explicit BackgroundLane(GmailRateLimitedClient& client) : m_client(client) {}
        QCoro::Task<HttpResponse> send(HttpRequest request) override
        {
            return m_client.send(std::move(request), QuotaPriority::background);
        }

    private:
        GmailRateLimitedClient& m_client;
    };

    QCoro::Task<HttpResponse> sendWithPermit(HttpRequest request, QuotaPriority priority);
    QCoro::Task<HttpResponse> sendWithTimeout(HttpRequest request);
    void releasePermit();
    std::optional<HttpResponse> lockedOutAnswer(const QString& holder);
    void pauseApi(const QString& api, std::chrono::microseconds duration);
    std::chrono::microseconds retryDelay(int attempt, const HttpResponse& response);

    std::shared_ptr<HttpTransport> m_inner;
    Clock& m_clock;
    GmailQuotaBudget& m_budget;
    std::function<double()> m_random;
    std::deque<std::coroutine_handle<>> m_waiters;
    std::deque<std::coroutine_handle<>> m_backgroundWaiters;
    int m_inFlight = 0;
    struct Lockout
    {
        Timestamp until;  // UTC
        HttpResponse answer;
    };
    std::map<QString, Lockout> m_lockouts;          // by API and account
    std::map<QString, Timestamp> m_apiPausedUntil;  // by API root

    BackgroundLane m_backgroundLane{*this};
    // Gone with the client: an answer's head arriving after it reaches no permit.
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
};

// An answer of Google's that was cut off for its size.
class GoogleAnswerTooLargeException : public FormatException
{
public:
    GoogleAnswerTooLargeException()
        : FormatException(QStringLiteral("Google sent an answer too large to read."))
    {
    }
};

// The one line shown for a failed Google call: a failure to reach Google at
// all gets a fixed hint, anything else its own message.
QString describeGoogleError(const std::exception& error);
QString describeGoogleError(std::exception_ptr error);
