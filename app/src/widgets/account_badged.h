#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>

struct MailAccount;
class QPainter;
class SenderAvatar;

// The fields of the receiving account that its badge shows.
struct BadgeAccount
{
    QString id;
    QString name;
    QString email;
    QColor accent;

    static BadgeAccount from(const MailAccount& account);
};

// A sender avatar with a letter badge over its lower right corner telling
// which account received the mail. The badge reaches 0.18 of its diameter
// past the avatar's right and bottom edges; the widget includes that reach.
class AccountBadged : public QWidget
{
    Q_OBJECT

public:
    AccountBadged(std::optional<BadgeAccount> account, double size, SenderAvatar* avatar, QWidget* parent = nullptr);

    SenderAvatar* avatar() const { return m_avatar; }
    QWidget* badge() const { return m_badge; }
    QSize sizeHint() const override;

    // The badge's circle for an avatar in the square `avatarRect`.
    static QRectF badgeRect(const QRectF& avatarRect);
    // Paints the badge into its circle `circle` (from badgeRect).
    static void paintBadge(QPainter& painter, const QRectF& circle, const BadgeAccount& account);

private:
    std::optional<BadgeAccount> m_account;
    double m_size;
    SenderAvatar* m_avatar;
    QWidget* m_badge = nullptr;
};
