/*
 * Lets the user fill in a new calendar event on a popup card and creates it in the chosen
 * calendar. Typing in the title line runs reparse, which may move the times; changes to guests,
 * Meet, calendar and colour are kept in members, and refresh derives the visible state from them
 * again. save takes a draft, closes the card and leaves the request to createAndReport, which does
 * not need the editor any more. Contacts and calendars load in coroutines that check after each
 * wait that the editor still exists and is not closing.
 */
#include "event_editor.h"

#include "calendar/calendar_controller.h"
#include "calendar/event_editor_controls.h"
#include "calendar/event_editor_when.h"
#include "compose/contact_matcher.h"
#include "compose/contact_suggestions.h"
#include "compose/recipient_field.h"
#include "compose/recipient_line.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/ecma_regex.h"
#include "platform/form_factor.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "widgets/adaptive_sheet.h"
#include "widgets/focus_once_shown.h"
#include "widgets/glyph_button.h"
#include "widgets/label_button.h"
#include "widgets/mail_glyphs.h"
#include "widgets/mail_menu.h"
#include "widgets/mail_menu_button.h"
#include "widgets/modal_overlay.h"
#include "widgets/navigator.h"
#include "widgets/popup_card.h"
#include "widgets/thin_scroll_bar.h"
#include "widgets/toast_host.h"
#include "widgets/touch_scroll.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kRowIcon = 20;
// Compared with the bar's width without its side margins, so the bar itself is wider than this
// when its parts go under each other.
constexpr int kBarBreak = 480;
// Beyond this many lines the description stops growing and scrolls.
constexpr int kDescriptionMaxLines = 6;

// The Meet row: the whole row is one button that toggles the request.
class MeetRow : public QAbstractButton
{
public:
    explicit MeetRow(QWidget* parent) : QAbstractButton(parent), m_font(editorFont(14.5))
    {
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        // The button holds no state of its own. A click reaches toggleMeet, which flips m_meet,
        // and refresh hands the result back through setOn.
        setCheckable(false);
    }
    void setOn(bool on)
    {
        m_on = on;
        setText(on ? QStringLiteral("Google Meet link will be added") : QStringLiteral("Add Google Meet"));
        updateGeometry();
        update();
    }
    bool isOn() const { return m_on; }
    QSize sizeHint() const override { return {300, 44}; }
    QSize minimumSizeHint() const override { return {120, 44}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (m_hovered || hasFocus() || isDown()) {
            QColor wash = MailColors::text();
            // Pressed wins over focused, and focused over hovered, so a row in several states gets
            // only the strongest wash.
            wash.setAlphaF(isDown() ? 0.12f : hasFocus() ? 0.10f : 0.05f);
            p.setPen(Qt::NoPen);
            p.setBrush(wash);
            p.drawRoundedRect(QRectF(rect()), 8, 8);
        }
        const double mid = height() / 2.0;
        p.save();
        // Centres the icon in the row: at a height of 44 it starts at 22 - 10 = 12.
        p.translate(0, mid - kRowIcon / 2.0);
        editor_glyphs::videoCamera(p, kRowIcon, m_on ? MailColors::lavender() : MailColors::textMuted());
        p.restore();
        p.setFont(m_font);
        p.setPen(m_on ? MailColors::text() : MailColors::textMuted());
        const double x = EventEditor::kTextColumn;
        const QFontMetricsF fm(m_font);
        // The 28 px held back cover the gap of 8 and the cross of 16, with 4 to spare, so a long
        // label is cut before it would push the cross out of the row. A very narrow row gives
        // zero, not a negative width.
        const QString shown = fm.elidedText(text(), Qt::ElideRight, std::max(0.0, width() - x - 28));
        p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, shown);
        if (m_on) {
            // The cross is only painted and takes no clicks of its own; pressing anywhere on the
            // row switches the request off.
            const double cross = 16;
            p.save();
            p.translate(x + fm.horizontalAdvance(shown) + 8, mid - cross / 2);
            glyphs::cross(p, cross, MailColors::textMuted());
            p.restore();
        }
    }
    // Enter and Space click on the press itself. Key repeats are left out, since holding the key
    // would otherwise switch the request on and off, and the keypad flag is masked so that the
    // keypad's Enter counts as well.
    void keyPressEvent(QKeyEvent* event) override
    {
        const auto mods = event->modifiers() & ~Qt::KeypadModifier;
        if (mods == Qt::NoModifier && !event->isAutoRepeat()
            && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)) {
            event->accept();
            click();
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }
    void enterEvent(QEnterEvent*) override
    {
        m_hovered = true;
        update();
    }
    void leaveEvent(QEvent*) override
    {
        m_hovered = false;
        update();
    }

private:
    QFont m_font;
    bool m_on = false;
    bool m_hovered = false;
};

// The bottom bar: calendar and colour on the left with the account under
// them, Cancel and save on the right; below 480 the right part goes under.
class BottomBar : public QWidget
{
public:
    // Takes over both parts, which are created without a parent. There is no layout inside: place
    // positions them by hand, so a change in their size hints shows only after relayout or a
    // resize.
    BottomBar(QWidget* left, QWidget* right, QWidget* parent) : QWidget(parent), m_left(left), m_right(right)
    {
        left->setParent(this);
        right->setParent(this);
        setContentsMargins(EventEditor::kInset, 12, EventEditor::kInset, 14);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return place(width, false); }
    QSize sizeHint() const override { return {EventEditor::kMaxWidth, currentHeight()}; }
    QSize minimumSizeHint() const override { return {0, currentHeight()}; }
    // For changes of content rather than of width: refresh calls it after the calendar name, the
    // account or the save label may have changed the size of a part. Before the bar has a width
    // the height is reset to 0, which makes currentHeight measure at the card's full width.
    void relayout()
    {
        place(width(), true);
        m_height = width() > 0 ? place(width(), false) : 0;
        updateGeometry();
    }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        place(width(), true);
        // Below the break the bar is taller: ask the column for that height.
        const int height = place(width(), false);
        // Asking for a new geometry only when the height really changed keeps one resize from
        // setting off the next.
        if (height != m_height) {
            m_height = height;
            updateGeometry();
        }
    }

