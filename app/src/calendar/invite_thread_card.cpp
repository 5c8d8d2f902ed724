/*
 * Builds the row that shows a thread's last invitation as a card. The constructor, a calendar
 * change and the callback handed to the answering helper all lead to rebuild(). It gathers fresh
 * inputs from the thread and, where there is one, the calendar event, then swaps in a new card
 * instead of editing the current one.
 */
#include "invite_thread_card.h"

#include "calendar/calendar_controller.h"
#include "calendar/calendar_format.h"
#include "calendar/invite_answering.h"
#include "calendar/invite_card.h"

#include <QVBoxLayout>

InviteThreadCard::InviteThreadCard(MailThreadPtr thread, QString accountId, CalendarController* controller,
                                   QString timeLabel, std::function<void()> onOpen, QWidget* parent)
    : QWidget(parent), m_thread(std::move(thread)), m_accountId(std::move(accountId)), m_controller(controller),
      m_timeLabel(std::move(timeLabel)), m_onOpen(std::move(onOpen))
{
    setObjectName(QStringLiteral("thread-invite"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Must exist before the first rebuild(), which calls it without a check.
    m_answering = new InviteAnswering(this, [this] { rebuild(); });
    if (controller)
        connect(controller, &CalendarController::changed, this, &InviteThreadCard::rebuild);
    rebuild();
}

InviteThreadCard::~InviteThreadCard() = default;

void InviteThreadCard::rebuild()
{
    // The controller pointer turns null when the controller is destroyed; the card already shown
    // then stays as it is.
    if (!m_controller || !m_thread)
        return;
    const QList<MailInvite> invites = m_thread->invites();
    if (invites.isEmpty())
        return;
    const MailInvite invite = invites.last();
    // The last message that carries it answers it.
    MailMessagePtr message;
    for (qsizetype i = m_thread->messages.size() - 1; i >= 0 && !message; --i) {
        const MailMessagePtr& m = m_thread->messages.at(i);
        if (m && m->invite && m->invite->isRequest() && !m->isMine)
            message = m;
    }
    InviteAnswering::Answer answer = m_answering->answering(m_accountId, m_controller, invite, message, m_thread);
    const CalendarEventPtr& event = answer.event;

    InviteCardInputs in;
    in.identifier = m_thread->id;
    in.headline = m_thread->sender;
    // The calendar's event wins over the mail wherever both tell the same thing, here and for the
    // times below; an empty event title falls back to the mail's.
    const QString title = event && !event->title.isEmpty() ? event->title : invite.title;
    if (!title.isEmpty()) {
        const bool updated = m_thread->subject.toLower().startsWith(QStringLiteral("updated invitation"));
        in.title = (updated ? QStringLiteral("Updated invitation") : QStringLiteral("Invitation"))
            + QStringLiteral(": ") + title;
    } else {
        in.title = m_thread->subject;
    }
    const std::optional<Timestamp> start = event ? std::optional(event->start) : invite.start;
    const std::optional<Timestamp> end = event ? std::optional(event->end) : invite.end;
    const bool allDay = event ? event->allDay : invite.allDay;
    if (start)
        in.whenLine = inviteWhen(*start, end, allDay, m_controller->today());
    if (!m_timeLabel.isEmpty())
        in.timeLabel = m_timeLabel;
    if (event && event->meeting)
        in.meetingProvider = event->meeting->provider;
    else
        in.meetingProvider = invite.meetingProvider;
    in.series = event && event->recurringEventId && !event->recurringEventId->isEmpty();
    in.answer = answer.answer;
    // `event` refers into `answer`, so only this one member is moved out.
    in.onAnswer = std::move(answer.onAnswer);
    in.onOpen = m_onOpen;
    // The card itself stands for one invitation: three in the thread give "+2".
    in.moreCount = int(invites.size()) - 1;

    // Passing the current card lets it be replaced in the layout; on the first run it is null.
    m_card = InviteCard::replace(this, m_card, std::move(in));
    updateGeometry();
}
