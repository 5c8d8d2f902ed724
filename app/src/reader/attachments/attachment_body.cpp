/*
 * Shows one attachment in the viewer. The constructor picks a kind and either shows the no-preview
 * column at once or starts load(), which fetches the file and then decodes it as a picture, lays
 * it out as text or passes it to loadWeb(). The outcomes go through showContent, showFailure or
 * showPreviewFailure, which switch the stacked layout, set the state and then emit settled. The
 * two picture widgets get an already decoded image and work out its place from their current size
 * whenever they need it.
 */
#include "attachment_body.h"

#include "attachment_files.h"
#include "attachment_preview_scheme.h"
#include "attachment_viewer_env.h"
#include "reader/reader_icons.h"
#include "reader/sheet_parts.h"
#include "theme/mail_colors.h"
#include "platform/async.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedLayout>
#include <QStringDecoder>
#include <QVBoxLayout>
#include <QWebEngineView>
#include <QWheelEvent>

#include <cmath>

using AttachmentTypes::PreviewKind;

namespace {

const QColor kDimWhite(255, 255, 255, 179);  // white at 70 %
// Counted in bytes, not characters: 4,194,304 of them reach the text widget at most.
constexpr qsizetype kMaxTextBytes = 4 * 1024 * 1024;

// The box has no parent yet; the stack it is added to takes it over, and the child with it.
QWidget* centred(QWidget* child)
{
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    // Clear of the screen's edges where the text wraps at the room there is.
    layout->setContentsMargins(16, 0, 16, 0);
    layout->addStretch();
    layout->addWidget(child, 0, Qt::AlignHCenter);
    layout->addStretch();
    return box;
}

// One line when it fits, wrapped at 560 otherwise, and at the room there is
// when that is less (a phone): the width it asks for, never a minimum.
class DimText : public QLabel
{
public:
    explicit DimText(const QString& text) : QLabel(text) {}

    QSize sizeHint() const override
    {
        // A text 300 pixels wide asks for 304, one of 900 pixels for 560, and the word wrap does
        // the rest.
        return {qMin(560, fontMetrics().horizontalAdvance(text()) + 4), QLabel::sizeHint().height()};
    }
};

QLabel* dimText(const QString& text)
{
    auto* label = new DimText(text);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(sheetFont(14));
    label->setStyleSheet(cssColor(kDimWhite));
    label->setMaximumWidth(560);
    return label;
}

// The type the preview is served as: never one a web page would run.
QString servedType(const DownloadedAttachment& file, const MailAttachment& attachment)
{
    // The name that came with the download wins over the one in the mail; the extension checks
    // below depend on it.
    const QString name = file.filename.isEmpty() ? attachment.filename : file.filename;
    const QString mime = file.mimeType.toLower();
    if (AttachmentTypes::isPdf(mime, name))
        return QStringLiteral("application/pdf");
    // SVG is left out because it can carry script. With an .svg name it fails the second check too
    // and ends as application/octet-stream, as text/html does.
    const auto media = [](const QString& m) {
        return m.startsWith(u"video/") || m.startsWith(u"audio/")
            || (m.startsWith(u"image/") && !m.contains(u"svg"));
    };
    if (media(mime))
        return mime;
    // Looks at the extension only, never at the bytes: a file declared as application/octet-stream
    // but named clip.mp4 is served as video/mp4.
    const QString guessed = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension).name();
    return media(guessed) ? guessed : QStringLiteral("application/octet-stream");
}

QString decodeText(const QByteArray& bytes)
{
    // The cut may fall inside a multi-byte character. The decoder keeps state between calls, so it
    // holds such a tail back instead of reporting an error, and a long UTF-8 text is not taken for
    // Latin-1.
    const QByteArray head = bytes.left(kMaxTextBytes);
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(head);
    // One invalid sequence is enough to read the whole head again as Latin-1, where every byte
    // maps to a character and decoding cannot fail.
    if (utf8.hasError())
        text = QString::fromLatin1(head);
    if (bytes.size() > kMaxTextBytes)
        text += QStringLiteral("\n…");
    return text;
}

}  // namespace

// ---- ZoomImageView

