#include "gmail_rate_limited_client.h"

#include "platform/google_endpoints.h"
#include "google/gmail_quota_meter.h"
#include "models/google_refusal.h"

#include <QUrlQuery>

#include <optional>
#include <random>
#include <utility>

namespace {

bool isGmailRequest(const QUrl& url)
{
    // Compared by path too, so that a test server hosting every service on one
    // port still prices Gmail requests only.
    const GoogleEndpoints& endpoints = GoogleEndpoints::current();
    for (const QUrl* gmail : {&endpoints.gmail, &endpoints.gmailUpload}) {
        if (url.scheme() == gmail->scheme() && url.host() == gmail->host() && url.port() == gmail->port()
            && url.path().startsWith(gmail->path()))
            return true;
    }
    return false;
}

bool isMetadataOnly(const QUrl& url)
{
    return QUrlQuery(url).queryItemValue(QStringLiteral("format")) == u"metadata";
}

// A failure after which sending the same idempotent request again is harmless.
bool safeToRepeat(const HttpTransportException& failure)
{
    if (failure.kind() == HttpTransportException::Kind::Timeout)
        return true;
    const QString text = failure.message().toLower();
    for (const char* marker : {"timed out", "timeout", "bad file descriptor", "connection closed",
                               "connection reset", "connection abort", "broken pipe"}) {
        if (text.contains(QLatin1String(marker)))
            return true;
    }
    return false;
}

// The Google API a request goes to: its pauses and lock-outs are its own.
QString apiOf(const QUrl& url)
{
    const GoogleEndpoints& endpoints = GoogleEndpoints::current();
    for (const QUrl* root : {&endpoints.gmail, &endpoints.drive, &endpoints.driveUpload, &endpoints.calendar,
                             &endpoints.people}) {
        if (url.scheme() == root->scheme() && url.host() == root->host() && url.port() == root->port()
            && url.path().startsWith(root->path()))
            return root == &endpoints.driveUpload ? endpoints.drive.toString() : root->toString();
    }
    return QString();
}

// Sending it twice does what sending it once does. Changes the outbox
// carries are retried by the outbox, in order.
bool idempotent(const HttpRequest& request)
{
    const QByteArray& m = request.method;
    return m == "GET" || m == "HEAD" || m == "PUT" || m == "DELETE";
}

// A page of HTML with a success status: a proxy or a captive portal
// answered, not the API, which always answers JSON.
bool isStrayPage(const HttpResponse& response)
{
    return response.status >= 200 && response.status <= 299
           && response.header("content-type").trimmed().toLower().startsWith("text/html");
}

std::chrono::milliseconds ceilMillis(std::chrono::microseconds d)
{
    return std::chrono::ceil<std::chrono::milliseconds>(d);
}

// One inner transfer raced against the request's time-out.
struct Race
{
    bool done = false;
    bool timedOut = false;
    std::optional<HttpResponse> response;
    std::exception_ptr error;
    std::coroutine_handle<> waiter;

    void finish()
    {
        done = true;
        if (auto h = std::exchange(waiter, {}))
            h.resume();
    }

    struct Awaiter
    {
        Race* race;
        bool await_ready() const noexcept { return race->done; }
        void await_suspend(std::coroutine_handle<> h) noexcept { race->waiter = h; }
        void await_resume() const noexcept {}
    };
};

QCoro::Task<> runTransfer(std::shared_ptr<HttpTransport> inner, HttpRequest request, std::shared_ptr<Race> race)
{
    std::optional<HttpResponse> response;
    std::exception_ptr error;
    try {
        response = co_await inner->send(std::move(request));
    } catch (...) {
        error = std::current_exception();
    }
    if (race->done)
        co_return;  // already timed out; the late answer is dropped
    race->response = std::move(response);
    race->error = error;
    race->finish();
}

}  // namespace

struct GmailRateLimitedClient::PermitAwaiter
{
    GmailRateLimitedClient* client;
    QuotaPriority priority;
    bool await_ready() const noexcept { return client->m_inFlight < inFlightLimit; }
    void await_suspend(std::coroutine_handle<> h)
    {
        (priority == QuotaPriority::foreground ? client->m_waiters : client->m_backgroundWaiters).push_back(h);
    }
    void await_resume() const noexcept {}
};

GmailRateLimitedClient::GmailRateLimitedClient(std::shared_ptr<HttpTransport> inner, Clock& clock,
                                               GmailQuotaBudget& budget)
    : m_inner(std::move(inner)), m_clock(clock), m_budget(budget)
{
    auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
    m_random = [engine] { return std::uniform_real_distribution<double>(0.0, 1.0)(*engine); };
}

GmailRateLimitedClient::~GmailRateLimitedClient() = default;

void GmailRateLimitedClient::close() { m_inner.reset(); }

QCoro::Task<HttpResponse> GmailRateLimitedClient::send(HttpRequest request)
{
    return send(std::move(request), QuotaPriority::foreground);
}

