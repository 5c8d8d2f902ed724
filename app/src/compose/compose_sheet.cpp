/*
 * Builds the window for writing a message and drives it until it is sent, scheduled, closed or
 * discarded. The constructor lays out the rows; afterwards handlers change members such as
 * m_showCc, m_attachments, m_problem or m_sending and call refresh(), which brings the widgets in
 * line and tells the autosaver. send() and sendLater() both go through submit(), which locks the
 * sheet with m_sending, runs the action and then shows the failure or closes. Coroutines hold a
 * QPointer to the sheet and test it before touching members after a wait, because the sheet can be
 * destroyed meanwhile.
 */
#include "compose_sheet.h"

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
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/form_factor.h"
#include "theme/mail_colors.h"
#include "widgets/account_avatar.h"
#include "widgets/adaptive_sheet.h"
#include "widgets/popup_card.h"
#include "widgets/bottom_sheet.h"
#include "widgets/glyph_button.h"
#include "widgets/grab_bar.h"
#include "widgets/mail_glyphs.h"
#include "widgets/mail_menu.h"
#include "widgets/mail_menu_button.h"
#include "widgets/modal_overlay.h"
#include "widgets/navigator.h"
#include "widgets/painted_icon.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSet>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <exception>

namespace {

// The left and right inset of the sheet's rows.
constexpr int kDesktopInset = 36;
constexpr int kPhoneInset = 22;

QString kindName(RecipientKind kind)
{
    switch (kind) {
    case RecipientKind::to:
        return QStringLiteral("to");
    case RecipientKind::cc:
        return QStringLiteral("cc");
    case RecipientKind::bcc:
        return QStringLiteral("bcc");
    }
    return {};
}

// Rethrows the stored exception to get at its type. The pointer must hold an exception, since
// rethrowing a null one is undefined; the callers pass std::current_exception() taken inside a
// catch block.
QString failureText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

QWidget* divider(QWidget* parent)
{
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    // A plain QWidget paints no background of its own, so the line is visible only because it
    // fills itself with its Window colour. That colour is copied into the palette when the divider
    // is made.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, MailColors::line());
    line->setPalette(palette);
    return line;
}

// A text button whose colour follows the sheet's state (lavender while its
// part is shown). It takes no focus unless asked to.
class SheetTextButton : public QAbstractButton
{
public:
    SheetTextButton(const QString& text, PaintedIcon::PaintFunction glyph, double glyphSize, QWidget* parent)
        : QAbstractButton(parent), m_glyph(glyph), m_glyphSize(glyphSize)
    {
        setText(text);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
    }
    void setHighlighted(bool on)
    {
        if (on != m_on) {
            m_on = on;
            update();
        }
    }
    bool isHighlighted() const { return m_on; }
    QSize sizeHint() const override
    {
        // The width is the text, the glyph with its gap of 8, and 24 of padding. A text 50 wide
        // with a glyph of 19 gives 50 + 27 + 24 = 101. Without a glyph function the glyph size and
        // gap drop out, here and in paintEvent() alike.
        const QFontMetrics fm(compose::font(14, 600));
        const int glyph = m_glyph ? int(m_glyphSize) + 8 : 0;
        return {fm.horizontalAdvance(text()) + glyph + 24, 36};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor colour = m_on ? MailColors::lavender() : MailColors::text();
        if (!isEnabled())
            colour = compose::withAlpha(colour, 0.38);
        // The hover and press tint is made from the text colour, so a highlighted button gets a
        // lavender tint. Pressing is stronger (0.12) than hovering (0.07), and a disabled button
        // shows neither.
        if (isEnabled() && (underMouse() || isDown())) {
            p.setPen(Qt::NoPen);
            p.setBrush(compose::withAlpha(colour, isDown() ? 0.12 : 0.07));
            p.drawRoundedRect(QRectF(rect()), 8, 8);
        }
        const QFont font = compose::font(14, 600);
        const QFontMetricsF fm(font);
        const double content = fm.horizontalAdvance(text()) + (m_glyph ? m_glyphSize + 8 : 0);
        double x = (width() - content) / 2;
        if (m_glyph) {
            p.save();
            p.translate(x, (height() - m_glyphSize) / 2);
            m_glyph(p, m_glyphSize, colour);
            p.restore();
            x += m_glyphSize + 8;
        }
        p.setFont(font);
        p.setPen(colour);
        p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }

private:
    PaintedIcon::PaintFunction m_glyph;
    double m_glyphSize;
    bool m_on = false;
};

// The "title" mark of the Format button: a T.
void titleGlyph(QPainter& p, double s, const QColor& c)
{
    QPen pen(c, s / 12.0);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.drawLine(QPointF(s * 0.22, s * 0.25), QPointF(s * 0.78, s * 0.25));
    p.drawLine(QPointF(s * 0.5, s * 0.25), QPointF(s * 0.5, s * 0.8));
}

bool plainModifiers(const QKeyEvent* event, Qt::KeyboardModifiers wanted)
{
    // The keypad flag is dropped first, because Enter on the number pad carries it. What remains
    // must match exactly: the wanted modifiers plus Ctrl or plus Meta. Both together, or an extra
    // Shift or Alt, do not match.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    return mods == (wanted | Qt::ControlModifier) || mods == (wanted | Qt::MetaModifier);
}

}  // namespace

QVariant ComposeResult::toVariant() const
{
    QVariantMap map;
    map.insert(QStringLiteral("sent"), sent);
    // The key is left out when nothing was scheduled, and fromVariant() reads its absence as no
    // time. The time travels as microseconds since the epoch.
    if (scheduledAt)
        map.insert(QStringLiteral("scheduledAt"), scheduledAt->microsSinceEpoch());
    return map;
}

