#include "sender_images.h"

#include <QPointer>

QImage SenderImageProvider::photo(const QString&, int) const
{
    return {};
}

std::optional<QString> SenderImageProvider::contactPhotoUrl(const QString&) const
{
    return std::nullopt;
}

std::optional<SenderLogo> SenderImageProvider::logoFor(const QString&) const
{
    return std::nullopt;
}

namespace {

SenderImageProvider& emptyProvider()
{
    static SenderImageProvider provider;
    return provider;
}

QPointer<SenderImageProvider>& installed()
{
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
    static SenderImagesNotifier notifier;
    return notifier;
}

void setSenderImages(SenderImageProvider* provider)
{
    auto& p = installed();
    if (p)
        QObject::disconnect(p, nullptr, &senderImagesNotifier(), nullptr);
    p = provider;
    if (provider)
        QObject::connect(provider, &SenderImageProvider::changed, &senderImagesNotifier(),
                         &SenderImagesNotifier::changed);
    emit senderImagesNotifier().changed();
}
