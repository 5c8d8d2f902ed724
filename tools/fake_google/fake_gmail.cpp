#include "fake_gmail.h"

#include <QJsonObject>

FakeGmail::FakeGmail(FakeGoogleServer& server) : m_server(server)
{
    server.addRoute(QStringLiteral("gmail.users.getProfile"), "GET", QStringLiteral("/gmail/v1/users/([^/]+)/profile"),
                    [this](FakeRequest& r) { return profile(r); });
}

QStringList FakeGmail::readScopes()
{
    return {QStringLiteral("https://mail.google.com/"), QStringLiteral("https://www.googleapis.com/auth/gmail.modify"),
            QStringLiteral("https://www.googleapis.com/auth/gmail.readonly"),
            QStringLiteral("https://www.googleapis.com/auth/gmail.metadata")};
}

FakeGoogleServer::Caller FakeGmail::caller(const FakeRequest& request, const QStringList& anyOfScopes)
{
    FakeGoogleServer::Caller c = m_server.authenticate(request, anyOfScopes);
    if (!c)
        return c;
    const QString userId = request.arg(1);
    if (userId != QLatin1String("me") && userId != c.account->email) {
        const QString message = QStringLiteral("Delegation denied for ") + c.account->email;
        c.error = FakeResponse::googleError(403, message, QStringLiteral("PERMISSION_DENIED"), QStringLiteral("forbidden"));
        c.account = nullptr;
    }
    return c;
}

FakeResponse FakeGmail::profile(FakeRequest& request)
{
    const FakeGoogleServer::Caller c = caller(request, readScopes());
    if (!c)
        return c.error;
    const Mailbox& box = mailbox(c.account->email);
    return FakeResponse::json(QJsonObject{{QStringLiteral("emailAddress"), c.account->email},
                                          {QStringLiteral("messagesTotal"), box.messagesTotal},
                                          {QStringLiteral("threadsTotal"), box.threadsTotal},
                                          {QStringLiteral("historyId"), QString::number(box.historyId)}});
}
