/*
 * Shows one calendar event in a popup card and carries out what the user does there: answer, join,
 * delete or open the event's page. The card redraws its whole body from the controller's live copy
 * whenever the controller or the palette reports a change, and switches to a short notice when an
 * event it once found there has vanished. Buttons and keys lead to the same methods. Answers and
 * deletions run as detached coroutines on copies and guarded pointers, so they do not depend on
 * the card staying open, and they report through toasts.
 */
#include "calendar/event_details.h"

#include "calendar/calendar_controller.h"
#include "calendar/calendar_format.h"
#include "calendar/event_details_icons.h"
#include "calendar/event_details_text.h"
#include "content/links.h"
#include "platform/async.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "widgets/adaptive_sheet.h"
#include "widgets/focus_once_shown.h"
#include "widgets/glyph_button.h"
#include "widgets/mail_glyphs.h"
#include "widgets/navigator.h"
#include "widgets/painted_icon.h"
#include "widgets/popup_card.h"
#include "widgets/toast_host.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

constexpr int kSide = 20;  // inner space left and right


// A square of the event's colour.
class ColorSquare : public QWidget
{
public:
    explicit ColorSquare(QColor color) : m_color(color) { setFixedSize(14, 14); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_color);
        p.drawRoundedRect(QRectF(rect()), 4, 4);
    }

private:
    QColor m_color;
};

// A filled or soft pill with an optional leading glyph.
class PillButton : public QAbstractButton
{
public:
    // The glyph may be null, which gives a pill of text alone.
    PillButton(const QString& text, PaintedIcon::PaintFunction glyph, QSize padding, double radius, double px)
        : m_glyph(glyph), m_padding(padding), m_radius(radius)
    {
        setText(text);
        setCursor(Qt::PointingHandCursor);
        // Clicking a pill must not take keyboard focus from the card, whose keyPressEvent handles
        // the letter, Enter and Delete keys.
        setFocusPolicy(Qt::NoFocus);
        QFont f = font();
        // Pixel sizes are whole numbers, so a requested 13.5 becomes 14.
        f.setPixelSize(qRound(px));
        f.setWeight(QFont::DemiBold);
        setFont(f);
    }

    void setColors(QColor fill, QColor text)
    {
        m_fill = fill;
        m_text = text;
        update();
    }

