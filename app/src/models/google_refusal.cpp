/*
 * Turns the JSON error body of a refused Google API call into fields and sorts the refusal into
 * kinds. read() fills the struct, and the tests after it look only at those stored fields.
 * isRateLimit() and isPermanent() both check for a full Drive, which counts as neither.
 * retryAfter() alone takes its answer from the message text.
 */
#include "models/google_refusal.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// A value that is not an array reads as an empty one, so a missing list adds nothing. A reason
// named in both lists is kept once, at its first place.
void addReasons(const QJsonValue& list, QStringList& reasons)
{
    for (const QJsonValue& entry : list.toArray()) {
        const QJsonValue reason = entry.toObject().value(QStringLiteral("reason"));
        if (reason.isString() && !reason.toString().isEmpty() && !reasons.contains(reason.toString()))
            reasons.append(reason.toString());
    }
}

}  // namespace

GoogleRefusal GoogleRefusal::read(int httpStatus, const QByteArray& body)
{
    GoogleRefusal refusal;
    refusal.httpStatus = httpStatus;
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    const QJsonValue error = doc.isObject() ? doc.object().value(QStringLiteral("error")) : QJsonValue();
    if (!error.isObject())
        return refusal;
    const QJsonObject e = error.toObject();
    const QJsonValue message = e.value(QStringLiteral("message"));
    if (message.isString())
        refusal.message = message.toString();
    const QJsonValue status = e.value(QStringLiteral("status"));
    if (status.isString())
        refusal.status = status.toString();
    addReasons(e.value(QStringLiteral("errors")), refusal.reasons);
    addReasons(e.value(QStringLiteral("details")), refusal.reasons);
    return refusal;
}

bool GoogleRefusal::isRateLimit() const
{
    // A full Drive wins over the marks of a rate limit: reasons storageQuotaExceeded and
    // quotaExceeded together answer false here.
    if (isStorageFull())
        return false;
    if (httpStatus == 429 || status == u"RESOURCE_EXHAUSTED")
        return true;
    for (const char* reason : {"rateLimitExceeded", "userRateLimitExceeded", "quotaExceeded", "RATE_LIMIT_EXCEEDED"}) {
        if (hasReason(QString::fromLatin1(reason)))
            return true;
    }
    return false;
}

bool GoogleRefusal::isServerError() const
{
    return httpStatus == 500 || httpStatus == 502 || httpStatus == 503 || httpStatus == 504;
}

bool GoogleRefusal::isPermanent() const
{
    if (httpStatus == 400 || httpStatus == 413 || httpStatus == 422)
        return true;
    // A 403 page without Google's error body came from something in between
    // (a proxy, a portal), not from Google. A daily limit passes with the day.
    const bool google = !message.isEmpty() || !status.isEmpty() || !reasons.isEmpty();
    // A 403 with a reason such as "forbidden" is permanent, while a 403 with an empty body leaves
    // all three fields empty and is not.
    return httpStatus == 403 && google && !isRateLimit() && !isStorageFull()
           && !hasReason(QStringLiteral("dailyLimitExceeded"));
}

std::optional<Timestamp> GoogleRefusal::retryAfter() const
{
    static const QString marker = QStringLiteral("Retry after ");
    const qsizetype at = message.lastIndexOf(marker, -1, Qt::CaseInsensitive);
    if (at < 0)
        return std::nullopt;
    QStringView rest = QStringView(message).mid(at + marker.size()).trimmed();
    qsizetype end = 0;
    while (end < rest.size() && !rest.at(end).isSpace())
        ++end;
    rest = rest.left(end);
    // Punctuation that ends the sentence is cut off, so "2026-03-02T10:15:00.000Z." still ends in
    // Z for the zone test below.
    while (rest.endsWith(u'.') || rest.endsWith(u','))
        rest.chop(1);
    // Only a time with its zone: a bare local time is not what Google sends.
    if (!rest.endsWith(u'Z') && !rest.contains(u'+'))
        return std::nullopt;
    const std::optional<Timestamp> when = Timestamp::parseIso8601(rest);
    if (!when)
        return std::nullopt;
    return when->toUtc();
}