private:
    // Measures, and with apply also moves the parts, so the height reported and the positions used
    // cannot drift apart. The result includes the margins. With parts 60 and 40 high, side by side
    // gives 60 + 12 + 14 = 86, and one under the other gives 60 + 10 + 40 + 26 = 136.
    int place(int width, bool apply) const
    {
        const QMargins m = contentsMargins();
        const int inner = std::max(0, width - m.left() - m.right());
        const QSize left = m_left->sizeHint().boundedTo(QSize(inner, QWIDGETSIZE_MAX));
        const QSize right = m_right->sizeHint().boundedTo(QSize(inner, QWIDGETSIZE_MAX));
        int height = 0;
        if (inner >= kBarBreak) {
            height = std::max(left.height(), right.height());
            if (apply) {
                // Side by side, the lower part is centred against the taller one; the right part
                // ends at the right margin in both arrangements.
                m_left->setGeometry(QRect(QPoint(m.left(), m.top() + (height - left.height()) / 2), left));
                m_right->setGeometry(QRect(QPoint(m.left() + inner - right.width(),
                                                  m.top() + (height - right.height()) / 2),
                                           right));
            }
        } else {
            const int gap = 10;
            height = left.height() + gap + right.height();
            if (apply) {
                m_left->setGeometry(QRect(QPoint(m.left(), m.top()), left));
                m_right->setGeometry(QRect(QPoint(m.left() + inner - right.width(), m.top() + left.height() + gap),
                                           right));
            }
        }
        return height + m.top() + m.bottom();
    }

    // A height of 0 means that the bar has not been laid out yet.
    int currentHeight() const { return m_height > 0 ? m_height : place(EventEditor::kMaxWidth, false); }

    QWidget* m_left;
    QWidget* m_right;
    int m_height = 0;
};

// The card's column: its height for a width is the editor's own (the form
// inside the scroll area at its full height), which the popup asks for.
class EditorColumn : public QVBoxLayout
{
public:
    explicit EditorColumn(EventEditor* editor) : QVBoxLayout(editor), m_editor(editor) {}
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return m_editor->heightForWidth(width); }
    QSize sizeHint() const override { return m_editor->sizeHint(); }

private:
    EventEditor* m_editor;
};

// The line has no colour yet: the caller must add it to m_dividers, from where applyColours paints
// it now and after a palette change.
QWidget* divider(QWidget* parent)
{
    auto* line = new QWidget(parent);
    line->setObjectName(QStringLiteral("event-divider"));
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    return line;
}

// A free function, since the card is already closing when it runs. The arguments are taken by
// value and live in the coroutine's frame; the controller and the toast host are guarded pointers
// because either may go away during the wait.
QCoro::Task<> createAndReport(QPointer<CalendarController> controller, QPointer<ToastHost> toasts, EventDraft draft)
{
    if (!controller)
        co_return;
    // Read before the draft is moved into the request, which may leave the guest list empty.
    const bool invited = !draft.attendees.isEmpty();
    auto creating = controller->create(std::move(draft));
    const CalendarEventPtr created = co_await creating;
    // Without a host there is nowhere to report, but the request has been made all the same.
    if (!toasts)
        co_return;
    QString text;
    if (!created) {
        // A null result means failure. The controller is checked again here because it may have
        // gone during the wait.
        const std::optional<QString> error = controller ? controller->takeError() : std::nullopt;
        text = QStringLiteral("Could not create: ") + error.value_or(QStringLiteral("try again"));
    } else {
        text = invited ? QStringLiteral("Invitations sent") : QStringLiteral("Event created");
    }
    toasts->clearSnackBars();
    toasts->showSnackBar(mailSnackBar(text));
}

// Exactly Ctrl or Meta with Enter; a further modifier such as Shift makes it a different key. The
// keypad's Enter counts too.
bool commandEnter(const QKeyEvent* event)
{
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    return (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
           && (mods == Qt::ControlModifier || mods == Qt::MetaModifier);
}

}  // namespace

