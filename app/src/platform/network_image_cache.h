#pragma once

#include "http_transport.h"
#include "safe_image_decoder.h"
#include "shared_loads.h"

#include <QCoroTask>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QUrl>

// Decoded pictures fetched over HTTP, kept by address (the most recent few).
// A load that fails is not kept, so the next request for the address tries
// again.
class NetworkImageCache : public QObject
{
    Q_OBJECT

public:
    static constexpr int capacity = 24;
    static constexpr qint64 maxBytes = 16 * 1024 * 1024;

    // Pictures are decoded on `workers` (the shared pool when null) within
    // the decoder's budget, timed by `clock` (the system clock when null).
    explicit NetworkImageCache(HttpTransport& http, QObject* parent = nullptr, Workers* workers = nullptr,
                               Clock* clock = nullptr);

    // The decoded picture, or a null image while it loads or when it is unknown.
    QImage image(const QUrl& url) const;
    bool isLoading(const QUrl& url) const;
    // Loads `url` unless it is cached (then at once) or loading (then shares
    // that load). True when the picture is ready; never throws.
    QCoro::Task<bool> load(QUrl url);

signals:
    // A load ended; `ok` tells whether the picture is now cached.
    void loaded(const QUrl& url, bool ok);

private:
    QCoro::Task<bool> fetch(QUrl url);

    HttpTransport& m_http;
    SafeImageDecoder m_decoder;
    QHash<QUrl, QImage> m_images;
    QList<QUrl> m_order;  // least recently loaded first
    SharedLoads<QUrl> m_loading;
};

// The process-wide cache; null until the shell installs one.
NetworkImageCache* networkImages();
void setNetworkImages(NetworkImageCache* cache);
