/*
 * Builds and drives the box for answering a mail thread in place, with a desktop card and a phone
 * page that share one set of behaviour methods. User input changes the recipient lines, the body
 * controller, the attachments or a few view flags, and refresh() then brings the widgets in line
 * with that state. The same state is turned into a ComposeDraft for the autosaver and for sending,
 * while the simplest replies can go out as plain text. Sending, scheduling, file picking and
 * contact loading are coroutines that may outlive the box, so they copy the callbacks they need
 * and test a QPointer after waiting. The constructor creates the recipient lines before it builds
 * the widgets, because the fields bind to them, and connects signals after that.
 */
#include "reader/reply/inline_reply_composer.h"

#include "mail/typed_text_copies.h"

#include "compose/attachment_drop_target.h"
#include "compose/compose_attachment_tile.h"
#include "compose/compose_attachments.h"
#include "compose/compose_style.h"
#include "compose/contact_matcher.h"
#include "compose/contact_suggestions.h"
#include "compose/draft_status.h"
#include "compose/editor/format_shortcuts.h"
#include "compose/editor/format_toolbar.h"
#include "compose/editor/rich_body_controller.h"
#include "compose/editor/rich_body_field.h"
#include "compose/recipient_field.h"
#include "compose/recipient_line.h"
#include "compose/send_later_sheet.h"
#include "compose/split_send_button.h"
#include "mail/draft_autosaver.h"
#include "reader/phone/phone_glyphs.h"
#include "reader/sheet_parts.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "widgets/account_avatar.h"
#include "widgets/focus_once_shown.h"
#include "widgets/mail_menu.h"
#include "widgets/mail_menu_button.h"
#include "widgets/tavrin_shortcuts.h"
#include "widgets/toast_host.h"
#include "widgets/touch_area.h"
#include "widgets/touch_scroll.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <array>
#include <cmath>

using namespace inline_reply;

