/*
 * Shows one attachment at a time in a full-window overlay, with stepping, saving and opening.
 * showAttachmentViewer() pushes the viewer as a route and waits until that route ends, which
 * close() brings about. m_index is the state the rest hangs on: move() changes it and rebuild()
 * then replaces the title, arrows and body to match. save() and open() are coroutines that copy
 * the current attachment before they first wait, so stepping meanwhile does not change which file
 * they handle. On a phone an application-wide event filter also feeds presses to m_swipe, and a
 * finished swipe ends in a queued move().
 */
#include "attachment_viewer.h"

#include "attachment_body.h"
#include "attachment_files.h"
#include "attachment_types.h"
#include "attachment_viewer_env.h"
#include "reader/reader_icons.h"
#include "widgets/mail_glyphs.h"
#include "reader/sheet_parts.h"
#include "theme/mail_colors.h"
#include "platform/app_exception.h"
#include "platform/form_factor.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "widgets/adaptive_sheet.h"
#include "widgets/focus_once_shown.h"
#include "widgets/modal_overlay.h"
#include "widgets/navigator.h"
#include "widgets/popup_card.h"
#include "widgets/sideways_drag.h"
#include "widgets/toast_host.h"

#include <QAccessible>
#include <QApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Wider than the 48 px arrow button and kept even when the arrow is absent, so on a desktop the
// body does not shift sideways at either end of the list.
constexpr int kArrowSlot = 64;

QString buttonStyle()
{
    return QStringLiteral("QToolButton { color: #ffffff; background: transparent; border: none; border-radius: 8px;"
                          " padding: 6px 10px; font-size: 14px; font-weight: 600; }"
                          "QToolButton:hover { background: rgba(255,255,255,0.12); }"
                          "QToolButton:pressed { background: rgba(255,255,255,0.2); }");
}

// Without keyboard focus of its own, the button leaves the focus on the viewer when clicked, so
// Escape and the arrow keys go on working. The button has no parent until the caller adds it to a
// layout. An empty label gives an icon alone.
QToolButton* viewerButton(const QString& label, PaintedIcon::PaintFunction icon, const QString& key)
{
    auto* b = new QToolButton;
    b->setObjectName(key);
    b->setText(label);
    b->setIcon(ReaderIcons::icon(icon, 18, Qt::white));
    b->setIconSize(QSize(18, 18));
    b->setToolButtonStyle(label.isEmpty() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(Qt::NoFocus);
    b->setStyleSheet(buttonStyle());
    return b;
}

// The header row: opaque, so what lies under the viewer's backdrop never
// shows through behind the title and buttons.
class ViewerHeader : public QWidget
{
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        QColor fill = MailColors::scrim();
        fill.setAlphaF(1.0f);
        p.fillRect(rect(), fill);
    }
};

}  // namespace

