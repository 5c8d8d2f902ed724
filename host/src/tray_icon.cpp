#include "tray_icon.h"

#include <QSystemTrayIcon>

namespace {

constexpr int kBalloonMilliseconds = 10000;

}  // namespace

SystemTrayIcon::SystemTrayIcon(QObject* parent) : TrayIcon(parent), m_icon(std::make_unique<QSystemTrayIcon>())
{
    connect(m_icon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // The context menu opens by itself; the other clicks open the window.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            emit activated();
    });
    connect(m_icon.get(), &QSystemTrayIcon::messageClicked, this, &TrayIcon::messageClicked);
}

SystemTrayIcon::~SystemTrayIcon() = default;

bool SystemTrayIcon::add()
{
    m_icon->show();
    return isShown();
}

bool SystemTrayIcon::isShown() const
{
    return m_icon->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

void SystemTrayIcon::update(const QIcon& icon, const QString& tip)
{
    // Set even while no tray is there, so the icon is current when one appears.
    m_icon->setIcon(icon);
    m_icon->setToolTip(tip);
}

void SystemTrayIcon::setMenu(QMenu* menu) { m_icon->setContextMenu(menu); }

bool SystemTrayIcon::showMessage(const QString& title, const QString& body)
{
    if (!isShown() || !QSystemTrayIcon::supportsMessages())
        return false;
    m_icon->showMessage(title, body, m_icon->icon(), kBalloonMilliseconds);
    return true;
}
