#include "invite_thread_card.h"

InviteThreadCard::InviteThreadCard(MailThreadPtr thread, QString accountId, CalendarController* controller,
                                   QString timeLabel, std::function<void()> onOpen, QWidget* parent)
    : QWidget(parent), m_thread(std::move(thread)), m_accountId(std::move(accountId)), m_controller(controller),
      m_timeLabel(std::move(timeLabel)), m_onOpen(std::move(onOpen))
{
}

InviteThreadCard::~InviteThreadCard() = default;
