/*
 * Fills the page for an empty inbox with a downloaded picture, or a painted illustration in its
 * place, above a short text. The picture's address contains the current hour and serves as the key
 * into the image cache. Each layout calls refreshPicture, which shows a cached image, falls back
 * to the illustration or starts a load. When the cache reports that address as loaded, onLoaded
 * records the outcome and runs refreshPicture again. prefetchInboxZero builds the address in the
 * same way, so a load made earlier in the hour can be used here.
 */
#include "inbox_zero.h"

#include "platform/build_settings.h"
#include "platform/clock.h"
#include "platform/network_image_cache.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "theme/mail_theme.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>

namespace {

// Shows the cached picture scaled to fit without cropping.
class PictureView : public QWidget
{
public:
    explicit PictureView(QWidget* parent) : QWidget(parent) {}
    // Assigning it does not repaint; refreshPicture calls update afterwards.
    QImage image;

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (image.isNull())
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // An image of 1600 by 1000 in a 400 by 300 widget is fitted to 400 by 250, and the target
        // then starts 25 pixels down to centre it.
        const QSizeF fitted = QSizeF(image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
        const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
        p.drawImage(target, image);
    }
};

}  // namespace

// Returns an empty address when no site is configured, which refreshPicture answers with the
// illustration.
QUrl inboxZeroImageUrlFor(const Timestamp& time)
{
    QString base = BuildSettings::current().siteBaseUrl.trimmed();
    while (base.endsWith(u'/'))
        base.chop(1);
    if (base.isEmpty())
        return {};
    const qint64 millis = time.toUtc().microsSinceEpoch() / 1000;
    // Whole hours since the epoch: 7199999 ms gives 1 and 7200000 ms gives 2, so the address stays
    // the same within an hour and changes at its end.
    const qint64 version = millis / 3600000;
    return QUrl(base + QStringLiteral("/zero.png?v=") + QString::number(version));
}

QCoro::Task<> prefetchInboxZero(NetworkImageCache* images, Clock* clock)
{
    NetworkImageCache* cache = images ? images : networkImages();
    const Clock& c = clock ? *clock : Clock::system();
    if (!cache)
        co_return;
    const QUrl url = inboxZeroImageUrlFor(c.nowUtc());
    auto load = cache->load(url);
    co_await std::move(load);
}

// ---------------------------------------------------------------------------

InboxZeroPainter::InboxZeroPainter(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("inbox-zero-fallback"));
    // A palette switch repaints with the new colours.
    connect(&mailPalette(), &MailPaletteNotifier::changed, this, qOverload<>(&QWidget::update));
}

void InboxZeroPainter::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // relayout makes this widget larger than the canvas by the overflow on each side. Moving the
    // origin inwards puts the canvas back in place and leaves room for drawing past its edges.
    p.translate(overflow, overflow);
    paint(p, QSizeF(canvasRect().size()));
}

// Paints from back to front, so the order of the blocks decides what covers what. The scenery
// scales with the size, while the circle, the envelope and the small diamonds have fixed pixel
// sizes. The painter's state is restored at the end.
void InboxZeroPainter::paint(QPainter& p, QSizeF size)
{
    const double W = size.width();
    const double H = size.height();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);

    const QPointF glowCentre(0.5 * W, 0.43 * H);
    QRadialGradient glow(glowCentre, 0.42 * W);
    glow.setColorAt(0, MailColors::illustrationGlow());
    glow.setColorAt(1, MailColors::illustrationGlowEnd());
    p.setBrush(glow);
    // The glow can reach past the canvas: at 300 by 200 its radius is 126 around a centre at y 86,
    // so it extends 40 above the top.
    p.drawEllipse(glowCentre, 0.42 * W, 0.42 * W);

    p.setBrush(MailColors::peach());
    p.drawEllipse(QPointF(0.5 * W, 0.34 * H), 45, 45);

    QPainterPath back;
    back.moveTo(0, 0.72 * H);
    back.quadTo(0.22 * W, 0.47 * H, 0.48 * W, 0.70 * H);
    back.quadTo(0.72 * W, 0.88 * H, W, 0.56 * H);
    back.lineTo(W, H);
    back.lineTo(0, H);
    back.closeSubpath();
    p.setBrush(MailColors::illustrationHillBack());
    p.drawPath(back);

    QPainterPath front;
    front.moveTo(0, 0.82 * H);
    front.quadTo(0.28 * W, 0.61 * H, 0.56 * W, 0.83 * H);
    front.quadTo(0.78 * W, H, W, 0.74 * H);
    front.lineTo(W, H);
    front.lineTo(0, H);
    front.closeSubpath();
    p.setBrush(MailColors::illustrationHillFront());
    p.drawPath(front);

    const double cx = 0.5 * W;
    const double cy = 0.58 * H;
    p.setBrush(MailColors::illustrationEnvelope());
    p.drawRoundedRect(QRectF(cx - 43, cy - 29, 86, 58), 10, 10);

    QPainterPath flap;
    flap.moveTo(cx - 42, cy - 28);
    flap.lineTo(cx, cy + 3);
    flap.lineTo(cx + 42, cy - 28);
    // The flap is an open line; with a brush set, drawPath would fill it as a closed triangle.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(MailColors::illustrationEnvelopeLine(), 3, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin));
    p.drawPath(flap);

    p.setPen(Qt::NoPen);
    p.setBrush(MailColors::warning());
    for (const QPointF centre : {QPointF(50, 44), QPointF(246, 55), QPointF(264, 118)}) {
        // Saving and restoring for each diamond keeps the shifts and rotations from adding up.
        // These centres are fixed pixels and do not follow the size.
        p.save();
        p.translate(centre);
        p.rotate(45);
        p.drawRoundedRect(QRectF(-4, -4, 8, 8), 2, 2);
        p.restore();
    }
    p.restore();
}

