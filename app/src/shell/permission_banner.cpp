/*
 * Puts together a strip for one request about one account, taking row, button and text styles from
 * NoticeBanner's static helpers so that the two kinds of strip match. Either button hides the
 * strip and schedules its deletion, so a plain pointer to it must not be kept past a click.
 */
#include "shell/permission_banner.h"

#include "shell/notice_banner.h"

#include "theme/mail_colors.h"
#include "widgets/painted_icon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>

void PermissionBanner::paintLockOpen(QPainter& painter, double size, const QColor& color)
{
    painter.setRenderHint(QPainter::Antialiasing);
    // Coordinates lie on a 24-unit grid: at size 18, s is 0.75 and the body is 10.5 wide and 7.5
    // high.
    const double s = size / 24.0;
    // Body.
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawRoundedRect(QRectF(5 * s, 11 * s, 14 * s, 10 * s), 2 * s, 2 * s);
    // Shackle, open on the right.
    QPen pen(color, 2 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    QPainterPath shackle;
    shackle.moveTo(8 * s, 11 * s);
    shackle.lineTo(8 * s, 7 * s);
    // The negative sweep runs clockwise over the top, from (8, 7) to (16, 7) on the grid. The
    // right leg then ends at y 6, clear of the body that starts at y 11.
    shackle.arcTo(QRectF(8 * s, 3 * s, 8 * s, 8 * s), 180, -180);
    shackle.lineTo(16 * s, 6 * s);
    painter.drawPath(shackle);
}

PermissionBanner::PermissionBanner(QString email, const QString& text, std::function<void(QString email)> grant,
                                   QWidget* parent)
    : QFrame(parent), m_email(std::move(email))
{
    setObjectName(QStringLiteral("permission-banner"));
    QHBoxLayout* row = NoticeBanner::stripRow(this);
    auto* icon = new PaintedIcon(&PermissionBanner::paintLockOpen, 18, MailColors::warning(), this);
    row->addWidget(icon, 0, Qt::AlignVCenter);
    m_text = NoticeBanner::stripText(QStringLiteral("permission-banner-text"), this);
    m_text->setText(text);
    row->addWidget(m_text, 1);
    m_later = NoticeBanner::stripButton(QStringLiteral("Later"), MailColors::textMuted(), this);
    m_grant = NoticeBanner::stripButton(QStringLiteral("Grant"), MailColors::lavender(), this);
    row->addWidget(m_later);
    row->addWidget(m_grant);

    QPointer<PermissionBanner> self(this);
    connect(m_later, &QPushButton::clicked, this, [self] {
        if (!self)
            return;
        self->hide();
        // Deferred, because the clicked button is a child of the banner and its signal is still
        // being delivered.
        self->deleteLater();
    });
    connect(m_grant, &QPushButton::clicked, this, [self, grant = std::move(grant)] {
        if (!self)
            return;
        const QString email = self->m_email;
        self->hide();
        self->deleteLater();
        if (grant)
            grant(email);
    });
}

QString PermissionBanner::text() const
{
    return m_text->text();
}