std::optional<ComposeResult> ComposeResult::fromVariant(const std::optional<QVariant>& value)
{
    // A route closed without a result, or with a value that is not a map, gives no ComposeResult;
    // that is how closing without sending looks to the caller.
    if (!value || value->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap map = value->toMap();
    ComposeResult result;
    result.sent = map.value(QStringLiteral("sent")).toBool();
    if (map.contains(QStringLiteral("scheduledAt")))
        result.scheduledAt = Timestamp::fromMicros(map.value(QStringLiteral("scheduledAt")).toLongLong(), false);
    return result;
}

// Builds the rows from top to bottom in the order they appear. Creating a row can already trigger
// handlers that call refresh(), which does nothing until buildBottomRow() has set m_send. The drop
// target comes after the content it wraps, the autosaver after the status widget it is attached
// to, and the final refresh() sets the first state of all rows.
ComposeSheet::ComposeSheet(ComposeSheetInputs inputs, QWidget* parent)
    : QWidget(parent), m_inputs(std::move(inputs)), m_from(m_inputs.account)
{
    setObjectName(QStringLiteral("compose-sheet"));
    m_clock = m_inputs.clock ? m_inputs.clock : &Clock::system();
    m_inset = m_inputs.desktop ? kDesktopInset : kPhoneInset;
    m_body = new RichBodyController(m_clock, this);
    // The height comes from the window that holds the parent; without a parent 800 is assumed.
    const QWidget* window = parent ? parent->window() : nullptr;
    m_windowHeight = window ? window->height() : 800;
    // On the desktop the sheet leaves 80 of the window free within fixed bounds: a window 700 high
    // gives 620, one of 400 gives 420, and one of 1200 gives 880.
    m_openHeight = m_inputs.desktop ? std::clamp(m_windowHeight - 80, 420, 880) : phoneHeight(0);
    // On a phone the sheet is exactly that high, whatever its rows would ask.
    if (!m_inputs.desktop)
        setFixedHeight(m_openHeight);

    // Recipient lines from the prefilled draft, split without validation.
    const std::optional<ComposeDraft>& initial = m_inputs.initialDraft;
    // The order To, Cc, Bcc is relied on throughout: m_lines and m_fields are indexed with the
    // RecipientKind cast to int, and the loop below casts the index back. Reordering one without
    // the others would mix up the lines.
    const QString texts[3] = {initial ? initial->to : QString(), initial ? initial->cc : QString(),
                              initial ? initial->bcc : QString()};
    for (int i = 0; i < 3; ++i)
        m_lines[i] = new RecipientLine(texts[i], this);
    if (initial) {
        m_body->setText(initial->body);
        m_attachments.append(initial->attachments);
        // A prefilled Cc or Bcc always shows, so nothing hidden goes out.
        m_showCc = !initial->cc.trimmed().isEmpty() || !initial->bcc.trimmed().isEmpty();
    }

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());
    column->addWidget(buildFromRow());

    const QStringList labels{QStringLiteral("To"), QStringLiteral("Cc"), QStringLiteral("Bcc")};
    for (int i = 0; i < 3; ++i) {
        const auto kind = RecipientKind(i);
        RecipientFieldOptions options;
        options.label = labels[i];
        options.fieldKey = QStringLiteral("compose-") + kindName(kind);
        // A message with a recipient already filled in, such as a prefilled one, does not ask for
        // the focus on the To line.
        options.autofocus = kind == RecipientKind::to && m_lines[i]->isEmpty();
        RecipientLine* line = m_lines[i];
        options.onChanged = [this, line] {
            // New typing gives a new suggestion list, so the highlight returns to the first entry.
            m_highlighted = 0;
            line->absorbSeparators();
            refresh();
        };
        options.onMoveHighlight = [this](int step) {
            const auto list = suggestions();
            if (list.isEmpty())
                return false;
            // The highlight stops at both ends instead of wrapping: with three suggestions, a step
            // down from index 2 stays at 2. False is returned when there is no list to move in.
            m_highlighted = std::clamp(m_highlighted + step, 0, int(list.size()) - 1);
            refresh();
            return true;
        };
        options.onCommit = [this, line] {
            const auto list = suggestions();
            if (!list.isEmpty()) {
                // A suggestion takes precedence over the typed text. The index is clamped again
                // because the list is computed afresh and may be shorter than when the highlight
                // was set.
                selectContact(list.at(std::clamp(m_highlighted, 0, int(list.size()) - 1)));
                return true;
            }
            const bool committed = line->commitPending();
            refresh();
            return committed;
        };
        options.onRemoveChip = [this, line](int index) {
            line->removeChipAt(index);
            refresh();
        };
        if (kind == RecipientKind::to) {
            auto* toggle = new SheetTextButton(QStringLiteral("Cc / Bcc"), nullptr, 0, nullptr);
            toggle->setObjectName(QStringLiteral("compose-cc-bcc-toggle"));
            connect(toggle, &QAbstractButton::clicked, this, [this] { toggleCc(); });
            m_ccToggle = toggle;
            options.trailing = toggle;
        }
        auto* field = new RecipientField(line, options, content);
        field->setContentsMargins(m_inset, 0, m_inset, 0);
        m_fields[i] = field;
        if (kind == RecipientKind::to) {
            column->addWidget(field);
        } else {
            // Cc and Bcc share one box, made when the first of them comes up, so that
            // showCcLines() can show, hide and animate both as one.
            if (!m_ccBox) {
                m_ccBox = new QWidget(content);
                m_ccBox->setObjectName(QStringLiteral("compose-cc-bcc"));
                auto* box = new QVBoxLayout(m_ccBox);
                box->setContentsMargins(0, 0, 0, 0);
                box->setSpacing(0);
                column->addWidget(m_ccBox);
            }
            m_ccBox->layout()->addWidget(field);
        }
        connect(line, &RecipientLine::focusChanged, this,
                [this, kind](bool focused) { lineFocusChanged(kind, focused); });
        connect(line, &RecipientLine::chipsChanged, this, [this] { refresh(); });
    }

    m_ccAnimation = new QVariantAnimation(this);
    m_ccAnimation->setObjectName(QStringLiteral("compose-cc-bcc-animation"));
    m_ccAnimation->setDuration(160);
    m_ccAnimation->setEasingCurve(QEasingCurve::OutCubic);
    // The box is revealed by raising its maximum height; the lines inside keep their own layout
    // while the box grows or shrinks.
    connect(m_ccAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& height) { m_ccBox->setMaximumHeight(height.toInt()); });
    connect(m_ccAnimation, &QVariantAnimation::finished, this, [this] { ccAnimationFinished(); });
    // Starts hidden. The refresh() at the end of the constructor passes the result of ccShown() to
    // showCcLines().
    m_ccBox->setVisible(false);

    m_suggestions = new ContactSuggestions([this](MailContact c) { selectContact(c); }, content);
    m_suggestions->setContentsMargins(m_inset, 0, m_inset, 0);
    column->addWidget(m_suggestions);

    m_subject = new QLineEdit(content);
    m_subject->setObjectName(QStringLiteral("compose-subject"));
    m_subject->setPlaceholderText(QStringLiteral("Subject"));
    m_subject->setFrame(false);
    m_subject->setFont(compose::font(16));
    m_subject->setTextMargins(m_inset - 2, 10, m_inset, 10);
    m_subject->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    if (initial)
        m_subject->setText(initial->subject);
    connect(m_subject, &QLineEdit::returnPressed, this, [this] { m_bodyField->setFocus(Qt::OtherFocusReason); });
    connect(m_subject, &QLineEdit::textChanged, this, [this] { contentChanged(); });
    column->addWidget(m_subject);
    column->addWidget(divider(content));

    m_bodyField = new RichBodyField(m_body, content);
    m_bodyField->setObjectName(QStringLiteral("compose-body"));
    m_bodyField->setPlaceholderText(m_inputs.desktop ? QStringLiteral("Say hello") : QStringLiteral("Message"));
    m_bodyField->setFont(compose::font(16));
    m_bodyField->setLineHeight(1.6);
    m_bodyField->setFrameShape(QFrame::NoFrame);
    m_bodyField->setStyleSheet(QStringLiteral("QTextEdit { background: transparent; border: none; }"));
    BodyKeyBindings bindings = formatShortcuts(m_body);
    // Paste is bound for Ctrl and for Meta, and goes through paste() so that clipboard images
    // become inline attachments of the body.
    for (Qt::KeyboardModifier mod : {Qt::ControlModifier, Qt::MetaModifier})
        bindings.append({QKeyCombination(mod, Qt::Key_V), [this] { paste(); }});
    m_bodyField->addBindings(bindings);
    connect(m_body, &RichBodyController::changed, this, [this] { refresh(); });
    auto* bodyBox = new QWidget(content);
    auto* bodyLayout = new QVBoxLayout(bodyBox);
    // The body's document has no margin of its own: its text starts where the subject's does.
    bodyLayout->setContentsMargins(m_inset, 8, m_inset - 4, 8);
    bodyLayout->addWidget(m_bodyField);
    // In a short window with every row open the body gives way, down to about
    // one line, so that no address row is squeezed.
    m_bodyField->setMinimumHeight(24);
    // The stretch of 1 gives the body the height that the other rows leave over.
    column->addWidget(bodyBox, 1);

    m_strip = new QWidget(content);
    m_strip->setObjectName(QStringLiteral("compose-attachments"));
    m_strip->setFixedHeight(66);
    m_stripLayout = new QHBoxLayout(m_strip);
    m_stripLayout->setContentsMargins(m_inset, 0, m_inset, 0);
    m_stripLayout->setSpacing(8);
    rebuildStrip();
    column->addWidget(m_strip);

    m_problemLabel = new QLabel(content);
    m_problemLabel->setObjectName(QStringLiteral("compose-problem"));
    m_problemLabel->setFont(compose::font(12.5));
    m_problemLabel->setWordWrap(true);
    m_problemLabel->setContentsMargins(m_inset, 4, m_inset, 4);
    column->addWidget(m_problemLabel);

    m_formatDivider = divider(content);
    column->addWidget(m_formatDivider);
    m_toolbar = new FormatToolbar(m_body, content);
    m_toolbar->setObjectName(QStringLiteral("compose-format-toolbar"));
    // A click on a tool is a click in the body: the body keeps the focus and its selection.
    m_toolbar->setFocusProxy(m_bodyField);
    // The tools line up with the sheet's rows (the bar keeps 8 of its own on each side).
    auto* toolbarRow = new QWidget(content);
    auto* toolbarLayout = new QHBoxLayout(toolbarRow);
    toolbarLayout->setContentsMargins(m_inset - 8, 0, m_inset - 8, 0);
    toolbarLayout->addWidget(m_toolbar);
    column->addWidget(toolbarRow);
    column->addWidget(divider(content));
    column->addWidget(buildBottomRow());

    // Wraps the whole content, so a file can be dropped on any row. The reader has checked the
    // sizes against the attached bytes; a problem it reports is shown and nothing is added.
    m_dropTarget = new AttachmentDropTarget(
        content,
        [this](AttachmentRead read) {
            if (read.problem) {
                m_problem = read.problem;
                refresh();
                return;
            }
            addAttachments(read.attachments);
        },
        [this] { return attachmentBytes(m_attachments); }, this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_dropTarget);

    // Autosave exists only with both Gmail draft operations.
    if (m_inputs.saveDraft && m_inputs.deleteDraft) {
        // Made this late because the status widget has to exist: buildHeader() creates it on the
        // phone and buildBottomRow() on the desktop.
        m_autosaver = new DraftAutosaver(m_inputs.saveDraft, m_inputs.deleteDraft, *m_clock, this);
        connect(m_autosaver, &DraftAutosaver::stateChanged, this, [this] { refresh(); });
        m_status->setAutosaver(m_autosaver);
        if (m_inputs.typedCopies)
            m_autosaver->keepLocalCopy(m_inputs.typedCopies, TypedTextCopies::composerKey());
        // Typing in a recipient line can change the draft before it becomes a chip. These signals
        // report the text directly, in addition to the report that refresh() makes.
        for (RecipientLine* line : m_lines)
            connect(line, &RecipientLine::textChanged, this, [this] { contentChanged(); });
    }

    // Recent senders of the opening account, then the address book.
    QSet<QString> seen;
    // The thread list is walked in order and the first name seen for an address is kept. Addresses
    // are compared trimmed and in lower case, so two spellings that differ only in case give one
    // contact.
    for (const MailThreadPtr& thread : m_inputs.account.threads) {
        if (!thread)
            continue;
        const QString email = thread->senderEmail.trimmed();
        if (email.isEmpty() || seen.contains(email.toLower()))
            continue;
        seen.insert(email.toLower());
        m_contacts.append(MailContact{thread->sender, email, std::nullopt});
    }
    // The filter is put on the application so that shortcuts work whichever child has the focus,
    // and so that clicks on the overlay outside the sheet can be caught.
    qApp->installEventFilter(this);
    if (m_inputs.loadContacts)
        fireAndForget(loadContactList(), QStringLiteral("Loading contacts failed"));
    if (m_inputs.pendingAttachments)
        fireAndForget(takePendingAttachments(), QStringLiteral("Pending attachments failed"));
    if (m_autosaver && m_inputs.recovered) {
        // The autosaver receives a function that builds the draft when called. The guard makes it
        // return an empty draft once the sheet is gone, instead of reading a dead object.
        QPointer<ComposeSheet> self(this);
        m_autosaver->recover(m_inputs.recoveredDraftId, [self] { return self ? self->autosaveDraft() : ComposeDraft(); });
    }
    refresh();
}