AttachmentViewer::AttachmentViewer(QList<MailAttachment> attachments, AttachmentDownload download, int startIndex,
                                   QWidget* parent)
    : QWidget(parent), m_attachments(std::move(attachments)), m_download(std::move(download))
{
    setObjectName(QStringLiteral("attachment-viewer"));
    setAccessibleName(QStringLiteral("Attachment viewer"));
    setFocusPolicy(Qt::StrongFocus);
    // The inner qMax keeps the upper bound at 0 for an empty list, where count() - 1 would be -1.
    // With three files a start index of 7 becomes 2. For an empty list m_index is 0 but names no
    // file, so attachment() must not be called without testing the list first.
    m_index = qBound(0, startIndex, qMax(0, count() - 1));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* headerBar = new ViewerHeader;
    headerBar->setObjectName(QStringLiteral("attachment-header"));
    auto* header = new QHBoxLayout(headerBar);
    header->setContentsMargins(20, 12, 12, 12);
    header->setSpacing(4);
    m_title = new ElidedLabel;
    m_title->setObjectName(QStringLiteral("attachment-title"));
    m_title->setFont(sheetFont(15, 600));
    m_title->setStyleSheet(QStringLiteral("color: #ffffff;"));
    header->addWidget(m_title, 1);
    m_open = viewerButton(QStringLiteral("Open"), &ReaderIcons::openInNew, QStringLiteral("attachment-open"));
    m_save = viewerButton(QStringLiteral("Save"), &ReaderIcons::download, QStringLiteral("attachment-save"));
    m_close = viewerButton(QString(), &glyphs::cross, QStringLiteral("attachment-close"));
    // The size and the icon are both set again: viewerButton() painted the cross for 18 px, and
    // enlarging only the icon size would not give a picture painted for 22.
    m_close->setIconSize(QSize(22, 22));
    m_close->setIcon(ReaderIcons::icon(&glyphs::cross, 22, Qt::white));
    m_close->setToolTip(QStringLiteral("Close · Esc"));
    header->addWidget(m_open);
    header->addWidget(m_save);
    header->addWidget(m_close);
    column->addWidget(headerBar);
    // A clicked slot cannot wait for a coroutine, so the task is started and left to run; the text
    // names it.
    connect(m_open, &QToolButton::clicked, this, [this] { fireAndForget(open(), QStringLiteral("Open attachment")); });
    connect(m_save, &QToolButton::clicked, this, [this] { fireAndForget(save(), QStringLiteral("Save attachment")); });
    connect(m_close, &QToolButton::clicked, this, [this] { close(); });

    m_main = new QHBoxLayout;
    m_main->setContentsMargins(0, 0, 0, 0);
    m_main->setSpacing(0);
    m_leftSlot = new QWidget;
    m_leftSlot->setFixedWidth(kArrowSlot);
    m_rightSlot = new QWidget;
    m_rightSlot->setFixedWidth(kArrowSlot);
    for (QWidget* slot : {m_leftSlot, m_rightSlot}) {
        auto* l = new QVBoxLayout(slot);
        l->setContentsMargins(0, 0, 0, 0);
    }
    if (isPhoneForm()) {
        // No room beside the body on a phone: the arrows go in a row under it.
        column->addLayout(m_main, 1);
        if (count() >= 2) {
            auto* arrows = new QHBoxLayout;
            arrows->setContentsMargins(0, 0, 0, 0);
            arrows->addWidget(m_leftSlot);
            arrows->addStretch(1);
            arrows->addWidget(m_rightSlot);
            column->addLayout(arrows);
        } else {
            m_leftSlot->hide();
            m_rightSlot->hide();
            column->addSpacing(16);
        }
    } else {
        m_main->addWidget(m_leftSlot);
        m_main->addWidget(m_rightSlot);
        column->addLayout(m_main, 1);
        column->addSpacing(16);
    }
    // Needs m_title, both slots and m_main, so it comes after the whole layout is built.
    rebuild();
    // m_swipe also serves as the mark of the phone form later on. It is created before the filter
    // is installed because eventFilter() uses it without a null test.
    if (isPhoneForm()) {
        Clock* clock = attachmentViewerEnvironment().clock;
        m_swipe = std::make_unique<SidewaysDrag>(clock ? *clock : Clock::system());
        // Swipes that start on any child (the picture, a page) are watched on their way to it.
        qApp->installEventFilter(this);
    }
}

AttachmentViewer::~AttachmentViewer()
{
    // The filter was installed only where m_swipe was made, so the same test decides whether there
    // is one to remove.
    if (m_swipe)
        qApp->removeEventFilter(this);
}

// Gives the whole name and the counter, while the header label may cut the name to fit.
QString AttachmentViewer::title() const
{
    if (m_attachments.isEmpty())
        return {};
    return attachment().filename + counter();
}

QString AttachmentViewer::counter() const
{
    if (count() < 2)
        return {};
    return QStringLiteral("  ·  ") + QString::number(m_index + 1) + QStringLiteral(" of ") + QString::number(count());
}

QToolButton* AttachmentViewer::arrow(bool left)
{
    auto* b = new QToolButton;
    b->setObjectName(left ? QStringLiteral("attachment-previous") : QStringLiteral("attachment-next"));
    b->setIcon(ReaderIcons::icon(left ? &ReaderIcons::chevronLeft : &ReaderIcons::chevronRight, 36, Qt::white));
    b->setIconSize(QSize(36, 36));
    b->setFixedSize(48, 48);
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(Qt::NoFocus);
    b->setStyleSheet(buttonStyle());
    connect(b, &QToolButton::clicked, this, [this, left] { move(left ? -1 : 1); });
    return b;
}

