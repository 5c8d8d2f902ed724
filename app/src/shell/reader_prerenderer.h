#pragma once

#include "shell/thread_prerenderer.h"

class EmailWebViewPool;

// Warms a thread's reader: the messages the reader would show expanded with
// an HTML body, each built into its document and handed to the pool.
class ReaderPrerenderer final : public ThreadPrerenderer
{
public:
    explicit ReaderPrerenderer(EmailWebViewPool& pool);
    QList<MailMessagePtr> readerEmailPages(const MailThreadPtr& thread) override;
    QCoro::Task<> prerenderMessage(QString accountId, MailThreadPtr thread, MailMessagePtr message,
                                   EmailPrefetchData knownImages) override;

private:
    EmailWebViewPool& m_pool;
};
