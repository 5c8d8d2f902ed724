#include "sender_avatar.h"

#include "avatar_painting.h"
#include "sender_images.h"

#include "theme/mail_colors.h"

#include <QApplication>
#include <QCache>
#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTimer>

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

// Scaling a picture through a round clip on every paint costs a list of
// photo avatars most of a frame: each picture is drawn once per size into a
// round pixmap and reused. Keys carry the source's identity, so a new picture
// under the same address is drawn afresh.
struct RoundPicture
{
    QPixmap pixmap;
    // Set for sources known by address: a freed source's address may come back.
    std::weak_ptr<const void> source;
    bool bySource = false;
};

QCache<QString, RoundPicture>& roundCache()
{
    static QCache<QString, RoundPicture> cache(600);
    return cache;
}

// Photos that arrive together would all be drawn into round pictures in one
// frame. Past a few per turn of the event loop the rest wait for the next
// turn, showing their initial meanwhile, so no frame runs long.
constexpr int kRoundsPerTurn = 24;

bool takeRoundBudget()
{
    static int made = 0;
    static bool resetScheduled = false;
    static bool repaintScheduled = false;
    if (!resetScheduled) {
        resetScheduled = true;
        QTimer::singleShot(0, qApp, [] {
            made = 0;
            resetScheduled = false;
        });
    }
    if (made < kRoundsPerTurn) {
        ++made;
        return true;
    }
    if (!repaintScheduled) {
        repaintScheduled = true;
        // Every avatar repaints on a change of the sender images.
        QTimer::singleShot(0, qApp, [] {
            repaintScheduled = false;
            emit senderImagesNotifier().changed();
        });
    }
    return false;
}

// False when the picture is not made yet and this turn has no room for it.
template <typename Draw>
bool paintRound(QPainter& painter, const QRectF& rect, const QString& sourceKey,
                const std::shared_ptr<const void>& source, Draw draw)
{
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const int pixels = qMax(1, qRound(rect.width() * ratio));
    const QString key = sourceKey + u'@' + QString::number(pixels);
    RoundPicture* round = roundCache().object(key);
    if (round && round->bySource && round->source.lock() != source)
        round = nullptr;
    if (!round) {
        if (!takeRoundBudget())
            return false;
        // Drawn whole, then cut round: cheaper than drawing through a round
        // clip, and a page of new photos can arrive in one turn.
        QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            const QRectF target(0, 0, pixels, pixels);
            draw(p, target);
            // Everything outside the circle is taken away again.
            p.resetTransform();
            QPainterPath outside;
            outside.addRect(target);
            outside.addEllipse(target);
            outside.setFillRule(Qt::OddEvenFill);
            p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
            p.fillPath(outside, Qt::black);
        }
        QPixmap made = QPixmap::fromImage(std::move(image));
        made.setDevicePixelRatio(ratio);
        round = new RoundPicture{std::move(made), source, source != nullptr};
        roundCache().insert(key, round);
    }
    painter.drawPixmap(rect.topLeft(), round->pixmap);
    return true;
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
        if (!paintRound(painter, rect, QStringLiteral("photo:") + QString::number(photo.cacheKey()), nullptr,
                        [&photo](QPainter& p, const QRectF& target) { paintCovering(p, target, photo); }))
            paintInitial(painter, rect, name);
        return;
    }
    case Content::logo: {
        const auto logoImage = senderImages().logoFor(key);
        if (!logoImage->picture || logoImage->size.isEmpty())
            return;
        const QString source = QStringLiteral("logo:")
            + QString::number(reinterpret_cast<quintptr>(logoImage->picture.get()), 16);
        const bool drawn = paintRound(painter, rect, source, logoImage->picture,
                                      [&logoImage](QPainter& p, const QRectF& target) {
            const QSizeF ls = logoImage->size;
            const double scale = qMax(target.width() / ls.width(), target.height() / ls.height());
            p.translate(target.left() + (target.width() - ls.width() * scale) / 2,
                        target.top() + (target.height() - ls.height() * scale) / 2);
            p.scale(scale, scale);
            p.drawPicture(0, 0, *logoImage->picture);
        });
        if (!drawn)
            paintInitial(painter, rect, name);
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