EventEditor::EventEditor(EventEditorInputs inputs, QPointer<ToastHost> toasts, QWidget* parent)
    : QWidget(parent), m_inputs(std::move(inputs)), m_controller(m_inputs.controller), m_toasts(std::move(toasts))
{
    setObjectName(QStringLiteral("event-editor-content"));
    m_clock = m_inputs.clock ? m_inputs.clock : &Clock::system();

    // Opening: the slot, or quick add's default slot, 30 minutes long.
    const Timestamp now = m_clock->now().toLocal();
    if (m_inputs.start) {
        m_times = EventEditorTimes::at(*m_inputs.start);
        // A slot picked by the caller counts as set by hand, so a date typed into the title line
        // does not move it and stays part of the title.
        m_times.timeTouched = true;
    } else {
        // Parsing an empty text yields the default slot, so the opening times follow the same
        // rules as quick add.
        m_times = EventEditorTimes::at(parseQuickAdd(QString(), now).start);
    }
    m_accountId = m_inputs.accountId.value_or(m_inputs.accounts.isEmpty() ? QString() : m_inputs.accounts.first().id);
    // Must exist before the form and the bottom bar are built: the guests field is bound to it,
    // and saveLabel reads its chips for the first button text.
    m_guests = new RecipientLine(QString(), this);

    auto* column = new EditorColumn(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_header = buildHeader();
    column->addWidget(m_header);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("event-form"));
    TouchScroll::attach(m_scroll, *m_clock);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    m_form = buildForm();
    m_scroll->setWidget(m_form);
    // Has to follow setWidget, which switches the background fill of its widget on.
    m_form->setAutoFillBackground(false);
    column->addWidget(m_scroll, 1);
    auto* barLine = divider(this);
    m_dividers.append(barLine);
    column->addWidget(barLine);
    m_bottomBar = buildBottomBar();
    column->addWidget(m_bottomBar);

    // Installed on the application because key events go to whichever child has the focus, or to
    // the overlay around the card. eventFilter sorts out the events of other widgets.
    qApp->installEventFilter(this);
    connect(&mailPalette(), &MailPaletteNotifier::changed, this, [this] {
        applyColours();
        refresh();
    });
    applyColours();
    requestFocusOnceShown(this, m_what);
    // The first refresh that takes effect: earlier calls return at once while the save button does
    // not exist.
    refresh();
    // The loaders come last, as such a task runs at once up to its first wait and may call
    // refresh, which touches nearly all the widgets built above.
    if (m_inputs.loadContacts)
        fireAndForget(loadContactList(), QStringLiteral("Loading contacts for the event editor"));
    fireAndForget(loadCalendars(), QStringLiteral("Loading calendars for the event editor"));
}

EventEditor::~EventEditor()
{
    qApp->removeEventFilter(this);
}

QWidget* EventEditor::buildHeader()
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    // The close button is 36 wide around a glyph of 20, which leaves 8 on each side. Taking 8 off
    // the right margin lines up the cross itself with the inset.
    layout->setContentsMargins(kInset, 18, kInset - 8, 4);
    m_heading = new QLabel(QStringLiteral("New event"), row);
    m_heading->setObjectName(QStringLiteral("event-editor-title"));
    m_heading->setFont(editorFont(20, 600));
    layout->addWidget(m_heading);
    layout->addStretch(1);
    m_closeButton = new GlyphButton(glyphs::cross, 20, {36, 36}, 18, row);
    m_closeButton->setObjectName(QStringLiteral("event-close"));
    m_closeButton->setHint(QStringLiteral("Close · Esc"));
    connect(m_closeButton, &QAbstractButton::clicked, this, [this] { close(); });
    layout->addWidget(m_closeButton);
    return row;
}

// Puts a field next to its icon so that the text starts at kTextColumn. textInset is the space the
// field leaves before its own text and is taken off the gap. iconTop lowers the icon to the first
// line: for a field 44 high and an icon of 20 that is (44 - 20) / 2 = 12. The field becomes a
// child of the row.
QWidget* EventEditor::textRow(PaintedIcon::PaintFunction glyph, QWidget* field, QWidget* parent, int iconTop,
                              int textInset)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* column = new QWidget(row);
    column->setFixedWidth(kIconColumn);
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, iconTop, 0, 0);
    columnLayout->addWidget(new MutedGlyph(glyph, kRowIcon, column), 0, Qt::AlignLeft | Qt::AlignTop);
    columnLayout->addStretch(1);
    layout->addWidget(column);
    layout->addSpacing(std::max(0, kTextColumn - kIconColumn - textInset));
    field->setParent(row);
    layout->addWidget(field, 1);
    return row;
}

