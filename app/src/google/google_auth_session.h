#pragma once

#include "platform/timestamp.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

class JsonWriter;

// One signed-in Google account: its tokens and profile. A refresh makes a
// new value; the stored list of these is kept by GoogleOAuthService.
struct GoogleAuthSession
{
    QString email;  // the key of the stored list, compared exactly
    QString name;
    QString accessToken;
    QString refreshToken;
    Timestamp expiresAt;  // local time
    std::optional<QString> pictureUrl;
    std::optional<QString> clientId;  // kept from storage, never set here

    // True when the access token lapses within 120 s of `now`.
    bool needsRefresh(const Timestamp& now) const;
    GoogleAuthSession copyWith(QString newAccessToken, Timestamp newExpiresAt, QString newRefreshToken) const;

    // Throws FormatException when a required key is missing or of the wrong
    // type, or "expiresAt" does not parse.
    static GoogleAuthSession fromJson(const QJsonObject& json);
    void writeJson(JsonWriter& writer) const;
    QByteArray toJson() const;
};