// Deleting through the QPointers also sets them to null, so leftArrow() and rightArrow() report an
// absent arrow at the ends: with three files at index 0 only the right one is made again. On a
// desktop the left slot is item 0 of m_main and the body goes in at 1. On a phone the slots are
// not in m_main, indexOf() gives -1 and the body goes in at 0.
void AttachmentViewer::rebuild()
{
    // A long name is cut, never the position.
    m_title->setFullText(m_attachments.isEmpty() ? QString() : attachment().filename, counter());
    delete m_left;
    delete m_right;
    if (m_index > 0) {
        m_left = arrow(true);
        m_leftSlot->layout()->addWidget(m_left);
        // A child added to a parent that is already visible has to be shown explicitly; this
        // matters for each rebuild after the first.
        m_left->show();
    }
    if (m_index < count() - 1) {
        m_right = arrow(false);
        m_rightSlot->layout()->addWidget(m_right);
        m_right->show();
    }
    // A fresh body for each file: nothing of the last one's state is kept.
    delete m_body;
    if (m_attachments.isEmpty())
        return;
    // The body holds this callback on its own terms, so it tests a QPointer. The saveRequested
    // connection below needs no such test, because Qt drops it together with its receiver.
    QPointer<AttachmentViewer> self(this);
    m_body = new AttachmentBody(attachment(), m_download, [self] {
        if (self)
            fireAndForget(self->open(), QStringLiteral("Open attachment"));
    });
    connect(m_body, &AttachmentBody::saveRequested, this,
            [this] { fireAndForget(save(), QStringLiteral("Save attachment")); });
    // Between the arrow slots, when they stand beside it.
    m_main->insertWidget(m_main->indexOf(m_leftSlot) + 1, m_body, 1);
    m_body->show();
}

// Hides QWidget::move(), so inside this class move(1) means the next file, not a position. At
// index 2 of three files move(1) is clamped back to 2 and returns early, which leaves the body and
// its state, such as the zoom, as they are.
void AttachmentViewer::move(int step)
{
    const int next = qBound(0, m_index + step, qMax(0, count() - 1));
    if (next == m_index)
        return;
    m_index = next;
    rebuild();
}

// Hides QWidget::close(): it ends the route that holds the viewer, without a result value, and so
// lets showAttachmentViewer() finish.
void AttachmentViewer::close()
{
    Navigator::closeRouteOf(this, std::nullopt);
}

void AttachmentViewer::keyPressEvent(QKeyEvent* event)
{
    // Arrow keys can carry the keypad modifier on some platforms, so it is masked out. With any
    // other modifier, as in Alt+Left, the key goes to the base class.
    const auto mods = event->modifiers() & ~Qt::KeypadModifier;
    if (mods == Qt::NoModifier) {
        switch (event->key()) {
        case Qt::Key_Escape:
            close();
            return;
        case Qt::Key_Right:
            move(1);
            return;
        case Qt::Key_Left:
            move(-1);
            return;
        default:
            break;
        }
    }
    QWidget::keyPressEvent(event);
}

void AttachmentViewer::mousePressEvent(QMouseEvent* event)
{
    // childAt() gives the innermost child, or null on bare ground. A press that a label passed up
    // is therefore swallowed here, while one passed up by another kind of widget, or made on no
    // child, counts as a wish to close.
    event->accept();
    // Texts hold their clicks; a click on empty space reaches the backdrop.
    if (qobject_cast<QLabel*>(childAt(event->position().toPoint())))
        return;
    // On a phone a press may start a swipe: only a tap closes.
    if (m_swipe)
        m_tapCloses = true;
    else
        close();
}

void AttachmentViewer::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    // m_tapCloses is set only when m_swipe exists, so the order of this test keeps a desktop
    // release from using a null pointer. The event filter sees the release before this handler
    // does, so leftSlop() has to keep describing the drag that has just ended.
    const bool tap = m_tapCloses && !m_swipe->leftSlop();
    m_tapCloses = false;
    if (tap)
        close();
}