    // Must agree with paintEvent: a glyph takes 18 pixels plus a gap of 8. With padding 18 by 14
    // and a glyph, the width is the text's plus 62, and the height is at least 46.
    QSize sizeHint() const override
    {
        const QFontMetrics m(font());
        int w = m.horizontalAdvance(text()) + 2 * m_padding.width();
        if (m_glyph)
            w += 18 + 8;
        return {w, qMax(m.height(), m_glyph ? 18 : 0) + 2 * m_padding.height()};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_fill);
        p.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
        int x = m_padding.width();
        if (m_glyph) {
            // The glyph is painted from its own origin, so the painter is moved there and then
            // restored; otherwise the text below would shift as well.
            p.save();
            p.translate(x, (height() - 18) / 2.0);
            m_glyph(p, 18, m_text);
            p.restore();
            x += 18 + 8;
        }
        p.setPen(m_text);
        p.setFont(font());
        p.drawText(QRect(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }

private:
    PaintedIcon::PaintFunction m_glyph;
    QSize m_padding;
    double m_radius;
    QColor m_fill;
    QColor m_text;
};

// A scroll area as tall as its content wants (the card caps it).
class FitScrollArea : public QScrollArea
{
public:
    FitScrollArea()
    {
        setFrameShape(QFrame::NoFrame);
        // The content follows the viewport's width, so long text wraps and grows downwards, which
        // suits the absent horizontal bar.
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        viewport()->setAutoFillBackground(false);
        setAutoFillBackground(false);
        setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    }
};

// Takes the event as it stands after the answer, together with the status to go back to. The
// controller may have gone by the time the undo is clicked, hence the check.
QCoro::Task<> undoAnswer(QPointer<CalendarController> controller, CalendarEvent answered, RsvpStatus before)
{
    if (!controller)
        co_return;
    auto undoing = controller->respond(answered, before);
    co_await undoing;
}

QCoro::Task<> openWebLink(QUrl url)
{
    auto opening = openMeetingLink(url);
    co_await opening;
}

QCoro::Task<> respondFromCard(QPointer<CalendarController> controller, CalendarEvent event, RsvpStatus status,
                              QPointer<ToastHost> toasts)
{
    if (!controller)
        co_return;
    // Read before the request, because this is the status an undo has to restore.
    const std::optional<RsvpStatus> previous = event.myStatus();
    auto responding = controller->respond(event, status);
    const bool ok = co_await responding;
    if (!ok) {
        // The controller may have been destroyed during the wait; the guarded pointer is then null
        // and the message ends with the fallback text.
        showCalendarToast(toasts, QStringLiteral("Could not answer: ") + takeCalendarError(controller));
        co_return;
    }
    // Undo is offered only for a refusal, and only if there was an earlier status to return to.
    // Yes and Maybe succeed without a toast.
    if (status != RsvpStatus::declined || !previous)
        co_return;
    // The local event still carries the old status, so the undo is given a copy marked as
    // declined. Someone who was tentative and declined gets a second respond call, from declined
    // back to tentative.
    const CalendarEvent answered = event.withMyStatus(RsvpStatus::declined);
    const RsvpStatus before = *previous;
    showCalendarToast(toasts, QStringLiteral("Declined"), [controller, answered, before] {
        if (!controller)
            return;
        fireAndForget(undoAnswer(controller, answered, before), QStringLiteral("Undoing an answer failed"));
    });
}

// Reports the outcome either way, but unlike a refusal a deletion offers no undo.
QCoro::Task<> deleteFromCard(QPointer<CalendarController> controller, CalendarEvent event,
                             QPointer<ToastHost> toasts)
{
    if (!controller)
        co_return;
    auto deleting = controller->deleteEvent(event);
    const bool ok = co_await deleting;
    if (ok)
        showCalendarToast(toasts, QStringLiteral("Event deleted"));
    else
        showCalendarToast(toasts, QStringLiteral("Could not delete: ") + takeCalendarError(controller));
}

}  // namespace

// Does nothing once the host is gone. Earlier snack bars are cleared first, and the Undo action is
// added only when a callback was given.
void showCalendarToast(const QPointer<ToastHost>& toasts, const QString& text, std::function<void()> undo)
{
    if (!toasts)
        return;
    toasts->clearSnackBars();
    std::optional<SnackBarAction> action;
    if (undo)
        action = SnackBarAction{QStringLiteral("Undo"), std::move(undo)};
    toasts->showSnackBar(mailSnackBar(text, std::move(action)));
}

// Takes the error out of the controller to complete a sentence such as "Could not answer: ". A
// null controller, no error and an empty error all give "try again", so the sentence never ends at
// the colon.
QString takeCalendarError(CalendarController* controller)
{
    const std::optional<QString> error = controller ? controller->takeError() : std::nullopt;
    return error && !error->isEmpty() ? *error : QStringLiteral("try again");
}

// The link is taken by value, so the coroutine keeps its own copy while the opening is awaited.
QCoro::Task<> joinMeeting(MeetingLink meeting)
{
    auto opening = openMeetingLink(meeting.url);
    co_await opening;
}

// Completes when the popup's own task does, and at once without a context or controller. The toast
// host is looked up from the context, since the card is not yet part of any window.
QCoro::Task<> showEventDetails(QWidget* context, CalendarController* controller, CalendarEvent event)
{
    if (!context || !controller)
        co_return;
    auto* card = new EventDetailsCard(controller, event, ToastHost::of(context));
    auto* popup = new PopupCard(card, 16, Qt::AlignCenter, QMargins(32, 32, 32, 32));
    popup->setObjectName(QStringLiteral("event-details-popup"));
    // The card's sizeHint asks for the full height of its content; this cap is what makes a long
    // event scroll.
    popup->setMaximumSize(EventDetailsCard::kMaxWidth, EventDetailsCard::kMaxHeight);
    QColor scrim = MailColors::scrim();
    scrim.setAlphaF(0.4f);
    auto showing = showPopupCard(context, popup, scrim);
    co_await showing;
}