namespace {

// Width of the Subject label and left indent of the suggestion panels, so both line up in one
// column. buildEditor() uses it for the desktop card and the phone page alike.
constexpr int kLabelColumn = 84;

// Paints at twice the logical size for sharp edges: size 18 gives a 36 by 36 pixel pixmap with a
// device pixel ratio of 2. The paint function therefore still draws in a square from 0 to 18 and
// needs no knowledge of the scaling.
QIcon glyphIcon(void (*paint)(QPainter&, double, const QColor&), const QColor& color, int size = 18)
{
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    paint(p, size, color);
    return QIcon(pixmap);
}

QPen strokePen(const QColor& color, double size)
{
    QPen pen(color, size / 12.0);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// Coordinates here and in the other glyphs are fractions of the icon's side `s`, which lets one
// function serve the 16, 18 and 24 sizes. The head is an open angle with its tip at the left; the
// tail starts at that tip and bends down to the right.
void replyGlyph(QPainter& p, double s, const QColor& c)
{
    p.setPen(strokePen(c, s));
    QPainterPath path;
    path.moveTo(s * 0.42, s * 0.22);
    path.lineTo(s * 0.16, s * 0.46);
    path.lineTo(s * 0.42, s * 0.70);
    p.drawPath(path);
    QPainterPath tail;
    tail.moveTo(s * 0.16, s * 0.46);
    tail.lineTo(s * 0.6, s * 0.46);
    tail.quadTo(s * 0.86, s * 0.46, s * 0.86, s * 0.8);
    p.drawPath(tail);
}

// Adds a second arrow head to the left of the one replyGlyph() draws, with its tip at 0.04 instead
// of 0.16 of the width. The tail is not repeated.
void replyAllGlyph(QPainter& p, double s, const QColor& c)
{
    replyGlyph(p, s, c);
    p.setPen(strokePen(c, s));
    QPainterPath path;
    path.moveTo(s * 0.28, s * 0.22);
    path.lineTo(s * 0.04, s * 0.46);
    path.lineTo(s * 0.28, s * 0.70);
    p.drawPath(path);
}

// The reply arrow mirrored: the translate and the negative scale map x to s - x, so the tip at
// 0.16 lands at 0.84. save() and restore() keep the flip from leaking into whatever the caller
// paints next.
void forwardGlyph(QPainter& p, double s, const QColor& c)
{
    p.save();
    p.translate(s, 0);
    p.scale(-1, 1);
    replyGlyph(p, s, c);
    p.restore();
}

void chevronDownGlyph(QPainter& p, double s, const QColor& c)
{
    p.setPen(strokePen(c, s));
    p.drawPolyline(QPolygonF({{s * 0.3, s * 0.4}, {s * 0.5, s * 0.6}, {s * 0.7, s * 0.4}}));
}

void closeGlyph(QPainter& p, double s, const QColor& c)
{
    p.setPen(strokePen(c, s));
    p.drawLine(QPointF(s * 0.28, s * 0.28), QPointF(s * 0.72, s * 0.72));
    p.drawLine(QPointF(s * 0.72, s * 0.28), QPointF(s * 0.28, s * 0.72));
}

void titleGlyph(QPainter& p, double s, const QColor& c)
{
    p.setPen(strokePen(c, s));
    p.drawLine(QPointF(s * 0.22, s * 0.25), QPointF(s * 0.78, s * 0.25));
    p.drawLine(QPointF(s * 0.5, s * 0.25), QPointF(s * 0.5, s * 0.8));
}

void deleteGlyph(QPainter& p, double s, const QColor& c)
{
    p.setPen(strokePen(c, s));
    p.drawLine(QPointF(s * 0.2, s * 0.28), QPointF(s * 0.8, s * 0.28));
    p.drawLine(QPointF(s * 0.4, s * 0.28), QPointF(s * 0.42, s * 0.16));
    p.drawLine(QPointF(s * 0.42, s * 0.16), QPointF(s * 0.58, s * 0.16));
    p.drawLine(QPointF(s * 0.58, s * 0.16), QPointF(s * 0.6, s * 0.28));
    p.drawPolyline(QPolygonF({{s * 0.27, s * 0.28}, {s * 0.32, s * 0.84}, {s * 0.68, s * 0.84}, {s * 0.73, s * 0.28}}));
}

// Applies `apply` now and again whenever the palette changes while `owner` lives.
void onPalette(QObject* owner, std::function<void()> apply)
{
    apply();
    // The owner is the context object of the connection, so Qt drops it when the owner is
    // destroyed. That is why callers may capture the owner as a raw pointer in `apply`; a pointer
    // to some other widget would need its own guarantee.
    QObject::connect(&mailPalette(), &MailPaletteNotifier::changed, owner, apply);
}

// Written as #AARRGGBB, which Qt style sheets accept, so a translucent palette colour keeps its
// alpha. Opaque red becomes #ffff0000.
QString colorCss(const QColor& color)
{
    return color.name(QColor::HexArgb);
}

// Takes the colour as a function rather than a value, because the style sheet is built again on a
// palette change and must read the colour then. The button refuses focus, so a click on it leaves
// the caret where it was.
QPushButton* textButton(const QString& text, QColor (*color)(), int weight, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    button->setFont(compose::font(13, weight));
    onPalette(button, [button, color] {
        button->setStyleSheet(QStringLiteral("QPushButton{color:%1;border:none;padding:4px 6px;background:transparent;}"
                                             "QPushButton:disabled{color:%2;}")
                                  .arg(colorCss(color()), colorCss(MailColors::textFaint())));
    });
    return button;
}

// The icon is painted again in the muted text colour on a palette change. A caller that wants
// another colour or size must register its own palette handler after this call, as buildPhone()
// does for the close button.
QToolButton* iconButton(void (*paint)(QPainter&, double, const QColor&), const QString& tip, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    onPalette(button, [button, paint] { button->setIcon(glyphIcon(paint, MailColors::textMuted())); });
    button->setIconSize({18, 18});
    button->setAutoRaise(true);
    button->setToolTip(tip);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Two diagonal strokes in the corner; dragging it resizes the writing area.
class GripWidget : public QWidget
{
public:
    GripWidget(std::function<void(double)> onDrag, QWidget* parent) : QWidget(parent), m_onDrag(std::move(onDrag))
    {
        setFixedSize(10, 10);
        setCursor(Qt::SizeVerCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(MailColors::textFaint(), 1.2);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        const double w = width();
        const double h = height();
        p.drawLine(QPointF(w, 0.15 * h), QPointF(0.15 * w, h));
        p.drawLine(QPointF(w, 0.6 * h), QPointF(0.6 * w, h));
    }
    // Positions are global because the grip itself moves as the writing area grows under the drag.
    // In local coordinates that movement would be mixed into the distance.
    void mousePressEvent(QMouseEvent* event) override { m_lastY = event->globalPosition().y(); }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (!(event->buttons() & Qt::LeftButton))
            return;
        const double y = event->globalPosition().y();
        // Reports the step since the last event, not the distance from the press: a press at 500
        // followed by moves to 512 and 520 reports 12 and then 8. The receiver adds the steps up.
        m_onDrag(y - m_lastY);
        m_lastY = y;
    }

private:
    std::function<void(double)> m_onDrag;
    double m_lastY = 0;
};

// Makes a binding per key for Control and another for Meta, each combined with `extra`, so the
// same action answers to either modifier. The two keys Return and Enter thus give four bindings.
// The action is copied into each of them.
QList<BodyKeyBinding> bothModifiers(Qt::KeyboardModifiers extra, QList<Qt::Key> keys, std::function<void()> action)
{
    QList<BodyKeyBinding> out;
    for (Qt::KeyboardModifier base : {Qt::ControlModifier, Qt::MetaModifier}) {
        for (Qt::Key key : keys)
            out.append({QKeyCombination(base | extra, key), action});
    }
    return out;
}

}  // namespace

// m_mode is set from m_in, so m_in has to stay declared before it in the class; members are
// initialised in declaration order whatever this list says. The body controller is a child of the
// composer and goes with it.
InlineReplyComposer::InlineReplyComposer(InlineReplyInputs inputs, Clock& clock, QWidget* parent)
    : QWidget(parent)
    , m_in(std::move(inputs))
    , m_clock(clock)
    , m_body(new RichBodyController(&clock, this))
    , m_mode(m_in.initialReplyAll ? ReplyMode::replyAll : ReplyMode::reply)
{
    setObjectName(m_in.identity.isEmpty() ? QStringLiteral("desktop-inline-reply") : m_in.identity);
    // The defaults depend on m_mode, which is already set here. To and Cc start from them and Bcc
    // starts empty, which is the state customized() later compares against.
    const ModeDefaults start = defaults();
    m_to = new RecipientLine(start.to, this);
    m_cc = new RecipientLine(start.cc, this);
    m_bcc = new RecipientLine(QString(), this);
    m_names = collectNames(*m_in.thread);

    // Creates the subject field, the body field and the status that the lines below use. The
    // subject text has to follow it, and has to be the reply subject, or customized() would report
    // a changed draft from the start.
    build();
    m_subject->setText(replySubject(*m_in.thread));

    // These connections redraw when a line gains or loses focus or its chips change. Typed text
    // takes another path: the field's onChanged option calls lineTextChanged().
    for (RecipientLine* line : {m_to, m_cc, m_bcc}) {
        connect(line, &RecipientLine::focusChanged, this,
                [this, line](bool focused) { lineFocusChanged(line, focused); });
        connect(line, &RecipientLine::chipsChanged, this, [this] { refresh(); });
    }
    // Autosaving needs both callbacks; with either one absent m_autosaver is not set here and the
    // code that uses it tests for that. The status widget was built without an autosaver and
    // receives it here.
    if (m_in.saveDraft && m_in.deleteDraft) {
        // Shared so that a send finishing after the box is gone still deletes the draft.
        m_autosaverOwner = std::make_shared<DraftAutosaver>(m_in.saveDraft, m_in.deleteDraft, clock);
        m_autosaver = m_autosaverOwner.get();
        m_status->setAutosaver(m_autosaver);
        if (m_in.typedCopies)
            m_autosaver->keepLocalCopy(m_in.typedCopies, TypedTextCopies::replyKey(m_in.account.id, m_in.thread->id));
        connect(m_autosaver, &DraftAutosaver::stateChanged, this, [this] { m_status->refresh(); });
        connect(m_body, &RichBodyController::changed, this, [this] { contentChanged(); });
        connect(m_subject, &QLineEdit::textChanged, this, [this] { contentChanged(); });
        for (RecipientLine* line : {m_to, m_cc, m_bcc})
            connect(line, &RecipientLine::textChanged, this, [this] { contentChanged(); });
    }
    connect(m_body, &RichBodyController::changed, this, [this] { refresh(); });
    connect(m_subject, &QLineEdit::textChanged, this, [this] { refresh(); });
    // Set after the signals are connected, so the restored text goes through the same change
    // handling as typed text.
    if (m_in.initialText)
        m_body->setText(*m_in.initialText);
    // The caret starts at the end, so format keys pressed before typing apply.
    if (!m_body->value().hasSelection())
        m_body->setValue(RichBodyValue::caret(m_body->text(), int(m_body->text().size())));
    // Both lookups run in the background and the box is usable meanwhile. Their results are merged
    // into whatever the user has done by then, so neither may assume an untouched composer.
    if (m_in.loadDraftFiles)
        fireAndForget(restoreFiles(), QStringLiteral("Loading the draft's files failed"));
    if (m_in.findDraftId && m_autosaver)
        fireAndForget(findDraft(), QStringLiteral("Finding the draft failed"));
    if (m_in.recovered && m_autosaver) {
        // The autosaver can outlive the box through the shared pointer, so the function it
        // receives holds a QPointer instead of `this`. Once the box is gone the function returns
        // an empty ComposeDraft.
        QPointer<InlineReplyComposer> self(this);
        m_autosaver->recover(m_in.recoveredDraftId, [self] { return self ? self->draft() : ComposeDraft(); });
    }
    // Connected after build(), so it runs after the palette handlers the buttons registered there.
    // This order matters for the desktop Format button: its own handler resets the style sheet to
    // the muted colour, and refresh() then puts back the highlight when the toolbar is open.
    connect(&mailPalette(), &MailPaletteNotifier::changed, this, [this] {
        m_status->refresh();
        refresh();
    });
    refresh();
    // Focus given to the composer as a whole goes to the body field. The initial request is
    // deferred until the widget is shown.
    setFocusProxy(m_field);
    requestFocusOnceShown(this, m_field);
}

// A submit() still under way holds its own shared reference, so the autosaver object may live on
// after dispose() is called here. The raw pointer m_autosaver ends with the box.
InlineReplyComposer::~InlineReplyComposer()
{
    if (m_autosaver)
        m_autosaver->dispose();
}

// The composer is returned without a parent, so the caller has to put it in a layout, give it a
// parent or delete it. The clock is kept by reference and must outlive the box.
QWidget* makeInlineReplyComposer(InlineReplyInputs inputs, Clock& clock)
{
    return new InlineReplyComposer(std::move(inputs), clock);
}

// ---- building

// The strip of attachment tiles under the body: `height` high, tiles `inset` from its ends.
void InlineReplyComposer::makeTileStrip(int height, int inset)
{
    m_tileStrip = new QScrollArea;
    m_tileStrip->setFixedHeight(height);
    m_tileStrip->setFrameShape(QFrame::NoFrame);
    m_tileStrip->setWidgetResizable(true);
    m_tileStrip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* tileHost = new QWidget;
    tileHost->setObjectName(QStringLiteral("desktop-inline-reply-tiles"));
    // The rule names the viewport and the host by object name, so the transparent background does
    // not spread to the tiles inside. The host's object name above must stay the same as the one
    // in this string.
    m_tileStrip->setStyleSheet(QStringLiteral("QScrollArea,QWidget#qt_scrollarea_viewport,"
                                              "QWidget#desktop-inline-reply-tiles{background:transparent;}"));
    m_tiles = new QHBoxLayout(tileHost);
    m_tiles->setContentsMargins(inset, 0, inset, 0);
    // Keeps the tiles packed to the left. It is also the one item refresh() leaves in place when
    // it empties the row, so it must stay the last item and tiles must be inserted before it.
    m_tiles->addStretch(1);
    m_tileStrip->setWidget(tileHost);
}

// The layout comes first because the bindings and event filters below need the widgets it creates.
// Both layouts must therefore set the body field, the subject and the three recipient fields.
void InlineReplyComposer::build()
{
    if (m_in.phone)
        buildPhone();
    else
        buildDesktop();

    // The composer's keys, wherever the focus is inside it.
    m_bindings += bothModifiers({}, {Qt::Key_Return, Qt::Key_Enter}, [this] { send(); });
    m_bindings += bothModifiers(Qt::ShiftModifier, {Qt::Key_L}, [this] { sendLater(); });
    m_bindings += bothModifiers(Qt::ShiftModifier, {Qt::Key_A}, [this] { attach(); });
    m_bindings += bothModifiers({}, {Qt::Key_V}, [this] { paste(); });
    // The body field applies its own format keys to what is typed next.
    m_formatBindings = formatShortcuts(m_body);
    // The body gets the format keys directly. eventFilter() serves the same list when the focus is
    // in another watched input, and leaves it out for the body.
    m_field->addBindings(m_formatBindings);
    m_bindings += bothModifiers(Qt::ShiftModifier, {Qt::Key_C}, [this] { editRecipients(); });
    // Shift turns the comma key into "<" on many keyboard layouts, and the event then carries that
    // key instead. Both are bound so the shortcut works either way.
    m_bindings += bothModifiers(Qt::ShiftModifier, {Qt::Key_Comma, Qt::Key_Less}, [this] { discard(); });
    m_bindings.append({QKeyCombination(Qt::NoModifier, Qt::Key_Escape), [this] { escape(); }});
    // A text input would otherwise consume many of these keys before the composer's
    // keyPressEvent() could see them. Watching the inputs gives eventFilter() the first look.
    watchInput(m_field);
    watchInput(m_subject);
    for (RecipientField* field : {m_toField, m_ccField, m_bccField})
        watchInput(field->input());
    if (!m_in.phone)
        setMinimumWidth(360);
}

// Wraps the content so that dropped files reach addAttachments(). The byte count is passed as a
// function, not a number, so it reflects the files attached at the time it is called.
AttachmentDropTarget* InlineReplyComposer::dropTargetAround(QWidget* content)
{
    return new AttachmentDropTarget(
        content,
        [this](AttachmentRead read) {
            // A read with a problem adds none of its files; its message replaces the current
            // notice and the method ends there.
            if (read.problem) {
                m_notice = read.problem;
                refresh();
                return;
            }
            addAttachments(read.attachments);
        },
        [this] { return attachmentBytes(m_attachments); }, this);
}

// Stacks header, recipients, writing area, format bar and actions in one card. The body field must
// be created before the format bar, which uses it as focus proxy. The summary row and the editor
// occupy neighbouring places, and refresh() shows one of them at a time.
void InlineReplyComposer::buildDesktop()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("desktop-inline-reply-card"));
    onPalette(card, [card] {
        card->setStyleSheet(
            QStringLiteral("QFrame#desktop-inline-reply-card{background:%1;border:1px solid %2;border-radius:14px;}")
                .arg(colorCss(MailColors::surfaceRaised()), colorCss(MailColors::line())));
    });
    m_drop = dropTargetAround(card);
    outer->addWidget(m_drop);

    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(14, 10, 14, 10);
    column->setSpacing(6);
    column->addWidget(buildHeader());

    m_summaryRow = new QWidget;
    auto* summaryLayout = new QHBoxLayout(m_summaryRow);
    summaryLayout->setContentsMargins(0, 0, 0, 0);
    m_summary = new QLabel;
    m_summary->setObjectName(QStringLiteral("desktop-inline-reply-recipients"));
    m_summary->setTextFormat(Qt::RichText);
    // The horizontal policy ignores the text's width, so a long list of recipients cannot widen
    // the card. showSummary() cuts the text to the width the layout grants instead.
    m_summary->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_summary->setFont(compose::font(13));
    // Lets eventFilter() see the label's resizes and cut the text again for the new width.
    m_summary->installEventFilter(this);
    summaryLayout->addWidget(m_summary, 1);
    m_editButton = textButton(QStringLiteral("Edit"), &MailColors::lavender, 500, m_summaryRow);
    m_editButton->setObjectName(QStringLiteral("desktop-inline-reply-edit"));
    // The chevron follows the word.
    m_editButton->setLayoutDirection(Qt::RightToLeft);
    m_editButton->setIconSize({16, 16});
    onPalette(m_editButton, [button = m_editButton] {
        QIcon icon = glyphIcon(chevronDownGlyph, MailColors::lavender(), 16);
        // A second pixmap for the disabled state gives the chevron the same faint colour the style
        // sheet gives the word while a message is being sent.
        icon.addPixmap(glyphIcon(chevronDownGlyph, MailColors::textFaint(), 16).pixmap(16, 16), QIcon::Disabled);
        button->setIcon(icon);
    });
    connect(m_editButton, &QPushButton::clicked, this, [this] { editRecipients(); });
    summaryLayout->addWidget(m_editButton);
    column->addWidget(m_summaryRow);
    column->addWidget(buildEditor());

