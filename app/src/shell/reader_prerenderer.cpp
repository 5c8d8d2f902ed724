#include "shell/reader_prerenderer.h"

#include "content/email_fonts.h"
#include "platform/async.h"
#include "reader/web/email_document.h"
#include "reader/web/email_web_view_pool.h"
#include "reader/web/rich_email_body.h"

ReaderPrerenderer::ReaderPrerenderer(EmailWebViewPool& pool) : m_pool(pool) {}

QList<MailMessagePtr> ReaderPrerenderer::readerEmailPages(const MailThreadPtr& thread)
{
    return ::readerEmailPages(*thread);
}

QCoro::Task<> ReaderPrerenderer::prerenderMessage(QString, MailThreadPtr, MailMessagePtr message,
                                                  EmailPrefetchData knownImages)
{
    // The fonts come from their cache only; nothing is downloaded here.
    auto loading = emailFonts().load(message->htmlBody().value_or(QString()));
    co_await std::move(loading);
    // Handed over without waiting for the page to show.
    fireAndForget(m_pool.prerender(emailDocumentForMessage(*message, knownImages.images())),
                  QStringLiteral("Prerendering a message failed"));
    co_return;
}
