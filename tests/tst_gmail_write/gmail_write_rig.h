#pragma once

#include "fake_sessions.h"
#include "manual_clock.h"
#include "scripted_http_transport.h"

#include "google/gmail_quota_budget.h"
#include "google/gmail_rate_limited_client.h"
#include "google/gmail_service.h"
#include "google/google_session_provider.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <functional>
#include <memory>

using RigSessions = FakeSessions;

// The Gmail client over a scripted transport with its own clock and budget.
struct ScriptedRig
{
    static inline const QString me = QStringLiteral("me@example.com");
    static inline const QString gmailBase = QStringLiteral("https://gmail.googleapis.com/gmail/v1/users/me/");
    static inline const QString peopleBase = QStringLiteral("https://people.googleapis.com/v1/");

    ManualClock clock;
    std::shared_ptr<ScriptedHttpTransport> transport = std::make_shared<ScriptedHttpTransport>(&clock);
    GmailQuotaBudget budget{clock};
    RigSessions sessions;
    std::unique_ptr<GmailService> gmail;

    ScriptedRig()
    {
        sessions.add(me);
        auto client = std::make_unique<GmailRateLimitedClient>(transport, clock, budget);
        client->setRandomSource([] { return 0.5; });
        gmail = std::make_unique<GmailService>(sessions, std::move(client));
        gmail->setWriteClock(clock);
    }

    const HttpRequest& sent(qsizetype i) const { return transport->requests.at(i); }
    QString url(qsizetype i) const { return sent(i).url.toString(QUrl::FullyEncoded); }
    QJsonObject json(qsizetype i) const { return QJsonDocument::fromJson(sent(i).body).object(); }
};

// The MIME text of a raw message.
inline QString mimeOf(const QString& raw)
{
    return QString::fromUtf8(QByteArray::fromBase64(raw.toLatin1(), QByteArray::Base64UrlEncoding));
}

// The header lines of a MIME text (up to the first empty line).
inline QStringList headerLinesOf(const QString& mime)
{
    return mime.left(mime.indexOf(QStringLiteral("\r\n\r\n"))).split(QStringLiteral("\r\n"));
}
