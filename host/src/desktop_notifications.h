#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QUrl>

#include <map>
#include <optional>

// Meeting notifications through the desktop's notification service
// (org.freedesktop.Notifications): the meeting's title, up to two lines of
// text, a Join button when the meeting has a web link, and a dismiss button.
// A notification shown again under the same id replaces the earlier one.
class DesktopNotifications : public QObject
{
    Q_OBJECT
public:
    static const QString kService;
    static const QString kPath;
    static const QString kInterface;

    explicit DesktopNotifications(QDBusConnection bus, QObject* parent = nullptr);

    // True when the service showed it; false when there is no service or it
    // refused.
    bool show(const QString& id, const QString& title, const QString& body, const QString& joinUrl);

    // The first two non-empty lines of `body`, joined by a line feed.
    static QString bodyLines(const QString& body);
    // The link for the Join button: an http or https URL, else empty.
    static QUrl joinLink(const QString& joinUrl);

signals:
    // The notification itself was clicked.
    void clicked(const QString& id);
    // Join was chosen (only ever an http or https link).
    void joinRequested(const QUrl& url);

private slots:
    void onActionInvoked(uint notification, const QString& action);
    void onNotificationClosed(uint notification, uint reason);

private:
    struct Shown
    {
        QString id;
        QUrl joinUrl;
    };

    bool bodyMarkup();
    void close(uint notification);

    QDBusConnection m_bus;
    std::map<uint, Shown> m_shown;  // by the service's notification number
    std::optional<bool> m_bodyMarkup;
};
