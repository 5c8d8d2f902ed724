/*
 * Keeps one process-wide set of build values, filled from the generated header on first use.
 * setCurrent overwrites it in place, so references obtained earlier from current() show the new
 * values.
 */
#include "build_settings.h"

#include "build_config.h"

namespace {

BuildSettings& storage()
{
    static BuildSettings settings{QString::fromUtf8(mirl::build::kOAuthClientId),
                                  QString::fromUtf8(mirl::build::kOAuthClientSecret),
                                  QString::fromUtf8(mirl::build::kApiBaseUrl),
                                  QString::fromUtf8(mirl::build::kSiteBaseUrl)};
    return settings;
}

}  // namespace

const BuildSettings& BuildSettings::current() { return storage(); }

void BuildSettings::setCurrent(const BuildSettings& settings) { storage() = settings; }