// m_shown is copied from m_event, so m_event has to be declared before it in the class. The
// parameter has been moved from by then, so the body reads m_event.
EventDetailsCard::EventDetailsCard(CalendarController* controller, CalendarEvent event, ToastHost* toasts,
                                   QWidget* parent)
    : QWidget(parent), m_controller(controller), m_event(std::move(event)), m_shown(m_event), m_toasts(toasts)
{
    setObjectName(QStringLiteral("event-details"));
    setFocusPolicy(Qt::StrongFocus);
    // Remembers whether the controller held the event at opening. Without this, an event it never
    // held, or one still pending, would be shown as no longer available on the first rebuild.
    m_wasLive = !m_event.pending && controller && controller->live(m_event);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    if (controller)
        connect(controller, &CalendarController::changed, this, &EventDetailsCard::rebuild);
    // Colours are fixed into labels and buttons while building, so a palette change needs a new
    // body.
    connect(&mailPalette(), &MailPaletteNotifier::changed, this, &EventDetailsCard::rebuild);
    // Has to follow the creation of the layout, because rebuild places the body in layout().
    rebuild();
    requestFocusOnceShown(this, this);
}

// Guests who declined count in the total but get no figure of their own, and "yes" is shown even
// at zero. Two accepted, one tentative, one waiting and one declined read "5 guests · 2 yes, 1
// maybe, 1 awaiting".
QString EventDetailsCard::guestSummary(const QList<CalendarAttendee>& attendees)
{
    int yes = 0, maybe = 0, waiting = 0;
    for (const CalendarAttendee& a : attendees) {
        yes += a.status == RsvpStatus::accepted;
        maybe += a.status == RsvpStatus::tentative;
        waiting += a.status == RsvpStatus::needsAction;
    }
    QString text = QString::number(attendees.size()) + QStringLiteral(" guests · ") + QString::number(yes)
        + QStringLiteral(" yes");
    if (maybe > 0)
        text += QStringLiteral(", ") + QString::number(maybe) + QStringLiteral(" maybe");
    if (waiting > 0)
        text += QStringLiteral(", ") + QString::number(waiting) + QStringLiteral(" awaiting");
    return text;
}

// Needs both a calendar that can be written to and an event that is the user's own to remove.
bool EventDetailsCard::deletable(const CalendarEvent& event) const
{
    if (!m_controller)
        return false;
    bool found = false;
    bool writable = false;
    for (const MailCalendar& c : m_controller->knownCalendars(event.accountEmail)) {
        if (c.id == event.calendarId) {
            found = true;
            writable = c.writable;
            break;
        }
    }
    // A listed calendar must be writable. One missing from the list passes only under the id
    // "primary".
    if (found ? !writable : event.calendarId != u"primary")
        return false;
    const std::optional<CalendarAttendee> me = event.me();
    // Without guests nobody else is concerned. Otherwise the user must be the organiser, by their
    // own attendee entry or by the organiser address matching the account, ignoring case.
    return event.attendees.isEmpty() || (me && me->organizer)
        || event.organizerEmail.compare(event.accountEmail, Qt::CaseInsensitive) == 0;
}

