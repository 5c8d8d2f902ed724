#pragma once

#include "platform/address_policy.h"
#include "platform/shared_loads.h"

#include <QCoroTask>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>

#include <list>
#include <memory>

class Clock;
class HttpTransport;
class Workers;

// Decoded photos of people (contact photos, account pictures), fetched by
// address through the guarded fetch and decoded off the UI thread. Each
// address is fetched once while it is kept; a failed one is not tried again
// for an hour. The most recently used photos are kept, within a count and a
// size.
class SenderPhotoCache : public QObject
{
    Q_OBJECT

public:
    static constexpr int capacity = 1000;
    static constexpr qint64 maxBytes = 4 * 1024 * 1024;  // one download
    static constexpr qint64 maxCachedBytes = 64 * 1024 * 1024;  // decoded photos kept
    static constexpr qint64 failureBlockSecs = 3600;

    SenderPhotoCache(std::shared_ptr<HttpTransport> http, Clock& clock, Workers& workers, AddressPolicy policy = isPublicAddress,
                     HostResolver resolver = resolveHost, QObject* parent = nullptr);
    ~SenderPhotoCache() override;

    // The photo when it is loaded; otherwise a null image, and its load starts
    // unless it is running or failed within the hour.
    QImage photo(const QString& url);
    // The photo when it is loaded, without starting anything.
    QImage cached(const QString& url) const;
    bool isLoading(const QString& url) const;
    // Loads `url` unless it is cached (then at once) or loading (then shares
    // that load). True when the photo is ready; never throws.
    QCoro::Task<bool> load(QString url);

signals:
    // A load ended; `ok` tells whether the photo is now cached.
    void loaded(const QString& url, bool ok);

private:
    QCoro::Task<bool> fetch(QString url);
    void keep(const QString& url, const QImage& image);

    std::shared_ptr<HttpTransport> m_http;
    Clock& m_clock;
    Workers& m_workers;
    AddressPolicy m_policy;
    HostResolver m_resolver;
    std::list<std::pair<QString, QImage>> m_photos;  // least recently used first
    QHash<QString, std::list<std::pair<QString, QImage>>::iterator> m_index;
    SharedLoads<QString> m_loading;
    qint64 m_bytes = 0;
    QHash<QString, qint64> m_failures;  // url -> micros of the failure
};
