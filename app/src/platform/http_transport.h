#pragma once

#include "app_exception.h"

#include <QByteArray>
#include <QCoroTask>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QUrl>

#include <chrono>
#include <functional>

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

struct HttpRequest
{
    QByteArray method = "GET";
    QUrl url;
    HttpHeaders headers;
    QByteArray body;
    // No request waits forever: the whole transfer must end within this time.
    std::chrono::milliseconds timeout{60000};
    bool followRedirects = true;
    // Called at most once, when the status line and headers of the final
    // answer have arrived and the body may still be on its way.
    std::function<void()> onHead;
    // When set, the connection goes to this address instead of the one the
    // URL's host resolves to; the host name still goes into the Host header
    // and the TLS name check. Lets a caller connect to the address it vetted.
    QHostAddress connectAddress;
    // A body longer than this ends the request with an exception as soon as
    // it is known (declared length or bytes received); negative: no limit.
    qint64 maxBodyBytes = -1;

    QByteArray header(const QByteArray& name) const;
    void setHeader(const QByteArray& name, const QByteArray& value);
};

struct HttpResponse
{
    int status = 0;
    HttpHeaders headers;
    QByteArray body;
    QUrl finalUrl;  // after redirects

    QByteArray header(const QByteArray& name) const;  // case-insensitive, first match
};

// A request that got no HTTP answer at all. An HTTP error status is not an
// exception: it is returned as a response.
class HttpTransportException : public AppException
{
public:
    enum class Kind { Timeout, ConnectionReset, ConnectionRefused, HostNotFound, Ssl, TooLarge, Other };
    HttpTransportException(Kind kind, QString message) : AppException(std::move(message)), m_kind(kind) {}
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

// Sends one HTTP request. Google and sender hosts are reached only through this.
class HttpTransport
{
public:
    virtual ~HttpTransport() = default;
    virtual QCoro::Task<HttpResponse> send(HttpRequest request) = 0;
};

class QNetworkAccessManager;

// The production transport: one long-lived QNetworkAccessManager.
class NetworkHttpTransport final : public HttpTransport
{
public:
    NetworkHttpTransport();
    ~NetworkHttpTransport() override;
    QCoro::Task<HttpResponse> send(HttpRequest request) override;

private:
    QNetworkAccessManager* m_manager;
};