ComposeSheet::~ComposeSheet()
{
    // The filter goes first, so no event reaches a half-destroyed sheet. keepDraft() then reads
    // the lines, subject and body, which are still alive because child objects are destroyed after
    // this body ends. It must run before dispose(), as it still uses the autosaver.
    qApp->removeEventFilter(this);
    keepDraft();
    if (m_autosaver)
        m_autosaver->dispose();
}

QWidget* ComposeSheet::buildHeader()
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(m_inset, 22, m_inset - 8, 10);
    auto* title = new QLabel(QStringLiteral("New message"), row);
    QFont font = m_inputs.desktop ? compose::font(26, 600) : compose::font(24, 700);
    font.setLetterSpacing(QFont::AbsoluteSpacing, m_inputs.desktop ? -0.4 : -0.3);
    title->setFont(font);
    title->setObjectName(QStringLiteral("compose-title"));
    layout->addWidget(title);
    layout->addStretch(1);
    // The phone shows the draft's state up here; the desktop at the bottom right.
    if (!m_inputs.desktop) {
        m_status = new DraftStatus(nullptr, row);
        m_status->setObjectName(QStringLiteral("compose-draft-status"));
        layout->addWidget(m_status);
        layout->addSpacing(8);
    }
    m_closeButton = new GlyphButton(glyphs::cross, 20, {36, 36}, 18, row);
    m_closeButton->setObjectName(QStringLiteral("compose-cancel"));
    m_closeButton->setHint(QStringLiteral("Close"));
    connect(m_closeButton, &QAbstractButton::clicked, this, [this] { close(); });
    layout->addWidget(m_closeButton);
    return row;
}

