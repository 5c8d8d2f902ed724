#include "email_scheme_handler.h"

#include "email_document.h"
#include "email_document_folder.h"
#include "email_scheme.h"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>

EmailSchemeHandler::EmailSchemeHandler(std::shared_ptr<const EmailDocumentFolder> folder, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), m_folder(std::move(folder))
{
}

void EmailSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job)
{
    const QUrl url = job->requestUrl();
    if (job->requestMethod() != "GET" || url.host() != QLatin1String(emailDocumentHost) || url.hasQuery()
        || !url.userInfo().isEmpty() || url.port() != -1) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    const QString path = url.path(QUrl::FullyDecoded);
    const QString name = path.mid(1);
    if (!path.startsWith(QLatin1Char('/')) || !EmailDocumentFolder::isDocumentFileName(name)) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    std::optional<QByteArray> bytes = m_folder->read(name);
    if (!bytes) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // Only documents that open with our head: the security policy is in force
    // before a byte of the mail.
    if (!bytes->startsWith(emailDocumentHead())) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    auto* buffer = new QBuffer(job);
    buffer->setData(std::move(*bytes));
    buffer->open(QIODevice::ReadOnly);
    job->reply(QByteArrayLiteral("text/html"), buffer);
}
