#include "content/unsubscribe_service.h"

#include "content/links.h"
#include "content/parse_unsubscribe_info.h"
#include "content/unsubscribe_exception.h"

#include <QUrl>

UnsubscribeService::UnsubscribeService(std::shared_ptr<HttpTransport> http, AddressPolicy policy,
                                       HostResolver resolver)
    : m_http(std::move(http)), m_policy(std::move(policy)), m_resolver(std::move(resolver))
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

    // A name can resolve into the user's own network: every address is vetted,
    // and the post connects to the vetted one.
    // Members are copied first: the service may go away during the lookup.
    const AddressPolicy policy = m_policy;
    const std::shared_ptr<HttpTransport> http = m_http;
    auto lookup = m_resolver(url.host());
    const QList<QHostAddress> addresses = co_await lookup;
    if (addresses.isEmpty()) {
        throw HttpTransportException(HttpTransportException::Kind::HostNotFound,
                                     QStringLiteral("Host ") + url.host() + QStringLiteral(" not found"));
    }
    for (const QHostAddress& address : addresses) {
        if (!policy(address))
            throw UnsubscribeException(QStringLiteral("The unsubscribe address is invalid."));
    }

    HttpRequest request;
    request.method = "POST";
    request.connectAddress = addresses.first();
    request.url = url;
    request.followRedirects = false;
    request.setHeader("Accept", "text/plain, text/html;q=0.9, */*;q=0.1");
    request.setHeader("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
    request.setHeader("User-Agent", agent);
    request.body = info.oneClickPost->toUtf8();

    auto send = http->send(std::move(request));
    const HttpResponse response = co_await send;
    if (response.status < 200 || response.status > 399) {
        throw UnsubscribeException(QStringLiteral("The sender rejected the unsubscribe request (")
                                   + QString::number(response.status) + QStringLiteral(")."));
    }
}
