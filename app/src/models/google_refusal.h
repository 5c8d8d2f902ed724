#pragma once

#include "platform/timestamp.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// What a Google API answered when it refused a request, read from its JSON
// error body ({"error": {"code", "message", "status", "errors": [{"reason"}],
// "details": [{"reason"}]}}). Refusals are told apart by these fields and
// the HTTP status, never by words in the message.
struct GoogleRefusal
{
    int httpStatus = 0;
    QString message;      // error.message
    QString status;       // error.status: "RESOURCE_EXHAUSTED", "PERMISSION_DENIED", ...
    QStringList reasons;  // error.errors[].reason, then error.details[].reason

    // Any body: a missing or non-JSON one leaves only the status.
    static GoogleRefusal read(int httpStatus, const QByteArray& body);

    bool hasReason(const QString& reason) const { return reasons.contains(reason); }
    // Too many requests for now (429, rateLimitExceeded, userRateLimitExceeded,
    // quotaExceeded, RESOURCE_EXHAUSTED): back off and ask again.
    bool isRateLimit() const;
    // The user's Drive is full: no retry helps until space is freed.
    bool isStorageFull() const { return hasReason(QStringLiteral("storageQuotaExceeded")); }
    // 500, 502, 503 or 504: the same request may well succeed a moment later.
    bool isServerError() const;
    // Fails the same way every time it is sent: 400, 413, 422, and a 403 in
    // Google's own words that is neither a rate limit nor a full Drive.
    bool isPermanent() const;
    // The end of a lock-out that the message names ("User-rate limit
    // exceeded. Retry after 2026-03-02T10:15:00.000Z"), in UTC.
    std::optional<Timestamp> retryAfter() const;
};
