/*
 * Draws one attachment as a bordered row with a square preview, an elided name and a remove
 * button. The constructor builds the row with a FileGlyph in the preview's place; for a MIME type
 * starting with image/ it also starts loadPreview(), a coroutine that decodes the bytes and swaps
 * the glyph for a PreviewImage. When decoding fails, the glyph stays. m_previewBox points at
 * whichever of the two is in the layout, so the swap has to update it.
 */
#include "compose_attachment_tile.h"

#include "compose/compose_style.h"
#include "platform/async.h"
#include "platform/safe_image_decoder.h"
#include "reader/sheet_parts.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "widgets/glyph_button.h"
#include "widgets/mail_glyphs.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int kDecodeWidth = 120;

// The picture filling its square (cover), corners rounded.
class PreviewImage : public QWidget
{
public:
    PreviewImage(QPixmap pixmap, QWidget* parent) : QWidget(parent), m_pixmap(std::move(pixmap))
    {
        setObjectName(QStringLiteral("compose-attachment-preview"));
        setFixedSize(ComposeAttachmentTile::kPreviewSize, ComposeAttachmentTile::kPreviewSize);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 5, 5);
        p.setClipPath(clip);
        const QSizeF source = m_pixmap.deviceIndependentSize();
        // The larger ratio makes the picture reach the square's edges on both axes, and the clip
        // cuts the overflow evenly. A 120 by 60 picture in the 40 square gives max(0.33, 0.67), so
        // it is drawn 80 by 40, starting at x = -20.
        const double scale = std::max(width() / source.width(), height() / source.height());
        const QSizeF drawn = source * scale;
        p.drawPixmap(QRectF((width() - drawn.width()) / 2, (height() - drawn.height()) / 2, drawn.width(),
                            drawn.height()),
                     m_pixmap, QRectF(QPointF(0, 0), m_pixmap.size()));
    }

private:
    QPixmap m_pixmap;
};

}  // namespace

FileGlyph::FileGlyph(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("compose-attachment-glyph"));
    setFixedSize(ComposeAttachmentTile::kPreviewSize, ComposeAttachmentTile::kPreviewSize);
}

void FileGlyph::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 5, 5);
    p.fillPath(clip, MailColors::surfaceSoft());
    // Centres the 20-unit glyph: in the 40 square the origin moves to (10, 10).
    p.translate((width() - 20) / 2.0, (height() - 20) / 2.0);
    compose::fileGlyph(p, 20, MailColors::textMuted());
}

ComposeAttachmentTile::ComposeAttachmentTile(ComposeAttachment attachment, std::function<void()> onRemove,
                                             QWidget* parent)
    : QWidget(parent), m_attachment(std::move(attachment))
{
    setObjectName(QStringLiteral("compose-attachment"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(5, 5, 4, 5);
    row->setSpacing(0);
    // The glyph stands in until the picture is decoded.
    m_previewBox = new FileGlyph(this);
    row->addWidget(m_previewBox);
    row->addSpacing(10);
    auto* name = new ElidedLabel(m_attachment.filename, this);
    name->setObjectName(QStringLiteral("compose-attachment-name"));
    name->setFont(compose::font(13.5));
    name->setMaximumWidth(kMaxNameWidth);
    const auto colourName = [name] {
        QPalette colours = name->palette();
        colours.setColor(QPalette::WindowText, MailColors::text());
        name->setPalette(colours);
    };
    colourName();
    // The frame, glyph and button paint from the palette; the name keeps a copy of its colour.
    connect(&mailPalette(), &MailPaletteNotifier::changed, this, [this, colourName] {
        colourName();
        update();
    });
    row->addWidget(name);
    row->addSpacing(2);
    m_remove = new GlyphButton(&glyphs::cross, 17, QSize(28, 28), 14, this);
    m_remove->setObjectName(QStringLiteral("compose-attachment-remove"));
    m_remove->setGlyphColor(&MailColors::textMuted);
    m_remove->setHint(QStringLiteral("Remove"));
    // Without a callback the button is disabled and nothing is connected to it.
    m_remove->setEnabled(bool(onRemove));
    if (onRemove)
        connect(m_remove, &GlyphButton::clicked, this, [onRemove] { onRemove(); });
    row->addWidget(m_remove);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    if (m_attachment.mimeType.startsWith(QStringLiteral("image/"))) {
        // loadPreview() clears this flag, so it has to be set before the call; a decode that ended
        // at once would otherwise leave it true.
        m_decoding = true;
        fireAndForget(loadPreview(), QStringLiteral("Attachment preview"));
    }
}

QCoro::Task<> ComposeAttachmentTile::loadPreview()
{
    // The tile can be removed while the decode runs, so members are touched after the co_await
    // only once self is known to be alive.
    QPointer<ComposeAttachmentTile> self(this);
    const SafeImageDecoder decoder = SafeImageDecoder::standard();
    auto decoding = decoder.decode(m_attachment.bytes, m_attachment.mimeType, kDecodeWidth);
    const DecodedImage picture = co_await std::move(decoding);
    if (!self)
        co_return;
    // Cleared before the result is checked, so a failed decode also ends the decoding state.
    m_decoding = false;
    if (!picture.ok())
        co_return;
    m_preview = QPixmap::fromImage(picture.image);
    auto* box = new PreviewImage(m_preview, this);
    // replaceWidget() gives back the old layout item, which now belongs to the caller, and leaves
    // the replaced widget alive; both are deleted here.
    delete layout()->replaceWidget(m_previewBox, box);
    delete m_previewBox;
    m_previewBox = box;
    // A child created after its parent is on screen stays hidden until it is shown explicitly.
    box->show();
}

QString ComposeAttachmentTile::shownName() const
{
    auto* name = findChild<ElidedLabel*>(QStringLiteral("compose-attachment-name"));
    return name ? name->text() : QString();
}

void ComposeAttachmentTile::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(MailColors::line(), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
}
