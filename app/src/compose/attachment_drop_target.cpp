/*
 * Turns a wrapped widget into a drop area for local files. An application-wide event filter looks
 * at drag and drop events before the widgets under the pointer get them, and claims those aimed at
 * this widget or a descendant when they carry at least one local file. Entering or moving shows
 * the overlay, leaving or dropping hides it, and a drop sends its URLs through
 * readDroppedAttachments() to the callback. The filter is installed in the constructor and has to
 * be removed in the destructor, since the application outlives this widget.
 */
#include "attachment_drop_target.h"

#include "compose/compose_style.h"
#include "theme/mail_colors.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>
#include <QVBoxLayout>

namespace {

class DropOverlay : public QWidget
{
public:
    explicit DropOverlay(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("attachment-drop"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(MailColors::lavender(), 2));
        p.setBrush(compose::withAlpha(MailColors::background(), 0.82));
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 14, 14);
        const QString text = QStringLiteral("Drop to attach");
        const QFont font = compose::font(16, 600);
        const double textWidth = QFontMetricsF(font).horizontalAdvance(text);
        const double total = 22 + 8 + textWidth;
        // Glyph and text are centred as one group: 22 for the glyph, 8 for the gap, then the text.
        // With a width of 400 and a text 110 wide, total is 140 and left is 130, so the text
        // starts at 160.
        const double left = (width() - total) / 2;
        p.save();
        p.translate(left, (height() - 22) / 2.0);
        compose::attachFileGlyph(p, 22, MailColors::lavender());
        p.restore();
        p.setFont(font);
        p.setPen(MailColors::text());
        p.drawText(QRectF(left + 30, 0, textWidth + 2, height()), Qt::AlignVCenter | Qt::AlignLeft, text);
    }
};

// Only drags that bring local files are ours; a dragged web link is left to the editors.
bool carriesFiles(const QMimeData* data)
{
    if (!data || !data->hasUrls())
        return false;
    const QList<QUrl> urls = data->urls();
    return std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
}

}  // namespace

AttachmentDropTarget::AttachmentDropTarget(QWidget* child, OnFiles onFiles, std::function<qint64()> attachedBytes,
                                           QWidget* parent)
    : QWidget(parent), m_child(child), m_onFiles(std::move(onFiles)), m_attachedBytes(std::move(attachedBytes))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (m_child)
        layout->addWidget(m_child);
    m_overlay = new DropOverlay(this);
    m_overlay->hide();
    setAcceptDrops(true);
    // Editors inside take URL drops themselves; a file drag anywhere in the
    // region is ours, so it is looked at before they see it.
    qApp->installEventFilter(this);
}

AttachmentDropTarget::~AttachmentDropTarget()
{
    qApp->removeEventFilter(this);
}

void AttachmentDropTarget::setDropEnabled(bool enabled)
{
    m_enabled = enabled;
    if (!enabled)
        setOver(false);
}

void AttachmentDropTarget::setOver(bool over)
{
    // A drag sends many move events, so an unchanged state returns before the overlay is touched.
    if (over == m_over)
        return;
    m_over = over;
    if (!isVisible() && over)
        return;
    m_overlay->setGeometry(rect());
    m_overlay->setVisible(over);
    if (over)
        m_overlay->raise();
}

void AttachmentDropTarget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_overlay->setGeometry(rect());
}

bool AttachmentDropTarget::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::DragLeave && type != QEvent::Drop)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    // The filter receives events of the whole application, so those for objects outside this
    // region pass through untouched.
    if (!widget || (widget != this && !isAncestorOf(widget)))
        return false;
    switch (type) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (!carriesFiles(drag->mimeData()))
            return false;
        drag->acceptProposedAction();
        // A file drag is consumed even while dropping is disabled, which keeps the editors inside
        // from taking it; the overlay then stays hidden.
        setOver(m_enabled);
        return true;
    }
    case QEvent::DragLeave:
        setOver(false);
        return false;
    case QEvent::Drop: {
        auto* dropped = static_cast<QDropEvent*>(event);
        if (!carriesFiles(dropped->mimeData()))
            return false;
        dropped->acceptProposedAction();
        drop(dropped);
        return true;
    }
    default:
        return false;
    }
}

void AttachmentDropTarget::drop(const QDropEvent* event)
{
    setOver(false);
    // A drop while disabled ends here: eventFilter() has already claimed it, but no file is read
    // and the callback is not called.
    if (!m_enabled)
        return;
    const AttachmentRead read =
        readDroppedAttachments(event->mimeData()->urls(), m_attachedBytes ? m_attachedBytes() : 0);
    if (m_onFiles)
        m_onFiles(read);
}
