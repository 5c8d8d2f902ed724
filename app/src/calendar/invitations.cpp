/*
 * Shows the invitations still waiting for an answer in a popup list and marks another widget with
 * a dot while there are some. The controller is the shared source: its changed signal makes the
 * list build its cards anew and the dot check its visibility again. Each card's callbacks start
 * the answering or the details as detached tasks, and the list does not edit its cards itself.
 */
#include "calendar/invitations.h"

#include "calendar/calendar_controller.h"
#include "calendar/calendar_format.h"
#include "calendar/event_details.h"
#include "calendar/invite_card.h"
#include "platform/async.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "widgets/adaptive_sheet.h"
#include "widgets/popup_card.h"
#include "widgets/toast_host.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QSet>
#include <QVBoxLayout>

namespace {

constexpr int kDot = 8;
constexpr int kDotTop = 9;
constexpr int kPadding = 20;

// Plain text is forced because QLabel otherwise guesses whether a string is rich text. The colour
// is fixed at creation, which is why a palette change has to rebuild the list.
QLabel* plainLabel(const QString& text, int px, QFont::Weight weight, const QColor& color)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    QFont f = label->font();
    f.setPixelSize(px);
    f.setWeight(weight);
    label->setFont(f);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    return label;
}

}  // namespace

// A null controller counts as nothing waiting, so the dot can pass its pointer unchecked.
bool invitationsWaiting(const CalendarController* controller)
{
    return controller && !controller->invitations().isEmpty();
}

QCoro::Task<> showInvitations(QWidget* context, CalendarController* controller)
{
    if (!context || !controller)
        co_return;
    auto* list = new InvitationsList(controller, ToastHost::of(context));
    auto* popup = new PopupCard(list, 16, Qt::AlignCenter, QMargins(32, 32, 32, 32));
    popup->setObjectName(QStringLiteral("invitations-popup"));
    // Caps the popup; content taller than this scrolls inside the list.
    popup->setMaximumSize(InvitationsList::kMaxWidth, InvitationsList::kMaxHeight);
    QColor scrim = MailColors::scrim();
    // Sets the scrim to 40 percent opacity whatever alpha the theme colour carries.
    scrim.setAlphaF(0.4f);
    auto showing = showPopupCard(context, popup, scrim);
    co_await showing;
}

InvitationsList::InvitationsList(CalendarController* controller, ToastHost* toasts, QWidget* parent)
    : QWidget(parent), m_controller(controller), m_toasts(toasts)
{
    setObjectName(QStringLiteral("invitations"));
    // rebuild() reaches this layout through layout(), so it must exist before the first call
    // below.
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    if (controller)
        connect(controller, &CalendarController::changed, this, &InvitationsList::rebuild);
    connect(&mailPalette(), &MailPaletteNotifier::changed, this, &InvitationsList::rebuild);
    rebuild();
}

