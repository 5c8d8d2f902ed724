#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

// The answer to one method call on a channel: a value, an error, or "not
// implemented" (the receiving end has no such method).
struct MethodCallResult
{
    enum class Kind { Success, Error, NotImplemented };

    Kind kind = Kind::NotImplemented;
    QVariant value;
    QString errorCode;
    QString errorMessage;

    static MethodCallResult success(QVariant value = {});
    static MethodCallResult error(QString code, QString message = {});
    static MethodCallResult notImplemented();
    bool isSuccess() const { return kind == Kind::Success; }
};

class MethodChannel;

// One end of an in-process method channel. A call made on one end runs the
// other end's handler on a later turn of the event loop (never inside the
// caller's stack, like a real engine-to-host channel) and resumes the caller
// with its answer. An end without a handler answers "not implemented".
class MethodChannelEnd : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<MethodCallResult(const QString& method, const QVariant& argument)>;

    QString name() const { return m_name; }
    void setMethodCallHandler(Handler handler) { m_handler = std::move(handler); }
    bool hasHandler() const { return bool(m_handler); }

    // Calls `method` on the other end. When the other end is gone the
    // answer is "not implemented".
    QCoro::Task<MethodCallResult> invokeMethod(QString method, QVariant argument = {});

    // Sends a call whose answer nobody reads.
    void send(QString method, QVariant argument = {});

    // Runs this end's handler now (used by the peer).
    MethodCallResult handle(const QString& method, const QVariant& argument);

private:
    friend class MethodChannel;
    explicit MethodChannelEnd(QString name, QObject* parent) : QObject(parent), m_name(std::move(name)) {}

    QString m_name;
    Handler m_handler;
    QPointer<MethodChannelEnd> m_peer;
};

// A named channel with its two ends: the application's and the host's.
class MethodChannel : public QObject
{
    Q_OBJECT
public:
    explicit MethodChannel(QString name, QObject* parent = nullptr);

    QString name() const { return m_name; }
    MethodChannelEnd* appEnd() const { return m_app; }
    MethodChannelEnd* hostEnd() const { return m_host; }

private:
    QString m_name;
    MethodChannelEnd* m_app;
    MethodChannelEnd* m_host;
};
