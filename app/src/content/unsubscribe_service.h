#pragma once

#include "models/mail_models.h"
#include "platform/http_transport.h"

#include <QCoroTask>

#include <memory>

// Carries out a sender's one-click unsubscribe request (RFC 8058): one POST
// of "List-Unsubscribe=One-Click" to the address the message names, with no
// cookies, credentials or Google tokens.
class UnsubscribeService
{
public:
    // Without a transport the network one is used.
    explicit UnsubscribeService(std::shared_ptr<HttpTransport> http = nullptr);

    // Completes when the sender accepted (any status from 200 to 399: a
    // redirect is not followed and counts as accepted). Fails with
    // UnsubscribeException when the message offers no verified one-click
    // request, when its address is not https to a named host, or when the
    // sender answers with another status; network failures pass unchanged.
    QCoro::Task<> performOneClick(MailUnsubscribeInfo info);

private:
    std::shared_ptr<HttpTransport> m_http;
};
