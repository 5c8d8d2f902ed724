#pragma once

#include "platform/http_transport.h"
#include "services/gmail_rate_limited_client.h"
#include "services/gmail_service_exception.h"
#include "services/google_session_provider.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>
#include <utility>

// Query parameters of a Google API request in the order sent; a key with
// several values is repeated once per value.
using GoogleQuery = QList<std::pair<QString, QStringList>>;

// The client of the Gmail API (and of the People API for contacts) for every
// signed-in account. Each operation names its account by its e-mail address
// exactly as the stored session holds it.
class GmailService
{
public:
    // Without a client, one is made over the network transport and the
    // process-wide quota budget.
    explicit GmailService(GoogleSessionProvider& auth, std::unique_ptr<GmailRateLimitedClient> client = nullptr);
    virtual ~GmailService();
    GmailService(const GmailService&) = delete;
    GmailService& operator=(const GmailService&) = delete;

    GmailRateLimitedClient& client() { return *m_client; }

protected:
    // The account's stored session with a good access token; fails with "No
    // saved Google session for <id>." when no stored session has exactly that
    // e-mail (letter case matters).
    QCoro::Task<GoogleAuthSession> sessionFor(QString accountId);
    static HttpHeaders headers(const QString& accessToken);
    // Throws the worded GmailServiceException for any status outside 200..299.
    static void ensureSuccess(const HttpResponse& response, const QString& action);

    // The Gmail API URL of users/me/ followed by `segments` (each escaped as one path segment).
    static QUrl gmailUrl(const QStringList& segments, const GoogleQuery& query = {});
    // The People API URL of `segments` below its version root.
    static QUrl peopleUrl(const QStringList& segments, const GoogleQuery& query = {});

    // Sends one authorised request for the account and returns the answer
    // whatever its status; a body is JSON text in UTF-8.
    QCoro::Task<HttpResponse> sendRequest(QString accountId, QByteArray method, QUrl url,
                                          std::optional<QByteArray> jsonBody = std::nullopt);

private:
    GoogleSessionProvider& m_auth;
    std::unique_ptr<GmailRateLimitedClient> m_client;
};