QWidget* ComposeSheet::buildFromRow()
{
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("compose-from-row"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(m_inset, 6, m_inset, 6);
    layout->setSpacing(0);
    auto* label = new QLabel(QStringLiteral("From"), row);
    label->setFixedWidth(RecipientField::kHeaderLabelWidth);
    label->setFont(compose::font(15));
    layout->addWidget(label);

    m_fromChoice = new QWidget;
    m_fromChoiceLayout = new QHBoxLayout(m_fromChoice);
    m_fromChoiceLayout->setContentsMargins(0, 0, 0, 0);
    m_fromChoiceLayout->setSpacing(12);
    // Called before the arrow is added, and it inserts at positions 0 and 1, so the arrow stays
    // last here and whenever the sender changes.
    fillFromChoice();
    if (m_inputs.fromChoices.size() >= 2) {
        auto* arrow = new PaintedIcon(glyphs::expandMore, 20, MailColors::textMuted(), m_fromChoice);
        m_fromChoiceLayout->addWidget(arrow);
        MailMenuButton::Options options;
        // The entries are built from the current m_from each time the builder runs, so the check
        // mark follows a switch. Each entry carries its index in fromChoices as its value, which
        // onSelected turns back into an account.
        options.itemBuilder = [this] {
            QList<MailMenuEntry> entries;
            for (int i = 0; i < m_inputs.fromChoices.size(); ++i) {
                const MailAccount account = m_inputs.fromChoices.at(i);
                MailMenuItemOptions itemOptions;
                itemOptions.checked = account.id == m_from.id;
                MailMenuEntry entry = mailMenuItem(account.email, itemOptions);
                entry.key = QStringLiteral("compose-from-") + account.id;
                entry.value = i;
                entry.leading = [account] { return new AccountAvatar(account, 26); };
                entries.append(entry);
            }
            return entries;
        };
        options.onSelected = [this](QVariant value) {
            const int index = value.toInt();
            if (index >= 0 && index < m_inputs.fromChoices.size())
                fireAndForget(switchSender(m_inputs.fromChoices.at(index)), QStringLiteral("Switching sender failed"));
        };
        options.tooltip = QStringLiteral("Send from");
        options.position = MailMenuButton::Position::over;
        options.constraints = MailMenuConstraints{320};
        options.child = m_fromChoice;
        auto* button = new MailMenuButton(options, row);
        button->setObjectName(QStringLiteral("compose-from"));
        layout->addWidget(button, 1);
    } else {
        // With fewer than two accounts there is nothing to choose, so the avatar and address are
        // placed in the row directly, without a menu button.
        m_fromChoice->setParent(row);
        layout->addWidget(m_fromChoice, 1);
    }
    return row;
}

// Replaces the avatar and address with those of m_from. The old widgets are found by object name
// and deleted at once, which also takes them out of the layout, so positions 0 and 1 are free
// again. On the first call nothing is found, and deleting null does nothing.
void ComposeSheet::fillFromChoice()
{
    // The avatar and address of `from` lead the choice; the arrow, if any, stays last.
    for (const char* name : {"compose-from-avatar", "compose-from-email"})
        delete m_fromChoice->findChild<QWidget*>(QString::fromLatin1(name));
    auto* avatar = new AccountAvatar(m_from, m_inputs.desktop ? 34 : 30, false, m_fromChoice);
    avatar->setObjectName(QStringLiteral("compose-from-avatar"));
    // Mouse events pass through the avatar, and likewise the address, so a click on them reaches
    // the widget behind, which opens the menu when there is one.
    avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* email = new QLabel(m_from.email, m_fromChoice);
    email->setObjectName(QStringLiteral("compose-from-email"));
    email->setFont(compose::font(15));
    email->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_fromChoiceLayout->insertWidget(0, avatar);
    m_fromChoiceLayout->insertWidget(1, email, 1);
}

QWidget* ComposeSheet::buildBottomRow()
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(m_inset, 12, m_inset, 14);
    layout->setSpacing(0);
    SplitSendButton::Options options;
    options.sendKey = QStringLiteral("compose-send");
    options.optionsKey = QStringLiteral("compose-send-options");
    m_send = new SplitSendButton(options, row);
    layout->addWidget(m_send);
    layout->addSpacing(14);
    if (m_inputs.desktop) {
        // The two forms use different button classes behind the same QAbstractButton members.
        // Connections and enabling work on the base class; refresh() has to find out the class to
        // show the Format state.
        m_attach = new SheetTextButton(QStringLiteral("Attach"), compose::attachFileGlyph, 19, row);
        m_format = new SheetTextButton(QStringLiteral("Format"), titleGlyph, 18, row);
    } else {
        // Icon buttons on the phone's narrow row.
        auto* attach = new GlyphButton(compose::attachFileGlyph, 23, {40, 40}, 20, row);
        attach->setHint(QStringLiteral("Attach"));
        auto* format = new GlyphButton(titleGlyph, 22, {40, 40}, 20, row);
        format->setHint(QStringLiteral("Format"));
        m_attach = attach;
        m_format = format;
    }
    m_attach->setObjectName(QStringLiteral("compose-attach"));
    connect(m_attach, &QAbstractButton::clicked, this,
            [this] { fireAndForget(this->attach(), QStringLiteral("Attaching failed")); });
    layout->addWidget(m_attach);
    m_format->setObjectName(QStringLiteral("compose-format"));
    connect(m_format, &QAbstractButton::clicked, this, [this] { toggleFormat(); });
    layout->addWidget(m_format);
    layout->addStretch(1);
    if (m_inputs.desktop) {
        m_status = new DraftStatus(nullptr, row);
        m_status->setObjectName(QStringLiteral("compose-draft-status"));
        layout->addWidget(m_status);
    }
    return row;
}

QSize ComposeSheet::sizeHint() const
{
    return {m_inputs.desktop ? 940 : 360, m_openHeight};
}

int ComposeSheet::phoneHeight(int keyboardInset) const
{
    // The whole sheet, grab bar included, stops 12 short of the screen's top.
    return qMax(0, m_windowHeight - 12 - GrabBar::kHeight - keyboardInset);
}

void ComposeSheet::setKeyboardInset(int inset)
{
    // Takes effect on the phone alone. The window height is read again first, as it may have
    // changed since the sheet was made, but not when the sheet is its own window: its own height
    // would then feed back into the result.
    if (m_inputs.desktop)
        return;
    if (const QWidget* w = window(); w && w != this)
        m_windowHeight = w->height();
    const int height = phoneHeight(inset);
    if (height == m_openHeight)
        return;
    m_openHeight = height;
    setFixedHeight(height);
}

bool ComposeSheet::ccShown() const
{
    // A line with content is shown even after the user has switched the lines off, so a recipient
    // is not hidden from view.
    return m_showCc || !m_lines[1]->isEmpty() || !m_lines[2]->isEmpty();
}

