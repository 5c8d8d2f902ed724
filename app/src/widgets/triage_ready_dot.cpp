/*
 * Keeps a dot over a wrapped child: the session's changed signal runs follow, which sets the dot's
 * visibility, and a resize puts the dot back in its corner.
 */
#include "triage_ready_dot.h"

#include "controller/mail_controller.h"
#include "mail/triage_session.h"
#include "theme/mail_colors.h"
#include "widgets/corner_dot.h"

#include <QVBoxLayout>

TriageReadyDot::TriageReadyDot(TriageSession* session, QWidget* child, int top, int right, QWidget* parent)
    : QWidget(parent), m_session(session), m_child(child), m_top(top), m_right(right)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
    m_dot = new CornerDot(this, &MailColors::danger);
    m_dot->setObjectName(QStringLiteral("triage-ready-dot"));
    if (m_session)
        connect(m_session, &TriageSession::changed, this, &TriageReadyDot::follow);
    follow();
}

void TriageReadyDot::follow()
{
    const bool ready = m_session && m_session->ready();
    // isHidden reads the dot's own flag, so the test also holds while the parent is not on screen.
    if (m_dot->isHidden() == ready)
        m_dot->setVisible(ready);
    m_dot->raise();
}

void TriageReadyDot::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // At width 40 with right 4, x is 40 - 4 - 8 = 28.
    m_dot->move(width() - m_right - kDot, m_top);
}