ZoomImageView::ZoomImageView(QImage image, QWidget* parent) : QWidget(parent), m_image(std::move(image))
{
    setObjectName(QStringLiteral("attachment-full-image"));
    setMinimumSize(40, 40);
}

// The picture's place at zoom 1, enlarged if it is small: a 100x100 picture in a 400x200 widget
// becomes 200x200 at (100, 0). Empty when there is no picture or no room.
QRectF ZoomImageView::fittedRect() const
{
    if (m_image.isNull() || width() <= 0 || height() <= 0)
        return {};
    const QSizeF fit = QSizeF(m_image.size()).scaled(QSizeF(width(), height()), Qt::KeepAspectRatio);
    return QRectF(QPointF((width() - fit.width()) / 2, (height() - fit.height()) / 2), fit);
}

// m_pan is the distance of the picture's centre from the widget's centre, in widget pixels, so
// zoom 1 without a pan gives fittedRect().
QRectF ZoomImageView::imageRect() const
{
    const QRectF fit = fittedRect();
    const QSizeF scaled = fit.size() * m_zoom;
    const QPointF centre = QPointF(width() / 2.0, height() / 2.0) + m_pan;
    return QRectF(centre - QPointF(scaled.width() / 2, scaled.height() / 2), scaled);
}

// The pan may go as far as half of what sticks out: a picture 1000 wide in a widget 600 wide moves
// up to 200 either way. On an axis where the picture fits, the limit is 0 and it stays centred.
void ZoomImageView::clampPan()
{
    const QSizeF scaled = fittedRect().size() * m_zoom;
    const double maxX = qMax(0.0, (scaled.width() - width()) / 2);
    const double maxY = qMax(0.0, (scaled.height() - height()) / 2);
    m_pan.setX(qBound(-maxX, m_pan.x(), maxX));
    m_pan.setY(qBound(-maxY, m_pan.y(), maxY));
}

void ZoomImageView::setZoom(double zoom, QPointF anchor)
{
    zoom = qBound(1.0, zoom, maxZoom);
    // Turning the wheel further at either limit ends here, without a repaint.
    if (qFuzzyCompare(zoom, m_zoom))
        return;
    // The picture point under the anchor stays under it.
    const QPointF centre = QPointF(width() / 2.0, height() / 2.0);
    // Worked on one axis: centre 200, pan 0, anchor 300, zoom 1 to 2. The anchor lies 100 from the
    // picture's centre, which becomes 200, so the pan is 100 - 200 = -100 and the point is still
    // drawn at 300. The ratio needs the old m_zoom, so that is replaced only afterwards.
    const QPointF fromCentre = anchor - centre - m_pan;
    m_pan = anchor - centre - fromCentre * (zoom / m_zoom);
    m_zoom = zoom;
    // Needs the new zoom. Near an edge the limit wins over the anchor, and the point may then
    // shift.
    clampPan();
    update();
}

void ZoomImageView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(imageRect(), m_image);
}

void ZoomImageView::wheelEvent(QWheelEvent* event)
{
    // A wheel notch is 120 units, so two notches zoom by 1.25 * 1.25 = 1.5625, and devices that
    // report smaller steps zoom by fractions. A purely horizontal turn gives 0 and is left to the
    // parent.
    const double steps = event->angleDelta().y() / 120.0;
    if (steps == 0) {
        event->ignore();
        return;
    }
    setZoom(m_zoom * std::pow(1.25, steps), event->position());
    event->accept();
}

void ZoomImageView::mousePressEvent(QMouseEvent* event)
{
    // A drag can start at zoom 1 as well, but clampPan() then holds the picture in place.
    if (event->button() == Qt::LeftButton && imageRect().contains(event->position())) {
        m_dragFrom = event->position();
        event->accept();
        return;
    }
    // Outside the picture the click reaches the backdrop.
    event->ignore();
}

void ZoomImageView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragFrom)
        return;
    m_pan += event->position() - *m_dragFrom;
    // The start point follows the pointer, so each move adds only its own distance, and movement
    // past the limit is not saved up: turning back pans at once.
    m_dragFrom = event->position();
    clampPan();
    update();
}

void ZoomImageView::mouseReleaseEvent(QMouseEvent*)
{
    m_dragFrom.reset();
}