QWidget* EventEditor::buildForm()
{
    auto* form = new QWidget;
    auto* layout = new QVBoxLayout(form);
    layout->setContentsMargins(kInset, 4, kInset, 12);
    layout->setSpacing(0);

    m_what = new QLineEdit(form);
    m_what->setObjectName(QStringLiteral("event-what"));
    m_what->setPlaceholderText(QStringLiteral("Lunch with Maren tomorrow at 1"));
    m_what->setFrame(false);
    m_what->setFont(editorFont(isPhoneForm() ? kPhoneTitleSize : 24, 500));
    m_what->setMinimumHeight(52);
    m_what->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    m_what->setText(QString());
    connect(m_what, &QLineEdit::textChanged, this, [this] { reparse(); });
    // Plain Enter in the title line creates the event; it does not move to the next field.
    connect(m_what, &QLineEdit::returnPressed, this, [this] { save(); });
    layout->addWidget(m_what);
    layout->addSpacing(10);

    m_when = new EventEditorWhen(m_times, [this] { refresh(); }, form);
    layout->addWidget(m_when);
    layout->addSpacing(12);
    auto* line = divider(form);
    m_dividers.append(line);
    layout->addWidget(line);
    layout->addSpacing(4);

    RecipientFieldOptions options;
    options.label = QStringLiteral("Guests");
    options.compact = true;
    options.bare = true;
    options.hint = QStringLiteral("Add guests");
    options.leading = new MutedGlyph(editor_glyphs::people, kRowIcon);
    options.fieldKey = QStringLiteral("event-guests");
    // New text means a new list of suggestions, so the highlight returns to the first one.
    options.onChanged = [this] {
        m_highlight = 0;
        m_guests->absorbSeparators();
        refresh();
    };
    // Stops at both ends without wrapping: with three suggestions and the last one highlighted, a
    // step down stays at index 2. Returns false when there is no list to move in.
    options.onMoveHighlight = [this](int step) {
        const QList<MailContact> list = suggestions();
        if (list.isEmpty())
            return false;
        m_highlight = std::clamp(m_highlight + step, 0, int(list.size()) - 1);
        refresh();
        return true;
    };
    // A highlighted suggestion takes precedence over the typed text, which is committed as it
    // stands only when nothing matches. The index is clamped again because the list is computed
    // anew here and may be shorter than when the highlight was set.
    options.onCommit = [this] {
        const QList<MailContact> list = suggestions();
        if (!list.isEmpty()) {
            m_guests->addChip(list.at(std::clamp(m_highlight, 0, int(list.size()) - 1)).address());
            m_guests->setText(QString());
            m_highlight = 0;
            refresh();
            return true;
        }
        const bool committed = m_guests->commitPending();
        refresh();
        return committed;
    };
    options.onRemoveChip = [this](int index) {
        m_guests->removeChipAt(index);
        refresh();
    };
    m_guestField = new RecipientField(m_guests, options, form);
    m_guestField->setObjectName(QStringLiteral("event-guests-line"));
    layout->addWidget(m_guestField);
    // Leaving the field commits a typed address, so it does not stay behind as loose text that the
    // draft would not contain.
    connect(m_guests, &RecipientLine::focusChanged, this, [this](bool focused) {
        if (!focused)
            m_guests->commitPending();
        refresh();
    });
    connect(m_guests, &RecipientLine::chipsChanged, this, [this] { refresh(); });

    m_suggestionBox = new QWidget(form);
    auto* suggestionLayout = new QHBoxLayout(m_suggestionBox);
    suggestionLayout->setContentsMargins(kIconColumn, 0, 0, 4);
    m_suggestions = new ContactSuggestions([this](MailContact contact) { selectContact(contact); }, m_suggestionBox);
    m_suggestions->setObjectName(QStringLiteral("event-suggestions"));
    suggestionLayout->addWidget(m_suggestions);
    // Shown by refresh alone, while the guests line has the focus and something matches.
    m_suggestionBox->setVisible(false);
    layout->addWidget(m_suggestionBox);

    auto* video = new MeetRow(form);
    video->setObjectName(QStringLiteral("event-video"));
    connect(video, &QAbstractButton::clicked, this, [this] { toggleMeet(); });
    m_video = video;
    layout->addWidget(video);

    m_location = new QLineEdit;
    m_location->setObjectName(QStringLiteral("event-location"));
    m_location->setPlaceholderText(QStringLiteral("Add location"));
    m_location->setFrame(false);
    m_location->setFont(editorFont(14.5));
    m_location->setMinimumHeight(44);
    m_location->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    // A line edit draws its text 2 px in.
    layout->addWidget(textRow(editor_glyphs::place, m_location, form, 12, 2));

    m_description = new QTextEdit;
    m_description->setObjectName(QStringLiteral("event-description"));
    m_description->setPlaceholderText(QStringLiteral("Add description"));
    // Pasted formatting is dropped at once, since the draft carries plain text only.
    m_description->setAcceptRichText(false);
    // Tab moves on to the next control instead of being typed into the text.
    m_description->setTabChangesFocus(true);
    m_description->setFrameShape(QFrame::NoFrame);
    m_description->setFont(editorFont(14.5));
    m_description->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_description->setStyleSheet(QStringLiteral("QTextEdit { background: transparent; border: none; }"));
    m_description->viewport()->setAutoFillBackground(false);
    connect(m_description->document(), &QTextDocument::contentsChanged, this, [this] { fitDescription(); });
    auto* descriptionRow =
        textRow(editor_glyphs::notes, m_description, form, 5, int(m_description->document()->documentMargin()));
    layout->addWidget(descriptionRow);
    // Takes up spare height when the card is taller than the form, so the rows keep their own
    // heights at the top.
    layout->addStretch(1);
    return form;
}

QWidget* EventEditor::buildBottomBar()
{
    auto* left = new QWidget;
    auto* leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(0, 0, 0, 0);
    leftColumn->setSpacing(4);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);

    m_calendarBox = new EditorBox;
    m_calendarBox->setGlyph(glyphs::calendar);
    m_calendarBox->setMaximumBoxWidth(240);
    MailMenuButton::Options calendar;
    calendar.itemBuilder = [this] { return calendarEntries(); };
    // The value is the pair of account id and calendar id that calendarEntries stored in the item;
    // anything else is ignored.
    calendar.onSelected = [this](QVariant value) {
        const QStringList pair = value.toStringList();
        if (pair.size() == 2)
            chooseCalendar(pair.at(0), pair.at(1));
    };
    calendar.tooltip = QStringLiteral("Calendar");
    calendar.position = MailMenuButton::Position::under;
    calendar.constraints = MailMenuConstraints{260};
    calendar.child = m_calendarBox;
    m_calendarButton = new MailMenuButton(calendar, left);
    m_calendarButton->setObjectName(QStringLiteral("event-account"));
    m_calendarButton->setMaximumWidth(240);
    buttons->addWidget(m_calendarButton);

    m_colorBox = new EditorBox;
    // The dot asks for its colour through this function, so repainting it is enough after a new
    // choice. Without an event colour it shows the colour of the calendar.
    m_colorBox->setDot(16, [this] {
        const std::optional<QRgb> chosen = eventColorFor(m_colorId);
        return chosen ? QColor::fromRgba(*chosen) : calendarColor();
    });
    MailMenuButton::Options colour;
    colour.itemBuilder = [this] { return colorEntries(); };
    colour.onSelected = [this](QVariant value) {
        // The entry for the calendar's own colour carries an empty id, which is stored as no
        // colour at all.
        const QString id = value.toString();
        setColorId(id.isEmpty() ? std::nullopt : std::optional<QString>(id));
    };
    colour.tooltip = QStringLiteral("Event colour");
    colour.position = MailMenuButton::Position::under;
    colour.constraints = MailMenuConstraints{200, QWIDGETSIZE_MAX, 0, 420};
    colour.child = m_colorBox;
    m_colorButton = new MailMenuButton(colour, left);
    m_colorButton->setObjectName(QStringLiteral("event-color"));
    buttons->addWidget(m_colorButton);
    buttons->addStretch(1);
    leftColumn->addLayout(buttons);

    m_accountEmail = new QLabel(left);
    m_accountEmail->setObjectName(QStringLiteral("event-account-email"));
    m_accountEmail->setFont(editorFont(12));
    m_accountEmail->setContentsMargins(2, 0, 0, 0);
    leftColumn->addWidget(m_accountEmail);

    auto* right = new QWidget;
    auto* rightRow = new QHBoxLayout(right);
    rightRow->setContentsMargins(0, 0, 0, 0);
    rightRow->setSpacing(8);
    LabelButton::Look look;
    // The function itself and not a colour read now, so the button can follow the palette.
    look.color = &MailColors::text;
    look.padding = QMargins(14, 10, 14, 10);
    auto* cancel = new LabelButton(QStringLiteral("Cancel"), look, right);
    cancel->setObjectName(QStringLiteral("event-cancel"));
    connect(cancel, &QAbstractButton::clicked, this, [this] { close(); });
    m_cancel = cancel;
    rightRow->addWidget(cancel);
    m_save = new FilledButton(saveLabel(), right);
    m_save->setObjectName(QStringLiteral("event-save"));
    connect(m_save, &QAbstractButton::clicked, this, [this] { save(); });
    rightRow->addWidget(m_save);

    return new BottomBar(left, right, this);
}