void EventDetailsCard::rebuild()
{
    // When no live copy is found, m_shown keeps the last known one, so the card goes on showing it
    // unless the event counts as gone.
    const CalendarEventPtr live = m_controller ? m_controller->live(m_event) : nullptr;
    if (live)
        m_shown = *live;
    m_gone = m_wasLive && !live;
    // Settled before the body is built, since both the delete button and the Delete key go by it.
    m_canDelete = !m_gone && deletable(m_shown);

    // The old body may hold the button whose click led here.
    if (m_body) {
        // Deletion waits for the event loop, so the old body is hidden and taken out of the layout
        // now, or it would share the card with the new one.
        m_body->hide();
        layout()->removeWidget(m_body);
        m_body->deleteLater();
    }
    // Both pointed into the old body. sizeHint reads them, and the notice for a vanished event
    // sets no bar, so a stale pointer would survive there.
    m_scrollContent = nullptr;
    m_bar = nullptr;
    m_body = new QWidget(this);
    auto* root = new QVBoxLayout(m_body);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    if (m_gone)
        buildGone(root);
    else
        buildEvent(root);
    layout()->addWidget(m_body);
    // The new body may want another height, so the parent layout is told to ask for the size hint
    // again.
    updateGeometry();
}

void EventDetailsCard::buildGone(QVBoxLayout* root)
{
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(24, 24, 24, 20);
    column->setSpacing(18);
    column->addWidget(calendarTextLabel(QStringLiteral("Event no longer available"), 18, QFont::DemiBold, MailColors::text(),
                                true));
    auto* close = new PillButton(QStringLiteral("Close"), nullptr, QSize(18, 10), 10, 14);
    close->setObjectName(QStringLiteral("event-gone-close"));
    close->setColors(MailColors::lavender(), MailColors::onAccent());
    connect(close, &QAbstractButton::clicked, this, &EventDetailsCard::close);
    column->addWidget(close, 0, Qt::AlignRight);
    // Lets sizeHint measure this notice in the same way as an event's content.
    m_scrollContent = box;
    root->addWidget(box);
}

