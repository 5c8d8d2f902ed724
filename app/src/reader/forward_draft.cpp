/*
 * Builds a plain-text compose draft out of a message and its thread. The subject, in the draft and
 * in the quoted header, is the thread's, and fields not set here keep the defaults of
 * ComposeDraft.
 */
#include "reader/forward_draft.h"

#include <QLocale>

namespace {

// The recipient reads the header on another day: an absolute date and time,
// never the list's "Today 3:41 PM".
QString forwardedDate(const MailMessage& message, const Clock& clock)
{
    if (!message.sentAt)
        return message.timeLabel(clock);
    // The locale is fixed, so day and month names stay English on any system. A local time of
    // 15:41 ends in "at 3:41 PM".
    return QLocale(QLocale::English, QLocale::UnitedStates)
        .toString(message.sentAt->toLocal().toQDateTime(), QStringLiteral("ddd, MMM d, yyyy 'at' h:mm AP"));
}

}  // namespace

ComposeDraft forwardDraft(const MailThread& thread, const MailMessage& message, const Clock& clock)
{
    ComposeDraft draft;
    // The test ignores case: "FWD: Lunch" stays as it is, while "Fw: Lunch" becomes "Fwd: Fw:
    // Lunch".
    draft.subject = thread.subject.toLower().startsWith(QLatin1String("fwd:"))
        ? thread.subject
        : QStringLiteral("Fwd: ") + thread.subject;
    // A name that is empty or merely repeats the address is left out, leaving the bare address.
    const QString sender = !message.sender.isEmpty() && message.sender != message.senderEmail
        ? message.sender + QStringLiteral(" <") + message.senderEmail + QLatin1Char('>')
        : message.senderEmail;
    QStringList lines{
        QStringLiteral("---------- Forwarded message ---------"),
        QStringLiteral("From: ") + sender,
        QStringLiteral("Date: ") + forwardedDate(message, clock),
        QStringLiteral("Subject: ") + thread.subject,
    };
    if (!message.to.isEmpty())
        lines.append(QStringLiteral("To: ") + message.to);
    if (!message.cc.isEmpty())
        lines.append(QStringLiteral("Cc: ") + message.cc);
    // The leading line breaks leave room to type above the quoted header.
    draft.body = QStringLiteral("\n\n") + lines.join(QLatin1Char('\n')) + QStringLiteral("\n\n") + message.body();
    draft.threadId = thread.id;
    return draft;
}
