/*
 * Performs one GET under limits, as a coroutine that loops over redirect hops. Each hop checks the
 * host, resolves it, has the policy vet the addresses, then sends a request pinned to a vetted
 * one; a redirect replaces the URL and starts the next round. One deadline fixed at the start
 * bounds the lookups and sends of all hops together. Exceptions from those two steps become a
 * status, so callers read the result instead of catching.
 */
#include "guarded_fetch.h"

#include "with_deadline.h"

#include <optional>

namespace {

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Bracketed IPv6 such as [::1] becomes ::1, the form QHostAddress parses.
QString bareHost(const QString& host)
{
    QString bare = host;
    if (bare.startsWith(u'[') && bare.endsWith(u']'))
        bare = bare.mid(1, bare.size() - 2);
    return bare;
}

bool acceptableScheme(const QUrl& url, bool httpsOnly)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QStringLiteral("https"))
        return true;
    return !httpsOnly && scheme == QStringLiteral("http");
}

using Status = GuardedFetchResult::Status;

GuardedFetchResult finish(Status status, QUrl url, HttpResponse response = {})
{
    GuardedFetchResult result;
    result.status = status;
    result.finalUrl = std::move(url);
    result.response = std::move(response);
    return result;
}

struct Fetcher
{
    HttpTransport* http;
    Clock* clock;
    AddressPolicy policy;
    HostResolver resolver;
};

// Parameters are taken by value because the coroutine frame must own them across suspensions;
// references to the caller's objects could dangle.
QCoro::Task<GuardedFetchResult> run(Fetcher f, QUrl url, GuardedFetchOptions options)
{
    using namespace std::chrono;
    Clock& clock = *f.clock;
    // Kept in microseconds: the default 10000 ms adds 10,000,000 to the current time.
    const qint64 deadline = clock.now().microsSinceEpoch() + qint64(options.deadline.count()) * 1000;
    // Evaluated anew before each wait, so a slow hop leaves less time for later ones; it can reach
    // zero or below.
    const auto remaining = [&] { return milliseconds((deadline - clock.now().microsSinceEpoch()) / 1000); };
    if (!url.isValid() || url.host().isEmpty() || !acceptableScheme(url, options.httpsOnly))
        co_return finish(Status::RefusedUrl, url);
    // The first request is hop 0, so a limit of 5 allows six requests, and a sixth redirect ends
    // in TooManyRedirects.
    for (int hop = 0; hop <= options.redirectLimit; ++hop) {
        const QString host = url.host();
        // Being inside the loop, this also covers the hosts that redirects lead to.
        if (options.refuseLiteralHosts && (GuardedFetch::isAddressLiteral(host) || GuardedFetch::isLocalName(host)))
            co_return finish(Status::RefusedUrl, url);
        std::optional<QList<QHostAddress>> addresses;
        try {
            auto lookup = f.resolver(host);
            addresses = co_await withDeadline(clock, std::move(lookup), remaining());
        } catch (...) {
            co_return finish(Status::NotResolved, url);
        }
        if (!addresses)
            co_return finish(Status::TimedOut, url);
        if (addresses->isEmpty())
            co_return finish(Status::NotResolved, url);
        for (const QHostAddress& address : *addresses) {
            // One refused address rejects the whole host, even when its other addresses pass.
            if (!f.policy(address))
                co_return finish(Status::RefusedAddress, url);
        }
        HttpRequest request;
        request.method = "GET";
        request.url = url;
        request.headers = options.headers;
        request.timeout = options.responseTimeout;
        // If the transport followed redirects itself, the next host would skip the lookup and the
        // policy.
        request.followRedirects = false;
        // Pinning the vetted address keeps a second lookup from yielding a different one.
        request.connectAddress = addresses->first();
        request.maxBodyBytes = options.maxBytes;
        std::optional<HttpResponse> answer;
        try {
            auto send = f.http->send(request);
            answer = co_await withDeadline(clock, std::move(send), remaining());
        } catch (const HttpTransportException& e) {
            if (e.kind() == HttpTransportException::Kind::Timeout)
                co_return finish(Status::TimedOut, url);
            co_return finish(Status::Failed, url);
        } catch (...) {
            co_return finish(Status::Failed, url);
        }
        if (!answer)
            co_return finish(Status::TimedOut, url);
        HttpResponse response = std::move(*answer);
        if (isRedirect(response.status)) {
            const QByteArray location = response.header("location");
            if (location.isEmpty())
                co_return finish(Status::HttpError, url, response);
            // A relative location is resolved against the current URL, so "/b" keeps the scheme
            // and host.
            const QUrl next = url.resolved(QUrl(QString::fromUtf8(location)));
            // Matters when httpsOnly is false: http may step up to https, but https may not step
            // down.
            const bool downgrade = url.scheme().toLower() == QStringLiteral("https")
                && next.scheme().toLower() != QStringLiteral("https");
            if (!next.isValid() || next.host().isEmpty() || !acceptableScheme(next, options.httpsOnly) || downgrade)
                co_return finish(Status::RefusedUrl, next);
            url = next;
            continue;
        }
        if (response.status < 200 || response.status > 299)
            co_return finish(Status::HttpError, url, response);
        bool declared = false;
        const qint64 length = response.header("content-length").trimmed().toLongLong(&declared);
        // Without a readable content-length only the received size counts; exactly maxBytes still
        // passes.
        if ((declared && length > options.maxBytes) || response.body.size() > options.maxBytes)
            co_return finish(Status::TooLarge, url);
        response.finalUrl = url;
        co_return finish(Status::Ok, url, response);
    }
    co_return finish(Status::TooManyRedirects, url);
}

}  // namespace

GuardedFetch::GuardedFetch(HttpTransport& http, Clock& clock, AddressPolicy policy, HostResolver resolver)
    : m_http(&http), m_clock(&clock), m_policy(std::move(policy)), m_resolver(std::move(resolver))
{
}

QCoro::Task<GuardedFetchResult> GuardedFetch::fetch(QUrl url, GuardedFetchOptions options) const
{
    // The coroutine holds its own copy, so this object may go away meanwhile.
    return run(Fetcher{m_http, m_clock, m_policy, m_resolver}, std::move(url), std::move(options));
}

bool GuardedFetch::isAddressLiteral(const QString& host)
{
    return !QHostAddress(bareHost(host)).isNull();
}

bool GuardedFetch::isLocalName(const QString& host)
{
    QString name = host.toLower();
    // A trailing root dot names the same host, so "localhost." must compare like "localhost".
    while (name.endsWith(u'.'))
        name.chop(1);
    return name == QStringLiteral("localhost") || name.endsWith(QStringLiteral(".localhost"));
}
