/*
 * Wires a GmailService to a scripted transport, a fake session store, a quota budget and a
 * hand-driven clock, so a test can run the client without a network. Replies are put on the
 * transport before a call; afterwards the accessors read the recorded requests by index, in
 * sending order. Transport, rate limiter, budget and write path share the one clock, so advancing
 * it moves them together.
 */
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
    static inline const QString uploadBase = QStringLiteral("https://gmail.googleapis.com/upload/gmail/v1/users/me/");
    static inline const QString peopleBase = QStringLiteral("https://people.googleapis.com/v1/");

    // Declared first because the transport, the budget and the client take it by address or
    // reference: members are built in this order and destroyed in reverse.
    ManualClock clock;
    std::shared_ptr<ScriptedHttpTransport> transport = std::make_shared<ScriptedHttpTransport>(&clock);
    GmailQuotaBudget budget{clock};
    RigSessions sessions;
    std::unique_ptr<GmailService> gmail;

    ScriptedRig()
    {
        sessions.add(me);
        auto client = std::make_unique<GmailRateLimitedClient>(transport, clock, budget);
        // A constant draw takes chance out of the client, so the waits a test has to step over
        // stay the same from run to run.
        client->setRandomSource([] { return 0.5; });
        gmail = std::make_unique<GmailService>(sessions, std::move(client));
        gmail->setWriteClock(clock);
    }

    const HttpRequest& sent(qsizetype i) const { return transport->requests.at(i); }
    QString url(qsizetype i) const { return sent(i).url.toString(QUrl::FullyEncoded); }
    QJsonObject json(qsizetype i) const { return QJsonDocument::fromJson(sent(i).body).object(); }

    // The two parts of a multipart upload: the JSON metadata and the message.
    QList<QByteArray> uploadParts(qsizetype i) const
    {
        const QByteArray type = sent(i).header("Content-Type");
        // The line end before a boundary belongs to the delimiter. Putting one in front of the
        // body as well lets the first boundary match; the 9 skips "boundary=".
        const QByteArray delimiter = "\r\n--" + type.mid(type.indexOf("boundary=") + 9);
        const QByteArray body = "\r\n" + sent(i).body;
        QList<QByteArray> parts;
        qsizetype pos = body.indexOf(delimiter);
        for (qsizetype next; pos >= 0 && (next = body.indexOf(delimiter, pos + delimiter.size())) >= 0; pos = next) {
            // The 2 steps over the line end after the boundary. The closing delimiter ends the
            // last part and opens none, since no further match follows it.
            const QByteArray part = body.mid(pos + delimiter.size() + 2, next - pos - delimiter.size() - 2);
            parts.append(part.mid(part.indexOf("\r\n\r\n") + 4));
        }
        return parts;
    }
    QJsonObject metadata(qsizetype i) const { return QJsonDocument::fromJson(uploadParts(i).value(0)).object(); }
    // value() gives empty bytes for a missing part, so a malformed upload fails a comparison
    // instead of an index check.
    QString mime(qsizetype i) const { return QString::fromUtf8(uploadParts(i).value(1)); }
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