void InvitationsList::rebuild()
{
    if (m_body) {
        m_body->hide();
        layout()->removeWidget(m_body);
        // Deletion waits for the event loop because a rebuild may start from a card's own click,
        // and deleting that card at once would pull it away under its running handler. Hiding and
        // removing it first keeps old and new content from showing together.
        m_body->deleteLater();
    }
    m_body = new QWidget(this);
    auto* bodyLayout = new QVBoxLayout(m_body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(0);

    m_content = new QWidget;
    m_content->setStyleSheet(QStringLiteral("background: transparent;"));
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->setSpacing(0);
    column->addWidget(plainLabel(QStringLiteral("Invitations"), 18, QFont::Bold, MailColors::text()));
    column->addSpacing(14);

    // Without a controller the list is empty, so the loop below, which uses `m_controller`
    // unchecked, does not run.
    const QList<CalendarEventPtr> invitations =
        m_controller ? m_controller->invitations() : QList<CalendarEventPtr>();
    // Collects the distinct accounts. The account is named on a card only when there are two or
    // more, since with one it would tell the reader nothing.
    QSet<QString> accounts;
    for (const CalendarEventPtr& e : invitations)
        accounts.insert(e->accountEmail);
    if (invitations.isEmpty()) {
        QLabel* empty = plainLabel(QStringLiteral("Nothing waiting for an answer."), 14, QFont::Normal,
                                   MailColors::textMuted());
        empty->setObjectName(QStringLiteral("invitations-empty"));
        column->addWidget(empty);
    }
    // The callbacks outlive this call and may run after the list is gone, so they hold a guarded
    // pointer and do nothing once it is null.
    QPointer<InvitationsList> self(this);
    bool first = true;
    for (const CalendarEventPtr& e : invitations) {
        if (!first)
            column->addSpacing(10);
        first = false;
        // A full copy, captured by value below, so a callback keeps the event as the card showed
        // it even after the controller's list changes.
        const CalendarEvent event = *e;
        InviteCardInputs in;
        in.identifier = event.id;
        QStringList headline;
        const QString by = invitedBy(event);
        if (!by.isEmpty())
            headline.append(by);
        if (accounts.size() > 1 && !event.accountEmail.isEmpty())
            headline.append(event.accountEmail);
        // With both parts present they are joined by a dot; with neither the headline is empty.
        in.headline = headline.join(QStringLiteral(" · "));
        in.title = event.title;
        in.whenLine = inviteWhen(event.start, event.end, event.allDay, m_controller->today());
        if (event.meeting)
            in.meetingProvider = event.meeting->provider;
        in.answer = m_controller->answerTo(event);
        // An id that is present but empty does not count as a series.
        in.series = event.recurringEventId && !event.recurringEventId->isEmpty();
        in.onAnswer = [self, event](RsvpStatus status) {
            if (self)
                fireAndForget(answerInvitation(self->m_controller, event, status, self->m_toasts),
                              QStringLiteral("Answering an invitation failed"));
        };
        in.onOpen = [self, event] {
            if (self)
                fireAndForget(showEventDetails(self, self->m_controller, event),
                              QStringLiteral("Event details failed"));
        };
        auto* card = new InviteCard(std::move(in));
        card->setObjectName(QStringLiteral("invitation-") + event.id);
        column->addWidget(card);
    }
    // Takes up spare height so that a few cards stay at the top instead of spreading out.
    column->addStretch(1);

    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, which suits the disabled horizontal bar; only its
    // height can overflow.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    // The scroll area takes ownership, so `m_content` is deleted along with the `m_body` it sits
    // in.
    scroll->setWidget(m_content);
    bodyLayout->addWidget(scroll);
    layout()->addWidget(m_body);
    updateGeometry();
}

// Measures the content's layout, not the scroll area, whose own hint is bounded and would cut a
// long list short. Where the height depends on the width it is asked for at the width returned
// here. Before any content exists the height is 0.
QSize InvitationsList::sizeHint() const
{
    const int width = kMaxWidth - 2;
    int height = 0;
    if (m_content && m_content->layout()) {
        QLayout* l = m_content->layout();
        height = l->hasHeightForWidth() ? l->totalHeightForWidth(width) : l->totalSizeHint().height();
    }
    return {width, height};
}

// The dot is a child of the widget it marks, so it moves and dies with it. Mouse events pass
// through to that widget, and the event filter reports its size changes.
InvitationDot::InvitationDot(CalendarController* controller, QWidget* child, int right)
    : QWidget(child), m_controller(controller), m_child(child), m_right(right)
{
    setObjectName(QStringLiteral("invitation-dot"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    child->installEventFilter(this);
    if (controller)
        connect(controller, &CalendarController::changed, this, &InvitationDot::follow);
    follow();
}

void InvitationDot::follow()
{
    // Measured from the right edge: a child 40 wide with `m_right` at 6 puts the dot at x = 40 - 6
    // - 8 = 26.
    setGeometry(m_child->width() - m_right - kDot, kDotTop, kDot, kDot);
    setVisible(invitationsWaiting(m_controller));
    // Keeps the dot above siblings added to the child since the last call.
    raise();
}

bool InvitationDot::eventFilter(QObject* watched, QEvent* event)
{
    // Only a resize matters, because the position is relative to the child. The event is passed
    // on, so the child still handles it.
    if (watched == m_child && event->type() == QEvent::Resize)
        follow();
    return QWidget::eventFilter(watched, event);
}

void InvitationDot::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // The colour is read at each paint, so any repaint picks up the current theme.
    p.setBrush(MailColors::danger());
    p.drawEllipse(QRectF(rect()));
}
