/*
 * Turns the loosely typed map from a mobile host's bridge into a typed registration, dropping
 * values of the wrong type instead of converting them.
 */
#include "google/ios_push_registration.h"

namespace {

std::optional<QString> textOf(const QVariantMap& map, const QString& key)
{
    // A missing key gives an invalid variant, which fails the type check too.
    const QVariant value = map.value(key);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

}  // namespace

IosPushRegistration IosPushRegistration::fromMap(const QVariantMap& map)
{
    IosPushRegistration r;
    const QVariant authorized = map.value(QStringLiteral("authorized"));
    r.authorized = authorized.typeId() == QMetaType::Bool && authorized.toBool();
    r.token = textOf(map, QStringLiteral("token"));
    r.environment = textOf(map, QStringLiteral("environment"));
    r.bundleId = textOf(map, QStringLiteral("bundleId"));
    return r;
}
