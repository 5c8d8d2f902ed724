#pragma once

#include "platform/address_policy.h"
#include "platform/app_exception.h"
#include "platform/clock.h"
#include "platform/http_transport.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <optional>

class Workers;

// A logo lookup that did not complete ("DNS", "refused", "too big" or the
// transport's failure); the cache tries the domain again later.
class BrandLogoLookupException : public AppException
{
public:
    using AppException::AppException;
};

// A found logo: the compiled vector picture (QPicture data) and whether the
// mark is a registered or government mark.
struct BrandLogoLookupResult
{
    QByteArray vector;
    bool verified = false;
};

// What the lookup needs from the outside world.
struct BrandLogoLookupEnvironment
{
    HttpTransport* http = nullptr;
    Clock* clock = nullptr;
    Workers* workers = nullptr;
    QUrl resolver;  // the DNS-over-HTTPS JSON endpoint
    AddressPolicy addressPolicy = isPublicAddress;
    HostResolver hostResolver = resolveHost;
    QStringList trustedRoots;  // SHA-256 fingerprints
};

// Finds the logo of one sender domain: the brand-indicator TXT record through
// the resolver, the evidence document the record names (fetched through the
// guarded fetch), then the certificate checks and the SVG compilation on a
// worker thread.
class BrandLogoLookup
{
public:
    static constexpr std::chrono::milliseconds txtTimeout{8000};
    static constexpr std::chrono::milliseconds evidenceTimeout{8000};
    // Overall bound of one evidence download, redirects included.
    static constexpr std::chrono::milliseconds evidenceDeadline{30000};
    static constexpr qint64 evidenceLimit = 524288;

    explicit BrandLogoLookup(BrandLogoLookupEnvironment environment);

    // The logo of `domain`, none when it has none; throws
    // BrandLogoLookupException when the lookup did not complete.
    QCoro::Task<std::optional<BrandLogoLookupResult>> lookUp(QString domain) const;
    // The TXT texts of `name`.
    QCoro::Task<QStringList> txt(QString name) const;
    // The evidence document at an https URL, as Latin-1 text; none when the
    // address may not be fetched (a private or local host).
    QCoro::Task<std::optional<QString>> download(QUrl url) const;

    // The worker step: certificate checks, then the SVG compiled to a picture.
    static std::optional<BrandLogoLookupResult> inspect(QStringList domains, qint64 nowMsecs, QString pem,
                                                        QStringList roots);

private:
    BrandLogoLookupEnvironment m_env;
};

// True when the SVG holds nothing that reaches outside the document or runs
// code: no DTD or entities, scripts, foreign objects, embedded or linked
// images, event attributes, and no reference other than "#fragment".
bool isSelfContainedSvg(const QByteArray& svg);

// The SVG drawn into a picture's serialised form; none when it is refused,
// does not parse or has an empty size.
std::optional<QByteArray> compileLogoSvg(const QString& svg);
