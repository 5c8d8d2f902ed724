/*
 * Hands avatars their pictures from two sources it does not own: a cache that loads images by
 * address and a map from a key to an address. News from either source reaches the avatars through
 * the one changed signal.
 */
#include "shell/mail_sender_images.h"

#include "content/contact_photos.h"
#include "content/sender_photo_cache.h"

MailSenderImages::MailSenderImages(SenderPhotoCache& photos, ContactPhotos& map, QObject* parent)
    : SenderImageProvider(parent), m_photos(&photos), m_map(&map)
{
    connect(&map, &ContactPhotos::changed, this, &SenderImageProvider::changed);
    // Only a photo that arrived changes what an avatar shows; photos that
    // arrive together repaint the avatars once.
    connect(&photos, &SenderPhotoCache::loaded, this, [this](const QString&, bool ok) {
        if (!ok || m_changePending)
            return;
        // Five photos loaded in one turn of the event loop queue a single emit. Clearing the flag
        // before emitting lets a load reported during that emit queue the next one.
        m_changePending = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_changePending = false;
                emit changed();
            },
            Qt::QueuedConnection);
    });
}

QImage MailSenderImages::photo(const QString& url, int pixels) const
{
    if (!m_photos || url.isEmpty())
        return {};
    return m_photos->photo(googlePhotoAtSize(url, pixels));
}

std::optional<QString> MailSenderImages::contactPhotoUrl(const QString& key) const
{
    if (!m_map)
        return std::nullopt;
    const auto found = m_map->value().constFind(key);
    if (found == m_map->value().constEnd())
        return std::nullopt;
    return *found;
}
