/*
 * Each attachment gets a fixed-size tile that starts out with a glyph. Tiles whose MIME type is an
 * image fetch their contents through the shared cache, decode them to a small picture and repaint.
 * The strip lays the tiles out in wrapping rows and opens the viewer over its whole list at the
 * clicked index.
 */
#include "attachment_strip.h"

#include "attachment_types.h"
#include "attachment_viewer.h"
#include "attachment_viewer_env.h"
#include "flow_layout.h"
#include "reader/reader_icons.h"
#include "reader/sheet_parts.h"
#include "platform/async.h"
#include "theme/mail_colors.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace {

QFont nameFont()
{
    return sheetFont(12.5);
}

}  // namespace

// Icon and label are centred as one block: 30 for the icon, a gap of 6 and the label's height. In
// an area 112 high with a label of 14, the block is 50, so it starts at 31 and the label at 67.
void paintAttachmentGlyph(QPainter& painter, const QRectF& rect, const QString& mimeType, const QString& filename)
{
    using namespace AttachmentTypes;
    painter.save();
    painter.fillRect(rect, MailColors::surfaceRaised());
    PaintedIcon::PaintFunction icon = &ReaderIcons::file;
    // The first match wins, so a file named x.pdf gets the PDF icon even when its MIME type is an
    // image.
    if (isPdf(mimeType, filename))
        icon = &ReaderIcons::pdf;
    else if (isImage(mimeType))
        icon = &ReaderIcons::image;
    else if (isVideo(mimeType, filename))
        icon = &ReaderIcons::film;
    else if (isAudio(mimeType, filename))
        icon = &ReaderIcons::musicNote;
    const QFont label = sheetFont(11, 700);
    const QFontMetricsF fm(label);
    const double block = 30 + 6 + fm.height();
    const double top = rect.center().y() - block / 2;
    // The icon is drawn from the origin, so the painter is moved there and back; the label below
    // uses the coordinates of rect again.
    painter.translate(rect.center().x() - 15, top);
    icon(painter, 30, MailColors::textMuted());
    painter.translate(-(rect.center().x() - 15), -top);
    painter.setFont(label);
    painter.setPen(MailColors::textMuted());
    painter.drawText(QRectF(rect.left(), top + 36, rect.width(), fm.height()), Qt::AlignHCenter | Qt::AlignTop,
                     glyphLabel(filename));
    painter.restore();
}

AttachmentTile::AttachmentTile(MailAttachment attachment, AttachmentDownload download, QWidget* parent)
    : QAbstractButton(parent), m_attachment(std::move(attachment)), m_download(std::move(download))
{
    setObjectName(QStringLiteral("attachment-") + m_attachment.id);
    setCursor(Qt::PointingHandCursor);
    setToolTip(m_attachment.filename);
    setAccessibleName(m_attachment.filename);
    setFixedSize(sizeHint());
    if (AttachmentTypes::isImage(m_attachment.mimeType)) {
        // Set before the coroutine starts, because it runs at once and may finish without
        // suspending; setting it afterwards could leave it true for good.
        m_loading = true;
        fireAndForget(loadThumbnail(), QStringLiteral("Attachment thumbnail"));
    }
}

QSize AttachmentTile::sizeHint() const
{
    // Preview, gap of 8, one line of text and 9 below: a 17-pixel line gives 112 + 8 + 17 + 9 =
    // 146.
    return {tileWidth, previewHeight + 8 + QFontMetrics(nameFont()).height() + 9};
}

QCoro::Task<> AttachmentTile::loadThumbnail()
{
    // The tile may be deleted during either wait, so this pointer is checked after each one before
    // a member is touched.
    QPointer<AttachmentTile> self(this);
    QByteArray bytes;
    try {
        auto loading = AttachmentCache::fetch(m_attachment, m_download);
        const DownloadedAttachment file = co_await loading;
        bytes = file.bytes;
    } catch (...) {
        // The glyph stays.
    }
    if (!self)
        co_return;
    if (!bytes.isEmpty()) {
        // Read off the UI thread within a budget; past it the glyph stays.
        const SafeImageDecoder decoder = attachmentImageDecoder();
        auto decoding = decoder.decode(bytes, m_attachment.mimeType, thumbnailDecodeWidth);
        const DecodedImage picture = co_await std::move(decoding);
        if (!self)
            co_return;
        // A null image leaves paintEvent drawing the glyph.
        m_thumbnail = picture.image;
        update();
    }
    // A failed or empty download also ends here, so the signal tells that loading is over, not
    // that there is a picture.
    m_loading = false;
    emit thumbnailSettled();
}

void AttachmentTile::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 10, 10);
    p.setClipPath(shape);
    p.fillRect(rect(), MailColors::surfaceSoft());
    const QRectF preview(0, 0, width(), previewHeight);
    if (!m_thumbnail.isNull()) {
        // Cropped to fill the area.
        const QSizeF cover = QSizeF(m_thumbnail.size()).scaled(preview.size(), Qt::KeepAspectRatioByExpanding);
        p.save();
        // The picture may be larger than the area: 320 by 160 scales to 224 by 112, which
        // overhangs a 156-wide area by 34 on each side. Intersecting keeps the rounded corners and
        // keeps the picture out of the name row.
        p.setClipRect(preview, Qt::IntersectClip);
        p.drawImage(QRectF(preview.center() - QPointF(cover.width() / 2, cover.height() / 2), cover), m_thumbnail);
        p.restore();
    } else {
        paintAttachmentGlyph(p, preview, m_attachment.mimeType, m_attachment.filename);
    }
    if (isDown() || underMouse()) {
        QColor veil = MailColors::text();
        veil.setAlphaF(isDown() ? 0.10 : 0.05);
        p.fillRect(rect(), veil);
    }
    p.setFont(nameFont());
    p.setPen(MailColors::text());
    // Uses the same offset and line height as sizeHint; changing one without the other would
    // misplace or cut the name.
    const QRect nameRect(10, previewHeight + 8, width() - 20, QFontMetrics(nameFont()).height());
    p.drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(nameFont()).elidedText(m_attachment.filename, Qt::ElideRight, nameRect.width()));
}

AttachmentStrip::AttachmentStrip(QList<MailAttachment> attachments, AttachmentDownload download, QWidget* parent)
    : QWidget(parent), m_attachments(std::move(attachments)), m_download(std::move(download))
{
    auto* flow = new FlowLayout(10, 10, this);
    for (int i = 0; i < m_attachments.size(); ++i) {
        auto* tile = new AttachmentTile(m_attachments[i], m_download);
        // The index is captured by value and stays right because the list is not changed after
        // construction.
        connect(tile, &AttachmentTile::clicked, this, [this, i] {
            fireAndForget(showAttachmentViewer(this, m_attachments, m_download, i), QStringLiteral("Attachment viewer"));
        });
        flow->addWidget(tile);
        m_tiles << tile;
    }
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // A narrower strip wraps into more rows, so the parent layout has to ask for the height that
    // fits a given width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}
