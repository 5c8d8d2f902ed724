/*
 * Sends HTTP requests through Qt's network manager as coroutines and turns the outcome into either
 * a response or a typed exception. The request is translated into a QNetworkRequest, signal
 * handlers watch the headers and the body size while the transfer runs, and the coroutine sleeps
 * until the reply finishes or the wait runs out. Afterwards the checks run in a fixed order: reply
 * gone, still running, too large, connection failure, and last a normal answer. An HTTP error
 * status counts as an answer.
 */
#include "http_transport.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <memory>
#include <utility>

namespace {

// Returns the first match. A missing header and a header with an empty value both come back empty.
QByteArray findHeader(const HttpHeaders& headers, const QByteArray& name)
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// Errors without a case of their own, such as proxy errors, become Other.
HttpTransportException::Kind kindOf(QNetworkReply::NetworkError error)
{
    using K = HttpTransportException::Kind;
    switch (error) {
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:  // the transfer time-out aborts this way
        return K::Timeout;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
        return K::ConnectionReset;
    case QNetworkReply::ConnectionRefusedError:
        return K::ConnectionRefused;
    case QNetworkReply::HostNotFoundError:
        return K::HostNotFound;
    case QNetworkReply::SslHandshakeFailedError:
        return K::Ssl;
    default:
        return K::Other;
    }
}

}  // namespace

QByteArray HttpRequest::header(const QByteArray& name) const { return findHeader(headers, name); }

// An existing entry keeps its place and the spelling of its name; only the value changes. Setting
// "accept" when "Accept" is present leaves one entry, "Accept". Only the first match is replaced.
void HttpRequest::setHeader(const QByteArray& name, const QByteArray& value)
{
    for (auto& h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
            h.second = value;
            return;
        }
    }
    headers.append({name, value});
}

QByteArray HttpResponse::header(const QByteArray& name) const { return findHeader(headers, name); }

NetworkHttpTransport::NetworkHttpTransport() : m_manager(new QNetworkAccessManager) {}

// Deletion waits for the event loop. The replies are children of the manager and go with it, which
// a send() still waiting sees as a null QPointer.
NetworkHttpTransport::~NetworkHttpTransport() { m_manager->deleteLater(); }

// The request is taken by value so that it lives in the coroutine frame: it is read again after
// the wait, when the caller's own object may be gone. Nothing after the wait uses a member of this
// class.
QCoro::Task<HttpResponse> NetworkHttpTransport::send(HttpRequest request)
{
    QUrl target = request.url;
    QNetworkRequest req;
    if (!request.connectAddress.isNull()) {
        const QString host = request.url.host();
        const int port = request.url.port();
        const QHostAddress literal(host);
        // QUrl::host() gives an IPv6 literal without brackets, but the Host header needs them:
        // "::1" becomes "[::1]". Other names are put in their ASCII form.
        const QByteArray name = literal.protocol() == QAbstractSocket::IPv6Protocol
                                    ? "[" + host.toLatin1() + "]"
                                    : QUrl::toAce(host);
        // port() is -1 when the URL names none, and then no port is added. With port 8443 the
        // value is "example.com:8443".
        req.setRawHeader("Host", name + (port >= 0 ? ":" + QByteArray::number(port) : QByteArray()));
        req.setPeerVerifyName(host);
        // HTTP/2 would name the address, not the host, as the authority.
        req.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        // Only the host part changes; scheme, port, path and query stay as they were.
        target.setHost(request.connectAddress.toString());
    }
    req.setUrl(target);
    for (const auto& [name, value] : request.headers)
        req.setRawHeader(name, value);
    req.setTransferTimeout(int(request.timeout.count()));
    // With a pinned address redirects are left to the caller, since the new location could name a
    // host to which that address does not belong. Otherwise they are followed, except from https
    // to http.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                     request.followRedirects && request.connectAddress.isNull()
                                             ? QNetworkRequest::NoLessSafeRedirectPolicy
                                             : QNetworkRequest::ManualRedirectPolicy);
    QPointer<QNetworkReply> reply =
        m_manager->sendCustomRequest(req, request.method, request.body);
    if (request.onHead) {
        // The callback sits behind a shared pointer because the lambda below is not mutable and
        // still has to empty it.
        auto onHead = std::make_shared<std::function<void()>>(std::move(request.onHead));
        const bool follow = request.followRedirects && request.connectAddress.isNull();
        QNetworkReply* raw = reply.data();
        QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, [raw, onHead, follow] {
            const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (!status.isValid() || !*onHead)
                return;
            // A redirect that is followed is not the answer yet.
            const int code = status.toInt();
            if (follow && code >= 300 && code < 400 && raw->hasRawHeader("Location"))
                return;
            // Emptied before it is called, so a later metaDataChanged, even one raised from inside
            // the callback, does not call it again.
            std::exchange(*onHead, {})();
        });
    }
    // Shared between the handlers and this coroutine, which reads it after the wait.
    auto tooLarge = std::make_shared<bool>(false);
    if (request.maxBodyBytes >= 0) {
        const qint64 limit = request.maxBodyBytes;
        QNetworkReply* r = reply.data();
        const auto cutOff = [r, tooLarge] {
            if (!*tooLarge) {
                *tooLarge = true;
                // The flag is set first because abort() can emit signals at once, and they may
                // lead back into these handlers.
                r->abort();
            }
        };
        // Stops early when the declared length is over the limit. A body without a declared length
        // is caught by the progress handler below, by the bytes received.
        QObject::connect(r, &QNetworkReply::metaDataChanged, r, [r, limit, cutOff] {
            const QVariant length = r->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid() && length.toLongLong() > limit)
                cutOff();
        });
        QObject::connect(r, &QNetworkReply::downloadProgress, r, [limit, cutOff](qint64 received, qint64) {
            if (received > limit)
                cutOff();
        });
    }
    // The transfer time-out aborts the reply; the extra margin only guards the wait itself.
    co_await qCoro(reply.data()).waitForFinished(request.timeout + std::chrono::seconds(5));
    if (!reply)
        throw HttpTransportException(HttpTransportException::Kind::Other, QStringLiteral("Request was abandoned."));
    // Reached when the reply outlasts the wait, which is 65 seconds for the default time-out of
    // 60.
    if (!reply->isFinished()) {
        reply->abort();
        reply->deleteLater();
        throw HttpTransportException(HttpTransportException::Kind::Timeout, QStringLiteral("Request timed out."));
    }
    // Has to come before the error check: the abort above leaves OperationCanceledError on the
    // reply, which kindOf() would report as a time-out.
    if (*tooLarge) {
        reply->deleteLater();
        throw HttpTransportException(HttpTransportException::Kind::TooLarge, QStringLiteral("Response too large."));
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Connection-level errors (codes below 100) mean no complete answer, even when
    // a status line had already arrived (a transfer cut short by the time-out).
    const int error = int(reply->error());
    // A 404 has a valid status and error 203, so it is returned as a response. A 200 cut off by an
    // abort has error 5 and throws.
    if (!status.isValid() || (error > 0 && error < 100)) {
        const auto kind = kindOf(reply->error());
        const QString message = reply->errorString();
        reply->deleteLater();
        throw HttpTransportException(kind, message);
    }
    HttpResponse response;
    response.status = status.toInt();
    for (const auto& pair : reply->rawHeaderPairs())
        response.headers.append(pair);
    response.body = reply->readAll();
    response.finalUrl = reply->url();
    if (!request.connectAddress.isNull())
        response.finalUrl = request.url;  // redirects are not followed to a pinned address
    reply->deleteLater();
    co_return response;
}