void EventDetailsCard::buildEvent(QVBoxLayout* root)
{
    const CalendarEvent& e = m_shown;
    // The answer bar appears only if the user has a status on this event. It also decides the
    // bottom margin, 8 above the bar and 20 without it.
    const bool bar = e.myStatus().has_value();

    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(kSide, 12, kSide, bar ? 8 : 20);
    column->setSpacing(0);

    // Header buttons.
    auto* header = new QHBoxLayout;
    header->setSpacing(2);
    header->addStretch(1);
    // Buttons land to the right of the stretch in the order of these calls, so the close button,
    // added last, stays at the edge.
    const auto headerButton = [&](const char* name, PaintedIcon::PaintFunction glyph, const QString& hint) {
        auto* b = new GlyphButton(glyph, 18, QSize(32, 32), 8);
        b->setObjectName(QString::fromLatin1(name));
        b->setHint(hint);
        header->addWidget(b);
        return b;
    };
    if (e.htmlLink) {
        auto* open = headerButton("event-open", &eventIcons::openInNew, QStringLiteral("Open in Google Calendar"));
        // The click handler keeps its own copy of the link, independent of what m_shown holds
        // later.
        const QUrl link = *e.htmlLink;
        connect(open, &QAbstractButton::clicked, this, [link] {
            fireAndForget(openWebLink(link), QStringLiteral("Opening the event page failed"));
        });
    }
    if (m_canDelete) {
        auto* del = headerButton("event-delete", &glyphs::trash, QStringLiteral("Delete · Del"));
        connect(del, &QAbstractButton::clicked, this, &EventDetailsCard::remove);
    }
    auto* closeButton = headerButton("event-close", &glyphs::cross, QStringLiteral("Close · Esc"));
    connect(closeButton, &QAbstractButton::clicked, this, &EventDetailsCard::close);
    column->addLayout(header);

    // Title block.
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(12);
    // A colour of 0 stands for none and gets an opaque fallback.
    auto* square = new ColorSquare(QColor::fromRgba(e.color ? e.color : 0xFF4285F4));
    auto* squareColumn = new QVBoxLayout;
    // The top margin lowers the square towards the middle of the title's first line, and the
    // stretch keeps it there when the title wraps.
    squareColumn->setContentsMargins(0, 6, 0, 0);
    squareColumn->addWidget(square);
    squareColumn->addStretch(1);
    titleRow->addLayout(squareColumn);
    auto* titleColumn = new QVBoxLayout;
    titleColumn->setSpacing(0);
    QLabel* title = calendarTextLabel(e.title, 21, QFont::DemiBold, MailColors::text(), true);
    title->setObjectName(QStringLiteral("event-title"));
    title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    titleColumn->addWidget(title);
    titleColumn->addSpacing(6);
    QLabel* when = calendarTextLabel(eventWhen(e), 14, QFont::Normal, MailColors::textMuted(), true);
    when->setObjectName(QStringLiteral("event-when"));
    titleColumn->addWidget(when);
    if (e.recurringEventId && !e.recurringEventId->isEmpty())
        titleColumn->addWidget(calendarTextLabel(QStringLiteral("Repeats"), 12.5, QFont::Normal, MailColors::textFaint(), false));
    titleRow->addLayout(titleColumn, 1);
    column->addLayout(titleRow);

    // Join.
    if (e.meeting) {
        column->addSpacing(18);
        auto* join = new PillButton(QStringLiteral("Join ") + e.meeting->provider + QStringLiteral("  ·  Enter"),
                                    &eventIcons::videoCamera, QSize(18, 14), 10, 14);
        join->setObjectName(QStringLiteral("event-join"));
        join->setColors(MailColors::lavender(), MailColors::onAccent());
        connect(join, &QAbstractButton::clicked, this, &EventDetailsCard::join);
        column->addWidget(join, 0, Qt::AlignLeft);
    }
    column->addSpacing(16);

    // Puts an icon beside a body widget. The icon stays at the top while the body takes the
    // remaining width, so tall bodies such as the guest list keep their icon at the first line.
    const auto row = [&](PaintedIcon::PaintFunction glyph, QWidget* body) {
        auto* line = new QHBoxLayout;
        line->setSpacing(12);
        auto* iconColumn = new QVBoxLayout;
        iconColumn->setContentsMargins(0, 1, 0, 0);
        iconColumn->addWidget(new PaintedIcon(glyph, 18, MailColors::textMuted(), nullptr));
        iconColumn->addStretch(1);
        line->addLayout(iconColumn);
        line->addWidget(body, 1);
        column->addLayout(line);
        column->addSpacing(14);
    };

    // A location starting with "http" is a web address rather than a place, so it gets no row.
    if (!e.location.isEmpty() && !e.location.startsWith(QStringLiteral("http"))) {
        auto* place = new EventLinkedText(e.location, 14, 1.25, MailColors::text(), true);
        place->setObjectName(QStringLiteral("event-location"));
        row(&eventIcons::place, place);
    }
    QLabel* account = calendarTextLabel(e.accountEmail, 13.5, QFont::Normal, MailColors::textMuted(), false);
    account->setObjectName(QStringLiteral("event-account"));
    row(&glyphs::calendar, account);

    if (!e.attendees.isEmpty()) {
        auto* guests = new QWidget;
        auto* list = new QVBoxLayout(guests);
        list->setContentsMargins(0, 0, 0, 0);
        list->setSpacing(0);
        QLabel* summary = calendarTextLabel(guestSummary(e.attendees), 14, QFont::Medium, MailColors::text(), false);
        summary->setObjectName(QStringLiteral("event-guests"));
        list->addWidget(summary);
        list->addSpacing(8);
        for (const CalendarAttendee& a : e.attendees) {
            auto* line = new QHBoxLayout;
            line->setSpacing(8);
            // The clock in a faint colour is the default, and needsAction keeps it.
            PaintedIcon::PaintFunction glyph = &glyphs::clock;
            QColor color = MailColors::textFaint();
            switch (a.status) {
            case RsvpStatus::accepted:
                glyph = &eventIcons::checkCircle;
                color = MailColors::mint();
                break;
            case RsvpStatus::declined:
                glyph = &eventIcons::crossedCircle;
                color = MailColors::danger();
                break;
            case RsvpStatus::tentative:
                glyph = &eventIcons::questionCircle;
                color = MailColors::warning();
                break;
            case RsvpStatus::needsAction:
                break;
            }
            line->addWidget(new PaintedIcon(glyph, 16, color, nullptr));
            QLabel* name = calendarTextLabel(a.displayName() + (a.self ? QStringLiteral(" (you)") : QString()), 13.5,
                                     QFont::Normal, MailColors::text(), false);
            // Cut to the room left beside the icon and the organiser mark.
            const QString full = name->text();
            name->setText(name->fontMetrics().elidedText(full, Qt::ElideRight, a.organizer ? 260 : 340));
            // The tooltip is set only when something was cut off.
            if (name->text() != full)
                name->setToolTip(full);
            auto* nameRow = new QHBoxLayout;
            nameRow->setSpacing(6);
            nameRow->addWidget(name);
            if (a.organizer)
                nameRow->addWidget(
                    calendarTextLabel(QStringLiteral("Organizer"), 12, QFont::Normal, MailColors::textFaint(), false));
            nameRow->addStretch(1);
            line->addLayout(nameRow, 1);
            list->addLayout(line);
            list->addSpacing(6);
        }
        row(&eventIcons::people, guests);
    }

    // Trimmed first, so a description of nothing but blanks adds no row.
    const QString description = e.description.trimmed();
    if (!description.isEmpty()) {
        auto* text = new EventLinkedText(description, 14, 1.45, MailColors::text(), false);
        text->setObjectName(QStringLiteral("event-description"));
        row(&eventIcons::notes, text);
    }

    auto* scroll = new FitScrollArea;
    scroll->setWidget(content);
    content->setStyleSheet(QStringLiteral("background: transparent;"));
    m_scrollContent = content;
    // Only the content scrolls. The divider and the answer bar are added to the outer layout below
    // it and stay in view.
    root->addWidget(scroll, 1);

    if (!bar)
        return;
    auto* divider = new QWidget;
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette dp = divider->palette();
    dp.setColor(QPalette::Window, MailColors::line());
    divider->setPalette(dp);
    root->addWidget(divider);

    m_bar = new QWidget;
    m_bar->setObjectName(QStringLiteral("event-rsvp-bar"));
    auto* barRow = new QHBoxLayout(m_bar);
    barRow->setContentsMargins(kSide, 12, kSide, 12);
    barRow->setSpacing(8);
    barRow->addWidget(calendarTextLabel(QStringLiteral("Going?"), 14, QFont::DemiBold, MailColors::text(), false));
    barRow->addStretch(1);
    // The letters are only shown in the tooltips; keyPressEvent handles the keys, so a change here
    // needs one there.
    struct Chip
    {
        QString label;
        QString letter;
        RsvpStatus status;
    };
    const Chip chips[] = {{QStringLiteral("Yes"), QStringLiteral("Y"), RsvpStatus::accepted},
                          {QStringLiteral("Maybe"), QStringLiteral("M"), RsvpStatus::tentative},
                          {QStringLiteral("No"), QStringLiteral("N"), RsvpStatus::declined}};
    for (const Chip& chip : chips) {
        auto* button = new PillButton(chip.label, nullptr, QSize(14, 7), 16, 13.5);
        button->setObjectName(QStringLiteral("rsvp-") + chip.label);
        button->setToolTip(chip.label + QStringLiteral(" · ") + chip.letter);
        const bool selected = e.myStatus() == chip.status;
        button->setCheckable(true);
        button->setChecked(selected);
        button->setColors(selected ? MailColors::lavender() : MailColors::surfaceSoft(),
                          selected ? MailColors::onAccent() : MailColors::text());
        // Copied for the handler, which outlives both the loop variable and the local array.
        const RsvpStatus status = chip.status;
        connect(button, &QAbstractButton::clicked, this, [this, status] { answer(status); });
        barRow->addWidget(button);
    }
    root->addWidget(m_bar);
}