QCoro::Task<HttpResponse> GmailRateLimitedClient::send(HttpRequest request, QuotaPriority priority)
{
    if (request.timeout.count() <= 0)
        request.timeout = defaultTimeout;
    if (request.maxBodyBytes < 0)
        request.maxBodyBytes = maxAnswerBytes;
    const bool gmail = isGmailRequest(request.url);
    const int units = gmail ? GmailQuotaMeter::unitsFor(GmailQuotaMeter::kindOf(
                                  request.method, request.url.path(), isMetadataOnly(request.url)))
                            : 0;
    const QString api = apiOf(request.url);
    // Google locks out an account, not a token; the token stands for it here.
    const QString holder = api + u' ' + QString::fromLatin1(request.header("authorization"));
    bool resent = false;
    // A client that went away meanwhile is not touched again: the caller gets
    // the answer or failure at hand instead of another attempt.
    const std::weak_ptr<int> alive = m_lifetime;
    std::optional<HttpResponse> last;
    for (int attempt = 0;; ++attempt) {
        if (alive.expired()) {
            if (last)
                co_return std::move(*last);
            throw HttpTransportException(HttpTransportException::Kind::Other,
                                         QStringLiteral("HTTP request failed. Client is already closed."));
        }
        // Until a lock-out ends, its own answer stands for every request it covers.
        if (std::optional<HttpResponse> held = lockedOutAnswer(holder))
            co_return std::move(*held);
        if (gmail) {
            co_await m_budget.take(units, priority);  // every attempt pays again
            if (alive.expired())
                continue;
        } else if (const auto it = m_apiPausedUntil.find(api); it != m_apiPausedUntil.end()) {
            const Timestamp until = it->second;
            const Timestamp now = m_clock.now();
            if (now.isBefore(until))
                co_await m_clock.delay(ceilMillis(std::chrono::microseconds(now.microsTo(until))));
            if (alive.expired())
                continue;
        }

        HttpResponse response;
        bool repeat = false;
        try {
            response = co_await sendWithPermit(request, priority);
        } catch (const HttpTransportException& failure) {
            if (failure.kind() == HttpTransportException::Kind::TooLarge)
                throw GoogleAnswerTooLargeException();
            if (resent || (request.method != "GET" && request.method != "HEAD") || !safeToRepeat(failure)
                || alive.expired())
                throw;
            resent = true;
            repeat = true;
        }
        if (repeat)
            continue;
        if (alive.expired())
            co_return response;

        const bool strayPage = !api.isEmpty() && isStrayPage(response);
        if (response.status < 400 && !strayPage)
            co_return response;
        const GoogleRefusal refusal = GoogleRefusal::read(response.status, response.body);
        std::chrono::microseconds delay{0};
        if (refusal.isRateLimit()) {
            if (const std::optional<Timestamp> until = refusal.retryAfter();
                until && m_clock.nowUtc().isBefore(*until)) {
                m_lockouts[holder] = Lockout{*until, response};
                co_return response;
            }
            if (attempt >= retryLimit)
                co_return response;
            delay = retryDelay(attempt, response);
            // A pause holds back the API that asked for it: Gmail's through the
            // budget every Gmail client shares, any other in this client.
            if (gmail)
                m_budget.pauseFor(delay);
            else if (!api.isEmpty())
                pauseApi(api, delay);
        } else if (!api.isEmpty() && (refusal.isServerError() || strayPage) && idempotent(request)) {
            if (attempt >= retryLimit)
                co_return response;
            delay = retryDelay(attempt, response);
        } else {
            co_return response;
        }
        last = std::move(response);
        co_await m_clock.delay(ceilMillis(delay));
    }
}

std::optional<HttpResponse> GmailRateLimitedClient::lockedOutAnswer(const QString& holder)
{
    const auto it = m_lockouts.find(holder);
    if (it == m_lockouts.end())
        return std::nullopt;
    if (!m_clock.nowUtc().isBefore(it->second.until)) {
        m_lockouts.erase(it);
        return std::nullopt;
    }
    return it->second.answer;
}

void GmailRateLimitedClient::pauseApi(const QString& api, std::chrono::microseconds duration)
{
    const Timestamp end = m_clock.now().addMicros(duration.count());
    auto [it, added] = m_apiPausedUntil.try_emplace(api, end);
    if (!added && end.isAfter(it->second))
        it->second = end;
}

std::optional<Timestamp> GmailRateLimitedClient::pausedUntil(const QUrl& apiUrl) const
{
    const auto it = m_apiPausedUntil.find(apiOf(apiUrl));
    if (it == m_apiPausedUntil.end() || !m_clock.now().isBefore(it->second))
        return std::nullopt;
    return it->second;
}

