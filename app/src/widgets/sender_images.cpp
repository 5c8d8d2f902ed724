/*
 * Hands widgets the currently installed picture provider, or an empty one when none is set.
 * senderImages() looks it up on each call, while senderImagesNotifier() relays change signals from
 * both provider and brand logos, so listeners connect once and survive a replacement.
 */
#include "sender_images.h"

#include "content/brand_logos.h"

#include <QPointer>

QImage SenderImageProvider::photo(const QString&, int) const
{
    return {};
}

std::optional<QString> SenderImageProvider::contactPhotoUrl(const QString&) const
{
    return std::nullopt;
}

std::optional<SenderLogo> SenderImageProvider::logoFor(const QString& key) const
{
    const auto logo = brandLogos().logoFor(key);
    if (!logo)
        return std::nullopt;
    return SenderLogo{logo->picture, logo->size, logo->verified};
}

namespace {

SenderImageProvider& emptyProvider()
{
    static SenderImageProvider provider;
    return provider;
}

QPointer<SenderImageProvider>& installed()
{
    // Turns null by itself when the provider is destroyed, and senderImages() then falls back to
    // the empty one.
    static QPointer<SenderImageProvider> provider;
    return provider;
}

}  // namespace

SenderImageProvider& senderImages()
{
    auto& p = installed();
    return p ? *p : emptyProvider();
}

SenderImagesNotifier& senderImagesNotifier()
{
    static SenderImagesNotifier* notifier = [] {
        auto* n = new SenderImagesNotifier;
        // The brand logos come from the process-wide cache whichever provider is installed.
        QObject::connect(&brandLogosNotifier(), &BrandLogosNotifier::changed, n, &SenderImagesNotifier::changed);
        return n;
    }();
    return *notifier;
}

void setSenderImages(SenderImageProvider* provider)
{
    auto& p = installed();
    // Dropping the old link first means installing the same provider twice still relays each
    // change once.
    if (p)
        QObject::disconnect(p, nullptr, &senderImagesNotifier(), nullptr);
    p = provider;
    if (provider)
        QObject::connect(provider, &SenderImageProvider::changed, &senderImagesNotifier(),
                         &SenderImagesNotifier::changed);
    emit senderImagesNotifier().changed();
}