// ---- state

QString EventEditor::titleLineText() const
{
    return m_what->text();
}

// While the typed date or time sets the slot, the title is what the parser left over. Once the
// times are set by hand those words no longer steer anything, so the whole line is kept as the
// title.
QString EventEditor::title() const
{
    if (m_parsed && (m_parsed->hasDate || m_parsed->hasTime) && !m_times.timeTouched)
        return ecma::trim(m_parsed->title);
    return ecma::trim(m_what->text());
}

QString EventEditor::saveLabel() const
{
    return m_guests->chips().isEmpty() ? QStringLiteral("Create event") : QStringLiteral("Create & invite");
}

// Primary calendars come first and the rest keep the controller's order: Team, Main (primary) and
// a read-only Holidays become Main, Team. The list is empty when the controller is gone or knows
// no writable calendar of the account.
QList<MailCalendar> EventEditor::writableCalendars(const QString& accountId) const
{
    QList<MailCalendar> primary;
    QList<MailCalendar> others;
    if (!m_controller)
        return {};
    for (const MailCalendar& calendar : m_controller->knownCalendars(accountId)) {
        if (!calendar.writable)
            continue;
        (calendar.primary ? primary : others).append(calendar);
    }
    return primary + others;
}

// Resolves m_calendarId, which may be a real id or the word "primary", against what is known now.
// An id that is not found falls back to the first writable calendar, which is a primary one if
// there is any. None means that no writable calendar is known.
std::optional<MailCalendar> EventEditor::chosenCalendar() const
{
    const QList<MailCalendar> writable = writableCalendars(m_accountId);
    for (const MailCalendar& calendar : writable) {
        if (calendar.id == m_calendarId || (m_calendarId == u"primary" && calendar.primary))
            return calendar;
    }
    if (writable.isEmpty())
        return std::nullopt;
    return writable.first();
}

// An unknown account id gets the first account's label, so the line is empty only without
// accounts.
QString EventEditor::accountLabel(const QString& accountId) const
{
    for (const EventEditorAccount& account : m_inputs.accounts) {
        if (account.id == accountId)
            return account.label;
    }
    return m_inputs.accounts.isEmpty() ? QString() : m_inputs.accounts.first().label;
}

// Falls back step by step: the calendar's colour, then the account's, then lavender, so there is a
// colour to draw before the calendars have loaded.
QColor EventEditor::calendarColor() const
{
    if (const std::optional<MailCalendar> chosen = chosenCalendar())
        return QColor::fromRgba(chosen->color);
    if (m_controller) {
        if (const std::optional<QRgb> colour = m_controller->accountColor(m_accountId))
            return QColor::fromRgba(*colour);
    }
    return MailColors::lavender();
}

// Computed afresh on each call from the typed text and the contacts loaded so far. Callers that
// use m_highlight with the result must therefore check it against the length they get.
QList<MailContact> EventEditor::suggestions() const
{
    const QString query = ecma::trim(m_guests->text()).toLower();
    if (query.isEmpty())
        return {};
    return matchContacts(m_contacts, query, {m_guests});
}

EventDraft EventEditor::draft() const
{
    EventDraft draft;
    draft.accountId = m_accountId;
    const std::optional<MailCalendar> chosen = chosenCalendar();
    // With no calendar known the stored id is sent as it is, so an event can be created before the
    // calendars have loaded.
    draft.calendarId = chosen ? chosen->id : m_calendarId;
    draft.summary = title();
    if (draft.summary.isEmpty())
        draft.summary = QStringLiteral("(No title)");
    draft.start = m_times.savedStart();
    draft.end = m_times.savedEnd();
    draft.allDay = m_times.allDay;
    draft.location = ecma::trim(m_location->text());
    draft.description = ecma::trim(m_description->toPlainText());
    // Chips only: text still being typed is not included, which is why save commits it first.
    draft.attendees = m_guests->chips();
    draft.addMeet = m_meet;
    draft.colorId = m_colorId;
    return draft;
}