bool ComposeSheet::isSendable() const
{
    // Each of the three lines has to pass its check, with the stricter call for To, and there must
    // be body text beyond white space or an attachment. An empty subject does not block sending,
    // since buildDraft() fills it in.
    return RecipientLine::looksLikeEmailList(m_lines[0]->value(), true)
           && RecipientLine::looksLikeEmailList(m_lines[1]->value())
           && RecipientLine::looksLikeEmailList(m_lines[2]->value())
           && (!m_body->text().trimmed().isEmpty() || !m_attachments.isEmpty());
}

// Collects the current state of the sheet into a draft. Recipients are normalised, and subject and
// body text are trimmed. Sending and autosaving differ in one point: an empty subject gets its
// placeholder text only when sending, so the placeholder does not end up in a saved draft.
ComposeDraft ComposeSheet::buildDraft(bool forSending) const
{
    ComposeDraft draft;
    draft.to = RecipientLine::normalizedRecipientList(m_lines[0]->value());
    draft.cc = RecipientLine::normalizedRecipientList(m_lines[1]->value());
    draft.bcc = RecipientLine::normalizedRecipientList(m_lines[2]->value());
    draft.subject = m_subject->text().trimmed();
    if (forSending && draft.subject.isEmpty())
        draft.subject = QStringLiteral("(No subject)");
    draft.body = m_body->plainText().trimmed();
    draft.htmlBody = m_body->toHtml();
    // Pictures pasted into the body are kept by the body controller rather than in m_attachments,
    // so they are appended here; otherwise the HTML would refer to images that do not go along.
    draft.attachments = m_attachments + m_body->inlineImages();
    if (const auto& initial = m_inputs.initialDraft) {
        // The thread and reply references come from the prefilled draft unchanged, because the
        // sheet offers no way to edit them. They keep a reply in its conversation.
        draft.threadId = initial->threadId;
        draft.inReplyTo = initial->inReplyTo;
        draft.references = initial->references;
    }
    // Taken from m_from, so the draft follows a sender chosen after opening.
    draft.accountId = m_from.id;
    return draft;
}

ComposeDraft ComposeSheet::sendDraft() const
{
    return buildDraft(true);
}

ComposeDraft ComposeSheet::autosaveDraft() const
{
    return buildDraft(false);
}

void ComposeSheet::contentChanged()
{
    if (!m_autosaver)
        return;
    QPointer<ComposeSheet> self(this);
    // Passes a function instead of a finished draft, so the draft is built from the state at the
    // time the autosaver calls it. The call may come after the sheet is gone, hence the guard.
    m_autosaver->changed([self] { return self ? self->autosaveDraft() : ComposeDraft(); });
}

// Derives the state of the widgets from the members, so a handler changes a member and calls this
// instead of touching widgets itself. The m_refreshing flag stops recursion: changing widgets here
// can fire signals that lead back to this method. Calls made while the constructor is still
// building return early because m_send is not set yet.
void ComposeSheet::refresh()
{
    if (m_refreshing || !m_send)
        return;
    m_refreshing = true;
    contentChanged();
    const bool sendable = isSendable();
    const bool shown = ccShown();
    showCcLines(shown);
    // The constructor creates the toggle as a SheetTextButton in all cases, so the static cast
    // holds.
    static_cast<SheetTextButton*>(m_ccToggle)->setHighlighted(shown);
    // SheetTextButton does not declare Q_OBJECT, so qobject_cast cannot pick it out and
    // dynamic_cast is used; GlyphButton is what the phone has in its place.
    if (auto* text = dynamic_cast<SheetTextButton*>(m_format))
        text->setHighlighted(m_showFormat);
    else if (auto* icon = qobject_cast<GlyphButton*>(m_format))
        icon->setActive(m_showFormat);
    refreshSuggestions();
    m_strip->setVisible(!m_attachments.isEmpty());
    m_problemLabel->setVisible(m_problem.has_value());
    m_problemLabel->setText(m_problem.value_or(QString()));
    QPalette palette = m_problemLabel->palette();
    palette.setColor(QPalette::WindowText, MailColors::errorText());
    m_problemLabel->setPalette(palette);
    m_formatDivider->setVisible(m_showFormat);
    m_toolbar->setVisible(m_showFormat);
    m_closeButton->setEnabled(!m_sending);
    m_attach->setEnabled(!m_sending);
    m_format->setEnabled(!m_sending);
    // Tiles made by rebuildStrip() start with an enabled button, so the lock during a send is
    // applied to the tiles found in the strip at this moment.
    for (ComposeAttachmentTile* tile : m_strip->findChildren<ComposeAttachmentTile*>())
        tile->removeButton()->setEnabled(!m_sending);
    m_dropTarget->setDropEnabled(!m_sending);
    m_send->setSending(m_sending);
    // The handler is present exactly while sending is possible. Taking it away covers both an
    // incomplete message and a send in progress; send() repeats the check because the keyboard
    // shortcut does not go through this button.
    if (sendable && !m_sending)
        m_send->setOnSend([this] { send(); });
    else
        m_send->setOnSend(nullptr);
    if (sendable && !m_sending && m_inputs.onSchedule)
        m_send->setOnSendLater([this] { fireAndForget(sendLater(), QStringLiteral("Send later failed")); });
    else
        m_send->setOnSendLater(nullptr);
    if (m_status)
        m_status->refresh();
    m_refreshing = false;
}

// Opens or closes the Cc and Bcc box, animated once the sheet is visible. refresh() calls this
// each time, so an unchanged state returns at once and does not restart a running animation.
void ComposeSheet::showCcLines(bool shown)
{
    if (shown == m_ccLinesShown)
        return;
    m_ccLinesShown = shown;
    if (!isVisible()) {
        // Before the sheet is on screen there is nothing to animate.
        m_ccAnimation->stop();
        m_ccBox->setMaximumHeight(QWIDGETSIZE_MAX);
        m_ccBox->setVisible(shown);
        return;
    }
    // Starts from the height the box has now, so a toggle in the middle of an animation turns
    // round from there: a box that has opened to 30 closes from 30 instead of jumping.
    const int from = m_ccBox->isVisible() ? m_ccBox->height() : 0;
    // The limit is set before the box is made visible, or it would appear for a moment at its full
    // height.
    m_ccBox->setMaximumHeight(from);
    m_ccBox->setVisible(true);
    // Stopping before the end does not emit finished, so ccAnimationFinished() does not run for
    // the interrupted animation and hide or release the box too early.
    m_ccAnimation->stop();
    m_ccAnimation->setStartValue(from);
    m_ccAnimation->setEndValue(shown ? m_ccBox->sizeHint().height() : 0);
    m_ccAnimation->start();
}

void ComposeSheet::ccAnimationFinished()
{
    // Settled: shown lines grow with their chips again; hidden ones leave the focus chain.
    m_ccBox->setMaximumHeight(QWIDGETSIZE_MAX);
    m_ccBox->setVisible(m_ccLinesShown);
}

