#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// The maker's API base URL from its build-time setting, or none when the
// setting switches the maker's features off: after trimming it must be non-
// empty, have a scheme and an authority, and be https or on the host
// "localhost". The path of the result ends with "/", so endpoints resolve
// below it as relative references ("v1/receipts").
std::optional<QUrl> makerApiBaseUrl(const QString& setting);