    // Writing area: the body, the attachment strip, the notice and the grip.
    m_writingArea = new QWidget;
    auto* writing = new QVBoxLayout(m_writingArea);
    writing->setContentsMargins(0, 0, 0, 0);
    m_field = new RichBodyField(m_body, m_writingArea);
    m_field->setObjectName(QStringLiteral("desktop-inline-reply-field"));
    m_field->setPlaceholderText(QStringLiteral("Write a reply…"));
    m_field->setFrameShape(QFrame::NoFrame);
    m_field->setLineHeight(1.4);
    // No scroll bar is needed because refresh() raises the field's minimum height to fit the
    // document as it grows.
    m_field->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_field->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_field->setAccessibleName(QStringLiteral("Inline reply body"));
    writing->addWidget(m_field, 1);
    makeTileStrip(60, 0);
    writing->addWidget(m_tileStrip);
    m_noticeLabel = new QLabel;
    m_noticeLabel->setObjectName(QStringLiteral("desktop-inline-reply-notice"));
    m_noticeLabel->setWordWrap(true);
    writing->addWidget(m_noticeLabel);
    // The grip is a child of the writing area but sits in no layout, so it can overlap the corner.
    // eventFilter() moves it there on a resize, and refresh() raises it above its siblings.
    m_grip = new GripWidget([this](double dy) { setEditorHeight(m_editorHeight + dy); }, m_writingArea);
    m_grip->setObjectName(QStringLiteral("desktop-inline-reply-grip"));
    // Also catches presses on the empty parts of the area, which eventFilter() turns into focus
    // for the body.
    m_writingArea->installEventFilter(this);
    column->addWidget(m_writingArea, 1);
    auto* line = new QFrame;
    line->setFixedHeight(1);
    onPalette(line, [line] { line->setStyleSheet(QStringLiteral("background:%1;").arg(colorCss(MailColors::line()))); });
    column->addWidget(line);

    m_formatBar = new FormatToolbar(m_body);
    // A click on a tool is a click in the body: the body keeps the focus and its selection.
    m_formatBar->setFocusProxy(m_field);
    column->addWidget(m_formatBar);
    m_formatDivider = new QFrame;
    m_formatDivider->setFixedHeight(1);
    onPalette(m_formatDivider, [divider = m_formatDivider] {
        divider->setStyleSheet(QStringLiteral("background:%1;").arg(colorCss(MailColors::line())));
    });
    column->addWidget(m_formatDivider);
    column->addWidget(buildActions());
}

// Shared by both layouts, which add their own face as `child`. The entries are made by a function,
// so the check marks follow m_mode at the time the function runs rather than when the button was
// built. Forward is offered when the host supplied a handler for it.
MailMenuButton::Options InlineReplyComposer::modeMenuOptions()
{
    MailMenuButton::Options menu;
    menu.tooltip = QStringLiteral("Reply, reply all or forward");
    menu.position = MailMenuButton::Position::under;
    menu.itemBuilder = [this] {
        QList<MailMenuEntry> items;
        MailMenuItemOptions reply;
        reply.icon = glyphIcon(replyGlyph, MailColors::text());
        reply.shortcut = QStringLiteral("R");
        reply.checked = m_mode == ReplyMode::reply;
        reply.key = QStringLiteral("desktop-inline-reply-mode-reply");
        reply.onTap = [this] { setMode(ReplyMode::reply); };
        items.append(mailMenuItem(QStringLiteral("Reply"), reply));
        MailMenuItemOptions all;
        all.icon = glyphIcon(replyAllGlyph, MailColors::text());
        all.shortcut = QStringLiteral("A");
        all.checked = m_mode == ReplyMode::replyAll;
        all.key = QStringLiteral("desktop-inline-reply-mode-reply-all");
        all.onTap = [this] { setMode(ReplyMode::replyAll); };
        items.append(mailMenuItem(QStringLiteral("Reply all"), all));
        if (m_in.onForward) {
            MailMenuItemOptions fwd;
            fwd.icon = glyphIcon(forwardGlyph, MailColors::text());
            fwd.shortcut = QStringLiteral("F");
            fwd.key = QStringLiteral("desktop-inline-reply-mode-forward");
            fwd.onTap = [this] { forward(); };
            items.append(mailMenuItem(QStringLiteral("Forward"), fwd));
        }
        return items;
    };
    return menu;
}

// Creates the desktop's mode menu, the sender line and the close button. m_modeIcon exists in this
// layout alone, and refresh() uses its presence to decide whether to colour the label and paint
// the mode's icon.
QWidget* InlineReplyComposer::buildHeader()
{
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    MailMenuButton::Options menu = modeMenuOptions();
    auto* trigger = new QWidget;
    auto* triggerRow = new QHBoxLayout(trigger);
    triggerRow->setContentsMargins(4, 2, 4, 2);
    triggerRow->setSpacing(6);
    m_modeIcon = new QLabel;
    triggerRow->addWidget(m_modeIcon);
    m_modeLabel = new QLabel;
    m_modeLabel->setFont(compose::font(13, 600));
    triggerRow->addWidget(m_modeLabel);
    auto* chevron = new QLabel;
    onPalette(chevron, [chevron] {
        chevron->setPixmap(glyphIcon(chevronDownGlyph, MailColors::textMuted(), 16).pixmap(16, 16));
    });
    triggerRow->addWidget(chevron);
    menu.child = trigger;
    m_modeMenu = new MailMenuButton(std::move(menu), header);
    m_modeMenu->setObjectName(QStringLiteral("desktop-inline-reply-mode"));
    row->addWidget(m_modeMenu);
    row->addSpacing(12);
    // One line, cut with an ellipsis when the header is narrow.
    auto* from = new ElidedLabel(QStringLiteral("From  ") + m_in.account.email);
    from->setObjectName(QStringLiteral("desktop-inline-reply-from"));
    from->setFont(compose::font(12));
    from->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    onPalette(from, [from] { from->setStyleSheet(QStringLiteral("color:%1;").arg(colorCss(MailColors::textMuted()))); });
    row->addWidget(from, 1);
    m_closeButton = iconButton(closeGlyph, QStringLiteral("Close draft · Esc"), header);
    m_closeButton->setObjectName(QStringLiteral("desktop-inline-reply-close"));
    connect(m_closeButton, &QToolButton::clicked, this, [this] { close(); });
    row->addWidget(m_closeButton);
    return header;
}

// Connects a field to the composer's logic without the field knowing about contacts or drafts. The
// callbacks capture `line`, so one function serves To, Cc and Bcc. The results of moveHighlight()
// and commit() are passed back to tell the field whether anything was done.
RecipientField* InlineReplyComposer::recipientField(RecipientLine* line, const QString& label, const QString& key)
{
    RecipientFieldOptions options;
    options.label = label;
    options.compact = true;
    options.hint = QStringLiteral("Add recipient");
    options.fieldKey = key;
    options.nameFor = [this](const QString& entry) { return nameFor(entry); };
    options.onChanged = [this, line] { lineTextChanged(line); };
    options.onMoveHighlight = [this](int delta) { return moveHighlight(delta); };
    options.onCommit = [this, line] { return commit(line); };
    options.onRemoveChip = [this, line](int index) {
        line->removeChipAt(index);
        refresh();
        contentChanged();
    };
    return new RecipientField(line, std::move(options));
}

// Used by both layouts, so the object names and the column width are the same in each. The Bcc and
// subject rows are built up front and shown by refresh() once their links have been clicked.
QWidget* InlineReplyComposer::buildEditor()
{
    m_editor = new QWidget;
    auto* column = new QVBoxLayout(m_editor);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const auto addLine = [&](RecipientLine* line, const QString& label, const QString& key) {
        RecipientField* field = recipientField(line, label, key);
        column->addWidget(field);
        // The chosen contact goes to m_activeLine, not to the line this panel was made for. The
        // two agree because refresh() shows a panel only under the active line.
        auto* panel = new ContactSuggestions([this](MailContact contact) { selectContact(contact); });
        // This wrapper gives the panel its indent and is what refresh() hides, through
        // parentWidget(). Hiding the wrapper removes the row from the layout; the panel must stay
        // its direct child.
        auto* indent = new QWidget;
        auto* indentRow = new QHBoxLayout(indent);
        indentRow->setContentsMargins(kLabelColumn, 0, 0, 0);
        indentRow->addWidget(panel);
        column->addWidget(indent);
        m_panels.insert(line, panel);
        return field;
    };
    m_toField = addLine(m_to, QStringLiteral("To"), QStringLiteral("desktop-inline-reply-to"));
    m_ccField = addLine(m_cc, QStringLiteral("Cc"), QStringLiteral("desktop-inline-reply-cc"));
    m_bccField = addLine(m_bcc, QStringLiteral("Bcc"), QStringLiteral("desktop-inline-reply-bcc"));

    m_subjectRow = new QWidget;
    auto* subjectRow = new QHBoxLayout(m_subjectRow);
    subjectRow->setContentsMargins(0, 4, 0, 4);
    auto* subjectLabel = new QLabel(QStringLiteral("Subject"));
    subjectLabel->setFixedWidth(kLabelColumn);
    onPalette(subjectLabel, [subjectLabel] {
        subjectLabel->setStyleSheet(QStringLiteral("color:%1;").arg(colorCss(MailColors::textMuted())));
    });
    subjectRow->addWidget(subjectLabel);
    m_subject = new QLineEdit;
    m_subject->setObjectName(QStringLiteral("desktop-inline-reply-subject"));
    m_subject->setFrame(false);
    m_subject->setAccessibleName(QStringLiteral("Inline reply subject"));
    subjectRow->addWidget(m_subject, 1);
    column->addWidget(m_subjectRow);

    auto* links = new QHBoxLayout;
    links->setContentsMargins(0, 4, 0, 4);
    m_addBccLink = textButton(QStringLiteral("Add Bcc"), &MailColors::lavender, 500, m_editor);
    m_addBccLink->setObjectName(QStringLiteral("desktop-inline-reply-add-bcc"));
    connect(m_addBccLink, &QPushButton::clicked, this, [this] { addBcc(); });
    links->addWidget(m_addBccLink);
    m_editSubjectLink = textButton(QStringLiteral("Edit subject"), &MailColors::lavender, 500, m_editor);
    m_editSubjectLink->setObjectName(QStringLiteral("desktop-inline-reply-edit-subject"));
    connect(m_editSubjectLink, &QPushButton::clicked, this, [this] { editSubject(); });
    links->addWidget(m_editSubjectLink);
    links->addStretch(1);
    auto* done = textButton(QStringLiteral("Done"), &MailColors::lavender, 700, m_editor);
    done->setObjectName(QStringLiteral("desktop-inline-reply-done"));
    connect(done, &QPushButton::clicked, this, [this] { doneEditing(); });
    links->addWidget(done);
    column->addLayout(links);
    return m_editor;
}

