#pragma once

#include "brand_logo_lookup.h"

#include "platform/address_policy.h"

#include <QCoroTask>
#include <QObject>
#include <QPicture>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class Clock;
class HttpTransport;
class Workers;

// A sender logo ready to draw.
struct BrandLogo
{
    std::shared_ptr<const QPicture> picture;
    QSizeF size;  // the picture's own size; never empty
    bool verified = false;
};

struct BrandLogosEnvironment
{
    QString applicationSupport;           // the standard folder when empty
    std::shared_ptr<HttpTransport> http;  // the network, made on first use, when empty
    Clock* clock = nullptr;               // the system clock when null
    Workers* workers = nullptr;           // the shared thread pool when null
    QUrl resolver;                        // the current endpoints' DNS-over-HTTPS resolver when empty
    AddressPolicy addressPolicy = isPublicAddress;
    HostResolver hostResolver = resolveHost;
    std::optional<QStringList> trustedRoots;  // the built-in mark roots when none
    // Replaces the whole lookup of one domain (tests of the cache alone).
    std::function<QCoro::Task<std::optional<BrandLogoLookupResult>>(QString domain)> lookUp;
};

// The sender logos the avatars show: decoded logos in memory, the compiled
// logos and an index of every lookup in "brand_logos" of the data folder,
// lookups on request (three at a time, one per domain), no second lookup of a
// domain within 3 days without a logo, 7 days with one, or an hour after a
// failure. `changed` fires at most once per pass of the event loop.
class BrandLogos : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::seconds foundFreshness{604800};
    static constexpr std::chrono::seconds missingFreshness{259200};
    static constexpr std::chrono::seconds retryAfterFailure{3600};
    static constexpr std::chrono::milliseconds indexSaveDelay{1000};
    static constexpr int logoLimit = 300;
    static constexpr int lookupSlots = 3;

    explicit BrandLogos(BrandLogosEnvironment environment = {}, QObject* parent = nullptr);
    ~BrandLogos() override;

    // Makes the folder and loads the index, once.
    void start();
    // Brings the logos of the senders' domains; completes when each has been
    // found, read, looked up, skipped or failed. Does nothing before start().
    QCoro::Task<> prefetch(QStringList addresses);
    // The logo held in memory for the address's domain. Never waits.
    std::optional<BrandLogo> logoFor(const std::optional<QString>& address) const;
    // Stops a pending index save and lets go of the network.
    void dispose();

    int activeLookups() const;
    int logoCount() const;
    // The folder, once start() has made it (empty before or when it failed).
    QString folder() const;

    // "<40 hex digits of SHA-1 of the domain>.vec"
    static QString fileName(const QString& domain);
    // Compiled logo bytes to a logo; none when they do not decode to a picture with a size.
    static std::optional<BrandLogo> decodePicture(const QByteArray& bytes, bool verified);

    struct Core;

signals:
    void changed();

private:
    std::shared_ptr<Core> m_core;
};

// The process-wide cache: the installed one, else one with default
// surroundings made on first use.
BrandLogos& brandLogos();
// Installs `logos` (the caller keeps it alive; null restores the default).
void setBrandLogos(BrandLogos* logos);

// Fires when the process-wide cache's logos change or another one is installed.
class BrandLogosNotifier : public QObject
{
    Q_OBJECT

signals:
    void changed();
};
BrandLogosNotifier& brandLogosNotifier();
