/*
 * Builds messages and threads with fixed recipients, date label and snippet, so a test states just
 * the values it checks. A message given no sent time keeps only its "Mar 2" label, the text tests
 * then expect as its date.
 */
#pragma once

#include "models/mail_models.h"

#include <QString>

// Messages and threads for the reader tests.
namespace readerfix {

inline MailMessagePtr message(const QString& sender, const QString& email, const QString& body,
                              std::optional<Timestamp> sentAt = std::nullopt, bool mine = false)
{
    auto m = std::make_shared<MailMessage>(sender, email, QStringLiteral("Ann Lee, Bo"), QStringLiteral("Mar 2"), body);
    m->sentAt = sentAt;
    m->isMine = mine;
    m->to = QStringLiteral("Ann Lee <ann@lee.org>");
    return m;
}

inline MailThreadPtr makeThread(const QString& id, const QString& subject, QList<MailMessagePtr> messages = {})
{
    return std::make_shared<MailThread>(id, QStringLiteral("Cy"), QStringLiteral("cy@x.org"), subject,
                                        QStringLiteral("snippet"), QString(), QStringLiteral("Mar 2"), messages);
}

inline Timestamp todayAt(int hour, int minute)
{
    // Reads the system clock, so it suits widgets that are not handed a ManualClock.
    const QDate d = Clock::system().now().date();
    return Timestamp::local(d.year(), d.month(), d.day(), hour, minute);
}

}  // namespace readerfix
