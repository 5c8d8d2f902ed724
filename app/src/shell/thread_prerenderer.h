#pragma once

#include "mail/email_prefetch_cache.h"
#include "models/mail_models.h"

#include <QCoroTask>
#include <QList>
#include <QString>

// The reader's side of warming a thread before it is opened: which messages
// the reader would show expanded with an HTML body, and rendering one of
// them into a spare pooled web view. Installed by the reader; without one the
// root state only prefetches pictures.
class ThreadPrerenderer
{
public:
    virtual ~ThreadPrerenderer() = default;
    // The messages shown expanded with an HTML body, newest first.
    virtual QList<MailMessagePtr> readerEmailPages(const MailThreadPtr& thread) = 0;
    // Loads the message's web fonts from their cache, builds its document with
    // `knownImages` and hands it to the pool without waiting for it to show.
    virtual QCoro::Task<> prerenderMessage(QString accountId, MailThreadPtr thread, MailMessagePtr message,
                                           EmailPrefetchData knownImages) = 0;
};
