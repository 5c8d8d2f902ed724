#pragma once

#include "models/mail_models.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

// Where the mailbox hands the Gmail side of a change the user made. Each call
// completes once the change is queued and saved (or, for a label, once Gmail
// created it), and fails when it could not even be queued.
class MailChangeOutbox
{
public:
    virtual ~MailChangeOutbox() = default;

    virtual QCoro::Task<> markRead(QString accountId, QString threadId) = 0;
    virtual QCoro::Task<> markUnread(QString accountId, QString threadId) = 0;
    virtual QCoro::Task<> archive(QString accountId, QString threadId) = 0;
    virtual QCoro::Task<> restoreToInbox(QString accountId, QString threadId) = 0;
    virtual QCoro::Task<> modifyLabels(QString accountId, QString threadId, QStringList add,
                                       QStringList remove) = 0;
    virtual QCoro::Task<> blockSenderAndReportSpam(QString accountId, QString threadId,
                                                   QString senderEmail) = 0;
    // Goes to Gmail directly: the new label's id is needed before it can be applied.
    virtual QCoro::Task<MailFolder> createLabel(QString accountId, QString name) = 0;
};
