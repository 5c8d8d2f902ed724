#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

// The push registration a mobile host reports through its bridge. Desktop
// hosts have no such bridge, so none is ever made there.
struct IosPushRegistration
{
    bool authorized = false;
    std::optional<QString> token;
    std::optional<QString> environment;
    std::optional<QString> bundleId;

    // Keys "authorized", "token", "environment", "bundleId"; `authorized` is
    // set only by the boolean true, the texts only by text values.
    static IosPushRegistration fromMap(const QVariantMap& map);

    // Only an authorized registration with all three texts can be used.
    bool counts() const { return authorized && token && environment && bundleId; }
};
