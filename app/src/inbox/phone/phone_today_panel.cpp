#include "phone_today_panel.h"

PhoneTodayPanel::PhoneTodayPanel(CalendarController* calendar, std::function<void()> onOpenCalendar,
                                 QWidget* composeButton, QWidget* parent)
    : QWidget(parent), m_calendar(calendar), m_onOpenCalendar(std::move(onOpenCalendar)),
      m_composeButton(composeButton)
{
    setObjectName(QStringLiteral("phone-today-panel"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    if (m_composeButton)
        m_composeButton->setParent(this);
}

PhoneTodayPanel::~PhoneTodayPanel() = default;