// Computes the matches afresh from the active line's typed text, not from its chips. The result is
// empty without an active line or without text. Since it is not cached, the keyboard handlers and
// the visible list agree as long as they run on the same state.
QList<MailContact> ComposeSheet::suggestions() const
{
    if (!m_activeKind)
        return {};
    const QString query = m_lines[int(*m_activeKind)]->text().trimmed().toLower();
    if (query.isEmpty())
        return {};
    // All three lines are passed to the matcher, not just the active one, so it can take
    // recipients on the other lines into account.
    return matchContacts(m_contacts, query, {m_lines[0], m_lines[1], m_lines[2]});
}

void ComposeSheet::refreshSuggestions()
{
    ContactSuggestionsInputs inputs;
    inputs.suggestions = suggestions();
    inputs.highlighted = m_highlighted;
    inputs.loading = m_loadingContacts;
    inputs.error = m_contactsError;
    // The list area also appears without matches while contacts are loading or after loading
    // failed, to show that state. An active recipient line is needed in each case.
    const bool show = !inputs.suggestions.isEmpty() || m_loadingContacts || m_contactsError;
    m_suggestions->setInputs(inputs);
    m_suggestions->setVisible(show && m_activeKind.has_value());
}

void ComposeSheet::selectContact(const MailContact& contact)
{
    if (!m_activeKind)
        return;
    // The chosen contact replaces what was typed: its address becomes a chip and the text is
    // cleared, which also empties the suggestions. The focus goes back to the line so that the
    // next recipient can be typed, even after a click in the list.
    RecipientLine* line = m_lines[int(*m_activeKind)];
    line->addChip(contact.address());
    line->setText(QString());
    m_highlighted = 0;
    line->requestFocus();
    refresh();
}

void ComposeSheet::lineFocusChanged(RecipientKind kind, bool focused)
{
    RecipientLine* line = m_lines[int(kind)];
    // Losing the focus does not clear m_activeKind. A click on a suggestion may take the focus
    // from the line, and selectContact() still has to know which line the contact belongs to.
    if (focused) {
        m_activeKind = kind;
    } else if (RecipientLine::looksLikeEmailList(line->text(), true)) {
        line->commitPending();
    }
    refresh();
}

void ComposeSheet::send()
{
    if (!isSendable() || m_sending)
        return;
    const auto onSend = m_inputs.onSend;
    // submit() returns without doing anything when no onSend was given, so there is no separate
    // test here.
    fireAndForget(submit(onSend, true, std::nullopt), QStringLiteral("Sending failed"));
}

QCoro::Task<> ComposeSheet::sendLater()
{
    if (!isSendable() || m_sending || !m_inputs.onSchedule)
        co_return;
    QPointer<ComposeSheet> self(this);
    auto picking = showSendLaterPicker(this, m_clock);
    const std::optional<Timestamp> time = co_await picking;
    // The picker can be left without a time, and the sheet can be destroyed or hidden while it is
    // open. In each of these cases nothing is scheduled.
    if (!time || !self || !self->isVisible())
        co_return;
    const auto schedule = self->m_inputs.onSchedule;
    const Timestamp at = *time;
    // Binds the chosen time, so that submit() can run sending and scheduling through the same
    // signature.
    std::function<QCoro::Task<>(ComposeDraft)> action = [schedule, at](ComposeDraft draft) {
        return schedule(std::move(draft), at);
    };
    auto submitting = self->submit(std::move(action), false, at);
    co_await submitting;
}

// Runs one send or schedule from start to end. The function is taken by value, so it lives in the
// coroutine's frame for as long as the action runs, even when the sheet goes away. The sheet
// unlocks again only after a failure; after success it stays locked until it closes.
QCoro::Task<> ComposeSheet::submit(std::function<QCoro::Task<>(ComposeDraft)> action, bool sent,
                                   std::optional<Timestamp> scheduledAt)
{
    if (!isSendable() || m_sending || !action)
        co_return;
    QPointer<ComposeSheet> self(this);
    // Set before the first wait. From here on a second submit, closing, discarding, pasting and
    // changing attachments return early, and refresh() shows the lock. The last problem is cleared
    // so that an old message does not stand beside the new attempt.
    m_sending = true;
    m_problem.reset();
    refresh();
    // Built before any waiting, so what goes out is the message as it was when the user sent it.
    ComposeDraft draft = sendDraft();
    // Sent now: the autosaved Gmail draft goes with the queued send, which
    // deletes it after sending, even when the program stops in between.
    std::optional<QString> handedOver;
    if (sent && m_autosaver) {
        // The draft id has to be known before the action starts, since it travels inside the
        // draft. When scheduling, this step is skipped and the autosaved draft is discarded after
        // success.
        auto handing = m_autosaver->handOver();
        handedOver = co_await handing;
        if (!self)
            co_return;
        draft.discardDraftId = handedOver;
    }
    std::exception_ptr failure;
    try {
        auto running = action(draft);
        co_await running;
    } catch (...) {
        // The exception is kept for later, because the sheet may be gone by now and the check for
        // that has to come before any member is used.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        m_sending = false;
        m_problem = failureText(failure);
        // Undoes handOver(): the autosaver gets the draft id back along with the present content,
        // so that autosaving can go on while the user corrects the problem.
        if (sent && m_autosaver)
            m_autosaver->takeBack(handedOver, autosaveDraft());
        refresh();
        co_return;
    }
    // A sent message carries the id of its draft along; a scheduled one does not, so its autosaved
    // draft is deleted from here.
    if (m_autosaver && !sent)
        fireAndForget(m_autosaver->discard(), QStringLiteral("Deleting the draft failed"));
    closeSheet(ComposeResult{sent, scheduledAt});
}

// Ends the sheet and keeps what was written. Nothing happens during a send, because submit()
// decides then how the sheet ends.
void ComposeSheet::close()
{
    if (m_sending)
        return;
    keepDraft();
    closeSheet(std::nullopt);
}

void ComposeSheet::discard()
{
    if (m_sending)
        return;
    // Unlike close(), this asks the autosaver to delete the saved draft. It too does nothing
    // during a send.
    if (m_autosaver)
        fireAndForget(m_autosaver->discard(), QStringLiteral("Deleting the draft failed"));
    closeSheet(std::nullopt);
}

void ComposeSheet::keepDraft()
{
    // Both close() and the destructor call this. The flag lets the first call hand over the final
    // draft, and the destructor covers a sheet that goes away without close().
    if (m_draftKept)
        return;
    m_draftKept = true;
    if (m_autosaver)
        fireAndForget(m_autosaver->close(autosaveDraft()), QStringLiteral("Saving the draft failed"));
}

void ComposeSheet::closeSheet(std::optional<ComposeResult> result)
{
    // Several paths can ask to close, such as Escape pressed twice before the timer fires. The
    // first request and its result win, so the route is closed once.
    if (m_closing)
        return;
    m_closing = true;
    QPointer<ComposeSheet> self(this);
    // Yield once so work already queued finishes before the route goes.
    QTimer::singleShot(0, this, [self, result] {
        // No result is passed as an empty optional, which fromVariant() later gives back as no
        // ComposeResult.
        if (self)
            Navigator::closeRouteOf(self, result ? std::optional<QVariant>(result->toVariant()) : std::nullopt);
    });
}

