/*
 * Fetches pictures over HTTP, has them decoded and keeps the latest ones in memory by address. A
 * load is answered from the kept pictures or joins the running load of the same address; otherwise
 * fetch sends the request, passes the body to the decoder, stores the result and emits loaded. The
 * map of pictures and the order list hold the same addresses and must change together.
 */
#include "network_image_cache.h"

#include <QPointer>

#include <chrono>

namespace {

NetworkImageCache* g_images = nullptr;

}  // namespace

NetworkImageCache* networkImages()
{
    return g_images;
}

void setNetworkImages(NetworkImageCache* cache)
{
    g_images = cache;
}

NetworkImageCache::NetworkImageCache(HttpTransport& http, QObject* parent, Workers* workers, Clock* clock)
    : QObject(parent), m_http(http),
      m_decoder(workers ? *workers : Workers::shared(), clock ? *clock : Clock::system())
{
}

QImage NetworkImageCache::image(const QUrl& url) const
{
    return m_images.value(url);
}

bool NetworkImageCache::isLoading(const QUrl& url) const
{
    return m_loading.isRunning(url);
}

QCoro::Task<bool> NetworkImageCache::load(QUrl url)
{
    if (!url.isValid() || url.isEmpty())
        co_return false;
    if (m_images.contains(url))
        co_return true;
    auto start = [this, url] { return fetch(url); };
    auto joined = m_loading.join(this, url, std::move(start));
    co_return co_await std::move(joined);
}

QCoro::Task<bool> NetworkImageCache::fetch(QUrl url)
{
    // The cache may be destroyed while this coroutine is suspended, so after each wait self is
    // tested before members are used.
    QPointer<NetworkImageCache> self(this);
    QImage image;
    try {
        HttpRequest request;
        request.url = url;
        request.timeout = std::chrono::seconds(30);
        request.maxBodyBytes = maxBytes;
        auto send = m_http.send(request);
        const HttpResponse response = co_await std::move(send);
        if (self && response.status >= 200 && response.status <= 299) {
            const QString type = QString::fromLatin1(response.header("content-type"));
            auto decoding = m_decoder.decode(response.body, type);
            const DecodedImage picture = co_await std::move(decoding);
            image = picture.image;
        }
    } catch (...) {
    }
    if (!self)
        co_return false;
    m_loading.finish(url);
    const bool ok = !image.isNull();
    if (ok) {
        m_images.insert(url, image);
        m_order.removeAll(url);
        m_order.append(url);
        // With 24 pictures kept, a 25th drops the one loaded longest ago; reading a picture does
        // not renew its place.
        while (m_order.size() > capacity)
            m_images.remove(m_order.takeFirst());
    }
    emit loaded(url, ok);
    co_return ok;
}