void ZoomImageView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // From any zoom above 1 this returns to 1, where clampPan() also centres the picture again.
    setZoom(m_zoom > 1 ? 1 : 2.5, event->position());
}

void ZoomImageView::resizeEvent(QResizeEvent*)
{
    // The zoom stays, but the part that sticks out changes with the size, and an old pan could
    // leave a gap at one edge.
    clampPan();
}

// ---- SvgImageView

SvgImageView::SvgImageView(QImage drawing, QWidget* parent) : QWidget(parent), m_drawing(std::move(drawing))
{
    setObjectName(QStringLiteral("attachment-svg"));
    setMinimumSize(40, 40);
}

// Keeps 16 pixels free on each side, enough for the card's 12-pixel border. In a 432x232 widget
// the room is 400x200, so a square drawing becomes 200x200 at (116, 16). A drawing without a size
// counts as a square.
QRectF SvgImageView::imageRect() const
{
    QSizeF natural = m_drawing.size();
    if (natural.isEmpty())
        natural = QSizeF(1, 1);
    const QSizeF room(qMax(0, width() - 32), qMax(0, height() - 32));
    const QSizeF size = natural.scaled(room, Qt::KeepAspectRatio);
    return QRectF(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
}

// The 12 pixels must match the card in paintEvent(), so that a click on its white border counts as
// one on the drawing.
void SvgImageView::mousePressEvent(QMouseEvent* event)
{
    // The drawing holds its clicks; around it they reach the backdrop.
    if (imageRect().adjusted(-12, -12, 12, 12).contains(event->position()))
        event->accept();
    else
        event->ignore();
}

void SvgImageView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = imageRect();
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(r.adjusted(-12, -12, 12, 12), 10, 10);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(r, m_drawing);
}

// ---- AttachmentBody

AttachmentBody::AttachmentBody(MailAttachment attachment, AttachmentDownload download,
                               std::function<void()> openWithDefaultApp, QWidget* parent)
    : QWidget(parent), m_attachment(std::move(attachment)), m_download(std::move(download)),
      m_openWithDefaultApp(std::move(openWithDefaultApp)),
      m_kind(AttachmentTypes::previewKind(m_attachment.mimeType, m_attachment.filename))
{
    setObjectName(QStringLiteral("attachment-body-") + m_attachment.id);
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    // Nothing is downloaded for this kind. settled is emitted inside the constructor here, before
    // a caller can connect to it, so callers have to look at state() as well.
    if (m_kind == PreviewKind::none) {
        showContent(noPreview(QStringLiteral("No preview for this file type"), false));
        return;
    }
    m_stack->addWidget(centred(new Spinner(36, 3, kDimWhite)));
    // The coroutine runs up to its first suspension within this call, so the stack and the spinner
    // must be in place before it.
    fireAndForget(load(), QStringLiteral("Attachment preview"));
}

AttachmentBody::~AttachmentBody()
{
    // Empty unless loadWeb() got as far as publishing the file.
    if (!m_previewUrl.isEmpty())
        attachmentPreviewSchemeHandler()->withdraw(m_previewUrl);
}

QWebEngineView* AttachmentBody::webView() const
{
    // Null while nothing is shown, after a failed preview, and for content of another type.
    return qobject_cast<QWebEngineView*>(m_content.data());
}

