/*
 * Answers HTTP requests from a test's script instead of the network. send() records the request,
 * lets take() pick an answer, waits out the scripted delay on the given clock, then either throws
 * the scripted failure or reports the head, waits for the body and returns the response. Without a
 * clock the delays are skipped. The factories return a reply by value and the modifiers return a
 * reference to it, so calls can be chained.
 */
#include "scripted_http_transport.h"

#include <utility>

ScriptedReply ScriptedReply::json(int status, const QByteArray& body)
{
    ScriptedReply r;
    r.status = status;
    r.body = body;
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json; charset=UTF-8")));
    return r;
}

ScriptedReply ScriptedReply::fail(Failure failure)
{
    ScriptedReply r;
    r.failure = failure;
    return r;
}

ScriptedReply& ScriptedReply::withHeader(const QByteArray& name, const QByteArray& value)
{
    headers.append(qMakePair(name, value));
    return *this;
}

ScriptedReply& ScriptedReply::after(std::chrono::milliseconds d)
{
    delay = d;
    return *this;
}

ScriptedReply& ScriptedReply::bodyAfter(std::chrono::milliseconds d)
{
    bodyDelay = d;
    return *this;
}

void ScriptedHttpTransport::on(const QByteArray& method, const QString& urlPrefix, ScriptedReply reply,
                               bool persistent)
{
    m_rules.append(Rule{method, urlPrefix, std::move(reply), persistent});
}

// Tries the handler, then the rules in the order registered, then the queue. The first match wins,
// so a rule for a long prefix must be registered before one for a shorter prefix of it.
std::optional<ScriptedReply> ScriptedHttpTransport::take(const HttpRequest& request)
{
    if (handler) {
        if (auto r = handler(request))
            return r;
    }
    const QString url = request.url.toString(QUrl::FullyEncoded);
    for (qsizetype i = 0; i < m_rules.size(); ++i) {
        const Rule& rule = m_rules[i];
        if ((rule.method.isEmpty() || rule.method == request.method) && url.startsWith(rule.prefix)) {
            // Copied first, because `rule` refers into the list and is no longer valid after
            // removeAt().
            ScriptedReply r = rule.reply;
            if (!rule.persistent)
                m_rules.removeAt(i);
            return r;
        }
    }
    if (!m_queue.isEmpty())
        return m_queue.takeFirst();
    return std::nullopt;
}

QCoro::Task<HttpResponse> ScriptedHttpTransport::send(HttpRequest request)
{
    requests.append(request);
    std::optional<ScriptedReply> reply = take(request);
    if (!reply) {
        unexpected.append(request);
        throw HttpTransportException(HttpTransportException::Kind::ConnectionRefused,
                                     QStringLiteral("No scripted reply for ") + QString::fromLatin1(request.method)
                                         + u' ' + request.url.toString());
    }
    ++inFlight;
    maxInFlight = std::max(maxInFlight, inFlight);
    if (reply->delay.count() > 0 && m_clock)
        co_await m_clock->delay(reply->delay);
    // `inFlight` counts requests waiting for their answer's head.
    --inFlight;
    // A scripted failure skips both the head callback and the body delay, but not the first delay.
    if (reply->failure == ScriptedReply::Failure::None && request.onHead) {
        // Emptied before it is called, so this request cannot report its head twice.
        std::exchange(request.onHead, {})();
        if (reply->bodyDelay.count() > 0 && m_clock)
            co_await m_clock->delay(reply->bodyDelay);
    }
    using F = ScriptedReply::Failure;
    using K = HttpTransportException::Kind;
    switch (reply->failure) {
    case F::Timeout:
        throw HttpTransportException(K::Timeout, QStringLiteral("Request timed out."));
    case F::ConnectionReset:
        throw HttpTransportException(K::ConnectionReset, QStringLiteral("Connection reset by peer."));
    case F::ConnectionRefused:
        throw HttpTransportException(K::ConnectionRefused, QStringLiteral("Connection refused."));
    case F::None:
        break;
    }
    HttpResponse response;
    response.status = reply->status;
    response.headers = reply->headers;
    response.body = reply->body;
    response.finalUrl = request.url;
    co_return response;
}