QCoro::Task<HttpResponse> GmailRateLimitedClient::sendWithPermit(HttpRequest request, QuotaPriority priority)
{
    PermitAwaiter permit{this, priority};
    co_await permit;
    ++m_inFlight;
    // The permit is held only until the answer's head has come, so a slow
    // body does not hold back the next request. The flag is checked before
    // the client is touched: a head arriving after a time-out finds it spent.
    auto held = std::make_shared<bool>(true);
    const std::weak_ptr<int> alive = m_lifetime;
    const auto release = [this, held, alive] {
        if (std::exchange(*held, false) && !alive.expired())
            releasePermit();
    };
    request.onHead = [release, callerHead = std::move(request.onHead)] {
        release();
        if (callerHead)
            callerHead();
    };
    std::optional<HttpResponse> response;
    std::exception_ptr error;
    try {
        response = co_await sendWithTimeout(std::move(request));
    } catch (...) {
        error = std::current_exception();
    }
    release();
    if (error)
        std::rethrow_exception(error);
    co_return std::move(*response);
}

void GmailRateLimitedClient::releasePermit()
{
    --m_inFlight;
    auto& queue = !m_waiters.empty() ? m_waiters : m_backgroundWaiters;
    if (!queue.empty()) {
        auto next = queue.front();
        queue.pop_front();
        next.resume();
    }
}

QCoro::Task<HttpResponse> GmailRateLimitedClient::sendWithTimeout(HttpRequest request)
{
    if (!m_inner)
        throw HttpTransportException(HttpTransportException::Kind::Other,
                                     QStringLiteral("HTTP request failed. Client is already closed."));
    // The inner transport has its own time-out, but a request must never hang
    // on a transport that fails to honour it.
    auto race = std::make_shared<Race>();
    const std::chrono::milliseconds timeout = request.timeout;
    auto transfer = runTransfer(m_inner, std::move(request), race);
    Q_UNUSED(transfer);  // runs on detached; the race reports its end
    std::unique_ptr<ClockTimer> timer;
    if (!race->done) {
        timer = m_clock.startTimer(timeout, [race] {
            if (race->done)
                return;
            race->timedOut = true;
            race->finish();
        });
    }
    co_await Race::Awaiter{race.get()};
    timer.reset();
    if (race->timedOut)
        throw HttpTransportException(HttpTransportException::Kind::Timeout, QStringLiteral("Request timed out."));
    if (race->error)
        std::rethrow_exception(race->error);
    co_return std::move(*race->response);
}

std::chrono::microseconds GmailRateLimitedClient::retryDelay(int attempt, const HttpResponse& response)
{
    const QByteArray retryAfter = response.header("retry-after").trimmed();
    bool digitsOnly = !retryAfter.isEmpty();
    for (char c : retryAfter)
        digitsOnly = digitsOnly && c >= '0' && c <= '9';
    if (digitsOnly) {
        // Compared as seconds: a huge value would overflow in microseconds,
        // and one too long for a number still means "wait long".
        bool ok = false;
        const qlonglong seconds = retryAfter.toLongLong(&ok);
        if (!ok || seconds >= maxRetryAfter.count())
            return maxRetryAfter;
        return std::chrono::seconds(seconds);
    }
    const double jitter = std::clamp(m_random(), 0.0, 0.999999);
    return std::chrono::microseconds(baseDelay) * (qint64(1) << attempt)
        + std::chrono::microseconds(qint64(jitter * 1e6));
}

QCoro::Task<HttpResponse> GmailRateLimitedClient::get(QUrl url, HttpHeaders headers)
{
    // Named: GCC 12 destroys a braced temporary inside co_await twice.
    HttpRequest request{"GET", std::move(url), std::move(headers), {}};
    co_return co_await send(std::move(request));
}

QCoro::Task<HttpResponse> GmailRateLimitedClient::head(QUrl url, HttpHeaders headers)
{
    HttpRequest request{"HEAD", std::move(url), std::move(headers), {}};
    co_return co_await send(std::move(request));
}

QCoro::Task<HttpResponse> GmailRateLimitedClient::post(QUrl url, HttpHeaders headers, QByteArray body)
{
    HttpRequest request{"POST", std::move(url), std::move(headers), std::move(body)};
    co_return co_await send(std::move(request));
}

QCoro::Task<HttpResponse> GmailRateLimitedClient::put(QUrl url, HttpHeaders headers, QByteArray body)
{
    HttpRequest request{"PUT", std::move(url), std::move(headers), std::move(body)};
    co_return co_await send(std::move(request));
}

QCoro::Task<HttpResponse> GmailRateLimitedClient::patch(QUrl url, HttpHeaders headers, QByteArray body)
{
    HttpRequest request{"PATCH", std::move(url), std::move(headers), std::move(body)};
    co_return co_await send(std::move(request));
}

QCoro::Task<HttpResponse> GmailRateLimitedClient::deleteResource(QUrl url, HttpHeaders headers)
{
    HttpRequest request{"DELETE", std::move(url), std::move(headers), {}};
    co_return co_await send(std::move(request));
}

QString describeGoogleError(const std::exception& error)
{
    if (dynamic_cast<const HttpTransportException*>(&error))
        return QStringLiteral("Couldn't reach Google. Check your connection and try again.");
    if (const auto* own = dynamic_cast<const AppException*>(&error))
        return own->message();
    return QString::fromUtf8(error.what());
}

QString describeGoogleError(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return describeGoogleError(e);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}