// Measures the content's layout directly, because QScrollArea limits its own hint by the font
// height. Wrapped labels make the height depend on the width, so it is asked for at the width
// returned.
QSize EventDetailsCard::sizeHint() const
{
    const int width = kMaxWidth - 2;
    int height = 0;
    if (m_scrollContent && m_scrollContent->layout()) {
        QLayout* l = m_scrollContent->layout();
        height = l->hasHeightForWidth() ? l->totalHeightForWidth(width) : l->totalSizeHint().height();
    }
    // The extra 1 is the divider line: content of 400 and a bar of 56 give 457.
    if (m_bar)
        height += 1 + m_bar->sizeHint().height();
    return {width, height};
}

void EventDetailsCard::keyPressEvent(QKeyEvent* event)
{
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    // Combinations with Control, Meta or Alt are passed on, so Ctrl+N is not taken as a No. Shift
    // is not in this list, so Shift+Y answers like Y.
    if (mods & (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier)) {
        QWidget::keyPressEvent(event);
        return;
    }
    // After the event has vanished the answer keys must do nothing.
    const bool bar = !m_gone && answerBarShown();
    switch (event->key()) {
    case Qt::Key_Escape:
        close();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (!m_gone && m_shown.meeting) {
            join();
            return;
        }
        break;
    case Qt::Key_Y:
        if (bar) {
            answer(RsvpStatus::accepted);
            return;
        }
        break;
    case Qt::Key_N:
        if (bar) {
            answer(RsvpStatus::declined);
            return;
        }
        break;
    case Qt::Key_M:
        if (bar) {
            answer(RsvpStatus::tentative);
            return;
        }
        break;
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        // Needs no separate check for a vanished event, since rebuild clears m_canDelete then.
        if (m_canDelete) {
            remove();
            return;
        }
        break;
    default:
        break;
    }
    // Keys that found nothing to do end here, and the base class ignores them so that a parent
    // widget can have them.
    QWidget::keyPressEvent(event);
}

