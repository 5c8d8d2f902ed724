/*
 * Shows a RecipientLine as wrapped chips with a text input after them and turns keys into the
 * owner's callbacks. Typing goes from the input into the line and then to onChanged; the line's
 * signals come back through showLineText and rebuildChips, which update the widgets and place them
 * again. An event filter on the input sees its keys first. Removing or committing a recipient is
 * left to the owner, who changes the line, and chipsChanged then rebuilds the chips. The line is
 * held weakly and may disappear before the field does.
 */
#include "recipient_field.h"

#include "compose/compose_style.h"
#include "compose/recipient_chip.h"
#include "compose/recipient_line.h"
#include "platform/ecma_regex.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "widgets/focus_once_shown.h"
#include "widgets/wrapped_runs.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

// The wrapping run of chips with the input after them; a press anywhere in it focuses the input.
class RecipientChipArea : public QWidget
{
public:
    static constexpr int kGap = 6;

    RecipientChipArea(bool compact, bool bare, QWidget* parent) : QWidget(parent), m_compact(compact), m_bare(bare)
    {
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        // The height depends on how many runs the chips need at a given width, so both this policy
        // and hasHeightForWidth announce that to the layout.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    void setInput(QLineEdit* input) { m_input = input; }
    QList<RecipientChip*> chips;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return place(width, false); }
    QSize sizeHint() const override { return {300, place(300, false)}; }
    QSize minimumSizeHint() const override { return {60, m_input ? m_input->sizeHint().height() : 30}; }

    int inputHeight() const { return m_compact ? 38 : RecipientField::kHeaderRowHeight; }
    // Places the children again now (their sizes changed, ours may not have).
    void relayout()
    {
        place(width(), true);
        updateGeometry();
    }

protected:
    void resizeEvent(QResizeEvent*) override { place(width(), true); }
    void mousePressEvent(QMouseEvent* event) override
    {
        if (m_input)
            m_input->setFocus(Qt::MouseFocusReason);
        // The base class ignores the press, so it travels on to the parent widgets as well. A
        // press on the body of a chip arrives here in the same way.
        QWidget::mousePressEvent(event);
    }
    void paintEvent(QPaintEvent*) override
    {
        if (!m_compact || m_bare || !m_input || !m_input->hasFocus())
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(compose::withAlpha(MailColors::text(), 0.85), 1.5));
        p.setBrush(Qt::NoBrush);
        // Half of the 1.5 pen is 0.75, so the inset keeps the whole stroke inside the input's
        // rectangle. The area paints beneath its child; the stroke shows through because the input
        // is frameless and has a transparent background.
        p.drawRoundedRect(QRectF(m_input->geometry()).adjusted(0.75, 0.75, -0.75, -0.75), 10, 10);
    }

private:
    // Lays the chips and the input out in runs at `width`; returns the height.
    int place(int width, bool apply) const
    {
        if (!m_input)
            return 0;
        width = std::max(width, 1);
        QList<WrappedItem> items;
        for (RecipientChip* chip : chips)
            items.append({chip, chip->sizeHint()});
        // The input asks for the width of its text plus 12, but at least the minimum and at most
        // the full width. In the header layout with chips, an empty input takes 24, text 90 wide
        // takes 102, and text 400 wide in an area of 300 takes 300.
        const int minimum = m_compact ? 200 : (chips.isEmpty() ? 120 : 24);
        const int content = QFontMetrics(m_input->font()).horizontalAdvance(m_input->text()) + 12;
        items.append({m_input, QSize(std::min(std::max(minimum, content), width), inputHeight()), true});
        // Measuring and placing share this call and differ only in `apply`, so the height given by
        // heightForWidth comes from the same items as the placed runs.
        return placeInWrappedRuns(items, width, kGap, kGap, apply);
    }

    bool m_compact;
    bool m_bare;
    QLineEdit* m_input = nullptr;
};

