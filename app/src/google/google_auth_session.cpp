/*
 * Converts a session to and from its stored JSON and decides when its access token is due for
 * renewal. fromJson reads through two helpers that separate a missing value from one of the wrong
 * type, and writeJson emits the same keys, so what one writes the other accepts. copyWith carries
 * a refresh into a new value and leaves the profile as it was.
 */
#include "google_auth_session.h"

#include "platform/app_exception.h"
#include "platform/json_writer.h"

namespace {

// An empty string passes; the check covers presence and type.
QString requiredText(const QJsonObject& json, const QString& key)
{
    const QJsonValue v = json.value(key);
    if (!v.isString())
        throw FormatException(QStringLiteral("Google session: \"%1\" is missing or not a string.").arg(key));
    return v.toString();
}

// JSON null counts as absent, which is how writeJson records a missing picture. Another type
// throws instead of being dropped.
std::optional<QString> optionalText(const QJsonObject& json, const QString& key)
{
    const QJsonValue v = json.value(key);
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isString())
        throw FormatException(QStringLiteral("Google session: \"%1\" is not a string.").arg(key));
    return v.toString();
}

}  // namespace

// With now at 10:00:00 the limit is 10:02:00: an expiry of 10:01:59 needs a refresh, one of
// exactly 10:02:00 does not.
bool GoogleAuthSession::needsRefresh(const Timestamp& now) const { return expiresAt.isBefore(now.addSecs(120)); }

// The e-mail stays the same, so the copy still matches its entry in the stored list.
GoogleAuthSession GoogleAuthSession::copyWith(QString newAccessToken, Timestamp newExpiresAt,
                                              QString newRefreshToken) const
{
    GoogleAuthSession s = *this;
    s.accessToken = std::move(newAccessToken);
    s.expiresAt = newExpiresAt;
    s.refreshToken = std::move(newRefreshToken);
    return s;
}

GoogleAuthSession GoogleAuthSession::fromJson(const QJsonObject& json)
{
    GoogleAuthSession s;
    s.email = requiredText(json, QStringLiteral("email"));
    // The e-mail has to be read first, since it stands in for a missing name.
    s.name = optionalText(json, QStringLiteral("name")).value_or(s.email);
    s.accessToken = requiredText(json, QStringLiteral("accessToken"));
    s.refreshToken = requiredText(json, QStringLiteral("refreshToken"));
    const QString expires = requiredText(json, QStringLiteral("expiresAt"));
    const std::optional<Timestamp> parsed = Timestamp::parseIso8601(expires);
    if (!parsed)
        throw FormatException(QStringLiteral("Google session: \"expiresAt\" is not a date-time."));
    s.expiresAt = *parsed;
    s.pictureUrl = optionalText(json, QStringLiteral("pictureUrl"));
    s.clientId = optionalText(json, QStringLiteral("clientId"));
    return s;
}

void GoogleAuthSession::writeJson(JsonWriter& w) const
{
    w.beginObject();
    w.field(u"email", email);
    w.field(u"name", name);
    w.field(u"accessToken", accessToken);
    w.field(u"refreshToken", refreshToken);
    w.field(u"expiresAt", expiresAt.toIso8601());
    if (pictureUrl)
        w.field(u"pictureUrl", *pictureUrl);
    else
        w.nullField(u"pictureUrl");
    // An absent clientId leaves the key out altogether, unlike pictureUrl; fromJson reads both
    // forms as no value.
    if (clientId)
        w.field(u"clientId", *clientId);
    w.endObject();
}

QByteArray GoogleAuthSession::toJson() const
{
    JsonWriter w;
    writeJson(w);
    return w.bytes();
}
