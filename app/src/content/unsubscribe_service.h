#pragma once

#include "models/mail_models.h"
#include "platform/address_policy.h"
#include "platform/http_transport.h"

#include <QCoroTask>

#include <memory>

// Carries out a sender's one-click unsubscribe request (RFC 8058): one POST
// of "List-Unsubscribe=One-Click" to the address the message names, with no
// cookies, credentials or Google tokens.
class UnsubscribeService
{
public:
    // Without a transport the network one is used. The host the message names
    // is looked up with `resolver`, and the post goes only to an address the
    // policy accepts (never into the user's own machine or network).
    explicit UnsubscribeService(std::shared_ptr<HttpTransport> http = nullptr, AddressPolicy policy = isPublicAddress,
                                HostResolver resolver = resolveHost);

    // Completes when the sender accepted (any status from 200 to 399: a
    // redirect is not followed and counts as accepted). Fails with
    // UnsubscribeException when the message offers no verified one-click
    // request, when its address is not https to a named host, when that host
    // does not resolve or resolves to an address the policy refuses, or when
    // the sender answers with another status; network failures pass unchanged.
    QCoro::Task<> performOneClick(MailUnsubscribeInfo info);

private:
    std::shared_ptr<HttpTransport> m_http;
    AddressPolicy m_policy;
    HostResolver m_resolver;
};
