/*
 * Decides whether a sender's badge shows, sizes the widget to match and paints it. Size, tooltip
 * and painting all ask isShown, which looks the logo up afresh each time instead of keeping a
 * flag. refresh copies the answer into the fixed size, object name and tooltip, so it has to run
 * again whenever the sender images change.
 */
#include "brand_verified_check.h"

#include "sender_images.h"

#include "content/sender_authentication.h"
#include "theme/mail_colors.h"

#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QTransform>

#include <cmath>

BrandVerifiedCheck::BrandVerifiedCheck(QString email, bool enabled, double size, QWidget* parent)
    : QWidget(parent), m_email(std::move(email)), m_enabled(enabled), m_size(size)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // A disabled check can never become visible, as m_enabled does not change after construction,
    // so it does not listen.
    if (enabled)
        connect(&senderImagesNotifier(), &SenderImagesNotifier::changed, this, &BrandVerifiedCheck::refresh);
    refresh();
}

bool BrandVerifiedCheck::isShown() const
{
    return isVerified(m_email, m_enabled);
}

bool BrandVerifiedCheck::isVerified(const QString& email, bool enabled)
{
    if (!enabled)
        return false;
    const auto logo = senderImages().logoFor(email.trimmed().toLower());
    // A sender without a known logo counts as unverified.
    return logo && logo->verified;
}

QString BrandVerifiedCheck::toolTipFor(const QString& email)
{
    return QStringLiteral("Verified: the sender owns ") + senderDomain(email).value_or(QString())
           + QStringLiteral(" and the logo in their profile image");
}

QSize BrandVerifiedCheck::sizeHint() const
{
    if (!isShown())
        return {0, 0};
    // The extra 0.3 is the gap on the left: size 20 gives 26 × 20, and paintEvent starts the badge
    // at x = 6.
    return {qRound(1.3 * m_size), qRound(m_size)};
}

void BrandVerifiedCheck::refresh()
{
    if (isShown()) {
        setObjectName(QStringLiteral("sender-verified"));
        setToolTip(toolTipFor(m_email));
    } else {
        setObjectName(QString());
        setToolTip(QString());
    }
    setFixedSize(sizeHint());
    updateGeometry();
    update();
}

void BrandVerifiedCheck::paintBadge(QPainter& painter, const QRectF& rect)
{
    // A rosette: a rounded square and its 45° turn, with the tick cut out.
    const double s = rect.width();
    const QPointF c = rect.center();
    QPainterPath square;
    const double half = s * 0.36;
    // The rounding keeps the turned square inside `rect`: a sharp corner would reach 0.36 × √2 ≈
    // 0.51 of the width from the centre, the rounded one about 0.46.
    square.addRoundedRect(QRectF(-half, -half, 2 * half, 2 * half), s * 0.12, s * 0.12);
    // rotate turns about the origin, so both squares are built there and moved to the centre
    // afterwards.
    QPainterPath rosette = square.united(QTransform().rotate(45).map(square));
    rosette.translate(c);
    QPainterPath tick;
    tick.moveTo(c + QPointF(-0.2 * s, 0.0));
    tick.lineTo(c + QPointF(-0.06 * s, 0.14 * s));
    tick.lineTo(c + QPointF(0.2 * s, -0.13 * s));
    QPainterPathStroker stroker;
    stroker.setWidth(0.1 * s);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(MailColors::blue());
    // The tick is a hole, not a second colour, so whatever lies behind the badge shows through it.
    painter.drawPath(rosette.subtracted(stroker.createStroke(tick)));
    painter.restore();
}

void BrandVerifiedCheck::paintEvent(QPaintEvent*)
{
    if (!isShown())
        return;
    QPainter p(this);
    paintBadge(p, QRectF(0.3 * m_size, 0, m_size, m_size));
}