// Returns a column without a parent, which the caller must add to the stack. offerSave marks the
// failure form: it adds the Save button and changes the object name.
QWidget* AttachmentBody::noPreview(const QString& text, bool offerSave)
{
    auto* column = new QWidget;
    column->setObjectName(offerSave ? QStringLiteral("attachment-failure") : QStringLiteral("attachment-no-preview"));
    auto* layout = new QVBoxLayout(column);
    layout->setSpacing(0);
    layout->addStretch();
    layout->addWidget(new PaintedIcon(&ReaderIcons::file, 64, kDimWhite, nullptr), 0, Qt::AlignHCenter);
    layout->addSpacing(14);
    layout->addWidget(dimText(text), 0, Qt::AlignHCenter);
    layout->addSpacing(14);
    auto* button = new QPushButton(QStringLiteral("Open with default app"));
    button->setObjectName(QStringLiteral("attachment-open-default"));
    button->setIcon(ReaderIcons::icon(&ReaderIcons::openInNew, 18, MailColors::onAccent()));
    button->setIconSize(QSize(18, 18));
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(40);
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 20px;"
                                         " padding: 0 20px; font-size: 14px; font-weight: 600; }")
                              .arg(MailColors::lavender().name(QColor::HexArgb), MailColors::onAccent().name(QColor::HexArgb)));
    connect(button, &QPushButton::clicked, this, [this] {
        // Calling an empty std::function would throw.
        if (m_openWithDefaultApp)
            m_openWithDefaultApp();
    });
    if (offerSave) {
        auto* save = new QPushButton(QStringLiteral("Save"));
        save->setObjectName(QStringLiteral("attachment-save-file"));
        save->setIcon(ReaderIcons::icon(&ReaderIcons::download, 18, Qt::white));
        save->setIconSize(QSize(18, 18));
        save->setCursor(Qt::PointingHandCursor);
        save->setMinimumHeight(40);
        save->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: #ffffff; border: 1px solid"
                                           " rgba(255,255,255,0.4); border-radius: 20px; padding: 0 20px;"
                                           " font-size: 14px; font-weight: 600; }"));
        connect(save, &QPushButton::clicked, this, &AttachmentBody::saveRequested);
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        row->addStretch();
        row->addWidget(button);
        row->addWidget(save);
        row->addStretch();
        layout->addLayout(row);
    } else {
        layout->addWidget(button, 0, Qt::AlignHCenter);
    }
    layout->addStretch();
    return column;
}

void AttachmentBody::showPreviewFailure(QWidget* preview)
{
    // The engine would show its own error page: ours says it in the viewer's
    // style and offers what still works.
    m_failure = kPreviewFailed;
    QWidget* box = noPreview(m_failure, true);
    m_stack->addWidget(box);
    m_stack->setCurrentWidget(box);
    // Once this is cleared, another failed load reported by the same view no longer passes the
    // check in loadWeb(), and webView() returns null.
    m_content = nullptr;
    // Taking a widget out of the layout does not delete it. The deletion is deferred because this
    // runs inside the view's own loadFinished signal.
    m_stack->removeWidget(preview);
    preview->deleteLater();
    m_state = State::failed;
    emit settled();
}

void AttachmentBody::showContent(QWidget* content)
{
    m_content = content;
    m_stack->addWidget(content);
    m_stack->setCurrentWidget(content);
    m_state = State::shown;
    // Comes last so that listeners see the new state. A web preview that fails later emits it a
    // second time, from showPreviewFailure().
    emit settled();
}

// For failures before there is any content: just the text, without the buttons of noPreview().
void AttachmentBody::showFailure(const QString& text)
{
    m_failure = text;
    auto* label = dimText(text);
    label->setObjectName(QStringLiteral("attachment-failure"));
    auto* box = centred(label);
    m_stack->addWidget(box);
    m_stack->setCurrentWidget(box);
    m_state = State::failed;
    emit settled();
}

