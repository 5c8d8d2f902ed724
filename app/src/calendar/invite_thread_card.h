#pragma once

#include "models/mail_models.h"

#include <QWidget>

#include <functional>

class CalendarController;

// The invitation row of a thread in the phone inbox: the event with its
// answer buttons in place of the row's text lines.
class InviteThreadCard : public QWidget
{
    Q_OBJECT

public:
    InviteThreadCard(MailThreadPtr thread, QString accountId, CalendarController* controller, QString timeLabel,
                     std::function<void()> onOpen, QWidget* parent = nullptr);
    ~InviteThreadCard() override;

private:
    MailThreadPtr m_thread;
    QString m_accountId;
    CalendarController* m_controller;
    QString m_timeLabel;
    std::function<void()> m_onOpen;
};