// Creates the desktop's bottom row. The handlers of the send button are not set here: refresh()
// installs or clears them as the draft becomes sendable or stops being so.
QWidget* InlineReplyComposer::buildActions()
{
    auto* actions = new QWidget;
    auto* row = new QHBoxLayout(actions);
    row->setContentsMargins(0, 4, 0, 0);
    SplitSendButton::Options send;
    send.sendKey = QStringLiteral("desktop-inline-reply-send");
    send.optionsKey = QStringLiteral("compose-send-options");
    m_send = new SplitSendButton(std::move(send), actions);
    row->addWidget(m_send);
    m_attach = textButton(QStringLiteral("Attach"), &MailColors::textMuted, 500, actions);
    m_attach->setObjectName(QStringLiteral("desktop-inline-reply-attach"));
    onPalette(m_attach, [button = m_attach] {
        button->setIcon(glyphIcon(compose::attachFileGlyph, MailColors::textMuted()));
    });
    connect(m_attach, &QPushButton::clicked, this, [this] { attach(); });
    row->addWidget(m_attach);
    m_format = textButton(QStringLiteral("Format"), &MailColors::textMuted, 500, actions);
    m_format->setObjectName(QStringLiteral("reply-format"));
    onPalette(m_format, [button = m_format] { button->setIcon(glyphIcon(titleGlyph, MailColors::textMuted())); });
    connect(m_format, &QPushButton::clicked, this, [this] { toggleFormat(); });
    row->addWidget(m_format);
    // Without a handler there is no button at all, so m_remind has to be tested before use, as
    // refresh() does.
    if (m_in.onRemind) {
        m_remind = textButton(QStringLiteral("Remind me"), &MailColors::textMuted, 500, actions);
        m_remind->setObjectName(QStringLiteral("desktop-inline-reply-remind"));
        onPalette(m_remind, [button = m_remind] {
            button->setIcon(glyphIcon(compose::scheduleSendGlyph, MailColors::textMuted()));
        });
        connect(m_remind, &QPushButton::clicked, this, [this] {
            if (m_in.onRemind)
                m_in.onRemind();
        });
        row->addWidget(m_remind);
    }
    row->addStretch(1);
    // Starts without an autosaver because build() runs before the constructor creates one.
    m_status = new DraftStatus(nullptr, actions);
    m_status->setObjectName(QStringLiteral("desktop-inline-reply-status"));
    row->addWidget(m_status);
    m_discard = iconButton(deleteGlyph, QStringLiteral("Discard draft · ") + platformKeys(QStringLiteral("⌘⇧,")),
                           actions);
    m_discard->setObjectName(QStringLiteral("desktop-inline-reply-discard"));
    connect(m_discard, &QToolButton::clicked, this, [this] { discard(); });
    row->addWidget(m_discard);
    return actions;
}

// ---- phone layout

namespace {

constexpr int kPhoneLabelColumn = 62;

QFrame* phoneRule()
{
    auto* line = new QFrame;
    line->setFixedHeight(1);
    onPalette(line, [line] { line->setStyleSheet(QStringLiteral("background:%1;").arg(colorCss(MailColors::line()))); });
    return line;
}

QLabel* phoneText(const QString& text, double size, QColor (*color)(), QWidget* parent = nullptr)
{
    auto* label = new QLabel(text, parent);
    label->setFont(compose::font(size));
    onPalette(label, [label, color] { label->setStyleSheet(QStringLiteral("color:%1;").arg(colorCss(color()))); });
    return label;
}

// The mode menu's face on a phone: the mode's label as the page title,
// shrunk to fit, and a down chevron.
class PhoneModeFace : public QLabel
{
public:
    static constexpr double kSize = 24;
    static constexpr double kChevron = 22;
    static constexpr double kGap = 6;

    PhoneModeFace() { setFont(titleFont(kSize)); }

    static QFont titleFont(double size)
    {
        QFont font = compose::font(size, 700);
        font.setLetterSpacing(QFont::AbsoluteSpacing, -0.3);
        return font;
    }
    // The type size the label is drawn at in `width`.
    double fittedSize(int width) const
    {
        // Scales the type by the ratio of room to natural width, with 8 as the floor. At width 140
        // the room is 140 - 6 - 22 = 112; a label 160 wide at size 24 is drawn at 24 * 112 / 160 =
        // 16.8. The letter spacing is fixed and does not scale, so the fit is a close estimate. An
        // empty label has no width and returns early, which also avoids dividing by zero.
        const double room = width - kGap - kChevron;
        const double natural = QFontMetricsF(titleFont(kSize)).horizontalAdvance(text());
        if (natural <= room || natural <= 0)
            return kSize;
        return std::max(8.0, kSize * std::max(0.0, room) / natural);
    }
    // Measured at full type size, so the layout first offers the room for an unshrunk title. A few
    // units are added to both sides so rounding does not trigger shrinking.
    QSize sizeHint() const override
    {
        const QFontMetricsF fm(titleFont(kSize));
        return {int(std::ceil(fm.horizontalAdvance(text()) + kGap + kChevron)) + 2, int(std::ceil(fm.height())) + 8};
    }
    // Far below the natural width, at 22 + 6 + 16 = 44, so the title row can squeeze the label on
    // a narrow screen and leave fittedSize() to shrink it.
    QSize minimumSizeHint() const override { return {int(kChevron + kGap) + 16, sizeHint().height()}; }

protected:
    // Replaces QLabel's own painting but still uses its text, so refresh() can set the mode
    // through setText() in both layouts. The chevron is placed right after the drawn text, not at
    // the widget's edge, and so moves as the text changes.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QFont font = titleFont(fittedSize(width()));
        const QFontMetricsF fm(font);
        p.setFont(font);
        p.setPen(MailColors::text());
        const double textWidth = fm.horizontalAdvance(text());
        p.drawText(QPointF(0, (height() - fm.height()) / 2 + fm.ascent()), text());
        p.translate(textWidth + kGap, (height() - kChevron) / 2);
        phone_glyphs::chevronDown(p, kChevron, MailColors::text());
    }
};

// One labelled line of the phone's recipient summary.
class PhoneSummaryLine : public QWidget
{
public:
    PhoneSummaryLine(const QString& label, QWidget* parent) : QWidget(parent)
    {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 3, 0, 3);
        row->setSpacing(0);
        auto* name = phoneText(label, 15, &MailColors::textMuted, this);
        name->setFixedWidth(kPhoneLabelColumn);
        row->addWidget(name);
        m_people = new ElidedLabel(QString(), this);
        m_people->setFont(compose::font(15));
        onPalette(m_people, [people = m_people] {
            people->setStyleSheet(QStringLiteral("color:%1;").arg(colorCss(MailColors::text())));
        });
        row->addWidget(m_people, 1);
    }
    void setPeople(const QString& people) { m_people->setFullText(people); }
    QString people() const { return m_people->fullText(); }

private:
    ElidedLabel* m_people;
};

}  // namespace

// The lines are appended in the order To, Cc, Bcc. refresh() and phoneSummaryLines() find them by
// position, so the order must be the same in all three places.
QWidget* InlineReplyComposer::buildPhoneSummary()
{
    auto* summary = new QWidget;
    summary->setObjectName(QStringLiteral("desktop-inline-reply-recipients"));
    auto* column = new QVBoxLayout(summary);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (const QString& label : {QStringLiteral("To"), QStringLiteral("Cc"), QStringLiteral("Bcc")}) {
        auto* line = new PhoneSummaryLine(label, summary);
        line->setObjectName(QStringLiteral("desktop-inline-reply-recipients-") + label.toLower());
        column->addWidget(line);
        m_phoneSummaryLines.append(line);
    }
    return summary;
}

// Gives the visible summary as text, a "To: …" entry per shown line; on the desktop the list is
// empty.
QStringList InlineReplyComposer::phoneSummaryLines() const
{
    QStringList out;
    const QStringList labels{QStringLiteral("To"), QStringLiteral("Cc"), QStringLiteral("Bcc")};
    for (qsizetype i = 0; i < m_phoneSummaryLines.size(); ++i) {
        auto* line = static_cast<PhoneSummaryLine*>(m_phoneSummaryLines.at(i));
        // isHidden() tells whether refresh() hid the line itself. isVisible() would also be false
        // for a line whose window is not on screen yet.
        if (!line->isHidden())
            out.append(labels.at(i) + QStringLiteral(": ") + line->people());
    }
    return out;
}

