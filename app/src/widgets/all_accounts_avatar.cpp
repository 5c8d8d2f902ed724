/*
 * Paints a fixed round avatar with the word "All" inside a tinted, ringed circle; the static
 * paint() can draw the same into another painter.
 */
#include "all_accounts_avatar.h"

#include "avatar_painting.h"

#include "theme/mail_colors.h"

#include <QPainter>

AllAccountsAvatar::AllAccountsAvatar(double size, QWidget* parent) : QWidget(parent), m_size(size)
{
    setObjectName(QStringLiteral("all-accounts-avatar"));
    setFixedSize(sizeHint());
}

QSize AllAccountsAvatar::sizeHint() const
{
    return {qRound(m_size), qRound(m_size)};
}

void AllAccountsAvatar::paint(QPainter& painter, const QRectF& rect)
{
    const QColor lavender = MailColors::lavender();
    QColor fill = lavender;
    // The copy is made translucent, so `lavender` stays opaque for the ring.
    fill.setAlphaF(0.16f);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(rect);
    painter.setPen(QPen(lavender, 2));
    painter.setBrush(Qt::NoBrush);
    // Half the pen's width is inset on each side, which keeps the 2 px stroke within `rect`.
    painter.drawEllipse(rect.adjusted(1, 1, -1, -1));
    // The text scales with the avatar: 12.8 px at size 40.
    painter.setFont(avatar::fontAt(QFont(), 0.32 * rect.width(), 700));
    painter.setPen(MailColors::text());
    painter.drawText(rect, Qt::AlignCenter, QStringLiteral("All"));
    painter.restore();
}

void AllAccountsAvatar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paint(p, QRectF(0, 0, m_size, m_size));
}