QList<MailMenuEntry> EventEditor::calendarEntries() const
{
    QList<MailMenuEntry> entries;
    // With a single account the headings are left out, and its fallback entry carries the
    // account's label instead of "Main calendar".
    const bool several = m_inputs.accounts.size() > 1;
    const std::optional<MailCalendar> chosen = chosenCalendar();
    for (const EventEditorAccount& account : m_inputs.accounts) {
        if (several) {
            MailMenuItemOptions heading;
            heading.enabled = false;
            entries.append(mailMenuItem(account.label, heading));
        }
        const QList<MailCalendar> writable = writableCalendars(account.id);
        const bool current = account.id == m_accountId;
        // An account whose calendars are not loaded, or which has no writable one, still gets one
        // entry. Its value uses the word "primary", which chosenCalendar resolves once the list is
        // there.
        if (writable.isEmpty()) {
            MailMenuItemOptions item;
            item.value = QStringList{account.id, QStringLiteral("primary")};
            item.checked = current;
            item.key = QStringLiteral("event-calendar-") + account.id + QStringLiteral("/primary");
            entries.append(mailMenuItem(several ? QStringLiteral("Main calendar") : account.label, item));
            continue;
        }
        for (const MailCalendar& calendar : writable) {
            MailMenuItemOptions item;
            item.value = QStringList{account.id, calendar.id};
            // Compared with the resolved calendar, since m_calendarId may hold the word "primary",
            // which equals no real id. The account must match as well, because chosen belongs to
            // m_accountId alone.
            item.checked = current && calendar.id == (chosen ? chosen->id : m_calendarId);
            item.key = QStringLiteral("event-calendar-") + account.id + u'/' + calendar.id;
            // Copied out for the lambda, as the loop's calendar no longer exists when the dot is
            // made or painted.
            const QRgb colour = calendar.color;
            item.leading = [colour] { return new ColorDot(10, [colour] { return QColor::fromRgba(colour); }); };
            entries.append(mailMenuItem(calendar.name, item));
        }
    }
    return entries;
}

QList<MailMenuEntry> EventEditor::colorEntries() const
{
    QList<MailMenuEntry> entries;
    MailMenuItemOptions own;
    own.value = QString();
    own.checked = !m_colorId.has_value();
    own.key = QStringLiteral("event-color-calendar");
    // The dot may ask for its colour when the editor has gone; the guarded pointer then gives
    // lavender.
    const QPointer<const EventEditor> self(this);
    own.leading = [self] {
        return new ColorDot(16, [self] { return self ? self->calendarColor() : MailColors::lavender(); });
    };
    entries.append(mailMenuItem(QStringLiteral("Calendar colour"), own));
    for (const EventColor& colour : eventColors()) {
        MailMenuItemOptions item;
        item.value = colour.id;
        item.checked = m_colorId == colour.id;
        item.key = QStringLiteral("event-color-") + colour.id;
        const QRgb rgb = colour.color;
        item.leading = [rgb] { return new ColorDot(16, [rgb] { return QColor::fromRgba(rgb); }); };
        entries.append(mailMenuItem(colour.name, item));
    }
    return entries;
}

// ---- changes

void EventEditor::reparse()
{
    m_parsed = parseQuickAdd(m_what->text(), m_clock->now().toLocal());
    if (!m_times.timeTouched && (m_parsed->hasDate || m_parsed->hasTime)) {
        m_times.start = m_parsed->start;
        m_times.end = m_parsed->end;
        m_times.allDay = m_parsed->allDay;
        if (m_parsed->allDay) {
            // The parsed end of an all-day event is the day after its last one. From 10 May to 12
            // May the last day is the 11th; when start and end are both 10 May, the step back
            // gives the 9th, and the first day is used instead.
            const Timestamp last = editorDateOf(addDays(m_parsed->end, -1));
            const Timestamp first = editorDateOf(m_parsed->start);
            m_times.lastDay = last.isAfter(first) ? last : first;
        } else {
            m_times.lastDay = editorDateOf(m_parsed->end);
        }
    }
    refresh();
}

void EventEditor::toggleMeet()
{
    m_meet = !m_meet;
    refresh();
}

void EventEditor::setColorId(std::optional<QString> id)
{
    m_colorId = std::move(id);
    refresh();
}

// Both ids change together, since a calendar id is looked up only among the calendars of
// m_accountId.
void EventEditor::chooseCalendar(const QString& accountId, const QString& calendarId)
{
    m_accountId = accountId;
    m_calendarId = calendarId;
    refresh();
}

void EventEditor::selectContact(const MailContact& contact)
{
    m_guests->addChip(contact.address());
    m_guests->setText(QString());
    m_highlight = 0;
    // A click on the list can take the focus from the guests line, and the suggestions show only
    // while the line has it, so it is handed back for the next guest.
    m_guests->requestFocus();
    refresh();
}

// The order matters: pending guest text becomes a chip, the draft is taken while the fields are
// still there, and only then is the card closed. The m_closing check keeps a second Enter or click
// from creating the event twice. The guarded pointers are read after close, so closing must not
// delete the editor before this method returns.
void EventEditor::save()
{
    if (m_closing)
        return;
    m_guests->commitPending();
    EventDraft saved = draft();
    close();
    fireAndForget(createAndReport(m_controller, m_toasts, std::move(saved)), QStringLiteral("Creating an event"));
}

