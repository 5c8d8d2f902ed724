/*
 * Answers notification calls over D-Bus and records them for a test to inspect. The public slots
 * take calls from the bus and the getters return copies of the records, all under one mutex, so a
 * test can read from another thread while calls come in. Signals go the other way: a test asks for
 * one, and it is posted to the event loop of the object's thread.
 */
#pragma once

#include <QDBusConnection>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <QVariantMap>

// A stand-in for the desktop's notification service on a test bus. It runs
// on a thread of its own, so that the window's blocking calls get answers.
class NotificationStandIn : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call
    {
        QString appName;
        uint replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
        // The number that Notify returned for this call, to be passed to invokeAction or
        // closeFromDesktop.
        uint number = 0;
    };

    QList<Call> calls() const
    {
        QMutexLocker lock(&m_mutex);
        return m_calls;
    }
    QList<uint> closeRequests() const
    {
        QMutexLocker lock(&m_mutex);
        return m_closed;
    }
    void setCapabilities(const QStringList& capabilities)
    {
        QMutexLocker lock(&m_mutex);
        m_capabilities = capabilities;
    }

    // Emitted on the stand-in's own thread, as the service would.
    void invokeAction(uint number, const QString& action)
    {
        // The call returns before the signal is emitted, so a test has to wait for the effect.
        QMetaObject::invokeMethod(this, [this, number, action] { emit ActionInvoked(number, action); },
                                  Qt::QueuedConnection);
    }
    void closeFromDesktop(uint number)
    {
        QMetaObject::invokeMethod(this, [this, number] { emit NotificationClosed(number, 2); }, Qt::QueuedConnection);
    }

public slots:
    QStringList GetCapabilities()
    {
        QMutexLocker lock(&m_mutex);
        return m_capabilities;
    }
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout)
    {
        QMutexLocker lock(&m_mutex);
        // A replacement keeps its number and does not advance the counter. The first new
        // notification gets 1, replacing 1 returns 1 again, and the next new one gets 2.
        const uint number = replacesId != 0 ? replacesId : ++m_next;
        m_calls.append({appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout, number});
        return number;
    }
    // Only records the request; no NotificationClosed signal follows from it.
    void CloseNotification(uint number)
    {
        QMutexLocker lock(&m_mutex);
        m_closed.append(number);
    }

signals:
    void ActionInvoked(uint id, const QString& action_key);
    void NotificationClosed(uint id, uint reason);

private:
    mutable QMutex m_mutex;
    QList<Call> m_calls;
    QList<uint> m_closed;
    QStringList m_capabilities{QStringLiteral("actions"), QStringLiteral("body")};
    uint m_next = 0;
};
