#pragma once

#include <QImage>
#include <QObject>
#include <QPicture>
#include <QSizeF>
#include <QString>

#include <memory>
#include <optional>

// A sender domain's brand mark, already decoded to a vector picture.
struct SenderLogo
{
    std::shared_ptr<const QPicture> picture;
    QSizeF size;  // the picture's own size
    bool verified = false;  // the sender owns the domain and the logo
};

// Where avatars get pictures from: account photos, contact photos and brand
// logos. The process has one (senderImages()); until a real one is installed
// it knows no picture, and every avatar shows its initials. Avatars repaint
// when `changed` fires. Keys are e-mail addresses trimmed and lower-cased.
class SenderImageProvider : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // The loaded photo at `url` fetched at `pixels` across; null while it
    // loads or when it failed.
    virtual QImage photo(const QString& url, int pixels) const;
    // The contact photo address for `key`, when the contacts have one.
    virtual std::optional<QString> contactPhotoUrl(const QString& key) const;
    // The cached brand logo of the domain of `key` (by default from brandLogos()).
    virtual std::optional<SenderLogo> logoFor(const QString& key) const;

signals:
    void changed();
};

// The process-wide provider.
SenderImageProvider& senderImages();
// Installs `provider` (the caller keeps it alive; null restores the empty one).
void setSenderImages(SenderImageProvider* provider);
// Emitted whenever the provider is replaced or the installed one changes.
class SenderImagesNotifier : public QObject
{
    Q_OBJECT

signals:
    void changed();
};
SenderImagesNotifier& senderImagesNotifier();