void EventEditor::close()
{
    if (m_closing)
        return;
    // Set before the route is closed, so focus changes during closing end in a refresh that
    // returns at once, and a second close does nothing.
    m_closing = true;
    Navigator::closeRouteOf(this, std::nullopt);
}

// ---- drawing

void EventEditor::refresh()
{
    // Setting texts and visibility below can send signals that lead back here, which m_refreshing
    // stops. A missing save button means that the constructor is still building.
    if (m_refreshing || m_closing || !m_save)
        return;
    m_refreshing = true;
    m_when->refresh();

    ContactSuggestionsInputs inputs;
    inputs.suggestions = suggestions();
    inputs.highlighted = m_highlight;
    // The list needs both the focus and a match, so it disappears as soon as the user moves to
    // another field.
    const bool showSuggestions = m_guests->hasFocus() && !inputs.suggestions.isEmpty();
    m_suggestions->setInputs(inputs);
    m_suggestionBox->setVisible(showSuggestions);

    // The member has the general button type, as MeetRow is known only in this file; buildForm
    // puts nothing else into it.
    static_cast<MeetRow*>(m_video)->setOn(m_meet);
    const std::optional<MailCalendar> chosen = chosenCalendar();
    // Until a writable calendar is known, the box shows the account's name.
    m_calendarBox->setText(chosen ? chosen->name : accountLabel(m_accountId));
    m_calendarBox->update();
    m_colorBox->update();
    m_calendarButton->updateGeometry();
    m_accountEmail->setText(accountLabel(m_accountId));
    const QString label = saveLabel();
    m_save->setText(label);
    m_save->setToolTip(label + QStringLiteral(" · Ctrl+Enter"));
    m_save->updateGeometry();
    // The description and the bar settle their new heights first, so the geometry updates after
    // them measure the final state.
    fitDescription();
    static_cast<BottomBar*>(m_bottomBar)->relayout();
    m_form->updateGeometry();
    updateGeometry();
    // The card grows and shrinks with its content, up to the window.
    if (QWidget* overlay = overlayWidget())
        QCoreApplication::postEvent(overlay, new QEvent(QEvent::LayoutRequest));
    m_refreshing = false;
}

void EventEditor::applyColours()
{
    // Setting a palette sends change events through the widget, so it is skipped when the colour
    // is already right.
    const auto colour = [](QWidget* w, QPalette::ColorRole role, const QColor& c) {
        if (w->palette().color(role) == c)
            return;
        QPalette palette = w->palette();
        palette.setColor(role, c);
        w->setPalette(palette);
    };
    for (QWidget* line : std::as_const(m_dividers))
        colour(line, QPalette::Window, MailColors::line());
    colour(m_heading, QPalette::WindowText, MailColors::text());
    colour(m_accountEmail, QPalette::WindowText, MailColors::textMuted());
    for (QWidget* field : {static_cast<QWidget*>(m_what), static_cast<QWidget*>(m_location),
                           static_cast<QWidget*>(m_description)}) {
        colour(field, QPalette::Text, MailColors::text());
        colour(field, QPalette::PlaceholderText, MailColors::textFaint());
    }
    styleThinScrollBar(m_scroll->verticalScrollBar());
    styleThinScrollBar(m_description->verticalScrollBar());
}

// Keeps the description between one line and kDescriptionMaxLines. With lines of 20 and a document
// margin of 4 the range is 20 + 8 + 4 = 32 to 120 + 8 + 4 = 132; three lines make a document of 68
// and a field of 72. The extra 4 px leave the text some room, so it does not scroll before the
// limit.
void EventEditor::fitDescription()
{
    QTextDocument* doc = m_description->document();
    const int line = QFontMetrics(m_description->font()).lineSpacing();
    const int margins = int(2 * doc->documentMargin());
    const int lowest = line + margins + 4;
    const int highest = kDescriptionMaxLines * line + margins + 4;
    const int wanted = std::clamp(int(std::ceil(doc->size().height())) + 4, lowest, highest);
    // Runs on each text change, resize and refresh, so the height is touched only when it differs;
    // a new fixed height makes the layouts work again.
    if (m_description->height() != wanted || m_description->minimumHeight() != wanted)
        m_description->setFixedHeight(wanted);
}

// The height at which nothing has to scroll: the form counts in full, not as the scroll area
// around it. EditorColumn passes this on as the card's wish, and the scroll area absorbs the
// difference when the window offers less.
int EventEditor::heightForWidth(int width) const
{
    int height = m_header->sizeHint().height();
    // The scroll area never makes its content smaller than the content's minimum.
    const int form = m_form->hasHeightForWidth() ? m_form->heightForWidth(width) : m_form->sizeHint().height();
    height += std::max(form, m_form->minimumSizeHint().height());
    // The divider above the bottom bar, which is 1 px high. A change to the rows of the column has
    // to be repeated in this sum.
    height += 1;
    height += m_bottomBar->heightForWidth(width);
    return height;
}

QSize EventEditor::sizeHint() const
{
    const int width = kMaxWidth - 2;
    return {width, heightForWidth(width)};
}

QSize EventEditor::minimumSizeHint() const
{
    // Far below the wanted size, so the card can shrink in a small window while its form scrolls.
    return {280, 160};
}

void EventEditor::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A new width wraps the description differently and so changes the height it needs.
    fitDescription();
}

// ---- keys

QWidget* EventEditor::overlayWidget()
{
    if (!m_overlay) {
        for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
            if (qobject_cast<ModalOverlay*>(w)) {
                m_overlay = w;
                break;
            }
        }
    }
    return m_overlay;
}

