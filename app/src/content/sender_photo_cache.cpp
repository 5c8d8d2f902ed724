/*
 * Serves sender photos from memory and fetches missing ones in the background. photo() answers at
 * once and may start load(), which joins callers of the same address onto one fetch(); that
 * downloads, decodes, stores the outcome and emits loaded. m_photos holds the images in order of
 * use while m_index points into it, so both must change together, and m_bytes must follow each
 * insertion and removal.
 */
#include "sender_photo_cache.h"

#include "platform/async.h"
#include "platform/clock.h"
#include "platform/guarded_fetch.h"
#include "platform/safe_image_decoder.h"
#include "platform/workers.h"

#include <QPointer>
#include <QUrl>

using namespace std::chrono_literals;

SenderPhotoCache::SenderPhotoCache(std::shared_ptr<HttpTransport> http, Clock& clock, Workers& workers, AddressPolicy policy,
                                   HostResolver resolver, QObject* parent)
    : QObject(parent), m_http(std::move(http)), m_clock(clock), m_workers(workers), m_policy(std::move(policy)),
      m_resolver(std::move(resolver))
{
}

SenderPhotoCache::~SenderPhotoCache() = default;

QImage SenderPhotoCache::cached(const QString& url) const
{
    const auto found = m_index.constFind(url);
    return found == m_index.constEnd() ? QImage() : (*found)->second;
}

bool SenderPhotoCache::isLoading(const QString& url) const
{
    return m_loading.isRunning(url);
}

QImage SenderPhotoCache::photo(const QString& url)
{
    if (const auto found = m_index.constFind(url); found != m_index.constEnd()) {
        // Moving the list node to the end marks the photo as just used. splice keeps iterators
        // valid, so m_index needs no update; cached() leaves the order alone.
        m_photos.splice(m_photos.end(), m_photos, *found);
        return (*found)->second;
    }
    if (!m_loading.isRunning(url)) {
        const auto failed = m_failures.constFind(url);
        const bool blocked = failed != m_failures.constEnd()
            && m_clock.now().microsSinceEpoch() - *failed < failureBlockSecs * 1000000;
        // The values are passed as parameters, not captured, because a coroutine keeps its
        // parameters while the captures end with the temporary lambda.
        if (!blocked)
            fireAndForget([](QPointer<SenderPhotoCache> self, QString u) -> QCoro::Task<> {
                if (self) {
                    auto loading = self->load(u);
                    co_await std::move(loading);
                }
            }(this, url), QStringLiteral("Loading a photo failed"));
    }
    return {};
}

QCoro::Task<bool> SenderPhotoCache::load(QString url)
{
    if (url.isEmpty())
        co_return false;
    if (m_index.contains(url))
        co_return true;
    auto start = [this, url] { return fetch(url); };
    auto joined = m_loading.join(this, url, std::move(start));
    co_return co_await std::move(joined);
}

QCoro::Task<bool> SenderPhotoCache::fetch(QString url)
{
    // The cache may be destroyed during either wait, so self is tested before members are used
    // again.
    QPointer<SenderPhotoCache> self(this);
    // The transport stays alive for this fetch even when the cache goes.
    const std::shared_ptr<HttpTransport> http = m_http;
    Workers* workers = &m_workers;
    Clock* clock = &m_clock;
    QImage image;
    try {
        GuardedFetchOptions options;
        options.headers = {{"Accept", "image/avif,image/webp,image/apng,image/*,*/*;q=0.8"}};
        options.responseTimeout = 10s;
        options.deadline = 30s;
        options.maxBytes = maxBytes;
        const GuardedFetch fetcher(*http, m_clock, m_policy, m_resolver);
        auto fetching = fetcher.fetch(QUrl(url), options);
        const GuardedFetchResult result = co_await std::move(fetching);
        if (self && result.ok() && !result.response.body.isEmpty()) {
            const SafeImageDecoder decoder(*workers, *clock);
            const QString type = QString::fromLatin1(result.response.header("content-type"));
            auto decoding = decoder.decode(result.response.body, type);
            const DecodedImage photo = co_await std::move(decoding);
            image = photo.image;
        }
    } catch (...) {
        image = QImage();
    }
    if (!self)
        co_return false;
    m_loading.finish(url);
    // The image or the failure time is stored before the signal, so a slot that calls photo() gets
    // the picture or the block instead of starting another load.
    const bool ok = !image.isNull();
    if (ok) {
        m_failures.remove(url);
        keep(url, image);
    } else {
        m_failures.insert(url, m_clock.now().microsSinceEpoch());
    }
    emit loaded(url, ok);
    co_return ok;
}

void SenderPhotoCache::keep(const QString& url, const QImage& image)
{
    // An older image under the same address leaves the list, the index and the byte count first,
    // otherwise its bytes would stay counted.
    if (const auto found = m_index.constFind(url); found != m_index.constEnd()) {
        m_bytes -= (*found)->second.sizeInBytes();
        m_photos.erase(*found);
        m_index.erase(found);
    }
    m_photos.emplace_back(url, image);
    m_index.insert(url, std::prev(m_photos.end()));
    m_bytes += image.sizeInBytes();
    // Evicts from the least recently used end. The newest photo stays even when it alone exceeds
    // maxCachedBytes, because the loop stops at one entry.
    while (m_photos.size() > 1 && (int(m_photos.size()) > capacity || m_bytes > maxCachedBytes)) {
        m_bytes -= m_photos.front().second.sizeInBytes();
        m_index.remove(m_photos.front().first);
        m_photos.pop_front();
    }
}