// Creates no mode icon, summary label, writing area, grip, remind button or discard button. Code
// shared with the desktop must therefore test those members before it uses them, as refresh()
// does.
void InlineReplyComposer::buildPhone()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("phone-reply-content"));
    m_drop = dropTargetAround(content);
    // A screen too short for the page (a phone turned sideways) scrolls it;
    // otherwise it fills the screen and the body takes what is left.
    auto* page = new QScrollArea(this);
    page->setObjectName(QStringLiteral("phone-reply-scroll"));
    page->setFrameShape(QFrame::NoFrame);
    page->setWidgetResizable(true);
    page->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    page->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    page->setWidget(m_drop);
    page->viewport()->setAutoFillBackground(false);
    // Has to follow setWidget(), which switches automatic background filling on for the widget it
    // receives. Done earlier, it would be undone and the page would paint over what lies behind
    // it.
    m_drop->setAutoFillBackground(false);
    TouchScroll::attach(page, m_clock);
    outer->addWidget(page);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Title row: the mode menu, the draft state and the close button.
    auto* title = new QWidget;
    auto* titleRow = new QHBoxLayout(title);
    titleRow->setContentsMargins(20, 10, 10, 10);
    titleRow->setSpacing(8);
    MailMenuButton::Options menu = modeMenuOptions();
    auto* face = new PhoneModeFace;
    // The label is stored in the same member the desktop uses, so refresh() sets the title without
    // knowing the layout.
    m_modeLabel = face;
    menu.child = face;
    m_modeMenu = new MailMenuButton(std::move(menu), title);
    m_modeMenu->setObjectName(QStringLiteral("desktop-inline-reply-mode"));
    m_modeMenu->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The stretch pushes the status and the close button to the right, while the left alignment
    // keeps the menu itself at its preferred width.
    titleRow->addWidget(m_modeMenu, 1, Qt::AlignLeft | Qt::AlignVCenter);
    m_status = new DraftStatus(nullptr, title);
    m_status->setObjectName(QStringLiteral("desktop-inline-reply-status"));
    titleRow->addWidget(m_status);
    m_closeButton = iconButton(closeGlyph, QStringLiteral("Close"), title);
    m_closeButton->setObjectName(QStringLiteral("compose-cancel"));
    m_closeButton->setIconSize({24, 24});
    // Registered after the handler inside iconButton(), so on a palette change it runs second and
    // its larger icon in the full text colour is the one that stays.
    onPalette(m_closeButton, [button = m_closeButton] { button->setIcon(glyphIcon(closeGlyph, MailColors::text(), 24)); });
    connect(m_closeButton, &QToolButton::clicked, this, [this] { close(); });
    titleRow->addWidget(m_closeButton);
    extendTouchArea(m_closeButton);
    column->addWidget(title);

    // From row.
    auto* from = new QWidget;
    from->setObjectName(QStringLiteral("desktop-inline-reply-from"));
    auto* fromRow = new QHBoxLayout(from);
    fromRow->setContentsMargins(22, 8, 16, 12);
    fromRow->setSpacing(0);
    auto* fromLabel = phoneText(QStringLiteral("From"), 15, &MailColors::textMuted, from);
    fromLabel->setFixedWidth(kPhoneLabelColumn);
    fromRow->addWidget(fromLabel);
    fromRow->addWidget(new AccountAvatar(m_in.account, 30, false, from));
    fromRow->addSpacing(12);
    auto* address = new ElidedLabel(m_in.account.email, from);
    address->setFont(compose::font(15));
    onPalette(address, [address] { address->setStyleSheet(QStringLiteral("color:%1;").arg(colorCss(MailColors::text()))); });
    fromRow->addWidget(address, 1);
    column->addWidget(from);
    column->addWidget(phoneRule());

    // Recipients: the summary beside "Edit", or the editor.
    m_recipientsBox = new QWidget;
    auto* recipients = new QVBoxLayout(m_recipientsBox);
    recipients->setContentsMargins(22, 12, 16, 12);
    recipients->setSpacing(0);
    m_summaryRow = new QWidget;
    auto* summaryLayout = new QHBoxLayout(m_summaryRow);
    summaryLayout->setContentsMargins(0, 0, 0, 0);
    summaryLayout->setSpacing(12);
    summaryLayout->addWidget(buildPhoneSummary(), 1);
    m_editButton = textButton(QStringLiteral("Edit"), &MailColors::lavender, 500, m_summaryRow);
    m_editButton->setObjectName(QStringLiteral("desktop-inline-reply-edit"));
    m_editButton->setFont(compose::font(16, 500));
    m_editButton->setLayoutDirection(Qt::RightToLeft);
    m_editButton->setIconSize({18, 18});
    onPalette(m_editButton, [button = m_editButton] {
        QIcon icon = glyphIcon(chevronDownGlyph, MailColors::lavender(), 18);
        icon.addPixmap(glyphIcon(chevronDownGlyph, MailColors::textFaint(), 18).pixmap(18, 18), QIcon::Disabled);
        button->setIcon(icon);
    });
    connect(m_editButton, &QPushButton::clicked, this, [this] { editRecipients(); });
    summaryLayout->addWidget(m_editButton, 0, Qt::AlignTop);
    extendTouchArea(m_editButton);
    recipients->addWidget(m_summaryRow);
    recipients->addWidget(buildEditor());
    column->addWidget(m_recipientsBox);
    column->addWidget(phoneRule());

    // The body takes all the height left.
    // Inset as the rows above; a tap anywhere in it lands in the field.
    auto* writing = new QWidget(content);
    auto* writingLayout = new QVBoxLayout(writing);
    writingLayout->setContentsMargins(18, 8, 16, 8);
    m_field = new RichBodyField(m_body, writing);
    m_field->setObjectName(QStringLiteral("desktop-inline-reply-field"));
    m_field->setPlaceholderText(QStringLiteral("Message"));
    m_field->setFrameShape(QFrame::NoFrame);
    m_field->setFont(compose::font(16.5));
    m_field->setLineHeight(1.45);
    m_field->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_field->setAccessibleName(QStringLiteral("Inline reply body"));
    writingLayout->addWidget(m_field);
    column->addWidget(writing, 1);

    makeTileStrip(66, 16);
    m_tiles->setSpacing(8);
    column->addWidget(m_tileStrip);
    m_noticeLabel = new QLabel;
    m_noticeLabel->setObjectName(QStringLiteral("desktop-inline-reply-notice"));
    m_noticeLabel->setWordWrap(true);
    m_noticeLabel->setFont(compose::font(12.5));
    m_noticeLabel->setContentsMargins(22, 4, 16, 4);
    column->addWidget(m_noticeLabel);

    m_formatDivider = phoneRule();
    column->addWidget(m_formatDivider);
    m_formatBar = new FormatToolbar(m_body);
    m_formatBar->setFocusProxy(m_field);
    column->addWidget(m_formatBar);
    column->addWidget(phoneRule());

    // Send, attach and format; a toast never covers them.
    auto* actions = new QWidget;
    ToastHost::keepToastsAbove(actions);
    auto* row = new QHBoxLayout(actions);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(0);
    SplitSendButton::Options send;
    send.sendKey = QStringLiteral("desktop-inline-reply-send");
    send.optionsKey = QStringLiteral("phone-reply-send-options");
    m_send = new SplitSendButton(std::move(send), actions);
    // Finds the options part by the name given in send.optionsKey above; the two strings must be
    // changed together.
    extendTouchArea(m_send->findChild<QWidget*>(QStringLiteral("phone-reply-send-options")));
    row->addWidget(m_send);
    row->addSpacing(14);
    // Makes a square button with no text, so the tip doubles as the accessible name. The clickable
    // side is 20 larger than the icon: 23 gives 43 and 24 gives 44.
    const auto iconOnly = [actions](const QString& key, const QString& tip, int size) {
        auto* button = new QPushButton(actions);
        button->setObjectName(key);
        button->setToolTip(tip);
        button->setAccessibleName(tip);
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setFocusPolicy(Qt::NoFocus);
        button->setIconSize({size, size});
        button->setFixedSize(size + 20, size + 20);
        button->setStyleSheet(QStringLiteral("QPushButton{border:none;background:transparent;}"));
        return button;
    };
    m_attach = iconOnly(QStringLiteral("desktop-inline-reply-attach"), QStringLiteral("Attach"), 23);
    onPalette(m_attach, [button = m_attach] {
        QIcon icon = glyphIcon(compose::attachFileGlyph, MailColors::text(), 23);
        icon.addPixmap(glyphIcon(compose::attachFileGlyph, MailColors::textFaint(), 23).pixmap(23, 23), QIcon::Disabled);
        button->setIcon(icon);
    });
    connect(m_attach, &QPushButton::clicked, this, [this] { attach(); });
    row->addWidget(m_attach);
    // No icon is set here, unlike for Attach. It depends on whether the format bar is open, so
    // refresh() paints it.
    m_format = iconOnly(QStringLiteral("reply-format"), QStringLiteral("Format"), 24);
    connect(m_format, &QPushButton::clicked, this, [this] { toggleFormat(); });
    row->addWidget(m_format);
    row->addStretch(1);
    column->addWidget(actions);
}

void InlineReplyComposer::watchInput(QWidget* input)
{
    input->installEventFilter(this);
}

// ---- readings

ModeDefaults InlineReplyComposer::defaults() const
{
    // Worked out afresh from the current mode on each call. A change of mode must therefore set
    // m_mode before asking for the new defaults.
    return defaultsFor(m_mode, *m_in.thread, m_in.account);
}

QList<const RecipientLine*> InlineReplyComposer::lines() const
{
    return {m_to, m_cc, m_bcc};
}

ComposeDraft InlineReplyComposer::replyDraft() const
{
    // Builds the reply from the thread itself, without looking at the recipient lines. Images
    // placed in the body travel with the attachments, and the HTML body is left out when nothing
    // is formatted. The account's own address is passed in reply-all mode only.
    ComposeReplyOptions options;
    options.accountId = m_in.account.id;
    options.attachments = m_attachments + m_body->inlineImages();
    options.htmlBody = m_body->hasFormatting() ? m_body->toHtml() : std::nullopt;
    if (m_mode == ReplyMode::replyAll)
        options.replyAllFrom = m_in.account.email;
    return ComposeDraft::reply(*m_in.thread, m_body->plainText().trimmed(), options);
}

ComposeDraft InlineReplyComposer::draft() const
{
    // An untouched reply is returned as ComposeDraft::reply() made it. Once recipients or subject
    // differ, the addresses come from the lines and the rest, including the thread and reply
    // headers, is copied from that same reply. A blank subject falls back to the reply's own.
    const ComposeDraft reply = replyDraft();
    if (!customized())
        return reply;
    ComposeDraft out;
    out.to = m_to->value();
    out.cc = m_cc->value();
    out.bcc = m_bcc->value();
    const QString subject = m_subject->text().trimmed();
    out.subject = subject.isEmpty() ? reply.subject : subject;
    out.body = reply.body;
    out.htmlBody = reply.htmlBody;
    out.attachments = reply.attachments;
    out.threadId = reply.threadId;
    out.inReplyTo = reply.inReplyTo;
    out.references = reply.references;
    out.accountId = reply.accountId;
    return out;
}

// True once the user has departed from the defaults of the current mode. Any Bcc counts, since no
// mode fills it in. The subject is compared after trimming, so stray spaces at its ends do not
// count unless the reply subject itself has them.
bool InlineReplyComposer::customized() const
{
    const ModeDefaults start = defaults();
    return !sameAddresses(m_to->value(), start.to) || !sameAddresses(m_cc->value(), start.cc)
        || !m_bcc->value().isEmpty() || m_subject->text().trimmed() != replySubject(*m_in.thread);
}

// Tells whether the reply carries more than onSendText can take, which is a bare string.
// Reply-all, attachments, changed recipients or subject, and formatting each require the full
// draft and so the onSendDraft callback.
bool InlineReplyComposer::needsDraftPath() const
{
    return m_mode == ReplyMode::replyAll || !m_attachments.isEmpty() || customized() || m_body->hasFormatting();
}

bool InlineReplyComposer::recipientsValid() const
{
    return looksLikeAddresses(m_to->value(), true) && looksLikeAddresses(m_cc->value())
        && looksLikeAddresses(m_bcc->value());
}