RecipientField::RecipientField(RecipientLine* line, RecipientFieldOptions options, QWidget* parent)
    : QWidget(parent), m_line(line), m_options(std::move(options))
{
    setObjectName(QStringLiteral("recipient-field"));
    const bool compact = m_options.compact;
    auto* row = new QHBoxLayout(this);
    const int inset = compact ? 9 : 8;
    row->setContentsMargins(0, inset, 0, inset);
    row->setSpacing(0);
    // Chips may wrap to several runs; in the header layout, top alignment keeps the label and the
    // trailing widget beside the first one.
    const Qt::Alignment rowAlign = compact ? Qt::AlignVCenter : Qt::AlignTop;

    if (compact && m_options.leading) {
        auto* box = new QWidget;
        box->setFixedWidth(42);
        auto* boxLayout = new QHBoxLayout(box);
        boxLayout->setContentsMargins(0, 0, 0, 0);
        boxLayout->addWidget(m_options.leading, 0, Qt::AlignLeft | Qt::AlignVCenter);
        row->addWidget(box, 0, rowAlign);
    } else {
        auto* label = new QLabel(m_options.label);
        label->setObjectName(QStringLiteral("recipient-field-label"));
        label->setFont(compose::font(compact ? 14 : 15));
        const auto colourLabel = [label] {
            QPalette colours = label->palette();
            colours.setColor(QPalette::WindowText, MailColors::textMuted());
            label->setPalette(colours);
        };
        colourLabel();
        connect(&mailPalette(), &MailPaletteNotifier::changed, label, colourLabel);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        if (compact) {
            label->setFixedWidth(84);
        } else {
            label->setFixedSize(kHeaderLabelWidth, kHeaderRowHeight);
        }
        row->addWidget(label, 0, rowAlign);
        if (m_options.leading) {
            // Only the compact layout shows it; it still belongs to the field.
            m_options.leading->setParent(this);
            m_options.leading->hide();
        }
    }

    m_area = new RecipientChipArea(compact, m_options.bare, this);
    m_input = new QLineEdit(m_area);
    if (!m_options.fieldKey.isEmpty())
        m_input->setObjectName(m_options.fieldKey);
    m_input->setFrame(false);
    m_input->setFont(compose::font(compact ? 14.5 : 15));
    m_input->setTextMargins(compact ? 4 : 0, 0, compact ? 4 : 0, 0);
    if (compact)
        m_input->setPlaceholderText(m_options.hint);
    const auto colourInput = [input = m_input] {
        input->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: %1; }")
                                 .arg(MailColors::text().name(QColor::HexArgb)));
        QPalette inputColours = input->palette();
        inputColours.setColor(QPalette::PlaceholderText, MailColors::textFaint());
        input->setPalette(inputColours);
    };
    colourInput();
    // The field stays open across a palette change (the reply box): its copied colours follow.
    connect(&mailPalette(), &MailPaletteNotifier::changed, m_input, colourInput);
    m_input->installEventFilter(this);
    // Has to come before showLineText and rebuildChips below, since place() returns 0 and moves
    // nothing without an input.
    m_area->setInput(m_input);
    row->addWidget(m_area, 1, rowAlign);

    if (m_options.trailing) {
        if (compact) {
            row->addWidget(m_options.trailing, 0, rowAlign);
        } else {
            auto* box = new QWidget;
            box->setFixedHeight(kHeaderRowHeight);
            auto* boxLayout = new QHBoxLayout(box);
            boxLayout->setContentsMargins(0, 0, 0, 0);
            boxLayout->addWidget(m_options.trailing, 0, Qt::AlignVCenter);
            row->addWidget(box, 0, rowAlign);
        }
    }

    // textEdited fires for the user's edits only, so the setText in showLineText does not come
    // back here. The line is updated before onChanged runs, so the callback finds the new text in
    // it.
    connect(m_input, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (m_line)
            m_line->setText(text, m_input->cursorPosition());
        m_area->relayout();
        if (m_options.onChanged)
            m_options.onChanged();
    });
    if (m_line) {
        connect(m_line, &RecipientLine::textChanged, this, &RecipientField::showLineText);
        connect(m_line, &RecipientLine::chipsChanged, this, &RecipientField::rebuildChips);
        connect(m_line, &RecipientLine::focusRequested, this, [this] { m_input->setFocus(Qt::OtherFocusReason); });
    }
    // The signals report later changes only; these two calls show what the line already holds.
    showLineText();
    rebuildChips();
    if (m_options.autofocus)
        requestFocusOnceShown(this, m_input);
}

QList<RecipientChip*> RecipientField::chipWidgets() const
{
    return m_area->chips;
}

