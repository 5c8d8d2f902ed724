#pragma once

#include "fake_google_server.h"

#include "google/gmail_quota_budget.h"
#include "google/gmail_rate_limited_client.h"
#include "platform/clock.h"
#include "platform/google_endpoints.h"
#include "platform/http_transport.h"

#include <memory>
#include <stdexcept>

// The in-process Google stand-in listening on 127.0.0.1, with every service's
// endpoint pointed at it until the fixture goes. Rigs derive from it, so that
// the server is there before anything of theirs and goes after it.
struct FakeGoogleFixture
{
    FakeGoogleServer server;
    GmailQuotaBudget budget;

    FakeGoogleFixture()
    {
        if (!server.listen())
            throw std::runtime_error("the fake server did not start");
        GoogleEndpoints::setCurrent(GoogleEndpoints::local(server.baseUrl()));
    }
    ~FakeGoogleFixture() { GoogleEndpoints::setCurrent(GoogleEndpoints::production()); }

    FakeGoogleFixture(const FakeGoogleFixture&) = delete;
    FakeGoogleFixture& operator=(const FakeGoogleFixture&) = delete;

    // A real client over the network, on the fixture's quota budget.
    std::unique_ptr<GmailRateLimitedClient> client(Clock& clock = Clock::system())
    {
        return std::make_unique<GmailRateLimitedClient>(std::make_shared<NetworkHttpTransport>(), clock, budget);
    }
};
