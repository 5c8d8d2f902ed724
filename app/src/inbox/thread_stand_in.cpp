/*
 * Fills the whole page once, in the constructor, from a thread that must not be null, so later
 * changes to the thread do not appear. Each time the page is shown it takes the keyboard focus,
 * which lets Escape reach it and close its route.
 */
#include "inbox/thread_stand_in.h"

#include "inbox/inbox_screen.h"
#include "theme/mail_colors.h"
#include "widgets/navigator.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

ThreadStandIn::ThreadStandIn(MailThreadPtr thread, QWidget* parent) : QWidget(parent), m_thread(std::move(thread))
{
    setObjectName(QStringLiteral("threadStandIn"));
    setFocusPolicy(Qt::StrongFocus);
    // A child widget does not paint its Window colour by default, so the palette's background
    // needs this.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, MailColors::background());
    palette.setColor(QPalette::WindowText, MailColors::text());
    palette.setColor(QPalette::Base, MailColors::background());
    palette.setColor(QPalette::Text, MailColors::text());
    setPalette(palette);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 24, 32, 24);
    auto* subject = new QLabel(m_thread->subject, this);
    QFont font = subject->font();
    font.setPixelSize(20);
    font.setWeight(QFont::DemiBold);
    subject->setFont(font);
    subject->setWordWrap(true);
    // Markup in a subject shows as typed; QLabel would otherwise detect and render it.
    subject->setTextFormat(Qt::PlainText);
    layout->addWidget(subject);

    QString text;
    for (const MailMessagePtr& message : m_thread->messages) {
        text += message->sender + QStringLiteral(" <") + message->senderEmail + QStringLiteral(">\n\n");
        text += message->body + QStringLiteral("\n\n");
    }
    auto* body = new QPlainTextEdit(text, this);
    body->setReadOnly(true);
    body->setFrameShape(QFrame::NoFrame);
    // A click in the text must not take the focus from the page, which handles Escape.
    body->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(body, 1);
}

void ThreadStandIn::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        // The event stays accepted, so the parent does not get this Escape as well.
        Navigator::closeRouteOf(this, QVariant(int(ThreadResult::exited)));
        return;
    }
    QWidget::keyPressEvent(event);
}

void ThreadStandIn::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    setFocus(Qt::OtherFocusReason);
}