void RecipientField::showLineText()
{
    if (!m_line)
        return;
    // QLineEdit::setText drops the selection and the undo history and sends the caret to the end.
    // Equal text is therefore left alone, and the caret is set after the text.
    if (m_input->text() != m_line->text())
        m_input->setText(m_line->text());
    if (m_input->cursorPosition() != m_line->cursorPosition())
        m_input->setCursorPosition(m_line->cursorPosition());
    m_area->relayout();
}

void RecipientField::rebuildChips()
{
    // A chip may be removing itself from inside its own click.
    for (RecipientChip* old : std::as_const(m_area->chips)) {
        // deleteLater keeps the chip alive until control returns to the event loop, so it is
        // hidden now to keep it from showing beside its replacement.
        old->hide();
        old->deleteLater();
    }
    // Cleared even when the line is gone, so that place() does not meet a chip already due for
    // deletion.
    m_area->chips.clear();
    if (!m_line)
        return;
    const QStringList chips = m_line->chips();
    for (qsizetype i = 0; i < chips.size(); ++i) {
        std::optional<QString> name;
        if (m_options.nameFor)
            name = m_options.nameFor(chips[i]);
        std::function<void()> remove;
        // A chip keeps the index it was built with. That stays right because a change of the chips
        // rebuilds all of them: when chip 1 of 0, 1 and 2 goes, the old 2 is rebuilt as 1.
        if (m_options.onRemoveChip)
            remove = [callback = m_options.onRemoveChip, i] { callback(int(i)); };
        auto* chip = new RecipientChip(chips[i], name, m_options.compact, remove, m_area);
        chip->setObjectName(QStringLiteral("recipient-chip-%1").arg(i));
        chip->show();
        m_area->chips.append(chip);
    }
    m_area->relayout();
    updateGeometry();
}

bool RecipientField::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_input) {
        switch (event->type()) {
        case QEvent::ShortcutOverride: {
            auto* key = static_cast<QKeyEvent*>(event);
            // Enter with any modifiers belongs to the field, never to a shortcut.
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                // Accepting the override makes Qt deliver the key as an ordinary KeyPress, which
                // then reaches handleKey.
                event->accept();
                return true;
            }
            break;
        }
        case QEvent::KeyPress:
            if (handleKey(static_cast<QKeyEvent*>(event)))
                return true;
            break;
        case QEvent::FocusIn:
        case QEvent::FocusOut:
            // The area paints the focus frame but gets no focus event of its own when the input
            // gains or loses focus, so it is repainted from here.
            m_area->update();
            if (m_line)
                m_line->setFocused(event->type() == QEvent::FocusIn);
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool RecipientField::handleKey(QKeyEvent* event)
{
    // Repeats of a held key go to the input as usual: holding Backspace erases text but stops
    // before the chips.
    if (event->isAutoRepeat() || !m_line)
        return false;
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    const bool chord = mods & (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier);
    const QString pending = ecma::trim(m_line->text());
    switch (event->key()) {
    case Qt::Key_Backspace:
        // Tests the untrimmed text, so a lone space is deleted before a chip goes. With three
        // chips the owner is asked to remove index 2.
        if (!chord && m_line->text().isEmpty() && !m_line->chips().isEmpty()) {
            if (m_options.onRemoveChip)
                m_options.onRemoveChip(int(m_line->chips().size() - 1));
            return true;
        }
        return false;
    case Qt::Key_Down:
    case Qt::Key_Up:
        if (chord || !m_options.onMoveHighlight)
            return false;
        // The callback's result decides whether the input still sees the key.
        return m_options.onMoveHighlight(event->key() == Qt::Key_Down ? 1 : -1);
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (!pending.isEmpty() && m_options.onCommit)
            m_options.onCommit();
        // Consumed with blank text or after a failed commit too, so this Enter goes no further
        // than the field.
        return true;
    case Qt::Key_Tab:
        if (chord || (mods & Qt::ShiftModifier) || pending.isEmpty() || !m_options.onCommit)
            return false;
        // When nothing was committed, Tab goes on and moves the focus as usual.
        return m_options.onCommit();
    default:
        return false;
    }
}

void RecipientField::paintEvent(QPaintEvent*)
{
    if (m_options.bare)
        return;
    QPainter p(this);
    p.fillRect(QRectF(0, height() - 1, width(), 1), MailColors::line());
}
