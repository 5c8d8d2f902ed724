/*
 * Draws a round account picture in layers: a faint disc in the accent colour, then the photo or
 * the initials, then the ring, then the optional dot. The static paint() does all of it from plain
 * values, so it also works without a widget; paintEvent() merely hands it the stored fields. The
 * photo is not kept here: each paint looks it up through photoFor(), and the change signal of the
 * sender images asks for a repaint. showsPhoto() uses the same lookup with the same size, so it
 * matches what gets drawn.
 */
#include "account_avatar.h"

#include "avatar_painting.h"
#include "sender_images.h"

#include "models/mail_models.h"
#include "theme/mail_colors.h"

#include <QPainter>
#include <QPainterPath>

namespace {

constexpr double kRing = 2;

// A null image means "no photo": an absent or empty address gives one without a lookup, and
// paint() then falls back to the initials.
QImage photoFor(const std::optional<QString>& url, double size)
{
    if (!url || url->isEmpty())
        return {};
    // Asks for three times the logical size, so a 40 px avatar requests 120.
    return senderImages().photo(*url, qRound(3 * size));
}

}  // namespace

AccountAvatar::AccountAvatar(const MailAccount& account, double size, bool badge, QWidget* parent)
    : QWidget(parent), m_initials(account.initials), m_accent(QColor::fromRgba(account.accent)),
      m_pictureUrl(account.pictureUrl), m_size(size), m_badge(badge)
{
    setObjectName(QStringLiteral("account-photo"));
    setFixedSize(sizeHint());
    connect(&senderImagesNotifier(), &SenderImagesNotifier::changed, this, qOverload<>(&QWidget::update));
}

QSize AccountAvatar::sizeHint() const
{
    const int side = qRound(m_size);
    return {side + (m_badge ? 1 : 0), side};
}

bool AccountAvatar::showsPhoto() const
{
    return !photoFor(m_pictureUrl, m_size).isNull();
}

void AccountAvatar::paint(QPainter& painter, const QRectF& rect, const QString& initials, const QColor& accent,
                          const std::optional<QString>& pictureUrl, bool badge)
{
    const double size = rect.width();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QColor fill = accent;
    fill.setAlphaF(0.16f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(rect);

    const QImage photo = photoFor(pictureUrl, size);
    if (!photo.isNull()) {
        // The photo stops where the ring begins: at size 40 it fills a circle 36 across.
        const QRectF inner = rect.adjusted(kRing, kRing, -kRing, -kRing);
        QPainterPath clip;
        clip.addEllipse(inner);
        // An inner save, so that the matching restore drops the clip; otherwise the ring and the
        // dot would be cut off by the photo's circle.
        painter.save();
        painter.setClipPath(clip);
        // The larger ratio makes the photo cover the circle without distortion. A 120x60 photo in
        // a 36 px circle has ratios 0.3 and 0.6; at 0.6 it is drawn 72x36, and the clip cuts 18 px
        // from each side.
        const double scale = qMax(inner.width() / photo.width(), inner.height() / photo.height());
        const QSizeF drawn(photo.width() * scale, photo.height() * scale);
        painter.drawImage(QRectF(inner.center() - QPointF(drawn.width() / 2, drawn.height() / 2), drawn), photo);
        painter.restore();
    } else {
        const double px = 0.32 * size;
        const QFont font = avatar::fontAt(QFont(), px, 700);
        painter.setFont(font);
        painter.setPen(MailColors::text());
        painter.drawText(rect, Qt::AlignCenter, initials);
    }

    painter.setPen(QPen(accent, kRing));
    painter.setBrush(Qt::NoBrush);
    // A pen is centred on its path, so insetting by half its width keeps the whole stroke inside
    // `rect`.
    painter.drawEllipse(rect.adjusted(kRing / 2, kRing / 2, -kRing / 2, -kRing / 2));

    if (badge) {
        const double d = 0.25 * size;
        // At size 40 the dot is 10 across and spans x 31 to 41 and y 29 to 39, past the right edge
        // but not the bottom one.
        const QRectF dot(rect.right() + 1 - d, rect.bottom() - 1 - d, d, d);
        painter.setPen(Qt::NoPen);
        painter.setBrush(MailColors::surface());
        painter.drawEllipse(dot);
        painter.setBrush(MailColors::mint());
        // Shrinking the second disc leaves a 2 px rim of the surface colour, which sets the dot
        // apart from the ring.
        painter.drawEllipse(dot.adjusted(kRing, kRing, -kRing, -kRing));
    }
    painter.restore();
}

void AccountAvatar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paint(p, QRectF(0, 0, m_size, m_size), m_initials, m_accent, m_pictureUrl, m_badge);
}