// The one test that send(), sendLater(), submit() and the button's state rely on. A message needs
// valid recipients and either some text or an attachment. It also needs a route: a reply with an
// attached file cannot be sent when the host gave no onSendDraft, while a plain one still can.
bool InlineReplyComposer::canSend() const
{
    if (m_sending || !recipientsValid())
        return false;
    if (m_body->text().trimmed().isEmpty() && m_attachments.isEmpty())
        return false;
    return !(needsDraftPath() && !m_in.onSendDraft);
}

// Without a focused recipient line there is nothing to match, so the list is empty. The list is
// computed again on each call instead of being stored, which is why users of m_highlighted clamp
// it against the current size.
QList<MailContact> InlineReplyComposer::suggestions() const
{
    if (!m_activeLine)
        return {};
    return matchContacts(m_contacts, m_activeLine->text().trimmed().toLower(), lines());
}

// Looks for a name in the entry first, then in m_names under the entry's address, and finally
// falls back to the entry as typed. loadContactsTask() adds names under lower-case addresses.
QString InlineReplyComposer::nameFor(const QString& entry) const
{
    if (const std::optional<QString> name = nameIn(entry))
        return *name;
    const auto found = m_names.constFind(emailOf(entry));
    return found != m_names.constEnd() ? *found : entry.trimmed();
}

// Includes text still being typed after the finished chips, so the summary does not hide a
// recipient that has not become a chip yet.
QString InlineReplyComposer::people(const RecipientLine* line) const
{
    QStringList out;
    for (const QString& chip : line->chips())
        out.append(nameFor(chip));
    if (!line->text().trimmed().isEmpty())
        out.append(line->text().trimmed());
    return out.join(QStringLiteral(", "));
}

// The uncut text for the tooltip. refresh() assembles the same wording in coloured segments, so
// labels and separators must be changed in both places.
QString InlineReplyComposer::summaryText() const
{
    QString out = QStringLiteral("To  ") + people(m_to);
    if (const QString cc = people(m_cc); !cc.isEmpty())
        out += QStringLiteral("  ·  Cc  ") + cc;
    if (const QString bcc = people(m_bcc); !bcc.isEmpty())
        out += QStringLiteral("  ·  Bcc  ") + bcc;
    return out;
}

// ---- recipient lines

void InlineReplyComposer::lineFocusChanged(RecipientLine* line, bool focused)
{
    // A line that gains focus becomes the target of the suggestions, with the first one
    // highlighted.
    if (focused) {
        m_activeLine = line;
        m_highlighted = 0;
    } else {
        // On leaving, typed text becomes a chip only if it looks like an address; otherwise it
        // stays in the line for the user to finish.
        if (!line->text().trimmed().isEmpty() && looksLikeAddresses(line->text(), true))
            line->commitPending();
        // Clears the active line only if it is still this one. Should the next line have reported
        // its focus already, it stays active.
        if (m_activeLine == line)
            m_activeLine = nullptr;
    }
    refresh();
}

// New text means a new list of matches, so the highlight returns to the top. Separators are
// absorbed before the redraw, so the redraw shows the line as it stands afterwards.
void InlineReplyComposer::lineTextChanged(RecipientLine* line)
{
    m_highlighted = 0;
    line->absorbSeparators();
    refresh();
}

// Stops at both ends instead of wrapping: with three matches and the last highlighted, a step down
// stays at index 2. False means there was no list to move in.
bool InlineReplyComposer::moveHighlight(int delta)
{
    const QList<MailContact> found = suggestions();
    if (found.isEmpty())
        return false;
    m_highlighted = std::clamp(m_highlighted + delta, 0, int(found.size()) - 1);
    refresh();
    return true;
}

bool InlineReplyComposer::commit(RecipientLine* line)
{
    const QList<MailContact> found = suggestions();
    // A highlighted suggestion wins over the text as typed. The index is clamped because the list
    // may have become shorter, for instance after contacts arrived or the text changed. With no
    // match, the typed text itself is offered as a chip.
    if (!found.isEmpty()) {
        selectContact(found.at(std::clamp(m_highlighted, 0, int(found.size()) - 1)));
        return true;
    }
    const bool made = line->commitPending();
    refresh();
    return made;
}

// Adds the contact to the line with the focus and does nothing when there is none. The search text
// is cleared, since the chip replaces it, and the focus returns so another recipient can follow.
void InlineReplyComposer::selectContact(const MailContact& contact)
{
    RecipientLine* line = m_activeLine;
    if (!line)
        return;
    line->addChip(contact.address());
    line->setText(QString());
    m_highlighted = 0;
    refresh();
    line->requestFocus();
}

void InlineReplyComposer::loadContacts()
{
    // Runs once per composer. The flag is set before the load starts and is not cleared on
    // failure, so opening the editor again neither repeats the load nor adds the local contacts
    // twice.
    if (m_contactsRequested)
        return;
    m_contactsRequested = true;
    QSet<QString> seen;
    // Keeps the first entry seen for an address, ignoring case. People in this thread are taken
    // before those of the account's other threads, so their names win and they come first in
    // m_contacts.
    const auto take = [&](const QString& name, const QString& address) {
        const QString email = address.trimmed();
        if (email.isEmpty() || seen.contains(email.toLower()))
            return;
        seen.insert(email.toLower());
        m_contacts.append(MailContact{name, email, std::nullopt});
    };
    for (const MailMessagePtr& message : m_in.thread->messages)
        take(message->sender, message->senderEmail);
    for (const MailThreadPtr& thread : m_in.account.threads)
        take(thread->sender, thread->senderEmail);
    if (!m_in.loadContacts)
        return;
    // Set before the redraw, so a panel can show that more contacts are on their way while the
    // local ones are already offered.
    m_contactsLoading = true;
    refresh();
    fireAndForget(loadContactsTask(), QStringLiteral("Loading contacts failed"));
}

QCoro::Task<> InlineReplyComposer::loadContactsTask()
{
    QPointer<InlineReplyComposer> self(this);
    // A copy, because m_in is destroyed with the composer while the call may still be running.
    const auto load = m_in.loadContacts;
    QList<MailContact> loaded;
    std::optional<QString> error;
    try {
        loaded = co_await load();
    } catch (...) {
        error = currentExceptionText();
    }
    // The box may have been closed during the wait, so no member may be touched before this test.
    if (!self)
        co_return;
    m_contactsLoading = false;
    // The error is kept for the panel to show; contacts gathered from the threads stay usable.
    if (error) {
        m_contactsError = error;
        refresh();
        co_return;
    }
    // Read from m_contacts after the wait. An address already there keeps its entry, and
    // duplicates within the loaded list are dropped by the same set.
    QSet<QString> seen;
    for (const MailContact& contact : std::as_const(m_contacts))
        seen.insert(contact.email.toLower());
    for (const MailContact& contact : loaded) {
        if (seen.contains(contact.email.toLower()))
            continue;
        seen.insert(contact.email.toLower());
        m_contacts.append(contact);
    }
    // A separate pass over the whole loaded list: a contact skipped above as a duplicate can still
    // supply a name for the chips. Names already known are not replaced.
    for (const MailContact& contact : loaded) {
        const QString name = contact.name.trimmed();
        if (!name.isEmpty() && !m_names.contains(contact.email.toLower()))
            m_names.insert(contact.email.toLower(), name);
    }
    refresh();
}

// ---- autosave and restore

void InlineReplyComposer::contentChanged()
{
    // Hands over a function rather than a finished draft, so the draft is built from the box's
    // state at the time the autosaver calls it. After the box is gone that function yields an
    // empty ComposeDraft.
    if (!m_autosaver)
        return;
    QPointer<InlineReplyComposer> self(this);
    m_autosaver->changed([self] { return self ? self->draft() : ComposeDraft(); });
}

QCoro::Task<> InlineReplyComposer::findDraft()
{
    QPointer<InlineReplyComposer> self(this);
    // Taken before the first wait, so it records the draft as it stood when the search began.
    // resume() receives it together with the found id, however much has been typed since.
    const ComposeDraft taken = draft();
    const auto find = m_in.findDraftId;
    std::optional<QString> id;
    try {
        id = co_await find();
    } catch (...) {
        // A failed search is not shown to the user; the composer simply goes on without an earlier
        // draft id.
        co_return;
    }
    if (self && id && self->m_autosaver)
        self->m_autosaver->resume(*id, taken);
}

QCoro::Task<> InlineReplyComposer::restoreFiles()
{
    QPointer<InlineReplyComposer> self(this);
    const auto load = m_in.loadDraftFiles;
    QList<ComposeAttachment> files;
    std::optional<QString> error;
    try {
        files = co_await load();
    } catch (...) {
        error = currentExceptionText();
    }
    if (!self)
        co_return;
    // The failure appears as a notice in the box, and what has been written so far is left alone.
    if (error) {
        m_notice = QStringLiteral("Could not load the draft’s files: ") + *error;
        refresh();
        co_return;
    }
    if (files.isEmpty())
        co_return;
    // Files with a content id belong inside the body and the others are ordinary attachments.
    // Images the body cannot place are attached instead, without their content id, so they are not
    // lost. Of three files, two of them images and one of those unplaced, two end up as
    // attachments.
    QList<ComposeAttachment> images;
    QList<ComposeAttachment> plain;
    for (const ComposeAttachment& file : files)
        (file.contentId ? images : plain).append(file);
    const QList<ComposeAttachment> unplaced = m_body->restoreImages(images);
    // Appended, so files the user added while these were loading stay in the list.
    m_attachments += plain;
    for (const ComposeAttachment& image : unplaced)
        m_attachments.append({image.filename, image.mimeType, image.bytes, std::nullopt});
    refresh();
    contentChanged();
}

// ---- actions

void InlineReplyComposer::send()
{
    // Tested here as well as for the button, because the keyboard shortcut calls this method
    // directly.
    if (!canSend())
        return;
    // The draft or the text is taken now, and the lambda holds copies of it and of the callback.
    // What is sent therefore depends on no member of the box after this point.
    const bool full = needsDraftPath() && m_in.onSendDraft;
    if (full) {
        const auto sendDraft = m_in.onSendDraft;
        const ComposeDraft reply = draft();
        fireAndForget(submit([sendDraft, reply] { return sendDraft(reply); }), QStringLiteral("Sending failed"));
    } else {
        const auto sendText = m_in.onSendText;
        const QString text = m_body->text().trimmed();
        fireAndForget(submit([sendText, text] { return sendText(text); }), QStringLiteral("Sending failed"));
    }
}

