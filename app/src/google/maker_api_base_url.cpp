/*
 * Checks the build-time setting and normalises it into a base URL, giving none for unusable text.
 */
#include "google/maker_api_base_url.h"

#include "platform/ecma_regex.h"

std::optional<QUrl> makerApiBaseUrl(const QString& setting)
{
    const QString trimmed = ecma::trim(setting);
    if (trimmed.isEmpty())
        return std::nullopt;
    QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.authority().isEmpty())
        return std::nullopt;
    if (url.scheme().toLower() != u"https" && url.host().toLower() != u"localhost")
        return std::nullopt;
    const QString path = url.path(QUrl::FullyEncoded);
    // Without the slash, resolving "v1/receipts" against "/api" would replace "api" instead of
    // going below it.
    if (!path.endsWith(u'/'))
        url.setPath(path + u'/', QUrl::StrictMode);
    return url;
}