// The phone's title line takes somewhat smaller type, smaller still on a
// narrow phone until its hint fits the line.
void EventEditor::fitTitleType()
{
    // The line edit keeps 2 px free at each side of its text.
    const double room = m_what->contentsRect().width() - 4;
    const QString hint = m_what->placeholderText();
    double size = kPhoneTitleSize;
    // Goes down in steps of half a pixel until the hint fits or the smallest size is reached;
    // below that the hint may be cut.
    while (size > kPhoneTitleMinSize && QFontMetricsF(editorFont(size, 500)).horizontalAdvance(hint) > room)
        size -= 0.5;
    const QFont font = editorFont(size, 500);
    if (m_what->font() != font)
        m_what->setFont(font);
}

// Sees the events of the whole application, so each branch first checks that the widget concerns
// this card. Only keys that handleKey claims are consumed; the rest go on as usual.
bool EventEditor::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize && watched == m_what && isPhoneForm())
        fitTitleType();
    // On a phone a tap on the form outside a field puts the keyboard away.
    if (event->type() == QEvent::MouseButtonPress && watched == m_form && isPhoneForm()) {
        // The focus is cleared only when it lies inside the editor. The press itself is not
        // consumed.
        if (QWidget* focus = QApplication::focusWidget(); focus && isAncestorOf(focus))
            focus->clearFocus();
        return QWidget::eventFilter(watched, event);
    }
    // Qt asks with ShortcutOverride before it tries shortcuts. Accepting it there claims the key
    // for the card, so it arrives as a key press and does not trigger a shortcut elsewhere.
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
        return QWidget::eventFilter(watched, event);
    // Fills m_overlay for the test below. The overlay may hold the focus itself, and Escape should
    // work then too.
    overlayWidget();
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || !(widget == this || isAncestorOf(widget) || (m_overlay && widget == m_overlay)))
        return QWidget::eventFilter(watched, event);
    if (handleKey(watched, static_cast<QKeyEvent*>(event))) {
        event->accept();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Called twice for one key: for the ShortcutOverride it only says whether the key is wanted, and
// for the press that follows it acts. Returning false leaves the key to the widget that has it.
bool EventEditor::handleKey(QObject* watched, QKeyEvent* event)
{
    const bool press = event->type() == QEvent::KeyPress;
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if (event->key() == Qt::Key_Escape && mods == Qt::NoModifier) {
        if (press)
            close();
        return true;
    }
    if (commandEnter(event)) {
        // The guests field commits on Enter with any modifiers.
        if (watched == m_guestField->input())
            return false;
        if (press)
            save();
        return true;
    }
    return false;
}

// ---- loading

QCoro::Task<> EventEditor::loadContactList()
{
    QPointer<EventEditor> self(this);
    // A copy, so that the function and whatever it captured stay alive in this coroutine's frame
    // if the editor goes away during the wait.
    const auto load = m_inputs.loadContacts;
    QList<MailContact> loaded;
    try {
        auto loading = load();
        loaded = co_await loading;
    } catch (...) {
        // Nothing to suggest then; nothing is shown.
        co_return;
    }
    // From here on members are reached through self, as the editor may have been deleted while the
    // contacts were loading.
    if (!self || self->m_closing)
        co_return;
    self->m_contacts.append(loaded);
    self->refresh();
}

QCoro::Task<> EventEditor::loadCalendars()
{
    QPointer<EventEditor> self(this);
    QPointer<CalendarController> controller = m_controller;
    // The loop spans several waits, so it runs over its own copy and not over a member of an
    // editor that may go away.
    const QList<EventEditorAccount> accounts = m_inputs.accounts;
    for (const EventEditorAccount& account : accounts) {
        // Checked before each account, so closing the card stops the remaining requests.
        if (!controller || !self || self->m_closing)
            co_return;
        try {
            auto fetching = controller->calendarsFor(account.id);
            const QList<MailCalendar> calendars = co_await fetching;
            // The result is not needed here: writableCalendars asks the controller for its known
            // calendars, and the refresh at the end shows them.
            Q_UNUSED(calendars);
        } catch (...) {
            // That account keeps its fallback entry; the next one is tried.
        }
    }
    if (self && !self->m_closing)
        self->refresh();
}

// Completes when the card is closed, which does not mean that the event has been created, as save
// sends its request on its own. Without a context or any account nothing opens.
QCoro::Task<> showEventEditor(QWidget* context, QList<EventEditorAccount> accounts, CalendarController* controller,
                              std::function<QCoro::Task<QList<MailContact>>()> loadContacts,
                              std::optional<Timestamp> start, std::optional<QString> accountId, Clock* clock)
{
    if (!context || accounts.isEmpty())
        co_return;
    // Looked up before the wait and handed to the editor, so the result can still be reported
    // after the card has closed.
    QPointer<ToastHost> toasts = ToastHost::of(context);
    EventEditorInputs inputs;
    inputs.accounts = std::move(accounts);
    inputs.controller = controller;
    inputs.loadContacts = std::move(loadContacts);
    inputs.start = start;
    inputs.accountId = std::move(accountId);
    inputs.clock = clock;
    auto* editor = new EventEditor(std::move(inputs), toasts);
    auto* card = new PopupCard(editor, 16, std::nullopt, QMargins(32, 32, 32, 32));
    card->setObjectName(QStringLiteral("event-editor"));
    // On a phone the card gets no width limit of its own.
    if (!isPhoneForm())
        card->setMaximumWidth(EventEditor::kMaxWidth);
    QColor scrim = MailColors::scrim();
    scrim.setAlphaF(0.45f);
    auto showing = showPopupCard(context, card, scrim);
    const std::optional<QVariant> closed = co_await showing;
    Q_UNUSED(closed);
}