void InlineReplyComposer::sendLater()
{
    // Scheduling works on a full draft and needs its own callback, even for a reply that could
    // otherwise go out as plain text.
    if (!canSend() || !m_in.onSchedule)
        return;
    fireAndForget(pickTime(), QStringLiteral("Scheduling failed"));
}

QCoro::Task<> InlineReplyComposer::pickTime()
{
    QPointer<InlineReplyComposer> self(this);
    const std::optional<Timestamp> time = co_await showSendLaterPicker(this, &m_clock);
    // The picker may have been dismissed, or the box removed while it was open; either way nothing
    // is scheduled.
    if (!self || !time)
        co_return;
    const auto schedule = m_in.onSchedule;
    const Timestamp when = *time;
    QPointer<InlineReplyComposer> box = self;
    // The draft is read when the action starts.
    std::function<QCoro::Task<>()> action = [schedule, box, when]() {
        const ComposeDraft reply = box ? box->draft() : ComposeDraft();
        return schedule(reply, when);
    };
    // submit() runs canSend() again, which matters here because the state may have changed while
    // the picker was open.
    QCoro::Task<> running = submit(std::move(action));
    co_await std::move(running);
}

// Runs a send or schedule action with the box locked. The action is taken by value, so it is
// stored in the coroutine and its captures last until it finishes.
QCoro::Task<> InlineReplyComposer::submit(std::function<QCoro::Task<>()> action)
{
    if (!canSend())
        co_return;
    QPointer<InlineReplyComposer> self(this);
    // Copies that outlast the box. The host may remove it while the action runs, and the clean-up
    // after a success must still happen.
    const std::shared_ptr<DraftAutosaver> autosaver = m_autosaverOwner;
    const auto dropDraft = m_in.onDropDraft;
    // From here canSend() is false, so a second press cannot start another send. The redraw makes
    // the body read-only and disables the buttons.
    m_sending = true;
    m_notice.reset();
    refresh();
    std::optional<QString> error;
    try {
        co_await action();
    } catch (...) {
        error = currentExceptionText();
    }
    // A success leaves m_sending set, so the box stays locked until the host takes it away. It
    // also touches no member, since the box may already be gone.
    if (!error) {
        // Runs even once the thread screen has removed the box.
        if (autosaver)
            fireAndForget(autosaver->discard(), QStringLiteral("Deleting the draft failed"));
        if (dropDraft)
            dropDraft();
        co_return;
    }
    if (!self)
        co_return;
    // After a failure the box is unlocked and the error shown, with text, files and saved draft
    // left in place for another try.
    m_sending = false;
    m_notice = error;
    refresh();
}

void InlineReplyComposer::close()
{
    // Ignored during a send, as are discard(), forward() and the attachment actions, so the draft
    // cannot change hands while it is in flight.
    if (m_sending)
        return;
    if (m_autosaver)
        fireAndForget(m_autosaver->close(draft()), QStringLiteral("Saving the draft failed"));
    // Everything still needed is copied before the first callback runs, because a callback may
    // destroy the composer and m_in with it.
    const QString text = m_body->plainText().trimmed();
    const auto keep = m_in.onKeepDraft;
    const auto drop = m_in.onDropDraft;
    const auto closeBox = m_in.onClose;
    // The host is told to keep the text or, when the body is blank, to drop the draft. Only the
    // body text decides this; the autosaver has already received the whole draft above.
    if (!text.isEmpty()) {
        if (keep)
            keep(text);
    } else if (drop) {
        drop();
    }
    if (closeBox)
        closeBox();
}

// Differs from close() in that the saved draft is deleted and the host is told to drop it whatever
// the body holds. The callbacks are again copied before they are called.
void InlineReplyComposer::discard()
{
    if (m_sending)
        return;
    if (m_autosaver)
        fireAndForget(m_autosaver->discard(), QStringLiteral("Deleting the draft failed"));
    const auto drop = m_in.onDropDraft;
    const auto closeBox = m_in.onClose;
    if (drop)
        drop();
    if (closeBox)
        closeBox();
}

void InlineReplyComposer::forward()
{
    if (m_sending || !m_in.onForward)
        return;
    // Copied first because close() may lead the host to remove the composer. The reply is closed,
    // and its draft saved, before the forward opens.
    const auto onForward = m_in.onForward;
    close();
    onForward();
}

void InlineReplyComposer::setMode(ReplyMode mode)
{
    // Choosing the mode already in use must change nothing, since the code below would reset the
    // recipients.
    if (mode == m_mode)
        return;
    m_mode = mode;
    const ModeDefaults start = defaults();
    // Replaces To and Cc with the new mode's defaults, edits included, while Bcc, subject and body
    // are kept. A temporary line splits the default text into chips, which are then added to the
    // real line; its unfinished text is cleared last.
    for (auto [line, text] : {std::pair{m_to, start.to}, std::pair{m_cc, start.cc}}) {
        while (!line->chips().isEmpty())
            line->removeChipAt(0);
        const RecipientLine fresh(text);
        const QStringList chips = fresh.chips();
        for (const QString& chip : chips)
            line->addChip(chip);
        line->setText(QString());
    }
    refresh();
    contentChanged();
}

void InlineReplyComposer::addAttachments(QList<ComposeAttachment> files)
{
    if (files.isEmpty())
        return;
    // A batch is taken as a whole or refused as a whole. The assignment below also serves the good
    // case: with no problem it clears an earlier notice.
    const std::optional<QString> problem = attachmentSizeProblem(m_attachments, files);
    if (!problem)
        m_attachments += files;
    m_notice = problem;
    refresh();
    contentChanged();
}

void InlineReplyComposer::attach()
{
    if (m_sending)
        return;
    fireAndForget(pickFiles(), QStringLiteral("Attaching failed"));
}

QCoro::Task<> InlineReplyComposer::pickFiles()
{
    QPointer<InlineReplyComposer> self(this);
    // The picker receives the total at the moment it opens. addAttachments() measures again
    // afterwards, which covers files dropped in while it was open.
    const AttachmentRead read = co_await pickComposeAttachments(this, attachmentBytes(m_attachments));
    if (!self)
        co_return;
    if (read.problem) {
        m_notice = read.problem;
        refresh();
        co_return;
    }
    addAttachments(read.attachments);
}

void InlineReplyComposer::paste()
{
    if (m_sending)
        return;
    PasteTarget target;
    QPointer<RichBodyController> body = m_body;
    target.insertImage = [body](ComposeAttachment image) {
        if (body)
            body->insertImage(image);
    };
    target.replaceSelection = [body](QString text) {
        if (!body)
            return;
        // Replaces the selection, or adds at the end of the text when there is none. With "Hello
        // world" and positions 6 to 11 selected, pasting "all" gives "Hello all" with the caret at
        // 6 + 3 = 9.
        RichBodyValue value = body->value();
        const int start = value.hasSelection() ? value.selectionStart() : int(value.text.size());
        const int end = value.hasSelection() ? value.selectionEnd() : start;
        QString now = value.text;
        now.replace(start, end - start, text);
        body->setValue(RichBodyValue::caret(now, start + int(text.size())));
    };
    try {
        // An exception becomes a notice, so it does not escape into the key handling that called
        // this method.
        pasteIntoCompose(target, m_clock);
    } catch (...) {
        m_notice = QStringLiteral("Could not paste: ") + currentExceptionText();
    }
    refresh();
    m_field->setFocus(Qt::OtherFocusReason);
}

void InlineReplyComposer::editRecipients()
{
    if (m_sending)
        return;
    // The order counts: the redraw first makes the fields visible, then the contacts load. Focus
    // is set from the event loop afterwards, provided editing has not ended by then.
    m_editingRecipients = true;
    refresh();
    loadContacts();
    QPointer<InlineReplyComposer> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && self->m_editingRecipients)
            self->m_toField->input()->setFocus(Qt::OtherFocusReason);
    });
}

void InlineReplyComposer::doneEditing()
{
    // Offers unfinished text in the three lines as chips before the editor closes. Clearing the
    // active line also ends the suggestions, so no panel stays open.
    for (RecipientLine* line : {m_to, m_cc, m_bcc})
        line->commitPending();
    m_editingRecipients = false;
    m_activeLine = nullptr;
    refresh();
    m_field->setFocus(Qt::OtherFocusReason);
}

void InlineReplyComposer::addBcc()
{
    // The flag is not reset in this code, so the row stays for the life of the box and the link
    // that opened it stays hidden.
    m_showBcc = true;
    refresh();
    QPointer<InlineReplyComposer> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->m_bccField->input()->setFocus(Qt::OtherFocusReason);
    });
}

void InlineReplyComposer::editSubject()
{
    m_showSubject = true;
    refresh();
    QPointer<InlineReplyComposer> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->m_subject->setFocus(Qt::OtherFocusReason);
    });
}

void InlineReplyComposer::toggleFormat()
{
    m_showFormatBar = !m_showFormatBar;
    refresh();
    m_field->setFocus(Qt::OtherFocusReason);
}

void InlineReplyComposer::escape()
{
    // Escape works in two steps: while recipients are being edited it goes back to the body, and
    // the next press closes the box.
    if (m_editingRecipients)
        doneEditing();
    else
        close();
}

void InlineReplyComposer::setEditorHeight(double height)
{
    // The clamped value is what gets stored, so dragging past a limit builds up no hidden distance
    // and the area responds at once when the drag turns back. refresh() applies the height.
    m_editorHeight = std::clamp(height, kMinEditorHeight, kMaxEditorHeight);
    refresh();
}

// One line cut with an ellipsis: labels muted, people in the text colour.
void InlineReplyComposer::showSummary()
{
    QString plain;
    for (const auto& segment : std::as_const(m_summarySegments))
        plain += segment.first;
    const QFontMetrics metrics(compose::font(13, 500));
    // Before the first layout the width may be 0; the full text is used then, and the resize that
    // follows cuts it.
    const QString cut = m_summary->width() > 0 ? metrics.elidedText(plain, Qt::ElideRight, m_summary->width()) : plain;
    // The plain text is cut first and the colours are applied to what remains. The 1 taken off is
    // the ellipsis: if "To  abcdef" is cut to "To  ab…", 7 characters leave 6, of which the label
    // takes 4 and the name 2.
    qsizetype left = cut == plain ? plain.size() : cut.size() - 1;
    QString html;
    for (const auto& [text, strong] : std::as_const(m_summarySegments)) {
        if (left <= 0)
            break;
        // Cut before escaping, so an entity such as &amp; cannot be split and the count stays in
        // visible characters.
        const QString part = text.left(left);
        left -= part.size();
        html += strong ? QStringLiteral("<span style='color:%1;font-weight:500'>%2</span>")
                             .arg(colorCss(MailColors::text()), part.toHtmlEscaped())
                       : QStringLiteral("<span style='color:%1'>%2</span>")
                             .arg(colorCss(MailColors::textMuted()), part.toHtmlEscaped());
    }
    if (cut != plain)
        html += QStringLiteral("<span style='color:%1'>…</span>").arg(colorCss(MailColors::textMuted()));
    // Rich text would fold the double spaces around the labels into one; white-space:pre keeps
    // them.
    m_summary->setText(QStringLiteral("<span style='white-space:pre'>%1</span>").arg(html));
}

