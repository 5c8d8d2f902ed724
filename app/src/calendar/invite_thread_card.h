#pragma once

#include "models/mail_models.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class CalendarController;
class InviteAnswering;
class InviteCard;

// The invitation row of a thread in the phone inbox: the event with its
// answer buttons in place of the row's text lines. It shows the thread's
// last invitation, with a "+N more" chip and stacked edges when the thread
// holds more, and rebuilds on every change of the calendar.
class InviteThreadCard : public QWidget
{
    Q_OBJECT

public:
    InviteThreadCard(MailThreadPtr thread, QString accountId, CalendarController* controller, QString timeLabel,
                     std::function<void()> onOpen, QWidget* parent = nullptr);
    ~InviteThreadCard() override;

    // Null when the thread holds no invitation.
    InviteCard* card() const { return m_card; }

private:
    void rebuild();

    MailThreadPtr m_thread;
    QString m_accountId;
    QPointer<CalendarController> m_controller;
    QString m_timeLabel;
    std::function<void()> m_onOpen;
    InviteAnswering* m_answering = nullptr;
    InviteCard* m_card = nullptr;
};