// Hides QWidget::close, so the buttons and keys end the whole popup route instead of closing just
// this widget.
void EventDetailsCard::close()
{
    Navigator::closeRouteOf(this);
}

// Everything the coroutine needs is copied before close, after which the card should not be relied
// on. A refusal closes the card at once and continues in a toast; Yes and Maybe leave it open to
// be rebuilt when the controller reports the change.
void EventDetailsCard::answer(RsvpStatus status)
{
    const CalendarEvent event = m_shown;
    const QPointer<CalendarController> controller = m_controller;
    const QPointer<ToastHost> toasts = m_toasts;
    if (status == RsvpStatus::declined)
        close();
    fireAndForget(respondFromCard(controller, event, status, toasts), QStringLiteral("Answering failed"));
}

// Closing comes first, so the card does not turn into the "no longer available" notice when its
// own deletion takes the event out of the controller.
void EventDetailsCard::remove()
{
    const CalendarEvent event = m_shown;
    const QPointer<CalendarController> controller = m_controller;
    const QPointer<ToastHost> toasts = m_toasts;
    close();
    fireAndForget(deleteFromCard(controller, event, toasts), QStringLiteral("Deleting failed"));
}

// The card stays open after joining. The check guards the dereference, whatever led here.
void EventDetailsCard::join()
{
    if (m_shown.meeting)
        fireAndForget(joinMeeting(*m_shown.meeting), QStringLiteral("Joining failed"));
}

// Builds the labels used throughout the card. Without a parent the label belongs to the caller
// until a layout or widget adopts it.
QLabel* calendarTextLabel(const QString& text, double px, QFont::Weight weight, const QColor& color, bool wrap,
                          QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // QLabel would otherwise guess the format, and a title containing tags would be rendered as
    // markup instead of shown as typed.
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(qRound(px));
    font.setWeight(weight);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    label->setWordWrap(wrap);
    return label;
}