// ---- keys

bool InlineReplyComposer::runBinding(const QKeyEvent* event)
{
    // The first matching binding wins and the search stops, so a key runs one action at most.
    for (const BodyKeyBinding& binding : std::as_const(m_bindings)) {
        if (binding.matches(event)) {
            binding.action();
            return true;
        }
    }
    return false;
}

bool InlineReplyComposer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_summary && event->type() == QEvent::Resize)
        showSummary();
    // Keeps the grip in the lower right corner, since no layout does, and turns a press beside the
    // text into focus for the body.
    if (watched == m_writingArea) {
        if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)
            m_grip->move(m_writingArea->width() - m_grip->width(), m_writingArea->height() - m_grip->height());
        else if (event->type() == QEvent::MouseButtonPress)
            m_field->setFocus(Qt::MouseFocusReason);
        return QWidget::eventFilter(watched, event);
    }
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
        return QWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    // Enter in a recipient field belongs to the field, whatever the modifiers.
    const bool recipientInput = watched == m_toField->input() || watched == m_ccField->input()
                                || watched == m_bccField->input();
    // Passes the key on unhandled, so Control with Enter in a recipient field does not send the
    // message from this filter.
    if (recipientInput && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter))
        return false;
    bool matched = false;
    for (const BodyKeyBinding& binding : std::as_const(m_bindings))
        matched = matched || binding.matches(key);
    // The body is left out because it was given these bindings itself in build(). From the subject
    // and the recipient inputs the keys act on the body through this loop.
    if (!matched && watched != m_field) {
        for (const BodyKeyBinding& binding : std::as_const(m_formatBindings)) {
            if (binding.matches(key)) {
                if (event->type() == QEvent::KeyPress)
                    binding.action();
                event->accept();
                return true;
            }
        }
    }
    if (!matched)
        return false;
    // Qt asks with ShortcutOverride before it tries window shortcuts. Accepting makes it deliver
    // the key as an ordinary KeyPress, and the action waits for that second event, so it runs once
    // per press.
    if (event->type() == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    runBinding(key);
    return true;
}

// Catches keys from children that are not watched or that left the key unhandled; Qt passes such
// events up to the parent.
void InlineReplyComposer::keyPressEvent(QKeyEvent* event)
{
    if (runBinding(event))
        return;
    QWidget::keyPressEvent(event);
}

// ---- redraw

void InlineReplyComposer::refresh()
{
    // The setters below can emit signals that lead back here, so nested calls return at once. The
    // flag is cleared on the last line, which means a return added in between would stop every
    // later redraw.
    if (m_refreshing)
        return;
    m_refreshing = true;
    // Reports to the autosaver on each redraw, including those that changed only the view.
    contentChanged();
    const bool idle = !m_sending;
    const bool send = canSend();

    const QColor mint = MailColors::mint();
    m_modeLabel->setText(m_mode == ReplyMode::replyAll ? QStringLiteral("Reply all") : QStringLiteral("Reply"));
    if (m_modeIcon) {
        m_modeLabel->setStyleSheet(QStringLiteral("color:%1;").arg(colorCss(mint)));
        m_modeIcon->setPixmap(
            glyphIcon(m_mode == ReplyMode::replyAll ? replyAllGlyph : replyGlyph, mint, 18).pixmap(18, 18));
    }
    m_modeMenu->setEnabled(idle);
    m_closeButton->setEnabled(idle);

    m_summaryRow->setVisible(!m_editingRecipients);
    m_editor->setVisible(m_editingRecipients);
    // Labels and people alternate, with true marking the people. Empty Cc and Bcc add nothing, but
    // To is listed even when it is empty.
    m_summarySegments = {{QStringLiteral("To  "), false}, {people(m_to), true}};
    if (const QString cc = people(m_cc); !cc.isEmpty())
        m_summarySegments += {{QStringLiteral("  ·  Cc  "), false}, {cc, true}};
    if (const QString bcc = people(m_bcc); !bcc.isEmpty())
        m_summarySegments += {{QStringLiteral("  ·  Bcc  "), false}, {bcc, true}};
    if (m_summary) {
        showSummary();
        m_summary->setToolTip(summaryText());
    }
    if (!m_phoneSummaryLines.isEmpty()) {
        const std::array<const RecipientLine*, 3> shown{m_to, m_cc, m_bcc};
        for (int i = 0; i < 3; ++i) {
            auto* line = static_cast<PhoneSummaryLine*>(m_phoneSummaryLines.at(i));
            const QString text = people(shown.at(i));
            line->setPeople(text);
            // To always; Cc and Bcc only with people.
            line->setVisible(i == 0 || !text.isEmpty());
        }
        m_recipientsBox->layout()->setContentsMargins(22, m_editingRecipients ? 8 : 12, 16, 12);
    }
    m_editButton->setEnabled(idle);

    m_bccField->setVisible(m_showBcc);
    m_subjectRow->setVisible(m_showSubject);
    m_addBccLink->setVisible(!m_showBcc);
    m_editSubjectLink->setVisible(!m_showSubject);
    const QList<MailContact> found = suggestions();
    for (auto it = m_panels.cbegin(); it != m_panels.cend(); ++it) {
        // A panel shows while recipients are edited, under the focused line, once something is
        // typed. It then also needs matches, a load in progress or an error to report.
        const bool shown = m_editingRecipients && it.key() == m_activeLine && !it.key()->text().trimmed().isEmpty()
                        && (!found.isEmpty() || m_contactsLoading || m_contactsError);
        ContactSuggestions* panel = it.value();
        if (shown)
            panel->setInputs({found, m_highlighted, m_contactsLoading, m_contactsError});
        panel->parentWidget()->setVisible(shown);
        if (it.key() == m_bcc)
            panel->parentWidget()->setVisible(shown && m_showBcc);
    }

    // The body is as tall as the dragged height or as its text plus 8, whichever is more: with 120
    // set and a document 200 high it gets 208. On the phone the layout hands it the remaining
    // height instead.
    if (!m_in.phone)
        m_field->setMinimumHeight(qMax(int(m_editorHeight), int(m_field->document()->size().height()) + 8));
    if (m_field->isReadOnly() == idle)
        m_field->setReadOnly(!idle);
    // Tiles are rebuilt only when the files or the sending state changed. Contents are compared by
    // buffer address, not byte by byte: copies of a QByteArray share their buffer, so an unchanged
    // file matches cheaply.
    if (m_shownTiles.size() != m_attachments.size() || m_tilesSending != m_sending
        || !std::equal(m_shownTiles.cbegin(), m_shownTiles.cend(), m_attachments.cbegin(),
                       [](const ComposeAttachment& a, const ComposeAttachment& b) {
                           return a.filename == b.filename && a.bytes.constData() == b.bytes.constData();
                       })) {
        // Stops at one item, the stretch at the end. takeAt() hands over ownership of the layout
        // item but does not delete the widget in it, so both are deleted.
        while (m_tiles->count() > 1) {
            QLayoutItem* item = m_tiles->takeAt(0);
            delete item->widget();
            delete item;
        }
        for (qsizetype i = 0; i < m_attachments.size(); ++i) {
            std::function<void()> remove;
            // While sending, tiles get an empty remove function. This is why a change of m_sending
            // alone forces a rebuild.
            if (idle) {
                QPointer<InlineReplyComposer> self(this);
                remove = [self, i] {
                    // The index is fixed when the tile is made and stays right because removing a
                    // file rebuilds the row. The range test covers a call that comes too late.
                    if (!self || i >= self->m_attachments.size())
                        return;
                    self->m_attachments.removeAt(i);
                    self->refresh();
                    self->contentChanged();
                };
            }
            m_tiles->insertWidget(int(i), new ComposeAttachmentTile(m_attachments.at(i), remove));
        }
        m_shownTiles = m_attachments;
        m_tilesSending = m_sending;
    }
    m_tileStrip->setVisible(!m_attachments.isEmpty());
    m_noticeLabel->setVisible(m_notice.has_value());
    m_noticeLabel->setText(m_notice.value_or(QString()));
    m_noticeLabel->setStyleSheet(QStringLiteral("color:%1;").arg(colorCss(MailColors::errorText())));
    if (m_grip)
        m_grip->raise();

    m_formatBar->setVisible(m_showFormatBar);
    m_formatDivider->setVisible(m_showFormatBar);
    m_send->setSending(m_sending);
    // The button is given an empty handler instead of being disabled here. The explicit `this->`
    // is needed because the local bool `send` hides the method of that name.
    if (send)
        m_send->setOnSend([this] { this->send(); });
    else
        m_send->setOnSend({});
    if (send && m_in.onSchedule)
        m_send->setOnSendLater([this] { sendLater(); });
    else
        m_send->setOnSendLater({});
    // Files and formatting can travel only in a full draft, so both tools are disabled when the
    // host supplied no onSendDraft.
    m_attach->setEnabled(idle && m_in.onSendDraft);
    m_format->setEnabled(idle && m_in.onSendDraft);
    if (m_in.phone) {
        QIcon format = glyphIcon(phone_glyphs::letterT, m_showFormatBar ? MailColors::lavender() : MailColors::text(), 24);
        format.addPixmap(glyphIcon(phone_glyphs::letterT, MailColors::textFaint(), 24).pixmap(24, 24), QIcon::Disabled);
        m_format->setIcon(format);
    } else {
        // Replaces the style sheet from textButton() to show whether the format bar is open. The
        // phone's button has no text, so there the icon's colour carries that state.
        m_format->setStyleSheet(
            QStringLiteral("QPushButton{color:%1;border:none;padding:4px 6px;background:transparent;}"
                           "QPushButton:disabled{color:%2;}")
                .arg(colorCss(m_showFormatBar ? MailColors::lavender() : MailColors::textMuted()),
                     colorCss(MailColors::textFaint())));
    }
    if (m_remind)
        m_remind->setEnabled(idle);
    if (m_discard)
        m_discard->setEnabled(idle);
    m_drop->setDropEnabled(idle);
    m_refreshing = false;
}
