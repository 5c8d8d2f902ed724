/*
 * Composes a sender avatar with a small badge for the receiving account. The constructor adopts
 * the avatar as a child at the top left and adds a Badge child only if an account is given. Badge
 * placement and the widget's size both come from badgeRect(), so a change to that formula moves
 * them together. The static paintBadge() draws from a circle and the account fields alone, and
 * Badge calls it from its paint event.
 */
#include "account_badged.h"

#include "avatar_painting.h"
#include "sender_avatar.h"

#include "models/mail_models.h"
#include "theme/mail_colors.h"

#include <QPainter>

#include <cmath>

namespace {

// The badge over the avatar (a child of its own, so it sits above it and has its tooltip).
class Badge : public QWidget
{
public:
    Badge(BadgeAccount account, QRectF circle, QWidget* parent)
        : QWidget(parent), m_account(std::move(account))
    {
        setObjectName(QStringLiteral("account-badge-") + m_account.id);
        setToolTip(m_account.email);
        // Widgets sit on whole pixels but the circle does not, so the badge takes the smallest
        // whole rectangle around it and keeps the fractional rest in m_circle. For a 40 px avatar
        // the circle starts at 24.42, the widget at 24, and m_circle at 0.42.
        const QRect outer = circle.toAlignedRect();
        setGeometry(outer);
        m_circle = circle.translated(-outer.topLeft());
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        AccountBadged::paintBadge(p, m_circle, m_account);
    }

private:
    BadgeAccount m_account;
    QRectF m_circle;
};

}  // namespace

BadgeAccount BadgeAccount::from(const MailAccount& account)
{
    return {account.id, account.name, account.email, QColor::fromRgba(account.accent)};
}

AccountBadged::AccountBadged(std::optional<BadgeAccount> account, double size, SenderAvatar* avatar, QWidget* parent)
    : QWidget(parent), m_account(std::move(account)), m_size(size), m_avatar(avatar)
{
    // The avatar must not be null; from here on this widget owns it as its parent.
    avatar->setParent(this);
    avatar->setGeometry(0, 0, qRound(size), qRound(size));
    if (m_account) {
        m_badge = new Badge(*m_account, badgeRect(QRectF(0, 0, size, size)), this);
        m_badge->raise();
    }
    setFixedSize(sizeHint());
}

QSize AccountBadged::sizeHint() const
{
    if (!m_account)
        return m_avatar->sizeHint();
    // Rounded up so that the badge's edge is not cut: for size 40 the union is 43.42 wide and the
    // widget 44.
    const QRectF all = QRectF(0, 0, m_size, m_size).united(badgeRect(QRectF(0, 0, m_size, m_size)));
    return {int(std::ceil(all.width())), int(std::ceil(all.height()))};
}

QRectF AccountBadged::badgeRect(const QRectF& avatarRect)
{
    // The diameter is a whole number, the position is not. A width of 40 gives d = 19 (from 19.2)
    // and a reach of 3.42, so the circle ends at 43.42 on both axes.
    const double d = std::round(0.48 * avatarRect.width());
    const double reach = 0.18 * d;
    return {avatarRect.left() + avatarRect.width() + reach - d, avatarRect.top() + avatarRect.height() + reach - d, d,
            d};
}

void AccountBadged::paintBadge(QPainter& painter, const QRectF& circle, const BadgeAccount& account)
{
    const double d = circle.width();
    const double ring = 0.11 * d;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(MailColors::background());
    // The full circle in the background colour goes first; the smaller accent disc on top leaves a
    // rim of 0.11 of the diameter that separates the badge from the avatar.
    painter.drawEllipse(circle);
    painter.setBrush(account.accent);
    painter.drawEllipse(circle.adjusted(ring, ring, -ring, -ring));
    const double px = 0.5 * d;
    // accountBadgeLetter() takes a MailAccount but reads just the address and the name, so a
    // temporary one with these two filled in is enough.
    MailAccount letterSource;
    letterSource.email = account.email;
    letterSource.name = account.name;
    avatar::paintCenteredLetter(painter, circle, accountBadgeLetter(letterSource), avatar::fontAt(QFont(), px, 600),
                                px, MailColors::onAccent());
    painter.restore();
}
