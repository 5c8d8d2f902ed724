#include "calendar/invite_answering.h"

#include "calendar/calendar_controller.h"
#include "calendar/event_details.h"
#include "calendar/invite_card.h"
#include "platform/async.h"
#include "widgets/toast_host.h"

#include <QWidget>

InviteAnswering::InviteAnswering(QWidget* host, std::function<void()> rebuild)
    : QObject(host), m_host(host), m_rebuild(std::move(rebuild))
{
}

InviteAnswering::Answer InviteAnswering::answering(const QString& accountId, CalendarController* controller,
                                                   const MailInvite& invite, const MailMessagePtr& message,
                                                   const MailThreadPtr& thread)
{
    Answer out;
    if (!controller)
        return out;
    out.event = controller->eventForInvite(accountId, invite);
    if (!out.event && !m_loadRequested) {
        m_loadRequested = true;
        fireAndForget(load(controller, invite), QStringLiteral("Loading the invitation's calendar failed"));
    }
    QPointer<InviteAnswering> self(this);
    QPointer<CalendarController> calendar(controller);
    if (out.event) {
        out.answer = controller->answerTo(*out.event);
        const CalendarEvent matched = *out.event;
        out.onAnswer = [self, calendar, matched](RsvpStatus status) {
            if (!self)
                return;
            // The toast host of the card as it is at the tap.
            fireAndForget(answerInvitation(calendar, matched, status, ToastHost::of(self->m_host)),
                          QStringLiteral("Answering an invitation failed"));
        };
        return out;
    }
    const bool allowed = (m_loaded || !invite.start) && controller->canAnswerByEmail(invite);
    out.answer = controller->emailedAnswer(accountId, invite);
    if (!out.answer)
        out.answer = sentInviteAnswer(thread, invite);
    if (allowed) {
        out.replyTo = controller->emailAnswerRecipient(invite);
        if (!m_sending) {
            out.onAnswer = [self, calendar, accountId, thread, message](RsvpStatus status) {
                if (self)
                    self->emailAnswer(calendar, accountId, thread, message, status);
            };
        }
    }
    return out;
}

QCoro::Task<> InviteAnswering::load(QPointer<CalendarController> controller, MailInvite invite)
{
    QPointer<InviteAnswering> self(this);
    if (controller) {
        try {
            auto loading = controller->loadInvite(invite);
            co_await loading;
        } catch (...) {
            // The mail path stays open when the calendar cannot be read.
        }
    }
    if (!self)
        co_return;
    m_loaded = true;
    m_rebuild();
}

void InviteAnswering::emailAnswer(QPointer<CalendarController> controller, QString accountId, MailThreadPtr thread,
                                  MailMessagePtr message, RsvpStatus status)
{
    if (m_sending)
        return;
    fireAndForget(sendEmailAnswer(controller, std::move(accountId), std::move(thread), std::move(message), status),
                  QStringLiteral("Answering an invitation by e-mail failed"));
}

QCoro::Task<> InviteAnswering::sendEmailAnswer(QPointer<CalendarController> controller, QString accountId,
                                               MailThreadPtr thread, MailMessagePtr message, RsvpStatus status)
{
    QPointer<InviteAnswering> self(this);
    const QPointer<ToastHost> toasts = ToastHost::of(m_host);
    const QString title = message && message->invite ? message->invite->title : QString();
    m_sending = true;
    m_rebuild();
    std::optional<QString> failure;
    try {
        if (controller) {
            auto sending = controller->answerByEmail(accountId, thread, message, status);
            co_await sending;
        }
    } catch (...) {
        failure = currentExceptionText();
    }
    if (failure)
        showCalendarToast(toasts, QStringLiteral("Could not answer: ") + *failure);
    else
        showCalendarToast(toasts, inviteAnswerWord(status)
                                      + (title.isEmpty() ? QString() : QStringLiteral(": ") + title)
                                      + QStringLiteral(" · sent to the organizer"));
    if (!self)
        co_return;
    m_sending = false;
    m_rebuild();
}