// ---------------------------------------------------------------------------

InboxZero::InboxZero(QWidget* parent, NetworkImageCache* images, Clock* clock)
    : QWidget(parent), m_images(images ? images : networkImages()), m_clock(clock ? clock : &Clock::system())
{
    setObjectName(QStringLiteral("inbox-zero"));
    auto* view = new PictureView(this);
    view->setObjectName(QStringLiteral("inbox-zero-image"));
    view->hide();
    m_image = view;
    m_fallback = new InboxZeroPainter(this);
    m_fallback->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_fallback->hide();
    m_text = new QLabel(QStringLiteral("Nothing left."), this);
    m_text->setObjectName(QStringLiteral("inbox-zero-text"));
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setTextFormat(Qt::PlainText);
    const MailTheme theme = buildMailTheme();
    const MailTextStyle style = theme.textTheme[MailTextRole::headlineSmall].value_or(MailTextStyle{});
    m_text->setFont(style.font(font()));
    QPalette pal = m_text->palette();
    pal.setColor(QPalette::WindowText, style.color.value_or(MailColors::text()));
    m_text->setPalette(pal);
    // Without a cache there is nothing to listen to, and refreshPicture stays with the
    // illustration.
    if (m_images)
        connect(m_images, &NetworkImageCache::loaded, this, &InboxZero::onLoaded);
}

// Turns the free height into a width through the aspect ratio, so the tighter direction decides. A
// space of 464 by 360 offers 400 and aspect * 200. The clamp then holds the minimum width even in
// a tiny space, where the picture may be larger than the room given.
QSizeF InboxZero::pictureSize(QSizeF space)
{
    double w = std::min({space.width() - 64, aspect * (space.height() - 160), maxPictureWidth});
    w = std::clamp(w, minPictureWidth, maxPictureWidth);
    return {w, w / aspect};
}

bool InboxZero::showsImage() const
{
    // isHidden reads the widget's own flag, so the answer holds even while the page itself is not
    // on screen.
    return !m_image->isHidden();
}

bool InboxZero::showsFallback() const
{
    return !m_fallback->isHidden();
}

void InboxZero::resizeEvent(QResizeEvent*)
{
    relayout();
}

void InboxZero::showEvent(QShowEvent*)
{
    // Showing the page again at the same size brings no resize event, so the hour is checked here
    // too.
    relayout();
}

void InboxZero::relayout()
{
    // The address is worked out at every layout, so a new hour brings a new picture.
    refreshPicture();
    const QSizeF box = pictureSize(QSizeF(size()));
    const int textHeight = m_text->sizeHint().height();
    const QRect inner = rect().marginsRemoved(padding);
    const double columnHeight = box.height() + textGap + textHeight;
    const double top = inner.top() + (inner.height() - columnHeight) / 2;
    const double left = inner.left() + (inner.width() - box.width()) / 2;
    m_pictureRect = QRectF(left, top, box.width(), box.height()).toRect();
    m_image->setGeometry(m_pictureRect);
    // The illustration is not enlarged beyond its preferred size; in a larger picture box it is
    // centred.
    const QSize painter = InboxZeroPainter::preferredSize.boundedTo(m_pictureRect.size());
    const QRect canvas(m_pictureRect.topLeft()
                           + QPoint((m_pictureRect.width() - painter.width()) / 2,
                                    (m_pictureRect.height() - painter.height()) / 2),
                       painter);
    const int spill = InboxZeroPainter::overflow;
    m_fallback->setGeometry(canvas.adjusted(-spill, -spill, spill, spill));
    const int textWidth = qMax(m_text->sizeHint().width(), m_pictureRect.width());
    // QRect::bottom is the last row inside the rectangle, so 1 is added to start the gap at the
    // edge: top 10 and height 100 give 109, and the gap starts at 110.
    m_text->setGeometry(QRect(int(inner.left() + (inner.width() - textWidth) / 2), m_pictureRect.bottom() + 1 + textGap,
                              textWidth, textHeight));
}

void InboxZero::refreshPicture()
{
    const QUrl url = inboxZeroImageUrlFor(m_clock->nowUtc());
    if (url != m_url) {
        m_url = url;
        // A failure counts only for its own address, so the next hour's picture gets a new try
        // while layouts within the same hour do not repeat the load.
        m_failed = false;
    }
    auto* view = static_cast<PictureView*>(m_image);
    // The cache is asked before m_failed is looked at, so an image that is present is shown
    // whatever happened earlier.
    const QImage image = m_images ? m_images->image(m_url) : QImage();
    if (!image.isNull()) {
        view->image = image;
        view->show();
        view->update();
        m_fallback->hide();
        return;
    }
    view->hide();
    if (m_failed || !m_images || m_url.isEmpty()) {
        m_fallback->show();
        return;
    }
    // Until the first frame arrives the box stays empty.
    m_fallback->hide();
    // Layouts can follow each other quickly while a load runs, and this keeps each of them from
    // starting another. The task is not awaited; its outcome arrives through onLoaded.
    if (!m_images->isLoading(m_url)) {
        auto load = m_images->load(m_url);
        Q_UNUSED(load);
    }
}

void InboxZero::onLoaded(const QUrl& url, bool ok)
{
    // The cache reports other images too, as well as a picture from an hour that has passed;
    // neither may change the state of the current one.
    if (url != m_url)
        return;
    m_failed = !ok;
    refreshPicture();
}