QCoro::Task<> ComposeSheet::switchSender(MailAccount account)
{
    if (account.id == m_from.id)
        co_return;
    QPointer<ComposeSheet> self(this);
    // The new sender is set before the wait, so a draft built in the meantime already names the
    // new account.
    m_from = account;
    fillFromChoice();
    refresh();
    if (!m_autosaver)
        co_return;
    // An autosaved draft belongs to the account it was saved under, so the autosaver starts over.
    // contentChanged() follows once that is done and offers the current text for saving under the
    // new sender, even if the user types nothing more.
    auto starting = m_autosaver->startOver();
    co_await starting;
    if (self)
        self->contentChanged();
}

void ComposeSheet::toggleCc()
{
    // The lines can be switched off only while both are empty. With content in either of them, a
    // click keeps them open and moves the focus to Cc.
    if (m_lines[1]->isEmpty() && m_lines[2]->isEmpty()) {
        m_showCc = !m_showCc;
        // When the lines disappear, suggestions for a hidden Cc or Bcc line must not stay, so the
        // active line is cleared unless it is To.
        if (!m_showCc && m_activeKind != RecipientKind::to)
            m_activeKind.reset();
    } else {
        m_showCc = true;
    }
    refresh();
    if (m_showCc)
        m_lines[1]->requestFocus();
}

void ComposeSheet::editHeaders()
{
    // Opens the Cc and Bcc lines without toggling, so repeating the shortcut does not close them.
    // refresh() runs before the focus moves, so the rows are already in place.
    m_showCc = true;
    refresh();
    m_lines[0]->requestFocus();
}

void ComposeSheet::toggleFormat()
{
    m_showFormat = !m_showFormat;
    refresh();
    // The focus returns to the body, so formatting can be applied to the text without another
    // click.
    m_bodyField->setFocus(Qt::OtherFocusReason);
}

QCoro::Task<> ComposeSheet::attach()
{
    if (m_sending)
        co_return;
    QPointer<ComposeSheet> self(this);
    // The size is measured when the dialog opens. Other attachments may be added while it is open,
    // so addAttachments() checks the sum again.
    auto picking = pickComposeAttachments(this, attachmentBytes(m_attachments));
    const AttachmentRead read = co_await picking;
    if (!self)
        co_return;
    if (read.problem) {
        self->m_problem = read.problem;
        self->refresh();
        co_return;
    }
    self->addAttachments(read.attachments);
}

void ComposeSheet::paste()
{
    if (m_sending)
        return;
    // The sheet can close before a pasted picture has been converted. The guarded pointer then
    // makes the late insertion do nothing.
    QPointer<RichBodyController> body = m_body;
    PasteTarget target;
    target.insertImage = [body](ComposeAttachment attachment) {
        if (body)
            body->insertImage(attachment);
    };
    target.replaceSelection = [body](QString text) {
        if (!body)
            return;
        const RichBodyValue value = body->value();
        const int start = value.hasSelection() ? value.selectionStart() : int(value.text.size());
        const int end = value.hasSelection() ? value.selectionEnd() : start;
        QString now = value.text;
        // With "hello world" and the last word selected, start is 6 and end is 11. Pasting "you"
        // gives "hello you", and the caret lands at 6 + 3 = 9, right after the pasted text.
        now.replace(start, end - start, text);
        body->setValue(RichBodyValue::caret(now, start + int(text.size())));
    };
    try {
        pasteIntoCompose(target, *m_clock);
    } catch (...) {
        // This catches what fails while the clipboard is being read. The conversion of a picture
        // runs on as its own task, so a failure there does not arrive here.
        m_problem = QStringLiteral("Could not paste: ") + failureText(std::current_exception());
    }
    refresh();
    m_bodyField->setFocus(Qt::OtherFocusReason);
}

void ComposeSheet::addAttachments(const QList<ComposeAttachment>& list)
{
    if (list.isEmpty())
        return;
    // A batch is added whole or not at all: with 10 MiB attached, two files of 5 and 4 MiB would
    // make 19 MiB and neither is added. A batch that fits also clears an earlier problem message,
    // as the result is then empty.
    m_problem = attachmentSizeProblem(m_attachments, list);
    if (!m_problem) {
        m_attachments.append(list);
        rebuildStrip();
    }
    refresh();
    contentChanged();
}

void ComposeSheet::removeAttachment(int index)
{
    // The range check covers a tile that has already been replaced but still delivers a click with
    // its old index.
    if (m_sending || index < 0 || index >= m_attachments.size())
        return;
    m_attachments.removeAt(index);
    // Each tile remembers its index, so the tiles are made anew after a removal: when the middle
    // one of three goes, the last moves from index 2 to 1 and needs a tile that says so.
    rebuildStrip();
    refresh();
}

void ComposeSheet::rebuildStrip()
{
    // takeAt() passes ownership of the layout item, so it is deleted here; the stretch at the end
    // is an item without a widget. Tiles go through deleteLater() because this can run inside the
    // click of a tile's own remove button, which has to survive until its signal returns.
    while (QLayoutItem* item = m_stripLayout->takeAt(0)) {
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
    for (int i = 0; i < m_attachments.size(); ++i) {
        auto* tile = new ComposeAttachmentTile(m_attachments.at(i), [this, i] { removeAttachment(i); }, m_strip);
        m_stripLayout->addWidget(tile);
    }
    m_stripLayout->addStretch(1);
}

QCoro::Task<> ComposeSheet::loadContactList()
{
    QPointer<ComposeSheet> self(this);
    m_loadingContacts = true;
    refresh();
    // The function is copied into the coroutine's frame, so it stays alive during the wait even
    // when the sheet and its inputs are destroyed.
    const auto load = m_inputs.loadContacts;
    QList<MailContact> loaded;
    std::exception_ptr failure;
    try {
        auto loading = load();
        loaded = co_await loading;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    self->m_loadingContacts = false;
    if (failure) {
        self->m_contactsError = failureText(failure);
    } else {
        // The recent senders collected by the constructor come first and win over address book
        // entries with the same address. The set also drops repeats within the loaded list.
        QSet<QString> seen;
        for (const MailContact& c : std::as_const(self->m_contacts))
            seen.insert(c.email.trimmed().toLower());
        for (const MailContact& c : loaded) {
            const QString key = c.email.trimmed().toLower();
            if (seen.contains(key))
                continue;
            seen.insert(key);
            self->m_contacts.append(c);
        }
    }
    self->refresh();
}

QCoro::Task<> ComposeSheet::takePendingAttachments()
{
    QPointer<ComposeSheet> self(this);
    const auto pending = m_inputs.pendingAttachments;
    QList<ComposeAttachment> list;
    std::exception_ptr failure;
    // Failing to fetch the files leaves the message itself untouched: the problem is shown and
    // writing goes on. A list that arrives is added through the same size check as picked and
    // dropped files.
    try {
        auto fetching = pending();
        list = co_await fetching;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        self->m_problem = QStringLiteral("Attachments: ") + failureText(failure);
        self->refresh();
        co_return;
    }
    self->addAttachments(list);
}

void ComposeSheet::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (!m_inputs.desktop)
        return;
    // The card clips what it holds (the drop overlay reaches its corners).
    const double radius = kCardRadius - 1;
    // A mask does not follow the widget's size, so the rounded shape is computed again on each
    // resize. The phone's sheet is left unmasked.
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), radius, radius);
    setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

