#pragma once

#include "platform/app_exception.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class JsonWriter;
class MailThread;

// A Gmail filter being made from a thread. It only ever removes labels:
// archiving takes "INBOX" away, marking read takes "UNREAD" away.
struct MailFilter
{
    QString from;
    QString to;
    QString subject;
    QString hasWords;  // further Gmail search words
    bool archive = false;
    bool markRead = false;

    // Prefilled from the last message someone else sent in the thread.
    static MailFilter likeThread(const MailThread& thread, const QString& ownAddress);

    // The Gmail search text of the criteria.
    QString query() const;
    // The search for existing mail the filter would still change.
    QString applyQuery() const;
    QStringList removeLabelIds() const;
    bool hasCriteria() const;
    bool hasAction() const { return archive || markRead; }

    // The body of the Gmail filter create request.
    void writeGmailJson(JsonWriter& out) const;
    QByteArray toGmailJson() const;
};

// The account has not granted the permission to manage filters.
class MailFilterPermissionException : public AppException
{
public:
    explicit MailFilterPermissionException(QString email);
    const QString& email() const { return m_email; }

private:
    QString m_email;
};