QCoro::Task<> AttachmentBody::load()
{
    // The widget may be deleted while the coroutine waits. This pointer turns null then, and it is
    // checked after the waits below before any member is touched.
    QPointer<AttachmentBody> self(this);
    const PreviewKind kind = m_kind;
    DownloadedAttachment file;
    try {
        auto loading = AttachmentCache::fetch(m_attachment, m_download);
        file = co_await loading;
    } catch (...) {
        const QString error = currentExceptionText();
        if (self)
            showFailure((kind == PreviewKind::image ? QStringLiteral("Could not load this image: ")
                                                    : QStringLiteral("Could not preview this file: "))
                        + error);
        co_return;
    }
    if (!self)
        co_return;
    switch (kind) {
    case PreviewKind::image:
    case PreviewKind::svg: {
        // Decoded off the UI thread within a budget; past it a plain notice stands in.
        const SafeImageDecoder decoder = attachmentImageDecoder();
        // A file shown as SVG is decoded as SVG, whatever type the mail declares for it.
        const QString type = kind == PreviewKind::svg ? QStringLiteral("image/svg+xml") : m_attachment.mimeType;
        auto decoding = decoder.decode(file.bytes, type);
        const DecodedImage picture = co_await std::move(decoding);
        if (!self)
            co_return;
        if (picture.ok()) {
            if (kind == PreviewKind::svg)
                showContent(new SvgImageView(picture.image));
            else
                showContent(new ZoomImageView(picture.image));
            co_return;
        }
        // An SVG stops here for whatever reason it failed and never goes on to the web view. Other
        // pictures do, unless the decoder refused them.
        if (kind == PreviewKind::svg) {
            showFailure(QStringLiteral("Could not preview this file: ") + picture.reason);
            co_return;
        }
        if (picture.status == DecodedImage::Status::Refused) {
            showFailure(QStringLiteral("Could not load this image: ") + picture.reason);
            co_return;
        }
        // A picture of its type that no reader here knows: the web view may still show it.
        m_kind = PreviewKind::web;
        // m_kind is changed before this call, so listeners that ask for kind() on settled already
        // get the web kind.
        auto web = loadWeb(file);
        co_await web;
        co_return;
    }
    case PreviewKind::text: {
        auto* text = new QPlainTextEdit;
        text->setObjectName(QStringLiteral("attachment-text"));
        text->setReadOnly(true);
        // setReadOnly() sets the interaction flags itself, so these have to come after it to last.
        // They add selection by keyboard.
        text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        text->setFocusPolicy(Qt::ClickFocus);
        text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        QFont mono(QStringLiteral("monospace"));
        mono.setStyleHint(QFont::Monospace);
        mono.setPixelSize(13);
        text->setFont(mono);
        text->setStyleSheet(QStringLiteral("QPlainTextEdit { background: #ffffff; color: #1b1b1f; border: none;"
                                           " border-radius: 10px; padding: 12px; }"));
        // Set as plain text, so markup in the file appears as the characters it is made of.
        text->setPlainText(decodeText(file.bytes));
        showContent(text);
        co_return;
    }
    case PreviewKind::web: {
        auto web = loadWeb(file);
        co_await web;
        co_return;
    }
    // The constructor never calls load() for this kind; the case only completes the switch.
    case PreviewKind::none:
        co_return;
    }
}

// Nothing in here suspends, so it runs to its end within the call and needs no guard for a deleted
// widget.
QCoro::Task<> AttachmentBody::loadWeb(DownloadedAttachment file)
{
    try {
        const AttachmentViewerEnvironment& env = attachmentViewerEnvironment();
        const QString name = file.filename.isEmpty() ? m_attachment.filename : file.filename;
        const QString path = AttachmentFiles::writePrivateFile(AttachmentFiles::previewFolder(env.paths.temporary),
                                                               AttachmentTypes::previewFileName(m_attachment.id, name),
                                                               file.bytes);
        QUrl url = attachmentPreviewSchemeHandler()->publish(path, servedType(file, m_attachment));
        // Kept before the fragment is added, so the destructor withdraws exactly the address that
        // was published.
        m_previewUrl = url;
        // These are parameters for the PDF viewer, which hide its toolbar and side panes. The
        // fragment does not take part in the request itself.
        if (path.toLower().endsWith(u".pdf"))
            url.setFragment(QStringLiteral("toolbar=0&navpanes=0"));
        auto* view = new QWebEngineView;
        view->setObjectName(QStringLiteral("attachment-web"));
        auto* page = new AttachmentPreviewPage(view);
        page->setBackgroundColor(Qt::transparent);
        view->setPage(page);
        view->setContextMenuPolicy(Qt::NoContextMenu);
        // Connected before load() so that no result is missed, and bound to this object so that it
        // ends with it. The comparison drops reports from a view that is no longer the content.
        connect(view, &QWebEngineView::loadFinished, this, [this, view](bool ok) {
            if (!ok && m_content == view)
                showPreviewFailure(view);
        });
        view->load(url);
        // The view is shown without waiting for the page, so the state is already shown while it
        // loads and turns to failed if loadFinished reports an error.
        showContent(view);
    } catch (...) {
        showFailure(QStringLiteral("Could not preview this file: ") + currentExceptionText());
    }
    // With no co_await above, this statement is what makes the function a coroutine.
    co_return;
}