void ComposeSheet::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The overlay is searched for on showing, not in the constructor, because the sheet is put
    // into its card or bottom sheet after it has been made. The nearest ModalOverlay above it is
    // taken; without one, the overlay checks in eventFilter() do not apply.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (qobject_cast<ModalOverlay*>(w)) {
            m_overlay = w;
            break;
        }
    }
}

// Sees the events of the whole application and handles three things in order: holding back
// dismissal during a send, ending the suggestions on a click elsewhere, and the sheet's shortcuts.
// Returning true swallows an event; the suggestion step lets the click go on, so it still places
// the caret.
bool ComposeSheet::eventFilter(QObject* watched, QEvent* event)
{
    // While a send runs the barrier must not dismiss the sheet: the autosaved
    // draft would otherwise stay beside the sent mail.
    if (m_sending && m_overlay && watched == m_overlay
        && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        auto* overlay = static_cast<ModalOverlay*>(m_overlay.data());
        // Clicks on the card itself pass through; outside it they are swallowed. When there is no
        // card to compare with, the click counts as outside.
        if (!overlay->card() || !overlay->card()->geometry().contains(mouse->position().toPoint()))
            return true;
    }
    // Nor may the phone's grab bar drag it away.
    if (m_sending && m_overlay && event->type() == QEvent::MouseButtonPress && qobject_cast<GrabBar*>(watched)
        && m_overlay->isAncestorOf(static_cast<QWidget*>(watched)))
        return true;
    // A tap on the subject or the body ends the recipient suggestions.
    if (event->type() == QEvent::MouseButtonPress && m_activeKind
        && (watched == m_subject || watched == m_bodyField->viewport())) {
        m_activeKind.reset();
        refresh();
    }
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
        return QWidget::eventFilter(watched, event);
    auto* widget = qobject_cast<QWidget*>(watched);
    // Keys count when they go to the sheet, to a widget inside it or to the overlay that holds it.
    // Keys for other windows and for sheets opened above this one are left alone.
    if (!widget || !(widget == this || isAncestorOf(widget) || (m_overlay && watched == m_overlay)))
        return QWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (handleKey(watched, key)) {
        // Accepting a ShortcutOverride tells Qt that the key is wanted here, so it comes back as a
        // normal key press instead of triggering a shortcut elsewhere.
        event->accept();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

bool ComposeSheet::handleKey(QObject* watched, QKeyEvent* event)
{
    // A key can arrive twice, first as ShortcutOverride and then as KeyPress. Both return true for
    // a known combination, to claim it, but the action runs on the press alone, so one stroke does
    // not send twice.
    const bool press = event->type() == QEvent::KeyPress;
    const int k = event->key();
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if (k == Qt::Key_Escape && mods == Qt::NoModifier) {
        if (press)
            close();
        return true;
    }
    if ((k == Qt::Key_Return || k == Qt::Key_Enter) && plainModifiers(event, {})) {
        // A recipient line commits on Enter with any modifiers.
        for (RecipientField* field : m_fields)
            if (watched == field->input())
                return false;
        if (press)
            send();
        return true;
    }
    // These combinations need Shift together with Ctrl or Meta.
    if (plainModifiers(event, Qt::ShiftModifier)) {
        switch (k) {
        case Qt::Key_L:
            if (press)
                fireAndForget(sendLater(), QStringLiteral("Send later failed"));
            return true;
        case Qt::Key_A:
            if (press)
                fireAndForget(attach(), QStringLiteral("Attaching failed"));
            return true;
        case Qt::Key_C:
            if (press)
                editHeaders();
            return true;
        case Qt::Key_Comma:
        // With Shift held, the comma key reports Less on some keyboard layouts and Comma on
        // others, so both are accepted.
        case Qt::Key_Less:
            if (press)
                discard();
            return true;
        default:
            break;
        }
    }
    return false;
}

QCoro::Task<std::optional<ComposeResult>> showComposeSheet(QWidget* context, ComposeSheetInputs inputs)
{
    // The form is decided here and overrides what the caller put into the inputs. It has to be set
    // before the sheet is made, because the constructor chooses sizes, buttons and the place of
    // the status from it.
    inputs.desktop = !isPhoneForm();
    if (!inputs.desktop) {
        auto* sheet = new ComposeSheet(std::move(inputs), context);
        // The keyboard's inset is applied below the sheet over 180 ms; the sheet gives up that height.
        auto* keyboard = new AboveKeyboard(withGrabBar(sheet), 180);
        QObject::connect(keyboard, &AboveKeyboard::insetChanged, sheet,
                         [sheet](int inset) { sheet->setKeyboardInset(inset); });
        BottomSheetOptions options;
        options.constraints = nullptr;
        auto showing = showBottomSheet(context, new BottomSheet(keyboard, options));
        // The wait ends when the route closes, and the value is the map that closeSheet() passed
        // along, or nothing when the sheet was closed or dismissed without sending.
        const std::optional<QVariant> closed = co_await showing;
        co_return ComposeResult::fromVariant(closed);
    }
    auto* sheet = new ComposeSheet(std::move(inputs), context);
    // The writing window: up to 940 wide on the surface, over a lighter scrim than other sheets.
    auto* card = new PopupCard(sheet, ComposeSheet::kCardRadius);
    card->setObjectName(QStringLiteral("compose-sheet-card"));
    card->setBorderWidth(ComposeSheet::kCardBorder);
    QColor scrim = MailColors::scrim();
    scrim.setAlphaF(0.45f);
    auto showing = showPopupCard(context, card, scrim);
    const std::optional<QVariant> closed = co_await showing;
    co_return ComposeResult::fromVariant(closed);
}

QCoro::Task<QList<ComposeAttachment>> awaitComposeAttachments(
    std::shared_ptr<std::vector<QCoro::Task<ComposeAttachment>>> tasks)
{
    // Waits for the tasks one after another, so the list keeps the order of the vector whichever
    // task ends first. The shared pointer is held in the coroutine's frame and keeps the tasks
    // alive meanwhile. An exception from one task ends the whole wait, and the attachments
    // gathered so far are not returned. Each task is moved from, so the vector can be used for
    // this once.
    QList<ComposeAttachment> list;
    for (auto& task : *tasks) {
        ComposeAttachment attachment = co_await std::move(task);
        list.append(std::move(attachment));
    }
    co_return list;
}