// Only watches: each path returns false, so the child still gets its event for scrolling,
// selecting or clicking. Touch and mouse both end up as press, move and release on m_swipe.
bool AttachmentViewer::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    const bool touch = type == QEvent::TouchBegin || type == QEvent::TouchUpdate || type == QEvent::TouchEnd
                    || type == QEvent::TouchCancel;
    const bool mouse = type == QEvent::MouseButtonPress || type == QEvent::MouseMove || type == QEvent::MouseButtonRelease;
    if (!touch && !mouse)
        return false;
    // Being installed on the application, the filter sees events for every object, including
    // native windows, which are not widgets. Whatever is neither the viewer nor inside it is
    // passed over.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || (widget != this && !isAncestorOf(widget)))
        return false;
    // A zoomed picture pans under the finger instead.
    if (m_body && !m_swipe->isPressed()) {
        // Zoom is tested only while no press is being tracked. A drag that began at normal size
        // thus still gets its moves and its release if the zoom changes on the way, and m_swipe is
        // not left pressed.
        if (auto* zoomed = m_body->findChild<ZoomImageView*>(); zoomed && zoomed->zoom() > 1)
            return false;
    }
    if (touch) {
        const auto* t = static_cast<QTouchEvent*>(event);
        // A second finger means a pinch, so the swipe is dropped. The TouchEnd that follows then
        // finds nothing pressed and causes no step.
        if (type == QEvent::TouchCancel || t->points().size() != 1) {
            m_swipe->cancel();
            m_touching = false;
            return false;
        }
        // Global positions keep the distance right whichever child the event was sent to, as local
        // ones have a different origin in each widget.
        const QPointF at = t->points().first().globalPosition();
        if (type == QEvent::TouchBegin) {
            m_touching = true;
            m_swipe->press(at);
        } else if (type == QEvent::TouchUpdate) {
            m_swipe->move(at);
        } else if (m_swipe->isPressed()) {
            m_touching = false;
            swipeEnded(at);
        }
        return false;
    }
    auto* m = static_cast<QMouseEvent*>(event);
    // The pointer Qt makes from a touch that a widget took as touch is seen once, as touch.
    if (m_touching && m->source() != Qt::MouseEventNotSynthesized)
        return false;
    // An event a child ignores reaches its parents too: seeing it twice changes nothing.
    const QPointF at = m->globalPosition();
    if (type == QEvent::MouseButtonPress) {
        if (m->button() == Qt::LeftButton)
            m_swipe->press(at);
    } else if (type == QEvent::MouseMove) {
        // Move events report no button() of their own, so the held buttons are read from buttons()
        // instead.
        if (m->buttons() & Qt::LeftButton)
            m_swipe->move(at);
    } else if (m->button() == Qt::LeftButton && m_swipe->isPressed()) {
        // The isPressed() test above lets one release end the drag once, even when it comes by
        // again on its way through the parents.
        swipeEnded(at);
    }
    return false;
}

// Decides whether a finished drag steps. A drag of -90 px is past 80 and steps to the next file at
// any speed. One of 45 px needs more than 500 px/s in the same direction: at 700 it steps back a
// file, at -700 the finger was already returning and nothing happens. Exactly 80 px, let go
// slowly, is not enough.
void AttachmentViewer::swipeEnded(QPointF global)
{
    // release() comes first, as the speed belongs to the drag it ends.
    const double distance = m_swipe->release(global);
    const double speed = m_swipe->releaseSpeed();
    const bool far = std::abs(distance) > kSwipeDistance;
    const bool flung = std::abs(distance) > kFlingDistance && std::abs(speed) > kFlingSpeed && (speed > 0) == (distance > 0);
    if (!far && !flung)
        return;
    // Dragging to the left gives a negative distance and brings in the file on the right, the next
    // one.
    const int step = distance < 0 ? 1 : -1;
    // After this event: the body that has it goes with the step.
    QMetaObject::invokeMethod(this, [self = QPointer<AttachmentViewer>(this), step] {
        if (self)
            self->move(step);
    }, Qt::QueuedConnection);
}

