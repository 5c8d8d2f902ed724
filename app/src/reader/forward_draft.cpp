#include "reader/forward_draft.h"

ComposeDraft forwardDraft(const MailThread& thread, const MailMessage& message, const Clock& clock)
{
    ComposeDraft draft;
    draft.subject = thread.subject.toLower().startsWith(QLatin1String("fwd:"))
        ? thread.subject
        : QStringLiteral("Fwd: ") + thread.subject;
    const QString sender = !message.sender.isEmpty() && message.sender != message.senderEmail
        ? message.sender + QStringLiteral(" <") + message.senderEmail + QLatin1Char('>')
        : message.senderEmail;
    QStringList lines{
        QStringLiteral("---------- Forwarded message ---------"),
        QStringLiteral("From: ") + sender,
        QStringLiteral("Date: ") + message.timeLabel(clock),
        QStringLiteral("Subject: ") + thread.subject,
    };
    if (!message.to.isEmpty())
        lines.append(QStringLiteral("To: ") + message.to);
    if (!message.cc.isEmpty())
        lines.append(QStringLiteral("Cc: ") + message.cc);
    draft.body = QStringLiteral("\n\n") + lines.join(QLatin1Char('\n')) + QStringLiteral("\n\n") + message.body();
    draft.threadId = thread.id;
    return draft;
}
