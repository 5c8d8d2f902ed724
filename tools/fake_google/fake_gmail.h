#pragma once

#include "fake_google_server.h"

#include <QString>

#include <map>

// Gmail API v1 under /gmail/v1/users/{userId}/..., where {userId} is "me"
// or the caller's own address.
//
// Routes: "gmail.users.getProfile" GET /gmail/v1/users/{userId}/profile.
class FakeGmail
{
public:
    // One account's mailbox.
    struct Mailbox
    {
        qint64 historyId = 1000;
        int messagesTotal = 0;
        int threadsTotal = 0;
    };

    explicit FakeGmail(FakeGoogleServer& server);

    Mailbox& mailbox(const QString& email) { return m_mailboxes[email]; }

    // Scopes that allow reading a mailbox.
    static QStringList readScopes();

private:
    // The caller's account when the path's {userId} (request.arg(1)) names it.
    FakeGoogleServer::Caller caller(const FakeRequest& request, const QStringList& anyOfScopes);
    FakeResponse profile(FakeRequest& request);

    FakeGoogleServer& m_server;
    std::map<QString, Mailbox> m_mailboxes;
};