void AttachmentViewer::tell(const QString& text)
{
    // A save or open may finish after the viewer was hidden; its message is then dropped.
    if (!isVisible())
        return;
    if (ToastHost* host = ToastHost::of(this)) {
        // Earlier messages go first, so the newest result is the one in view.
        host->clearSnackBars();
        host->showSnackBar(mailSnackBar(text));
    }
}

// The attachment is taken by value because the coroutine outlives the call that started it, and a
// reference could dangle across the wait. No member is read after co_await. The name that came
// with the download wins over the listed one, and the id's hash in the file name keeps two
// attachments called "report.pdf" apart.
QCoro::Task<std::pair<DownloadedAttachment, QString>> AttachmentViewer::writeTemp(MailAttachment attachment)
{
    auto loading = AttachmentCache::fetch(attachment, m_download);
    DownloadedAttachment file = co_await loading;
    const AttachmentViewerEnvironment& env = attachmentViewerEnvironment();
    const QString name = file.filename.isEmpty() ? attachment.filename : file.filename;
    const QString path = AttachmentFiles::writePrivateFile(AttachmentFiles::previewFolder(env.paths.temporary),
                                                           AttachmentTypes::previewFileName(attachment.id, name),
                                                           file.bytes);
    std::pair<DownloadedAttachment, QString> result{file, path};
    co_return result;
}

// Everything needed from the viewer is read before the wait. If it is closed during the download
// the file is still saved, and only the message is left out. A failure in any step inside the try
// block becomes the message instead of leaving the coroutine.
QCoro::Task<> AttachmentViewer::save()
{
    QPointer<AttachmentViewer> self(this);
    if (m_attachments.isEmpty())
        co_return;
    const MailAttachment current = attachment();
    QString message;
    try {
        auto loading = AttachmentCache::fetch(current, m_download);
        const DownloadedAttachment file = co_await loading;
        const AttachmentViewerEnvironment& env = attachmentViewerEnvironment();
        QString folder = env.paths.downloads.isEmpty() ? env.paths.documents : env.paths.downloads;
        // Trailing slashes would make the last path section empty: "/data/Downloads/" must become
        // "/data/Downloads" for the message to read "Saved to Downloads". The size test leaves a
        // bare "/" alone.
        while (folder.size() > 1 && folder.endsWith(u'/'))
            folder.chop(1);
        // Cleaned first and cut second, since cleaning can change the name, as when an empty one
        // becomes "attachment". The limit of 200 bytes leaves room for an added number.
        const QString name =
            AttachmentTypes::fitName(AttachmentTypes::safeName(file.filename.isEmpty() ? current.filename : file.filename));
        AttachmentFiles::saveWithoutOverwriting(folder, name, file.bytes);
        message = QStringLiteral("Saved to ") + folder.section(u'/', -1);
    } catch (...) {
        message = QStringLiteral("Could not save: ") + currentExceptionText();
    }
    if (self)
        self->tell(message);
}

// The file is fetched and written before any question is asked, because the type that comes with
// the download counts too. After each wait that is followed by use of the viewer, self is tested,
// and opening is given up if the viewer has gone.
QCoro::Task<> AttachmentViewer::open()
{
    QPointer<AttachmentViewer> self(this);
    if (m_attachments.isEmpty())
        co_return;
    const MailAttachment current = attachment();
    std::optional<QString> failure;
    try {
        auto writing = writeTemp(current);
        const auto [file, path] = co_await writing;
        if (!self)
            co_return;
        // Either description is enough to ask: a file listed as plain text whose download arrives
        // as a script still leads to the question.
        if (AttachmentTypes::isExecutableType(current.mimeType, current.filename)
            || AttachmentTypes::isExecutableType(file.mimeType, file.filename)) {
            auto asking = confirmOpenExecutable(this, file.filename.isEmpty() ? current.filename : file.filename);
            const bool go = co_await asking;
            if (!self)
                co_return;
            // The keys are the viewer's again once the question is gone.
            self->setFocus(Qt::OtherFocusReason);
            if (!go)
                co_return;
        }
        // This copy of the shared pointer keeps the launcher alive through the wait, even if the
        // environment is replaced meanwhile.
        const std::shared_ptr<Launcher> launcher = attachmentViewerEnvironment().launcher;
        auto launching = launcher->openUrl(QUrl::fromLocalFile(path));
        co_await launching;
    } catch (...) {
        failure = QStringLiteral("Could not open: ") + currentExceptionText();
    }
    if (failure && self)
        self->tell(*failure);
}

