#pragma once

#include <QObject>
#include <QString>

#include <functional>

// The one object a mail page reaches over the web channel: it posts a
// (channel, message) pair and can do nothing else.
class EmailPageBridge final : public QObject
{
    Q_OBJECT
public:
    using Receiver = std::function<void(const QString& channel, const QString& message)>;

    explicit EmailPageBridge(Receiver receiver, QObject* parent = nullptr)
        : QObject(parent), m_receiver(std::move(receiver))
    {
    }

    Q_INVOKABLE void post(const QString& channel, const QString& message)
    {
        if (m_receiver)
            m_receiver(channel, message);
    }

private:
    Receiver m_receiver;
};
