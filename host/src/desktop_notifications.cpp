/*
 * Shows meeting notifications over D-Bus and turns the service's signals back into Qt signals.
 * show() builds a Notify call, waits for the reply and files the returned number in m_shown with
 * the caller's id and the checked link. The two slots look that number up, which is how a click
 * finds its meeting and how signals for other programs are ignored. An entry goes when the service
 * reports the notification closed or when a replacement comes back under another number.
 */
#include "desktop_notifications.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QStringList>
#include <QVariantMap>

const QString DesktopNotifications::kService = QStringLiteral("org.freedesktop.Notifications");
const QString DesktopNotifications::kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString DesktopNotifications::kInterface = QStringLiteral("org.freedesktop.Notifications");

namespace {

// These keys go out with Notify and come back in ActionInvoked, so both sides must use the same
// constants. "default" is the key the notification specification gives to a click on the
// notification itself.
const QString kDefaultAction = QStringLiteral("default");
const QString kJoinAction = QStringLiteral("join");
const QString kDismissAction = QStringLiteral("dismiss");

// A service that is there answers at once; one that hangs must not hold the
// window for long.
constexpr int kCallTimeoutMs = 2000;

}  // namespace

// The slots are found by name and signature at run time; a change to either must be repeated in
// these strings, as the compiler does not check them.
DesktopNotifications::DesktopNotifications(QDBusConnection bus, QObject* parent) : QObject(parent), m_bus(bus)
{
    // Naming the service makes the bus deliver only what its owner sends.
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                  SLOT(onNotificationClosed(uint, uint)));
}

QString DesktopNotifications::bodyLines(const QString& body)
{
    QStringList lines;
    // "A\n\nB\nC" gives "A\nB": empty lines do not count towards the two.
    for (const QString& line : body.split(u'\n')) {
        if (line.isEmpty())
            continue;
        lines.append(line);
        if (lines.size() == 2)
            break;
    }
    return lines.join(u'\n');
}

QUrl DesktopNotifications::joinLink(const QString& joinUrl)
{
    const QUrl url(joinUrl, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return {};
    if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))
        return {};
    return url;
}

bool DesktopNotifications::show(const QString& id, const QString& title, const QString& body, const QString& joinUrl)
{
    if (!m_bus.isConnected())
        return false;

    // Checked here once and stored with the entry, so the Join handler can emit it without parsing
    // again.
    const QUrl join = joinLink(joinUrl);
    // A flat list of key and label in turn; each action must add both.
    QStringList actions{kDefaultAction, QStringLiteral("Open")};
    if (!join.isEmpty())
        actions << kJoinAction << QStringLiteral("Join");
    actions << kDismissAction << QStringLiteral("Dismiss");

    QString text = bodyLines(body);
    // A service that reads markup in the body would take "<" and "&" of a
    // meeting's text as markup.
    if (bodyMarkup())
        text = text.toHtmlEscaped();

    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("app.mirlmail.mail"));

    // The same meeting again replaces its notification when it is still open.
    uint replaces = 0;
    // The map is keyed by number, so finding an id means a walk through it. If none matches,
    // `replaces` stays 0, which asks for a new notification.
    for (const auto& [number, shown] : m_shown) {
        if (shown.id == id)
            replaces = number;
    }

    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    call << QStringLiteral("Mirl Mail") << replaces << QStringLiteral("app.mirlmail.mail") << title << text << actions
         << hints << int(0);  // a reminder stays until the user acts on it
    // Blocks for up to two seconds. On failure m_shown is left as it was, so an earlier
    // notification under this id still answers clicks.
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    bool ok = false;
    const uint number = reply.arguments().constFirst().toUInt(&ok);
    if (!ok)
        return false;
    // The service may hand out a new number even though a replacement was asked for; dropping the
    // old one keeps a single entry per id.
    if (replaces != 0 && replaces != number)
        m_shown.erase(replaces);
    m_shown[number] = Shown{id, join};
    return true;
}

bool DesktopNotifications::bodyMarkup()
{
    if (m_bodyMarkup)
        return *m_bodyMarkup;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return true;  // not known: escaping is the safe side
    // Only a real answer is remembered. After a failed call the next notification asks again.
    m_bodyMarkup = reply.arguments().constFirst().toStringList().contains(QStringLiteral("body-markup"));
    return *m_bodyMarkup;
}

void DesktopNotifications::onActionInvoked(uint notification, const QString& action)
{
    const auto it = m_shown.find(notification);
    if (it == m_shown.end())
        return;  // another program's notification
    // A copy, because a slot connected to the signals below could change m_shown and leave a
    // reference dangling.
    const Shown shown = it->second;
    if (action == kDefaultAction) {
        emit clicked(shown.id);
    } else if (action == kJoinAction) {
        if (!shown.joinUrl.isEmpty())
            emit joinRequested(shown.joinUrl);
    } else if (action == kDismissAction) {
        // The entry stays until NotificationClosed arrives.
        close(notification);
    }
}

void DesktopNotifications::onNotificationClosed(uint notification, uint /*reason*/) { m_shown.erase(notification); }

void DesktopNotifications::close(uint notification)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CloseNotification"));
    call << notification;
    // The reply is not waited for, so dismissing cannot stall the window.
    m_bus.asyncCall(call);
}
