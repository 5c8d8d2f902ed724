#pragma once

#include "address_policy.h"
#include "clock.h"
#include "http_transport.h"

#include <QCoroTask>
#include <QUrl>

#include <chrono>

// Limits for one fetch from an address that someone outside controls.
struct GuardedFetchOptions
{
    HttpHeaders headers;
    // Start of the answer, and every gap between two pieces of it.
    std::chrono::milliseconds responseTimeout{4000};
    // The whole fetch, every lookup and redirect hop included.
    std::chrono::milliseconds deadline{10000};
    // Body bytes accepted, declared or received.
    qint64 maxBytes = 3145728;
    int redirectLimit = 5;
    // False also allows http (never a step down from https on a redirect).
    bool httpsOnly = true;
    // True refuses a host written as an address and any "localhost" name
    // before a lookup; the addresses a name resolves to are checked either way.
    bool refuseLiteralHosts = true;
};

struct GuardedFetchResult
{
    enum class Status {
        Ok,              // a 2xx answer within the limits
        RefusedUrl,      // scheme, literal host, local name or a bad redirect target
        RefusedAddress,  // resolves to an address the policy refuses
        NotResolved,
        HttpError,       // a non-2xx final answer (kept in `response`)
        TooLarge,
        TimedOut,
        Failed,          // no answer (connection refused, reset, TLS, ...)
        TooManyRedirects,
    };
    Status status = Status::Failed;
    HttpResponse response;
    QUrl finalUrl;

    bool ok() const { return status == Status::Ok; }
};

// GET from an address a sender or a web page chose: only http(s) (https only
// by default), every hop's host resolved and each of its addresses vetted by
// the policy before connecting to exactly the vetted address, redirects
// followed by hand, an overall deadline and a size cap. Never throws.
// The transport and the clock must outlive every fetch; the object itself
// may go away while fetches run.
class GuardedFetch
{
public:
    GuardedFetch(HttpTransport& http, Clock& clock, AddressPolicy policy = isPublicAddress,
                 HostResolver resolver = resolveHost);

    QCoro::Task<GuardedFetchResult> fetch(QUrl url, GuardedFetchOptions options) const;

    // True for a host written as an IPv4/IPv6 address (bracketed or not).
    static bool isAddressLiteral(const QString& host);
    // True for "localhost" and names under it.
    static bool isLocalName(const QString& host);

private:
    HttpTransport* m_http;
    Clock* m_clock;
    AddressPolicy m_policy;
    HostResolver m_resolver;
};
