#include "sender_avatar.h"

#include "avatar_painting.h"
#include "sender_images.h"

#include "theme/mail_colors.h"

#include <QPainter>
#include <QPainterPath>

namespace {

QString keyFor(const QString& email)
{
    return email.trimmed().toLower();
}

void paintCovering(QPainter& painter, const QRectF& rect, const QImage& image)
{
    const double scale = qMax(rect.width() / image.width(), rect.height() / image.height());
    const QSizeF drawn(image.width() * scale, image.height() * scale);
    painter.drawImage(QRectF(rect.center() - QPointF(drawn.width() / 2, drawn.height() / 2), drawn), image);
}

}  // namespace

SenderAvatar::SenderAvatar(QString name, QString email, bool logo, double size, QWidget* parent)
    : QWidget(parent), m_name(std::move(name)), m_email(std::move(email)), m_logo(logo), m_size(size)
{
    setMinimumSize(sizeHint());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    updateKey();
    connect(&senderImagesNotifier(), &SenderImagesNotifier::changed, this, [this] {
        updateKey();
        update();
    });
}

QSize SenderAvatar::sizeHint() const
{
    return {qRound(m_size), qRound(m_size)};
}

void SenderAvatar::updateKey()
{
    switch (content()) {
    case Content::photo: setObjectName(QStringLiteral("sender-photo")); break;
    case Content::logo: setObjectName(QStringLiteral("sender-logo")); break;
    case Content::initial: setObjectName(QString()); break;
    }
}

SenderAvatar::Content SenderAvatar::contentFor(const QString& email, bool logo, double size)
{
    const QString key = keyFor(email);
    if (key.isEmpty())
        return Content::initial;
    if (const auto url = senderImages().contactPhotoUrl(key)) {
        // A contact with a photo never shows the logo, even while the photo loads.
        return senderImages().photo(*url, qRound(3 * size)).isNull() ? Content::initial : Content::photo;
    }
    if (logo && senderImages().logoFor(key))
        return Content::logo;
    return Content::initial;
}

void SenderAvatar::paintInitial(QPainter& painter, const QRectF& rect, const QString& name)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(avatar::readableUnder(avatar::initialColour(name)));
    painter.drawEllipse(rect);
    const double px = 0.46 * rect.width();
    avatar::paintCenteredLetter(painter, rect, avatar::initialLetter(name), avatar::fontAt(QFont(), px, 400), px,
                                MailColors::avatarInitial());
    painter.restore();
}

void SenderAvatar::paint(QPainter& painter, const QRectF& rect, const QString& name, const QString& email, bool logo)
{
    const double size = rect.width();
    const QString key = keyFor(email);
    switch (contentFor(email, logo, size)) {
    case Content::initial:
        paintInitial(painter, rect, name);
        return;
    case Content::photo: {
        const QImage photo = senderImages().photo(*senderImages().contactPhotoUrl(key), qRound(3 * size));
        QPainterPath clip;
        clip.addEllipse(rect);
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setClipPath(clip);
        paintCovering(painter, rect, photo);
        painter.restore();
        return;
    }
    case Content::logo: {
        const auto logoImage = senderImages().logoFor(key);
        QPainterPath clip;
        clip.addEllipse(rect);
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setClipPath(clip);
        if (logoImage->picture && !logoImage->size.isEmpty()) {
            const QSizeF ls = logoImage->size;
            const double scale = qMax(rect.width() / ls.width(), rect.height() / ls.height());
            painter.translate(rect.left() + (rect.width() - ls.width() * scale) / 2,
                              rect.top() + (rect.height() - ls.height() * scale) / 2);
            painter.scale(scale, scale);
            painter.drawPicture(0, 0, *logoImage->picture);
        }
        painter.restore();
        return;
    }
    }
}

void SenderAvatar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRectF square(0, (height() - m_size) / 2, m_size, m_size);
    paint(p, square, m_name, m_email, m_logo);
}
