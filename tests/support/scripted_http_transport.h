#pragma once

#include "platform/clock.h"
#include "platform/http_transport.h"

#include <QList>

#include <functional>
#include <optional>

// One scripted answer: a response, or a failure without answer, after an
// optional delay measured on the transport's clock.
struct ScriptedReply
{
    enum class Failure { None, Timeout, ConnectionReset, ConnectionRefused };

    int status = 200;
    HttpHeaders headers;
    QByteArray body;
    std::chrono::milliseconds delay{0};
    // The body arrives this long after the status line and headers.
    std::chrono::milliseconds bodyDelay{0};
    Failure failure = Failure::None;

    static ScriptedReply json(int status, const QByteArray& body);
    static ScriptedReply fail(Failure failure);
    ScriptedReply& withHeader(const QByteArray& name, const QByteArray& value);
    ScriptedReply& after(std::chrono::milliseconds d);
    ScriptedReply& bodyAfter(std::chrono::milliseconds d);
};

// A transport for unit tests: records every request and answers from a
// script. Rules registered with on() are matched in order by method and URL
// prefix; then the FIFO queue of enqueue() answers. A request nothing answers
// is recorded in `unexpected` and fails like a refused connection.
class ScriptedHttpTransport final : public HttpTransport
{
public:
    explicit ScriptedHttpTransport(Clock* clock = nullptr) : m_clock(clock) {}

    QCoro::Task<HttpResponse> send(HttpRequest request) override;

    void enqueue(ScriptedReply reply) { m_queue.append(std::move(reply)); }
    // `persistent` rules answer every matching request; others answer once.
    void on(const QByteArray& method, const QString& urlPrefix, ScriptedReply reply, bool persistent = false);
    // Called before the rules; returning a reply answers the request.
    std::function<std::optional<ScriptedReply>(const HttpRequest&)> handler;

    QList<HttpRequest> requests;
    QList<HttpRequest> unexpected;
    int inFlight = 0;
    int maxInFlight = 0;
    int pendingScript() const { return int(m_queue.size() + m_rules.size()); }

private:
    struct Rule
    {
        QByteArray method;
        QString prefix;
        ScriptedReply reply;
        bool persistent;
    };
    std::optional<ScriptedReply> take(const HttpRequest& request);

    Clock* m_clock;
    QList<ScriptedReply> m_queue;
    QList<Rule> m_rules;
};
