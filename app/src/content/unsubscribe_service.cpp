#include "content/unsubscribe_service.h"

#include "content/links.h"
#include "content/parse_unsubscribe_info.h"
#include "content/unsubscribe_exception.h"

#include <QUrl>

UnsubscribeService::UnsubscribeService(std::shared_ptr<HttpTransport> http) : m_http(std::move(http))
{
    if (!m_http)
        m_http = std::make_shared<NetworkHttpTransport>();
}

QCoro::Task<> UnsubscribeService::performOneClick(MailUnsubscribeInfo info)
{
    if (!info.canOneClick())
        throw UnsubscribeException(QStringLiteral("This message does not provide a verified one-click request."));
    // The address comes from the mail: only https to a named host is posted
    // to, never a local or numeric address.
    const QUrl url(*info.oneClickUrl, QUrl::StrictMode);
    if (!url.isValid() || !isSafeWebUnsubscribe(url))
        throw UnsubscribeException(QStringLiteral("The unsubscribe address is invalid."));

    QByteArray agent = QByteArrayLiteral("Mozilla/5.0 (compatible; MirlMail/1.0");
    const QString site = makerSiteUrl();
    if (!site.isEmpty())
        agent += QByteArrayLiteral("; +") + site.toUtf8();
    agent += ')';

    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.followRedirects = false;
    request.setHeader("Accept", "text/plain, text/html;q=0.9, */*;q=0.1");
    request.setHeader("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
    request.setHeader("User-Agent", agent);
    request.body = info.oneClickPost->toUtf8();

    const std::shared_ptr<HttpTransport> http = m_http;
    const HttpResponse response = co_await http->send(std::move(request));
    if (response.status < 200 || response.status > 399) {
        throw UnsubscribeException(QStringLiteral("The sender rejected the unsubscribe request (")
                                   + QString::number(response.status) + QStringLiteral(")."));
    }
}
