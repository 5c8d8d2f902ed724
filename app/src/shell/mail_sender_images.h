#pragma once

#include "widgets/sender_images.h"

#include <QPointer>

class ContactPhotos;
class SenderPhotoCache;

// The avatars' pictures in the running program: contact photos and account
// pictures from the photo map, loaded at the size an avatar asks for.
class MailSenderImages : public SenderImageProvider
{
    Q_OBJECT

public:
    MailSenderImages(SenderPhotoCache& photos, ContactPhotos& map, QObject* parent = nullptr);

    QImage photo(const QString& url, int pixels) const override;
    std::optional<QString> contactPhotoUrl(const QString& key) const override;

private:
    QPointer<SenderPhotoCache> m_photos;
    QPointer<ContactPhotos> m_map;
    bool m_changePending = false;
};
