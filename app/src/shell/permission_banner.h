#pragma once

#include <QFrame>
#include <QString>

#include <functional>

class QLabel;
class QPushButton;

// The strip at the top of the window that asks for a Google permission an
// account lacks: a lock-open icon, the text, "Later" and "Grant". Either
// button hides the banner; "Grant" then starts the re-consent.
class PermissionBanner : public QFrame
{
public:
    PermissionBanner(QString email, const QString& text, std::function<void(QString email)> grant,
                     QWidget* parent = nullptr);

    const QString& email() const { return m_email; }
    QString text() const;
    QPushButton* laterButton() const { return m_later; }
    QPushButton* grantButton() const { return m_grant; }

    // The lock-open icon.
    static void paintLockOpen(QPainter& painter, double size, const QColor& color);

private:
    QString m_email;
    QLabel* m_text;
    QPushButton* m_later;
    QPushButton* m_grant;
};