QCoro::Task<> showAttachmentViewer(QWidget* context, QList<MailAttachment> attachments, AttachmentDownload download,
                                   int startIndex)
{
    // Without a navigator or any attachment the task completes at once and nothing is shown.
    auto* navigator = Navigator::of(context);
    if (!navigator || attachments.isEmpty())
        co_return;
    auto* viewer = new AttachmentViewer(std::move(attachments), std::move(download), startIndex);
    QColor scrim = MailColors::scrim();
    // A phone shows the file alone; a desktop keeps a glimpse of the mail.
    scrim.setAlphaF(isPhoneForm() ? 1.0 : 0.86);
    auto* overlay = new ModalOverlay(viewer, scrim, Qt::AlignCenter, QMargins());
    overlay->setAccessibleName(QStringLiteral("Close preview"));
    auto* route = navigator->pushOverlay(overlay);
    // The viewer's keys work only when key events reach it, so it asks for the focus rather than
    // waiting for a click.
    requestFocusOnceShown(context, viewer);
    auto result = route->result();
    co_await result;
}

// True comes only from the "Open" button. "Cancel" gives false, and a card that goes away without
// a choice gives no value, which also counts as false.
QCoro::Task<bool> confirmOpenExecutable(QWidget* context, QString filename)
{
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("confirm-open-executable"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(22, 20, 22, 16);
    layout->setSpacing(0);
    auto* title = new QLabel(QStringLiteral("Open “") + filename + QStringLiteral("”?"));
    title->setFont(sheetFont(18, 600));
    title->setStyleSheet(cssColor(MailColors::text()));
    title->setWordWrap(true);
    layout->addWidget(title);
    layout->addSpacing(8);
    auto* text = new QLabel(QStringLiteral("This file can run programs on your computer. "
                                           "Open it only if you trust the sender."));
    text->setFont(sheetFont(14));
    text->setStyleSheet(cssColor(MailColors::textMuted()));
    text->setWordWrap(true);
    layout->addWidget(text);
    layout->addSpacing(18);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("confirm-open-cancel"));
    auto* go = new QPushButton(QStringLiteral("Open"));
    go->setObjectName(QStringLiteral("confirm-open"));
    const QString flat = QStringLiteral("QPushButton { background: transparent; color: %1; border: none; border-radius: 18px;"
                                        " padding: 0 16px; min-height: 36px; font-size: 14px; font-weight: 600; }"
                                        "QPushButton:focus { background: %2; }");
    // The two-argument arg() fills %1 and %2 in one pass. HexArgb writes the alpha as well, as in
    // #80ffffff, which the default name() leaves out.
    cancel->setStyleSheet(flat.arg(MailColors::text().name(QColor::HexArgb), MailColors::surfaceSoft().name(QColor::HexArgb)));
    go->setStyleSheet(flat.arg(MailColors::errorText().name(QColor::HexArgb), MailColors::surfaceSoft().name(QColor::HexArgb)));
    buttons->addWidget(cancel);
    buttons->addWidget(go);
    layout->addLayout(buttons);
    content->setMinimumWidth(360);
    content->setMaximumWidth(440);
    // The value given here is what the wait on showPopupCard() below receives.
    QObject::connect(cancel, &QPushButton::clicked, content, [content] { Navigator::closeRouteOf(content, false); });
    QObject::connect(go, &QPushButton::clicked, content, [content] { Navigator::closeRouteOf(content, true); });
    auto* card = new PopupCard(content, 20);
    card->setMaximumWidth(440);
    // "Cancel" starts with the focus, so a stray press of Space refuses rather than opens.
    requestFocusOnceShown(context, cancel);
    auto showing = showPopupCard(context, card);
    const std::optional<QVariant> chosen = co_await showing;
    co_return chosen && chosen->toBool();
}
