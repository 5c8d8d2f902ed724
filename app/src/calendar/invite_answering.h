#pragma once

#include "calendar/duplicates.h"
#include "models/calendar_models.h"
#include "models/mail_models.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

class CalendarController;
class QWidget;

// How an invitation card in mail answers, shared by the reader's card and
// the phone inbox's: through the calendar when the event is there, else by
// e-mail to the organiser once the calendar around the invitation has been
// read. Lives as a child of the card's widget, whose toast host it uses and
// which it asks to rebuild when a load or an e-mail answer ends.
class InviteAnswering : public QObject
{
    Q_OBJECT

public:
    struct Answer
    {
        CalendarEventPtr event;  // the matching calendar event, or null
        std::optional<RsvpStatus> answer;
        std::function<void(RsvpStatus)> onAnswer;  // none: the buttons are disabled
        std::optional<QString> replyTo;            // where an e-mail answer goes, when one is allowed
    };

    InviteAnswering(QWidget* host, std::function<void()> rebuild);

    // For one build of the card: `message` is the one carrying `invite`.
    // Asks the controller once to load the calendar around the invitation.
    Answer answering(const QString& accountId, CalendarController* controller, const MailInvite& invite,
                     const MailMessagePtr& message, const MailThreadPtr& thread);

    bool loadRequested() const { return m_loadRequested; }
    bool loaded() const { return m_loaded; }
    bool sending() const { return m_sending; }

private:
    QCoro::Task<> load(QPointer<CalendarController> controller, MailInvite invite);
    void emailAnswer(QPointer<CalendarController> controller, QString accountId, MailThreadPtr thread,
                     MailMessagePtr message, RsvpStatus status);
    QCoro::Task<> sendEmailAnswer(QPointer<CalendarController> controller, QString accountId, MailThreadPtr thread,
                                  MailMessagePtr message, RsvpStatus status);

    QWidget* m_host;
    std::function<void()> m_rebuild;
    bool m_loadRequested = false;
    bool m_loaded = false;
    bool m_sending = false;
};
