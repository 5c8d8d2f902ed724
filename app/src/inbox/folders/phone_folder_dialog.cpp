/*
 * Slides the folder panel's card along the left edge and fades the scrim with it, both placed from
 * one animation value between 0 and 1. The same animation serves opening and closing, and its
 * finished signal closes the route with the result stored until then.
 */
#include "inbox/folders/phone_folder_dialog.h"

#include "inbox/folders/folder_panel.h"
#include "theme/mail_colors.h"
#include "widgets/navigator.h"

#include <QPainter>
#include <QPaintEvent>
#include <QVariantAnimation>

#include <cmath>

namespace {

QColor scrimColor()
{
    QColor scrim = MailColors::scrim();
    scrim.setAlphaF(PhoneFolderDialog::kScrimOpacity);
    return scrim;
}

}  // namespace

PhoneFolderDialog::PhoneFolderDialog(FolderPanel* panel, QWidget* parent)
    : ModalOverlay(panel, scrimColor(), Qt::AlignLeft | Qt::AlignTop, QMargins(), parent), m_panel(panel)
{
    setObjectName(QStringLiteral("phone-folder-dialog"));
    setAccessibleName(QStringLiteral("Close folders"));
    m_slide = new QVariantAnimation(this);
    m_slide->setDuration(kSlideMs);
    m_slide->setStartValue(0.0);
    m_slide->setEndValue(1.0);
    m_slide->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_slide, &QVariantAnimation::valueChanged, this, [this] {
        placeCard();
        update();
    });
    // The signal also comes at the end of the opening slide, when m_closing is still false and the
    // route must stay.
    connect(m_slide, &QVariantAnimation::finished, this, [this] {
        if (m_closing)
            Navigator::closeRouteOf(this, m_result);
    });
    m_slide->start();
}

double PhoneFolderDialog::progress() const
{
    if (!m_slide)
        return 0.0;
    if (m_slide->state() != QAbstractAnimation::Running)
        return m_closing ? 0.0 : 1.0;
    return m_slide->currentValue().toDouble();
}

// In a window 400 wide, 86 % gives 344, which is cut to 340. Half-way through the slide x is then
// -170, so half the card is outside.
QRect PhoneFolderDialog::cardGeometry() const
{
    const int w = qMin(int(std::lround(width() * kWidthFraction)), kMaxWidth);
    const int x = -int(std::lround((1 - progress()) * w));
    return {x, 0, w, height()};
}

void PhoneFolderDialog::closeWith(std::optional<QVariant> result)
{
    // A second call is ignored, so the first result is the one delivered.
    if (m_closing)
        return;
    m_closing = true;
    m_result = std::move(result);
    const double from = progress();
    m_slide->stop();
    m_slide->setEasingCurve(QEasingCurve::InCubic);
    m_slide->setStartValue(from);
    m_slide->setEndValue(0.0);
    m_slide->setDuration(qMax(1, int(std::lround(kSlideMs * from))));
    m_slide->start();
}

void PhoneFolderDialog::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    QColor scrim = scrimColor();
    // The scrim fades with the slide: half-way its alpha is 0.19 instead of 0.38.
    scrim.setAlphaF(scrim.alphaF() * float(progress()));
    p.fillRect(event->rect(), scrim);
}
